#pragma once
// The FTP server's plain diagnostic lines on standard output and standard error ("FTP << ", "FTP >> ", account
// additions, socket errors), besides its log lines. Any thread; each line is written whole and flushed.
// A test or a driver program may redirect the lines.

#include <functional>
#include <string>

namespace ftp_console {

enum class stream { out, err };

// One line on the stream; the newline is added here.
void line(stream where, const std::string& text);
inline void out(const std::string& text) {
    line(stream::out, text);
}
inline void err(const std::string& text) {
    line(stream::err, text);
}

// Sends every later line to sink instead of the standard streams; an empty function restores them.
using sink = std::function<void(stream, const std::string&)>;
void setSink(sink s);

} // namespace ftp_console
