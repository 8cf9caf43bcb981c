#pragma once
// One remote-assistance session. Owns a one-thread io service; everything posted to it (engine API calls,
// engine events, timers) runs on that thread in posting order, so the session's members need no lock. Only
// GetStatus, RecordEvent and the atomics read by the container and the engine API are used from other threads.
// The entry points are virtual so that tests can install a controller that records what reaches it (see
// CRemoteContainer::setControllerFactory).

#include "common/io_service_pool.h"
#include "common/log_budget.h"
#include "common/session_services.h"
#include "common/util.h"
#include "controller_host.h"
#include "direct_attempts.h"
#include "network/conn_names.h"
#include "partner_watch.h"
#include "remote_run_state.h"
#include "vncwrapper/CargoholdWrapper.h"
#include "vncwrapper/VNCServerWrapper.h"
#include "vncwrapper/VNCViewerWrapper.h"

#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class local_cmd_connection;
class screen_recorder;
class local_relay_pair;

// Notices a controller raises to its invoker (a callback of type 2 whose callType is the code).
enum eRemoteNotice {
    eRemoteNotice_Connected = 0,
    eRemoteNotice_ConnectFailed = 1,
    eRemoteNotice_RemoteSuccess = 2,
    eRemoteNotice_PeerglassSuccess = 3,
    eRemoteNotice_RemoteStopped = 4,
    eRemoteNotice_Disconnected = 5,
    eRemoteNotice_RecordEvent = 7,
    eRemoteNotice_Reconnecting = 8,
    eRemoteNotice_RestartingLocal = 9,
    eRemoteNotice_NotInAuthList = 10,
    eRemoteNotice_ConnectLocalServerFailed = 11,
    eRemoteNotice_Timeout = 12,
    // A file transfer through the session broke off: on the serving side the embedded FTP server's upload or
    // download (its partial upload is not kept), on the client's side a file-transfer connection whose data
    // link died; the client gives that connection up and may try again.
    eRemoteNotice_TransferFailed = 13,
};

// The timeout that was notified and waits for its disconnect.
enum eRemoteTimeoutType { eRemoteTimeout_None = 0, eRemoteTimeout_Inactive = 1, eRemoteTimeout_Total = 2 };

// Application channels waiting to be started (bit set).
enum eAppChannel { eAppChannel_Remote = 1, eAppChannel_Cargohold = 2 };

// Viewer picture quality.
enum eVncQuality { eVncQuality_Low = 1, eVncQuality_Medium = 2, eVncQuality_High = 3 };

// Where notices go: (context, identifier, notice code, notice text).
using EngineCallback = void (*)(void* context, const wchar_t* identifier, int notice, const wchar_t* text);

