#include "looppoller.h"

#include "socketthread.h"

#include <wx/evtloop.h>

#include <sys/epoll.h>
#include <unistd.h>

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
