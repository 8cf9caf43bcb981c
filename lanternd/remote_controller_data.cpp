// The controller's data channels: the choice between direct kinds and the relayed path, one direct attempt and
// its result, the data-channel events of the pairs, the start of a pair's local half, and the common channels
// of the file-transfer client. Controller's thread.

#include "common/loghelper.h"
#include "common/remote_config.h"
#include "common/remote_utils.h"
#include "common/util.h"
#include "ftpfile/ftp_server.h"
#include "network/cmd_wire.h"
#include "network/conn_strings.h"
#include "network/local_cmd_connection.h"
#include "network/local_direct_mgr.h"
#include "network/local_relay_pair.h"
#include "relay_message_ids.h"
#include "relay_params.h"
#include "remote_controller.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

using loghelper::kv;
using namespace relay_params;

// ---------------------------------------------------------------------------------------------------------
// Path choice and direct attempts

bool CRemoteController::canDataNetConnState(eDataNetConnState kind) {
    // buildDataChannel asks this before each of its four direct paths. The role goes along with
    // the kind, here as in forbidDataNetConnState, so both calls must be made with the same idea
    // of who is the supporter.
    return directAttempts.may_try(kind, isAsSupporter());
}

void CRemoteController::forbidDataNetConnState(eDataNetConnState kind) {
    // OnDirectConnResult calls this on the supporter before it runs buildDataChannel again, and
    // that is what moves the choice on to a later path.
    directAttempts.forbid(kind, isAsSupporter());
}

void CRemoteController::resetReadyState() {
    // Logged only when one of the two flags is set, so a repeated reset leaves no line.
    if (WaitingForRemote || RecvCheckInfo)
        LOG_INFO(transid) << "resetReadyState|" << kv("WaitingForRemote", WaitingForRemote)
                          << kv("RecvCheckInfo", RecvCheckInfo);
    WaitingForRemote = false;
    RecvCheckInfo = false;
}

// Both sides come here, but only the supporter chooses a path; the other side just records the
// partner's pair id and waits to be told. The supporter takes the first path that passes its
// checks: listen on the local port, connect to the partner's local port, the same two through
// UPnP, then the relay. A failed attempt comes back here from OnDirectConnResult with its kind
// forbidden, so the order of these checks is the order of fallback.
void CRemoteController::buildDataChannel(uint32_t own, uint32_t partner) {
    auto pair = findPair(own);
    if (!pair) {
        LOG_WARN(transid) << "buildDataChannel|" << kv("my_pairid", own) << kv("msg", "no such pair");
        return;
    }
    pair->m_nPartnerPairId = partner;
    if (!isAsSupporter())
        return;
    pair->setIdentifier(identifier);

    // When the direct manager does not accept the session, all four direct paths are off.
    // Otherwise forbiddirect switches off the two local ones and forbidupnp the two UPnP ones,
    // independently of each other.
    const bool direct = directAllowed();
    const bool local = direct && !forbiddirect, upnp = direct && !forbidupnp;
    // This side would be the listener, so a port of 0 means that there is nothing to announce and
    // the path is passed over.
    if (local && canDataNetConnState(eDataNetConnState_LocalDirect) && directLocalPort() != 0 &&
        directCanTryConnect(false))
        return buildDirectConn(false, false, own, partner);
    // The reverse direction: this side connects out to the address and port held for the partner,
    // so its own port is not asked for.
    if (local && partnersupportdirect == 1 && canDataNetConnState(eDataNetConnState_LocalDirectConnect))
        return buildDirectConn(false, true, own, partner);
    if (upnp && canDataNetConnState(eDataNetConnState_Upnp) && directPublicPort() != 0 && directSupportUpnp(false))
        return buildDirectConn(true, false, own, partner);
    if (upnp && partnersupportupnp == 1 && canDataNetConnState(eDataNetConnState_UpnpConnect))
        return buildDirectConn(true, true, own, partner);

    // The relayed path, which is never refused.
    directAttempts.drop(own);
    const std::string dataIdentifier =
        conn_strings::generateDataIdentifier(identifier, controllerid, pair->m_eUseType == eDirectConnUseType_Common);
    const std::string connflag = conn_strings::genFullConnFlag(true, dataIdentifier, cmdConnId, false, false);
    std::string text = dataIdentifier;
    // The ids are written as the receiver sees them: with own 5 and partner 7 the text carries
    // my_pairid=7 and partner_pairid=5. A partner with an earlier protocol date gets the bare data
    // identifier, without any pair ids.
    if (partnerVersionDate >= static_cast<int>(kProtocolDate))
        text = "identifier=" + dataIdentifier + "&my_pairid=" + std::to_string(partner) +
               "&partner_pairid=" + std::to_string(own);
    LOG_INFO(transid) << "buildDataChannel|" << kv("my_pairid", own) << kv("partner_pairid", partner)
                      << kv("path", "transfer") << kv("dataConnString", cmd_wire::mask_conn_string(connflag));
    sendRelayMessage(UM_NOTICE_DATA_CONN, 0, text);
    // relayDataPort picks its port by forcetransferssl, and the same flag is passed on here, so
    // that the port and the TLS mode agree.
    pair->startRemote(relayHost, relayDataPort(), connflag, forcetransferssl);
}

