/*
 * Opens, accepts, uses and closes TCP sockets for a caller that hears of progress through its
 * handler, while a CSocketThread does the waiting. Descriptor and state are shared with that
 * worker, so once there is one they are accessed under its mutex. Reads, writes and accepts that
 * find nothing arm the next event, which makes the caller's attempt the step that keeps events
 * coming. Where a worker has to be woken or a delivery posted, the need is mostly noted under the
 * mutex and acted on after unlocking.
 */
#include "socket.h"

#include "looppoller.h"
#include "socketthread.h"

#include <chrono>
#include <mutex>
#include <string>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

namespace {

bool IsKnownFamily(AddressFamily family) {
    return family == AddressFamily::any || family == AddressFamily::ipv4 || family == AddressFamily::ipv6;
}

} // namespace

// No worker is taken here; Connect, Listen or Accept does that when one is needed, so the other
// methods must cope with a null m_pSocketThread.
CSocket::CSocket(CSocketEventHandler* handler) : m_pEvtHandler(handler) {
    CLoopPoller::Start();
}

// Close needs the worker to give up the descriptor, so it has to run before the worker is
// released.
CSocket::~CSocket() {
    if (GetState() != idle)
        Close();
    ReleaseWorker();
}

// Returns 0 for a worker that is already running and is merely woken, otherwise the result of
// Start, where anything but 0 is an error.
int CSocket::StartWorker() {
    // Caller holds the worker's mutex.
    if (m_pSocketThread->m_started) {
        m_pSocketThread->WakeupThread();
        return 0;
    }
    return m_pSocketThread->Start();
}

// EINPROGRESS is the successful result: the attempt is under way and its outcome arrives later.
// Other values mean that nothing was started and the socket stays idle. The call can block for up
// to about 100 ms when the worker of an earlier attempt is still busy.
int CSocket::Connect(const wxString& host, int port, AddressFamily family) {
    if (GetState() != idle)
        return EISCONN;
    if (port < 1 || port > 65535 || !IsKnownFamily(family))
        return EINVAL;
    // A host that is not empty but converts to nothing is refused here, as it would otherwise pass
    // for an empty one.
    wxCharBuffer const hostBuffer = host.mb_str(wxConvLibc);
    if (!hostBuffer.data() || (!host.empty() && !*hostBuffer.data()))
        return EINVAL;

    if (m_pSocketThread) {
        std::unique_lock<std::mutex> lock(m_pSocketThread->m_mutex);
        CSocketThread* const thread = m_pSocketThread;
        if (thread->m_started && (!thread->IsResting() || thread->m_finished)) {
            // Busy, most likely still resolving for an earlier attempt: give it a moment, then replace it.
            thread->WakeupThread();
            // The wait frees the mutex meanwhile, which lets the worker come to rest. A worker
            // that finished also ends the wait, but is replaced just like one that is still busy.
            thread->m_idleCondition.wait_for(lock, std::chrono::milliseconds(100),
                                             [thread] { return thread->IsResting() || thread->m_finished; });
            if (!thread->IsResting() || thread->m_finished) {
                // The mutex belongs to the worker, so it must be unlocked before that worker is
                // given up.
                lock.unlock();
                ReleaseWorker();
            }
        }
    }
    if (!m_pSocketThread)
        TakeWorker();

    // A numeric address needs no resolver, so a worker resting in its wait need not be woken for it.
    addrinfo hints{};
    hints.ai_family = ToSystemFamily(family);
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST a host name fails at once instead of being looked up, so this call does
    // not wait for a resolver.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    std::string const service = std::to_string(port);
    addrinfo* numeric = nullptr;
    if (!host.empty() && getaddrinfo(hostBuffer.data(), service.c_str(), &hints, &numeric) != 0)
        numeric = nullptr;
    // Frees the list on each way out of the function. It is declared before the lock below, so it
    // is destroyed after it.
    struct NumericGuard {
        addrinfo* list;
        ~NumericGuard() {
            if (list)
                freeaddrinfo(list);
        }
    } const numericGuard{numeric};

    std::unique_lock<std::mutex> lock(m_pSocketThread->m_mutex);
    m_state = connecting;
    m_family = family;
    m_host = host;
    m_port = port;
    CSocketThread& worker = *m_pSocketThread;
    // The attempt is made from here only for a single address and a started worker that is idle in
    // its poll; otherwise the request is handed to the worker.
    if (numeric && !numeric->ai_next && worker.m_started && !worker.m_finished && worker.m_idle && worker.m_polling) {
        // Whatever is left of an earlier request must go first, or the worker could take it up
        // beside this attempt.
        worker.DropRequest();
        CSocketThread::WakeKind wake = CSocketThread::wake_none;
        bool const post = worker.ConnectHere(*numeric, wake);
        lock.unlock();
        worker.Wake(wake);
        if (post)
            CSocketEventDispatcher::Get().PostDelivery();
        return EINPROGRESS;
    }
    // The worker reads the request under the same mutex, so host, service and flag become visible
    // to it together. Waits left from an earlier connection are cleared with them.
    m_pSocketThread->m_host = hostBuffer.data();
    m_pSocketThread->m_service = service;
    m_pSocketThread->m_hasRequest = true;
    m_pSocketThread->m_waiting = 0;
    if (m_pSocketThread->m_started) {
        // A kept worker is woken once the mutex is free, so that it connects at once instead of waiting
        // for it: a data connection's attempt runs while its command goes out.
        CSocketThread::WakeKind const wake = m_pSocketThread->PrepareWakeup();
        lock.unlock();
        m_pSocketThread->Wake(wake);
        return EINPROGRESS;
    }
    int const error = StartWorker();
    // Without a running thread nobody would serve the request, so state and request are taken back
    // before the worker is released, leaving the socket ready for another Connect.
    if (error) {
        m_state = idle;
        m_pSocketThread->DropRequest();
        lock.unlock();
        ReleaseWorker();
        return error;
    }
    return EINPROGRESS;
}

