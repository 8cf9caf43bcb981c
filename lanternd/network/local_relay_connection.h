#pragma once
// One TCP connection of a data channel, in one of six kinds: the remote side relayed through the relay server,
// an outgoing or an accepted direct link to the partner's service, an outgoing or an accepted 127.0.0.1 link to
// a local program, and a connection of the common channel accepted by the local-program listener. It connects
// (or adopts an accepted socket), performs its set-up exchange (TLS, the 78-byte head, on a direct link sealed
// with the session's proof when the partner seals, or the 20-byte common head), then pumps the bytes it reads to its
// partner connection's socket (local_relay_pump.cpp), watches its set-up time and reports every step to the session
// controller. Builders set the kind and hooks on a new connection before they post its first operation;
// from then on everything of it runs on its io_context (the container's network io thread), and changes from
// other threads are posted there.

#include "common/communicate_base.h"
#include "common/log_budget.h"
#include "common/loghelper.h"
#include "ftpfile/ftp_peer_registry.h"
#include "network/base_connection.h"
#include "network/data_heads.h"
#include "network/ftp_reply_watch.h"
#include "network/handler_memory.h"
#include "network/io_buffer.h"
#include "network/peer_admission.h"
#include "network/tls_socket_io.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class local_relay_pair;
class local_relay_connection;
using ConnectionPtr = std::shared_ptr<local_relay_connection>;

