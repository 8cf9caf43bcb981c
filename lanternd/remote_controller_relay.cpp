// The controller's handling of the relay messages its partner sends over the command channel (and of the two
// that are raised locally), the relay server's settings with the announcement of this side's ports, and the
// control-mode notice to the viewer program. Controller's thread.

#include "common/loghelper.h"
#include "common/remote_utils.h"
#include "common/util.h"
#include "ftpfile/ftp_server.h"
#include "network/cmd_wire.h"
#include "network/conn_names.h"
#include "network/conn_strings.h"
#include "network/local_cmd_connection.h"
#include "network/local_relay_pair.h"
#include "relay_message_ids.h"
#include "relay_params.h"
#include "remote_controller.h"
#include "utils/WndMessagePump.h"

#include <cstdio>
#include <cstdlib>
#include <map>

using loghelper::kv;
using namespace relay_params;

void CRemoteController::OnWrapperMessage(uint32_t message, uint64_t param, const std::string& text) {
    if (message == UM_KEEPALIVE)
        return;
    // A common pair's request and answer (one per file of the client) are logged where the pair is opened. Every
    // other message is logged once, its text cut, on a budget that a normal session never exhausts: a partner's
    // flood of frames cannot fill the log. The presence probe and its answer, after every data channel that
    // ends, are debug lines.
    if (message != UM_NOTICE_COMMON_OPEN && message != UM_NOTICE_COMMON_ANSWER)
        if (const auto skipped = relayMessageLog.take()) {
            const auto level = message == UM_PARTNER_PROBE || message == UM_PARTNER_PRESENT ? loghelper::Debug
                                                                                             : loghelper::Info;
            LANTERN_LOG(level, transid)
                << "OnWrapperMessage|" << kv("wParam", message) << kv("lParam", param)
                << kv("msg", conn_names::getMsgString(message))
                << kv("strParam",
                      loghelper::cut_for_log(cmd_wire::mask_for_log(static_cast<std::uint16_t>(message), text)))
                << kv("notLogged", *skipped);
        }
    const bool supporter = isAsSupporter();
    switch (message) {
    case UM_REMOTE_READY_OTHER:
        if (!supporter) {
            if (const auto skipped = relayMessageLog.take())
                LOG_WARN(transid) << "OnWrapperMessage|" << kv("msg", "7996 on the non-supporter side, ignored")
                                  << kv("notLogged", *skipped);
            break;
        }
        buildDataChannel(1, 1);
        break;
    case UM_REMOTE_READY_SUPPORTER:
        if (supporter) {
            if (const auto skipped = relayMessageLog.take())
                LOG_WARN(transid) << "OnWrapperMessage|" << kv("msg", "7997 on the supporter side, ignored")
                                  << kv("notLogged", *skipped);
            break;
        }
        RecvCheckInfo = true;
        if (WaitingForRemote || GetReconnectFlag()) {
            expectPartnerConnect(1, 1);
            sendRelayMessage(UM_REMOTE_READY_OTHER, 0, "");
        }
        break;
    case UM_NOTICE_DATA_CONN:
        if (supporter) {
            if (const auto skipped = relayMessageLog.take())
                LOG_WARN(transid) << "OnWrapperMessage|" << kv("msg", "7998 on the supporter side, ignored")
                                  << kv("notLogged", *skipped);
            break;
        }
        handleDataConn7998(text);
        break;
    case UM_PEERGLASSSTOPPED:
    case UM_VIEWER_STOPREMOTE:
        resetReadyState();
        if (IsRemotingActive(eRunningMode_Server))
            doStopServer();
        ClearRemoting(eRunningMode_Viewer);
        ClearRemoting(eRunningMode_Server);
        break;
    case UM_SCREENHOSTSTOPPED:
    case UM_SERVER_STOPREMOTE:
        resetReadyState();
        if (IsRemotingActive(eRunningMode_Viewer))
            doStopViewer();
        ClearRemoting(eRunningMode_Viewer);
        ClearRemoting(eRunningMode_Server);
        break;
    case UM_CLOSE_CONNECT:
        // lParam 0: the partner closed the session; otherwise the relay server reports the partner's side gone
        // (its link died), and a file transfer waits for it to come back.
        partnerClosed = param == 0;
        // During this side's own disconnect the partner closes after this side's 8029, and a relay may report
        // that as its side gone: no sign of the partner's going.
        if (!partnerClosed && ownStop)
            LOG_INFO(transid) << "UM_CLOSE_CONNECT|" << kv("msg", "the partner's side closed during this side's stop");
        // A killed partner's connections end at once: a transfer of the client that broke off a moment before
        // was cut by its going.
        else if (!partnerClosed)
            partnerWatch.on_relay_reports_gone();
        connectState = 0;
        // A spare waiting for the partner's connection does not read its link, so it would not see its end.
        stopIdleSpares();
        if (cmdConnection)
            cmdConnection->stop();
        break;
    case UM_NOTICE_REMTOTE_CORE: {
        // The partner's screen-server kind; an unknown number from the wire counts as the default kind. Told again
        // with the same values, it changes nothing and is not logged again.
        const eScreenhost kind = param <= eScreenhost_Linux ? static_cast<eScreenhost>(param) : eScreenhost_Default;
        if (text != partnerlocalip || kind != partnerCoreKind) {
            partnerlocalip = text;
            partnerCoreKind = kind;
            if (const auto skipped = relayMessageLog.take())
                LOG_INFO(transid) << "UM_NOTICE_REMTOTE_CORE|" << kv("remoteType", param)
                                  << kv("mylocalip", mylocalip)
                                  << kv("partnerlocalip", loghelper::cut_for_log(partnerlocalip))
                                  << kv("asSupporter", supporter) << kv("notLogged", *skipped);
            viewerWrapper.SetViewerVersion(transid, kind, false);
        }
        if (IsNeedStartCargohold())
            doStartCargohold();
        if (IsNeedStartRemote())
            buildDataChannel(1, 1);
        break;
    }
    case UM_NOTICE_PUBLICIP_MSG:
        handleRelaySettings(text);
        break;
    case UM_NOTICE_PARTNERPORT: {
        const params p = parse(text);
        partnerlocalport = static_cast<int>(number(p, "partnerlocalport"));
        partnerpublicport = static_cast<int>(number(p, "partnerpublicport"));
        partneridentityid = static_cast<int>(number(p, "partneridentityid"));
        partnersupportupnp = static_cast<int>(number(p, "partnersupportupnp"));
        partnersupportdirect = static_cast<int>(number(p, "partnersupportdirect"));
        partnerfileport = static_cast<int>(number(p, "partnerfileport"));
        setPartnerDirectKey(value(p, "directkey"));
        partnerPortsKnown = true;
        resultdirectsslflag = number(p, "partnerlocalssl") == 1;
        if (directsslwithset)
            resultdirectsslflag = host.getSslMode();
        LOG_INFO(transid) << "UM_NOTICE_PARTNERPORT|" << kv("directsslwithset", directsslwithset)
                          << kv("localdirectssl", directLocalSsl()) << kv("partnerlocalport", partnerlocalport)
                          << kv("partnerpublicport", partnerpublicport)
                          << kv("partneridentityid", partneridentityid.load())
                          << kv("partnersupportupnp", partnersupportupnp)
                          << kv("partnersupportdirect", partnersupportdirect)
                          << kv("partnerfileport", partnerfileport) << kv("resultdirectsslflag", resultdirectsslflag);
        if (cargoholdWaitsForPorts && IsNeedStartCargohold())
            doStartCargohold();
        cargoholdWaitsForPorts = false;
        partnerWatch.on_partner_ports(flag(p, "presence"));
        break;
    }
    case UM_NOTICE_INNER_TCPCONN:
    case UM_NOTICE_PUBLICIP_TCPCONN: {
        const bool forUpnp = message == UM_NOTICE_PUBLICIP_TCPCONN;
        if (param != 1) {
            LOG_INFO(transid) << (forUpnp ? "UM_NOTICE_PUBLICIP_TCPCONN|" : "UM_NOTICE_INNER_TCPCONN|")
                              << kv("msg", "the partner connects");
            break;
        }
        const params p = parse(text);
        if (forUpnp)
            partnerpublicport = static_cast<int>(number(p, "partnerpublicport"));
        else
            partnerlocalport = static_cast<int>(number(p, "partnerlocalport"));
        partneridentityid = static_cast<int>(number(p, "partneridentityid"));
        resultdirectsslflag = number(p, "partnerlocalssl") == 1;
        if (!directAllowed()) {
            // Direct paths are off for this session: the attempt fails at once and the supporter moves on.
            LOG_WARN(transid) << (forUpnp ? "UM_NOTICE_PUBLICIP_TCPCONN|" : "UM_NOTICE_INNER_TCPCONN|")
                              << kv("msg", "direct connections are off for this session, refused");
            OnDirectConnResult(false, true, forUpnp, nullptr, pair_id(p, "my_pairid"),
                               pair_id(p, "partner_pairid"));
            break;
        }
        buildDirectConn(forUpnp, true, pair_id(p, "my_pairid"), pair_id(p, "partner_pairid"));
        break;
    }
    case UM_DIRECT_CONN_RESULT: {
        if (!supporter) {
            if (const auto skipped = relayMessageLog.take())
                LOG_WARN(transid) << "OnWrapperMessage|" << kv("msg", "8041 on the non-supporter side, ignored")
                                  << kv("notLogged", *skipped);
            break;
        }
        const params p = parse(text);
        LOG_INFO(transid) << "UM_DIRECT_CONN_RESULT|" << kv("text", loghelper::cut_for_log(text));
        OnDirectConnResult(false, value(p, "forconn") == "1", value(p, "forupnp") == "1", nullptr,
                           pair_id(p, "my_pairid"), pair_id(p, "partner_pairid"));
        break;
    }
    case UM_NOTICE_STARTCORE_FROM_DIRECT:
        OnDataChannelEstablished(text, "UM_NOTICE_STARTCORE_FROM_DIRECT", false);
        break;
    case UM_NOTICE_RECORD:
        onRecordReport(param, text);
        break;
    case UM_PARTNER_PROBE:
        sendRelayMessage(UM_PARTNER_PRESENT, param, "");
        break;
    case UM_PARTNER_PRESENT:
        partnerWatch.on_partner_present(param);
        break;
    case UM_NOTICE_CARGOHOLD_FAILED:
        // The partner's file-transfer client could not start or ended at once: this side's front-end is told
        // too, as the partner's is, once per serving start.
        onPartnerClientFailed();
        break;
    case UM_NOTICE_CONTROLTYPE:
        controltype = static_cast<int>(param);
        break;
    case UM_NOTICE_SET_CONTROLTYPE:
        controltype = static_cast<int>(param);
        NoticeVNCControl();
        break;
    case UM_NOTICE_COMMON_OPEN: {
        const params p = parse(text);
        const int dstport = static_cast<int>(number(p, "dstport"));
        const auto partner = static_cast<uint32_t>(std::strtoul(value(p, "partner_pairid").c_str(), nullptr, 10));
        // A request that takes a spare of this side into use names it; a refused one ends that spare.
        const std::string spare = value(p, "my_pairid");
        const auto refuse_spare = [&] {
            if (!spare.empty())
                takePartnerSpare(pair_id(p, "my_pairid"), partner, 0);
        };
        // File transfer forbidden on this side: nothing is served to this session, even when the process's FTP
        // server runs for another one.
        if (forbidcargohold_by_local == 1) {
            LOG_WARN(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("dstport", dstport)
                              << kv("msg", "file transfer is forbidden on this side, refused");
            refuse_spare();
            break;
        }
        // Nor when this side's front-end did not start the file transfer as the serving side (or the relay
        // server did not allow it): the partner's own front-end cannot open this side's files.
        if (!mayServeFiles()) {
            LOG_WARN(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("dstport", dstport) << kv("servesFiles", servesFiles)
                              << kv("enablecargohold", enablecargohold)
                              << kv("msg", "this side does not serve files in this session, refused");
            refuse_spare();
            break;
        }
        // A spare names no port yet: the request that takes it into use does, and is checked like any other.
        if (flag(p, "spare") && dstport == 0) {
            if (partnerPairsFull(dstport))
                break;
            openPartnerSpare(partner);
            break;
        }
        // Only the embedded FTP server may be reached this way: any other port would let the partner make this
        // service connect wherever it likes on this machine.
        if (dstport <= 0 || !isFtpServerPort(dstport)) {
            LOG_WARN(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("dstport", dstport)
                              << kv("msg", "not a port of the embedded FTP server, refused");
            refuse_spare();
            break;
        }
        if (!spare.empty()) {
            takePartnerSpare(pair_id(p, "my_pairid"), partner, dstport);
            break;
        }
        // The same open again (sent once more after a reconnection, the first copy or its answer lost): the
        // pair made for it stays, and the answer goes again.
        for (const auto& [known, existing] : relayPairs) {
            if (known != 1 && existing->m_eUseType == eDirectConnUseType_Common &&
                existing->m_nPartnerPairId == partner && !existing->m_strName.empty() &&
                existing->m_strName[0] == '1') {
                char again[96];
                std::snprintf(again, sizeof again, "my_pairid=%u&partner_pairid=%u", partner, known);
                LOG_INFO(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("partner_pairid", partner) << kv("pairid", known)
                                  << kv("msg", "open already answered, answered again");
                sendRelayMessage(UM_NOTICE_COMMON_ANSWER, 0, again);
                return;
            }
        }
        if (partnerPairsFull(dstport))
            break;
        auto pair = newCommonPair('1');
        const uint32_t id = pair->m_nPairId;
        LOG_INFO(transid) << "UM_NOTICE_COMMON_OPEN|" << kv("dstport", dstport) << kv("pairid", id)
                          << kv("partner_pairid", partner);
        pair->m_nLocalPort = dstport;
        pair->m_isLocalPortExist = true;
        pair->m_nPartnerPairId = partner;
        relayPairs[id] = pair;
        char answer[96];
        std::snprintf(answer, sizeof answer, "my_pairid=%u&partner_pairid=%u", partner, id);
        if (!supporter)
            expectPartnerConnect(id, partner);
        sendRelayMessage(UM_NOTICE_COMMON_ANSWER, 0, answer);
        buildDataChannel(id, partner);
        break;
    }
    case UM_NOTICE_COMMON_ANSWER: {
        const params p = parse(text);
        const uint32_t own = pair_id(p, "my_pairid");
        if (flag(p, "spare"))
            for (auto& slot : spares)
                slot.answered = slot.answered || slot.id == own;
        // An answer that comes twice (the open went again after a reconnection) builds the channel once.
        if (unansweredOpens.erase(own) == 0 && findPair(own) && findPair(own)->m_nPartnerPairId != 0) {
            LOG_INFO(transid) << "UM_NOTICE_COMMON_ANSWER|" << kv("my_pairid", own)
                              << kv("msg", "answered before, ignored");
            break;
        }
        buildDataChannel(own, pair_id(p, "partner_pairid"));
        break;
    }
    case UM_NOTICE_VERSIONDATE: {
        // A second date on a channel that already had one: the partner's command channel came up again. Its
        // side reset what it knew of this one, so date and core go to it again (its answer then rebuilds the
        // main channel). A side that has just connected itself has no date yet and does not answer.
        const bool again = partnerVersionDate != 0;
        partnerVersionDate = static_cast<int>(param);
        partnerHeardAtMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        // The partner is heard on this channel: what it may have missed of the last one goes again.
        partnerWatch.on_partner_back();
        reannounceOpens();
        if (again && IsConnected()) {
            sendRelayMessage(UM_NOTICE_VERSIONDATE, kProtocolDate, "");
            expectPartnerConnect(1, 1);
            sendRelayMessage(UM_NOTICE_REMTOTE_CORE, static_cast<uint64_t>(CRemoteUtils::getScreenhost()), mylocalip);
        }
        break;
    }
    default:
        break;
    }
}

void CRemoteController::handleDataConn7998(const std::string& text) {
    uint32_t own = 1, partner = 1;
    std::string dataIdentifier;
    if (partnerVersionDate < static_cast<int>(kProtocolDate)) {
        dataIdentifier = text; // an older partner sends the bare identifier, for the main channel
    } else {
        const params p = parse(text);
        own = pair_id(p, "my_pairid");
        partner = pair_id(p, "partner_pairid");
        dataIdentifier = value(p, "identifier");
    }
    auto pair = findPair(own);
    if (!pair) {
        LOG_WARN(transid) << "UM_NOTICE_DATA_CONN|" << kv("my_pairid", own) << kv("msg", "no such pair, ignored");
        return;
    }
    pair->setIdentifier(identifier);
    const std::string connflag = conn_strings::genFullConnFlag(false, dataIdentifier, cmdConnId, false, false);
    LOG_INFO(transid) << "UM_NOTICE_DATA_CONN|" << kv("my_pairid", own) << kv("partner_pairid", partner)
                      << kv("partnerVersionDate", partnerVersionDate)
                      << kv("dataConnString", cmd_wire::mask_conn_string(connflag));
    pair->startRemote(relayHost, relayDataPort(), connflag, forcetransferssl);
}

void CRemoteController::handleRelaySettings(const std::string& text) {
    const params p = parse(text);
    mypublicip = value(p, "b");
    partnerpublicip = value(p, "a");
    mylocalip = value(p, "mylocalip");
    forbidupnp = flag(p, "d");
    forbiddirect = flag(p, "c");
    forcetransferssl = flag(p, "e");
    directsslwithset = flag(p, "f");
    enablereconnect = flag(p, "h");
    reconnecttimes = static_cast<int>(number(p, "i"));
    reconnectinterval = static_cast<int>(number(p, "j"));
    enablecargohold = static_cast<int>(number(p, "g"));
    forbidrecord = flag(p, "k");
    titlePrefix = util::Utf8ToUnicode(value(p, "m").c_str());
    authList = value(p, "l");
    LOG_INFO(transid) << "UM_NOTICE_PUBLICIP|" << kv("mylocalip", mylocalip) << kv("mypublicip", mypublicip)
                      << kv("partnerpublicip", partnerpublicip) << kv("forbidupnp", forbidupnp)
                      << kv("forbiddirect", forbiddirect) << kv("forcetransferssl", forcetransferssl)
                      << kv("directsslwithset", directsslwithset) << kv("enablereconnect", enablereconnect)
                      << kv("reconnecttimes", reconnecttimes) << kv("reconnectinterval", reconnectinterval)
                      << kv("enablecargohold", enablecargohold) << kv("forbidrecord", forbidrecord)
                      << kv("forbidcargohold_by_local", forbidcargohold_by_local);
    if (isInvalidAuth()) {
        if (cmdConnection)
            cmdConnection->stop();
        NoticeToInvoker(eRemoteNotice_NotInAuthList);
        return;
    }
    if (mayServeFiles())
        startFtpServer();
    // A session whose direct parameter is off announces no listener, even when the process runs one.
    const bool direct = directAllowed();
    announcedLocalPort = direct ? directLocalPort() : 0;
    announcedPublicPort = direct ? directPublicPort() : 0;
    announcedUpnp = !forbidupnp && announcedPublicPort != 0 && directSupportUpnp(true);
    announcedDirect = !forbiddirect && announcedLocalPort != 0 && directCanTryConnect(true);
    portsAnnounced = true;
    sendPortAnnouncement();
}

void CRemoteController::sendPortAnnouncement() {
    // A side that does not serve files (not asked to by its own front-end, refused by the relay server or by
    // flag 8) announces port 0, even when the process's FTP server runs for another session.
    const int fileport = mayServeFiles() ? ftpServerPort() : 0;
    // directkey: what the partner's direct heads to this side must be sealed with, fresh for each announcement.
    char answer[400];
    std::snprintf(answer, sizeof answer,
                  "directkey=%s&presence=1&partnerlocalport=%d&partnerpublicport=%d&partneridentityid=%d"
                  "&partnersupportupnp=%d"
                  "&partnersupportdirect=%d&partnerlocalssl=%d&partnerfileport=%d",
                  newDirectKey().c_str(), announcedLocalPort, announcedPublicPort, controllerid,
                  announcedUpnp ? 1 : 0, announcedDirect ? 1 : 0, directLocalSsl() ? 1 : 0, fileport);
    sendRelayMessage(UM_NOTICE_PARTNERPORT, 0, answer);
}

void CRemoteController::announceFileServing() {
    if (!portsAnnounced)
        return;
    if (mayServeFiles())
        startFtpServer();
    sendPortAnnouncement();
}

void CRemoteController::NoticeVNCControl() {
    const std::wstring title = titlePrefix + peerName;
    const int type = controltype.load();
    bool told = false;
    host.withPump([&](WndMessagePump& pump) {
        if (!pump.isWindow(controllerid, viewerHwnd))
            return;
        pump.SetWindowText(controllerid, viewerHwnd, title.c_str());
        pump.ShowWindow(controllerid, viewerHwnd, 5);
        pump.NoticeControl(controllerid, viewerHwnd, type == 1);
        told = true;
    });
    if (!told)
        return;
    LOG_INFO(transid) << "NoticeRemoteControl|" << kv("controltype", type) << kv("controlenable", type == 1);
    sendRelayMessage(UM_NOTICE_CONTROLTYPE, static_cast<uint64_t>(type), "");
}

int CRemoteController::startFtpServer() {
    ftp_server* server = Singleton<ftp_server>::instance();
    // Without a listener the partner hears of port 0 and its file-transfer start fails with notice 11.
    if (!server->start())
        LOG_ERROR(transid) << "startFtpServer|" << kv("msg", "ftp server did not start, file transfer unavailable");
    return server->getPort();
}

int CRemoteController::ftpServerPort() {
    return Singleton<ftp_server>::instance()->getPort();
}

bool CRemoteController::isFtpServerPort(int port) {
    return Singleton<ftp_server>::instance()->isOwnPort(port);
}
