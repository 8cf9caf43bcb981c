/*
 * Joins connections in pairs and carries traffic between them, taking the role of each from the
 * first byte of its head. Command sides of one session exchange framed messages, which are logged,
 * and held in a queue while the partner is absent. Data sides wait in waiting_ until the opposite
 * letter arrives with the same key; from then on pump moves raw bytes, by splice, by TLS calls or
 * through a buffer. The work runs in completion handlers that share the session and pairing tables
 * without a lock, so they must not run at the same time. A side's gone flag tells handlers that
 * finish late to do nothing.
 */
#include "hub.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin {

const char* const default_notice = "b=127.0.0.1&a=127.0.0.1&d=0&c=0&e=0&f=0&h=1&i=3&j=1000&g=1&k=0";

namespace {

// One letter, a 64-byte name and 13 more bytes, which the hub passes back or on without reading
// them.
constexpr std::size_t kHeadLen = 78;
// The full answer to a command head: the 78 bytes of the head itself and a 256-byte notice.
constexpr std::size_t kReplyLen = 334;
constexpr std::size_t kBuffer = 65536;
// A data side that sends more than this before its partner comes is closed, which bounds the
// memory one waiting side can hold.
constexpr std::size_t kEarlyLimit = 1u << 20;
constexpr std::size_t kPipe = 1u << 20;   // asked for; the system may give a smaller pipe
constexpr std::size_t kMove = kPipe;      // at most this much per splice, and
constexpr int kSpliceRounds = 4;          // this many in a row; then the other links get their turn
constexpr std::size_t kRecord = 16384;    // the most one TLS record carries
constexpr int kTlsRounds = 4;             // buffers moved in a row on a TLS pair before the others' turn

// The name field of a head without the blanks that pad it.
std::string name_of(const std::string& head) {
    std::string name = head.substr(1, 64);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

std::string letter_text(char letter) {
    return std::string(1, letter);
}

// A frame without payload: 10-byte header of length 0, reserved 0, the id and the parameter, big-endian.
std::string empty_frame(unsigned id, std::uint32_t param) {
    // For example, id 8029 is 0x1F5D, so bytes 4 and 5 are 1F 5D, and parameter 1 makes the last
    // four bytes 00 00 00 01.
    std::string f(10, '\0');
    f[4] = static_cast<char>(id >> 8);
    f[5] = static_cast<char>(id);
    for (int i = 0; i < 4; ++i)
        f[6 + i] = static_cast<char>(param >> (24 - 8 * i));
    return f;
}

constexpr unsigned kKeepAlive = 7999;
constexpr unsigned kCloseConnect = 8029;

// The ids of the original relay protocol, which a relay server that knows only them forwards.
bool known_id(unsigned id) {
    return (id >= 7996 && id <= 7998) || id == 8005 || id == 8006 || id == 8020 || id == 8021 || id == 8029 ||
           id == 8035 || (id >= 8038 && id <= 8042) || (id >= 8044 && id <= 8048);
}

} // namespace

// One end of a command channel. Pending handlers hold it by shared pointer, so it outlives its
// place in the session table; header and payload are reused for each frame, which works because
// the next read starts only after on_frame is done with them.
struct hub::command_side {
    std::shared_ptr<link> l;
    std::string session;
    char letter = 'c';
    int index = 0;
    std::size_t frames = 0;
    std::uint8_t header[10] = {};
    std::string payload;
    // Set before the link is closed, so that the read that then fails does not report the closing
    // a second time.
    bool gone = false;
    bool said_close = false; // sent its own 8029: the partner knows already
};

// One end of a relayed data connection, together with the state of the direction that is read from
// it. Its buffer and pipe carry bytes from this side to the partner; the partner's own fields
// serve the other direction.
struct hub::data_side {
    std::shared_ptr<link> l;
    std::string key;
    std::string head;
    char letter = 'e';
    int index = 0;
    // Both sides point at each other, a cycle that keeps them alive until data_closed or stop
    // resets the pointers.
    std::shared_ptr<data_side> partner;
    bool paired = false;
    bool gone = false;
    std::string early;
    bool ended = false; // its end of stream has been read
    // Bytes read from this side, including those read before the pairing.
    std::uint64_t bytes = 0;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBuffer);
    // The splice path: a pipe, and how many bytes of it wait for the partner's socket.
    int pipe_fd[2] = {-1, -1};
    std::size_t in_pipe = 0;
    // The TLS path: the buffer holds bytes [sent, filled) for the partner.
    std::size_t filled = 0, sent = 0;
    // The pipe is closed only when the last handler has let go of the side, so no pending splice
    // step can meet a descriptor number that has been given out again.
    ~data_side() {
        for (int fd : pipe_fd)
            if (fd >= 0)
                ::close(fd);
    }
};

