#include "network/ftp_reply_watch.h"

void ftp_reply_watch::feed(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            if (column_ == 3)
                on_line_head(' '); // a bare code, as some servers end a reply
            column_ = 0;
            continue;
        }
        if (column_ < 3)
            head_[column_] = c;
        else if (column_ == 3)
            on_line_head(c);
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
    // A preliminary reply begins a transfer; any other reply is the answer that ends what waited.
    awaiting_.store(code / 100 == 1, std::memory_order_release);
}
