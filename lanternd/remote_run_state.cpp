/*
 * Moves mode bits between the requested, starting and running sets and answers questions about
 * them. Mask tests and bit changes go through all_in, add and remove, which take the lock
 * themselves. Composite methods hold no lock when they call these, because boost::shared_mutex is
 * not recursive and a second lock on the same thread could deadlock.
 */
#include "remote_run_state.h"

#include <boost/thread/locks.hpp>

using read_lock = boost::shared_lock<boost::shared_mutex>;
using write_lock = boost::unique_lock<boost::shared_mutex>;

CRemoteRunState::CRemoteRunState() {
    ResetRemoting();
}

CRemoteRunState::~CRemoteRunState() = default;

// The set comes by reference so that its value is read only once the lock is held; a copy would be
// read before that.
bool CRemoteRunState::all_in(const uint32_t& set, uint32_t mode) const {
    read_lock hold(lock);
    return (set & mode) == mode;
}

void CRemoteRunState::add(uint32_t& set, uint32_t mode) {
    write_lock hold(lock);
    set |= mode;
}

void CRemoteRunState::remove(uint32_t& set, uint32_t mode) {
    write_lock hold(lock);
    set &= ~mode;
}

// One lock spans the three reads, so a mode on its way from one set to another cannot be counted
// partly before and partly after a step.
bool CRemoteRunState::IsRemotingFree() const {
    read_lock hold(lock);
    return requesting == 0 && starting == 0 && running == 0;
}

bool CRemoteRunState::IsRequestingFree() const {
    read_lock hold(lock);
    return requesting == 0;
}

bool CRemoteRunState::IsStartingAny() const {
    read_lock hold(lock);
    return starting != 0;
}

bool CRemoteRunState::IsRunningAny() const {
    read_lock hold(lock);
    return running != 0;
}

bool CRemoteRunState::IsRequesting(uint32_t mode) const {
    return all_in(requesting, mode);
}

bool CRemoteRunState::IsStarting(uint32_t mode) const {
    return all_in(starting, mode);
}

bool CRemoteRunState::IsRunning(uint32_t mode) const {
    return all_in(running, mode);
}

// The whole mask must sit in one set: with starting 2 and running 1, mode 3 gives false, though
// modes 1 and 2 each give true.
bool CRemoteRunState::IsRemotingActive(uint32_t mode) const {
    return IsRequesting(mode) || IsStarting(mode) || IsRunning(mode);
}

bool CRemoteRunState::IsStartingOrRunning(uint32_t mode) const {
    return IsStarting(mode) || IsRunning(mode);
}

int CRemoteRunState::GetRemoteMode() const {
    if (IsStartingOrRunning(eRunningMode_Viewer))
        return 1;
    if (IsStartingOrRunning(eRunningMode_Server))
        return 2;
    return 0;
}

void CRemoteRunState::ResetRemoting() {
    write_lock hold(lock);
    requesting = starting = running = 0;
}

// Clearing before adding leaves the mode briefly in no set, never in two.
void CRemoteRunState::SetRequesting(uint32_t mode) {
    ClearStarting(mode);
    ClearRunning(mode);
    add(requesting, mode);
}

void CRemoteRunState::SetStarting(uint32_t mode) {
    ClearRequesting(mode);
    ClearRunning(mode);
    add(starting, mode);
}

void CRemoteRunState::SetRunning(uint32_t mode) {
    ClearRequesting(mode);
    ClearStarting(mode);
    add(running, mode);
}

void CRemoteRunState::ClearRequesting(uint32_t mode) {
    remove(requesting, mode);
}

void CRemoteRunState::ClearStarting(uint32_t mode) {
    remove(starting, mode);
}

void CRemoteRunState::ClearRunning(uint32_t mode) {
    remove(running, mode);
}

void CRemoteRunState::ClearStartingOrRunning(uint32_t mode) {
    ClearRunning(mode);
    ClearStarting(mode);
}

void CRemoteRunState::ClearRemoting(uint32_t mode) {
    ClearRequesting(mode);
    ClearStarting(mode);
    ClearRunning(mode);
}

void CRemoteRunState::ClearAllRemote() {
    ClearRemoting(eRunningMode_Viewer);
    ClearRemoting(eRunningMode_Server);
    ClearRemoting(eRunningMode_Other);
}
