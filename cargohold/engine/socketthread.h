#ifndef CARGOHOLD_ENGINE_SOCKETTHREAD_H
#define CARGOHOLD_ENGINE_SOCKETTHREAD_H

#include "socket.h"
#include "threadex.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <netdb.h>

// What a worker waits for; the same bits mark what it observed and has not reported yet.
enum WaitBits { WAIT_CONNECT = 0x01, WAIT_READ = 0x02, WAIT_WRITE = 0x04, WAIT_ACCEPT = 0x08 };
enum { ERROR_CONNECT = 0, ERROR_READ = 1, ERROR_WRITE = 2, ERROR_ACCEPT = 3 };
// The epoll tag of a worker's wake-up pipe. Every registration of a socket's descriptor gets a tag of its own,
// counted up from here across all workers, which tells its reports from those of an earlier registration.
constexpr uint64_t pipeTag = 0;

// Socket settings that both the socket and its worker apply.
int ToSystemFamily(AddressFamily family);
// Sets or clears each flag bit that mask selects.
void DoSetFlags(int fd, int flags, int mask);
void DoSetBufferSizes(int fd, int receive, int send);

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

    ~CSocketThread() override;

    // Caller holds the mutex. 0, or the error that kept the thread from running.
    int Start();

    // WakeupThread in two halves, so that the signal can go out once the caller has released the mutex: a
    // worker woken while the caller still holds it would only block on it again. The first half runs under
    // the mutex and decides; the second, without it, signals. Only the GUI thread wakes a worker.
    enum WakeKind { wake_none, wake_pipe };
    WakeKind PrepareWakeup();

    // Idle in its idle loop, or parked in a wait that no longer holds a socket: either looks at everything
    // afresh once woken, so it may be given another socket or request meanwhile.
    bool IsResting() const { return m_idle || m_parked; }
    void Wake(WakeKind kind);

    // Caller holds the mutex.
    void WakeupThread() { Wake(PrepareWakeup()); }

    // Arms wait bits unless they are armed already. Caller holds the mutex. A worker in its wait, resting or
    // not, gets them as an arming of the socket's descriptor in its set and is not woken; any other is woken,
    // once the caller has released the mutex, and arms the descriptor itself. A descriptor the loop poller
    // waits on is armed there whatever the worker does.
    WakeKind AddWait(int bits);

    // Whether the loop poller waits on the socket's descriptor: one connected or listening, or connecting by
    // ConnectHere, when there is a poller. Caller holds the mutex.
    bool LoopOwned() const;

    // GUI thread, from the loop poller: the registration tagged so reported events. They are handled as the
    // worker's own wait would handle them, and the descriptor is armed again for what is still waited for.
    void OnLoopReady(uint64_t tag, uint32_t events);

    // GUI thread: reports what is triggered (observed while the socket had no handler, or known without a
    // wait). Caller holds the mutex. True when a delivery is to be posted once it is released.
    bool ReportHere();

    // For the GUI thread, which posts the delivery of what it queued itself. Caller holds the mutex.
    bool TakePostDue();

    // AddWait for a caller holding the mutex in lock, which is released before the wake-up goes out.
    void ArmWait(int bit, std::unique_lock<std::mutex>& lock);

    // Takes the descriptor out of its epoll set before its owner closes it. Caller holds the mutex.
    void Unregister();

    // Closes the socket's descriptor on the GUI thread's behalf (Close). Caller holds the mutex. A connection
    // is closed by the worker: closing a TCP connection sends its end and, on a local link, runs the peer's
    // side of it too, which cost the GUI thread more than anything else of a small file's transfer. A listener
    // is closed at once, so that its port is free when Close returns; a worker waiting on it is left parked in
    // its wait rather than woken, and one busy elsewhere is woken so that it gets out of its wait.
    void CloseDescriptor(int fd, bool connection);

    // Starts the connect to a numeric address on the GUI thread, for a worker resting in its wait, which is
    // then only armed for the outcome: handing the attempt over would wake it for every data connection. The
    // events are those the worker reports for a one-address attempt. Caller holds the mutex. True when a
    // delivery is to be posted once the mutex is released; wake tells whether the worker must be woken.
    bool ConnectHere(const addrinfo& address, WakeKind& wake);

    void DropRequest();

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
    wxThread::ExitCode Entry() override;

