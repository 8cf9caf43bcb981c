namespace {

// What a worker waits for; the same bits mark what it observed and has not reported yet.
enum WaitBits { WAIT_CONNECT = 0x01, WAIT_READ = 0x02, WAIT_WRITE = 0x04, WAIT_ACCEPT = 0x08 };
enum { ERROR_CONNECT = 0, ERROR_READ = 1, ERROR_WRITE = 2, ERROR_ACCEPT = 3 };
// The epoll tag of a worker's wake-up pipe. Every registration of a socket's descriptor gets a tag of its own,
// counted up from here across all workers, which tells its reports from those of an earlier registration.
constexpr uint64_t pipeTag = 0;
std::atomic<uint64_t> lastRegistration{pipeTag};

int ToSystemFamily(AddressFamily family) {
    switch (family) {
    case AddressFamily::ipv4:
        return AF_INET;
    case AddressFamily::ipv6:
        return AF_INET6;
    default:
        return AF_UNSPEC;
    }
}

// Sets or clears each flag bit that mask selects.
void DoSetFlags(int fd, int flags, int mask) {
    if (mask & CSocket::flag_nodelay) {
        int const value = (flags & CSocket::flag_nodelay) ? 1 : 0;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value));
    }
    if (mask & CSocket::flag_keepalive) {
        int const value = (flags & CSocket::flag_keepalive) ? 1 : 0;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value));
    }
}

void DoSetBufferSizes(int fd, int receive, int send) {
    if (receive != -1)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof(receive));
    if (send != -1)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof(send));
}

// A non-blocking socket for address with the given flags and buffer sizes, and its connect begun. fd is -1 when
// no socket could be made. The result is 0 (connected), EINPROGRESS or EINTR (under way), or the failure's code.
int StartConnect(const addrinfo& address, int flags, const int (&bufferSizes)[2], int& fd) {
    fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd == -1)
        return errno;
    DoSetFlags(fd, flags, flags);
    DoSetBufferSizes(fd, bufferSizes[0], bufferSizes[1]);
    return connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
}

} // namespace

// The worker of one socket. It holds its mutex except while it resolves or waits; the socket's descriptor,
// state and settings and the worker's request and wait bits are only touched under it. It never calls
// engine code: whatever it sees becomes an event in the dispatcher's queue.
//
// It waits in an epoll set of its own that holds its wake-up pipe and the socket's descriptor, the latter
// one-shot: each report disarms it, and whoever adds a wait bit arms it again for what is waited for. The GUI
// thread does that itself while the worker sits in its wait (a read or write that would block, an accept that
// finds nothing, a new listener or accepted connection given to a resting worker), so the kernel wakes the
// worker only once the socket is ready, and the GUI thread wakes nobody: on a transfer of many small files,
// waking workers was a large part of the GUI thread's work. A resting worker waits in the same set, with
// only the pipe in it.
//
// Once connected or listening, the socket's descriptor is registered in the GUI thread's set instead (the
// loop poller) when there is one, and the worker rests: what the descriptor reports is then turned into
// events on the GUI thread, by the same code and under the same mutex.
class CSocketThread final : public wxThreadEx {
public:
    CSocketThread() : wxThreadEx(wxTHREAD_JOINABLE) {}

    ~CSocketThread() override {
        Wait();
        if (m_inLoop)
            Unregister();
        for (int const fd : m_closing)
            close(fd);
        if (m_pipe[0] != -1)
            close(m_pipe[0]);
        if (m_pipe[1] != -1)
            close(m_pipe[1]);
        if (m_epoll != -1)
            close(m_epoll);
    }

