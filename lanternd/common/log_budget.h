#pragma once
// A budget of log lines for events that outside input can repeat at will (refused invokes, refused
// handshakes, failed accepts): a few lines per stretch of time, the rest counted and named in the next line
// that is written. Any thread; its own lock.

#include <chrono>
#include <mutex>
#include <optional>

class log_budget {
public:
    log_budget(int lines, std::chrono::steady_clock::duration stretch) : lines_(lines), stretch_(stretch) {}

    // The terms of every listener's refused and failed connections (the control endpoint's): ten lines a minute,
    // then one line with the count. Lines about a connection that never passed admission take from it as well.
    static constexpr int kRefusalLines = 10;
    static constexpr std::chrono::minutes kRefusalStretch{1};
    static log_budget for_refusals() { return log_budget(kRefusalLines, kRefusalStretch); }

    // The number of lines left out since the last one written when this one may be written, else nothing.
    std::optional<unsigned long> take() {
        std::lock_guard<std::mutex> hold(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (written_ == 0 || now - start_ >= stretch_) {
            start_ = now;
            written_ = 0;
        }
        if (written_ >= lines_) {
            ++left_out_;
            return std::nullopt;
        }
        ++written_;
        const unsigned long skipped = left_out_;
        left_out_ = 0;
        return skipped;
    }

private:
    const int lines_;
    const std::chrono::steady_clock::duration stretch_;
    std::mutex lock_;
    std::chrono::steady_clock::time_point start_;
    int written_ = 0;
    unsigned long left_out_ = 0;
};