private:
    // Sleeps while there is nothing to do, which includes waiting for a socket the loop poller waits on. False
    // when told to quit.
    bool IdleLoop(std::unique_lock<std::mutex>& lock);

    // For a socket the loop poller waits on: arms its descriptor there for what is waited for, after handling
    // what this worker's own set saw of it. True when that leaves the worker nothing to do.
    bool LeaveToLoop();

    // Events are queued under the mutex, which keeps them in order with the GUI thread's changes; the
    // delivery is posted only when the worker next lets the mutex go (PostDue), so that the GUI thread, which
    // takes the mutex to read or re-arm, does not wake up only to wait for it.
    void Queue(CSocketEvent::EventType type, int error);
    void QueueText(CSocketEvent::EventType type, const wxString& text);

    // Closes what CloseDescriptor left to the worker, with the mutex released meanwhile. Callers re-check what
    // they wait for.
    void ClosePending(std::unique_lock<std::mutex>& lock);

    // Posts a due delivery with the mutex released for that moment. Callers re-check what they wait for.
    void PostDue(std::unique_lock<std::mutex>& lock);

    // The same where the worker releases the mutex anyway (to resolve or poll).
    void UnlockAndPost(std::unique_lock<std::mutex>& lock);

    // Resolves and tries each address in turn. False when told to quit.
    bool DoConnect(std::unique_lock<std::mutex>& lock);

    void Connected(int fd);

    // Takes the socket's descriptor from it and closes it.
    void DropDescriptor(int fd);

    // Waits until the connect on the socket's descriptor fd ends: its result, or -1 when the wait was cut
    // short. Close() takes the descriptor and closes it itself; a cut-short wait closes it only while the
    // socket still holds it, and leaves the state alone when Close() already set it.
    int AwaitConnect(std::unique_lock<std::mutex>& lock, int fd);

    // Waits for the outcome of a connect the GUI thread started (ConnectHere). False when told to quit.
    bool FinishConnect(std::unique_lock<std::mutex>& lock);

    // Reports the outcome of a one-address connect on fd: connected, or the failure and the end of the attempt.
    void EndConnect(int fd, int result);

    // The events to arm for what the wait bits ask. Only what is waited for is asked: a readable socket
    // nobody reads would otherwise wake the worker again and again.
    static uint32_t EventsFor(int waiting);

    // Registers fd, or arms it again, for what is waited for, in the loop poller's set when it waits on the
    // socket and else in the worker's; nothing when it is armed so already. Caller holds the mutex. 0 or the
    // errno value of the failure.
    int Arm(int fd);

    // Arms fd in the loop poller's set; a failure is what everything waited for hears.
    void ArmInLoop(int fd);

    // Ends a connect ConnectHere started once its outcome is known.
    void EndConnectHere();

    // One wait in the epoll set with the mutex released: drains the wake-up pipe and adds what the registered
    // descriptor reports to m_observed. False when the wait failed.
    bool Poll(std::unique_lock<std::mutex>& lock);

    // Waits for what the wait bits ask. True when something was observed or nothing is waited for any more;
    // false when the wait was cut short (quit, socket gone or closed, wait failure).
    bool DoWait(std::unique_lock<std::mutex>& lock);

    // Turns what was observed of the registered descriptor fd into triggered wait bits.
    void Observe(int fd);

    // Marks everything waited for as observed with the error.
    void ReportFailure(int error);

    // Without a handler the observations stay and are reported once the socket gets one.
    void SendEvents();
};

#endif
