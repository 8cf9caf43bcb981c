/*
 * Turns flat engine calls into work for the session controller that the identifier names. A
 * session operation finds its controller through session_of, is refused with a result code if it
 * cannot run, and otherwise usually posts the work, so eEngine_Ok then means queued, not finished.
 * InitRemoteInfo comes first for a session, because it records the role and the relay server that
 * later calls depend on. Settings of the whole process, such as TLS mode, direct listening and
 * port mapping, go to the container and the managers instead. Lower-case functions such as
 * start_remote convert their texts and call the wide form.
 */
#include "engine_api.h"

#include "common/loghelper.h"
#include "common/util.h"
#include "network/local_direct_mgr.h"
#include "network/upnp_portmapping_mgr.h"
#include "remote_container.h"

#include <boost/asio/ip/address_v4.hpp>

#include <future>
#include <memory>
#include <mutex>

using loghelper::kv;

namespace {

CRemoteContainer& container() {
    return *CRemoteContainer::instance();
}

// Null becomes an empty text, because building a std::wstring from a null pointer is undefined.
// Optional arguments can therefore be logged and copied without a check at each call.
std::wstring text_of(const wchar_t* text) {
    return text ? std::wstring(text) : std::wstring();
}

std::string utf8_of(const wchar_t* text) {
    return text ? util::UnicodeToUtf8(text) : std::string();
}

// Null becomes empty here as well, so the wide functions see "" where a UTF-8 caller passed null.
// The lower-case functions pass c_str() of this temporary, which lives only until the wide call
// returns; work that is posted must hold its own copy.
std::wstring wide_of(const char* text) {
    return text ? util::Utf8ToUnicode(text) : std::wstring();
}

void inner_init() {
    // InitEngine and InitRemoteInfo both come through here, in either order and from any thread.
    // The first call sets up the log, and a concurrent one waits until that is done.
    static std::once_flag once;
    std::call_once(once, [] { loghelper::init_service_log(); });
}

// The local address that the session's controller announces to its partner, read on its thread; empty when
// there is no controller, it has none yet, or its thread does not answer within a second.
std::string announced_local_address(const wchar_t* identifier) {
    auto controller = container().at(text_of(identifier), false);
    if (!controller)
        return {};
    // Shared with the posted task: after a timeout this function returns while the task may still
    // run, and a promise on this stack would be gone by then.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto result = answer->get_future();
    controller->postNow([answer](CRemoteController& c) { answer->set_value(c.getMyLocalIp()); });
    // Bounds the wait, so a busy controller thread delays the caller by a second at most and then
    // counts as having no address.
    if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
        return {};
    const std::string ip = result.get();
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(ip, ec);
    return ec ? std::string() : ip;
}

// The controller of a session operation, or the result code that refuses the call. needsRelay: the operation
// uses the command connection, which a controller whose relay server never resolved does not have.
std::shared_ptr<CRemoteController> session_of(const wchar_t* identifier, bool needsRelay, int& refusal) {
    // refusal is written only when null is returned, so callers must test the pointer and not the
    // code.
    auto controller = container().at(text_of(identifier), false);
    if (!controller) {
        refusal = eEngine_NoController;
        return nullptr;
    }
    // A controller can exist without a relay server: InitRemoteInfo obtains it before it resolves
    // the server's name, and leaves it unmarked when that fails.
    if (needsRelay && !controller->hasRelayServer()) {
        LOG_ERROR(controller->getTransid()) << "engine api|" << kv("msg", "session has no relay server.");
        refusal = eEngine_Unresolvable;
        return nullptr;
    }
    return controller;
}

} // namespace

int InitEngine(const wchar_t*) {
    inner_init();
    return eEngine_NoController; // 1, as the front-end expects
}

