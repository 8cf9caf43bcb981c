/*
 * Writes diagnostic lines to a replaceable sink or the standard streams, with one mutex over both.
 */
#include "ftpfile/ftp_console.h"

#include <cstdio>
#include <mutex>

namespace ftp_console {

namespace {
std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}
sink& current_sink() {
    static sink s;
    return s;
}
} // namespace

void line(stream where, const std::string& text) {
    std::lock_guard<std::mutex> hold(sink_mutex());
    if (current_sink()) {
        // The sink runs with the mutex held, so it must not call line or setSink itself.
        current_sink()(where, text);
        return;
    }
    std::FILE* f = where == stream::out ? stdout : stderr;
    std::string whole = text;
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), f);
    std::fflush(f);
}

void setSink(sink s) {
    std::lock_guard<std::mutex> hold(sink_mutex());
    current_sink() = std::move(s);
}

} // namespace ftp_console
