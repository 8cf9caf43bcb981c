/*
 * Drives one session between this side and its partner: it connects the command channel, starts
 * the screen viewer or server for the side's role, and reconnects or ends when a link drops. Work
 * from other threads goes through post, which queues it for the controller's own thread or holds
 * it in the calling thread's open InvokeBatch. InitRemoteInfo must come before StartRemote,
 * because a connect without a command connection does nothing but log. Network events then enter
 * through OnCmdNetEvent, which moves connectState between 0, 1 and 2 and hands a loss to
 * onConnectDisconnected, whose timer leads to ReConnect. Outcomes reach the invoker through
 * NoticeToInvoker.
 */
#include "remote_controller.h"

#include "common/loghelper.h"
#include "common/util.h"
#include "network/conn_strings.h"
#include "network/data_heads.h"
#include "network/local_cmd_connection.h"
#include "network/local_relay_pair.h"
#include "relay_message_ids.h"
#include "utils/WndMessagePump.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <future>

using loghelper::kv;

namespace {

// The screen-server kind of this platform, sent with 8035.
constexpr uint64_t kScreenhostKind = 2;

std::wstring widen(const std::string& text) {
    return util::Utf8ToUnicode(text.c_str());
}

// The count of live controllers. Never destroyed: a controller may end on its own thread while the process's
// static objects are already going.
struct live_controllers {
    std::mutex lock;
    std::condition_variable cv;
    std::size_t count = 0;
};
live_controllers& live() {
    static auto* state = new live_controllers;
    return *state;
}

} // namespace

// Counts one controller in under the shared lock; the destructor counts it out again and wakes
// waitUntilNoneLive, so construction and destruction must stay paired.
CRemoteController::live_mark::live_mark() {
    std::lock_guard<std::mutex> hold(live().lock);
    ++live().count;
}

CRemoteController::live_mark::~live_mark() {
    std::lock_guard<std::mutex> hold(live().lock);
    --live().count;
    live().cv.notify_all();
}

std::size_t CRemoteController::liveCount() {
    std::lock_guard<std::mutex> hold(live().lock);
    return live().count;
}

// True as soon as the count is zero, at once when nothing is live; false when the limit passes
// first. The container calls it at exit, because connections of a controller that is still ending
// need the network io_context.
bool CRemoteController::waitUntilNoneLive(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(live().lock);
    return live().cv.wait_for(hold, limit, [] { return live().count == 0; });
}

// Ends the controller's thread in two bounded steps: cancel the timers on the thread that uses
// them, then let it run out its queue. Each step waits at most 2 s, so a stuck handler delays the
// exit by about 4 s instead of blocking it.
void CRemoteController::finishForExit() {
    // Shared with the posted handler because the wait below may time out: the handler can then
    // still set the value after this function has returned.
    auto cancelled = std::make_shared<std::promise<void>>();
    boost::asio::post(getIOService(), [this, cancelled] {
        // Set before the cancels: a cancelled wait still completes, and its handler returns early
        // only when it sees this flag. It also stops armTimer from arming anything new while the
        // queue drains.
        finishing = true;
        restartTimer.cancel();
        noticeTimer.cancel();
        reconnectTimer.cancel();
        partnerWatch.finish();
        directAttempts.cancel_timers();
        cancelled->set_value();
    });
    cancelled->get_future().wait_for(std::chrono::seconds(2));
    if (!m_ioServicePool.drain(std::chrono::seconds(2)))
        LOG_WARN(transid) << "CRemoteController::finishForExit|" << kv("msg", "thread stopped with work left");
}

CRemoteController::CRemoteController(const std::wstring& identifier_, int controllerid_, controller_host& host_)
    : IOServiceBase(1), identifier(identifier_), identifierUtf8(util::UnicodeToUtf8(identifier_.c_str())),
      controllerid(controllerid_), transid(conn_strings::generateTransid(identifier_, 1, controllerid_)), host(host_),
      partnerWatch(getIOService(), *this), restartTimer(getIOService()), noticeTimer(getIOService()),
      reconnectTimer(getIOService()), recordCheckTimer(getIOService()) {
    // Pair 1 is the main data channel and lives as long as the controller. It is reachable both
    // through mainPair and under key 1 of relayPairs, so the two must keep naming the same object.
    mainPair = std::make_shared<local_relay_pair>(this, 1, eDirectConnUseType_Main);
    mainPair->setIdentifier(identifier);
    mainPair->m_strName = transid;
    mainPair->start();
    relayPairs[1] = mainPair;
    LOG_INFO(transid) << "CRemoteController constructor|" << kv("identifier", identifier)
                      << kv("this", static_cast<const void*>(this));
}

CRemoteController::~CRemoteController() {
    LOG_INFO(transid) << "CRemoteController destructor|" << kv("identifier", identifier)
                      << kv("this", static_cast<const void*>(this));
}

// The fixed text that goes with a notice. A notice without an entry here gives an empty string, so
// the caller has to supply the text itself, as the two success notices do through
// successNoticeText.
std::wstring CRemoteController::noticeText(eRemoteNotice notice) {
    switch (notice) {
    case eRemoteNotice_Connected:
        return L"connected";
    case eRemoteNotice_ConnectFailed:
        return L"connect failed.";
    case eRemoteNotice_RemoteStopped:
        return L"remotestopped";
    case eRemoteNotice_Disconnected:
        return L"disconnected";
    case eRemoteNotice_Reconnecting:
        return L"reconnecting.";
    case eRemoteNotice_RestartingLocal:
        return L"restarting local remote.";
    case eRemoteNotice_NotInAuthList:
        return L"server info is not in auth list.";
    case eRemoteNotice_ConnectLocalServerFailed:
        return L"eConnectLocalServerFailed| connect local serverfailed.";
    default:
        return L"";
    }
}