// Binds and listens right here, so errors are returned at once; 0 means listening. Port 0 lets the
// system choose a port, which GetLocalPort then tells.
int CSocket::Listen(AddressFamily family, int port, const wxString& bindAddress) {
    if (GetState() != idle)
        return EALREADY;
    if (port < 0 || port > 65535 || !IsKnownFamily(family))
        return EINVAL;

    addrinfo hints{};
    hints.ai_family = ToSystemFamily(family);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;

    wxCharBuffer const bindBuffer = bindAddress.mb_str(wxConvLibc);
    if (!bindAddress.empty() && (!bindBuffer.data() || !*bindBuffer.data()))
        return EINVAL;
    std::string const service = std::to_string(port);
    addrinfo* list = nullptr;
    // A null host together with AI_PASSIVE yields the wildcard address, so an empty bindAddress
    // listens on all interfaces.
    int const resolved = getaddrinfo(bindAddress.empty() ? nullptr : bindBuffer.data(), service.c_str(), &hints, &list);
    // This is a getaddrinfo code, not an errno value as in the other error returns.
    if (resolved)
        return resolved;

    int fd = -1;
    // Stands if the list has no entries; otherwise the last failing socket or bind call decides
    // what is returned.
    int error = EINVAL;
    for (addrinfo* address = list; address; address = address->ai_next) {
        fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
        if (fd == -1) {
            error = errno;
            continue;
        }
        if (bind(fd, address->ai_addr, address->ai_addrlen) == 0)
            break;
        error = errno;
        close(fd);
        // After the loop -1 means that no address could be bound, so a closed descriptor must not
        // be left in fd.
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd == -1)
        return error;

    if (listen(fd, 1) != 0) {
        error = errno;
        close(fd);
        return error;
    }

    if (!m_pSocketThread)
        TakeWorker();
    // Descriptor and state are set before the worker is woken or started, so that it finds the
    // listener complete.
    std::unique_lock<std::mutex> lock(m_pSocketThread->m_mutex);
    m_fd = fd;
    m_state = listening;
    CSocketThread::WakeKind wake = CSocketThread::wake_none;
    if (m_pSocketThread->m_started) {
        // A resting worker gets the listener armed in its set and sleeps on until the connection comes.
        m_pSocketThread->m_waiting = 0;
        wake = m_pSocketThread->AddWait(WAIT_ACCEPT);
    } else {
        m_pSocketThread->m_waiting = WAIT_ACCEPT;
        error = m_pSocketThread->Start();
    }
    // A reused worker is started already, so this is reached only when Start failed. Everything
    // set above is undone, and error still holds the result of Start.
    if (!m_pSocketThread->m_started) {
        m_fd = -1;
        m_state = idle;
        m_pSocketThread->m_waiting = 0;
        close(fd);
        lock.unlock();
        ReleaseWorker();
        return error;
    }
    lock.unlock();
    m_pSocketThread->Wake(wake);
    return 0;
}