void hub::accepted(const std::shared_ptr<link>& l) {
    // The buffer is shared with the handler because the read finishes after this method has
    // returned.
    auto head = std::make_shared<std::string>(kHeadLen, '\0');
    l->read_exact(&(*head)[0], kHeadLen, [this, l, head](const boost::system::error_code& ec) {
        if (ec) {
            log_.write("close", {event_log::text("peer", l->peer()), event_log::text("reason", "no head")});
            l->close();
            return;
        }
        on_head(l, head);
    });
}

void hub::on_head(const std::shared_ptr<link>& l, const std::shared_ptr<std::string>& head) {
    switch ((*head)[0]) {
    case 'c':
    case 'd':
        join_command(l, *head);
        return;
    case 'e':
    case 'f':
        join_data(l, *head);
        return;
    default:
        log_.write("close", {event_log::text("peer", l->peer()), event_log::text("letter", head->substr(0, 1)),
                             event_log::text("reason", "unknown letter")});
        l->close();
    }
}

// The session's own notice wins, then the one stored under "*", then the built-in default.
std::string hub::notice_for(const std::string& session) const {
    auto it = opts_.notices.find(session);
    if (it == opts_.notices.end())
        it = opts_.notices.find("*");
    return it == opts_.notices.end() ? std::string(default_notice) : it->second;
}

// ---- command channels

// The deadline is the system's: keep-alive probes after a second without a received byte, one a second, and the
// connection ends (its reads fail with a time-out) once the peer's system has answered nothing for the deadline.
bool hub::watch_link(int fd) const {
    const int on = 1, idle = 1, interval = 1, probes = 127;
    // TCP_USER_TIMEOUT counts in milliseconds. Once it is set, it decides when an unanswered
    // connection ends, not the probe count.
    const unsigned limit = static_cast<unsigned>(opts_.deadline.count());
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &limit, sizeof limit) == 0;
}

std::string hub::close_reason(const boost::system::error_code& ec) const {
    if (opts_.deadline.count() > 0 && ec == boost::asio::error::timed_out)
        return "deadline";
    return ec.message();
}

void hub::join_command(const std::shared_ptr<link>& l, const std::string& head) {
    const std::string session = name_of(head);
    const char letter = head[0];
    std::string reply = head;
    std::string notice = notice_for(session);
    // A shorter notice is filled with zero bytes and a longer one is cut, so the reply always has
    // its fixed length.
    notice.resize(256, '\0');
    reply += notice;

    // Both knobs are tested before the session is touched: a held connection neither replaces the
    // present side nor takes the frames queued for it.
    if (knob_applies(letter) && opts_.no_answer) {
        hold(l, session, letter, "no answer");
        return;
    }
    // Takes effect for 1 to 333 bytes; 0 or a value from 334 up leads to the full answer.
    if (knob_applies(letter) && opts_.short_answer > 0 && opts_.short_answer < kReplyLen) {
        l->send(reply.substr(0, opts_.short_answer));
        hold(l, session, letter, "short answer");
        return;
    }
    // The answer has to leave before the queued frames below, since the client expects it first.
    l->send(reply);

    auto c = std::make_shared<command_side>();
    c->l = l;
    c->session = session;
    c->letter = letter;
    c->index = letter == 'c' ? 0 : 1;
    session_state& s = sessions_[session];
    if (auto old = s.side[c->index]) {
        log_.write("replaced", {event_log::text("session", session), event_log::text("letter", letter_text(letter))});
        // Marking the old side gone before closing it keeps command_closed from running for it, so
        // the partner is not told that this side left while its successor is taking over.
        old->gone = true;
        old->l->close();
    }
    s.side[c->index] = c;
    if (opts_.deadline.count() > 0 && !watch_link(l->native_fd()))
        log_.write("warn", {event_log::text("session", session), event_log::text("msg", "deadline not armed"),
                            event_log::text("error", std::strerror(errno))});
    log_.write("join", {event_log::text("kind", "cmd"), event_log::text("session", session),
                        event_log::text("letter", letter_text(letter)), event_log::flag("tls", l->is_tls()),
                        event_log::number("flushed", s.queued[c->index].size())});
    // Frames the partner sent while this side was absent go out in their order of arrival. Reading
    // starts only afterwards.
    for (auto& frame : s.queued[c->index])
        l->send(std::move(frame));
    s.queued[c->index].clear();
    s.queued_bytes[c->index] = 0;
    read_frame(c);
}