// Starts one direct attempt in either direction. As listener (forConnect false) it registers the
// pair with the direct manager and sends the partner a port; as connector it dials out and sends
// the same message id with parameter 0 and no text. Only the supporter keeps a record of the
// attempt and arms a timer for it.
void CRemoteController::buildDirectConn(bool forUpnp, bool forConnect, uint32_t own, uint32_t partner) {
    auto pair = findPair(own);
    if (!pair) {
        LOG_WARN(transid) << "buildDirectConn|" << kv("my_pairid", own) << kv("msg", "no such pair");
        return;
    }
    pair->m_nPartnerPairId = partner;
    const uint16_t message = forUpnp ? UM_NOTICE_PUBLICIP_TCPCONN : UM_NOTICE_INNER_TCPCONN;
    LOG_INFO(transid) << "buildDirectConn|" << kv("forUpnp", forUpnp) << kv("forConnect", forConnect)
                      << kv("my_pairid", own) << kv("partner_pairid", partner);
    if (isAsSupporter()) {
        const eDataNetConnState kind = direct_attempts::kind_of(forConnect, forUpnp);
        // Must come before anything that can produce a result: OnDirectConnResult asks settle for
        // an attempt of this pair and kind, and ignores the result when none is under way. The
        // fallback below passes a null connection, so it skips the check for superseded
        // connections and is judged by settle alone.
        directAttempts.begin(own, kind);
        // An attempt that never hears back fails as a refused one does.
        directAttempts.arm_fallback(own, kind, relayRoundTrip(), [this, forUpnp, forConnect, own, partner] {
            OnDirectConnResult(false, forConnect, forUpnp, nullptr, own, partner);
        });
    }
    if (!forConnect) {
        const int port = forUpnp ? directPublicPort() : directLocalPort();
        // The pair must wait before the partner hears of it: an accepted connection finds its pair this way.
        directExpect(pair, partner, forUpnp);
        // The longest text, with every number at its full width, stays under 130 characters, so it
        // is not cut off. Recount when a field is added, since snprintf would shorten it without a
        // word. The pair ids are crossed for the receiver here too.
        char text[200];
        std::snprintf(text, sizeof text, "%s=%d&partneridentityid=%d&partnerlocalssl=%d&my_pairid=%u&partner_pairid=%u",
                      forUpnp ? "partnerpublicport" : "partnerlocalport", port, controllerid, directLocalSsl() ? 1 : 0,
                      partner, own);
        sendRelayMessage(message, 1, text);
        return;
    }
    const std::string ip = forUpnp ? partnerpublicip : partnerlocalip;
    const int port = forUpnp ? partnerpublicport : partnerlocalport;
    const uint64_t source =
        directStartRemote(forUpnp, ip, port, getDirectResponseConnString(forUpnp, own, partner), pair);
    // The source id lets take_result tell this connection from one of a later attempt on the same
    // pair. Zero means that no connection was created, so there is nothing to note.
    if (source != 0)
        directAttempts.note_outgoing(own, source);
    sendRelayMessage(message, 0, "");
}

