#include "control/connection_mgr.h"

ConnectionMgr g_connMgr;
std::atomic<conn_handle> g_currClient{nullptr};

conn_handle next_conn_handle() {
    static std::atomic<std::uintptr_t> counter{0};
    return reinterpret_cast<conn_handle>(++counter);
}

void ConnectionMgr::addConnection(conn_handle handle, std::weak_ptr<control_peer> peer) {
    std::lock_guard<std::mutex> hold(lock);
    // A registered connection keeps its queue: what waits there are notices of its sessions that its listener
    // has not sent yet, and a later invoke of the same connection must not drop them.
    connections[handle].peer = std::move(peer);
}

bool ConnectionMgr::isExist(conn_handle handle) {
    std::lock_guard<std::mutex> hold(lock);
    return handle && connections.count(handle) != 0;
}

void ConnectionMgr::removeConnection(conn_handle handle) {
    std::lock_guard<std::mutex> hold(lock);
    connections.erase(handle);
}

void ConnectionMgr::addConnReturnString(conn_handle handle, const std::string& text) {
    std::shared_ptr<control_peer> peer;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto it = connections.find(handle);
        if (it == connections.end())
            return;
        it->second.queue.push_back(text);
        peer = it->second.peer.lock();
    }
    if (peer)
        peer->wake(); // outside the lock: wake only posts, but the peer may be going away
}

std::vector<std::string> ConnectionMgr::takeResults(conn_handle handle) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<std::string> out;
    auto it = connections.find(handle);
    if (it == connections.end())
        return out;
    out.assign(std::make_move_iterator(it->second.queue.begin()), std::make_move_iterator(it->second.queue.end()));
    it->second.queue.clear();
    return out;
}

std::size_t ConnectionMgr::size() {
    std::lock_guard<std::mutex> hold(lock);
    return connections.size();
}

void CallbackFunc(int, const char*, void* context, const char* json) {
    conn_handle target = g_connMgr.isExist(context) ? context : g_currClient.load();
    if (!target)
        return;
    g_connMgr.addConnReturnString(target, std::string("1") + (json ? json : ""));
}