// Keeps a connection open without answering, until its client goes.
void hub::hold(const std::shared_ptr<link>& l, const std::string& session, char letter, const char* why) {
    log_.write("hold", {event_log::text("session", session), event_log::text("letter", letter_text(letter)),
                        event_log::text("reason", why)});
    // What the client sends lands here and is thrown away; the reads go on only to notice when it
    // leaves.
    auto sink = std::make_shared<std::array<char, 512>>();
    auto again = std::make_shared<std::function<void()>>();
    *again = [this, l, sink, again, session, letter] {
        l->read_some(sink->data(), sink->size(),
                     [this, l, again, session, letter](const boost::system::error_code& ec, std::size_t) {
                         if (ec) {
                             log_.write("close", {event_log::text("session", session),
                                                  event_log::text("letter", letter_text(letter)),
                                                  event_log::text("reason", "held")});
                             l->close();
                             *again = nullptr; // breaks the cycle
                             return;
                         }
                         (*again)();
                     });
    };
    (*again)();
}

// Reads one frame: the 10-byte header, then as many payload bytes as its first two bytes say,
// big-endian, so at most 65535. A frame of length 0 goes straight to on_frame, which calls back
// here for the next one; frames of a side are therefore handled strictly one after the other.
void hub::read_frame(const std::shared_ptr<command_side>& c) {
    c->l->read_exact(c->header, sizeof c->header, [this, c](const boost::system::error_code& ec) {
        if (ec)
            return command_closed(c, close_reason(ec));
        const std::size_t length = (static_cast<std::size_t>(c->header[0]) << 8) | c->header[1];
        c->payload.assign(length, '\0');
        if (length == 0)
            return on_frame(c);
        c->l->read_exact(&c->payload[0], length, [this, c](const boost::system::error_code& e) {
            if (e)
                return command_closed(c, close_reason(e));
            on_frame(c);
        });
    });
}

// Replaces the port announced in the payload with the configured one and leaves the rest of the
// text as it is. Text without the key stays unchanged.
void hub::redirect_direct_port(std::string& text, std::uint8_t* header) const {
    const std::string key = "partnerlocalport=";
    std::size_t at = text.find(key);
    if (at == std::string::npos)
        return;
    at += key.size();
    const std::size_t end = text.find('&', at);
    if (text.compare(at, end == std::string::npos ? std::string::npos : end - at, "0") == 0)
        return; // no listener announced: nothing to redirect
    text.replace(at, end == std::string::npos ? std::string::npos : end - at, std::to_string(opts_.direct_port_to));
    // The new number can have another count of digits, so the length in the header must follow.
    // With "partnerlocalport=80" and 40001 as the new port, the payload grows from 19 to 22 bytes
    // and the header starts with 00 16 in hexadecimal.
    header[0] = static_cast<std::uint8_t>(text.size() >> 8);
    header[1] = static_cast<std::uint8_t>(text.size());
}