// The caller owns the returned socket and must give it a handler with ChangeHandler to get events.
// On nullptr, error holds the reason, EAGAIN when no connection is pending.
CSocket* CSocket::Accept(int& error) {
    int fd;
    {
        auto const lock = LockWorker();
        // Accepted descriptors do not inherit the listener's non-blocking mode on Linux, so it is
        // asked for again.
        fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        error = errno;
    }
    if (fd == -1) {
        // As with Read: finding nothing is what arms the next connection event. After a success the worker stays
        // asleep, so a listener closed right after its one connection costs it no wake-up at all.
        if (m_pSocketThread) {
            CSocketThread::WakeKind wake = CSocketThread::wake_none;
            {
                std::lock_guard<std::mutex> lock(m_pSocketThread->m_mutex);
                // The mutex was free since the accept attempt, so the descriptor is checked again
                // before a wait is armed for it.
                if (m_fd != -1)
                    wake = m_pSocketThread->AddWait(WAIT_ACCEPT);
            }
            m_pSocketThread->Wake(wake);
        }
        return nullptr;
    }
    DoSetBufferSizes(fd, m_bufferSizes[0], m_bufferSizes[1]);

    // Its worker waits for nothing until the socket gets a handler, which hears at once what the connection is
    // ready for.
    CSocket* const accepted = new CSocket(nullptr);
    accepted->m_state = connected;
    accepted->m_fd = fd;
    accepted->m_freshlyAccepted = true;
    accepted->TakeWorker();
    error = 0;
    {
        std::lock_guard<std::mutex> lock(accepted->m_pSocketThread->m_mutex);
        accepted->m_pSocketThread->m_waiting = 0;
        if (!accepted->m_pSocketThread->m_started)
            error = accepted->m_pSocketThread->Start();
    }
    if (error) {
        // The state is connected by now, so the destructor goes through Close and the new
        // descriptor is given up as well.
        delete accepted;
        return nullptr;
    }
    error = 0;
    return accepted;
}

// Ends only the sending direction: the peer sees the end of the data, while reading from it
// remains possible.
int CSocket::ShutdownWrite() {
    auto const lock = LockWorker();
    if (m_fd == -1)
        return ENOTCONN;
    return ::shutdown(m_fd, SHUT_WR) == 0 ? 0 : errno;
}

// Takes the descriptor out of m_fd under the mutex before it is closed, so that no other method
// can use its number afterwards. Calling it on an idle socket is allowed, and the result is 0 in
// each case.
int CSocket::Close() {
    int fd;
    if (m_pSocketThread) {
        std::lock_guard<std::mutex> lock(m_pSocketThread->m_mutex);
        fd = m_fd;
        m_fd = -1;
        m_pSocketThread->DropRequest();
        // CloseDescriptor is told whether this was a listener, so m_state may become idle only
        // after the call. Without a descriptor, a worker that is not resting is woken to notice
        // that its request is gone.
        if (fd != -1)
            m_pSocketThread->CloseDescriptor(fd, m_state != listening);
        else if (!m_pSocketThread->IsResting())
            m_pSocketThread->WakeupThread();
        m_state = idle;
    } else {
        fd = m_fd;
        m_fd = -1;
        if (fd != -1)
            close(fd);
        m_state = idle;
    }
    // Events already queued belong to the closed connection and must not reach the handler during
    // a later one.
    if (m_pEvtHandler)
        CSocketEventDispatcher::Get().DropQueued(m_pEvtHandler);
    return 0;
}

// Serves Read and Peek, which differ only in the flags. A result of 0 for a non-empty buffer means
// that the peer has finished sending; -1 comes with the errno value in error. A caller that stops
// before EAGAIN has armed nothing here and must read on or call AwaitRead.
int CSocket::Receive(void* buffer, unsigned int size, int flags, int& error) {
    auto lock = LockWorker();
    int const result = static_cast<int>(recv(m_fd, buffer, size, flags));
    if (result == -1) {
        error = errno;
        // Finding nothing arms the next read event, for a peek too: a proxy's reply may come in pieces.
        if (error == EAGAIN && m_pSocketThread)
            m_pSocketThread->ArmWait(WAIT_READ, lock);
        return -1;
    }
    error = 0;
    return result;
}