class local_relay_connection : public base_connection,
                               public CommunicateBase,
                               public std::enable_shared_from_this<local_relay_connection> {
public:
    // The periods of the set-up checks and delayed stops; tests shorten them (setDefaultTiming).
    struct timing {
        std::chrono::milliseconds check{2000};            // the set-up check
        std::chrono::milliseconds limit_started{20000};   // without activity in state 2
        std::chrono::milliseconds limit_connected{30000}; // without activity in state 3
        // An outgoing direct connect must complete within this unless its builder gave a limit: long enough
        // for one lost SYN to be sent again (1 s on Linux) and answered.
        std::chrono::milliseconds direct_connect{3000};
        std::chrono::milliseconds local_stop_delay{800};  // after the local program's end of stream
        // A file connection whose far end has ended waits this long for the local program's own end: the FTP
        // server may take its data connection only when the transfer's command comes, over another link.
        std::chrono::milliseconds far_end_wait{60000};
        std::chrono::milliseconds partner_stop_pause{40}; // a remote side stops this long after its partner
        // A relaying remote side whose peer answers nothing for this long (while the session's command
        // channel is up) is taken for a dead link and stops; zero leaves it to the system's limits (minutes).
        // Longer than the relay server's deadline on a silent command channel, so that a partner whose whole
        // link went is reported by the relay (and the session reconnects) before its data channels are cut.
        std::chrono::milliseconds dead_link{8000};
        std::chrono::milliseconds watch{500}; // period of that check
    };
    static void setDefaultTiming(const timing& t);
    static timing defaultTiming();

    static constexpr std::size_t kHeadLen = data_heads::kHeadLen;
    // A sealed direct head: the 78 bytes, a nonce and their proof (network/direct_proof.h). A session whose
    // partner announced no key has its direct heads unsealed, 78 bytes both ways.
    static constexpr std::size_t kDirectHeadLen = data_heads::kSealedLen;
    static constexpr std::size_t kCommonHeadLen = data_heads::kCommonLen;

    struct listening_side {};
    struct connecting_side {};
    // Accepted (listen) or outgoing local connection, no key.
    local_relay_connection(listening_side, boost::asio::io_context& ioc, boost::asio::ssl::context* tls,
                           std::weak_ptr<local_relay_pair> pair, bool listen, const std::string& host, int port);
    // Relayed or outgoing direct connection: sends key (78 bytes, a sealed direct one 174) first.
    local_relay_connection(connecting_side, boost::asio::io_context& ioc, boost::asio::ssl::context* tls,
                           std::weak_ptr<local_relay_pair> pair, const std::string& key, const std::string& host,
                           int port);
    ~local_relay_connection() override;

    // First operations, posted by the builders onto the connection's io_context.
    int startRemote();
    int startLocal();
    // The connect completion of a local or accepted connection; the accept loops call it with success.
    void handle_local_connect(const boost::system::error_code& ec);
    // Starts this connection's pump and reports the channel ready (posted to the partner by the other side).
    void on_startProxy();
    void on_partnerStartProxy(const ConnectionPtr& partner);
    // The partner has stopped: a remote side follows after a short pause, a local side at once. When the
    // partner failed (an error or a dead link, not an end of stream) a local side resets its connection, so
    // that the local program sees the failure and cannot take the end for a complete transfer.
    void on_partnerStop(bool failed = false);
    // The partner's socket has ended its stream and the partner has passed the end on to this socket: once this
    // socket has ended its own, both directions are done and the connection stops.
    void on_partnerEnd();
    // Ends the connection once: closes it, tells the partner (unless fromPartner), raises 2003.
    void stop(bool fromPartner);
    // Stops the connection if it was ever started (a replaced side); one never started is dropped quietly.
    void stop_if_started();

    // Changes to a running connection, made on its own thread (network io thread): a builder on another thread
    // posts one handler that makes all the changes it has (each post to a sleeping network thread wakes it once
    // more). The post_ forms post a single change.
    // Marks an adopted connection as one of the common channel, so that its events name it so.
    void set_common();
    void post_common();
    void set_partner(const ConnectionPtr& partner);
    void post_partner(const ConnectionPtr& partner);
    void set_pair_ids(uint32_t my, uint32_t partner);
    void set_identifier_and_tag(const std::wstring& identifier, const std::string& log_tag);
    void set_relay_pair(const std::weak_ptr<local_relay_pair>& pair);
    // Feeds what this connection reads to the watch (the server's side of an FTP control connection, on the
    // client's side of the channel); set before the connection relays. Its bytes are then never spliced.
    void set_reply_watch(const std::shared_ptr<ftp_reply_watch>& watch);

    // The owners of the peer's socket (found by the listener after the accept, before the connection starts)
    // and the check a common-channel connection applies once its head names the controller.
    void set_peer_pids(std::vector<pid_t> pids) { peer_pids_ = std::move(pids); }
    void set_admission(admission_check check) { admission_ = std::move(check); }
    // Before the connect, the binding binds the local end and registers it with the embedded FTP server's
    // admission check (a local side that connects to that server); the registration lasts until the stop.
    void set_ftp_binding(ftp_peer_registry::binding bind) { ftp_binding_ = std::move(bind); }
    void set_timing(const timing& t) { timing_ = t; }
    // Whether a pair of the named controller waits for this accepted direct connection (the direct listener's
    // waits); without it an accepted direct connection is refused. Takes the wait when it answers true.
    using direct_claim_check =
        std::function<bool(int controllerId, uint32_t myPairId, uint32_t partnerPairId, bool forUpnp)>;
    void set_direct_claim(direct_claim_check check) { direct_claim_ = std::move(check); }
    // A connection that someone outside made to a listener (the direct listener, the client's listener): until it
    // has shown a valid head, its lines take from that listener's budget, and its life-cycle lines are debug
    // lines, so that connections that never get further cannot fill the log.
    void set_outside_log(log_budget* budget) { outside_log_ = budget; }

    int procState() const { return m_nProcState; }
    bool stopped() const { return stopped_; }
    const std::string& key() const { return m_strKey; }

    // What a connection is. A builder sets it (set_kind) before the first operation; afterwards it changes only on
    // the connection's io thread: an accepted direct link learns its path from its head, an adopted one its
    // channel (post_common).
    enum class link_role : std::uint8_t {
        relayed,    // the remote side of a pair, through the relay server
        direct_out, // an outgoing direct link to the partner's service
        direct_in,  // a direct link the partner's service made to the direct listener
        local_out,  // an outgoing 127.0.0.1 link to a local program
        local_in,   // a local program's link accepted by a pair's listener
        common_in,  // a connection of the common channel accepted by the local-program listener (its head first)
    };
    struct conn_kind {
        link_role role = link_role::relayed;
        bool upnp = false;   // a direct link through the partner's mapped port
        bool common = false; // of a common pair (the file-transfer client's), not of the session's main channel
        // The side toward a local program, not toward the partner.
        bool local() const {
            return role == link_role::local_out || role == link_role::local_in || role == link_role::common_in;
        }
        // Accepted by one of this service's listeners.
        bool accepted() const {
            return role == link_role::local_in || role == link_role::common_in || role == link_role::direct_in;
        }
        bool direct() const { return role == link_role::direct_out || role == link_role::direct_in; }
        bool outgoing_direct() const { return role == link_role::direct_out; }
        bool incoming_direct() const { return role == link_role::direct_in; }
        bool common_head() const { return role == link_role::common_in; }
    };
    const conn_kind& kind() const { return kind_; }
    void set_kind(const conn_kind& kind) { kind_ = kind; }

    // Pair ids: written by the builder before the first operation, afterwards only on the connection's io thread
    // (post_pair_ids).
    uint32_t my_pairid = 0;
    uint32_t partner_pairid = 0;
    // The limit of an outgoing direct connect; zero takes timing::direct_connect.
    std::chrono::milliseconds direct_connect_limit{0};
    // The other connection of the pair, held weakly: the pair holds both, and each write to the partner's socket
    // holds it for the write's time, so that a pair dropped without its stop still frees both connections.
    std::weak_ptr<local_relay_connection> m_pPartner;
    std::weak_ptr<local_relay_pair> m_pRelayPair;

private:
    void handle_remote_connect(const boost::system::error_code& ec);
    void handle_handshake(const boost::system::error_code& ec, bool fromLocalListen);
    void send_key(const std::string& bytes);
    void SendRemoteData();
    void handle_remote_write(const boost::system::error_code& ec, std::size_t bytes);
    void start_remote_receive();
    void read_remote_cmd(std::uint8_t* buffer, std::size_t length);
    void handle_remote_read(const boost::system::error_code& ec, std::size_t bytes);
    void on_direct_head();
    // Whether the session of an accepted head seals its heads, asked on its controller's thread (so that a
    // partner-port message handed to it before the head came is taken into account); on_direct_head goes on.
    void ask_sealing(const std::shared_ptr<class session_endpoint>& controller);

    void start_receive_common_head();
    void read_common_cmd(std::uint8_t* buffer, std::size_t length);
    void handle_common_read(const boost::system::error_code& ec, std::size_t bytes);

    // The pump of this connection's direction (local_relay_pump.cpp): read into relay_, write all of it to the partner, again. Each
    // call is made at once without blocking (on a TLS link through tls_io_, which takes the session over from
    // the stream at the first relayed byte), and only a call that would block becomes a wait on the reactor.
    // After kProxyBurst chunks without a wait the pump yields to the other connections of its thread.
    struct proxy_handler;
    static constexpr int kProxyBurst = 4;
    void pump();
    // True when bytes are in relay_ now; false when a wait was started or the read ended.
    bool ReadProxyData();
    // True when relay_ has been written completely; false when a wait was started or it failed.
    bool SendProxyData();
    void handle_proxy_read(const boost::system::error_code& ec, std::size_t bytes);
    void handle_proxy_write(const boost::system::error_code& ec, std::size_t bytes);
    // A TLS link's socket became readable (or writable) for the session's read or write.
    void handle_proxy_readable(const boost::system::error_code& ec);
    void handle_proxy_writable(const boost::system::error_code& ec);
    // The relayed TLS session on this connection's socket; false (logged) when it cannot be taken over.
    bool tls_ready();
    // A bulk transfer between two plain sockets: once a read has filled relay_, the bytes move by splice(2)
    // through a pipe of this connection's and never enter user space. SpliceIn is called only with the pipe
    // empty, as ReadProxyData only with relay_ empty. Both return as their counterparts above.
    // 1 MiB, the largest pipe an unprivileged process may ask for (fs.pipe-max-size): each call's cost is
    // mostly per call, so the largest moves the most per second.
    static constexpr std::size_t kSpliceChunk = 1024u << 10;
    void try_splice();
    bool SpliceIn();
    bool SpliceOut();
    void close_pipe();
    // Pushes out what the last writes held back for a fuller segment (see SendProxyData).
    void uncork_partner();
    // The end of this socket's stream: passed on to the partner's socket as the end of its write direction
    // (all bytes before it are written by then), the partner told, and the connection stopped once both
    // directions are done, or after the stop delay while the partner's bytes may still come.
    void on_read_end();
    // Ends the partner socket's write direction; false when a wait was started or it failed.
    bool end_partner_write();
    void handle_end_writable(const boost::system::error_code& ec);

    void arm_check();
    void handleTimeout(const boost::system::error_code& ec, unsigned generation);
    void handleConnectTimeout(const boost::system::error_code& ec, unsigned generation);
    // The dead-link watch of a relaying remote side.
    void arm_watch();
    void handleWatch(const boost::system::error_code& ec, unsigned generation);
    void arm_delayed_stop(std::chrono::milliseconds delay, bool fromPartner);

    // At most one direct result per connection reaches the controller.
    void report_direct(bool success, const std::shared_ptr<class session_endpoint>& to);
    void report_direct_failure();
    std::string common_text() const { return kind_.common ? "1" : "0"; }
    std::string pair_text() const;

    conn_kind kind_;
    int m_nProcState = 1;
    std::size_t head_count_ = 0;
    std::size_t head_want_ = kHeadLen; // the bytes of the head being read
    int direct_sealed_ = -1;           // a direct link's heads carry the proof (1) or not (0); -1 not known yet
    std::array<std::uint8_t, kDirectHeadLen + 2> head_{};
    std::string m_strKey;
    io_buffer relay_{16384};
    handler_memory proxy_memory_;
    tls_socket_io tls_io_;
    bool partner_corked_ = false; // the last write to the partner's socket asked it to wait for more
    int pipe_[2] = {-1, -1};      // the splice pipe, once the pump moves by splice
    std::size_t in_pipe_ = 0;     // bytes in the pipe not yet written to the partner's socket
    bool splice_more_ = false;    // the last splice in filled a chunk: more is likely waiting
    bool splice_tried_ = false;   // the pipe was asked for once (it may have failed: the pump copies then)
    timing timing_;
    unsigned timer_generation_ = 0; // completions of a replaced wait are ignored
    boost::asio::steady_timer stop_timer_;
    bool direct_reported_ = false;
    bool dead_link_ = false; // stopped by the dead-link watch (its stop event says deadlink=1)
    bool failed_ = false;    // stopped for an error, a timeout or a dead link (not an end of stream)
    bool delayed_stop_pending_ = false;
    bool first_bytes_told_ = false; // the first relayed bytes were reported (a main channel's remote side)
    bool read_ended_ = false;    // this socket's end of stream has been passed on to the partner's socket
    bool partner_ended_ = false; // the partner's has been passed on to this socket: nothing more to write here
    std::shared_ptr<ftp_reply_watch> reply_watch_;
    std::vector<pid_t> peer_pids_;
    admission_check admission_;
    direct_claim_check direct_claim_;
    log_budget* outside_log_ = nullptr;
    std::string tls_binding_; // a direct TLS link's keying material, once its handshake is done
    bool admitted_ = false; // its head passed (accepted from outside)
    // Room for one more line about this connection (the lines left out before it), or none; the level it is
    // written at.
    std::optional<unsigned long> line_room(loghelper::Severity_Level level) const;
    loghelper::Severity_Level line_level(loghelper::Severity_Level level) const;
    ftp_peer_registry::binding ftp_binding_;
    ftp_peer_registry::ticket ftp_ticket_;
};
