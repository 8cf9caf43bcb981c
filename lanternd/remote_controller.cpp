#include "remote_controller.h"

#include "common/loghelper.h"
#include "common/util.h"

#include <boost/asio/post.hpp>

using loghelper::kv;

CRemoteController::CRemoteController(const std::wstring& identifier_, int controllerid_)
    : IOServiceBase(1), identifier(identifier_), identifierUtf8(util::UnicodeToUtf8(identifier_.c_str())),
      controllerid(controllerid_), transid(util::generateTransid(identifier_, 1, controllerid_)) {
    LOG_INFO(transid) << "CRemoteController constructor|" << kv("identifier", identifier)
                      << kv("this", static_cast<const void*>(this));
}

CRemoteController::~CRemoteController() {
    LOG_INFO(transid) << "CRemoteController destructor|" << kv("identifier", identifier)
                      << kv("this", static_cast<const void*>(this));
}

void CRemoteController::setLastAccessTime() {
    lastAccessTime = static_cast<uint64_t>(util::GetCurrentStamp64());
}

void CRemoteController::post(std::function<void(CRemoteController&)> fn) {
    boost::asio::post(getIOService(), [self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

void CRemoteController::OnWrapperMessage(uint32_t message, uint64_t param, const std::string& text) {
    LOG_INFO(transid) << "CRemoteController::OnWrapperMessage|" << kv("msg", message) << kv("lparam", param)
                      << kv("text", text);
}

void CRemoteController::OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text) {
    LOG_INFO(transid) << "CRemoteController::OnCmdNetEvent|" << kv("event", event) << kv("lparam", param)
                      << kv("text", text);
}

void CRemoteController::OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) {
    LOG_INFO(transid) << "CRemoteController::OnDataNetEvent|" << kv("fromlocal", fromLocal) << kv("event", event)
                      << kv("lparam", param) << kv("text", text);
}

void CRemoteController::OnDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection,
                                           uint32_t myPairId, uint32_t partnerPairId) {
    LOG_INFO(transid) << "CRemoteController::OnDirectConnResult|" << kv("success", success)
                      << kv("forconnect", forConnect) << kv("forupnp", forUpnp)
                      << kv("conn", static_cast<const void*>(connection.get())) << kv("my_pairid", myPairId)
                      << kv("partner_pairid", partnerPairId);
}

void CRemoteController::OnLocalPortConnected(ConnectionPtr connection, int dstport) {
    LOG_INFO(transid) << "CRemoteController::OnLocalPortConnected|"
                      << kv("conn", static_cast<const void*>(connection.get())) << kv("dstport", dstport);
}

void CRemoteController::postDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection,
                                             uint32_t myPairId, uint32_t partnerPairId) {
    post([=](CRemoteController& c) {
        c.OnDirectConnResult(success, forConnect, forUpnp, connection, myPairId, partnerPairId);
    });
}

void CRemoteController::postLocalPortConnected(ConnectionPtr connection, int dstport) {
    post([=](CRemoteController& c) { c.OnLocalPortConnected(connection, dstport); });
}

std::string CRemoteController::getDirectResponseConnString(bool forUpnp, uint32_t myPairId, uint32_t partnerPairId) {
    const std::string name =
        util::generateDataDirectIdentifier(forUpnp, myPairId, partnerPairId, identifier, partneridentityid.load());
    return util::genFullConnFlag(asSupporter.load(), name, cmdConnId, false, true);
}