// Decides what becomes of one complete frame, logs it with that outcome and then asks for the
// next. The id sits in header bytes 4 and 5, the parameter in bytes 6 to 9.
void hub::on_frame(const std::shared_ptr<command_side>& c) {
    if (c->gone)
        return;
    // Counted before the id is looked at, so consumed and dropped frames also count towards
    // close_after.
    ++c->frames;
    const unsigned id = (static_cast<unsigned>(c->header[4]) << 8) | c->header[5];
    const std::uint32_t param = (static_cast<std::uint32_t>(c->header[6]) << 24) |
                                (static_cast<std::uint32_t>(c->header[7]) << 16) |
                                (static_cast<std::uint32_t>(c->header[8]) << 8) | c->header[9];
    session_state& s = sessions_[c->session];
    // Index 0 is the side of letter c and 1 that of d, so 1 minus the index is the partner.
    const int to = 1 - c->index;
    const std::string dir = std::string(1, c->letter) + ">" + (to == 0 ? "c" : "d");
    // Only an empty frame counts as a keep-alive; one of this id with a payload is treated like
    // the other frames.
    const bool keepalive = id == kKeepAlive && c->payload.empty();
    std::string how = "forwarded";
    if (id == kCloseConnect)
        c->said_close = true;
    if (keepalive) {
        how = "consumed"; // neither answered nor forwarded
    } else if (opts_.known_ids_only && !known_id(id)) {
        how = "dropped"; // an id this relay does not know
    } else {
        // The redirect must come before raw is put together, because it changes both the payload
        // and the length in the header.
        if (opts_.direct_port_to != 0 && (id == 8038 || id == 8039))
            redirect_direct_port(c->payload, c->header);
        std::string raw(reinterpret_cast<const char*>(c->header), sizeof c->header);
        raw += c->payload;
        auto partner = s.side[to];
        if (partner && !partner->gone) {
            // raw is a copy, so it can be moved away here while the log line below still reads the
            // payload.
            partner->l->send(std::move(raw));
        } else if (s.queued[to].size() < opts_.queue_frames && s.queued_bytes[to] + raw.size() <= opts_.queue_bytes) {
            s.queued_bytes[to] += raw.size();
            s.queued[to].push_back(std::move(raw));
            how = "queued";
        } else {
            how = "dropped";
        }
    }
    log_.write("frame",
               {event_log::text("session", c->session), event_log::text("dir", dir), event_log::number("id", id),
                event_log::number("param", param), event_log::text("text", c->payload), event_log::text("how", how)});
    if (knob_applies(c->letter) && opts_.close_after > 0 && c->frames >= opts_.close_after) {
        // The frame has gone to the partner already; this channel closes now.
        return command_closed(c, "close after frames");
    }
    read_frame(c);
}

// Ends one side once; further calls return at the gone check. The session entry stays, so frames
// from the partner are queued for a side that may join later.
void hub::command_closed(const std::shared_ptr<command_side>& c, const std::string& reason) {
    if (c->gone)
        return;
    c->gone = true;
    c->l->close();
    auto it = sessions_.find(c->session);
    // The slot is emptied only if it still holds this side, so that a newer connection in it is
    // left alone.
    if (it != sessions_.end() && it->second.side[c->index] == c)
        it->second.side[c->index].reset();
    log_.write("close", {event_log::text("kind", "cmd"), event_log::text("session", c->session),
                         event_log::text("letter", letter_text(c->letter)), event_log::number("frames", c->frames),
                         event_log::text("reason", reason)});
    // A side gone without its closing message: the other side hears it from the relay, as 8029 with lParam 1 (a
    // side's own 8029 carries 0).
    if (c->said_close || it == sessions_.end() || !opts_.report_gone)
        return;
    auto partner = it->second.side[1 - c->index];
    if (!partner || partner->gone)
        return;
    partner->l->send(empty_frame(kCloseConnect, 1));
    log_.write("frame", {event_log::text("session", c->session),
                         event_log::text("dir", std::string("relay>") + letter_text(partner->letter)),
                         event_log::number("id", kCloseConnect), event_log::number("param", 1),
                         event_log::text("text", ""), event_log::text("how", "partner gone")});
}

