#pragma once
// What the stand-in does with each connection once its 78-byte head is in: command channels ("c" driver,
// "d" partner) are paired by session name, answered with the 334-byte reply and have their frames forwarded
// unchanged to the other side (queued, bounded, while it is absent), keep-alives consumed without an answer, and a
// side whose channel ends without its closing message (8029) or whose link passes the deadline is reported to the
// other side with 8029; relayed
// data connections ("e", "f") are paired by data identifier, answered once both are there, then relayed both ways
// (the end of one side's stream ends the other side's outgoing stream, the pair closes when both have ended): plain
// pairs through a pipe
// with splice(2), so that the stand-in moves no byte through its own memory; TLS pairs through a 64 KiB buffer
// with non-blocking TLS calls on the sockets (the service's own TLS socket driver).
// One io_context thread.

#include "event_log.h"
#include "standin_link.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace standin {

struct options {
    // Notice texts by session name; "*" is the default for every other session.
    std::map<std::string, std::string> notices;
    // Knobs for the command channels (of one letter only when knob_letter is set).
    bool no_answer = false;       // never answer the connection string
    std::size_t short_answer = 0; // answer only this many bytes of the reply, then nothing
    std::size_t close_after = 0;  // close a channel after it has sent this many frames
    char knob_letter = 0;
    // A command channel whose peer's system answers nothing (no acknowledgement of the stand-in's keep-alive
    // probes or data) for this long is taken for dead and closed, by the stand-in's own system; 0: never. A side
    // that merely says nothing is not dead: no keep-alive is asked of it.
    std::chrono::milliseconds deadline{0};
    // Rewrites the direct listening port that the sides announce (8038) and offer (8039) to this one, so that
    // every direct connect of the sessions goes there (a port that never answers); 0 leaves them.
    unsigned long direct_port_to = 0;
    // Whether a side that ends without its closing message is reported to the other side (8029 with lParam 1);
    // --silent-partner-end switches that off, as for a relay server that tells nobody.
    bool report_gone = true;
    // Forwards only the message ids of the original relay protocol (7996-7998, 8005, 8006, 8020, 8021, 8029,
    // 8035, 8038-8042, 8044-8048) and drops the others, as a relay server that knows only those may; the
    // service's own additions (8030-8032) then never reach the partner. --known-ids-only.
    bool known_ids_only = false;
    // Bound of the frames queued for an absent side.
    std::size_t queue_frames = 1024;
    std::size_t queue_bytes = 4u << 20;
};

// The notice of a session that the sessions file does not name: everything allowed, both public addresses
// 127.0.0.1.
extern const char* const default_notice;

class hub {
public:
    hub(options opts, event_log& log) : opts_(std::move(opts)), log_(log) {}

    // A new connection, its TLS handshake (if any) done: reads and dispatches its head.
    void accepted(const std::shared_ptr<link>& l);
    // At the stand-in's end: closes the data pairs still moving and lets go of each side's partner, which the
    // two sides of a pair hold of each other until one of them closes.
    void stop();

private:
    struct command_side;
    struct data_side;
    struct session_state {
        std::array<std::shared_ptr<command_side>, 2> side; // 0 "c", 1 "d"
        std::array<std::deque<std::string>, 2> queued;     // frames waiting for an absent side
        std::array<std::size_t, 2> queued_bytes{{0, 0}};
    };

    void on_head(const std::shared_ptr<link>& l, const std::shared_ptr<std::string>& head);

    void join_command(const std::shared_ptr<link>& l, const std::string& head);
    void hold(const std::shared_ptr<link>& l, const std::string& session, char letter, const char* why);
    void read_frame(const std::shared_ptr<command_side>& c);
    void on_frame(const std::shared_ptr<command_side>& c);
    void command_closed(const std::shared_ptr<command_side>& c, const std::string& reason);
    bool watch_link(int fd) const;
    std::string close_reason(const boost::system::error_code& ec) const;
    bool knob_applies(char letter) const { return !opts_.knob_letter || opts_.knob_letter == letter; }
    void redirect_direct_port(std::string& text, std::uint8_t* header) const;
    std::string notice_for(const std::string& session) const;

    void join_data(const std::shared_ptr<link>& l, const std::string& head);
    void pair_data(const std::shared_ptr<data_side>& a, const std::shared_ptr<data_side>& b);
    void pump(const std::shared_ptr<data_side>& d);
    void splice_pump(const std::shared_ptr<data_side>& d);
    void tls_pump(const std::shared_ptr<data_side>& d);
    // A side's end of stream: passed on as the end of its partner's outgoing stream; the pair closes once both
    // sides have ended.
    void data_ended(const std::shared_ptr<data_side>& d);
    void data_closed(const std::shared_ptr<data_side>& d, const std::string& reason);

    options opts_;
    event_log& log_;
    std::map<std::string, session_state> sessions_;
    std::array<std::map<std::string, std::shared_ptr<data_side>>, 2> waiting_; // 0 "e", 1 "f"
    std::vector<std::weak_ptr<data_side>> paired_;
};

} // namespace standin