int InitRemoteInfo(const wchar_t* identifier, int asDriver, const wchar_t* serverAddr, int serverPort,
                   EngineCallback callback, void* context) {
    static std::once_flag once;
    // The flag covers the process, not the session: later calls for other identifiers skip the
    // set-up.
    std::call_once(once, [] {
        inner_init();
        env_func::init_socket();
        // The recorder's set-up has nothing to do on this platform.
    });
    // Checked before the lookup, so that an empty identifier never reaches the container.
    if (!identifier || !*identifier)
        return eEngine_BadArgument;
    LOG_INFO("") << "InitRemoteInfo|" << kv("identifier", text_of(identifier)) << kv("asDriver", asDriver)
                 << kv("serverAddr", text_of(serverAddr)) << kv("serverPort", serverPort);
    // The only lookup that passes true; the other calls pass false and treat a missing controller
    // as a refusal or as nothing to report.
    auto controller = container().at(text_of(identifier), true);
    if (!controller)
        return eEngine_NoController;
    // Exactly 1 means driver; any other value, 2 for example, counts as the other role.
    const bool driver = asDriver == 1;
    // The role is fixed by the first successful call. A repeat with the same role passes and posts
    // the initialisation again, for instance with a new server address.
    if (controller->isInited() && controller->initedAsDriver() != driver)
        return eEngine_DriverMismatch;
    std::string address = utf8_of(serverAddr);
    std::string resolved;
    // Runs on the caller's thread, so the call lasts as long as the name lookup does. In return,
    // an unresolvable name is reported directly as the result.
    if (address.empty() || !util::resolveDomain(address, resolved)) {
        LOG_ERROR(controller->getTransid())
            << "InitRemoteInfo|" << kv("serverAddr", address) << kv("msg", "resolve failed.");
        return eEngine_Unresolvable;
    }
    // Both marks are set here and not in the posted task, so a StartRemote that follows at once
    // passes the relay check even if the task has not run yet.
    controller->markRelayServerKnown();
    controller->markInited(driver);
    // The resolved address is copied into the task, but context is a bare pointer: what it points
    // to must outlive this call, because the task uses it later.
    controller->post([driver, resolved, serverPort, callback, context](CRemoteController& c) {
        c.InitRemoteInfo(driver, resolved, serverPort, callback, context);
    });
    return eEngine_Ok;
}

int SetProxy(int proxyType, const wchar_t* proxyServer, int proxyPort, const wchar_t* proxyUser,
             const wchar_t* proxyPwd, const wchar_t* proxyDomain) {
    // Logs each argument except the password.
    LOG_INFO("") << "SetProxy|" << kv("proxyType", proxyType) << kv("proxyServer", text_of(proxyServer))
                 << kv("proxyPort", proxyPort) << kv("proxyUser", text_of(proxyUser))
                 << kv("proxyDomain", text_of(proxyDomain));
    return CRemoteController::SetProxy(proxyType, text_of(proxyServer), proxyPort, text_of(proxyUser),
                                       text_of(proxyPwd), text_of(proxyDomain));
}

int StartRemote(const wchar_t* identifier, int isViewer, int isControl, int quality, const wchar_t* myName,
                const wchar_t* peerName) {
    LOG_INFO("") << "StartRemote|" << kv("identifier", text_of(identifier)) << kv("isViewer", isViewer)
                 << kv("isControl", isControl) << kv("quality", quality) << kv("myName", utf8_of(myName))
                 << kv("peerName", utf8_of(peerName));
    int refusal = 0;
    // The relay is not asked for yet, so that a bad quality is reported first: a viewer with
    // quality 9 on a session without a relay server gets eEngine_BadArgument, not
    // eEngine_Unresolvable.
    auto controller = session_of(identifier, false, refusal);
    if (!controller)
        return refusal;
    if (isViewer != 0 && (quality < eVncQuality_Low || quality > eVncQuality_High))
        return eEngine_BadArgument;
    // The same lookup again, now for the relay check; it also refuses if the controller has gone
    // in the meantime.
    if (!session_of(identifier, true, refusal))
        return refusal;
    // A side that does not view may pass any quality; it is not checked and is replaced by the
    // lowest.
    const int q = isViewer != 0 ? quality : eVncQuality_Low;
    // The names are copied into the task, since the caller's pointers need not be valid any more
    // when it runs.
    controller->post([viewer = isViewer == 1, control = isControl == 1, q, me = text_of(myName),
                      peer = text_of(peerName)](CRemoteController& c) { c.StartRemote(viewer, control, q, me, peer); });
    return eEngine_Ok;
}