// Results of direct attempts arrive here, from a connection or from the fallback timer. They pass
// three gates in order: the pair must exist, the connection must belong to the current attempt,
// and on the supporter the attempt must still be under way. A success gives the pair its
// connection. After a failure the supporter tries the next path itself, while the other side
// reports to the supporter, which does the choosing.
void CRemoteController::OnDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection,
                                           uint32_t myPairId, uint32_t partnerPairId) {
    // A pair id of 0 stands for the main pair, whose id is 1.
    const uint32_t own = myPairId == 0 ? 1 : myPairId;
    const uint32_t partner = partnerPairId == 0 ? 1 : partnerPairId;
    auto pair = findPair(own);
    if (!pair) {
        LOG_ERROR(transid) << "OnDirectConnResult|" << kv("msg", "my_pairid can not be found") << kv("success", success)
                           << kv("forconnect", forConnect) << kv("forupnp", forUpnp) << kv("my_pairid", own)
                           << kv("partner_pairid", partner);
        return;
    }
    const eDataNetConnState kind = direct_attempts::kind_of(forConnect, forUpnp);
    if (connection && !directAttempts.take_result(own, connection->sourceId(), forConnect, success)) {
        // An outgoing connection of an attempt that another one (or the relayed path) replaced.
        LOG_WARN(transid) << "OnDirectConnResult|" << kv("msg", "result of a superseded direct connect, dropped")
                          << kv("success", success) << kv("kind", static_cast<int>(kind)) << kv("my_pairid", own);
        // A superseded connection that did succeed is open and belongs to no pair, so it has to be
        // stopped here; no later code would reach it.
        if (success)
            connection->stop_if_started();
        return;
    }
    // Only the attempt under way counts: a result of one already given up (it fell back) changes nothing.
    if (isAsSupporter() && !directAttempts.settle(own, kind)) {
        LOG_WARN(transid) << "OnDirectConnResult|" << kv("msg", "no such attempt under way, ignored")
                          << kv("success", success) << kv("kind", static_cast<int>(kind)) << kv("my_pairid", own);
        return;
    }
    if (success) {
        // Kept beyond this call: when the remote side of the main pair drops later, OnDataNetEvent
        // adds the failure to the count of the kind stored here.
        eCurrConnState = kind;
        remoteChannelReady = 1;
        pair->setDirectConn(connection);
        LOG_INFO(transid) << "OnDirectConnResult|" << kv("success", true) << kv("kind", static_cast<int>(kind))
                          << kv("nErrorCount", directAttempts.failures()[kind]) << kv("my_pairid", own)
                          << kv("partner_pairid", partner);
        // commonPairsDirect lets this run for the first direct common pair only. If the client has
        // not connected yet, opensSpares is still false and the spares are left to
        // OnLocalPortConnected.
        if (pair->m_eUseType == eDirectConnUseType_Common && !commonPairsDirect) {
            commonPairsDirect = true;
            if (opensSpares)
                openSparePair(); // the second spare, ahead of the client's next connections
        }
        return;
    }
    LOG_INFO(transid) << "OnDirectConnResult|" << kv("success", false) << kv("kind", static_cast<int>(kind))
                      << kv("my_pairid", own) << kv("partner_pairid", partner);
    pair->setDirectConn(nullptr);
    if (isAsSupporter()) {
        // Only a listening attempt registered the pair with the direct manager, so only that one
        // has something to withdraw.
        if (!forConnect)
            directCancel(own);
        // Forbid first, then build: in the other order buildDataChannel could pick the kind that
        // has just failed. The chain ends at the relayed path, which asks for no permission.
        forbidDataNetConnState(kind);
        buildDataChannel(own, partner);
        return;
    }
    // The supporter's next kinds may be a connect to this side's listener: the pair waits before it is told.
    if (forUpnp ? announcedUpnp : announcedDirect)
        directExpect(pair, partner, forUpnp);
    char text[128];
    // Written from the supporter's point of view, so the direction is turned round along with the
    // ids: a failed connect by this side is a failed listen for the supporter. With forConnect
    // true, own 7 and partner 5 on a local attempt the text is
    // forupnp=0&forconn=0&my_pairid=5&partner_pairid=7.
    std::snprintf(text, sizeof text, "forupnp=%d&forconn=%d&my_pairid=%u&partner_pairid=%u", forUpnp ? 1 : 0,
                  forConnect ? 0 : 1, partner, own);
    sendRelayMessage(UM_DIRECT_CONN_RESULT, 0, text);
}

// Lets a pair wait at this side's listener before the supporter knows of it; openPartnerSpare
// calls it ahead of its answer for that reason. It does nothing on the supporter, or when neither
// listener was announced to the partner.
void CRemoteController::expectPartnerConnect(uint32_t own, uint32_t partner) {
    if (isAsSupporter() || (!announcedDirect && !announcedUpnp))
        return;
    auto pair = findPair(own);
    if (!pair)
        return;
    // The supporter tries a connect to the local listener before one to the mapped port.
    directExpect(pair, partner, !announcedDirect);
}

void CRemoteController::cancelDirectAttempts() {
    // Two places hold state for an attempt: the supporter's own record, cleared here, and the
    // direct manager's list of waiting pairs, which is cleared pair by pair below.
    directAttempts.cancel_all();
    for (const auto& entry : relayPairs)
        directCancel(entry.first);
}

// Zero without a command connection. The value feeds both the time limit of an outgoing connect
// and the fallback timer, so the two are worked out from the same measurement.
std::chrono::milliseconds CRemoteController::relayRoundTrip() const {
    if (!cmdConnection)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(cmdConnection->roundTrip());
}

std::chrono::milliseconds CRemoteController::directConnectLimit() const {
    return directAttempts.connect_limit(relayRoundTrip());
}

bool CRemoteController::directAllowed() {
    return local_direct_mgr::instance()->sessionAcceptsDirect(identifier);
}

int CRemoteController::directLocalPort() {
    return local_direct_mgr::instance()->getLocalPort();
}

int CRemoteController::directPublicPort() {
    return local_direct_mgr::instance()->getPublicPort();
}

bool CRemoteController::directLocalSsl() {
    return local_direct_mgr::instance()->isSSL.load();
}

bool CRemoteController::directCanTryConnect(bool forCheckNoticeOther) {
    return local_direct_mgr::instance()->canTryConnect(transid, mypublicip, partnerpublicip, mylocalip,
                                                       forCheckNoticeOther);
}

bool CRemoteController::directSupportUpnp(bool forCheckNoticeOther) {
    return local_direct_mgr::instance()->supportUpnp(transid, mylocalip, forCheckNoticeOther);
}

