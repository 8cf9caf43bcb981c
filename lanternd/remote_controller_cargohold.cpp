// The start of file transfer: on the client side the 127.0.0.1 listener and the file-transfer client, pointed at
// the partner's embedded FTP server through the session; on the server side only the command channel.
// Controller's thread.

#include "common/loghelper.h"
#include "network/local_relay_mgr.h"
#include "relay_message_ids.h"
#include "remote_controller.h"

#include <sys/wait.h>

#include <cerrno>
#include <thread>

using loghelper::kv;

void CRemoteController::StartCargohold(bool forClient) {
    if (forbidcargohold_by_local == 1) {
        LOG_ERROR(transid) << "StartCargohold|" << kv("fobid_local", forbidcargohold_by_local)
                           << kv("server_enabled", enablecargohold) << kv("forClient", forClient)
                           << kv("msg", "invalid cargohold command");
        return;
    }
    LOG_INFO(transid) << "StartCargohold|" << kv("forClient", forClient);
    if (forClient) {
        startClientListener(); // opens once per process; later calls only answer its port
        doStartCargohold();
    }
    else {
        servesFiles = true;
        partnerClientFailureTold = false;
        // The relay server's settings came already: the partner learns the file port now.
        if (mayServeFiles())
            announceFileServing();
        doStartCargoholdForServer();
    }
}

void CRemoteController::OnReceiveStartCargoholdFromViewer() {
    StartCargohold(true);
}

void CRemoteController::doStartCargohold() {
    LOG_INFO(transid) << "doStartCargohold|" << kv("msg", "enter");
    SetAppChannel(eAppChannel_Cargohold, false);
    const bool bConnected = IsConnected();
    const bool bConncting = IsConnecting();
    if (bConnected && !partnerPortsKnown) {
        // The partner's 8038 (its FTP port) starts the client when it comes.
        cargoholdWaitsForPorts = true;
        LOG_INFO(transid) << "doStartCargohold|" << kv("msg", "waits for the partner's ports");
    } else if (bConnected) {
        cargoholdWaitsForPorts = false;
        SetAppChannel(eAppChannel_Cargohold, true);
        const int mainPort = partnerfileport > 0 ? startClientListener() : 0;
        eStartExternalResult ret = eStartExternal_NotFound;
        if (partnerfileport <= 0)
            LOG_ERROR(transid) << "doStartCargohold|" << kv("remote_port", partnerfileport)
                               << kv("msg", "the partner serves no files");
        else if (mainPort <= 0)
            LOG_ERROR(transid) << "doStartCargohold|" << kv("msg", "no local listener for the client");
        else
            ret = startCargoholdClient(mainPort);
        if (ret == eStartExternal_Ok) {
            cargoholdOpenedChannel = false;
            watchCargoholdClient();
        }
        LOG_INFO(transid) << "doStartCargohold|" << kv("mainPort", mainPort) << kv("remote_port", partnerfileport)
                          << kv("speed_limit", speed_limit) << kv("ret", static_cast<int>(ret))
                          << kv("msg", "start cargohold process");
        // A start that cannot happen is told to the invoker rather than left unseen.
        if (ret != eStartExternal_Ok)
            cargoholdClientFailed("the file-transfer client could not be started");
    } else if (!bConncting) {
        StartRemoteRequest();
    }
    LOG_INFO(transid) << "doStartCargohold|" << kv("bConnected", bConnected) << kv("bConncting", bConncting);
}

void CRemoteController::doStartCargoholdForServer() {
    LOG_INFO(transid) << "doStartCargoholdForServer|" << kv("msg", "enter");
    const bool bConnected = IsConnected();
    const bool bConncting = IsConnecting();
    if (!bConnected && !bConncting)
        StartRemoteRequest();
    LOG_INFO(transid) << "doStartCargoholdForServer|" << kv("bConnected", bConnected)
                      << kv("bConncting", bConncting);
}

int CRemoteController::startClientListener() {
    local_relay_mgr* listener = local_relay_mgr::instance();
    if (!listener->startListen())
        return 0;
    return listener->m_nPort.load();
}

eStartExternalResult CRemoteController::startCargoholdClient(int mainPort) {
    cargoholdWrapper.Initialize(0, identifier, controllerid);
    return cargoholdWrapper.Start(transid, L"127.0.0.1", mainPort, partnerfileport, speed_limit);
}

void CRemoteController::stopCargoholdClient() {
    cargoholdWrapper.Stop();
}

bool CRemoteController::cargoholdClientRunning() {
    return cargoholdWrapper.IsProcessRun();
}

void CRemoteController::watchCargoholdClient() {
    const pid_t child = cargoholdWrapper.getPid();
    if (child <= 0)
        return;
    std::thread([weak = weak_from_this(), child] {
        siginfo_t info{};
        // WNOWAIT: the child stays a zombie until the wrapper reaps it on the controller's thread. Ends as well
        // when the wrapper reaped it first (a stop): ECHILD.
        int rc;
        while ((rc = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
        }
        const int code = rc == 0 ? info.si_code : 0;
        const int status = rc == 0 ? info.si_status : 0;
        if (auto self = weak.lock())
            self->post([child, code, status](CRemoteController& c) { c.onCargoholdClientEnded(child, code, status); });
    }).detach();
}

void CRemoteController::onCargoholdClientEnded(pid_t child, int code, int status) {
    // Stopped (and reaped) already, or another client runs now.
    if (cargoholdWrapper.getPid() != child)
        return;
    const bool running = cargoholdWrapper.IsProcessRun(); // reaps the ended child
    const bool exited = code == CLD_EXITED;
    LOG_INFO(transid) << "onCargoholdClientEnded|" << kv("pid", child) << kv("running", running)
                      << kv(exited ? "status" : "signal", status) << kv("openedchannel", cargoholdOpenedChannel)
                      << kv("msg", "the file-transfer client ended and was reaped");
    // Its control connections went with it: a transfer that waited for its final reply broke off now, though
    // the pairs' own ends may still be on their way.
    if (!running)
        partnerWatch.on_client_ended();
    // A client that never reached the session (it found no resources, could not open its display, ...) is a
    // start that failed, and is told as one.
    if (!running && !cargoholdOpenedChannel)
        cargoholdClientFailed(exited ? "the file-transfer client ended before it opened a channel"
                                     : "the file-transfer client was killed before it opened a channel");
}

void CRemoteController::onPartnerClientFailed() {
    // Ignored without a line of its own: the message's line (on its budget) says it came.
    if (!servesFiles || partnerClientFailureTold)
        return;
    partnerClientFailureTold = true;
    NoticeToInvoker(eRemoteNotice_ConnectLocalServerFailed);
}

void CRemoteController::cargoholdClientFailed(const char* reason) {
    LOG_ERROR(transid) << "cargoholdClientFailed|" << kv("msg", reason);
    NoticeToInvoker(eRemoteNotice_ConnectLocalServerFailed);
    sendRelayMessage(UM_NOTICE_CARGOHOLD_FAILED, 0, "");
}