// ---- relayed data connections

void hub::join_data(const std::shared_ptr<link>& l, const std::string& head) {
    // A TLS data link is read and written with non-blocking calls on its socket from now on.
    l->adopt_tls();
    // The key is the raw 64-byte name with its padding, so two heads match only if these bytes are
    // equal; the trimmed name is used for the log.
    auto d = std::make_shared<data_side>();
    d->l = l;
    d->head = head;
    d->key = head.substr(1, 64);
    d->letter = head[0];
    d->index = d->letter == 'e' ? 0 : 1;
    auto other = waiting_[1 - d->index].find(d->key);
    if (other != waiting_[1 - d->index].end()) {
        auto partner = other->second;
        // Taken out before the pairing, so a third connection with the same key waits for a
        // partner of its own.
        waiting_[1 - d->index].erase(other);
        // The side is not paired yet at this point, so its first read goes through the buffer, as
        // the read already pending on the partner does. The faster paths are chosen on a later
        // call of pump.
        pump(d);
        pair_data(d, partner);
        return;
    }
    auto same = waiting_[d->index].find(d->key);
    if (same != waiting_[d->index].end()) {
        log_.write("replaced", {event_log::text("kind", "data"), event_log::text("key", name_of(head)),
                                event_log::text("letter", letter_text(d->letter))});
        // This copy keeps the old side alive when its map entry is erased in the next step.
        auto old = same->second;
        waiting_[d->index].erase(same);
        data_closed(old, "replaced");
    }
    waiting_[d->index][d->key] = d;
    log_.write("data_wait", {event_log::text("key", name_of(head)), event_log::text("letter", letter_text(d->letter)),
                             event_log::flag("tls", l->is_tls())});
    pump(d);
}

// Links the two sides and sends each the other's head, before any relayed byte. Reads are already
// pending on both, and their handlers find the side paired when they finish.
void hub::pair_data(const std::shared_ptr<data_side>& a, const std::shared_ptr<data_side>& b) {
    a->partner = b;
    b->partner = a;
    // The list holds weak pointers for stop. Dropping the expired ones here keeps it from growing
    // with each finished pair.
    paired_.erase(std::remove_if(paired_.begin(), paired_.end(), [](const auto& w) { return w.expired(); }),
                  paired_.end());
    paired_.push_back(a);
    paired_.push_back(b);
    a->paired = b->paired = true;
    // Each side learns its partner's head, then gets whatever its partner sent before the pairing.
    a->l->send(b->head);
    b->l->send(a->head);
    if (!b->early.empty())
        a->l->send(std::move(b->early));
    if (!a->early.empty())
        b->l->send(std::move(a->early));
    log_.write("data_join", {event_log::text("key", name_of(a->head))});
}

// Picks the way for the next bytes from this side. The direct paths write to the partner's socket
// themselves, so they have to wait until its link is idle; otherwise they would overtake the head
// or early bytes still being sent. Until then, and for a pair that is neither all plain nor all
// adopted TLS, bytes go through the buffer.
void hub::pump(const std::shared_ptr<data_side>& d) {
    // Once paired and the partner's head (and the early bytes) are out, a plain pair moves by splice.
    if (d->paired && d->partner && !d->l->is_tls() && !d->partner->l->is_tls() && d->partner->l->idle())
        return splice_pump(d);
    if (d->paired && d->partner && d->l->adopted() && d->partner->l->adopted() && d->partner->l->idle())
        return tls_pump(d);
    d->l->read_some(d->buffer.data(), d->buffer.size(), [this, d](const boost::system::error_code& ec, std::size_t n) {
        if (d->gone)
            return;
        if (ec == boost::asio::error::eof)
            return data_ended(d);
        if (ec)
            return data_closed(d, ec.message());
        d->bytes += n;
        if (!d->paired) {
            d->early.append(reinterpret_cast<const char*>(d->buffer.data()), n);
            if (d->early.size() > kEarlyLimit)
                return data_closed(d, "too much before the pairing");
            return pump(d);
        }
        // The view points into this side's buffer, so the next read may start only when the send
        // has finished. This also holds a fast sender to the pace of its partner.
        d->partner->l->send_view(d->buffer.data(), n, [this, d](const boost::system::error_code& e) {
            if (d->gone)
                return;
            if (e)
                return data_closed(d, e.message());
            pump(d);
        });
    });
}