int CSocket::Read(void* buffer, unsigned int size, int& error) {
    return Receive(buffer, size, 0, error);
}

// Arms the read event without trying to read, for a caller that stopped before finding the socket
// empty. False means there is no worker or no descriptor, so no event will come.
bool CSocket::AwaitRead() {
    if (!m_pSocketThread)
        return false;
    auto lock = LockWorker();
    if (m_fd == -1)
        return false;
    m_pSocketThread->ArmWait(WAIT_READ, lock);
    return true;
}

int CSocket::Peek(void* buffer, unsigned int size, int& error) {
    return Receive(buffer, size, MSG_PEEK, error);
}

// May take less than offered: if 4 of 10 bytes are accepted, 4 is returned and the caller has to
// send the other 6. Only EAGAIN arms the write event. MSG_NOSIGNAL turns a broken connection into
// an EPIPE error instead of a SIGPIPE, which by default ends the process.
int CSocket::Write(const void* buffer, unsigned int size, int& error) {
    auto lock = LockWorker();
    int const result = static_cast<int>(send(m_fd, buffer, size, MSG_NOSIGNAL));
    if (result == -1) {
        error = errno;
        if (error == EAGAIN && m_pSocketThread)
            m_pSocketThread->ArmWait(WAIT_WRITE, lock);
        return -1;
    }
    error = 0;
    return result;
}

CSocket::SocketState CSocket::GetState() {
    auto const lock = LockWorker();
    return m_state;
}

// Without a worker the lock is empty and holds nothing. The mutex is not recursive, so this, and
// with it GetState, must not be called by a thread that already holds it.
std::unique_lock<std::mutex> CSocket::LockWorker() const {
    if (!m_pSocketThread)
        return std::unique_lock<std::mutex>();
    return std::unique_lock<std::mutex>(m_pSocketThread->m_mutex);
}

void CSocket::ChangeHandler(CSocketEventHandler* handler) {
    std::unique_lock<std::mutex> lock;
    if (m_pSocketThread)
        lock = std::unique_lock<std::mutex>(m_pSocketThread->m_mutex);

    if (handler) {
        // The same handler already hears everything, and what it waits for is armed: arming more would only
        // bring a write event nobody asked for.
        if (m_pEvtHandler == handler)
            return;
        // Events queued for the old handler move to the new one, so a handover loses none of them.
        CSocketEventDispatcher::Get().RedirectQueued(m_pEvtHandler, this, handler, this);
        m_pEvtHandler = handler;
        if (m_state == connected && m_pSocketThread && m_freshlyAccepted) {
            // A connection just accepted can be written to, and often holds its data already. What it is
            // ready for is reported from here, in the order a worker reports it, instead of waking one only to
            // see that; only a read it is not ready for is left to the worker.
            m_freshlyAccepted = false;
            CSocketThread& worker = *m_pSocketThread;
            // Both waits are cleared first, because the readiness is determined right here and
            // would otherwise be reported a second time.
            worker.m_waiting &= ~(WAIT_READ | WAIT_WRITE);
            pollfd ready{m_fd, POLLIN, 0};
            // A timeout of 0 only looks and does not wait. Hang-up and error count as readable,
            // since a read is what brings them to light.
            bool const readable = poll(&ready, 1, 0) == 1 && (ready.revents & (POLLIN | POLLHUP | POLLERR));
            worker.m_triggered = (worker.m_triggered & ~WAIT_READ) | WAIT_WRITE | (readable ? WAIT_READ : 0);
            worker.m_triggered_errors[ERROR_READ] = 0;
            worker.m_triggered_errors[ERROR_WRITE] = 0;
            CSocketThread::WakeKind const wake = readable ? CSocketThread::wake_none : worker.AddWait(WAIT_READ);
            bool const post = worker.ReportHere();
            lock.unlock();
            worker.Wake(wake);
            if (post)
                CSocketEventDispatcher::Get().PostDelivery();
        } else if (m_state == connected && m_pSocketThread) {
            // What was observed while there was no handler is reported now: by the worker, or from here when the
            // loop poller waits on the socket.
            CSocketThread::WakeKind wake = m_pSocketThread->AddWait(WAIT_READ | WAIT_WRITE);
            bool post = false;
            // A worker that AddWait already wants woken will report by itself; only when none is
            // to be woken do pending triggers need a push from here.
            if (wake == CSocketThread::wake_none && m_pSocketThread->m_triggered) {
                if (m_pSocketThread->LoopOwned())
                    post = m_pSocketThread->ReportHere();
                else
                    wake = m_pSocketThread->PrepareWakeup();
            }
            lock.unlock();
            m_pSocketThread->Wake(wake);
            if (post)
                CSocketEventDispatcher::Get().PostDelivery();
        }
    } else {
        if (m_pEvtHandler)
            CSocketEventDispatcher::Get().DropQueued(m_pEvtHandler);
        m_pEvtHandler = nullptr;
    }
}

