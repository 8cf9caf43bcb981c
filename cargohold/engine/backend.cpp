/*
 * Moves bytes between a socket and its user under the shared rate limiter. Read and Write first
 * ask for the budget, shorten the request to fit it and charge what really moved. With an empty
 * budget they call Wait and answer EAGAIN; OnRateAvailable later queues the event that makes the
 * owner try again. Peek goes straight to the socket and costs nothing.
 */
#include "backend.h"

#include "socket.h"

#include <cerrno>

CSocketBackend::CSocketBackend(CSocketEventHandler* handler, CSocket& socket) : CBackend(handler), m_socket(socket) {
    m_socket.ChangeHandler(handler);
    if (CRateLimiter* const limiter = CRateLimiter::Get())
        limiter->AddObject(this);
}

CSocketBackend::~CSocketBackend() {
    m_socket.ChangeHandler(nullptr);
    if (CRateLimiter* const limiter = CRateLimiter::Get())
        limiter->RemoveObject(this);
}

int CSocketBackend::Read(void* buffer, unsigned int length, int& error) {
    // A negative budget fails both tests below, so the length stays as asked and nothing is
    // charged.
    std::int64_t const budget = GetAvailableBytes(RATE_INBOUND);
    if (budget == 0) {
        Wait(RATE_INBOUND);
        error = EAGAIN;
        return -1;
    }
    if (budget > 0 && budget < length)
        length = static_cast<unsigned int>(budget);
    int const read = m_socket.Read(buffer, length, error);
    // Compared with the shortened length: a request for 4096 bytes under a budget of 1000 that
    // gets 1000 is not drained, as the socket may hold more.
    m_drained = read > 0 && static_cast<unsigned int>(read) < length;
    if (read > 0 && budget > 0)
        UpdateUsage(RATE_INBOUND, read);
    return read;
}

bool CSocketBackend::AwaitRead() {
    if (!m_drained)
        return false;
    m_drained = false;
    return m_socket.AwaitRead();
}

int CSocketBackend::Write(const void* buffer, unsigned int length, int& error) {
    std::int64_t const budget = GetAvailableBytes(RATE_OUTBOUND);
    if (budget == 0) {
        Wait(RATE_OUTBOUND);
        error = EAGAIN;
        return -1;
    }
    if (budget > 0 && budget < length)
        length = static_cast<unsigned int>(budget);
    int const written = m_socket.Write(buffer, length, error);
    if (written > 0 && budget > 0)
        UpdateUsage(RATE_OUTBOUND, written);
    return written;
}

int CSocketBackend::Peek(void* buffer, unsigned int length, int& error) {
    return m_socket.Peek(buffer, length, error);
}

void CSocketBackend::OnRateAvailable(int direction) {
    CSocketEventDispatcher::Get().SendEvent(new CSocketEvent(
        m_pEvtHandler, this, direction == RATE_OUTBOUND ? CSocketEvent::write : CSocketEvent::read, 0));
}
