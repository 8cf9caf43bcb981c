/*
 * Appends events as JSON lines to a file and does nothing while no file is open, so callers can
 * log without checking first. open has to come before the first write that should be kept.
 */
#include "event_log.h"

#include <chrono>

namespace standin {

bool event_log::open(const std::string& path) {
    if (path.empty())
        return true;
    file_ = std::fopen(path.c_str(), "a");
    return file_ != nullptr;
}

event_log::~event_log() {
    if (file_)
        std::fclose(file_);
}

void event_log::write(const std::string& event, const std::vector<field>& fields) {
    if (!file_)
        return;
    // The steady clock has no fixed starting date, so these times serve only to measure gaps
    // between events.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::string line = "{\"t\":" + std::to_string(ms) + ",\"ev\":\"" + json_escape(event) + "\"";
    for (const auto& f : fields) {
        line += ",\"" + json_escape(f.key) + "\":";
        // A numeric value goes in without quotes or escaping, so it must be valid JSON by itself,
        // like 8035 or true.
        line += f.numeric ? f.value : "\"" + json_escape(f.value) + "\"";
    }
    line += "}\n";
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

std::string json_escape(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace standin
