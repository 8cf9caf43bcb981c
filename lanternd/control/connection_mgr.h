#pragma once
// The control server's registry of websocket connections that sent an invoke, each with its queue of callback
// texts, and the callback sink CallbackFunc that queues a text for the connection a callback belongs to (or
// the current client). A connection handle is a number that is never reused, carried as the invoke's
// context pointer. Any thread may queue; the queued texts leave on the connection's own listener thread,
// which the registry wakes with control_peer::wake.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A connection as the registry sees it: told that texts wait (from any thread).
class control_peer {
public:
    virtual ~control_peer() = default;
    virtual void wake() = 0;
};

using conn_handle = void*;

class ConnectionMgr {
public:
    // Registers the connection with an empty queue; a registered one keeps the texts that wait in its queue.
    void addConnection(conn_handle handle, std::weak_ptr<control_peer> peer);
    bool isExist(conn_handle handle);
    // Forgets the connection; unsent texts are dropped.
    void removeConnection(conn_handle handle);
    // Appends the text to the connection's queue and wakes it; nothing when it is not registered.
    void addConnReturnString(conn_handle handle, const std::string& text);
    // The queued texts of the connection, oldest first, taken out of the queue.
    std::vector<std::string> takeResults(conn_handle handle);
    std::size_t size();

private:
    struct entry {
        std::weak_ptr<control_peer> peer;
        std::deque<std::string> queue;
    };
    std::map<conn_handle, entry> connections;
    std::mutex lock;
};

extern ConnectionMgr g_connMgr;
// The connection that most recently sent an accepted invoke, or null.
extern std::atomic<conn_handle> g_currClient;

// A fresh connection handle (1, 2, ...).
conn_handle next_conn_handle();

// The sink of the invoke dispatch: queues "1" + json for the context when it is a registered connection,
// else for the current client; dropped when there is neither.
void CallbackFunc(int reserved, const char* identifier, void* context, const char* json);
