/*
 * Keeps a set of registered pids per session identifier and admits a connection by following each
 * peer pid's parents up to one of them. One mutex guards the map, and the decision works on a copy
 * of the set. The two factories wrap that decision, or a constant yes, as a callable.
 */
#include "network/peer_admission.h"

#include "network/peer_process.h"

void trusted_peers::add(const std::wstring& identifier, pid_t pid) {
    std::lock_guard<std::mutex> hold(mutex_);
    started_[identifier].insert(pid);
}

void trusted_peers::remove(const std::wstring& identifier, pid_t pid) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = started_.find(identifier);
    if (it == started_.end())
        return;
    it->second.erase(pid);
    // Dropping the emptied set keeps the map to identifiers that still have a pid.
    if (it->second.empty())
        started_.erase(it);
}

void trusted_peers::clear(const std::wstring& identifier) {
    std::lock_guard<std::mutex> hold(mutex_);
    started_.erase(identifier);
}

std::vector<pid_t> trusted_peers::all() const {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<pid_t> out;
    for (const auto& entry : started_)
        out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

bool trusted_peers::admits(const admission_request& request) const {
    // An empty list would pass the loop below untested.
    if (request.peer_pids.empty())
        return false;
    std::set<pid_t> started;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto it = started_.find(request.identifier);
        if (it == started_.end())
            return false;
        // Copied so that the parent look-ups run without the lock.
        started = it->second;
    }
    // With 100 registered, peers {100, 205} pass only if 205 descends from 100.
    for (pid_t pid : request.peer_pids) {
        bool known = false;
        for (pid_t root : started)
            if (peer_process::descends_from(pid, root)) {
                known = true;
                break;
            }
        if (!known)
            return false;
    }
    return true;
}

admission_check trusted_peers::registry_check() {
    return [](const admission_request& request) { return Singleton<trusted_peers>::instance()->admits(request); };
}

admission_check trusted_peers::admit_all() {
    return [](const admission_request&) { return true; };
}