class CRemoteController : public CRemoteRunState,
                          public IOServiceBase,
                          public session_endpoint,
                          protected partner_watch_host,
                          public std::enable_shared_from_this<CRemoteController> {
    // Counts the controller among the live ones until every other member is gone (declared first, so
    // destroyed last): its connections and pairs use the network io_context until then.
    struct live_mark {
        live_mark();
        ~live_mark();
        live_mark(const live_mark&) = delete;
        live_mark& operator=(const live_mark&) = delete;
    } liveMark;

public:
    // host: what the controller uses of its container (the container itself), which outlives it.
    CRemoteController(const std::wstring& identifier, int controllerid, controller_host& host);
    ~CRemoteController() override;

    // Controllers built and not yet destroyed in the process; the wait is true once there are none. Any thread.
    static std::size_t liveCount();
    static bool waitUntilNoneLive(std::chrono::milliseconds limit);
    // The end of the process (the container's shutdown, from another thread): the timers are cancelled and
    // none is armed again, then the thread finishes what is queued (at most 2 s) and is joined.
    void finishForExit();

    // The fixed text of a notice (empty for the formatted ones: 2, 3, 7 and 12).
    static std::wstring noticeText(eRemoteNotice notice);
    // The text of notice 2 or 3: the connection kind's log name and "ssl" or "plain".
    static std::wstring successNoticeText(eRemoteNotice notice, eDataNetConnState state, bool secure);

    const std::wstring& getIdentifier() const override { return identifier; }
    // UTF-8 form of the identifier; the log tag of connections that adopt this session.
    const std::string& getIdentifierUtf8() const override { return identifierUtf8; }
    int getControllerId() const override { return controllerid; }
    // The controller's own io_context (a pool of one).
    boost::asio::io_context& getIOService() override { return IOServiceBase::getIOService(); }
    // The session's transaction id, the tag of the controller's log lines.
    const std::string& getTransid() const { return transid; }
    // The local address this side announces (mylocalip, from message 8037); controller's thread.
    const std::string& getMyLocalIp() const { return mylocalip; }

    // Stamped by the container on every lookup; read by its idle clean-up.
    void setLastAccessTime();
    uint64_t getLastAccessTime() const { return lastAccessTime.load(); }
    // Test hook of the clean-up: sets the stamp to a given millisecond value.
    void setLastAccessTimeTo(uint64_t stamp) { lastAccessTime = stamp; }

    // True when the caller runs on this controller's own thread.
    bool isOwnThread() const { return m_ioServicePool.runningInThisThread(); }

    // Runs fn on the controller's thread, after everything posted before; the call keeps the controller alive.
    // While the calling thread has an InvokeBatch open, fn waits in it.
    void post(std::function<void(CRemoteController&)> fn);
    // The same for a caller that then waits for fn: what the open batch holds goes first, fn right after it.
    void postNow(std::function<void(CRemoteController&)> fn);

    // Holds the work that one invoke posts to sessions until the invoke has answered all its steps, then posts it
    // as one task per session, in the order it was posted. So the front-end has every answer of an invoke before
    // any notice of the work the invoke started, and no event of the network runs between the steps of one
    // invoke (a parameter sent beside a start is in force before the relay server's first answer). Opened on the
    // invoking thread for the length of one invoke.
    class InvokeBatch {
    public:
        InvokeBatch();
        ~InvokeBatch();
        InvokeBatch(const InvokeBatch&) = delete;
        InvokeBatch& operator=(const InvokeBatch&) = delete;
        // Posts what the calling thread's open batch holds so far (nothing when none is open).
        static void flush();

    private:
        friend class CRemoteController;
        bool owner = false;
        std::vector<std::pair<std::shared_ptr<CRemoteController>, std::vector<std::function<void(CRemoteController&)>>>>
            held;
    };

    // --- Invoker, status, settings (controller's thread unless noted) ---

    // Stores callback and context and sets up the command connection to serverAddr (an IP address); the
    // container's TLS port replaces serverPort in TLS mode. Nothing connects yet.
    virtual void InitRemoteInfo(bool asDriver, const std::string& serverAddr, int serverPort, EngineCallback callback,
                                void* context);
    // Raises a notice to the invoker (any thread; as a rule the controller's).
    void NoticeToInvoker(eRemoteNotice notice, const std::wstring& text);
    void NoticeToInvoker(eRemoteNotice notice) { NoticeToInvoker(notice, noticeText(notice)); }
    // Any thread; only reads. 0 idle, 11 a controlling viewer, 12 a watching viewer, 2 the screen-server side.
    int GetStatus(int& connState) const;
    // True when the relay server in use is not in authList (an empty list allows every server).
    bool isInvalidAuth() const;
    void SetAppChannel(eAppChannel channel, bool done);
    uint32_t getAppChannels() const { return appChannels; }
    bool IsNeedStartRemote() const { return (appChannels & eAppChannel_Remote) != 0; }
    bool IsNeedStartCargohold() const { return (appChannels & eAppChannel_Cargohold) != 0; }
    bool IsConnected() const { return connectState.load() == 2; }
    bool IsConnecting() const { return connectState.load() == 1; }
    bool isAsSupporter() const;
    // Any thread.
    bool isInited() const { return inited.load(); }
    bool initedAsDriver() const { return initDriver.load(); }
    // Taken at once on the invoking thread, so that the next invoke's side check sees it even while the posted
    // InitRemoteInfo has not run yet.
    void markInited(bool asDriver) {
        initDriver = asDriver;
        inited = true;
    }
    bool GetReconnectFlag() const { return isRetrying.load(); }
    int getConnectState() const { return connectState.load(); }
    // Set by the engine API once the relay server's address is resolved, before InitRemoteInfo is posted:
    // calls that need the command connection are refused while it is false. Any thread.
    void markRelayServerKnown() { relayServerKnown = true; }
    bool hasRelayServer() const { return relayServerKnown.load(); }
    // True while the command channel is connected and its socket open: it then sends keep-alives, so the
    // session counts as active for the idle clean-up. Any thread.
    bool isCommandChannelAlive() const;
    static int SetProxy(int proxyType, const std::wstring& server, int port, const std::wstring& user,
                        const std::wstring& password, const std::wstring& domain);

    // --- Session start and stop ---

    virtual void StartRemote(bool isViewer, bool isControl, int quality, const std::wstring& myName,
                             const std::wstring& peerName);
    void realStartRemote();
    void doStartViewer();
    void doStartServer();
    // Starts the connect of the command channel when it is neither connected nor connecting; always true.
    bool StartRemoteRequest();
    void prepairForRemote();
    // The main channel's remote side stands: starts this side's sibling program.
    bool StartScreenhost();
    bool StartVNCServer();
    bool StartVNCViewer();
    virtual void StopRemote(bool full);
    void doStopViewer();
    void doStopServer();
    bool StopVNCViewer();
    bool StopVNCServer();
    virtual void DisConnect();
    // File transfer on this machine: forClient true starts the client of the partner's files (once the
    // command channel is up and the partner announced its FTP port), false only needs the command channel.
    virtual void StartCargohold(bool forClient);
    void doStartCargohold();
    void doStartCargoholdForServer();
    // Per-session parameters 5-9, 11 and 13-16; others are ignored.
    virtual void SetParam(int paramFlag, const std::wstring& paramValue);
    // Time limits of the session; posted by the container every second. Acts on the viewer side of a
    // connected, running session only.
    virtual void checkRemoteTimeout();
    // The param text of notice 12 for a timeout of the given type.
    static std::wstring timeoutNoticeText(int type, uint64_t waitInterval, int64_t inactiveLimit, int64_t totalLimit);
    // Recording; called on the engine API's thread. 0 done, 5 not applicable, 10 recording forbidden. The
    // controller's thread decides. With lateAnswer set, a decision that does not come within a short wait is
    // answered by lateAnswer(code) on the controller's thread and kRecordAnswerLater is returned at once, so
    // that a busy session never holds the invokes of others; without it the call waits up to 10 s, and a
    // request not decided by then is answered 5 and dropped.
    static constexpr int kRecordAnswerLater = -1;
    virtual int RecordEvent(int eventType, const std::wstring& savepath, int fps, int quality, int showtime,
                            int recordType, std::function<void(int)> lateAnswer = {});
    // Called by the container's clean-up under its exclusive lock: true when a recording was told to stop.
    virtual bool TryStopRecording();
    // Every 2 s while a recording runs on the viewer side: pauses it while the viewer window is minimised and
    // resumes it when the window is back; ends when no viewer window is known. Controller's thread.
    void timeCheckVNCViewHandle();
    // Message 8043 from this side's recorder: notice 7, and for a finished recording its upload.
    void onRecordReport(uint64_t state, const std::string& path);
    // The recorder, none before the first accepted start; any thread.
    std::shared_ptr<screen_recorder> getRecorder() const;

    // --- Engine events (posted by CommunicateBase) and data-connection results; controller's thread ---

    void OnWrapperMessage(uint32_t message, uint64_t param, const std::string& text) override;
    void OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text) override;
    void OnDataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) override;
    // Drop the events of a command connection, or of a data connection, that has been replaced (logged); the
    // others go on to OnCmdNetEvent / OnDataNetEvent.
    void OnCmdNetEventFrom(uint64_t source, uint32_t event, uint64_t param, const std::string& text) override;
    void OnDataNetEventFrom(uint64_t source, bool fromLocal, uint32_t event, uint64_t param,
                            const std::string& text) override;
    void OnDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection, uint32_t myPairId,
                            uint32_t partnerPairId) override;
    void OnLocalPortConnected(ConnectionPtr connection, int dstport) override;
    // True when a reconnection was scheduled.
    bool onConnectDisconnected(bool isCmdChannel, bool isFromLocal);
    // Data channels and direct attempts.
    void buildDataChannel(uint32_t own, uint32_t partner);
    void buildDirectConn(bool forUpnp, bool forConnect, uint32_t own, uint32_t partner);
    void OnDataChannelEstablished(const std::string& text, const char* channelName, bool relayed);
    void StartCommonRelay(const std::shared_ptr<local_relay_pair>& pair);
    bool canDataNetConnState(eDataNetConnState kind);
    void forbidDataNetConnState(eDataNetConnState kind);
    void resetReadyState();
    void ReConnect(bool isCmdChannel, bool isFromLocal);
    // A reconnection of the lost command channel ends without it: the session ends as a disconnect does, and the
    // invoker hears notice 5, so that every "reconnecting." has its outcome.
    void giveUpReconnection(const char* why);

    // Post the two calls above onto the controller's thread (how data connections reach it).
    void postDirectConnResult(bool success, bool forConnect, bool forUpnp, ConnectionPtr connection, uint32_t myPairId,
                              uint32_t partnerPairId);
    void postLocalPortConnected(ConnectionPtr connection, int dstport);

    // The direct head of this side, kind "a" on the side that drives the session, "b" on the other, sealed
    // with the partner's key (unsealed for a partner that announced none): the head of an outgoing direct
    // connection and the answer of an accepted one. Called on the network io thread too.
    std::string getDirectResponseConnString(bool forUpnp, uint32_t myPairId, uint32_t partnerPairId) override;
    // A direct head sealed with this side's key and a nonce not used before; network io thread.
    std::string sealDirectHead(const std::string& head, const std::string& binding) override;
    bool admitDirectHead(const std::uint8_t* head, const std::string& binding) override;
    bool directHeadsSealed() const override;
    // This side's key for direct heads, drawn anew each time it is announced (8038), and the partner's, as its
    // 8038 gave it: an empty one (a partner without the proof) leaves the heads unsealed until a key comes; once
    // a key came, they stay sealed.
    std::string newDirectKey();
    void setPartnerDirectKey(const std::string& key);

    // --- Notices of the sibling programs (posted by the message pump); controller's thread ---

    void OnReceiveWindowsMessageFromVnc(uint32_t window, uint32_t message) override;
    void OnVncHandleNotice(uint32_t window);
    // Tells the viewer program its title and control mode and the partner the mode (8044).
    void NoticeVNCControl();
    // The viewer asks for file transfer; taken up by the file-transfer start.
    void OnReceiveStartCargoholdFromViewer() override;

    // --- Data channels ---

    // Pair 1, the main channel.
    std::shared_ptr<local_relay_pair> GetRemotePair() const;
    // Whether pair 1's local connection exists and is open (the port is only logged); any thread.
    bool IsLocalConnected(int port) override;
    long long commandChannelUpMs() const override;
    uint32_t GetNewRelayPairId() { return ++relayPairIdCounter; }
    bool isVncInnerRelay() const { return conn_names::isVncInnerRelay(relaymode); }

    // The command connection (none before InitRemoteInfo); controller's thread.
    const std::shared_ptr<local_cmd_connection>& getCmdConnection() const { return cmdConnection; }

