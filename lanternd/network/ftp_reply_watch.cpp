#include "network/ftp_reply_watch.h"

#include <cstdlib>

namespace {

// A passive-mode reply's line is short; a longer one is no reply this watch reads.
constexpr std::size_t kPassiveLineMax = 128;

} // namespace

void ftp_reply_watch::feed(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            if (column_ == 3)
                on_line_head(' '); // a bare code, as some servers end a reply
            if (passive_line_ && on_passive_) {
                if (const int port = passive_port(passive_text_))
                    on_passive_(port);
            }
            passive_line_ = false;
            passive_text_.clear();
            column_ = 0;
            continue;
        }
        if (column_ < 3)
            head_[column_] = c;
        else if (column_ == 3)
            on_line_head(c);
        else if (passive_line_ && passive_text_.size() < kPassiveLineMax)
            passive_text_ += c;
        if (column_ < 4)
            ++column_;
    }
}

void ftp_reply_watch::on_line_head(char separator) {
    for (char d : head_)
        if (d < '0' || d > '9')
            return; // text of a reply of several lines, or no reply at all
    const int code = (head_[0] - '0') * 100 + (head_[1] - '0') * 10 + (head_[2] - '0');
    const bool last = separator == ' ' || separator == '\r';
    if (open_code_ != 0) {
        if (code != open_code_ || !last)
            return; // a line inside the reply that happens to start with digits
        open_code_ = 0;
    } else if (separator == '-') {
        open_code_ = code;
        return;
    } else if (!last) {
        return;
    }
    on_reply(code);
}

void ftp_reply_watch::on_reply(int code) {
    // A preliminary reply begins a transfer; any other reply is the answer that ends what waited.
    awaiting_.store(code / 100 == 1, std::memory_order_release);
    passive_line_ = code == 227;
}

int ftp_reply_watch::passive_port(const std::string& line) {
    const auto open = line.rfind('(');
    const auto close = line.find(')', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos)
        return 0;
    long fields[6];
    const char* at = line.c_str() + open + 1;
    for (int i = 0; i < 6; ++i) {
        char* end = nullptr;
        fields[i] = std::strtol(at, &end, 10);
        if (end == at || fields[i] < 0 || fields[i] > 255 || *end != (i == 5 ? ')' : ','))
            return 0;
        at = end + 1;
    }
    const int port = static_cast<int>(fields[4] * 256 + fields[5]);
    return port > 0 ? port : 0;
}