uint64_t CRemoteController::directStartRemote(bool forUpnp, const std::string& ip, int port,
                                              const std::string& connflag,
                                              const std::shared_ptr<local_relay_pair>& pair) {
    const eDirectConnType type = forUpnp ? eDirectConnUpnp : eDirectConnLocal;
    auto conn = local_direct_mgr::instance()->startRemote(type, transid, identifier, ip, port, connflag, pair,
                                                          resultdirectsslflag, directConnectLimit());
    // Zero is the answer for no connection, and buildDirectConn tests for it, so a real connection
    // must not have 0 as its source id.
    return conn ? conn->sourceId() : 0;
}

void CRemoteController::directExpect(const std::shared_ptr<local_relay_pair>& pair, uint32_t partner, bool forUpnp) {
    local_direct_mgr::instance()->expectDirectConn(controllerid, pair, partner, forUpnp);
}

void CRemoteController::directCancel(uint32_t own) {
    // A disconnect run out during the service's end must not build the direct manager then: it would be
    // destroyed after the container and its network thread.
    if (host.isShutDown())
        return;
    local_direct_mgr::instance()->cancelDirectConn(controllerid, own);
}

// ---------------------------------------------------------------------------------------------------------
// Data-channel events

void CRemoteController::OnDataNetEventFrom(uint64_t source, bool fromLocal, uint32_t event, uint64_t param,
                                           const std::string& text) {
    if (directAttempts.own_event(source, event)) {
        // A direct attempt's own connection: its end must not take the pair with it, which waits for the next
        // path. Its stop is the last event it raises.
        LOG_INFO(transid) << "OnDataNetEvent|" << kv("isFromLocal", fromLocal) << kv("wParam", event)
                          << kv("strParam", text) << kv("msg", "event of a direct attempt's connection, dropped");
        return;
    }
    // The source id does not say which pair it belongs to, so the pairs are asked in turn. Without
    // this check the late end of an old connection would reach OnDataNetEvent and be taken for the
    // end of the connection that followed it.
    for (const auto& entry : relayPairs) {
        if (entry.second && entry.second->replaced(source)) {
            LOG_WARN(transid) << "OnDataNetEvent|" << kv("isFromLocal", fromLocal) << kv("wParam", event)
                              << kv("pairid", entry.first) << kv("msg", "event of a replaced data connection, dropped");
            return;
        }
    }
    OnDataNetEvent(fromLocal, event, param, text);
}

