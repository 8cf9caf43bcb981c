#ifndef CARGOHOLD_ENGINE_BACKEND_H
#define CARGOHOLD_ENGINE_BACKEND_H

#include "ratelimiter.h"
#include "socketevents.h"

class CSocket;

// What the control and transfer sockets read and write through instead of the socket itself, so that the
// speed limits apply and a proxy handshake can sit in between. Events the backend raises itself go to its
// handler. GUI thread only.
class CBackend : public CRateLimiterObject {
public:
    explicit CBackend(CSocketEventHandler* handler) : m_pEvtHandler(handler) {}

    // Like CSocket: the byte count, or -1 with the error (EAGAIN: try again after the next read or write event).
    virtual int Read(void* buffer, unsigned int length, int& error) = 0;
    virtual int Peek(void* buffer, unsigned int length, int& error) = 0;
    virtual int Write(const void* buffer, unsigned int length, int& error) = 0;
    // After a Read that came back short: true when the backend has armed the next read event itself, so that
    // the caller can stop reading without the one more Read that would only answer EAGAIN. A caller that
    // reads line by line saves a system call per reply. False when the backend cannot tell that it is empty
    // (a layer that holds bytes of its own); the caller then reads until EAGAIN.
    virtual bool AwaitRead() { return false; }

protected:
    CSocketEventHandler* const m_pEvtHandler;
};

// The plain backend: forwards to a socket, never moving more bytes than the shared limiter granted. When the
// budget is empty it answers EAGAIN and later queues a read or write event of its own (source: the backend),
// which the owner treats like the socket's.
class CSocketBackend final : public CBackend, public CSocketEventSource {
public:
    // Makes the handler the socket's event handler and registers with the shared limiter, if there is one.
    CSocketBackend(CSocketEventHandler* handler, CSocket& socket);
    ~CSocketBackend() override;

    int Read(void* buffer, unsigned int length, int& error) override;
    int Peek(void* buffer, unsigned int length, int& error) override;
    int Write(const void* buffer, unsigned int length, int& error) override;
    bool AwaitRead() override;

    void OnRateAvailable(int direction) override;

private:
    CSocket& m_socket;
    bool m_drained{false}; // the last Read got fewer bytes than it asked the socket for
};

#endif
