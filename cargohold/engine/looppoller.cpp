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

std::atomic<CLoopPoller*> CLoopPoller::running{nullptr};

CLoopPoller* CLoopPoller::Start() {
    // Made once, on the GUI thread; it stays for the life of the process, as the event loop's source does.
    static bool tried = false;
    if (tried)
        return Get();
    tried = true;
    int const set = epoll_create1(EPOLL_CLOEXEC);
    if (set == -1)
        return nullptr;
    auto* const poller = new CLoopPoller(set);
    poller->m_source = wxEventLoopBase::AddSourceForFD(set, poller, wxEVENT_SOURCE_INPUT);
    if (!poller->m_source) {
        close(set);
        delete poller;
        return nullptr;
    }
    running.store(poller, std::memory_order_release);
    return poller;
}

void CLoopPoller::Add(uint64_t tag, CSocketThread* worker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers[tag] = worker;
}

void CLoopPoller::Forget(uint64_t tag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workers.erase(tag);
}

void CLoopPoller::OnReadWaiting() {
    // Workers are deleted on this thread only, so one found here outlives the call into it; the worker itself
    // checks that the tag is still its registration.
    epoll_event events[32];
    int count;
    do {
        count = epoll_wait(m_set, events, 32, 0);
        for (int i = 0; i < count; ++i) {
            // epoll_event is packed, so its 64-bit tag may be misaligned: copied out before anything binds a
            // reference to it (find takes its key by reference).
            uint64_t const tag = events[i].data.u64;
            uint32_t const ready = events[i].events;
            CSocketThread* worker = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto const it = m_workers.find(tag);
                if (it != m_workers.end())
                    worker = it->second;
            }
            if (worker)
                worker->OnLoopReady(tag, ready);
        }
    } while (count == 32);
}
