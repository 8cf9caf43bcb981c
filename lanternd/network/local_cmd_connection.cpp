/*
 * Drives one outgoing channel as a chain of asynchronous steps: connect, optional TLS handshake,
 * connection string out, fixed-length reply in, then header and payload reads in turn. Each step
 * carries the attempt number it was started with, and its completion returns at once when the
 * channel has stopped or connected anew since. Outgoing frames wait in send_list_ with one write
 * under way at a time, while timer_ watches for silence, missing progress and due keep-alives.
 * Failures end in do_stop, after which startConnect must run again before frames can pass.
 */
#include "network/local_cmd_connection.h"

#include "common/boost_mempool.h"
#include "common/loghelper.h"
#include "common/remote_config.h"
#include "common/singleton.h"
#include "network/cmd_wire.h"

#include <boost/asio/post.hpp>

#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using loghelper::kv;

namespace {

// The request and answer of a common-channel pair, one pair per file of the client: the controller logs the pair
// it opens, so the channel does not log these frames too.
bool per_channel_message(std::uint16_t id) {
    return id == 8046 || id == 8047;
}

// The presence probe and its answer (8031, 8032), sent after every data channel that ends: the controller logs the
// partner's probes on its budget.
bool presence_message(std::uint16_t id) {
    return id == 8031 || id == 8032;
}

} // namespace

local_cmd_connection::local_cmd_connection(boost::asio::io_context& ioc, boost::asio::ssl::context* tls_context)
    : base_connection(ioc, tls_context) {}

// The completions started in this class hold a shared_ptr to it, so the destructor runs only once
// none of them is left. The queued blocks are raw pool memory that the list would not free by
// itself.
local_cmd_connection::~local_cmd_connection() {
    release_send_list();
    LOG_DEBUG(log_tag_) << "local_cmd_connection destructor|" << kv("this", static_cast<const void*>(this));
}

void local_cmd_connection::setConnInfo(const std::string& host, int port) {
    peer_host_ = host;
    peer_port_ = port;
}

// Returns 0 even when the attempt fails at once; the outcome is reported through events. Call it
// on the channel's thread, since it changes the queue, buffers and counters without a lock.
int local_cmd_connection::startConnect() {
    handshake_count_ = 0;
    LOG_INFO(log_tag_) << "local_cmd_connection::startConnect|" << kv("peerip", peer_host_)
                       << kv("peerport", peer_port_) << kv("isssl", is_ssl_) << kv("asdriver", as_driver_);
    if (!stopped_ && m_nProcState != 1) {
        // A connect over a running one: the old socket goes quietly, the new attempt reports for both.
        close();
        timer_.cancel();
        disconnect_timer_.cancel();
    }
    stopped_ = false;
    disconnect_pending_ = false;
    // With stopped_ false again, this number is all that tells old completions from new ones. A
    // read begun in attempt 1 and aborted by the close above completes after the number became 2,
    // so stale(1) drops it instead of stopping the new connection.
    ++attempt_;
    m_nProcState = 2;
    connStatus = status_connecting;
    release_send_list();
    recv_buffer_.clear();
    header_count_ = payload_count_ = 0;

    const auto endpoint = peer_endpoint();
    if (!endpoint) {
        fail_connect("relay address is not an IP address");
        return 0;
    }
    // A TLS stream that has carried one connection cannot be used for the handshake of another, so
    // a reconnect needs a fresh one before the socket is opened.
    if (is_ssl_)
        renew_tls_stream(true);
    const unsigned attempt = attempt_;
    async_connect_socket(*endpoint, [self = shared_from_this(), attempt](const boost::system::error_code& ec) {
        self->handle_connect(ec, attempt);
    });
    return 0;
}

// Raises two events, in this order: connect failed, then stopped from do_stop. handle_connect does
// the same for an error reported by the system.
void local_cmd_connection::fail_connect(const std::string& reason) {
    connStatus = status_not_connected;
    CmdNetEvent(CMD_EVENT_CONNECT_FAILED, 0, "");
    LOG_ERROR(log_tag_) << "local_cmd_connection::handle_connect|" << kv("msg", "connect failed")
                        << kv("peerip", peer_host_) << kv("peerport", peer_port_) << kv("error", reason);
    do_stop();
}

