#pragma once
// The service's one log: Boost.Log severity logger `sLogger`, the rotating file sink, the printf-style
// `doLog` and the macros that write the line habit "[tag]:operation| key=value| ...".
// Any thread may log; the sink serialises whole lines.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/expressions/formatter.hpp>
#include <boost/log/expressions/keyword.hpp>
#include <boost/log/sinks/sink.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace loghelper {

// Lower is more severe. The filter passes a record whose level is <= the level given to the sink.
enum Severity_Level { Fatal = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

// Five characters for the five levels ("Warn " and "Info " keep a trailing blank); other values as numbers.
std::ostream& operator<<(std::ostream& os, Severity_Level level);

BOOST_LOG_ATTRIBUTE_KEYWORD(log_severity, "Severity", Severity_Level)

// Everything a file sink is built from. The defaults are those of the service; tests shrink the sizes and
// inject a clock to drive rotation.
struct file_sink_settings {
    std::wstring dir;  // ends with a path separator
    std::wstring name; // file names are dir + name + ".log.<YYYY-MM-DD>-<5-digit counter>.log"
    Severity_Level level = Debug;
    std::uintmax_t rotation_size = 104857600; // 100 MiB
    std::uintmax_t bak_max_size = 524288000;  // 500 MiB in dir + name + "_bak/"
    std::uintmax_t bak_min_free = 10485760;   // 10 MiB kept free on that drive
    // Local time that decides the date in the file name and the daily rotation; empty means the system clock.
    std::function<boost::posix_time::ptime()> clock;
};

using sink_ptr = boost::shared_ptr<boost::log::sinks::sink>;

// Sets up the service's log once per process (later calls, also from other threads, do nothing): the
// common attributes and one file sink in dir with the service's sizes. A missing folder dir is created 0700.
void init(const std::wstring& dir, const std::wstring& name, Severity_Level level);

// The engine's log set-up: dir is the per-user folder "Pindleremote", the name comes from the executable
// (service_log_name), every level is written; then the "DLL_PROCESS_ATTACH" debug record. Once per process.
void init_service_log();

// The log name for an executable name: lower-cased, with "pindleremote_" in front unless it is "pindleremote".
std::wstring service_log_name(const std::wstring& exe_name);

// Adds the common attributes (LineID, TimeStamp, ProcessID, ThreadID) once per process.
void add_common_attributes();

// Builds a file sink from the settings, adds it to the logging core and returns it (init uses this).
// Returns null when the folder cannot be created; the reason goes to standard error.
sink_ptr add_file_sink(const file_sink_settings& settings);

// Removes a sink from the logging core and flushes it.
void remove_sink(const sink_ptr& sink);

// The record format "[severity][HH:MM:SS.ffffff][thread id]message", for sinks of other kinds (tests). The
// message's control characters are written as escapes (escape_controls), so that one record is one line.
boost::log::formatter line_formatter();

// A text with every control character (below 0x20, and 0x7f) as an escape: "\n", "\r", "\t", else "\xNN".
std::string escape_controls(std::string_view text);

// A peer's text as the log shows it: at most keep bytes (cut at the start of a character), then "..." and the whole
// length, so that a partner's long texts cannot fill the log. A text of keep bytes or fewer stands as it is.
std::string cut_for_log(std::string_view text, std::size_t keep = 200);

// The message prefix of the line habit: "[tag]:" and, for error records, "[tag][file:line]:".
std::string line_prefix(Severity_Level level, std::string_view tag, const char* file, int line);

// One item of a line: " key=value|". Booleans are written 0/1, wide strings as UTF-8.
template <typename T> struct kv_item {
    const char* key;
    const T& value;
};
template <typename T> kv_item<T> kv(const char* key, const T& value) {
    return {key, value};
}

std::ostream& operator<<(std::ostream& os, const kv_item<bool>& item);
std::ostream& operator<<(std::ostream& os, const kv_item<std::wstring>& item);
std::ostream& operator<<(std::ostream& os, const kv_item<const wchar_t*>& item);
template <typename T> std::ostream& operator<<(std::ostream& os, const kv_item<T>& item) {
    return os << ' ' << item.key << '=' << item.value << '|';
}

// The file name of a source path, for the "[file:line]" part of error records.
constexpr const char* base_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            name = p + 1;
    return name;
}

} // namespace loghelper

using severity_logger_t = boost::log::sources::severity_logger_mt<loghelper::Severity_Level>;

// The process-wide logger every component writes through.
extern severity_logger_t sLogger;

// printf-style entry: one record "[function]:text", for errors "[function][file:line]:text". The formatted
// text is cut at 65,535 characters.
void doLog(loghelper::Severity_Level level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Streams one record in the line habit; use as
//   LOG_INFO(tag) << "resolveDomain|" << loghelper::kv("ip", ip) << loghelper::kv("msg", "ok");
#define LANTERN_LOG(level, tag)                                                                                        \
    BOOST_LOG_SEV(::sLogger, (level)) << ::loghelper::line_prefix((level), (tag), ::loghelper::base_name(__FILE__),    \
                                                                  __LINE__)
#define LOG_FATAL(tag) LANTERN_LOG(::loghelper::Fatal, tag)
#define LOG_ERROR(tag) LANTERN_LOG(::loghelper::Error, tag)
#define LOG_WARN(tag) LANTERN_LOG(::loghelper::Warn, tag)
#define LOG_INFO(tag) LANTERN_LOG(::loghelper::Info, tag)
#define LOG_DEBUG(tag) LANTERN_LOG(::loghelper::Debug, tag)

// doLog with the caller's file and line filled in.
#define DO_LOG(level, function, ...)                                                                                   \
    ::doLog((level), ::loghelper::base_name(__FILE__), __LINE__, (function), __VA_ARGS__)
