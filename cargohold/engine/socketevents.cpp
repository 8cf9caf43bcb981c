#include "socketevents.h"

#include "socket.h"

#include <wx/module.h>

namespace {

// The toolkit event that starts one delivery pass; it carries nothing.
class CSocketDeliveryEvent;
wxDECLARE_EVENT(EVT_SOCKET_DELIVERY, CSocketDeliveryEvent);

class CSocketDeliveryEvent : public wxEvent {
public:
    CSocketDeliveryEvent() : wxEvent(0, EVT_SOCKET_DELIVERY) {}
    wxEvent* Clone() const override { return new CSocketDeliveryEvent(*this); }
};

wxDEFINE_EVENT(EVT_SOCKET_DELIVERY, CSocketDeliveryEvent);

CSocketEventDispatcher* dispatcher = nullptr;

} // namespace

// Builds the dispatcher when the toolkit starts and frees it when the toolkit shuts down, so that worker
// threads never race its creation.
class CSocketEventDispatcherModule : public wxModule {
public:
    bool OnInit() override {
        dispatcher = new CSocketEventDispatcher;
        return true;
    }
    void OnExit() override {
        // Workers of sockets destroyed late may still be ending; none may outlive the toolkit.
        CSocket::JoinDetachedWorkers(true);
        delete dispatcher;
        dispatcher = nullptr;
    }

private:
    wxDECLARE_DYNAMIC_CLASS(CSocketEventDispatcherModule);
};

wxIMPLEMENT_DYNAMIC_CLASS(CSocketEventDispatcherModule, wxModule);

CSocketEventSource::~CSocketEventSource() {
    if (dispatcher)
        dispatcher->DropQueued(this);
}

CSocketEventHandler::~CSocketEventHandler() {
    if (dispatcher)
        dispatcher->DropQueued(this);
}

CSocketEvent::CSocketEvent(CSocketEventHandler* handler, CSocketEventSource* source, EventType type,
                           const wxString& data)
    : m_source(source), m_type(type), m_data(std::make_unique<wxString>(data.c_str())), m_error(0), m_handler(handler) {
}

CSocketEvent::CSocketEvent(CSocketEventHandler* handler, CSocketEventSource* source, EventType type, int error)
    : m_source(source), m_type(type), m_error(error), m_handler(handler) {}

CSocketEventDispatcher::CSocketEventDispatcher() {
    Bind(EVT_SOCKET_DELIVERY, &CSocketEventDispatcher::OnDeliver, this);
}

CSocketEventDispatcher::~CSocketEventDispatcher() {
    for (CSocketEvent* event : m_events)
        delete event;
}

CSocketEventDispatcher& CSocketEventDispatcher::Get() {
    return *dispatcher;
}

void CSocketEventDispatcher::SendEvent(CSocketEvent* event) {
    if (AppendEvent(event))
        PostDelivery();
}

bool CSocketEventDispatcher::AppendEvent(CSocketEvent* event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool const post = m_events.empty() && !m_inside_loop;
    m_events.push_back(event);
    if (post)
        ++m_postCount;
    return post;
}

// Outside the queue's mutex: the toolkit event wakes the GUI thread at once, and its delivery takes the
// mutex first thing. An event queued between the append and this post finds the queue non-empty and posts
// nothing; the delivery this post starts hands it out too.
void CSocketEventDispatcher::PostDelivery() {
    wxQueueEvent(this, new CSocketDeliveryEvent);
}

void CSocketEventDispatcher::DropQueued(CSocketEventHandler* handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_events.begin(); it != m_events.end();) {
        if ((*it)->m_handler == handler) {
            delete *it;
            it = m_events.erase(it);
        } else
            ++it;
    }
}

void CSocketEventDispatcher::DropQueued(CSocketEventSource* source) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_events.begin(); it != m_events.end();) {
        if ((*it)->m_source == source) {
            delete *it;
            it = m_events.erase(it);
        } else
            ++it;
    }
}

void CSocketEventDispatcher::RedirectQueued(CSocketEventHandler* oldHandler, CSocketEventSource* oldSource,
                                            CSocketEventHandler* newHandler, CSocketEventSource* newSource) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CSocketEvent* event : m_events) {
        if (event->m_handler == oldHandler && event->m_source == oldSource) {
            event->m_handler = newHandler;
            event->m_source = newSource;
        }
    }
}

std::size_t CSocketEventDispatcher::GetQueuedCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

unsigned long CSocketEventDispatcher::GetPostCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_postCount;
}

void CSocketEventDispatcher::OnDeliver(wxEvent&) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inside_loop = true;
    while (!m_events.empty()) {
        std::unique_ptr<CSocketEvent> event(m_events.front());
        m_events.pop_front();
        // Never hold the queue while a handler runs: it may close sockets, which drops queued events.
        lock.unlock();
        if (event->m_handler)
            event->m_handler->OnSocketEvent(*event);
        event.reset();
        lock.lock();
    }
    m_inside_loop = false;
}