// Builds the success text from the connection kind and the link's security, for example
// "remotesuccess| conntype=X| secure=ssl|" for kind X over TLS. The remote form ends with a bar
// and the peerglass form does not. A text beyond 127 characters would be cut by snprintf, not
// overflow.
std::wstring CRemoteController::successNoticeText(eRemoteNotice notice, eDataNetConnState state, bool secure) {
    const std::string kind = conn_names::getConnStateString(state);
    const char* word = secure ? "ssl" : "plain";
    char text[128];
    if (notice == eRemoteNotice_RemoteSuccess)
        std::snprintf(text, sizeof text, "remotesuccess| conntype=%s| secure=%s|", kind.c_str(), word);
    else
        std::snprintf(text, sizeof text, "peerglasssuccess| conntype=%s| secure=%s", kind.c_str(), word);
    return widen(text);
}

// Uses the same millisecond clock as the container's clean-up, which subtracts this value from its
// own time and treats more than 120000 ms without access as idle.
void CRemoteController::setLastAccessTime() {
    lastAccessTime = static_cast<uint64_t>(util::GetCurrentStamp64());
}

namespace {
// The batch open on this thread, null when there is none. Being thread-local, it needs no lock,
// and a batch on one thread never holds back the posts of another.
thread_local CRemoteController::InvokeBatch* t_openBatch = nullptr;
}

