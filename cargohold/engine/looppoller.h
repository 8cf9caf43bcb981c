#ifndef CARGOHOLD_ENGINE_LOOPPOLLER_H
#define CARGOHOLD_ENGINE_LOOPPOLLER_H

#include <wx/evtloopsrc.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class CSocketThread;

// An epoll set of the GUI thread's, watched by its event loop. A connected or listening socket waits in it
// rather than in its worker's set: the loop then hears that a reply or a file's data came without a worker
// being woken to pass that on, the one wake-up left on the way of most of a small file's replies. Workers keep
// what only they can do: resolving, connecting, and closing connections.
class CLoopPoller final : public wxEventLoopSourceHandler {
public:
    // GUI thread: the poller, made on first use; null when the event loop cannot watch a descriptor, and the
    // workers then wait for everything themselves.
    static CLoopPoller* Start();
    // Any thread.
    static CLoopPoller* Get() { return running.load(std::memory_order_acquire); }

    int Set() const { return m_set; }
    // The worker whose registration the tag is; called before the descriptor is added and after it is taken out.
    void Add(uint64_t tag, CSocketThread* worker);
    void Forget(uint64_t tag);

    void OnReadWaiting() override;
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    explicit CLoopPoller(int set) : m_set(set) {}

    static std::atomic<CLoopPoller*> running;

    int const m_set;
    // Never removed: the loop watches the set for the life of the process.
    wxEventLoopSource* m_source{};
    std::mutex m_mutex;
    std::unordered_map<uint64_t, CSocketThread*> m_workers;
};

#endif