// tcpi_rtt is in microseconds. A failed call or a zero leaves the previous sample in place, also
// across a reconnect, because startConnect does not clear it.
void local_cmd_connection::sample_round_trip() {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(tcp_socket().native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_rtt > 0)
        round_trip_us_ = info.tcpi_rtt;
}

void local_cmd_connection::handle_connect(const boost::system::error_code& ec, unsigned attempt) {
    if (stale(attempt))
        return;
    if (ec) {
        connStatus = status_not_connected;
        CmdNetEvent(CMD_EVENT_CONNECT_FAILED, 0, "");
        LOG_ERROR(log_tag_) << "local_cmd_connection::handle_connect|" << kv("msg", "connect failed")
                            << kv("peerip", peer_host_) << kv("peerport", peer_port_) << kv("rc", ec.value())
                            << kv("error", ec.message());
        do_stop();
        return;
    }
    // Without TCP_NODELAY small frames could be held back until earlier data is acknowledged. A
    // failure here ends the attempt with the stopped event alone.
    if (!set_nodelay()) {
        do_stop();
        return;
    }
    if (!enable_link_probes(true))
        LOG_WARN(log_tag_) << "local_cmd_connection::handle_connect|"
                           << kv("msg", "keep-alive probes not enabled, a dead link goes unnoticed for minutes")
                           << kv("errno", errno);
    // This says only that the TCP connection stands. m_nProcState stays 2 until the reply has been
    // read, which is why doInvokeCall tests both values before it queues a frame.
    connStatus = status_connected;
    note_open();
    touch();
    sample_round_trip();
    // The periodic check starts here, after touch() has restarted the idle time, so its set-up
    // limit covers the TLS handshake, the connection string and the reply, but not the TCP connect
    // before them.
    arm_check(attempt);
    recv_buffer_.clear();
    LOG_INFO(log_tag_) << "local_cmd_connection::handle_connect|" << kv("msg", "connected") << kv("peerip", peer_host_)
                       << kv("peerport", peer_port_);
    // With TLS the connection string has to wait for the handshake, so that it goes out encrypted;
    // handle_handshake continues at the same step as the plain path.
    if (is_ssl_) {
        async_tls_handshake(boost::asio::ssl::stream_base::client,
                            [self = shared_from_this(), attempt](const boost::system::error_code& e) {
                                self->handle_handshake(e, attempt);
                            });
        return;
    }
    send_connection_string(attempt);
}

void local_cmd_connection::handle_handshake(const boost::system::error_code& ec, unsigned attempt) {
    if (stale(attempt))
        return;
    if (ec) {
        LOG_ERROR(log_tag_) << "local_cmd_connection::handle_handshake|" << kv("msg", "hand shake failed")
                            << kv("peerip", peer_host_) << kv("peerport", peer_port_) << kv("err", ec.value())
                            << kv("errmsg", ec.message());
        do_stop();
        return;
    }
    LOG_INFO(log_tag_) << "local_cmd_connection::handle_handshake|" << kv("msg", "hand shake ok");
    send_connection_string(attempt);
}

// Borrows recv_buffer_ for sending, which is possible because no frame is read before the reply is
// complete. The bytes need a home that outlives this method: the local string is gone before the
// asynchronous write ends.
void local_cmd_connection::send_connection_string(unsigned attempt) {
    const std::string conn = cmd_wire::connection_string(as_driver_, m_Identifier, m_strConnId);
    recv_buffer_.clear();
    // clear() has put data() at the start of the storage, and resize() then only moves the end
    // offset, so the copied bytes stay where they are. The string must hold at least
    // kConnStringLen bytes.
    std::memcpy(recv_buffer_.data(), conn.data(), cmd_wire::kConnStringLen);
    recv_buffer_.resize(cmd_wire::kConnStringLen);
    async_write_all(boost::asio::buffer(recv_buffer_.data(), recv_buffer_.size()),
                    [self = shared_from_this(), attempt](const boost::system::error_code& ec, std::size_t n) {
                        self->handle_handshake_write(ec, n, attempt);
                    });
}