// Queues a call for the controller's thread. With a batch open on the calling thread the call is
// held until the batch flushes, so a caller must not wait for its effect inside the batch; postNow
// is for that.
void CRemoteController::post(std::function<void(CRemoteController&)> fn) {
    if (InvokeBatch* batch = t_openBatch) {
        auto self = shared_from_this();
        // Calls for the same controller are gathered in one entry in the order they were made. The
        // order between different controllers is not kept, since each runs on its own thread.
        for (auto& entry : batch->held) {
            if (entry.first == self) {
                entry.second.push_back(std::move(fn));
                return;
            }
        }
        batch->held.emplace_back(std::move(self), std::vector<std::function<void(CRemoteController&)>>{});
        batch->held.back().second.push_back(std::move(fn));
        return;
    }
    // The captured shared pointer keeps the controller alive until the call has run, even if the
    // container drops it from its map meanwhile.
    boost::asio::post(getIOService(), [self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

// Bypasses the batch but sends out what it holds first, so calls made earlier on this thread still
// reach the controller's queue ahead of this one.
void CRemoteController::postNow(std::function<void(CRemoteController&)> fn) {
    InvokeBatch::flush();
    boost::asio::post(getIOService(), [self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

CRemoteController::InvokeBatch::InvokeBatch() {
    // A batch opened inside another adds nothing: the outer one posts at its end.
    if (!t_openBatch) {
        t_openBatch = this;
        owner = true;
    }
}

// A nested batch is not the owner and leaves the held calls to the outer one. The owner flushes
// before it clears the thread's pointer, because flush finds the batch through that pointer.
CRemoteController::InvokeBatch::~InvokeBatch() {
    if (!owner)
        return;
    flush();
    t_openBatch = nullptr;
}

void CRemoteController::InvokeBatch::flush() {
    InvokeBatch* batch = t_openBatch;
    if (!batch)
        return;
    // The list is moved out before anything is posted, so the batch stays open and empty: calls
    // made after a flush are collected afresh and none is posted twice.
    auto held = std::move(batch->held);
    batch->held.clear();
    for (auto& entry : held) {
        // The reference is taken before entry.first is moved into the handler, which leaves the
        // entry's pointer null. The handler then owns the controller and runs its calls back to
        // back, with no other queued work of that controller between them.
        auto& controller = *entry.first;
        boost::asio::post(controller.getIOService(), [self = std::move(entry.first), fns = std::move(entry.second)] {
            for (const auto& fn : fns)
                fn(*self);
        });
    }
}

// Arms a one-shot handler on one of the controller's timers. The completion does not look at the
// error code, so a wait that is merely cancelled still runs its handler; disarmTimer is the way to
// drop a wait without running it.
void CRemoteController::armTimer(boost::asio::steady_timer& timer, std::chrono::milliseconds delay,
                                 std::function<void()> handler) {
    if (finishing)
        return;
    // Every wait gets its own timer_op, shared between the completion and timerOps. Re-arming
    // replaces the map entry without touching the previous op, so the old wait keeps its own
    // handler.
    auto op = std::make_shared<timer_op>();
    op->fn = std::move(handler);
    timerOps[&timer] = op;
    // Re-arming aborts the previous wait, whose completion then runs the previous handler at once.
    timer.expires_after(delay);
    // The handler holds the controller only weakly: a controller being destroyed cancels its timers, and the
    // cancelled waits must not run into it.
    timer.async_wait([weak = weak_from_this(), op](const boost::system::error_code&) {
        auto self = weak.lock();
        if (!self || self->finishing)
            return;
        // Moved out before the call, so the handler runs at most once and may arm the same timer
        // again.
        auto fn = std::move(op->fn);
        op->fn = nullptr;
        if (fn)
            fn();
    });
}

// Empties the handler before cancelling. The order matters because a cancelled wait, or one that
// has expired and is already queued, runs whatever handler its op still holds.
void CRemoteController::disarmTimer(boost::asio::steady_timer& timer) {
    auto it = timerOps.find(&timer);
    if (it != timerOps.end()) {
        it->second->fn = nullptr;
        timerOps.erase(it);
    }
    timer.cancel();
}

// ---------------------------------------------------------------------------------------------------------
// Invoker, status, settings

void CRemoteController::InitRemoteInfo(bool asDriver, const std::string& serverAddr, int serverPort,
                                       EngineCallback callback, void* context) {
    const bool sslmode = host.getSslMode();
    // In TLS mode the port comes from the host's setting and the caller's is ignored: with TLS on,
    // the container's initial setting of 9998 and a serverPort of 5000, the connection goes to
    // 9998.
    const int realPort = sslmode ? host.getSslPort(transid) : serverPort;
    const bool needNew = !cmdConnection || cmdConnection->isSsl() != sslmode;
    LOG_INFO(transid) << "InitRemoteInfo|" << kv("serverAddr", serverAddr) << kv("serverPort", serverPort)
                      << kv("sslmode", sslmode) << kv("realPort", realPort) << kv("needNew", needNew);
    {
        // Callback and context change together under the lock, so NoticeToInvoker can never pair a
        // new callback with an old context.
        std::lock_guard<std::mutex> hold(invokerMutex);
        invokerCallback = callback;
        invokerContext = context;
    }
    initDriver = asDriver;
    inited = true;
    boost::asio::ssl::context* tls = host.getContext(identifierUtf8, false);
    // Read and stored with the atomic functions because other threads load the same pointer, for
    // example the container's clean-up through isCommandChannelAlive.
    auto current = std::atomic_load(&cmdConnection);
    if (current && current->isSsl() != sslmode) {
        // A connection of the other TLS mode is replaced; the old one must not linger on the relay server.
        current->stop();
        current.reset();
    }
    const auto configure = [identifier = identifier, tag = transid, serverAddr, realPort,
                            asDriver](local_cmd_connection& connection) {
        connection.setIdentifier(identifier);
        connection.setLogTag(tag);
        connection.setConnInfo(serverAddr, realPort);
        connection.setAsDriver(asDriver);
    };
    if (!current) {
        // Not started and not yet seen by any other thread: set up here.
        current = std::make_shared<local_cmd_connection>(host.getNetIOService(), tls);
        configure(*current);
        // Published after the configuration, so a thread that loads the pointer sees a connection
        // with its address and role already set.
        std::atomic_store(&cmdConnection, current);
    } else {
        // The network thread reads these fields while the channel runs: they change there, between its
        // handlers, and before a connect that this thread posts later.
        boost::asio::post(current->io_context(), [current, configure] { configure(*current); });
    }
    relayHost = serverAddr;
    relayPort = realPort;
    asSupporter = asDriver;
}

void CRemoteController::NoticeToInvoker(eRemoteNotice notice, const std::wstring& text) {
    // A viewer's success marks the start of the remote session. The times are set before the
    // upload below is posted, so that they already stand for this session.
    if (isViewer && notice == eRemoteNotice_PeerglassSuccess) {
        starttime = static_cast<int64_t>(std::time(nullptr));
        remoteStartTime = currentStamp();
    }
    if (isViewer && notice != eRemoteNotice_Timeout && !sessionid.empty() && !recordUrl.empty())
        postRecordUpload(notice, text);
    EngineCallback callback;
    void* context;
    {
        // Copied under the lock and called after it is released, so a callback that enters
        // InitRemoteInfo again does not deadlock on invokerMutex.
        std::lock_guard<std::mutex> hold(invokerMutex);
        callback = invokerCallback;
        context = invokerContext;
    }
    LOG_INFO(transid) << "NoticeToInvoker|" << kv("notice", static_cast<int>(notice)) << kv("text", text)
                      << kv("hascallback", callback != nullptr);
    // A session whose identifier is no longer in the container reports nothing. In the container
    // this look-up also refreshes the session's last-access time, so a notice counts as use.
    if (callback && host.contains(identifier))
        callback(context, identifier.c_str(), static_cast<int>(notice), text.c_str());
}

// Packs mode and control type into one number: mode 2 with control type 1 gives 12. Without a mode
// the result is plain 0 whatever the control type, which the container's clean-up reads as no
// remote session.
int CRemoteController::GetStatus(int& connState) const {
    connState = connectState.load();
    const int mode = GetRemoteMode();
    if (mode == 0)
        return 0;
    return mode + 10 * controltype.load();
}

// An empty list admits any server. The port is searched with its bars, so port 80 looks for "|80|"
// and is not found inside "|8080|".
bool CRemoteController::isInvalidAuth() const {
    if (authList.empty())
        return false;
    char portItem[32];
    std::snprintf(portItem, sizeof portItem, "|%d|", relayPort);
    if (authList.find(relayHost) != std::string::npos && authList.find(portItem) != std::string::npos)
        return false;
    LOG_INFO(transid) << "UM_NOTICE_PUBLICIP|" << kv("serverip", relayHost) << kv("serverport", relayPort)
                      << kv("isssl", host.getSslMode())
                      << kv("msg", "server info is not in auth list.");
    return true;
}

// The flag reads the other way round from a plain setter: done=true clears the channel's bit,
// done=false sets it.
void CRemoteController::SetAppChannel(eAppChannel channel, bool done) {
    if (done)
        appChannels &= ~static_cast<uint32_t>(channel);
    else
        appChannels |= static_cast<uint32_t>(channel);
}

bool CRemoteController::isAsSupporter() const {
    return asSupporter.load();
}

// Needs both the session's own state and an open socket. The container's clean-up relies on it: a
// session that answers true has its idle time reset instead of being removed.
bool CRemoteController::isCommandChannelAlive() const {
    return connectState.load() == 2 && commandSocketOpen();
}

int CRemoteController::SetProxy(int proxyType, const std::wstring& server, int port, const std::wstring& user,
                                const std::wstring& password, const std::wstring& domain) {
    (void)proxyType, (void)server, (void)port, (void)user, (void)password, (void)domain;
    return 0; // proxies are not supported
}

// ---------------------------------------------------------------------------------------------------------
// Session start and stop

void CRemoteController::StartRemote(bool isViewer_, bool isControl, int quality_, const std::wstring& myName_,
                                    const std::wstring& peerName_) {
    stopRequested = false;
    relaymode = eDataRelayMode_Default;
    LOG_INFO(transid) << "StartRemote|" << kv("isViewer", isViewer_) << kv("isControl", isControl)
                      << kv("relaymode", static_cast<int>(relaymode))
                      << kv("isssl", host.getSslMode()) << kv("quality", quality_)
                      << kv("myName", myName_) << kv("peerName", peerName_);
    quality = quality_;
    isViewer = isViewer_;
    myName = myName_;
    peerName = peerName_;
    // 0 is the side being viewed, 1 a viewer that controls, 2 a viewer that only watches.
    // StartVNCViewer derives the viewer's last argument from it, and the partner is sent the same
    // value.
    controltype = isViewer_ ? (isControl ? 1 : 2) : 0;
    // A running session is stopped without the full flag, which leaves the command channel and the
    // restart timer alone. The new start follows 800 ms later through that timer, so a full stop
    // or a DisConnect in between still cancels it.
    if (IsRemotingActive(eRunningMode_Server) || IsRemotingActive(eRunningMode_Viewer)) {
        LOG_INFO(transid) << "StartRemote|" << kv("msg", "remote is active, stop and start a new one.")
                          << kv("serverActiveMode", IsRemotingActive(eRunningMode_Server))
                          << kv("viewerActiveMode", IsRemotingActive(eRunningMode_Viewer));
        StopRemote(false);
        armTimer(restartTimer, std::chrono::milliseconds(800), [this] { realStartRemote(); });
        return;
    }
    realStartRemote();
}

// The common start for a fresh request, a delayed restart and a reconnection. It works from the
// role stored by StartRemote, so a reconnection needs no parameters of its own.
void CRemoteController::realStartRemote() {
    SetAppChannel(eAppChannel_Remote, false);
    stopRequested = false;
    if (isViewer)
        doStartViewer();
    else
        doStartServer();
}

void CRemoteController::doStartViewer() {
    // Both roles are cleared before one is marked, so a side that changes role is not left marked
    // as starting in both.
    ClearStartingOrRunning(eRunningMode_Viewer);
    ClearStartingOrRunning(eRunningMode_Server);
    SetStarting(eRunningMode_Viewer);
    LOG_INFO(transid) << "doStartViewer|" << kv("connectState", connectState.load());
    // Three cases: a connected side goes on at once, an idle one opens the command channel first,
    // and one whose connect is already under way adds nothing, as the starting mark set above
    // stays in place.
    if (IsConnected()) {
        if (viewerWrapper.IsRunning())
            NoticeVNCControl(); // the running viewer is brought up to date
        else
            prepairForRemote();
    } else if (!IsConnecting())
        StartRemoteRequest();
}

void CRemoteController::doStartServer() {
    ClearStartingOrRunning(eRunningMode_Server);
    ClearStartingOrRunning(eRunningMode_Viewer);
    SetStarting(eRunningMode_Server);
    LOG_INFO(transid) << "doStartServer|" << kv("connectState", connectState.load());
    if (IsConnected())
        prepairForRemote();
    else if (!IsConnecting())
        StartRemoteRequest();
}

bool CRemoteController::StartRemoteRequest() {
    const bool needConnect = connectState.load() == 0;
    LOG_INFO(transid) << "StartRemoteRequest|" << kv("m_DataConnState.eConnectState", connectState.load())
                      << kv("needConnect", needConnect);
    // True also when a connect is under way or the channel is up: the result says nothing about
    // whether a connection was begun.
    if (!needConnect)
        return true;
    if (!cmdConnection) {
        LOG_ERROR(transid) << "StartRemoteRequest|" << kv("msg", "no command connection, InitRemoteInfo first.");
        return true;
    }
    // What was learned of the partner belongs to the previous connection and is forgotten before
    // the new connect. With partnerHeardAtMs at 0, commandChannelUpMs gives -1 until the partner
    // is heard again.
    partnerVersionDate = 0;
    partnerHeardAtMs = 0;
    ownStop = false;
    partnerWatch.on_connect_started();
    connectAttemptFailed = false;
    partnerPortsKnown = false;
    cargoholdWaitsForPorts = false;
    portsAnnounced = false;
    // Set before the connect is posted, so another request arriving meanwhile sees a state other
    // than 0 and does not start a second connect.
    connectState = 1;
    startCommandConnect();
    return true;
}

void CRemoteController::prepairForRemote() {
    LOG_INFO(transid) << "prepairForRemote|" << kv("m_isReceiveCheckInfo", RecvCheckInfo)
                      << kv("isDriver", isAsSupporter());
    // Remembers that a start is wanted. The side that is not the supporter sends its ready message
    // only once RecvCheckInfo is set; before that, this mark is all the call leaves behind.
    WaitingForRemote = true;
    if (isAsSupporter())
        sendRelayMessage(UM_REMOTE_READY_SUPPORTER, 0, "");
    else if (RecvCheckInfo) {
        // Comes before the message, because 7996 is what makes the supporter open the main
        // channel: this side must expect the connection by the time the partner reacts.
        expectPartnerConnect(1, 1);
        sendRelayMessage(UM_REMOTE_READY_OTHER, 0, "");
    }
}

// A full stop ends the session's intent: it tells the partner, drops pending restarts and forgets
// retries. A stop without it only takes down the programs and their roles, so a reconnection that
// is already scheduled survives.
void CRemoteController::StopRemote(bool full) {
    if (full) {
        stopRequested = true;
        // A stop request also ends a pending restart or reconnection.
        disarmTimer(restartTimer);
        disarmTimer(reconnectTimer);
        partnerWatch.end_wait();
        // The message depends on the active role, so it has to be chosen before doStopViewer and
        // doStopServer clear the roles.
        sendRelayMessage(IsRemotingActive(eRunningMode_Viewer) ? UM_VIEWER_STOPREMOTE : UM_SERVER_STOPREMOTE, 0, "");
        util::sleep(40); // lets the stop message leave before the programs go
    }
    // Both are called whatever the role; each returns early when its role is not active, so at
    // most the running program's stop is announced.
    doStopViewer();
    doStopServer();
    if (full) {
        ClearRemoting(eRunningMode_Viewer);
        ClearRemoting(eRunningMode_Server);
        isRetrying = false;
        nRetryTimes = 0;
    }
}

void CRemoteController::doStopViewer() {
    resetReadyState();
    if (!IsRemotingActive(eRunningMode_Viewer))
        return;
    LOG_INFO(transid) << "doStopViewer|" << kv("msg", "enter");
    // Cleared before the program is stopped: the viewer still sends APP_VIEWER_EXIT on its way
    // out, and the inactive role is how that message is told from a user closing the window.
    ClearRemoting(eRunningMode_Viewer);
    sendRelayMessage(UM_PEERGLASSSTOPPED, 0, "");
    StopVNCViewer();
    NoticeToInvoker(eRemoteNotice_RemoteStopped);
}

void CRemoteController::doStopServer() {
    resetReadyState();
    if (!IsRemotingActive(eRunningMode_Server))
        return;
    LOG_INFO(transid) << "doStopServer|" << kv("msg", "enter");
    reportScreenRefusal();
    ClearRemoting(eRunningMode_Server);
    sendRelayMessage(UM_SCREENHOSTSTOPPED, 0, "");
    StopVNCServer();
    NoticeToInvoker(eRemoteNotice_RemoteStopped);
}

// Starts the program of this side's role, which is the viewer when isViewer is set and the screen
// server otherwise. False means nothing was left running for the start.
bool CRemoteController::StartScreenhost() {
    stopRequested = false;
    resetScreenOutcome();
    if (isViewer) {
        SetStarting(eRunningMode_Viewer);
        return StartVNCViewer();
    }
    SetStarting(eRunningMode_Server);
    return StartVNCServer();
}

bool CRemoteController::StartVNCServer() {
    LOG_INFO(transid) << "StartScreenhost|" << kv("speed_limit", speed_limit);
    if (!IsConnected())
        return false;
    // A viewer of this controller is stopped first, but not through StopVNCViewer: pair 1's remote side has
    // just been established for this start, and a stop of the pair would close it.
    viewerHwnd = 0;
    viewerWrapper.Stop();
    serverWrapper.setLogTag(transid);
    serverWrapper.Initialize(host.getPumpHWND(), identifier, controllerid);
    const std::wstring serviceId = widen(cmdConnection ? cmdConnection->connId() : cmdConnId);
    armScreenGate();
    const eStartExternalResult result = serverWrapper.Start(transid, relaymode, widen(relayHost),
                                                            serverWrapper.GetPort(), "1", serviceId, speed_limit);
    if (result != eStartExternal_Ok) {
        LOG_ERROR(transid) << "StartScreenhost|" << kv("error", CAgentBase::lastRunError())
                           << kv("msg", "start screenhost failed.") << kv("ret", static_cast<int>(result));
        // The failed start is undone without the full flag, so the command channel stays up and a
        // later start can use it.
        StopRemote(false);
        return false;
    }
    // The channel joins the wrapper's gate, which answers the screen server's authentication.
    mainPair->startLocal("127.0.0.1", serverWrapper.localPort(), false);
    return true;
}

bool CRemoteController::StartVNCViewer() {
    LOG_INFO(transid) << "StartPeerglass|" << kv("msg", "enter.");
    if (!IsConnected())
        return false;
    serverWrapper.Stop(); // only the program: pair 1's remote side stands for this start
    viewerHwnd = 0;
    viewerWrapper.Initialize(host.getPumpHWND(), identifier, controllerid);
    bool listening = false;
    // Another program may hold the port, so up to ten are tried: InitPort runs after each failure
    // and GetPort is read again in every round. The viewer is started only once the pair listens,
    // since it connects to that port.
    for (int i = 0; i < 10 && !listening; ++i) {
        listening = mainPair->startLocal("127.0.0.1", viewerWrapper.GetPort(), true);
        if (!listening)
            viewerWrapper.InitPort();
    }
    if (!listening) {
        OnDataNetEvent(true, 2006, 0, "");
        // Without a listener the viewer can never connect: the start is given up and the invoker told, rather
        // than leaving the side in the starting state.
        LOG_ERROR(transid) << "StartPeerglass|" << kv("msg", "no local port for the viewer after 10 tries.");
        // The notice goes out before the stop, so the invoker hears the reason ahead of the
        // stopped notice that doStopViewer may raise.
        NoticeToInvoker(eRemoteNotice_ConnectLocalServerFailed);
        StopRemote(true);
        return false;
    }
    const std::wstring serviceId = widen(cmdConnection ? cmdConnection->connId() : cmdConnId);
    const int port = viewerWrapper.GetPort();
    const eStartExternalResult result =
        viewerWrapper.Start(transid, relaymode, L"127.0.0.1", port, "1", serviceId, quality, 0, speed_limit, L"",
                            controltype.load() != 1 ? 1 : 0);
    LOG_INFO(transid) << "StartPeerglass|" << kv("listenport", port) << kv("func", "viewerwrapper start")
                      << kv("speed_limit", speed_limit) << kv("ret", static_cast<int>(result));
    // The connection is checked again because it can change while the program starts; a viewer
    // without a command channel is stopped even if its own start succeeded.
    if (!IsConnected() || result != eStartExternal_Ok) {
        LOG_ERROR(transid) << "StartPeerglass|" << kv("msg", "start peerglass failed.");
        StopRemote(false);
        return false;
    }
    sendRelayMessage(UM_NOTICE_CONTROLTYPE, static_cast<uint64_t>(controltype.load()), "");
    // Notice 3 once the partner's screen program is heard.
    peerglassSuccessWaits = true;
    onScreenProgress();
    currtimeouttype = 0;
    inactiveSince = currentStamp();
    return true;
}

bool CRemoteController::StopVNCViewer() {
    viewerHwnd = 0;
    viewerWrapper.Stop();
    LOG_INFO(transid) << "StopPeerglass|" << kv("msg", "stop local relay.");
    mainPair->stop();
    return true;
}

// Unlike the viewer's stop, this leaves the pair alone when the command channel is not connected.
// A lost channel sets connectState to 0 before its StopRemote, so that path stops just the
// program.
bool CRemoteController::StopVNCServer() {
    LOG_INFO(transid) << "StopScreenhost|" << kv("msg", "enter");
    serverWrapper.Stop();
    if (IsConnected()) {
        LOG_INFO(transid) << "StopScreenhost|" << kv("msg", "stop local relay.");
        mainPair->stop();
    }
    return true;
}

void CRemoteController::DisConnect() {
    // Set first, so that whatever closes during the steps below is not taken by the partner watch
    // for the partner's going. It stays set until the next StartRemoteRequest.
    ownStop = true;
    filesRideReconnect = false;
    isRetrying = false;
    nRetryTimes = 0;
    disarmTimer(restartTimer);
    disarmTimer(reconnectTimer);
    partnerWatch.stop();
    cancelDirectAttempts();
    stopIdleSpares();
    // The full flag is not needed here: the timers, the watch and the retry state were already
    // cleared above, and the partner is told by 8029 below.
    StopRemote(false);
    SetAppChannel(eAppChannel_Cargohold, true);
    stopCargoholdClient();
    // Serving files was asked for this session; the next one asks again.
    servesFiles = false;
    // Must go before the connection is closed, since it travels over that same command channel.
    sendRelayMessage(UM_CLOSE_CONNECT, 0, "");
    connectState = 0;
    disconnectCommandConnection();
}


// ---------------------------------------------------------------------------------------------------------
// Engine events


void CRemoteController::OnCmdNetEventFrom(uint64_t source, uint32_t event, uint64_t param, const std::string& text) {
    // A connection replaced by InitRemoteInfo still reports its own end; the session now runs on its successor.
    auto current = std::atomic_load(&cmdConnection);
    // Events are matched by the source id of the connection that raised them. When no connection
    // is held there is nothing to compare with, and the event is handled as usual.
    if (current && current->sourceId() != source) {
        LOG_WARN(transid) << "OnCmdNetEvent|" << kv("wParam", event) << kv("lParam", param)
                          << kv("msg", "event of a replaced command connection, dropped");
        return;
    }
    OnCmdNetEvent(event, param, text);
}

void CRemoteController::OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text) {
    LOG_INFO(transid) << "OnCmdNetEvent|" << kv("wParam", event) << kv("lParam", param) << kv("strParam", text);
    switch (event) {
    case 1001: // connected
        // A successful connect ends the retry round, so a later loss starts again with the full
        // number of attempts.
        isRetrying = false;
        filesRideReconnect = false;
        connectAttemptFailed = false;
        partnerClosed = false;
        nRetryTimes = 0;
        sendRelayMessage(UM_NOTICE_VERSIONDATE, kProtocolDate, "");
        expectPartnerConnect(1, 1); // the partner's 8035 may make the supporter connect to this side
        sendRelayMessage(UM_NOTICE_REMTOTE_CORE, kScreenhostKind, mylocalip);
        NoticeToInvoker(eRemoteNotice_Connected);
        // Stored before connectState turns 2: commandChannelUpMs reads the state first, so a
        // thread that sees 2 finds the time of this connection and not of the one before.
        connectedAtMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        connectState = 2;
        break;
    case 1002: // connect failed
    case 1004: // connect timed out
        // A failed attempt is followed by a stopped event. This mark lets that event be recognised
        // as the tail of the failure while a retry round runs, instead of being handled as a fresh
        // loss.
        connectAttemptFailed = true;
        if (isRetrying)
            armTimer(reconnectTimer, std::chrono::milliseconds(reconnectinterval), [this] { ReConnect(true, false); });
        NoticeToInvoker(eRemoteNotice_ConnectFailed);
        connectState = 0;
        // Without the full flag, so the reconnection armed just above is not disarmed.
        StopRemote(false);
        break;
    case 1003:   // disconnected
    case 1005: { // stopped
        if (connectAttemptFailed && isRetrying) {
            // The end of a reconnection's attempt that failed, told already (notice 1, the next attempt armed):
            // "disconnected" here would say that no reconnection follows, and a second loss would start another.
            connectAttemptFailed = false;
            connectState = 0;
            LOG_INFO(transid) << "OnCmdNetEvent|" << kv("msg", "the end of a connect that failed");
            break;
        }
        // A spare made before the drop may have lost its far end meanwhile (the partner gives its spares up when
        // told this side went), and a waiting spare does not read its link: the next files open fresh ones.
        stopIdleSpares();
        // Must run before StopRemote, which clears the active roles that decide whether a
        // reconnection is worth making.
        const bool scheduled = onConnectDisconnected(true, false);
        connectState = 0;
        if (!scheduled) {
            partnerWatch.on_session_ended(); // the session has ended here already
            NoticeToInvoker(eRemoteNotice_Disconnected);
        }
        StopRemote(false);
        break;
    }
    default:
        break;
    }
}

// Decides what a lost channel means and returns true when a reconnection was scheduled. On false
// the caller of the command channel's case reports the session as disconnected.
bool CRemoteController::onConnectDisconnected(bool isCmdChannel, bool isFromLocal) {
    // A file transfer rides out a lost command channel while it reconnects: the transfer's own data channels
    // carry on (or stall and resume with the link), and the client only needs the command channel for its next
    // connection. Without a reconnection the client goes, since no new connection of it could reach the partner.
    const bool keepsFiles = isCmdChannel && !partnerClosed && fileTransferActive();
    if (stopRequested || !enablereconnect) {
        if (isCmdChannel)
            stopCargoholdClient();
        SetAppChannel(eAppChannel_Remote, true);
        return false;
    }
    if (!IsRemotingActive(eRunningMode_Viewer) && !IsRemotingActive(eRunningMode_Server) && !keepsFiles) {
        if (isCmdChannel)
            stopCargoholdClient();
        return false;
    }
    // One data channel loss can be reported by both of its ends, and only the first report counts.
    // With both flags at 1, the local end's report sets localChannelReady to 0 and goes on; the
    // remote end's report then finds it 0 and returns false.
    if (!isCmdChannel) {
        if (connectState.load() != 2)
            return false;
        if (isFromLocal) {
            localChannelReady = 0;
            if (remoteChannelReady != 1)
                return false;
        } else {
            remoteChannelReady = 0;
            if (localChannelReady != 1)
                return false;
        }
    }
    // The counter is reset only when a new round begins. A further loss during a round keeps the
    // count, so a link that keeps failing still runs out of attempts.
    if (!isRetrying) {
        nRetryTimes = 0;
        isRetrying = true;
    }
    LOG_INFO(transid) << "onConnectDisconnected|" << kv("serverActiveMode", IsRemotingActive(eRunningMode_Server))
                      << kv("viewerActiveMode", IsRemotingActive(eRunningMode_Viewer))
                      << kv("isCmdChannel", isCmdChannel) << kv("isFromLocal", isFromLocal)
                      << kv("asDriver", isAsSupporter());
    // Kept for ReConnect, because the client may have ended by the time the timer fires and
    // fileTransferActive alone would then no longer ask for the channel.
    if (isCmdChannel)
        filesRideReconnect = keepsFiles;
    NoticeToInvoker(!isCmdChannel && isFromLocal ? eRemoteNotice_RestartingLocal : eRemoteNotice_Reconnecting);
    reconnectTimer.cancel();
    armTimer(reconnectTimer, std::chrono::milliseconds(reconnectinterval),
             [this, isCmdChannel, isFromLocal] { ReConnect(isCmdChannel, isFromLocal); });
    return true;
}

void CRemoteController::ReConnect(bool isCmdChannel, bool isFromLocal) {
    if (!enablereconnect)
        return;
    LOG_INFO(transid) << "ReConnect|" << kv("isCmdChannel", isCmdChannel) << kv("isFromLocal", isFromLocal)
                      << kv("isRetrying", isRetrying.load()) << kv("nRetryTimes", nRetryTimes)
                      << kv("asDriver", isAsSupporter());
    // With reconnecttimes at 3, the calls that find 0, 1 and 2 make an attempt, and the one that
    // finds 3 gives up. A data channel's round just ends here, since its command channel may still
    // be up.
    if (!isRetrying || nRetryTimes >= reconnecttimes) {
        // The attempts are used up: with the command channel still down the session ends, and the invoker is told.
        if (isRetrying && isCmdChannel && connectState.load() == 0)
            giveUpReconnection("the attempts are used up, the session ends");
        return;
    }
    // Counted before the role check, so the side that merely waits for the supporter uses up its
    // attempts as well.
    ++nRetryTimes;
    if (!isCmdChannel && commandSocketOpen() && !isAsSupporter())
        return; // the supporter side drives the new start of the data channel
    // A wanted screen session is started again in full, which also connects the channel. If only
    // files need it, the command channel alone is reopened; with neither, there is nothing to wait
    // for and the session ends.
    if (IsNeedStartRemote())
        realStartRemote();
    else if (isCmdChannel && (fileTransferActive() || filesRideReconnect))
        StartRemoteRequest(); // the command channel again; the partner's 8035 finds the client still running
    else if (isCmdChannel && connectState.load() == 0)
        giveUpReconnection("nothing of the session is left to reconnect for");
}

// Ends a retry round for good. The invoker has so far heard only that a reconnection was under
// way, so the disconnected notice that was held back at the loss is sent here, after the state has
// been cleared.
void CRemoteController::giveUpReconnection(const char* why) {
    LOG_WARN(transid) << "ReConnect|" << kv("nRetryTimes", nRetryTimes) << kv("reconnecttimes", reconnecttimes)
                      << kv("msg", why);
    isRetrying = false;
    filesRideReconnect = false;
    disarmTimer(reconnectTimer);
    SetAppChannel(eAppChannel_Remote, true);
    SetAppChannel(eAppChannel_Cargohold, true);
    stopCargoholdClient();
    servesFiles = false;
    partnerWatch.end_wait();
    NoticeToInvoker(eRemoteNotice_Disconnected);
}

// True on either side of a transfer: the one that serves files, even if no file is moving, and the
// one whose client program runs.
bool CRemoteController::fileTransferActive() {
    return servesFiles || cargoholdClientRunning();
}




// Takes the result over to the controller's thread. Everything is captured by value, because the
// caller's arguments may be gone when the call runs.
void CRemoteController::postDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection,
                                             uint32_t myPairId, uint32_t partnerPairId) {
    post([=](CRemoteController& c) {
        c.OnDirectConnResult(success, forConnect, forUpnp, connection, myPairId, partnerPairId);
    });
}

void CRemoteController::postLocalPortConnected(ConnectionPtr connection, int dstport) {
    post([=](CRemoteController& c) { c.OnLocalPortConnected(connection, dstport); });
}

// The head tells the other end which session and which pair the direct connection belongs to, from
// this side's point of view. It is sealed with an empty binding.
std::string CRemoteController::getDirectResponseConnString(bool forUpnp, uint32_t myPairId, uint32_t partnerPairId) {
    const std::string head = data_heads::encode_direct_head(asSupporter.load(), forUpnp, myPairId, partnerPairId,
                                                            identifier, partneridentityid.load(), cmdConnId);
    return directAttempts.seal(head, std::string());
}

bool CRemoteController::directHeadsSealed() const {
    return directAttempts.heads_sealed();
}

std::string CRemoteController::sealDirectHead(const std::string& head, const std::string& binding) {
    return directAttempts.seal(head, binding);
}

bool CRemoteController::admitDirectHead(const std::uint8_t* head, const std::string& binding) {
    return directAttempts.admit(head, binding);
}

std::string CRemoteController::newDirectKey() {
    return directAttempts.new_key();
}

void CRemoteController::setPartnerDirectKey(const std::string& key) {
    directAttempts.set_partner_key(key);
}

// ---------------------------------------------------------------------------------------------------------
// Notices of the sibling programs

void CRemoteController::OnReceiveWindowsMessageFromVnc(uint32_t window, uint32_t message) {
    switch (message) {
    case APP_VIEWER_WINDOW:
        OnVncHandleNotice(window);
        break;
    case APP_VIEWER_EXIT:
        LOG_INFO(transid) << "NoticeRemoteControl|" << kv("identifier", identifier) << kv("controllerid", controllerid)
                          << kv("handle", window) << kv("msg", "recv APP_VIEWER_EXIT");
        // A viewer that this side stopped itself (a lost link, a reconnection) says goodbye as well; only the
        // end of a viewer that still runs for the session is the user's stop.
        if (!IsRemotingActive(eRunningMode_Viewer)) {
            LOG_INFO(transid) << "NoticeRemoteControl|" << kv("msg", "the viewer was stopped here, no stop request");
            break;
        }
        // The user closed the viewer, so the stop is a full one: the partner is told, and no
        // pending reconnection may bring the window back.
        StopRemote(true);
        break;
    default:
        break;
    }
}

void CRemoteController::OnVncHandleNotice(uint32_t window) {
    LOG_INFO(transid) << "OnHandleNotice|" << kv("identifier", identifier) << kv("controllerid", controllerid)
                      << kv("handle", window);
    // Stored before NoticeVNCControl is called, so the handle is already the new window's when the
    // notice is made.
    viewerHwnd = window;
    NoticeVNCControl();
    // The program may not have been ready for the first one.
    armTimer(noticeTimer, std::chrono::milliseconds(1500), [this] { NoticeVNCControl(); });
}

// ---------------------------------------------------------------------------------------------------------
// Data channels

std::shared_ptr<local_relay_pair> CRemoteController::GetRemotePair() const {
    return mainPair;
}

// How long the path to the partner has been usable, in milliseconds, or -1 when it cannot be
// counted on now. It reads atomics and takes its own copy of the connection pointer.
long long CRemoteController::commandChannelUpMs() const {
    if (connectState.load() != 2)
        return -1;
    // The relay's system answers the channel's probes about every second; two without: the link may be out.
    auto cmd = std::atomic_load(&cmdConnection);
    if (!cmd || cmd->heardAgoMs() > 2000)
        return -1;
    // A channel back at the relay before the partner is: the partner's own link may still be out.
    const long long heard = partnerHeardAtMs.load();
    if (heard == 0)
        return -1;
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The path counts from the later of the two events: connected at 10000, partner heard at 12500
    // and now 15000 give 2500, not 5000.
    return now - std::max(connectedAtMs.load(), heard);
}

bool CRemoteController::IsLocalConnected(int port) {
    return mainPair->isLocalConnected(port);
}

// ---------------------------------------------------------------------------------------------------------
// The command connection

void CRemoteController::sendRelayMessage(uint16_t id, uint64_t param, const std::string& text) {
    // Before InitRemoteInfo has made a connection the message is logged and lost, not queued for
    // later.
    if (!cmdConnection) {
        LOG_WARN(transid) << "sendRelayMessage|" << kv("msg", id) << kv("dropped", "no command connection");
        return;
    }
    cmdConnection->invokeCall(id, static_cast<unsigned long>(param), text);
}

void CRemoteController::startCommandConnect() {
    auto connection = cmdConnection;
    // Run on the connection's own io_context, behind any configuration InitRemoteInfo posted there
    // earlier, so the connect uses the new address. The captured pointer keeps the connection
    // alive until then.
    boost::asio::post(connection->io_context(), [connection] { connection->startConnect(); });
}

void CRemoteController::disconnectCommandConnection() {
    if (cmdConnection)
        cmdConnection->DisConnect();
}

bool CRemoteController::commandSocketOpen() const {
    // Loaded once, so the null check and isOpen see the same connection even if InitRemoteInfo
    // replaces it at that moment.
    auto connection = std::atomic_load(&cmdConnection);
    return connection && connection->isOpen();
}
