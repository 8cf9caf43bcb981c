/*
 * Resolves and connects for a socket on a worker thread and turns descriptor readiness into socket
 * events. What is wanted sits in m_waiting, Arm registers it as a one-shot epoll wait in the
 * worker's own set or the GUI loop's, Observe turns the readiness in m_observed into m_triggered,
 * and SendEvents queues the events. The state shared with the GUI thread is guarded by m_mutex;
 * the worker releases it around getaddrinfo, epoll_wait and the delivery post, so whatever was
 * known before must be checked again afterwards. The last part keeps idle workers in a pool for
 * later sockets.
 */
#include "socketthread.h"

#include "looppoller.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// The tag of the last registration of a socket's descriptor (see pipeTag).
std::atomic<uint64_t> lastRegistration{pipeTag};

// A non-blocking socket for address with the given flags and buffer sizes, and its connect begun. fd is -1 when
// no socket could be made. The result is 0 (connected), EINPROGRESS or EINTR (under way), or the failure's code.
int StartConnect(const addrinfo& address, int flags, const int (&bufferSizes)[2], int& fd) {
    fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
    if (fd == -1)
        return errno;
    // Passing the flags as their own mask only switches options on; those not requested keep the
    // system's default.
    DoSetFlags(fd, flags, flags);
    // Done before connect, because the TCP window scaling is negotiated in the handshake and
    // depends on the receive buffer.
    DoSetBufferSizes(fd, bufferSizes[0], bufferSizes[1]);
    // On failure the descriptor stays open in fd, and closing it is up to the caller.
    return connect(fd, address.ai_addr, address.ai_addrlen) == 0 ? 0 : errno;
}

} // namespace

// AF_UNSPEC, used for any other value, lets getaddrinfo return addresses of both families.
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

// The mask selects which options are touched and flags gives their values: flags 0x02 with mask
// 0x03 turns TCP_NODELAY off and SO_KEEPALIVE on, while mask 0x02 would leave TCP_NODELAY as it
// is.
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

