#ifndef CARGOHOLD_ENGINE_SOCKETEVENTS_H
#define CARGOHOLD_ENGINE_SOCKETEVENTS_H

#include <wx/event.h>
#include <wx/string.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

class CSocketEvent;

// Anything socket events can be about: a socket, a backend, a proxy. Destroying one drops its queued events.
class CSocketEventSource {
public:
    CSocketEventSource() = default;
    virtual ~CSocketEventSource();

    CSocketEventSource(const CSocketEventSource&) = delete;
    CSocketEventSource& operator=(const CSocketEventSource&) = delete;
};

// Receives socket events, always on the GUI thread. Destroying one drops the events queued for it.
class CSocketEventHandler {
public:
    CSocketEventHandler() = default;
    virtual ~CSocketEventHandler();

    CSocketEventHandler(const CSocketEventHandler&) = delete;
    CSocketEventHandler& operator=(const CSocketEventHandler&) = delete;

    virtual void OnSocketEvent(CSocketEvent& event) = 0;
};

// One thing a socket's worker observed, on its way to the handler.
class CSocketEvent {
public:
    enum EventType {
        trying_address = 0, // data: the address about to be tried, with port
        attempt_failed = 1, // one address failed, another follows
        connection = 2,     // outgoing: made (error 0) or finally failed; listening: a connection waits
        read = 3,
        write = 4,
        close = 5 // raised by the proxy layer
    };

    CSocketEvent(CSocketEventHandler* handler, CSocketEventSource* source, EventType type, const wxString& data);
    CSocketEvent(CSocketEventHandler* handler, CSocketEventSource* source, EventType type, int error = 0);

    CSocketEventHandler* GetHandler() const { return m_handler; }
    CSocketEventSource* GetSource() const { return m_source; }
    EventType GetType() const { return m_type; }
    int GetError() const { return m_error; }
    // The text of a trying_address event; empty for the others.
    wxString GetData() const { return m_data ? *m_data : wxString(); }

private:
    friend class CSocketEventDispatcher;

    CSocketEventSource* m_source;
    EventType m_type;
    std::unique_ptr<wxString> m_data;
    int m_error;
    CSocketEventHandler* m_handler;
};

// The process-wide queue that carries socket events from the worker threads to the GUI thread. However many
// events arrive while the GUI thread is busy, it queues one toolkit event, and the delivery it triggers hands
// out every event in queue order, including those queued meanwhile. Created when the toolkit starts, freed
// (with whatever is still queued) when it shuts down.
class CSocketEventDispatcher : public wxEvtHandler {
public:
    static CSocketEventDispatcher& Get();

    // Any thread. Takes ownership.
    void SendEvent(CSocketEvent* event);
    // SendEvent in two halves, for a caller that holds a lock of its own the GUI thread may want next (a
    // socket's worker): AppendEvent queues and tells whether a delivery must be posted; PostDelivery posts it,
    // once the caller has released its lock. A GUI thread woken before that would only block on the lock.
    bool AppendEvent(CSocketEvent* event);
    void PostDelivery();

    // GUI thread. Frees the queued events of that handler or source; the rest keep their order.
    void DropQueued(CSocketEventHandler* handler);
    void DropQueued(CSocketEventSource* source);
    // Queued events of both the old handler and the old source go to the new ones instead.
    void RedirectQueued(CSocketEventHandler* oldHandler, CSocketEventSource* oldSource, CSocketEventHandler* newHandler,
                        CSocketEventSource* newSource);

    // How many events wait, and how many toolkit events were queued so far (one per batch).
    std::size_t GetQueuedCount() const;
    unsigned long GetPostCount() const;

private:
    friend class CSocketEventDispatcherModule;

    CSocketEventDispatcher();
    ~CSocketEventDispatcher() override;

    void OnDeliver(wxEvent& event);

    mutable std::mutex m_mutex;
    std::list<CSocketEvent*> m_events;
    bool m_inside_loop{};
    unsigned long m_postCount{};
};

#endif