void local_cmd_connection::handle_handshake_write(const boost::system::error_code& ec, std::size_t bytes,
                                                  unsigned attempt) {
    if (stale(attempt))
        return;
    if (ec) {
        LOG_ERROR(log_tag_) << "local_cmd_connection::handle_handshake_write|" << kv("msg", "shake hands failed.")
                            << kv("err", ec.value()) << kv("errmsg", ec.message());
        do_stop();
        return;
    }
    touch();
    // Whatever was not reported as written goes out in another round. If 50 of the 78 bytes were
    // written, 28 remain readable and are sent from the new begin; the reply is awaited once
    // nothing is left.
    recv_buffer_.consume(bytes);
    if (recv_buffer_.size() > 0) {
        async_write_all(boost::asio::buffer(recv_buffer_.data(), recv_buffer_.size()),
                        [self = shared_from_this(), attempt](const boost::system::error_code& e, std::size_t n) {
                            self->handle_handshake_write(e, n, attempt);
                        });
        return;
    }
    recv_buffer_.clear();
    start_handshake_receive(attempt);
}

// Reads on from handshake_count_ and asks for no more than the rest of the reply: after 100 of 334
// bytes it asks for 234. Frame bytes that follow directly thus stay in the stream for read_header.
void local_cmd_connection::start_handshake_receive(unsigned attempt) {
    if (handshake_count_ == 0)
        handshake_area_.fill(0);
    async_read_some_any(
        boost::asio::buffer(handshake_area_.data() + handshake_count_, cmd_wire::kReplyLen - handshake_count_),
        [self = shared_from_this(), attempt](const boost::system::error_code& ec, std::size_t n) {
            self->handle_handshake_read(ec, n, attempt);
        });
}

void local_cmd_connection::handle_handshake_read(const boost::system::error_code& ec, std::size_t bytes,
                                                 unsigned attempt) {
    if (stale(attempt))
        return;
    if (ec) {
        LOG_ERROR(log_tag_) << "local_cmd_connection::handle_handshake_read|" << kv("msg", "shake hands failed.")
                            << kv("cmd_read_len", handshake_count_) << kv("err", ec.value())
                            << kv("errmsg", ec.message());
        do_stop();
        return;
    }
    touch();
    handshake_count_ += bytes;
    // The area is one byte longer than the reply, so this index is in range even when the reply is
    // complete. The zero ends the text for notice_text, which gets a pointer without a length.
    handshake_area_[handshake_count_] = 0;
    if (handshake_count_ < cmd_wire::kReplyLen) {
        start_handshake_receive(attempt);
        return;
    }
    std::string text = cmd_wire::notice_text(handshake_area_.data());
    boost::system::error_code local_ec;
    // The overload with an error code is used because a socket that was just reset has no endpoint
    // to give and would otherwise throw. The notice then still goes out, with an empty mylocalip.
    const auto local = tcp_socket().local_endpoint(local_ec);
    const std::string local_ip = local_ec ? std::string() : local.address().to_string();
    if (local_ec)
        LOG_WARN(log_tag_) << "local_cmd_connection::handle_handshake_read|" << kv("msg", "no local address")
                           << kv("err", local_ec.message());
    text += "&mylocalip=" + local_ip;
    LOG_INFO(log_tag_) << "local_cmd_connection::handle_handshake_read|" << kv("cmd_read_len", handshake_count_)
                       << kv("notice", text);
    // The notice precedes the connected event. A frame sent with invokeCall in answer to it is not
    // lost: it is posted, so it runs after this handler, when the state is already 4.
    MessWrapper(UM_NOTICE_PUBLICIP, 0, text);
    on_handshake_finished(attempt);
}

void local_cmd_connection::on_handshake_finished(unsigned attempt) {
    release_send_list();
    // From here on doInvokeCall accepts frames and handleTimeout applies the rules of the ready
    // state. heard() sets last_rx_ to now, so that silence is not counted from an earlier
    // connection.
    m_nProcState = 4;
    heard();
    LOG_INFO(log_tag_) << "on_handshake_finished_with_partner|" << kv("procState", m_nProcState);
    header_count_ = 0;
    read_header(attempt);
    CmdNetEvent(CMD_EVENT_CONNECTED, 0, "");
}

void local_cmd_connection::read_header(unsigned attempt) {
    async_read_some_any(boost::asio::buffer(header_area_.data() + header_count_, cmd_wire::kHeaderLen - header_count_),
                        [self = shared_from_this(), attempt](const boost::system::error_code& ec, std::size_t n) {
                            self->handle_header_read(ec, n, attempt);
                        });
}