// Joins the thread first, so that nothing else uses the descriptors closed below. A registration
// in the GUI loop's set has to be removed by hand, since that set lives on; one in the worker's
// own set goes away with it.
CSocketThread::~CSocketThread() {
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

// Returns 0 or an errno value. The pipe and the epoll set survive a later failure, so another call
// continues with what is already there.
int CSocketThread::Start() {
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
        // The pipe shares the set with the socket's descriptor; this tag tells Poll which of the
        // two became ready.
        event.data.u64 = pipeTag;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_pipe[0], &event) != 0) {
            int const error = errno;
            // A set without the pipe could not be woken, so it is given up and the next call
            // builds a new one.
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

// Decides under the mutex whether a byte must be written; the caller hands the result to Wake,
// which can then run after the mutex is released. At most one byte is outstanding: m_wakePending
// stays set until Poll has drained the pipe.
CSocketThread::WakeKind CSocketThread::PrepareWakeup() {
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

void CSocketThread::Wake(WakeKind kind) {
    if (kind != wake_pipe)
        return;
    // A full pipe already holds a wake-up, so a failed non-blocking write loses nothing.
    char const byte = 0;
    ssize_t written;
    do {
        written = write(m_pipe[1], &byte, 1);
    } while (written == -1 && errno == EINTR);
}

// Changes to an epoll set take effect while another thread sleeps in epoll_wait on it, so a
// polling worker or the GUI loop picks up the new wait without being woken. A worker that is busy
// elsewhere, or an arming that failed, needs the wake-up instead.
CSocketThread::WakeKind CSocketThread::AddWait(int bits) {
    if ((m_waiting & bits) == bits)
        return wake_none;
    m_waiting |= bits;
    if ((m_polling || LoopOwned()) && m_pSocket && m_pSocket->m_fd != -1 && Arm(m_pSocket->m_fd) == 0)
        return wake_none;
    return PrepareWakeup();
}

// Whether readiness belongs to the GUI loop and not to the worker. A connect counts only if
// ConnectHere began it; one the worker began stays in the worker's set, because DoConnect has to
// go on to the next address.
bool CSocketThread::LoopOwned() const {
    if (!m_pSocket || !CLoopPoller::Get())
        return false;
    CSocket::SocketState const state = m_pSocket->m_state;
    return state == CSocket::connected || state == CSocket::listening ||
           (state == CSocket::connecting && m_connectHere);
}

// Called with the readiness the GUI loop saw. The tag changes with each registration, so a report
// for tag 7 that arrives after the descriptor was registered again as 8 is ignored.
void CSocketThread::OnLoopReady(uint64_t tag, uint32_t events) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (tag != m_registration || !m_inLoop || m_registered == -1)
        return;
    // The registration is one-shot and has just fired, so the kernel no longer watches it.
    m_armed = 0;
    // A descriptor closed meanwhile waits only for its worker to take it out of the set.
    if (!m_pSocket || m_pSocket->m_fd != m_registered)
        return;
    m_observed |= events;
    Observe(m_registered);
    // Must come before SendEvents: a finished connect queues its connection event here and leaves
    // the write event for SendEvents, which keeps the two in order.
    EndConnectHere();
    SendEvents();
    // A connect that failed has set the descriptor to -1; a connection just made waits for reading
    // and is armed again here.
    if (m_waiting && LoopOwned() && m_pSocket->m_fd != -1)
        ArmInLoop(m_pSocket->m_fd);
    bool const post = TakePostDue();
    lock.unlock();
    if (post)
        CSocketEventDispatcher::Get().PostDelivery();
}

bool CSocketThread::ReportHere() {
    SendEvents();
    return TakePostDue();
}

// Hands the duty to post over to the caller, once. It must not get lost: the dispatcher asks for a
// post only when its queue was empty, so with an undelivered event left in it later events would
// not ask again.
bool CSocketThread::TakePostDue() {
    bool const post = m_postDue;
    m_postDue = false;
    return post;
}

// Takes the lock held and returns with it released, so that the woken worker does not run straight
// into it.
void CSocketThread::ArmWait(int bit, std::unique_lock<std::mutex>& lock) {
    WakeKind const wake = AddWait(bit);
    lock.unlock();
    Wake(wake);
}

// Must run before the descriptor is closed, as its number may be given out again at once and the
// removal would then miss or hit the wrong one. Readiness not yet looked at is discarded with the
// registration.
void CSocketThread::Unregister() {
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

// With a running worker, a connection is handed over and closed there by ClosePending, outside the
// mutex. Anything else is closed right here.
void CSocketThread::CloseDescriptor(int fd, bool connection) {
    if (connection && m_started && !m_finished && !m_quit) {
        m_closing.push_back(fd);
        WakeupThread();
        return;
    }
    if (fd == m_registered)
        Unregister();
    close(fd);
    if (!IsResting()) {
        // A worker inside epoll_wait may stay there, since its descriptor has left the set and the
        // pipe can still wake it. One between two waits is woken to notice the change.
        if (m_polling)
            m_parked = true;
        else
            WakeupThread();
    }
}

// Begins a connect to one resolved address on the calling thread, with the mutex held. After
// releasing it the caller must pass wake to Wake and, if the result is true, post the delivery.
bool CSocketThread::ConnectHere(const addrinfo& address, WakeKind& wake) {
    CSocket& socket = *m_pSocket;
    wake = wake_none;
    QueueText(CSocketEvent::trying_address, CSocket::FormatAddress(address.ai_addr, address.ai_addrlen, true, false));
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
    // Two events, as when the worker's last address fails: first the reason, then ECONNABORTED for
    // the attempt as a whole.
    Queue(CSocketEvent::connection, result);
    Queue(CSocketEvent::connection, ECONNABORTED);
    socket.m_state = CSocket::closed;
    m_waiting = 0;
    return TakePostDue();
}

void CSocketThread::DropRequest() {
    m_hasRequest = false;
    m_connectHere = false;
    m_host.clear();
    m_service.clear();
}

// Holds the mutex except where a callee releases it. Each round rests until there is work, then
// either carries a connect forward or, without a loop poller, waits on the descriptor.
wxThread::ExitCode CSocketThread::Entry() {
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
    // Owed posts and descriptors are dealt with before m_finished is set, because from then on no
    // one hands this worker anything more to close.
    PostDue(lock);
    ClosePending(lock);
    // Set while the mutex is still held; the join in the destructor keeps the mutex alive until
    // this thread has let go of it.
    m_finished = true;
    m_idleCondition.notify_all();
    return nullptr;
}

// Returns true with work at hand and false on quit. The condition does work too: LeaveToLoop arms
// the descriptor in the GUI loop, after which the worker can rest although something is waited
// for.
bool CSocketThread::IdleLoop(std::unique_lock<std::mutex>& lock) {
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
        // Marks the worker as free for another socket, so closing and posting have to be done by
        // now.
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

// True when the GUI loop has the descriptor and the worker may rest.
bool CSocketThread::LeaveToLoop() {
    if (!LoopOwned() || m_pSocket->m_fd == -1)
        return false;
    int const fd = m_pSocket->m_fd;
    if (fd != m_registered)
        m_observed = 0;
    // Readiness the worker has already collected is reported first, since moving the registration
    // to the other set clears it.
    if (m_observed && !m_inLoop) {
        Observe(fd);
        SendEvents();
        if (!m_waiting)
            return true;
    }
    ArmInLoop(fd);
    return true;
}

// Without a handler the event is dropped. The |= evaluates its right side even when a post is
// already owed, which a short-circuiting || would not, and the event would then be missing from
// the queue.
void CSocketThread::Queue(CSocketEvent::EventType type, int error) {
    if (m_pSocket && m_pSocket->m_pEvtHandler)
        m_postDue |= CSocketEventDispatcher::Get().AppendEvent(
            new CSocketEvent(m_pSocket->m_pEvtHandler, m_pSocket, type, error));
}

void CSocketThread::QueueText(CSocketEvent::EventType type, const wxString& text) {
    if (m_pSocket && m_pSocket->m_pEvtHandler)
        m_postDue |= CSocketEventDispatcher::Get().AppendEvent(
            new CSocketEvent(m_pSocket->m_pEvtHandler, m_pSocket, type, text));
}

void CSocketThread::ClosePending(std::unique_lock<std::mutex>& lock) {
    if (m_closing.empty())
        return;
    std::vector<int> closing;
    // Taken out under the mutex, so that descriptors added while it is released go into a fresh
    // list for the next round.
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

void CSocketThread::PostDue(std::unique_lock<std::mutex>& lock) {
    if (!m_postDue)
        return;
    UnlockAndPost(lock);
    lock.lock();
}

void CSocketThread::UnlockAndPost(std::unique_lock<std::mutex>& lock) {
    bool const post = m_postDue;
    m_postDue = false;
    lock.unlock();
    if (post)
        CSocketEventDispatcher::Get().PostDelivery();
}

// Returns false when the worker has to quit and true otherwise, whatever became of the attempt.
// Without a request, the work left is a connect begun by ConnectHere that the worker has to
// finish.
bool CSocketThread::DoConnect(std::unique_lock<std::mutex>& lock) {
    if (!m_hasRequest) {
        if (m_pSocket->m_fd != -1 && (m_waiting & WAIT_CONNECT))
            return FinishConnect(lock);
        m_pSocket->m_state = CSocket::closed;
        return true;
    }
    // Copies, because the members may be replaced once the mutex is released. With the request
    // dropped, m_hasRequest being set again later means a newer one has come in.
    std::string const host = m_host;
    std::string const service = m_service;
    DropRequest();

    addrinfo hints{};
    hints.ai_family = ToSystemFamily(m_pSocket->m_family);
    hints.ai_socktype = SOCK_STREAM;

    UnlockAndPost(lock);
    addrinfo* list = nullptr;
    // May block for a long time, so it runs without the mutex; otherwise the GUI thread would hang
    // on its next call to the socket.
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
    // The socket was closed, left or given a new request during the lookup, so this result is
    // outdated.
    if (!m_pSocket || m_pSocket->m_state != CSocket::connecting || m_hasRequest)
        return true;

    if (resolved != 0) {
        Queue(CSocketEvent::connection, resolved);
        m_pSocket->m_state = CSocket::closed;
        return true;
    }

    // With three addresses that all fail, the owner gets attempt_failed twice, then connection
    // with the third error, then connection with ECONNABORTED.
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
        // An interrupted connect goes on in the background just like one in progress, so both are
        // waited for.
        if (result == EINPROGRESS || result == EINTR) {
            // Published before waiting, so that the GUI thread can close the descriptor while the
            // mutex is free.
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

// The connection event is queued directly and the write event is left to SendEvents, so the owner
// hears of the connection first. Reading is waited for from the start, without a Read having to
// ask for it.
void CSocketThread::Connected(int fd) {
    m_pSocket->m_fd = fd;
    m_pSocket->m_state = CSocket::connected;
    Queue(CSocketEvent::connection, 0);
    // A connection just made can be written to: that is reported with it, not after another wait.
    m_triggered |= WAIT_WRITE;
    m_triggered_errors[ERROR_WRITE] = 0;
    m_waiting = (m_waiting & ~WAIT_WRITE) | WAIT_READ;
}

void CSocketThread::DropDescriptor(int fd) {
    m_pSocket->m_fd = -1;
    if (fd == m_registered)
        Unregister();
    close(fd);
}

// Returns 0, the connect's error, or -1 when the wait was broken off. In that case the descriptor
// is closed only if the socket still holds it; otherwise someone else has taken charge of it, and
// closing the number here could hit an unrelated one.
int CSocketThread::AwaitConnect(std::unique_lock<std::mutex>& lock, int fd) {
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

bool CSocketThread::FinishConnect(std::unique_lock<std::mutex>& lock) {
    int const fd = m_pSocket->m_fd;
    int const result = AwaitConnect(lock, fd);
    if (result == -1)
        return !m_quit;
    EndConnect(fd, result);
    return true;
}

void CSocketThread::EndConnect(int fd, int result) {
    if (result == 0) {
        Connected(fd);
        return;
    }
    Queue(CSocketEvent::connection, result);
    DropDescriptor(fd);
    Queue(CSocketEvent::connection, ECONNABORTED);
    m_pSocket->m_state = CSocket::closed;
}

// The end of a connect shows as writability, so reading is left out until then: connect with read
// gives EPOLLOUT, read with write gives both.
uint32_t CSocketThread::EventsFor(int waiting) {
    uint32_t events = 0;
    if (!(waiting & WAIT_CONNECT) && (waiting & (WAIT_READ | WAIT_ACCEPT)))
        events |= EPOLLIN;
    if (waiting & (WAIT_WRITE | WAIT_CONNECT))
        events |= EPOLLOUT;
    return events;
}

// Makes the registration match m_waiting and returns 0 or an errno value. It skips the system call
// if nothing changed; that also means a fired one-shot is not armed again while nothing is waited
// for, so a hang-up cannot wake the worker over and over.
int CSocketThread::Arm(int fd) {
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
    // Counting starts at the pipe's tag and is raised before use, so a descriptor gets a tag of
    // its own.
    uint64_t const tag = ++lastRegistration;
    event.data.u64 = tag;
    // Before the epoll call, because the GUI loop may see the descriptor ready as soon as it is in
    // the set.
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

// A descriptor that cannot be armed would leave its owner waiting forever, so the error goes out
// as the events it waits for. Posting the delivery is left to the caller.
void CSocketThread::ArmInLoop(int fd) {
    if (int const error = Arm(fd)) {
        ReportFailure(error);
        EndConnectHere();
        SendEvents();
    }
}

void CSocketThread::EndConnectHere() {
    if (!m_connectHere || !(m_triggered & WAIT_CONNECT))
        return;
    m_triggered &= ~WAIT_CONNECT;
    m_connectHere = false;
    EndConnect(m_pSocket->m_fd, m_triggered_errors[ERROR_CONNECT]);
}

bool CSocketThread::Poll(std::unique_lock<std::mutex>& lock) {
    // Set before the mutex is released: from here on AddWait may arm the descriptor directly
    // instead of waking the worker.
    m_polling = true;
    UnlockAndPost(lock);
    epoll_event events[4];
    int const result = epoll_wait(m_epoll, events, 4, -1);
    // Saved before locking, which might overwrite errno.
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
    // Releases the mutex if there is something to close, so the socket may have changed when Poll
    // returns.
    ClosePending(lock);
    return result != -1 || error == EINTR;
}

// Returns true when something was triggered or nothing is waited for, and false when the wait
// ended without a usable descriptor. It needs a socket on entry, but the socket may be gone on
// return.
bool CSocketThread::DoWait(std::unique_lock<std::mutex>& lock) {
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
            // The descriptor was replaced or unregistered meanwhile, so the readiness says nothing
            // about the present one.
            if (m_pSocket->m_fd != fd || fd != m_registered)
                continue;
        }
        Observe(fd);
        if (m_triggered || !m_waiting)
            return true;
    }
}

void CSocketThread::Observe(int fd) {
    uint32_t const observed = m_observed;
    m_observed = 0;

    // Hang-ups and errors count as readable and writable, so whichever operation is waited for
    // gets retried and meets the error itself. EPOLLHUP alone thus triggers both a pending read
    // and a pending write.
    bool const readable = (observed & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0;
    bool const writable = (observed & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;

    if ((m_waiting & WAIT_CONNECT) && writable) {
        // Writability alone does not tell success from failure; SO_ERROR does, with 0 for a
        // connection made.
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

// Ends all waits with the same error: with read and write pending, both events carry it.
void CSocketThread::ReportFailure(int error) {
    static constexpr struct {
        int bit;
        int slot;
    } waits[] = {
        {WAIT_CONNECT, ERROR_CONNECT},
        {WAIT_READ, ERROR_READ},
        {WAIT_WRITE, ERROR_WRITE},
        {WAIT_ACCEPT, ERROR_ACCEPT},
    };
    for (auto const& wait : waits) {
        if (m_waiting & wait.bit) {
            m_triggered |= wait.bit;
            m_triggered_errors[wait.slot] = error;
        }
    }
    m_waiting = 0;
}

// Without a handler the triggered bits stay set, so the readiness is reported once there is one. A
// triggered connect is not handled here; AwaitConnect or EndConnectHere consumes it.
void CSocketThread::SendEvents() {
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

// The spare pool: how a socket takes a worker and gives it back.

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
    // Released before detachedMutex is taken: TakeWorker locks that one first and the worker's
    // second, and the opposite order here could deadlock.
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
    // Must be released before the worker is listed, as another call could join and delete it from
    // then on.
    lock.unlock();
    {
        std::lock_guard<std::mutex> detachedLock(detachedMutex);
        detachedWorkers.push_back(thread);
    }
    JoinDetachedWorkers(false);
}

// Takes the first spare that qualifies and skips the others without waiting for them. A new worker
// has no thread running yet, so its socket can be set without its mutex.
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
            // With force the running ones are taken as well, and deleting them below waits for
            // their end; without it, only those that have finished are, so the join is short.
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
    // Outside detachedMutex, because a forced join can last as long as a name lookup.
    for (CSocketThread* thread : toJoin)
        delete thread; // joins
}