int StartCargohold(const wchar_t* identifier, int forClient) {
    LOG_INFO("") << "StartCargohold|" << kv("identifier", text_of(identifier)) << kv("forClient", forClient);
    int refusal = 0;
    auto controller = session_of(identifier, true, refusal);
    if (!controller)
        return refusal;
    // The flag is reduced to a bool before posting: only 1 means client.
    controller->post([client = forClient == 1](CRemoteController& c) { c.StartCargohold(client); });
    return eEngine_Ok;
}

int StopRemote(const wchar_t* identifier) {
    LOG_DEBUG("") << "StopRemote|" << kv("identifier", text_of(identifier));
    int refusal = 0;
    auto controller = session_of(identifier, true, refusal);
    if (!controller)
        return refusal;
    controller->post([](CRemoteController& c) { c.StopRemote(true); });
    return eEngine_Ok;
}

int DisConnect(const wchar_t* identifier) {
    LOG_INFO("") << "DisConnect|" << kv("identifier", text_of(identifier));
    int refusal = 0;
    auto controller = session_of(identifier, true, refusal);
    if (!controller)
        return refusal;
    controller->post([](CRemoteController& c) { c.DisConnect(); });
    return eEngine_Ok;
}

int SetParam(const wchar_t* identifier, int paramFlag, const wchar_t* paramValue) {
    const std::wstring value = text_of(paramValue);
    LOG_INFO("") << "SetParam|" << kv("identifier", text_of(identifier)) << kv("paramFlag", paramFlag)
                 << kv("paramValue", value);
    // Parsed for every flag, though only the cases below use the number; a flag passed on to the
    // controller keeps its original text.
    const int number = util::wtoi(value.c_str());
    // The listed flags return before any controller is looked up, so they work without a session:
    // flag 2 with "8443" sets the port even for an unknown identifier. Any other flag needs a
    // controller and gives eEngine_NoController without one.
    switch (paramFlag) {
    case 1:
        container().setSslMode(number == 1);
        return eEngine_Ok;
    case 2:
        container().setSslPort(number);
        return eEngine_Ok;
    case 3:
        // Sets the process-wide switch and the session's own entry together, so the process-wide
        // one follows the latest call of any session.
        local_direct_mgr::instance()->isAcceptDirect = number == 1;
        local_direct_mgr::instance()->setSessionAcceptDirect(text_of(identifier), number == 1);
        return eEngine_Ok;
    case 4:
        // Port mapping needs direct connections to be accepted, and that is read at this moment:
        // flag 3 has to be sent before flag 4 for a 1 to take effect.
        upnp_portmapping_mgr::instance()->isEnableUpnp = local_direct_mgr::instance()->isAcceptDirect && number == 1;
        return eEngine_Ok;
    case 10:
        container().setAutoDelOldController(number);
        return eEngine_Ok;
    case 12:
        container().setAutoDeleteOldWhenRemoting(number);
        return eEngine_Ok;
    default:
        break;
    }
    int refusal = 0;
    auto controller = session_of(identifier, false, refusal);
    if (!controller)
        return refusal;
    controller->post([paramFlag, value](CRemoteController& c) { c.SetParam(paramFlag, value); });
    return eEngine_Ok;
}

int InitDirectInfo(const wchar_t* identifier, int isSSL, const wchar_t* certpath, const char* certpwd) {
    if (!identifier || !*identifier)
        return eEngine_BadArgument;
    LOG_INFO("") << "InitDirectInfo|" << kv("identifier", text_of(identifier)) << kv("isSSL", isSSL)
                 << kv("certpath", text_of(certpath));
    auto* direct = local_direct_mgr::instance();
    // The address must be set before startListen, so it is offered only while nothing listens.
    // Without an announced address the manager keeps the one it has.
    if (!direct->isListening) {
        const std::string announced = announced_local_address(identifier);
        if (!announced.empty())
            direct->setListenAddress(announced);
    }
    int ret = direct->InitCertInfo(isSSL == 1, text_of(certpath), certpwd ? std::string(certpwd) : std::string());
    // A listener that already runs counts as success, and the port mapping below is not started a
    // second time.
    if (ret == local_direct_mgr::eDirect_Listening)
        return eEngine_Ok;
    if (ret == local_direct_mgr::eDirect_Ok)
        ret = direct->startListen();
    // Reached with the code of whichever step failed, certificate or listener; it goes to the
    // caller unchanged.
    if (ret != local_direct_mgr::eDirect_Ok) {
        LOG_ERROR("") << "InitDirectInfo|" << kv("nRet", ret);
        return ret;
    }
    auto* upnp = upnp_portmapping_mgr::instance();
    // The port is read after the listener has started and handed over before the mapping work is
    // posted, which needs to know where to lead.
    upnp->localPort = direct->getLocalPort();
    upnp->postInitUpnp();
    return eEngine_Ok;
}

