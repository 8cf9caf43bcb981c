#pragma once
// One remote-assistance session. Owns a one-thread io service; everything posted to it (engine events,
// engine API calls, timers) runs on that thread in posting order. The entry points are virtual so that
// tests can install a controller that records what reaches it (see CRemoteContainer::setControllerFactory).

#include "common/io_service_pool.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class local_relay_connection;
using ConnectionPtr = std::shared_ptr<local_relay_connection>;

class CRemoteController : public IOServiceBase, public std::enable_shared_from_this<CRemoteController> {
public:
    CRemoteController(const std::wstring& identifier, int controllerid);
    ~CRemoteController() override;

    const std::wstring& getIdentifier() const { return identifier; }
    // UTF-8 form of the identifier; the log tag of connections that adopt this session.
    const std::string& getIdentifierUtf8() const { return identifierUtf8; }
    int getControllerId() const { return controllerid; }
    // The session's transaction id, the tag of the controller's log lines.
    const std::string& getTransid() const { return transid; }

    // Stamped by the container on every lookup; read by its idle clean-up.
    void setLastAccessTime();
    uint64_t getLastAccessTime() const { return lastAccessTime.load(); }

    // True when the caller runs on this controller's own thread.
    bool isOwnThread() const { return m_ioServicePool.runningInThisThread(); }

    // Runs fn on the controller's thread, after everything posted before; the call keeps the controller alive.
    void post(std::function<void(CRemoteController&)> fn);

    // Engine events (posted by CommunicateBase) and data-connection results; run on the controller's thread.
    virtual void OnWrapperMessage(uint32_t message, uint64_t param, const std::string& text);
    virtual void OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text);
    virtual void OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text);
    virtual void OnDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection,
                                    uint32_t myPairId, uint32_t partnerPairId);
    virtual void OnLocalPortConnected(ConnectionPtr connection, int dstport);

    // Post the two calls above onto the controller's thread (how data connections reach it).
    void postDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection, uint32_t myPairId,
                              uint32_t partnerPairId);
    void postLocalPortConnected(ConnectionPtr connection, int dstport);

    // The 78-byte connection string with which an accepted direct connection answers: kind "a" on the side
    // that drives the session, "b" on the other. Called on the network io thread; reads only atomics.
    virtual std::string getDirectResponseConnString(bool forUpnp, uint32_t myPairId, uint32_t partnerPairId);

protected:
    const std::wstring identifier;
    const std::string identifierUtf8;
    const int controllerid;
    const std::string transid;
    std::atomic<uint64_t> lastAccessTime{0};
    // Set by session control: whether this side drives the session, and the partner's controller id
    // ("partneridentityid" of relay message 8038 or 8039).
    std::atomic<bool> asSupporter{false};
    std::atomic<int> partneridentityid{0};
    // The command connection's id, the id part of every connection string of the session.
    const std::string cmdConnId{"800000000"};
};
