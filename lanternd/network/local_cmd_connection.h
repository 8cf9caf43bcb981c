#pragma once
// The command channel of one session to the relay server: connect (an IP literal, no name lookup), optional TLS
// handshake with server verification, the 78-byte connection string, the 334-byte reply, then frames both ways.
// Everything runs on the io_context it was built with (the container's network io thread); the owner (the
// session controller) posts startConnect there, and invokeCall, DisConnect and stop may be called from any
// thread. Events and received frames reach the controller of the session identifier through CommunicateBase.

#include "common/communicate_base.h"
#include "network/base_connection.h"
#include "network/io_buffer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

class local_cmd_connection : public base_connection,
                             public CommunicateBase,
                             public std::enable_shared_from_this<local_cmd_connection> {
public:
    // The channel's periods; tests shorten them. The relay server answers no keep-alive, so a keep-alive only
    // keeps an idle channel from looking abandoned; a dead link (a dead route sends no reset) is noticed by the
    // system's own keep-alive, which the relay's system answers (base_connection::enable_link_probes): the
    // channel's read fails within seconds and the owner's reconnection starts.
    struct timing {
        std::chrono::milliseconds check{500};             // the periodic check
        std::chrono::milliseconds heartbeat_after{20000}; // ready and this long without traffic: keep-alive
        std::chrono::milliseconds setup_limit{10000};     // before ready and this long without progress: give up
        std::chrono::milliseconds disconnect_delay{500};  // DisConnect to stop
    };

    local_cmd_connection(boost::asio::io_context& ioc, boost::asio::ssl::context* tls_context);
    ~local_cmd_connection() override;

    // Set by the owner before startConnect (and again before a later one).
    void setConnInfo(const std::string& host, int port);
    // How long ago the relay's side was last heard in the ready state, in milliseconds: a received byte, or the
    // system's acknowledgement of a keep-alive probe or of sent data (sampled at each periodic check); any thread.
    long long heardAgoMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count() -
               last_rx_ms_.load();
    }
    void setAsDriver(bool driver) { as_driver_ = driver; }
    bool isAsDriver() const { return as_driver_; }
    void setTiming(const timing& t) { timing_ = t; }

    // Connects, handshakes and then reads frames. Runs on the channel's io thread: the owner posts it there.
    // Also used on a stopped channel to reconnect. Returns 0.
    int startConnect();
    // Queues one frame (id, low 32 bits of param, text) from any thread, in call order. It goes out only in the
    // ready state; at any other time it is dropped (logged at Warn). A text over 16,383 bytes is refused.
    void invokeCall(std::uint16_t id, unsigned long param, const std::string& text);
    // Stops the channel after the disconnect delay; frames already handed over go on being written meanwhile.
    void DisConnect();
    // Stops the channel now (on its thread): closes the socket, drops queued frames, raises 1005 once.
    void stop();

    // 1 constructed, 2 connecting or handshaking, 4 ready. For the channel's own thread (and tests).
    int procState() const { return m_nProcState; }
    std::size_t queuedFrames() const { return send_list_.size(); }
    // The round trip to the relay as the kernel measures it on this channel (its smoothed value, taken when the
    // channel connects and at each periodic check, so keep-alives and their answers keep it fresh); zero until
    // measured. Any thread.
    std::chrono::microseconds roundTrip() const { return std::chrono::microseconds(round_trip_us_.load()); }

protected:
    virtual void handle_connect(const boost::system::error_code& ec, unsigned attempt);

private:
    using self_ptr = std::shared_ptr<local_cmd_connection>;

    void fail_connect(const std::string& reason);
    void sample_round_trip();
    void handle_handshake(const boost::system::error_code& ec, unsigned attempt);
    void send_connection_string(unsigned attempt);
    void handle_handshake_write(const boost::system::error_code& ec, std::size_t bytes, unsigned attempt);
    void start_handshake_receive(unsigned attempt);
    void handle_handshake_read(const boost::system::error_code& ec, std::size_t bytes, unsigned attempt);
    void on_handshake_finished(unsigned attempt);

    void read_header(unsigned attempt);
    void handle_header_read(const boost::system::error_code& ec, std::size_t bytes, unsigned attempt);
    void read_payload(unsigned attempt);
    void handle_payload_read(const boost::system::error_code& ec, std::size_t bytes, unsigned attempt);
    void deliver_frame(const std::string& text);
    void fail_read(const boost::system::error_code& ec);

    void doInvokeCall(std::uint16_t id, unsigned long param, const std::string& text);
    void write_data(std::uint8_t* block, std::size_t length);
    void do_write_data();
    void handle_data_write(const boost::system::error_code& ec, std::size_t bytes, unsigned attempt);
    void release_send_list();

    void sample_heard();
    void arm_check(unsigned attempt);
    void handleTimeout(const boost::system::error_code& ec, unsigned attempt);
    void do_disconnect();
    void handleCmdTimeout(const boost::system::error_code& ec, unsigned attempt);
    void do_stop();
    // True when a completion belongs to an earlier connect or the channel has stopped.
    bool stale(unsigned attempt) const { return stopped_ || attempt != attempt_; }

    void heard(clock::time_point at = clock::now()) {
        last_rx_ = at;
        last_rx_ms_.store(std::chrono::duration_cast<std::chrono::milliseconds>(last_rx_.time_since_epoch()).count());
    }

    int m_nProcState = 1;
    clock::time_point last_rx_ = clock::now(); // the relay's side last heard in the ready state
    std::atomic<long long> last_rx_ms_{0};     // the same for other threads (heardAgoMs)
    // The stop of DisConnect has a timer of its own: the periodic check, armed again by a connect that completes
    // meanwhile, must not replace it.
    boost::asio::steady_timer disconnect_timer_{ioc_};
    unsigned attempt_ = 0; // one per startConnect; completions of earlier connects are ignored
    bool as_driver_ = false;
    bool disconnect_pending_ = false;
    timing timing_;

    std::size_t handshake_count_ = 0;
    std::array<std::uint8_t, 334 + 1> handshake_area_{};
    io_buffer recv_buffer_{16384};
    std::size_t header_count_ = 0;
    std::size_t payload_count_ = 0;
    std::size_t payload_length_ = 0;
    std::array<std::uint8_t, 10> header_area_{};
    std::uint16_t frame_id_ = 0;
    std::uint32_t frame_param_ = 0;
    std::list<std::pair<std::uint8_t*, std::size_t>> send_list_;
    std::atomic<std::int64_t> round_trip_us_{0};
};
