#ifndef CARGOHOLD_ENGINE_SOCKET_H
#define CARGOHOLD_ENGINE_SOCKET_H

#include "enginehelpers.h"
#include "socketevents.h"

#include <wx/string.h>

#include <mutex>

#include <sys/socket.h>

class CSocketThread;

// A non-blocking TCP socket. A private worker thread resolves and connects; readiness is waited for by the GUI
// thread's event loop once the socket is connected or listening (by the worker where the loop cannot watch a
// descriptor). Both report through the socket event dispatcher; the owner reads and writes on the GUI thread and
// retries after the matching event. Connection failures arrive as events; the operations return only argument
// and state errors. Every operation is called on the GUI thread.
class CSocket final : public CSocketEventSource {
public:
    enum SocketState {
        idle = 0,
        listening = 1,
        connecting = 2,
        connected = 3,
        closing = 4, // reads as connected for whoever asks whether data may still come
        closed = 5
    };

    enum Flags { flag_nodelay = 0x01, flag_keepalive = 0x02 };

    explicit CSocket(CSocketEventHandler* handler);
    ~CSocket() override;

    // EINPROGRESS when the attempt went to the worker (events follow); EISCONN when not idle; EINVAL for a
    // port outside 1..65535, an unknown family or a host that has no multibyte form; otherwise the error that
    // kept the worker from starting (then no event follows).
    int Connect(const wxString& host, int port, AddressFamily family = AddressFamily::any);
    // Binds to the wildcard address, or to bindAddress when one is given, and listens; port 0 lets the system
    // choose. 0 on success; EALREADY when not idle; EINVAL for a bad port or family; else the failure's code.
    int Listen(AddressFamily family, int port = 0, const wxString& bindAddress = wxString());
    // The waiting connection as a new connected socket without handler (it reports once it gets one), or null
    // with the error. Like Read, only a call that finds nothing (EAGAIN) arms the next connection event.
    CSocket* Accept(int& error);
    int Close();
    // Ends the sending direction: the peer reads the end of the data, and the socket stays open until Close.
    // 0 or an errno value.
    int ShutdownWrite();

    // One recv, send or peek: the byte count (0 at end of stream for Read), or -1 with errno in error. EAGAIN
    // from Read, Peek or Write arms the matching event.
    int Read(void* buffer, unsigned int size, int& error);
    int Peek(void* buffer, unsigned int size, int& error);
    int Write(const void* buffer, unsigned int size, int& error);
    // Arms the next read event as a Read that finds nothing would, for a caller whose last Read came back
    // short and so has already emptied the socket. False when there is no connection to wait on.
    bool AwaitRead();

    SocketState GetState();
    // Moves the queued events of the old handler to the new one; null drops them.
    void ChangeHandler(CSocketEventHandler* handler);
    CSocketEventHandler* GetEventHandler() const { return m_pEvtHandler; }

    void SetFlags(int flags);
    int GetFlags() const { return m_flags; }
    // -1 leaves the system's size.
    void SetBufferSizes(int receive, int send);

    wxString GetPeerHost() const { return m_host; }
    int GetPeerPort() const { return m_port; }
    wxString GetLocalIP(bool stripZone = false) const;
    wxString GetPeerIP(bool stripZone = false) const;
    AddressFamily GetAddressFamily() const;
    int GetLocalPort(int& error) const;
    int GetRemotePort(int& error) const;

    static wxString FormatAddress(const sockaddr* address, socklen_t length, bool withPort = true,
                                  bool stripZone = false);
    // "NAME - description" for the codes the engine knows (socketerrors.cpp), the number alone for the others.
    static wxString GetErrorDescription(int error);
    static wxString GetErrorName(int error);

    // Joins the workers of destroyed sockets that have ended; with force, waits for all of them, the spare
    // ones included. Defined with the pool of spare workers in socketthread.cpp, as are ReleaseWorker and
    // TakeWorker.
    static void JoinDetachedWorkers(bool force);

private:
    friend class CSocketThread;

    // Forgets the worker: kept as a spare for a later socket, or left to end on its own.
    void ReleaseWorker();
    // A spare idle worker, else a new one, for this socket; caller holds no worker's mutex.
    void TakeWorker();
    int StartWorker();
    // One recv with the given flags, for Read and Peek.
    int Receive(void* buffer, unsigned int size, int flags, int& error);
    // The worker's mutex, held; nothing while there is no worker (nobody else then sees the socket).
    std::unique_lock<std::mutex> LockWorker() const;

    CSocketEventHandler* m_pEvtHandler;
    // The worker sets and takes the descriptor while it connects, and ends the state of an attempt that
    // failed, so both are read and written under LockWorker() whenever there is a worker; so is the family,
    // which the worker reads for its attempt.
    int m_fd{-1};
    SocketState m_state{idle};
    CSocketThread* m_pSocketThread{};
    wxString m_host;
    int m_port{};
    AddressFamily m_family{AddressFamily::any};
    int m_flags{};
    int m_bufferSizes[2]{-1, -1};
    // Accepted and not yet given a handler: its first read and write events need no worker.
    bool m_freshlyAccepted{};
};

#endif
