#pragma once
// The message pump: a websocket endpoint on 127.0.0.1 through which the sibling programs of every session
// report their window state and receive the controller's orders. Messages are "identity#command#value#f4#f5"
// text frames; the identity is a controller id. One pump per process, owned by the controller container; its
// one thread runs the listener, every connection and every send. A connection may speak for an identity only
// when its peer is a process this service started for that session (the admission check).
// Controllers call the accessors and the order functions from their own threads.

#include "common/io_service_pool.h"
#include "common/log_budget.h"
#include "network/peer_admission.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Command numbers of the pump's messages.
enum eWebsocketCmd {
    eWebsocketMinimised = 1,
    eWebsocketLastInput = 2,
    eWebsocketForeground = 3,
    eWebsocketNoticeCargohold = 4,
    eWebsocketControlEnabled = 5,
    eWebsocketViewOnly = 6,
    eWebsocketTitle = 7,
};

// Notices the pump gives to the controller of an identity.
enum : uint32_t {
    APP_VIEWER_WINDOW = 35777,
    APP_VIEWER_EXIT = 35778,
};

class pump_session;

class WndMessagePump : public IOServiceBase {
public:
    using conn_id = uint64_t;

    struct RemoteInfo {
        conn_id connection = 0;
        bool minimised = false;
        bool foreground = true;
        uint64_t lastInput = 0;
    };

    // Where the pump's notices go; the default posts them onto the controller of the identity. A window notice
    // carries (identity, 1000, 35777 or 35778); a file-transfer request (identity, 0, 0). True when a
    // controller took it.
    using notice_sink = std::function<bool(int identity, uint32_t window, uint32_t message)>;

    WndMessagePump();
    ~WndMessagePump() override;

    // The bound port (the port of the current bind attempt until one succeeds); any thread.
    int getPort() const { return port_.load(); }
    bool isListening() const { return listening_.load(); }
    // The port once the pump listens, waiting for that up to the limit (the bind runs on the pump's thread just
    // after start): a sibling program started with the port of a bind not made yet could never reach the pump.
    // Any thread but the pump's.
    int waitPort(std::chrono::milliseconds limit);
    // The window handle of this platform: always 0.
    uint32_t getHWND() const { return 0; }

    // Orders to a sibling program; they only post the send onto the pump thread.
    int SetWindowText(int identity, uint32_t window, const wchar_t* title);
    void NoticeControl(int identity, uint32_t window, bool enable);
    WndMessagePump* InitMessageWnd() { return this; }
    int ShowWindow(int identity, uint32_t window, int command);
    bool isWindow(int identity, uint32_t window);
    bool isIconic(int identity, uint32_t window);
    bool getIsForeGroundWindow(int identity, uint32_t window);
    uint64_t getLastInputTime(int identity);
    void setLastInputInfo(int identity, uint64_t time);

    // Test hooks: who may speak for a session (default: processes registered for it), where notices go.
    void setAdmission(admission_check check);
    void setNoticeSink(notice_sink sink);
    bool hasRecord(int identity);

    // Pump thread: one message of a connection; the close of a connection; one send.
    void OnReceive(conn_id connection, const std::string& text);
    void onClosed(conn_id connection);
    void sendData(int identity, const std::string& text);

    // The message text of an order: "%d#%d#%s#%s#%s".
    static std::string formatMessage(int identity, int command, const std::string& value);
    // Fields of a message split at every "#", empty ones kept.
    static std::vector<std::string> splitFields(const std::string& text);

private:
    friend class pump_session;
    void OnWindowsMessageLoop();
    void bind_attempt(int attempt);
    void do_accept();
    void on_accept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
    conn_id register_session(const std::shared_ptr<pump_session>& session);
    bool admitted(conn_id connection, int identity);
    bool notify(int identity, uint32_t window, uint32_t message);

    // Set once the pump closes; connections hold it, so their late completions can tell.
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<int> port_{0};
    std::atomic<bool> listening_{false};
    std::mutex listen_lock_; // with listen_cv_: waitPort's wait for the bind
    std::condition_variable listen_cv_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    boost::asio::steady_timer retry_;

    // Pump thread only: live connections and the peers' processes found at accept.
    std::map<conn_id, std::weak_ptr<pump_session>> sessions_;
    conn_id next_conn_ = 0;
    // Owner look-ups of new connections still on the look-up worker (their answers are posted to the pump).
    std::shared_ptr<std::atomic<int>> lookups_ = std::make_shared<std::atomic<int>>(0);
    // The lines about failed and refused connections and about connections not admitted yet.
    log_budget connection_log_ = log_budget::for_refusals();

    std::mutex lock_; // guards remotes_, admission_ and sink_
    std::map<int, std::shared_ptr<RemoteInfo>> remotes_;
    admission_check admission_;
    notice_sink sink_;
};