// Acts on the events that passed the filters of OnDataNetEventFrom. The main pair's events drive
// the whole session: its ready events lead to the screen program and its end to
// onConnectDisconnected. Those of a common pair touch that pair and its bookkeeping alone.
void CRemoteController::OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) {
    // The steps of a common pair (one per file of the client) are not logged one by one: its open and its
    // close are, and its failures where they happen.
    const bool commonStep = (event == DATA_EVENT_CHANNEL_READY && text == "1") ||
                            (event == DATA_EVENT_CONNECT_DISCONNECTED && text.find("forcommon=1") != std::string::npos) ||
                            ((event == DATA_EVENT_WAIT_LOCAL || event == DATA_EVENT_DIRECT_WAIT_LOCAL) &&
                             pair_id(parse(text), "my_pairid") != 1);
    if (!commonStep)
        LOG_INFO(transid) << "OnDataNetEvent|" << kv("isFromLocal", fromLocal) << kv("wParam", event)
                          << kv("lParam", param) << kv("strParam", text);
    switch (event) {
    case DATA_EVENT_LOCAL_CONNECT_FAILED:
        // Ends the session only for the local side with parameter 0, the one that connects to the
        // screen server. A text of 1, which marks a common pair in the ready event below, is left
        // out, so one failed file connection does not stop everything.
        if (fromLocal && param == 0 && text != "1") {
            NoticeToInvoker(eRemoteNotice_ConnectLocalServerFailed);
            StopRemote(true);
        }
        break;
    case DATA_EVENT_FTP_TRANSFER_BROKEN: {
        if (ownStop) {
            LOG_INFO(transid) << "OnDataNetEvent|" << kv("msg", "a transfer ended by this side's own stop");
            break;
        }
        // Cut by hand so that everything after the first &path= belongs to the file name, even
        // another & or =. For direction=upload&path=/a.txt the mark is at 16, which gives upload
        // and /a.txt. Without the mark the path is empty and the whole text is the direction.
        const std::string::size_type at = text.find("&path=");
        const std::string direction = text.substr(0, at).substr(text.rfind("direction=", 0) == 0 ? 10 : 0);
        const std::string path = at == std::string::npos ? std::string() : text.substr(at + 6);
        NoticeToInvoker(eRemoteNotice_TransferFailed,
                        util::Utf8ToUnicode(
                            ("transferfailed| side=server| direction=" + direction + "| file=" + path + "|").c_str()));
        partnerWatch.probe(); // the partner's going may have broken it
        break;
    }
    case DATA_EVENT_CONNECT_DISCONNECTED: {
        const params p = parse(text);
        // A file-transfer connection of the client's side (any pair but the main one) that the dead-link watch
        // gave up: the client sees its connection reset, and the front-end is told as the serving side's is of
        // its broken transfer.
        if (value(p, "deadlink") == "1" && !fromLocal && pair_id(p, "my_pairid") != 1 && !mayServeFiles() &&
            !ownStop)
            NoticeToInvoker(eRemoteNotice_TransferFailed, L"transferfailed| side=client| reason=data link dead|");
        // The end of a common pair leaves the session alone: its id is removed from each list that
        // may hold it, and the break below keeps it away from onConnectDisconnected.
        if (value(p, "forcommon") == "1") {
            const uint32_t id = pair_id(p, "my_pairid");
            unansweredOpens.erase(id);
            partnerWatch.on_control_closed(id);
            spares.erase(std::remove_if(spares.begin(), spares.end(),
                                        [id](const spare_slot& slot) { return slot.id == id; }),
                         spares.end());
            // The map is keyed by port, while only the pair id is known here, so its values have
            // to be searched.
            for (auto ahead = sparesAhead.begin(); ahead != sparesAhead.end();)
                ahead = ahead->second == id ? sparesAhead.erase(ahead) : std::next(ahead);
            auto closed = relayPairs.find(id);
            // The main pair is not removed here even if an event names it. The log line reads the
            // pair through the iterator, so the erase has to follow it.
            if (id != 1 && closed != relayPairs.end()) {
                LOG_INFO(transid) << "OnDataNetEvent|" << kv("msg", "common relay pair closed") << kv("pairid", id)
                                  << kv("relayed", closed->second && closed->second->hasRelayed())
                                  << kv("isFromLocal", fromLocal);
                relayPairs.erase(closed);
                directCancel(id);
                directAttempts.forget(id);
            }
            break;
        }
        if (!fromLocal)
            partnerWatch.probe();
        const bool active = IsRemotingActive(eRunningMode_Viewer) || IsRemotingActive(eRunningMode_Server);
        // Counted on the supporter alone, as the side that chooses paths, and only while a session
        // is active and the remote side dropped. A local end says nothing about the quality of the
        // path.
        if (!fromLocal && active && isAsSupporter())
            ++directAttempts.failures()[eCurrConnState];
        LOG_INFO(transid) << "OnDataNetEvent|" << kv("eCurrConnState", static_cast<int>(eCurrConnState))
                          << kv("serverActiveMode", IsRemotingActive(eRunningMode_Server))
                          << kv("viewerActiveMode", IsRemotingActive(eRunningMode_Viewer))
                          << kv("asServer", isAsSupporter())
                          << kv("nErrorCount", directAttempts.failures()[eCurrConnState]);
        onConnectDisconnected(false, fromLocal);
        break;
    }
    case DATA_EVENT_WAIT_LOCAL:
        OnDataChannelEstablished(text, "DATA_EVENT_WAIT_LOCAL", true);
        break;
    case DATA_EVENT_DIRECT_WAIT_LOCAL: {
        const params p = parse(text);
        // The partner is told before this side goes on to its own start. The ids are swapped
        // relative to the event's text, so that my_pairid names the receiver's pair.
        char answer[96];
        std::snprintf(answer, sizeof answer, "my_pairid=%u&partner_pairid=%u", pair_id(p, "partner_pairid"),
                      pair_id(p, "my_pairid"));
        sendRelayMessage(UM_NOTICE_STARTCORE_FROM_DIRECT, 0, answer);
        // Passed as not relayed, so that the kind OnDirectConnResult stored is not overwritten
        // with the relayed one.
        OnDataChannelEstablished(text, "DATA_EVENT_DIRECT_WAIT_LOCAL", false);
        break;
    }
    case DATA_EVENT_CHANNEL_READY: {
        if (text == "1")
            break; // a common pair
        if (fromLocal) {
            localChannelReady = 1;
        } else {
            // When the remote half stands first, only this mark is left, and the local half's
            // ready event later goes on to onScreenProgress by itself. In the opposite order the
            // remote event passes the check and moves things on.
            remoteChannelReady = 1;
            if (localChannelReady != 1)
                break;
        }
        // The local side that connects to the screen server (the screen-server side): notice 2 once its screen
        // program passed the gate.
        if (fromLocal && param == 0)
            remoteSuccessWaits = true;
        onScreenProgress();
        break;
    }
    case DATA_EVENT_FIRST_BYTES:
        onScreenBytes(fromLocal);
        break;
    default:
        break; // 2001, 2004 and 2006 are only logged
    }
}