// Collects the 10 header bytes over as many reads as they take, since TCP may split them anywhere.
// Each part counts both as traffic (touch) and as a sign of life from the relay (heard).
void local_cmd_connection::handle_header_read(const boost::system::error_code& ec, std::size_t bytes,
                                              unsigned attempt) {
    if (stale(attempt))
        return;
    if (ec) {
        fail_read(ec);
        return;
    }
    touch();
    heard();
    header_count_ += bytes;
    if (header_count_ < cmd_wire::kHeaderLen) {
        read_header(attempt);
        return;
    }
    header_count_ = 0;
    const cmd_wire::frame_header h = cmd_wire::decode_header(header_area_.data());
    frame_id_ = h.id;
    frame_param_ = h.param;
    // The length comes from the other side, and the payload goes into a buffer of fixed size, so
    // it is tested before a single payload byte is read. A frame that is too long ends the
    // channel; it is not skipped.
    if (h.length > cmd_wire::MAX_CLIENT_PACK_LEN) {
        LOG_ERROR(log_tag_) << "local_cmd_connection::handle_header_read|" << kv("MAX_CLIENT_PACK_LEN", h.length)
                            << kv("peerip", peer_host_) << kv("msg", "data len is wrong or too long");
        do_stop();
        return;
    }
    if (h.length == 0) {
        deliver_frame(std::string());
        // The receiver of the frame may have called stop(), which acts immediately on this thread.
        // Reading on a closed socket would only produce an error to log.
        if (!stopped_)
            read_header(attempt);
        return;
    }
    payload_length_ = h.length;
    payload_count_ = 0;
    recv_buffer_.clear();
    read_payload(attempt);
}

// Writes straight into the storage without resize(), so recv_buffer_.size() stays 0 meanwhile and
// payload_count_ alone tells how far the payload has come.
void local_cmd_connection::read_payload(unsigned attempt) {
    async_read_some_any(boost::asio::buffer(recv_buffer_.data() + payload_count_, payload_length_ - payload_count_),
                        [self = shared_from_this(), attempt](const boost::system::error_code& ec, std::size_t n) {
                            self->handle_payload_read(ec, n, attempt);
                        });
}

void local_cmd_connection::handle_payload_read(const boost::system::error_code& ec, std::size_t bytes,
                                               unsigned attempt) {
    if (stale(attempt))
        return;
    if (ec) {
        fail_read(ec);
        return;
    }
    touch();
    heard();
    payload_count_ += bytes;
    if (payload_count_ < payload_length_) {
        read_payload(attempt);
        return;
    }
    // Built with an explicit length, so zero bytes within the payload survive. The text is a copy
    // because the next frame reuses the buffer.
    deliver_frame(std::string(reinterpret_cast<const char*>(recv_buffer_.data()), payload_length_));
    recv_buffer_.clear();
    if (!stopped_)
        read_header(attempt);
}

// An empty heartbeat ends here; its reception has already been counted by the read handlers. One
// that carries text is passed on like other frames.
void local_cmd_connection::deliver_frame(const std::string& text) {
    if (frame_id_ == cmd_wire::UM_HEARTBEAT && text.empty()) {
        LOG_DEBUG(log_tag_) << "local_cmd_connection::deliver_frame|" << kv("wParam", frame_id_)
                            << kv("lParam", frame_param_);
        return;
    }
    // The controller logs each message once (its text cut, on a budget): a frame logged here as well would let a
    // partner's flood fill the log twice as fast.
    MessWrapper(frame_id_, frame_param_, text);
}

// An orderly close by the relay arrives here as well, as end of file, and is handled like a broken
// link. The owner learns of it through the stopped event.
void local_cmd_connection::fail_read(const boost::system::error_code& ec) {
    LOG_ERROR(log_tag_) << "local_cmd_connection::handle_read|" << kv("msg", "read data failed.")
                        << kv("err", ec.value()) << kv("errmsg", ec.message());
    do_stop();
}

// Posts even when called on the channel's own thread, so frames keep their call order and a caller
// inside an event handler does not re-enter the queue. The text is copied into the handler.
void local_cmd_connection::invokeCall(std::uint16_t id, unsigned long param, const std::string& text) {
    boost::asio::post(ioc_, [self = shared_from_this(), id, param, text] { self->doInvokeCall(id, param, text); });
}