// Moves bytes from this side's socket to the partner's through a pipe in the kernel, without
// copying them into the program. All progress is kept in in_pipe, so the method can return at any
// wait and be entered again.
void hub::splice_pump(const std::shared_ptr<data_side>& d) {
    if (d->gone || !d->partner)
        return;
    if (d->pipe_fd[0] < 0) {
        if (::pipe2(d->pipe_fd, O_CLOEXEC | O_NONBLOCK) != 0)
            return data_closed(d, std::strerror(errno));
        ::fcntl(d->pipe_fd[1], F_SETPIPE_SZ, static_cast<int>(kPipe)); // a smaller pipe only slows it
        // Without the non-blocking flag on the sockets, a splice could stop the thread and with it
        // the other links.
        for (int fd : {d->l->native_fd(), d->partner->l->native_fd()})
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto resume = [this, d](const boost::system::error_code& ec) {
        if (d->gone)
            return;
        if (ec)
            return data_closed(d, ec.message());
        splice_pump(d);
    };
    const int in = d->l->native_fd(), out = d->partner->l->native_fd();
    for (int round = 0; round < kSpliceRounds; ++round) {
        // The pipe is filled only when it is empty. So EAGAIN from the first splice means that the
        // socket has no data, not that the pipe is full, and waiting for the socket to become
        // readable is right.
        if (d->in_pipe == 0) {
            const ssize_t n = ::splice(in, nullptr, d->pipe_fd[1], nullptr, kMove, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n == 0)
                return data_ended(d);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN)
                    return d->l->wait(boost::asio::ip::tcp::socket::wait_read, resume);
                return data_closed(d, std::strerror(errno));
            }
            d->in_pipe = static_cast<std::size_t>(n);
            d->bytes += static_cast<std::uint64_t>(n);
        }
        const ssize_t m = ::splice(d->pipe_fd[0], nullptr, out, nullptr, d->in_pipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (m < 0) {
            if (errno == EINTR)
                continue;
            // The rest stays in the pipe. When the partner can be written again, in_pipe is above
            // 0 and the loop goes straight on to this second splice.
            if (errno == EAGAIN)
                return d->partner->l->wait(boost::asio::ip::tcp::socket::wait_write, resume);
            return data_closed(d, std::strerror(errno));
        }
        d->in_pipe -= static_cast<std::size_t>(m);
    }
    // After four rounds, at most 4 MiB, the work is posted instead of continued, so that handlers
    // of other links can run in between.
    d->l->post([this, d] { splice_pump(d); });
}