// Called when a pair's remote half stands. A common pair starts relaying if its local side is
// known already; the main pair starts the screen program, provided a session is still active.
void CRemoteController::OnDataChannelEstablished(const std::string& text, const char* channelName, bool relayed) {
    const params p = parse(text);
    const uint32_t id = pair_id(p, "my_pairid");
    auto pair = findPair(id);
    if (!pair) {
        LOG_ERROR(transid) << "OnDataChannelEstablished|" << kv("msg", "my_pairid not found") << kv("my_pairid", id)
                           << kv("eventName", channelName);
        return;
    }
    if (pair->m_eUseType != eDirectConnUseType_Main) {
        // Set even when nothing can start yet. The methods that take a spare read this flag and
        // start the relay themselves, so whichever of the two halves comes second does the
        // starting.
        pair->m_isRemoteReady = true;
        // A spare waits for the connection (or, on the serving side, the request) that takes it into use, one
        // taken ahead for a passive port for the client's connection to that port.
        if (!pair->isIdleSpare() && (pair->m_isLocalConnSet || pair->m_isLocalPortExist))
            StartCommonRelay(pair);
        return;
    }
    LOG_INFO(transid) << "OnDataChannelEstablished|" << kv("msg", "remote data turnnel established.")
                      << kv("eventName", channelName) << kv("relayed", relayed);
    if (relayed) {
        remoteChannelReady = 1;
        eCurrConnState = eDataNetConnState_Transfer;
    }
    // A channel that stands only after the session was stopped starts no program.
    if (!IsRemotingActive(eRunningMode_Viewer) && !IsRemotingActive(eRunningMode_Server)) {
        LOG_WARN(transid) << "OnDataChannelEstablished|" << kv("msg", "no remote session active, nothing started");
        return;
    }
    StartScreenhost();
}

// The two sides of a file connection differ here: the client's side already holds the accepted
// connection and only relays it, while the serving side still has to dial its local port on
// 127.0.0.1. Callers make sure that one of the two is set and that the remote half is ready.
void CRemoteController::StartCommonRelay(const std::shared_ptr<local_relay_pair>& pair) {
    if (pair->m_isLocalConnSet)
        pair->startCommonProxy();
    else if (pair->m_isLocalPortExist)
        pair->startLocal("127.0.0.1", pair->m_nLocalPort, false);
    else
        LOG_ERROR(transid) << "StartCommonRelay|" << kv("msg", "common pair without a local side")
                           << kv("pairid", pair->m_nPairId);
}

void CRemoteController::OnLocalPortConnected(ConnectionPtr connection, int dstport) {
    // onCargoholdClientEnded reads this: a client that ends while it is still false is reported as
    // a failed start.
    cargoholdOpenedChannel = true;
    // The order matters: a spare reserved for this very port comes first, since the partner knows
    // the port already, then any answered spare, and only then a new pair, which has to wait for
    // the partner's answer and a data channel.
    if (!takeSpareAhead(connection, dstport) && !takeSparePair(connection, dstport)) {
        LOG_INFO(transid) << "OnLocalPortConnected|" << kv("dstport", dstport);
        auto pair = newCommonPair('0');
        const uint32_t id = pair->m_nPairId;
        pair->setLocalConn(connection);
        relayPairs[id] = pair;
        // Remembered with its port so that reannounceOpens can repeat the request if the command
        // channel is replaced before the partner answers.
        unansweredOpens[id] = dstport;
        watchControlReplies(pair, dstport);
        char text[96];
        // The open message has three forms: this one for a new pair, with no my_pairid because the
        // partner has none yet; one with dstport=0 and spare=1 for a spare; and one with both ids
        // and a real port, which puts a spare to use.
        std::snprintf(text, sizeof text, "dstport=%d&partner_pairid=%u", dstport, id);
        sendRelayMessage(UM_NOTICE_COMMON_OPEN, 0, text);
    }
    // The client opens one connection per file and per listing: the next one finds its remote side standing.
    opensSpares = true;
    openSparePair();
}

// Fills the spares up to the current depth, so it can be called after each one taken: with a depth
// of 2 and one left, it opens one. A new spare starts as unanswered, and pickSpare passes over it
// until its slot is marked answered.
void CRemoteController::openSparePair() {
    while (spares.size() < spareDepth()) {
        auto pair = newCommonPair('0');
        pair->markSpare(true);
        const uint32_t id = pair->m_nPairId;
        spares.push_back({id, false});
        relayPairs[id] = pair;
        LOG_INFO(transid) << "openSparePair|" << kv("pairid", id);
        char text[96];
        std::snprintf(text, sizeof text, "dstport=0&partner_pairid=%u&spare=1", id);
        sendRelayMessage(UM_NOTICE_COMMON_OPEN, 0, text);
    }
}

std::shared_ptr<local_relay_pair> CRemoteController::pickSpare() {
    // An answered spare whose link stands goes first, else the oldest answered one.
    const auto standing = [this](const spare_slot& slot) {
        auto pair = slot.answered ? findPair(slot.id) : nullptr;
        return pair && pair->m_isRemoteReady;
    };
    const auto answered = [](const spare_slot& slot) { return slot.answered; };
    for (;;) {
        auto it = std::find_if(spares.begin(), spares.end(), standing);
        if (it == spares.end())
            it = std::find_if(spares.begin(), spares.end(), answered);
        if (it == spares.end())
            return nullptr;
        auto candidate = findPair(it->id);
        // Taken off the list before takeSpare is asked, so that a refused candidate is not found
        // again. Each turn shortens the list, which is why the loop ends.
        spares.erase(it);
        if (candidate && candidate->takeSpare())
            return candidate; // else given up at its limit meanwhile; its end removes it
    }
}