void local_cmd_connection::doInvokeCall(std::uint16_t id, unsigned long param, const std::string& text) {
    if (connStatus != status_connected || m_nProcState != 4 || stopped_) {
        LOG_WARN(log_tag_) << "local_cmd_connection::doInvokeCall|" << kv("msg", "channel not ready, message dropped")
                           << kv("wParam", id) << kv("connStatus", connStatus) << kv("procState", m_nProcState)
                           << kv("stopped", stopped_);
        return;
    }
    if (!cmd_wire::fits_frame(text.size())) {
        LOG_ERROR(log_tag_) << "local_cmd_connection::doInvokeCall|" << kv("msg", "text too long for a frame, refused")
                            << kv("wParam", id) << kv("length", text.size());
        return;
    }
    const std::size_t length = cmd_wire::kHeaderLen + text.size();
    // The block belongs to this method until write_data puts it into send_list_. A text of 90
    // bytes needs 100, and that same size must be given back to the pool with the block, so the
    // list stores both.
    auto* block = static_cast<std::uint8_t*>(MemPool::instance()->malloc(static_cast<int>(length)));
    if (!block) {
        LOG_ERROR(log_tag_) << "local_cmd_connection::doInvokeCall|" << kv("msg", "no memory for a frame")
                            << kv("length", length);
        return;
    }
    cmd_wire::encode_frame(id, param, text, block);
    if (id != cmd_wire::UM_HEARTBEAT && !per_channel_message(id) && !presence_message(id))
        LOG_INFO(log_tag_) << "local_cmd_connection::doInvokeCall|" << kv("wParam", id) << kv("lParam", param)
                           << kv("data", loghelper::cut_for_log(cmd_wire::mask_for_log(id, text)));
    write_data(block, length);
}

// Starts a write only when the queue was empty, as two writes at once could mix their bytes on the
// stream. With A being written, B is just appended, and handle_data_write starts it when A is
// done. The frame being written stays at the front until then.
void local_cmd_connection::write_data(std::uint8_t* block, std::size_t length) {
    const bool was_empty = send_list_.empty();
    send_list_.emplace_back(block, length);
    if (was_empty && connStatus == status_connected)
        do_write_data();
}

void local_cmd_connection::do_write_data() {
    const auto& front = send_list_.front();
    const unsigned attempt = attempt_;
    async_write_all(boost::asio::buffer(front.first, front.second),
                    [self = shared_from_this(), attempt](const boost::system::error_code& ec, std::size_t n) {
                        self->handle_data_write(ec, n, attempt);
                    });
}

void local_cmd_connection::handle_data_write(const boost::system::error_code& ec, std::size_t, unsigned attempt) {
    // This test must come before the queue is touched: do_stop or a new connect has already freed
    // the blocks of the old attempt, and the front may now be a frame of the new one.
    if (stale(attempt))
        return;
    if (ec) {
        LOG_ERROR(log_tag_) << "local_cmd_connection::handle_data_write|" << kv("msg", "write data failed.")
                            << kv("err", ec.value()) << kv("errmsg", ec.message());
        do_stop();
        return;
    }
    touch();
    auto front = send_list_.front();
    send_list_.pop_front();
    MemPool::instance()->free(static_cast<int>(front.second), front.first);
    if (!send_list_.empty())
        do_write_data();
}

void local_cmd_connection::release_send_list() {
    for (auto& entry : send_list_)
        MemPool::instance()->free(static_cast<int>(entry.second), entry.first);
    send_list_.clear();
}

