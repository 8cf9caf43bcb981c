#pragma once
// Which local programs may hand a connection to a session: the processes this service started for it (session
// control registers each child it starts, and removes it when the child ends), or their descendants. The
// 127.0.0.1 listeners ask their admission check once they know the peer's processes (peer_process) and the
// session the connection is for; a refused connection is closed and logged. Any thread.

#include "common/singleton.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct admission_request {
    std::vector<pid_t> peer_pids; // owners of the peer's socket; empty when unknown
    std::wstring identifier;      // the session the connection would join
    int controller_id = 0;        // its controller id, when known (the common channel's head names it)
};

using admission_check = std::function<bool(const admission_request&)>;

class trusted_peers : public Singleton<trusted_peers> {
public:
    // Registers a process started for the session.
    void add(const std::wstring& identifier, pid_t pid);
    void remove(const std::wstring& identifier, pid_t pid);
    void clear(const std::wstring& identifier);
    // Every registered process of every session.
    std::vector<pid_t> all() const;

    // True when the request names at least one process and every one of them is, or descends from, a process
    // registered for its session.
    bool admits(const admission_request& request) const;

    // The service's check (the registry above), and the one tests use.
    static admission_check registry_check();
    static admission_check admit_all();

private:
    mutable std::mutex mutex_;
    std::map<std::wstring, std::set<pid_t>> started_;
};