    // Caller holds the mutex. 0, or the error that kept the thread from running.
    int Start() {
        if (m_pipe[0] == -1) {
            if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
                int const error = errno;
                m_pipe[0] = m_pipe[1] = -1;
                return error;
            }
        }
        if (m_epoll == -1) {
            m_epoll = epoll_create1(EPOLL_CLOEXEC);
            if (m_epoll == -1)
                return errno;
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = pipeTag;
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_pipe[0], &event) != 0) {
                int const error = errno;
                close(m_epoll);
                m_epoll = -1;
                return error;
            }
        }
        if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR)
            return EAGAIN;
        m_started = true;
        return 0;
    }

    // WakeupThread in two halves, so that the signal can go out once the caller has released the mutex: a
    // worker woken while the caller still holds it would only block on it again. The first half runs under
    // the mutex and decides; the second, without it, signals. Only the GUI thread wakes a worker.
    enum WakeKind { wake_none, wake_pipe };
    WakeKind PrepareWakeup() {
        if (!m_started || m_finished)
            return wake_none;
        // Given work: no longer free for another socket until it rests again.
        m_idle = false;
        m_parked = false;
        // A byte already in the pipe wakes the worker all the same, and it looks at everything afresh then.
        if (m_wakePending)
            return wake_none;
        m_wakePending = true;
        return wake_pipe;
    }

    // Idle in its idle loop, or parked in a wait that no longer holds a socket: either looks at everything
    // afresh once woken, so it may be given another socket or request meanwhile.
    bool IsResting() const { return m_idle || m_parked; }
    void Wake(WakeKind kind) {
        if (kind != wake_pipe)
            return;
        // A full pipe already holds a wake-up, so a failed non-blocking write loses nothing.
        char const byte = 0;
        ssize_t written;
        do {
            written = write(m_pipe[1], &byte, 1);
        } while (written == -1 && errno == EINTR);
    }

    // Caller holds the mutex.
    void WakeupThread() { Wake(PrepareWakeup()); }

    // Arms wait bits unless they are armed already. Caller holds the mutex. A worker in its wait, resting or
    // not, gets them as an arming of the socket's descriptor in its set and is not woken; any other is woken,
    // once the caller has released the mutex, and arms the descriptor itself. A descriptor the loop poller
    // waits on is armed there whatever the worker does.
    WakeKind AddWait(int bits) {
        if ((m_waiting & bits) == bits)
            return wake_none;
        m_waiting |= bits;
        if ((m_polling || LoopOwned()) && m_pSocket && m_pSocket->m_fd != -1 && Arm(m_pSocket->m_fd) == 0)
            return wake_none;
        return PrepareWakeup();
    }

    // Whether the loop poller waits on the socket's descriptor: one connected or listening, or connecting by
    // ConnectHere, when there is a poller. Caller holds the mutex.
    bool LoopOwned() const {
        if (!m_pSocket || !CLoopPoller::Get())
            return false;
        CSocket::SocketState const state = m_pSocket->m_state;
        return state == CSocket::connected || state == CSocket::listening ||
               (state == CSocket::connecting && m_connectHere);
    }

    // GUI thread, from the loop poller: the registration tagged so reported events. They are handled as the
    // worker's own wait would handle them, and the descriptor is armed again for what is still waited for.
    void OnLoopReady(uint64_t tag, uint32_t events) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (tag != m_registration || !m_inLoop || m_registered == -1)
            return;
        m_armed = 0;
        // A descriptor closed meanwhile waits only for its worker to take it out of the set.
        if (!m_pSocket || m_pSocket->m_fd != m_registered)
            return;
        m_observed |= events;
        Observe(m_registered);
        EndConnectHere();
        SendEvents();
        if (m_waiting && LoopOwned() && m_pSocket->m_fd != -1)
            ArmInLoop(m_pSocket->m_fd);
        bool const post = TakePostDue();
        lock.unlock();
        if (post)
            CSocketEventDispatcher::Get().PostDelivery();
    }

    // GUI thread: reports what is triggered (observed while the socket had no handler, or known without a
    // wait). Caller holds the mutex. True when a delivery is to be posted once it is released.
    bool ReportHere() {
        SendEvents();
        return TakePostDue();
    }

    // For the GUI thread, which posts the delivery of what it queued itself. Caller holds the mutex.
    bool TakePostDue() {
        bool const post = m_postDue;
        m_postDue = false;
        return post;
    }

    // AddWait for a caller holding the mutex in lock, which is released before the wake-up goes out.
    void ArmWait(int bit, std::unique_lock<std::mutex>& lock) {
        WakeKind const wake = AddWait(bit);
        lock.unlock();
        Wake(wake);
    }

    // Takes the descriptor out of its epoll set before its owner closes it. Caller holds the mutex.
    void Unregister() {
        if (m_registered == -1)
            return;
        if (m_inLoop) {
            CLoopPoller* const poller = CLoopPoller::Get();
            epoll_ctl(poller->Set(), EPOLL_CTL_DEL, m_registered, nullptr);
            poller->Forget(m_registration);
        } else
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_registered, nullptr);
        m_registered = -1;
        m_inLoop = false;
        m_armed = 0;
        m_observed = 0;
    }

    // Closes the socket's descriptor on the GUI thread's behalf (Close). Caller holds the mutex. A connection
    // is closed by the worker: closing a TCP connection sends its end and, on a local link, runs the peer's
    // side of it too, which cost the GUI thread more than anything else of a small file's transfer. A listener
    // is closed at once, so that its port is free when Close returns; a worker waiting on it is left parked in
    // its wait rather than woken, and one busy elsewhere is woken so that it gets out of its wait.
    void CloseDescriptor(int fd, bool connection) {
        if (connection && m_started && !m_finished && !m_quit) {
            m_closing.push_back(fd);
            WakeupThread();
            return;
        }
        if (fd == m_registered)
            Unregister();
        close(fd);
        if (!IsResting()) {
            if (m_polling)
                m_parked = true;
            else
                WakeupThread();
        }
    }

    // Starts the connect to a numeric address on the GUI thread, for a worker resting in its wait, which is
    // then only armed for the outcome: handing the attempt over would wake it for every data connection. The
    // events are those the worker reports for a one-address attempt. Caller holds the mutex. True when a
    // delivery is to be posted once the mutex is released; wake tells whether the worker must be woken.
    bool ConnectHere(const addrinfo& address, WakeKind& wake) {
        CSocket& socket = *m_pSocket;
        wake = wake_none;
        QueueText(CSocketEvent::trying_address,
                  CSocket::FormatAddress(address.ai_addr, address.ai_addrlen, true, false));
        int fd = -1;
        int const result = StartConnect(address, socket.m_flags, socket.m_bufferSizes, fd);
        if (result == 0 || result == EINPROGRESS || result == EINTR) {
            socket.m_fd = fd;
            if (result == 0) {
                socket.m_state = CSocket::connected;
                Queue(CSocketEvent::connection, 0);
                Queue(CSocketEvent::write, 0);
                m_waiting = WAIT_READ;
            } else {
                m_waiting = WAIT_CONNECT;
                // The loop poller, when there is one, hears the outcome.
                m_connectHere = true;
            }
            // A descriptor that cannot be armed here is the worker's to report on.
            if (Arm(fd) != 0)
                wake = PrepareWakeup();
            return TakePostDue();
        }
        if (fd != -1)
            close(fd);
        Queue(CSocketEvent::connection, result);
        Queue(CSocketEvent::connection, ECONNABORTED);
        socket.m_state = CSocket::closed;
        m_waiting = 0;
        return TakePostDue();
    }

    void DropRequest() {
        m_hasRequest = false;
        m_connectHere = false;
        m_host.clear();
        m_service.clear();
    }

    std::mutex m_mutex;
    // Signalled whenever the worker goes idle, for Connect, which waits briefly for that.
    std::condition_variable m_idleCondition;

    CSocket* m_pSocket{};
    bool m_hasRequest{};
    // The socket's connect was started by ConnectHere and its outcome is not known yet.
    bool m_connectHere{};
    std::string m_host;
    std::string m_service;
    int m_pipe[2]{-1, -1};
    int m_epoll{-1};
    // The descriptor in an epoll set, the events it is armed for (0: disarmed), the tag of its registration,
    // which tells its reports from those of a descriptor registered before it, and whether the set is the
    // loop poller's.
    int m_registered{-1};
    uint32_t m_armed{};
    uint64_t m_registration{pipeTag};
    bool m_inLoop{};
    // What the wait saw of the registered descriptor and has not acted on yet: a resting worker may see its
    // new socket get ready before it leaves its rest.
    uint32_t m_observed{};
    // In its wait, with the mutex released; parked: its socket's descriptor was taken out of the set meanwhile.
    bool m_polling{};
    bool m_parked{};
    // A wake-up byte is in the pipe, not yet drained.
    bool m_wakePending{};
    // Descriptors the worker is to close (CloseDescriptor).
    std::vector<int> m_closing;
    bool m_started{};
    bool m_quit{};
    bool m_finished{};
    int m_waiting{};
    int m_triggered{};
    int m_triggered_errors[4]{};
    bool m_idle{};
    // Events were queued whose delivery is still to be posted, by whichever thread queued them.
    bool m_postDue{};