void CRemoteController::onPassiveReply(int dstport) {
    // A second reply with the same port must not take another spare: it would overwrite the entry
    // and leave the first pair with no connection to wait for.
    if (!opensSpares || dstport <= 0 || sparesAhead.count(dstport) != 0)
        return;
    auto pair = pickSpare();
    if (!pair)
        return; // the client's connection opens its pair when it comes
    const uint32_t id = pair->m_nPairId;
    // Under this port takeSpareAhead finds the pair when the client connects. The pair has left
    // the spares list by now, so this entry is what still marks it as waiting.
    sparesAhead[dstport] = id;
    char text[128];
    std::snprintf(text, sizeof text, "dstport=%d&partner_pairid=%u&my_pairid=%u", dstport, id, pair->m_nPartnerPairId);
    sendRelayMessage(UM_NOTICE_COMMON_OPEN, 0, text);
    openSparePair(); // logged with the client's connection that takes it (ahead=1)
}

bool CRemoteController::takeSpareAhead(const ConnectionPtr& connection, int dstport) {
    auto ahead = sparesAhead.find(dstport);
    if (ahead == sparesAhead.end())
        return false;
    auto pair = findPair(ahead->second);
    // An entry serves one connection, so it goes whether or not its pair still exists. If the pair
    // is gone, the caller goes on to the next way of finding one.
    sparesAhead.erase(ahead);
    if (!pair)
        return false; // ended meanwhile (the partner refused it, or its link went)
    pair->setLocalConn(connection);
    const bool ready = pair->m_isRemoteReady;
    // No message is needed, as onPassiveReply already sent the partner the port. If the remote
    // half is not ready, OnDataChannelEstablished starts the relay later, because the local
    // connection is set by now.
    if (ready)
        StartCommonRelay(pair);
    LOG_INFO(transid) << "OnLocalPortConnected|" << kv("dstport", dstport) << kv("sparepairid", pair->m_nPairId)
                      << kv("remoteready", ready) << kv("ahead", 1);
    return true;
}

bool CRemoteController::takeSparePair(const ConnectionPtr& connection, int dstport) {
    auto pair = pickSpare();
    if (!pair)
        return false;
    const uint32_t id = pair->m_nPairId;
    pair->setLocalConn(connection);
    watchControlReplies(pair, dstport);
    char text[128];
    std::snprintf(text, sizeof text, "dstport=%d&partner_pairid=%u&my_pairid=%u", dstport, id, pair->m_nPartnerPairId);
    sendRelayMessage(UM_NOTICE_COMMON_OPEN, 0, text);
    // Relaying may start at once: what the client sends waits at the partner until its FTP connection stands.
    const bool ready = pair->m_isRemoteReady;
    if (ready)
        StartCommonRelay(pair);
    // Logged once the request is on its way: the client's transfer waits for it.
    LOG_INFO(transid) << "OnLocalPortConnected|" << kv("dstport", dstport) << kv("sparepairid", id)
                      << kv("remoteready", ready);
    return true;
}

