#pragma once
// Which remote modes of a session are requested, starting or running: three bit sets of eRunningMode under one
// shared mutex. The controller's thread changes them; any thread (status query, container clean-up) may read.
// A composite operation takes the lock once per step, so a reader may see a bit between two sets.

#include <boost/thread/shared_mutex.hpp>

#include <cstdint>

enum eRunningMode : uint32_t {
    eRunningMode_Viewer = 1, // this machine controls the partner (viewer side)
    eRunningMode_Server = 2, // this machine is controlled (screen-server side)
    eRunningMode_Other = 4,  // set by nothing; cleared by ClearAllRemote
};

class CRemoteRunState {
public:
    CRemoteRunState();
    virtual ~CRemoteRunState();

    bool IsRemotingFree() const;
    bool IsRequestingFree() const;
    bool IsStartingAny() const;
    bool IsRunningAny() const;
    // True when every bit of mode is in that set (so true for mode 0).
    bool IsRequesting(uint32_t mode) const;
    bool IsStarting(uint32_t mode) const;
    bool IsRunning(uint32_t mode) const;
    bool IsRemotingActive(uint32_t mode) const;
    bool IsStartingOrRunning(uint32_t mode) const;
    // 1 when the viewer side starts or runs, else 2 when the screen-server side does, else 0.
    int GetRemoteMode() const;

    void ResetRemoting();
    // Each Set removes the bits from the other two sets first.
    void SetRequesting(uint32_t mode);
    void SetStarting(uint32_t mode);
    void SetRunning(uint32_t mode);
    void ClearRequesting(uint32_t mode);
    void ClearStarting(uint32_t mode);
    void ClearRunning(uint32_t mode);
    void ClearStartingOrRunning(uint32_t mode);
    void ClearRemoting(uint32_t mode);
    void ClearAllRemote();

private:
    bool all_in(const uint32_t& set, uint32_t mode) const;
    void add(uint32_t& set, uint32_t mode);
    void remove(uint32_t& set, uint32_t mode);

    uint32_t requesting = 0;
    uint32_t starting = 0;
    uint32_t running = 0;
    mutable boost::shared_mutex lock;
};
