#pragma once
// Follows the replies that an FTP server sends on a control connection which a data channel carries, to tell
// whether a transfer that the server has begun (its preliminary 1xx reply given) still waits for its final reply,
// and which port each passive-mode reply (227) opens. The client's side of a session learns from it whether a data
// connection that ended was a transfer that completed or one that broke off, and where the client's next data
// connection goes before the client opens it. The network thread feeds the bytes in the order they came; the
// session controller reads the answer on its own thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class ftp_reply_watch {
public:
    // Runs on the feeding thread with the port of each passive-mode reply, as soon as its line is complete. Set
    // before the first bytes are fed.
    using passive_fn = std::function<void(int port)>;
    void on_passive(passive_fn fn) { on_passive_ = std::move(fn); }

    // The next bytes the server sent, in order and however they were split.
    void feed(const std::uint8_t* data, std::size_t size);
    // A transfer's preliminary reply came and its final reply not yet. Any thread.
    bool awaiting_final() const { return awaiting_.load(std::memory_order_acquire); }

    // The port that a passive-mode reply's text names ("227 Entering passive mode (h1,h2,h3,h4,p1,p2)"), 0 when it
    // names none.
    static int passive_port(const std::string& line);

private:
    // The first bytes of the current line: a reply's line starts with its three-digit code, then a blank (its
    // last line) or a hyphen (the first line of a reply of several lines, which ends with the same code and a
    // blank).
    void on_line_head(char separator);
    void on_reply(int code);
    char head_[3] = {};
    std::size_t column_ = 0; // bytes of the current line seen, counted up to 4
    int open_code_ = 0;      // the code of a reply of several lines still open; 0: none
    bool passive_line_ = false; // the current line is a passive-mode reply: its text is kept
    std::string passive_text_;
    passive_fn on_passive_;
    std::atomic<bool> awaiting_{false};
};