protected:
    wxThread::ExitCode Entry() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_quit || !IdleLoop(lock))
                break;
            if (m_pSocket->m_state == CSocket::connecting) {
                if (!DoConnect(lock))
                    break;
                SendEvents();
                continue;
            }
            // Listening or connected without a loop poller: wait, report, repeat. The worker stays in its wait
            // while the socket has a descriptor, even with nothing waited for, so that the next arming needs no
            // wake-up.
            while (!m_quit && !LoopOwned()) {
                if (!m_pSocket || m_pSocket->m_fd == -1) {
                    m_waiting = 0;
                    break;
                }
                if (!DoWait(lock))
                    break;
                SendEvents();
            }
        }
        PostDue(lock);
        ClosePending(lock);
        m_finished = true;
        m_idleCondition.notify_all();
        return nullptr;
    }

private:
    // Sleeps while there is nothing to do, which includes waiting for a socket the loop poller waits on. False
    // when told to quit.
    bool IdleLoop(std::unique_lock<std::mutex>& lock) {
        while (!m_pSocket || (!m_hasRequest && (!m_waiting || LeaveToLoop())) || !m_closing.empty()) {
            if (!m_closing.empty()) {
                ClosePending(lock);
                if (m_quit)
                    return false;
                continue;
            }
            if (m_postDue) {
                // The mutex was free for a moment: a quit or a new request may have come meanwhile.
                PostDue(lock);
                if (m_quit)
                    return false;
                continue;
            }
            m_idle = true;
            m_idleCondition.notify_all();
            Poll(lock);
            if (m_quit) {
                m_idle = false;
                return false;
            }
        }
        m_idle = false;
        return true;
    }

    // For a socket the loop poller waits on: arms its descriptor there for what is waited for, after handling
    // what this worker's own set saw of it. True when that leaves the worker nothing to do.
    bool LeaveToLoop() {
        if (!LoopOwned() || m_pSocket->m_fd == -1)
            return false;
        int const fd = m_pSocket->m_fd;
        if (fd != m_registered)
            m_observed = 0;
        if (m_observed && !m_inLoop) {
            Observe(fd);
            SendEvents();
            if (!m_waiting)
                return true;
        }
        ArmInLoop(fd);
        return true;
    }

    // Events are queued under the mutex, which keeps them in order with the GUI thread's changes; the
    // delivery is posted only when the worker next lets the mutex go (PostDue), so that the GUI thread, which
    // takes the mutex to read or re-arm, does not wake up only to wait for it.
    void Queue(CSocketEvent::EventType type, int error) {
        if (m_pSocket && m_pSocket->m_pEvtHandler)
            m_postDue |= CSocketEventDispatcher::Get().AppendEvent(
                new CSocketEvent(m_pSocket->m_pEvtHandler, m_pSocket, type, error));
    }

    void QueueText(CSocketEvent::EventType type, const wxString& text) {
        if (m_pSocket && m_pSocket->m_pEvtHandler)
            m_postDue |= CSocketEventDispatcher::Get().AppendEvent(
                new CSocketEvent(m_pSocket->m_pEvtHandler, m_pSocket, type, text));
    }

    // Closes what CloseDescriptor left to the worker, with the mutex released meanwhile. Callers re-check what
    // they wait for.
    void ClosePending(std::unique_lock<std::mutex>& lock) {
        if (m_closing.empty())
            return;
        std::vector<int> closing;
        closing.swap(m_closing);
        for (int const fd : closing) {
            if (fd == m_registered)
                Unregister();
        }
        lock.unlock();
        for (int const fd : closing)
            close(fd);
        lock.lock();
    }

    // Posts a due delivery with the mutex released for that moment. Callers re-check what they wait for.
    void PostDue(std::unique_lock<std::mutex>& lock) {
        if (!m_postDue)
            return;
        UnlockAndPost(lock);
        lock.lock();
    }

    // The same where the worker releases the mutex anyway (to resolve or poll).
    void UnlockAndPost(std::unique_lock<std::mutex>& lock) {
        bool const post = m_postDue;
        m_postDue = false;
        lock.unlock();
        if (post)
            CSocketEventDispatcher::Get().PostDelivery();
    }

    // Resolves and tries each address in turn. False when told to quit.
    bool DoConnect(std::unique_lock<std::mutex>& lock) {
        if (!m_hasRequest) {
            if (m_pSocket->m_fd != -1 && (m_waiting & WAIT_CONNECT))
                return FinishConnect(lock);
            m_pSocket->m_state = CSocket::closed;
            return true;
        }
        std::string const host = m_host;
        std::string const service = m_service;
        DropRequest();

        addrinfo hints{};
        hints.ai_family = ToSystemFamily(m_pSocket->m_family);
        hints.ai_socktype = SOCK_STREAM;

        UnlockAndPost(lock);
        addrinfo* list = nullptr;
        int const resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        lock.lock();

        struct ListGuard {
            addrinfo* list;
            ~ListGuard() {
                if (list)
                    freeaddrinfo(list);
            }
        } const guard{resolved == 0 ? list : nullptr};

        if (m_quit)
            return false;
        if (!m_pSocket || m_pSocket->m_state != CSocket::connecting || m_hasRequest)
            return true;

        if (resolved != 0) {
            Queue(CSocketEvent::connection, resolved);
            m_pSocket->m_state = CSocket::closed;
            return true;
        }

        for (addrinfo* address = list; address; address = address->ai_next) {
            CSocketEvent::EventType const failure =
                address->ai_next ? CSocketEvent::attempt_failed : CSocketEvent::connection;
            QueueText(CSocketEvent::trying_address,
                      CSocket::FormatAddress(address->ai_addr, address->ai_addrlen, true, false));

            int fd = -1;
            int result = StartConnect(*address, m_pSocket->m_flags, m_pSocket->m_bufferSizes, fd);
            if (fd == -1) {
                Queue(failure, result);
                continue;
            }
            if (result == EINPROGRESS || result == EINTR) {
                m_pSocket->m_fd = fd;
                result = AwaitConnect(lock, fd);
                if (result == -1)
                    return !m_quit;
            }

            if (result == 0) {
                Connected(fd);
                return true;
            }

            Queue(failure, result);
            DropDescriptor(fd);
        }

        Queue(CSocketEvent::connection, ECONNABORTED);
        m_pSocket->m_state = CSocket::closed;
        return true;
    }

    void Connected(int fd) {
        m_pSocket->m_fd = fd;
        m_pSocket->m_state = CSocket::connected;
        Queue(CSocketEvent::connection, 0);
        // A connection just made can be written to: that is reported with it, not after another wait.
        m_triggered |= WAIT_WRITE;
        m_triggered_errors[ERROR_WRITE] = 0;
        m_waiting = (m_waiting & ~WAIT_WRITE) | WAIT_READ;
    }

    // Takes the socket's descriptor from it and closes it.
    void DropDescriptor(int fd) {
        m_pSocket->m_fd = -1;
        if (fd == m_registered)
            Unregister();
        close(fd);
    }

    // Waits until the connect on the socket's descriptor fd ends: its result, or -1 when the wait was cut
    // short. Close() takes the descriptor and closes it itself; a cut-short wait closes it only while the
    // socket still holds it, and leaves the state alone when Close() already set it.
    int AwaitConnect(std::unique_lock<std::mutex>& lock, int fd) {
        m_waiting |= WAIT_CONNECT;
        if (!DoWait(lock) || !(m_triggered & WAIT_CONNECT)) {
            if (m_pSocket && m_pSocket->m_fd == fd) {
                DropDescriptor(fd);
                if (m_pSocket->m_state == CSocket::connecting)
                    m_pSocket->m_state = CSocket::closed;
            }
            return -1;
        }
        m_triggered &= ~WAIT_CONNECT;
        return m_triggered_errors[ERROR_CONNECT];
    }

    // Waits for the outcome of a connect the GUI thread started (ConnectHere). False when told to quit.
    bool FinishConnect(std::unique_lock<std::mutex>& lock) {
        int const fd = m_pSocket->m_fd;
        int const result = AwaitConnect(lock, fd);
        if (result == -1)
            return !m_quit;
        EndConnect(fd, result);
        return true;
    }

    // Reports the outcome of a one-address connect on fd: connected, or the failure and the end of the attempt.
    void EndConnect(int fd, int result) {
        if (result == 0) {
            Connected(fd);
            return;
        }
        Queue(CSocketEvent::connection, result);
        DropDescriptor(fd);
        Queue(CSocketEvent::connection, ECONNABORTED);
        m_pSocket->m_state = CSocket::closed;
    }

    // The events to arm for what the wait bits ask. Only what is waited for is asked: a readable socket
    // nobody reads would otherwise wake the worker again and again.
    static uint32_t EventsFor(int waiting) {
        uint32_t events = 0;
        if (!(waiting & WAIT_CONNECT) && (waiting & (WAIT_READ | WAIT_ACCEPT)))
            events |= EPOLLIN;
        if (waiting & (WAIT_WRITE | WAIT_CONNECT))
            events |= EPOLLOUT;
        return events;
    }

    // Registers fd, or arms it again, for what is waited for, in the loop poller's set when it waits on the
    // socket and else in the worker's; nothing when it is armed so already. Caller holds the mutex. 0 or the
    // errno value of the failure.
    int Arm(int fd) {
        uint32_t const wanted = EventsFor(m_waiting);
        bool const inLoop = LoopOwned();
        bool const same = fd == m_registered && inLoop == m_inLoop;
        if (same && wanted == m_armed)
            return 0;
        CLoopPoller* const poller = inLoop ? CLoopPoller::Get() : nullptr;
        int const set = inLoop ? poller->Set() : m_epoll;
        epoll_event event{};
        event.events = wanted | EPOLLONESHOT;
        if (same) {
            event.data.u64 = m_registration;
            if (epoll_ctl(set, EPOLL_CTL_MOD, fd, &event) == 0) {
                m_armed = wanted;
                return 0;
            }
            if (errno != ENOENT)
                return errno;
            // The number was closed and given out again: register the new descriptor.
        }
        Unregister();
        uint64_t const tag = ++lastRegistration;
        event.data.u64 = tag;
        if (poller)
            poller->Add(tag, this);
        if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) != 0) {
            int const error = errno;
            if (poller)
                poller->Forget(tag);
            return error;
        }
        m_registration = tag;
        m_registered = fd;
        m_inLoop = inLoop;
        m_armed = wanted;
        return 0;
    }

    // Arms fd in the loop poller's set; a failure is what everything waited for hears.
    void ArmInLoop(int fd) {
        if (int const error = Arm(fd)) {
            ReportFailure(error);
            EndConnectHere();
            SendEvents();
        }
    }

    // Ends a connect ConnectHere started once its outcome is known.
    void EndConnectHere() {
        if (!m_connectHere || !(m_triggered & WAIT_CONNECT))
            return;
        m_triggered &= ~WAIT_CONNECT;
        m_connectHere = false;
        EndConnect(m_pSocket->m_fd, m_triggered_errors[ERROR_CONNECT]);
    }

    // One wait in the epoll set with the mutex released: drains the wake-up pipe and adds what the registered
    // descriptor reports to m_observed. False when the wait failed.
    bool Poll(std::unique_lock<std::mutex>& lock) {
        m_polling = true;
        UnlockAndPost(lock);
        epoll_event events[4];
        int const result = epoll_wait(m_epoll, events, 4, -1);
        int const error = errno;
        lock.lock();
        m_polling = false;
        m_parked = false;

        for (int i = 0; i < result; ++i) {
            uint64_t const tag = events[i].data.u64; // a copy: the packed event's field may be misaligned
            if (tag == pipeTag) {
                char buffer[100];
                [[maybe_unused]] ssize_t const drained = read(m_pipe[0], buffer, sizeof(buffer));
                m_wakePending = false;
            } else if (tag == m_registration && m_registered != -1) {
                // One-shot: the descriptor is disarmed until armed again.
                m_observed |= events[i].events;
                m_armed = 0;
            }
        }
        ClosePending(lock);
        return result != -1 || error == EINTR;
    }

    // Waits for what the wait bits ask. True when something was observed or nothing is waited for any more;
    // false when the wait was cut short (quit, socket gone or closed, wait failure).
    bool DoWait(std::unique_lock<std::mutex>& lock) {
        for (;;) {
            int const fd = m_pSocket->m_fd;
            if (fd == -1)
                return false;
            if (fd != m_registered)
                m_observed = 0;
            if (!m_observed) {
                if (int const error = Arm(fd)) {
                    // The descriptor cannot be waited on: whatever waits for it hears the error, and a worker
                    // that waits for nothing rests until something is armed again.
                    if (!m_waiting)
                        return false;
                    ReportFailure(error);
                    return true;
                }
                bool const waited = Poll(lock);
                if (!waited || m_quit || !m_pSocket || m_pSocket->m_fd == -1)
                    return false;
                if (m_pSocket->m_fd != fd || fd != m_registered)
                    continue;
            }
            Observe(fd);
            if (m_triggered || !m_waiting)
                return true;
        }
    }

    // Turns what was observed of the registered descriptor fd into triggered wait bits.
    void Observe(int fd) {
        uint32_t const observed = m_observed;
        m_observed = 0;

        bool const readable = (observed & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
        bool const writable = (observed & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;

        if ((m_waiting & WAIT_CONNECT) && writable) {
            int pending = 0;
            socklen_t length = sizeof(pending);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
                pending = errno;
            m_triggered |= WAIT_CONNECT;
            m_triggered_errors[ERROR_CONNECT] = pending;
            m_waiting &= ~WAIT_CONNECT;
        } else if ((m_waiting & WAIT_ACCEPT) && readable) {
            m_triggered |= WAIT_ACCEPT;
            m_triggered_errors[ERROR_ACCEPT] = 0;
            m_waiting &= ~WAIT_ACCEPT;
        } else if ((m_waiting & WAIT_READ) && readable) {
            m_triggered |= WAIT_READ;
            m_triggered_errors[ERROR_READ] = 0;
            m_waiting &= ~WAIT_READ;
        }
        if ((m_waiting & WAIT_WRITE) && writable) {
            m_triggered |= WAIT_WRITE;
            m_triggered_errors[ERROR_WRITE] = 0;
            m_waiting &= ~WAIT_WRITE;
        }
    }

    // Marks everything waited for as observed with the error.
    void ReportFailure(int error) {
        static constexpr struct {
            int bit;
            int slot;
        } waits[] = {{WAIT_CONNECT, ERROR_CONNECT},
                     {WAIT_READ, ERROR_READ},
                     {WAIT_WRITE, ERROR_WRITE},
                     {WAIT_ACCEPT, ERROR_ACCEPT}};
        for (auto const& wait : waits) {
            if (m_waiting & wait.bit) {
                m_triggered |= wait.bit;
                m_triggered_errors[wait.slot] = error;
            }
        }
        m_waiting = 0;
    }

    // Without a handler the observations stay and are reported once the socket gets one.
    void SendEvents() {
        if (!m_pSocket || !m_pSocket->m_pEvtHandler)
            return;
        if (m_triggered & WAIT_READ) {
            Queue(CSocketEvent::read, m_triggered_errors[ERROR_READ]);
            m_triggered &= ~WAIT_READ;
        }
        if (m_triggered & WAIT_WRITE) {
            Queue(CSocketEvent::write, m_triggered_errors[ERROR_WRITE]);
            m_triggered &= ~WAIT_WRITE;
        }
        if (m_triggered & WAIT_ACCEPT) {
            Queue(CSocketEvent::connection, m_triggered_errors[ERROR_ACCEPT]);
            m_triggered &= ~WAIT_ACCEPT;
        }
    }
};

namespace {

// Workers of destroyed sockets that were still busy; they end on their own and are joined later.
std::mutex detachedMutex;
std::list<CSocketThread*> detachedWorkers;
// Workers of destroyed sockets kept for the next ones (under detachedMutex): a transfer of many small files
// opens a data connection for each, and starting a thread for it costs more than the file on a busy machine.
std::list<CSocketThread*> spareWorkers;
constexpr size_t maxSpareWorkers = 8;

} // namespace

void CSocket::ReleaseWorker() {
    CSocketThread* const thread = m_pSocketThread;
    if (!thread)
        return;
    m_pSocketThread = nullptr;

    std::unique_lock<std::mutex> lock(thread->m_mutex);
    thread->m_pSocket = nullptr;
    thread->DropRequest();
    thread->m_waiting = 0;
    thread->m_triggered = 0;
    if (thread->m_finished || !thread->m_started) {
        lock.unlock();
        delete thread;
        return;
    }
    // Out of its wait on the old descriptor; without a socket it then sleeps until it gets another. One
    // parked in its wait has no descriptor left to wait on and stays there until then. A descriptor left to
    // the worker to close is unregistered by the worker.
    if (std::find(thread->m_closing.begin(), thread->m_closing.end(), thread->m_registered) == thread->m_closing.end())
        thread->Unregister();
    if (!thread->IsResting())
        thread->WakeupThread();
    lock.unlock();
    {
        std::lock_guard<std::mutex> spareLock(detachedMutex);
        if (spareWorkers.size() < maxSpareWorkers) {
            spareWorkers.push_back(thread);
            return;
        }
    }
    lock.lock();
    thread->m_quit = true;
    thread->WakeupThread();
    lock.unlock();
    {
        std::lock_guard<std::mutex> detachedLock(detachedMutex);
        detachedWorkers.push_back(thread);
    }
    JoinDetachedWorkers(false);
}

void CSocket::TakeWorker() {
    {
        std::lock_guard<std::mutex> spareLock(detachedMutex);
        for (auto it = spareWorkers.begin(); it != spareWorkers.end(); ++it) {
            CSocketThread* const thread = *it;
            std::lock_guard<std::mutex> lock(thread->m_mutex);
            // Only one asleep in its idle loop: one still leaving its last wait would see the new socket
            // half set up.
            if (thread->IsResting() && !thread->m_finished && !thread->m_quit && !thread->m_pSocket) {
                spareWorkers.erase(it);
                thread->m_pSocket = this;
                m_pSocketThread = thread;
                return;
            }
        }
    }
    m_pSocketThread = new CSocketThread;
    m_pSocketThread->m_pSocket = this;
}

void CSocket::JoinDetachedWorkers(bool force) {
    std::list<CSocketThread*> toJoin;
    {
        std::lock_guard<std::mutex> detachedLock(detachedMutex);
        if (force) {
            for (CSocketThread* thread : spareWorkers) {
                std::lock_guard<std::mutex> lock(thread->m_mutex);
                thread->m_quit = true;
                thread->WakeupThread();
                detachedWorkers.push_back(thread);
            }
            spareWorkers.clear();
        }
        for (auto it = detachedWorkers.begin(); it != detachedWorkers.end();) {
            bool finished = force;
            if (!finished) {
                std::lock_guard<std::mutex> lock((*it)->m_mutex);
                finished = (*it)->m_finished;
            }
            if (finished) {
                toJoin.push_back(*it);
                it = detachedWorkers.erase(it);
            } else
                ++it;
        }
    }
    for (CSocketThread* thread : toJoin)
        delete thread; // joins
}