// The serving side's half of a spare. The pair must be in relayPairs before buildDataChannel,
// which looks it up by id. The order at the end matters too: first the pair waits at the listener,
// then the partner gets the answer, and last the supporter begins its path choice, while the other
// side merely records the partner's id.
void CRemoteController::openPartnerSpare(uint32_t partner) {
    auto pair = newCommonPair('1');
    const uint32_t id = pair->m_nPairId;
    pair->markSpare(false);
    pair->m_nPartnerPairId = partner;
    relayPairs[id] = pair;
    LOG_INFO(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("msg", "spare") << kv("pairid", id)
                      << kv("partner_pairid", partner);
    char answer[96];
    std::snprintf(answer, sizeof answer, "my_pairid=%u&partner_pairid=%u&spare=1", partner, id);
    if (!isAsSupporter())
        expectPartnerConnect(id, partner);
    sendRelayMessage(UM_NOTICE_COMMON_ANSWER, 0, answer);
    buildDataChannel(id, partner);
}

bool CRemoteController::partnerPairsFull(int dstport) {
    const int most = remote_config::instance()->getPartnerPairsMax();
    int open = 0;
    // Counts only the common pairs opened at the partner's request, known by the leading 1 that
    // newCommonPair puts in the name; the main pair and this side's own pairs do not use up the
    // limit. With a limit of 3, the third pair is still let in and the fourth is refused.
    for (const auto& entry : relayPairs)
        if (entry.first != 1 && entry.second && entry.second->m_eUseType == eDirectConnUseType_Common &&
            !entry.second->m_strName.empty() && entry.second->m_strName[0] == '1')
            ++open;
    if (open < most)
        return false;
    // The budget limits the log line, not the refusal: when take gives nothing the pair is refused
    // all the same, and the next line written carries the number left out.
    if (const auto skipped = partnerPairsLog.take())
        LOG_WARN(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("dstport", dstport) << kv("open", open)
                          << kv("limit", most) << kv("notLogged", *skipped)
                          << kv("msg", "the partner's pairs are at their limit, refused");
    return true;
}

void CRemoteController::takePartnerSpare(uint32_t own, uint32_t partner, int dstport) {
    auto pair = findPair(own);
    const bool ours = pair && pair->m_eUseType == eDirectConnUseType_Common && pair->m_nPartnerPairId == partner;
    // takeSpare changes the pair, so it stands last and is reached only once the ids match and the
    // port is not 0.
    if (!ours || dstport == 0 || !pair->takeSpare()) {
        LOG_WARN(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("my_pairid", own) << kv("partner_pairid", partner)
                          << kv("dstport", dstport) << kv("msg", "spare not taken, ended");
        // Only a common pair whose partner id matches is ended. An id that names the main pair or
        // some other pair gets the warning and nothing more.
        if (ours) {
            relayPairs.erase(own);
            pair->stop();
        }
        return;
    }
    // Both fields are set before the readiness check: StartCommonRelay dials this port now, or
    // OnDataChannelEstablished finds it set when the remote half comes.
    pair->m_nLocalPort = dstport;
    pair->m_isLocalPortExist = true;
    const bool ready = pair->m_isRemoteReady;
    if (ready)
        StartCommonRelay(pair);
    // Logged once the connect to the FTP server is on its way: the partner's transfer waits for it.
    LOG_INFO(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("dstport", dstport) << kv("sparepairid", own)
                      << kv("remoteready", ready);
}

void CRemoteController::stopIdleSpares() {
    // A spare taken ahead for a passive port waits for the client's connection as an idle one does.
    const auto waitsAhead = [this](uint32_t id) {
        return std::any_of(sparesAhead.begin(), sparesAhead.end(), [id](const auto& e) { return e.second == id; });
    };
    for (auto it = relayPairs.begin(); it != relayPairs.end();) {
        if (it->second && (it->second->isIdleSpare() || waitsAhead(it->first))) {
            LOG_INFO(transid) << "stopIdleSpares|" << kv("msg", "common relay pair closed") << kv("pairid", it->first)
                              << kv("relayed", false);
            it->second->stop();
            it = relayPairs.erase(it);
        } else {
            ++it;
        }
    }
    // Cleared only after the loop, because waitsAhead reads sparesAhead for each pair.
    spares.clear();
    sparesAhead.clear();
}

// Repeats the opens that are still unanswered, under the same pair ids, so the answer finds the
// pair that already holds the client's connection. Entries whose pair has ended are dropped on the
// way.
void CRemoteController::reannounceOpens() {
    for (auto it = unansweredOpens.begin(); it != unansweredOpens.end();) {
        if (!findPair(it->first)) {
            it = unansweredOpens.erase(it);
            continue;
        }
        LOG_INFO(transid) << "reannounceOpens|" << kv("pairid", it->first) << kv("dstport", it->second)
                          << kv("msg", "unanswered open sent again on the new command channel");
        char text[96];
        std::snprintf(text, sizeof text, "dstport=%d&partner_pairid=%u", it->second, it->first);
        sendRelayMessage(UM_NOTICE_COMMON_OPEN, 0, text);
        ++it;
    }
}

// Creates and starts a common pair but does not store it: the caller has to put it into
// relayPairs, or findPair will not know it.
std::shared_ptr<local_relay_pair> CRemoteController::newCommonPair(char side) {
    const uint32_t id = GetNewRelayPairId();
    auto pair = std::make_shared<local_relay_pair>(this, id, eDirectConnUseType_Common);
    char name[32];
    // For side 0, id 7 and controller id 42 the name is 0common007-00042. The first character is
    // more than a label, since partnerPairsFull reads it to tell who asked for the pair.
    std::snprintf(name, sizeof name, "%ccommon%03u-%05d", side, id, controllerid);
    pair->m_strName = name;
    pair->setIdentifier(identifier);
    pair->setFtpBinding(Singleton<ftp_server>::instance()->peerRegistry().asBinding());
    pair->start();
    return pair;
}

// Null for an unknown id, which callers must expect because pairs end at any time. The returned
// pointer shares ownership, so a pair erased from the map meanwhile, as in takePartnerSpare, lives
// until the caller is done with it.
std::shared_ptr<local_relay_pair> CRemoteController::findPair(uint32_t id) const {
    auto it = relayPairs.find(id);
    return it == relayPairs.end() ? nullptr : it->second;
}

int CRemoteController::relayDataPort() {
    // relayPort is the TLS port already when the service runs in TLS mode.
    return forcetransferssl ? host.getSslPort(transid) : relayPort;
}