// The counterpart of splice_pump for two TLS links: fills the buffer with decrypted bytes from
// one, then writes them out encrypted on the other. The positions sent and filled outlast a wait,
// so the next call continues with the unsent part.
void hub::tls_pump(const std::shared_ptr<data_side>& d) {
    if (d->gone || !d->partner)
        return;
    auto resume = [this, d](const boost::system::error_code& ec) {
        if (d->gone)
            return;
        if (ec)
            return data_closed(d, ec.message());
        tls_pump(d);
    };
    using wait = boost::asio::ip::tcp::socket::wait_type;
    using st = tls_socket_io::status;
    tls_socket_io& in = d->l->tls_io();
    tls_socket_io& out = d->partner->l->tls_io();
    for (int round = 0; round < kTlsRounds; ++round) {
        // New bytes are read only when the former ones are all sent, since reading starts again at
        // the front of the buffer.
        if (d->sent == d->filled) {
            // Up to four records in a row, then they leave together.
            d->sent = d->filled = 0;
            // Goes on only while a full record still fits. The buffer of 65536 bytes takes four
            // records of 16384: with 49152 bytes filled one more read is made, with 49153 none.
            while (d->filled + kRecord <= d->buffer.size()) {
                std::size_t got = 0;
                const st r = in.read(d->buffer.data() + d->filled, d->buffer.size() - d->filled, got);
                if (r == st::done) {
                    d->filled += got;
                    d->bytes += got;
                    continue;
                }
                if (r == st::failed && in.error() == boost::asio::error::eof && d->filled == 0)
                    return data_ended(d);
                if (r == st::failed && in.error() == boost::asio::error::eof)
                    break; // the bytes before the end go first; the next read sees the end again
                if (r == st::failed)
                    return data_closed(d, in.error().message());
                // Bytes already read are sent on at once instead of waiting for more to fill the
                // buffer.
                if (d->filled > 0)
                    break;
                // The wait follows the status and not the operation, because a TLS read may need
                // to write first, and a write may need to read.
                return d->l->wait(r == st::want_read ? wait::wait_read : wait::wait_write, resume);
            }
        }
        while (d->sent < d->filled) {
            std::size_t put = 0;
            const st r = out.write(d->buffer.data() + d->sent, d->filled - d->sent, put, false);
            if (r == st::done) {
                d->sent += put;
                continue;
            }
            if (r == st::failed)
                return data_closed(d, out.error().message());
            // The same bytes are offered again once the socket takes more.
            return d->partner->l->wait(r == st::want_write ? wait::wait_write : wait::wait_read, resume);
        }
    }
    d->l->post([this, d] { tls_pump(d); });
}

// Closes both sides of each living pair and resets their partner pointers, which frees the two
// from each other. As gone is set first, handlers that still finish do nothing.
void hub::stop() {
    for (const auto& w : paired_) {
        if (auto d = w.lock()) {
            d->gone = true;
            d->l->close();
            d->partner.reset();
        }
    }
    paired_.clear();
}

// Handles the end of one direction. The partner's sending side is ended so that its client sees
// the end too, while bytes the other way go on; the pair closes when both directions have ended.
// An unpaired side has nobody to pass the end to and is closed at once.
void hub::data_ended(const std::shared_ptr<data_side>& d) {
    if (!d->paired || !d->partner)
        return data_closed(d, "End of file");
    d->ended = true;
    log_.write("data_end", {event_log::text("key", name_of(d->head)), event_log::text("letter", letter_text(d->letter))});
    if (d->partner->ended)
        return data_closed(d, "End of file");
    d->partner->l->end_send([this, d](const boost::system::error_code& ec) {
        if (!d->gone && ec)
            data_closed(d, ec.message());
    });
}

// Closes a side and its partner together and writes a single log line for both. The partner is
// marked gone here, so its own handlers do not lead to a second one.
void hub::data_closed(const std::shared_ptr<data_side>& d, const std::string& reason) {
    if (d->gone)
        return;
    d->gone = true;
    d->l->close();
    auto it = waiting_[d->index].find(d->key);
    // The entry is compared with this side because another connection may be waiting under the
    // same key by now.
    if (it != waiting_[d->index].end() && it->second == d)
        waiting_[d->index].erase(it);
    // Moving the pointer out breaks the cycle, while the local copy keeps the partner alive for
    // the byte counts below.
    auto partner = std::move(d->partner);
    if (partner) {
        partner->gone = true;
        partner->l->close();
        partner->partner.reset();
    }
    // Each side counts what was read from it. If side e read 500 bytes and f 200, the line says
    // bytes_ef 500 and bytes_fe 200, whichever side closed; without a partner the other count is
    // 0.
    const std::uint64_t e_to_f = d->index == 0 ? d->bytes : (partner ? partner->bytes : 0);
    const std::uint64_t f_to_e = d->index == 1 ? d->bytes : (partner ? partner->bytes : 0);
    log_.write("data_close",
               {event_log::text("key", name_of(d->head)), event_log::text("letter", letter_text(d->letter)),
                event_log::flag("paired", d->paired), event_log::number("bytes_ef", e_to_f),
                event_log::number("bytes_fe", f_to_e), event_log::text("reason", reason)});
}

} // namespace standin