protected:
    // The millisecond clock of the time limits; tests drive it.
    virtual uint64_t currentStamp();
    // The viewer window as the message pump knows it (tests answer for the pump).
    virtual bool viewerWindowExists();
    virtual bool viewerInForeground();
    // The last input in the viewer; the current time when the pump knows none.
    virtual uint64_t viewerLastInput();
    virtual void setViewerLastInput(uint64_t stamp);
    // Flag 11: a new control mode, applied only on a connected, running session.
    void changeControlType(int wanted);
    // The process's 127.0.0.1 listener for the client: started once, its port (0 when it could not listen).
    virtual int startClientListener();
    // Starts the client at the listener's main port (the wrapper); stops it. Tests record.
    virtual eStartExternalResult startCargoholdClient(int mainPort);
    virtual void stopCargoholdClient();
    virtual bool cargoholdClientRunning();
    // Reaps the client when it ends by itself, on this thread (a watcher thread only waits for the end, without
    // reaping, so that the id is never signalled once another process may have it).
    void watchCargoholdClient();
    // code and status as waitid gives them (CLD_EXITED and the exit status, or the signal).
    void onCargoholdClientEnded(pid_t child, int code, int status);
    // A client start that failed, or a client that ended before it opened a channel: notice 11 here, and the
    // partner is told (8030) so that its front-end hears it too.
    void cargoholdClientFailed(const char* reason);
    // The running client opened a connection to the listener for this session since its start.
    bool cargoholdOpenedChannel = false;
    // The partner's 8030 (its client failed) was told to this side's front-end since this side's last serving
    // start: a partner tells nothing new by sending it again, and a side that serves nothing has no client of the
    // partner's to hear of.
    void onPartnerClientFailed();
    bool partnerClientFailureTold = false;
    // Sends one relay message over the command channel; dropped (logged) when there is none. Tests record.
    virtual void sendRelayMessage(uint16_t id, uint64_t param, const std::string& text);
    // What the data-path choice asks of the direct-connection manager (tests answer for it).
    virtual int directLocalPort();
    virtual int directPublicPort();
    virtual bool directLocalSsl();
    virtual bool directCanTryConnect(bool forCheckNoticeOther);
    virtual bool directSupportUpnp(bool forCheckNoticeOther);
    // Whether this session takes direct paths at all (its own direct parameter).
    virtual bool directAllowed();
    // Opens the connect side of an attempt; answers the connection's source id (0: none).
    virtual uint64_t directStartRemote(bool forUpnp, const std::string& ip, int port, const std::string& connflag,
                                       const std::shared_ptr<local_relay_pair>& pair);
    // The listen side of an attempt: the pair waits for the partner's connection.
    virtual void directExpect(const std::shared_ptr<local_relay_pair>& pair, uint32_t partner, bool forUpnp);
    virtual void directCancel(uint32_t own);
    // Starts the embedded FTP server (once per process) and answers its port; tests answer for it.
    virtual int startFtpServer();
    virtual int ftpServerPort();
    virtual bool isFtpServerPort(int port);
    // A new common pair with the next free id, named for the side that opened it ('0' this side, '1' the
    // partner); the caller fills it in and registers it.
    std::shared_ptr<local_relay_pair> newCommonPair(char side);
    // The client side keeps spare common pairs open ahead of its next connections: the partner builds its end as
    // for any request, but connects to its FTP server only when a connection takes the spare. Only a spare the
    // partner has answered is taken (a partner that does not keep spares never answers), one that stands first.
    // One spare while the pairs are relayed; two once a common pair went direct, whose link stands only some
    // three round trips after the open (answer, connect, heads), while the client opens its next data
    // connection two round trips after the last (PASV, then the command).
    void openSparePair();
    bool takeSparePair(const ConnectionPtr& connection, int dstport);
    // The spare a connection takes, no longer waiting among the spares: an answered one whose link stands first,
    // else the oldest answered one; none when no spare is answered.
    std::shared_ptr<local_relay_pair> pickSpare();
    // The partner's FTP server opened a passive port for the client (its 227 on a control connection of the
    // client): a spare is taken for the data connection that will come to that port, and the partner told at once,
    // so that its side connects to its FTP server while the reply is still on its way to the client.
    void onPassiveReply(int dstport);
    // The client's connection to such a port takes the spare taken for it ahead.
    bool takeSpareAhead(const ConnectionPtr& connection, int dstport);
    std::map<int, uint32_t> sparesAhead; // the partner's passive port, the spare taken for it
    size_t spareDepth() const { return commonPairsDirect ? 2 : 1; }
    // The partner's request for a spare, or the one that takes a spare of this side into use.
    void openPartnerSpare(uint32_t partner);
    // Whether the pairs opened for the partner's requests (open and pending) have reached the session's cap
    // ("partner_pairs_max"); a request over it is refused, and logged once per interval with the count left out.
    bool partnerPairsFull(int dstport);
    log_budget partnerPairsLog{1, std::chrono::seconds(10)};
    // The lines of the relay's and the partner's messages (OnWrapperMessage): a normal session writes far fewer.
    log_budget relayMessageLog{200, std::chrono::seconds(10)};
    // The partner's screen-server kind from its last 8035 (with partnerlocalip); -1 before any.
    int partnerCoreKind = -1;
    void takePartnerSpare(uint32_t own, uint32_t partner, int dstport);
    // Stops the spares nobody took (the session ends).
    void stopIdleSpares();
    struct spare_slot {
        uint32_t id;
        bool answered;
    };
    std::vector<spare_slot> spares; // oldest first
    bool opensSpares = false;       // this side's client connections come through this session
    bool commonPairsDirect = false; // a common pair of this session went direct
    // The pair of an id, or empty.
    std::shared_ptr<local_relay_pair> findPair(uint32_t id) const;
    // The relayed data port: the TLS port when forced or in TLS mode, else the relay's port.
    int relayDataPort();
    // Non-supporter side, before a message after which the supporter may connect to this side's direct
    // listener for the pair: the pair waits (on the path this side announced first).
    void expectPartnerConnect(uint32_t own, uint32_t partner);
    // Ends every direct attempt and wait of the session (its channels are going).
    void cancelDirectAttempts();
    void handleDataConn7998(const std::string& text);
    void handleRelaySettings(const std::string& text);
    // Arms a timer; its handler runs on this thread when the wait expires, and at once when the timer is
    // cancelled or armed again for another handler (the waiting operation is not lost), once either way; never
    // once the controller is going away. disarmTimer cancels and drops the waiting handler (a stop, a pause).
    void armTimer(boost::asio::steady_timer& timer, std::chrono::milliseconds delay, std::function<void()> handler);
    void disarmTimer(boost::asio::steady_timer& timer);
    struct timer_op {
        std::function<void()> fn; // emptied when it runs or is dropped
    };
    std::map<const boost::asio::steady_timer*, std::shared_ptr<timer_op>> timerOps;
    // The command connection's steps: start the connect, stop it after its delay, whether its socket is open
    // (any thread).
    void startCommandConnect();
    void disconnectCommandConnection();
    bool commandSocketOpen() const;
    // The record upload of a notice of the viewer side (session id and record address set).
    virtual void postRecordUpload(eRemoteNotice notice, const std::wstring& text);
    // Tells the upload manager that the invoker named this recording address (flag 6): rows of the history may go
    // there. Tests record.
    virtual void nameRecordingAddress(const std::string& url);
    // Hands a finished recording to the upload manager (session id and recording address set).
    virtual void postMp4Upload(const std::string& path, int64_t startTime, uint32_t elapsedSeconds,
                               uint32_t recordedSeconds);
    // Whether the message pump reports this session's viewer window minimised; tests answer for it.
    virtual bool viewerWindowMinimised();
    // RecordEvent's work, on the controller's thread.
    int recordEventHere(int eventType, const std::wstring& savepath, int fps, int quality, int showtime,
                        int recordType);

    // Identity and invoker.
    const std::wstring identifier;
    const std::string identifierUtf8;
    const int controllerid;
    const std::string transid;
    controller_host& host;
    EngineCallback invokerCallback = nullptr;
    void* invokerContext = nullptr;
    mutable std::mutex invokerMutex; // notices may be raised off the controller's thread
    std::atomic<bool> inited{false};
    std::atomic<bool> initDriver{false};
    std::atomic<bool> relayServerKnown{false};
    std::atomic<uint64_t> lastAccessTime{0};

    // Session request.
    bool isViewer = false;
    std::atomic<int> controltype{0};
    int quality = eVncQuality_Low;
    std::wstring myName, peerName, titlePrefix;
    eDataRelayMode relaymode = eDataRelayMode_Default;
    uint32_t viewerHwnd = 0;
    uint32_t appChannels = 0;
    bool stopRequested = false;

    // Connections and their state. The relay pairs (pair 1 the main channel) join with the data channels.
    std::shared_ptr<local_cmd_connection> cmdConnection;
    std::string relayHost; // the relay server as given to the command connection (realPort in TLS mode)
    int relayPort = 0;
    std::atomic<int> connectState{0}; // 0 not connected, 1 connecting, 2 connected
    std::atomic<long long> connectedAtMs{0}; // steady clock, of the last handshake (1001)
    std::atomic<long long> partnerHeardAtMs{0}; // steady clock, of the partner's last date (8048)
    std::atomic<bool> isRetrying{false};
    int nRetryTimes = 0;
    uint32_t relayPairIdCounter = 1;
    eDataNetConnState eCurrConnState = eDataNetConnState_Default;
    bool WaitingForRemote = false, RecvCheckInfo = false;
    int remoteChannelReady = 0, localChannelReady = 0;
    int partnerVersionDate = 0;

    // What the relay server gives after the handshake (message 8037).
    std::string mylocalip, mypublicip, partnerpublicip;
    bool forbidupnp = false, forbiddirect = false, forcetransferssl = false, directsslwithset = false;
    bool forbidrecord = false, enablereconnect = false;
    int reconnecttimes = 0, reconnectinterval = 0; // the interval in milliseconds
    int enablecargohold = 0;
    std::string authList;

    // The screen program of the current start (remote_controller_screen.cpp). It has passed once, on the
    // screen-server side, it took the gate's password, and on the viewer side, its first bytes came through the
    // main channel. Until then a ready channel neither ends a reconnection nor raises its success notice (2 on
    // the screen-server side, 3 on the viewer side), which waits; a screen program the gate refuses is a failed
    // start, counted toward the reconnect limit.
    bool screenPassed = false;
    bool remoteSuccessWaits = false, peerglassSuccessWaits = false;
    unsigned screenStartSeq = 0; // the screen server's starts: the gate's word on an earlier one is dropped
    // The gate's refusals since the screen program last passed, and the last one's cause: logged once, when the
    // screen-server side stops (at the reconnect limit, or stopped meanwhile by the partner or the invoker).
    int screenRefusals = 0;
    std::string screenRefusedCause;
    void reportScreenRefusal();
    void resetScreenOutcome();
    // Before the screen server's start: the gate reports to this controller, for this start.
    void armScreenGate();
    void onScreenGateOutcome(unsigned start, bool passed, const std::string& cause);
    void onScreenBytes(bool fromLocal);
    // The channel's halves or the screen program moved on: a reconnection ends, waiting notices go out.
    void onScreenProgress();

    // What the partner announces (messages 8035 and 8038).
    std::string partnerlocalip;
    int partnerlocalport = 0, partnerpublicport = 0, partnersupportupnp = 0, partnersupportdirect = 0;
    int partnerfileport = 0;
    // Whether the partner's 8038 arrived since the command channel's connect started: only then does a
    // partnerfileport of 0 mean that the partner serves no files.
    bool partnerPortsKnown = false;
    // A client start found the channel up before the partner's ports: their 8038 runs it. The partner's core
    // (8035) and ports (8038) may come in either order.
    bool cargoholdWaitsForPorts = false;
    // What this side announced in its 8038: it accepts direct connections on its listener / its mapped port.
    bool announcedDirect = false, announcedUpnp = false;
    // The session's direct attempts: the keys of its heads, the attempt under way per pair and its fallback,
    // the kinds that failed (and how often). Its fallbacks wait on this controller's timers.
    direct_attempts directAttempts{
        transid,
        {&getIOService(),
         [this](boost::asio::steady_timer& timer, std::chrono::milliseconds delay, std::function<void()> handler) {
             armTimer(timer, delay, std::move(handler));
         },
         [this](boost::asio::steady_timer& timer) { disarmTimer(timer); }}};
    // An outgoing direct connect may take directAttempts.connect_base plus four round trips to the relay (at least
    // one lost SYN is sent again within it).
    std::chrono::milliseconds directConnectLimit() const;
    std::chrono::milliseconds relayRoundTrip() const;
    std::atomic<int> partneridentityid{0};
    bool resultdirectsslflag = false;
    // Whether this side drives the session (the command connection's driver flag), for other threads.
    std::atomic<bool> asSupporter{false};

    // Per-session parameters and time limits.
    std::string recordUrl, mp4url, sessionid;
    int forbidcargohold_by_local = 0, speed_limit = 0;
    // Set once this side's own front-end started the file transfer as the serving side (invoke 2048 with
    // isViewer 0): only then, with the relay server's consent (g=1) and without flag 8, are files served.
    bool servesFiles = false;
    // This side runs the file-transfer client or serves its files for the session.
    bool fileTransferActive();
    // The reconnection under way is for the file transfer that the lost command channel carried: it goes on to
    // its outcome even when the client ends meanwhile.
    bool filesRideReconnect = false;
    // The connect under way failed (1002 or 1004): during a reconnection the command connection's own end (1005)
    // that follows is the end of that attempt, not the loss of a channel that stood.
    bool connectAttemptFailed = false;
    // The partner's own 8029 closed the command channel (not the relay's word that the partner's side is gone).
    bool partnerClosed = false;
    // This side's own disconnect is under way (from DisConnect until the next connect starts): what its stop
    // closes is no broken transfer and no sign of the partner's going, and the relay's word that the partner's
    // side went (the partner closing after this side's 8029) is no partner gone.
    bool ownStop = false;
    // Whether the partner is still there (its timers on this thread), and what the watch needs of the session.
    partner_watch partnerWatch;
    std::weak_ptr<const void> watch_keepalive() override { return weak_from_this(); }
    long long watch_now_ms() const override;
    int command_state() const override { return connectState.load(); }
    long long command_connected_at_ms() const override { return connectedAtMs.load(); }
    std::chrono::milliseconds relay_round_trip() const override { return relayRoundTrip(); }
    reconnect_settings partner_reconnect() const override {
        return {enablereconnect, reconnecttimes, reconnectinterval};
    }
    bool own_stop() const override { return ownStop; }
    void send_probe(uint64_t seq) override;
    void notice_transfer_broken() override;
    void stop_idle_spares() override { stopIdleSpares(); }
    void end_session_without_partner() override;
    const std::string& watch_log_tag() const override { return transid; }
    // A common pair of the client to the partner's port dstport: a control connection's replies are followed.
    void watchControlReplies(const std::shared_ptr<local_relay_pair>& pair, int dstport);
    bool mayServeFiles() const { return servesFiles && enablecargohold == 1 && forbidcargohold_by_local == 0; }
    // The ports of this side's last 8038, sent again with the file port when the serving start or flag 8 comes later.
    int announcedLocalPort = 0, announcedPublicPort = 0;
    bool portsAnnounced = false;
    void sendPortAnnouncement();
    // Once the ports were announced, announces them again for what this side serves now (the FTP server
    // started first when it serves files); before that the first announcement will carry it.
    void announceFileServing();
    // Limits in seconds, compared as unsigned milliseconds: a negative one never expires.
    int64_t maxRemoteSeconds = 0, maxInActiveSeconds = 0;
    uint64_t autoCloseAfterNoticeInterval = 0;
    int currtimeouttype = eRemoteTimeout_None;
    uint64_t inactiveSince = 0, remoteStartTime = 0, timeoutNoticeTime = 0; // millisecond stamps

    // The data channels by pair id; pair 1 (the main channel) lives as long as the controller.
    std::map<uint32_t, std::shared_ptr<local_relay_pair>> relayPairs;
    // Common pairs this side opened that the partner has not answered yet (pair id, the partner's port): an open
    // sent just before the command channel was taken for dead is lost with it, and goes again once the partner
    // is heard on the new channel.
    std::map<uint32_t, int> unansweredOpens;
    void reannounceOpens();
    std::shared_ptr<local_relay_pair> mainPair;

    // The sibling programs' wrappers; the file-transfer wrapper and the screen recorder join with their parts.
    CVNCServerWrapper serverWrapper;
    CVNCViewerWrapper viewerWrapper;
    CCargoholdWrapper cargoholdWrapper;
    // One timer per purpose: the delayed restart, the second control notice to the viewer, the reconnection.
    boost::asio::steady_timer restartTimer;
    boost::asio::steady_timer noticeTimer;
    boost::asio::steady_timer reconnectTimer;
    // The viewer-window check of a running recording.
    boost::asio::steady_timer recordCheckTimer;
    std::chrono::milliseconds recordCheckInterval{2000};
    // Set once by the first accepted recording start; read through std::atomic_load from other threads.
    std::shared_ptr<screen_recorder> recorder;
    int64_t starttime = 0;
    std::atomic<bool> finishing{false}; // set by finishForExit: no timer is armed any more

    // The command connection's id, the id part of every connection string of the session.
    const std::string cmdConnId{"800000000"};
};