int RecordEvent(const wchar_t* identifier, int eventType, const wchar_t* savepath, int fps, int quality, int showtime,
                int recordType, std::function<void(int)> lateAnswer) {
    LOG_INFO("") << "RecordEvent|" << kv("identifier", text_of(identifier)) << kv("eventType", eventType)
                 << kv("savepath", text_of(savepath)) << kv("fps", fps) << kv("quality", quality)
                 << kv("showtime", showtime) << kv("recordType", recordType);
    int refusal = 0;
    auto controller = session_of(identifier, false, refusal);
    if (!controller)
        return refusal;
    // An unknown type is not refused but replaced: 0 and 7 both become 1.
    if (recordType < 1 || recordType > 4)
        recordType = 1;
    // Called directly and not posted, because the caller needs the decision as the return value.
    return controller->RecordEvent(eventType, text_of(savepath), fps, quality, showtime, recordType,
                                   std::move(lateAnswer));
}

int GetStatus(const wchar_t* identifier) {
    auto controller = container().at(text_of(identifier), false);
    if (!controller)
        return 0;
    int connState = 0;
    const int status = controller->GetStatus(connState);
    const int reconnect = controller->GetReconnectFlag() ? 1 : 0;
    // Status 3 with connect state 2 while reconnecting gives 3 + 200000 + 1000000 = 1200003. A
    // reader can split the number again only while the status stays below 100000 and the connect
    // state below 10. The sum is unsigned, since signed overflow would be undefined.
    return static_cast<int>(static_cast<uint32_t>(status) + 100000u * static_cast<uint32_t>(connState) +
                            1000000u * static_cast<uint32_t>(reconnect));
}

int init_engine(const char* unused) {
    return InitEngine(wide_of(unused).c_str());
}

int init_remoteinfo(const char* identifier, int asDriver, const char* serverAddr, int serverPort,
                    EngineCallback callback, void* context) {
    // A null server address arrives as an empty text, which InitRemoteInfo answers with
    // eEngine_Unresolvable.
    return InitRemoteInfo(wide_of(identifier).c_str(), asDriver, wide_of(serverAddr).c_str(), serverPort, callback,
                          context);
}

int set_proxy(int, const char*, int, const char*, const char*, const char*) {
    return 0;
}

int start_remote(const char* identifier, int isViewer, int isControl, int quality, const char* myName,
                 const char* peerName) {
    return StartRemote(wide_of(identifier).c_str(), isViewer, isControl, quality, wide_of(myName).c_str(),
                       wide_of(peerName).c_str());
}

int start_cargohold(const char* identifier, int forClient) {
    return StartCargohold(wide_of(identifier).c_str(), forClient);
}

int stop_remote(const char* identifier) {
    return StopRemote(wide_of(identifier).c_str());
}

int dis_connect(const char* identifier) {
    return DisConnect(wide_of(identifier).c_str());
}

int set_param(const char* identifier, int paramFlag, const char* paramValue) {
    return SetParam(wide_of(identifier).c_str(), paramFlag, wide_of(paramValue).c_str());
}

int init_direct_info(const char* identifier, int isSSL, const char* certpath, const char* certpwd) {
    // The password is passed on unconverted, as the wide form takes UTF-8 for it too; a null one
    // becomes empty there.
    return InitDirectInfo(wide_of(identifier).c_str(), isSSL, wide_of(certpath).c_str(), certpwd);
}

int record_event(const char* identifier, int eventType, const char* savepath, int fps, int quality, int showtime,
                 int recordType) {
    // No lateAnswer is given, so callers of this form have only the returned code to go by.
    return RecordEvent(wide_of(identifier).c_str(), eventType, wide_of(savepath).c_str(), fps, quality, showtime,
                       recordType);
}

int get_status(const char* identifier) {
    return GetStatus(wide_of(identifier).c_str());
}