void CSocket::SetFlags(int flags) {
    std::unique_lock<std::mutex> lock;
    if (m_pSocketThread)
        lock = std::unique_lock<std::mutex>(m_pSocketThread->m_mutex);
    // The exclusive or marks the flags that change: from 1 to 3 it is 2. It needs the old m_flags,
    // which is therefore replaced only afterwards.
    if (m_fd != -1)
        DoSetFlags(m_fd, flags, flags ^ m_flags);
    m_flags = flags;
}

// The sizes are kept even without a descriptor; a listener also applies them to the connections it
// accepts.
void CSocket::SetBufferSizes(int receive, int send) {
    std::unique_lock<std::mutex> lock;
    if (m_pSocketThread)
        lock = std::unique_lock<std::mutex>(m_pSocketThread->m_mutex);
    m_bufferSizes[0] = receive;
    m_bufferSizes[1] = send;
    if (m_fd != -1)
        DoSetBufferSizes(m_fd, receive, send);
}

// Without a descriptor getsockname fails and the result is empty, so callers need not check the
// state first.
wxString CSocket::GetLocalIP(bool stripZone) const {
    auto const lock = LockWorker();
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return wxString();
    return FormatAddress(reinterpret_cast<sockaddr*>(&address), length, false, stripZone);
}

wxString CSocket::GetPeerIP(bool stripZone) const {
    auto const lock = LockWorker();
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return wxString();
    return FormatAddress(reinterpret_cast<sockaddr*>(&address), length, false, stripZone);
}

// any also stands for failure, for instance when the socket has no descriptor.
AddressFamily CSocket::GetAddressFamily() const {
    auto const lock = LockWorker();
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return AddressFamily::any;
    if (address.ss_family == AF_INET)
        return AddressFamily::ipv4;
    if (address.ss_family == AF_INET6)
        return AddressFamily::ipv6;
    return AddressFamily::any;
}

namespace {

// Ports are stored in network byte order: 21 would read as 5376 on a little-endian machine without
// ntohs. Failure is -1, which no port can be.
int PortOf(const sockaddr_storage& address, int& error) {
    if (address.ss_family == AF_INET) {
        error = 0;
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        error = 0;
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    error = EINVAL;
    return -1;
}

} // namespace

int CSocket::GetLocalPort(int& error) const {
    auto const lock = LockWorker();
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = errno;
        return -1;
    }
    return PortOf(address, error);
}

// Fails with -1 and the errno value unless the socket has a peer, so a listener gets no port from
// it.
int CSocket::GetRemotePort(int& error) const {
    auto const lock = LockWorker();
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = errno;
        return -1;
    }
    return PortOf(address, error);
}

// Formats numerically, without a name lookup, and returns an empty string on failure. The zone is
// cut before the brackets go on: an IPv6 host h%eth0 with port 21 becomes [h]:21 when stripped and
// [h%eth0]:21 otherwise. The brackets keep the colons of the host apart from the one before the
// port.
wxString CSocket::FormatAddress(const sockaddr* address, socklen_t length, bool withPort, bool stripZone) {
    char host[1025];
    char service[32];
    if (getnameinfo(address, length, host, sizeof(host), service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV))
        return wxString();

    wxString hostText(host, wxConvLibc);
    if (address->sa_family == AF_INET6) {
        if (stripZone) {
            int const zone = hostText.Find('%');
            if (zone != wxNOT_FOUND)
                hostText.Truncate(zone);
        }
        if (withPort)
            hostText = L"[" + hostText + L"]";
    }
    if (!withPort)
        return hostText;
    return hostText + L":" + wxString(service, wxConvLibc);
}