// The system acknowledges the relay's answers to its keep-alive probes and to sent data without a byte for the
// channel: those count as hearing the relay too.
void local_cmd_connection::sample_heard() {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(tcp_socket().native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return;
    // tcpi_last_ack_recv is the age of the last acknowledgement in milliseconds. If it says 300
    // while the last byte came 2000 ms ago, last_rx_ moves forward to 300 ms ago; an older
    // acknowledgement never moves it back.
    const auto acked = clock::now() - std::chrono::milliseconds(info.tcpi_last_ack_recv);
    if (acked > last_rx_)
        heard(acked);
}

// The timer fires once, so handleTimeout arms it again on the paths that keep the channel. Setting
// a new expiry cancels a pending wait, whose handler then returns on its error.
void local_cmd_connection::arm_check(unsigned attempt) {
    timer_.expires_after(timing_.check);
    timer_.async_wait([self = shared_from_this(), attempt](const boost::system::error_code& ec) {
        self->handleTimeout(ec, attempt);
    });
}

void local_cmd_connection::handleTimeout(const boost::system::error_code& ec, unsigned attempt) {
    // Once a disconnect is pending only its stop follows, even when this check was already due.
    if (ec || stale(attempt) || disconnect_pending_)
        return;
    const auto idle_time = idle();
    if (m_nProcState == 4) {
        sample_round_trip();
        sample_heard();
        // The system ends the channel once data waits unanswered for the user time-out, but counts from the
        // data's first sending: a frame sent after the link went adds its own delay. Count from the relay's
        // system's last answer instead, so that a dead link ends the channel within the time-out whatever was
        // sent meanwhile.
        const auto limit =
            std::chrono::milliseconds(Singleton<remote_config>::instance()->getLinkKeepAlive().user_timeout_ms);
        const auto unanswered = unanswered_for();
        if (unanswered >= limit) {
            LOG_ERROR(log_tag_) << "local_cmd_connection::handleTimeout|"
                                << kv("msg", "the relay's system answers nothing, stopped")
                                << kv("unanswered_ms", unanswered.count()) << kv("peerip", peer_host_)
                                << kv("peerport", peer_port_);
            do_stop();
            return;
        }
        // Traffic either way counts: a relay server that talks keeps this side from sending keep-alives.
        if (idle_time >= timing_.heartbeat_after) {
            invokeCall(cmd_wire::UM_HEARTBEAT, 0, "");
            // Restarts the idle time without waiting for the write to complete. Otherwise a slow
            // write would let the next check, 500 ms later, queue a second keep-alive.
            touch();
        }
        arm_check(attempt);
        return;
    }
    // The limit is on time without progress, not on the whole set-up: the connect, the sent string
    // and each part of the reply restart it. With a silent relay after the string, the first check
    // that finds 10 seconds or more gives up.
    if (idle_time < timing_.setup_limit) {
        arm_check(attempt);
        return;
    }
    LOG_ERROR(log_tag_) << "local_cmd_connection::handleTimeout|" << kv("m_nProcState", m_nProcState)
                        << kv("peerip", peer_host_) << kv("peerport", peer_port_)
                        << kv("msg", "no progress before the handshake finished");
    CmdNetEvent(CMD_EVENT_CONNECT_TIMEOUT, 0, "");
    do_stop();
}

void local_cmd_connection::DisConnect() {
    boost::asio::post(ioc_, [self = shared_from_this()] { self->do_disconnect(); });
}

// Further calls during the delay change nothing. doInvokeCall does not look at
// disconnect_pending_, so frames that arrive in the delay are still queued; what is unsent when it
// ends is dropped by do_stop.
void local_cmd_connection::do_disconnect() {
    if (stopped_ || disconnect_pending_)
        return;
    LOG_INFO(log_tag_) << "local_cmd_connection::DisConnect|" << kv("listcount", send_list_.size())
                       << kv("procState", m_nProcState);
    disconnect_pending_ = true;
    timer_.cancel();
    const unsigned attempt = attempt_;
    disconnect_timer_.expires_after(timing_.disconnect_delay);
    disconnect_timer_.async_wait([self = shared_from_this(), attempt](const boost::system::error_code& ec) {
        self->handleCmdTimeout(ec, attempt);
    });
}

void local_cmd_connection::handleCmdTimeout(const boost::system::error_code& ec, unsigned attempt) {
    // A startConnect within the delay cancels this timer and raises the attempt number, so the
    // earlier DisConnect cannot stop the new connection.
    if (ec || stale(attempt))
        return;
    do_stop();
}

void local_cmd_connection::stop() {
    if (ioc_.get_executor().running_in_this_thread()) {
        do_stop();
        return;
    }
    boost::asio::post(ioc_, [self = shared_from_this()] { self->do_stop(); });
}

void local_cmd_connection::do_stop() {
    if (stopped_)
        return;
    // Set first, so that the completions aborted by close() are stale and a nested call returns.
    // m_nProcState is not reset here; stopped_ alone makes doInvokeCall refuse frames. The event
    // comes last, when socket, timers and queue are already dealt with.
    stopped_ = true;
    close();
    timer_.cancel();
    disconnect_timer_.cancel();
    release_send_list();
    LOG_INFO(log_tag_) << "local_cmd_connection::stop|" << kv("procState", m_nProcState) << kv("connStatus", connStatus)
                       << kv("peerip", peer_host_) << kv("peerport", peer_port_);
    CmdNetEvent(CMD_EVENT_STOPPED, 0, "");
}
