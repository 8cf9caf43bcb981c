/*
 * Turns log calls into lines of a dated file that rotates by day and by size. A record passes from
 * the macros or doLog through sLogger to the Boost.Log core, where each sink's filter drops the
 * levels it does not want. line_formatter then makes one line of it, and rotating_file_backend
 * picks the file and writes. add_file_sink puts these parts together; init and init_service_log
 * wrap it so that the service's sink is made once per process.
 */
#include "common/loghelper.h"

#include "common/own_files.h"
#include "common/util.h"

#include <boost/filesystem.hpp>
#include <boost/log/attributes/current_thread_id.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/support/date_time.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <iostream>
#include <mutex>
#include <vector>

severity_logger_t sLogger;

namespace loghelper {

namespace fs = boost::filesystem;
namespace sinks = boost::log::sinks;
namespace expr = boost::log::expressions;

std::ostream& operator<<(std::ostream& os, Severity_Level level) {
    // Indexed by the numeric value of Severity_Level, so the order must follow the enum. A new
    // level needs an entry here and a higher bound in the test below.
    static const char* const names[] = {"Fatal", "Error", "Warn ", "Info ", "Debug"};
    const int value = static_cast<int>(level);
    if (value >= 0 && value < 5)
        return os << names[value];
    return os << value;
}

// Being no template, this overload wins over the general one in the header, and the result does
// not depend on the stream's boolalpha flag.
std::ostream& operator<<(std::ostream& os, const kv_item<bool>& item) {
    return os << ' ' << item.key << '=' << (item.value ? 1 : 0) << '|';
}

std::ostream& operator<<(std::ostream& os, const kv_item<std::wstring>& item) {
    return os << ' ' << item.key << '=' << util::UnicodeToUtf8(item.value.c_str()) << '|';
}

// A null pointer counts as empty text and gives " key=|".
std::ostream& operator<<(std::ostream& os, const kv_item<const wchar_t*>& item) {
    return os << ' ' << item.key << '=' << util::UnicodeToUtf8(item.value ? item.value : L"") << '|';
}

std::string line_prefix(Severity_Level level, std::string_view tag, const char* file, int line) {
    std::string out;
    out.reserve(tag.size() + 32);
    out += '[';
    out += tag;
    out += ']';
    if (level == Error) {
        out += '[';
        out += file;
        out += ':';
        out += std::to_string(line);
        out += ']';
    }
    out += ':';
    return out;
}

namespace {

// Writes through Boost.Log's text-file backend and its file collector, but decides the file names and the
// moments of rotation itself: the date in a file name and the daily rotation follow the settings' clock,
// which the library's own date placeholders cannot do.
class rotating_file_backend : public sinks::basic_formatted_sink_backend<char, sinks::synchronized_feeding> {
public:
    // dir and name are joined without a separator, so dir has to bring its own at the end.
    explicit rotating_file_backend(const file_sink_settings& settings)
        : settings_(settings), dir_(util::UnicodeToUtf8(settings.dir.c_str())),
          name_(util::UnicodeToUtf8(settings.name.c_str())) {
        // consume calls the clock for every record, and calling an empty std::function would
        // throw.
        if (!settings_.clock)
            settings_.clock = [] { return boost::posix_time::microsec_clock::local_time(); };
        const fs::path bak = dir_ + name_ + "_bak/";
        // The name given here is only a start value: consume sets the dated one before a file is
        // opened. Append mode and no final rotation belong together: at shutdown the current file
        // stays in dir, and a later run that arrives at the same name goes on writing to it.
        file_ = boost::make_shared<sinks::text_file_backend>(
            boost::log::keywords::file_name = escaped(dir_ + name_ + ".log"),
            boost::log::keywords::open_mode = std::ios_base::out | std::ios_base::app,
            boost::log::keywords::enable_final_rotation = false, boost::log::keywords::auto_flush = true);
        // Rotated files are moved to the backup folder, where the collector deletes the oldest
        // ones when a limit is passed.
        auto collector = sinks::file::make_collector(boost::log::keywords::target = bak,
                                                     boost::log::keywords::max_size = settings_.bak_max_size,
                                                     boost::log::keywords::min_free_space = settings_.bak_min_free);
        file_->set_file_collector(collector);
        // Files left in the backup folder by earlier runs count towards its limits; numbering goes on after
        // the highest counter among them.
        unsigned int counter = 0;
        // This pattern has to match what file_name produces. If the two drift apart, older backups
        // are no longer found, neither for the limits nor for the counter.
        collector->scan_for_files(sinks::file::scan_matching, bak / (escaped(name_) + ".log.%Y-%m-%d-%5N.log"),
                                  &counter);
        counter_ = counter;
    }

    // Runs under the lock of the synchronous sink, so the members need none of their own. The 1
    // added to the message size is the line end. With a rotation_size of 100 and 90 bytes written,
    // a message of 9 bytes makes 100 and goes to a new file. A single message above the limit is
    // still written whole, because the size is tested only while a file is open.
    void consume(const boost::log::record_view& rec, const string_type& message) {
        const boost::gregorian::date today = settings_.clock().date();
        const bool open = !file_->get_current_file_name().empty();
        if (open && (today != open_date_ || written_ + message.size() + 1 >= settings_.rotation_size)) {
            // Rotation leaves the backend without a current file, which makes the next test choose
            // a new name. The counter also goes up when only the date has changed; it does not
            // start again each day.
            file_->rotate_file();
            ++counter_;
        }
        if (file_->get_current_file_name().empty()) {
            const std::string path = file_name(today, counter_);
            // The backend opens its file inside its own consume, so the pattern must be in place
            // before the call below.
            file_->set_file_name_pattern(escaped(path));
            boost::system::error_code ec;
            const auto existing = fs::file_size(path, ec);
            written_ = ec ? 0 : existing; // an existing file of that name is continued
            open_date_ = today;
        }
        file_->consume(rec, message);
        written_ += message.size() + 1;
    }

    void flush() { file_->flush(); }

private:
    // 5 March 2024 with counter 7 gives ".log.2024-03-05-00007.log" after dir and name. Five
    // digits are the least width; a counter above 99999 simply gets longer.
    std::string file_name(const boost::gregorian::date& day, unsigned int counter) const {
        char tail[64];
        std::snprintf(tail, sizeof tail, ".log.%04d-%02d-%02d-%05u.log", static_cast<int>(day.year()),
                      static_cast<int>(day.month()), static_cast<int>(day.day()), counter);
        return dir_ + name_ + tail;
    }

    // The backend reads its file name as a pattern; a literal "%" has to be doubled.
    static std::string escaped(const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c;
            if (c == '%')
                out += '%';
        }
        return out;
    }

    file_sink_settings settings_;
    std::string dir_;
    std::string name_;
    boost::shared_ptr<sinks::text_file_backend> file_;
    unsigned int counter_ = 0;
    // Has a meaning only while a file is open, as has written_.
    boost::gregorian::date open_date_;
    // Bytes in the current file with their line ends, including what it held when it was opened.
    std::uintmax_t written_ = 0;
};

// Creates the log folder when missing, readable by its owner only.
bool make_log_dir(const std::string& dir) {
    boost::system::error_code ec;
    // A folder that exists is taken as it is; its permissions are not changed.
    if (fs::is_directory(dir, ec))
        return true;
    fs::path path(dir);
    // A path that ends in a separator can report "." as its last name. Without this step the
    // parent of "/x/log/" would be the log folder itself, and create_directories would make it
    // with default permissions instead of 0700.
    if (path.filename() == ".")
        path = path.parent_path();
    if (path.has_parent_path())
        fs::create_directories(path.parent_path(), ec);
    // mkdir also fails when another process has created the folder since the first test; that
    // counts as success.
    if (::mkdir(path.c_str(), 0700) != 0 && !fs::is_directory(path, ec)) {
        std::cerr << "log folder " << dir << " cannot be created: " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

} // namespace

// With keep 4, "abc" followed by the two bytes of "é" is cut at byte 3, since byte 4 lies inside
// the character: "abc...(5 bytes)". The note is added on top of keep, so the result can be longer
// than keep.
std::string cut_for_log(std::string_view text, std::size_t keep) {
    if (text.size() <= keep)
        return std::string(text);
    std::size_t end = keep;
    // Not inside a UTF-8 sequence: back to the byte that starts it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end)) + "...(" + std::to_string(text.size()) + " bytes)";
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fall below 0x20. The cast
        // lets UTF-8 text pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default: {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            // High half first: byte 0x1b becomes "\x1b".
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        }
        }
    }
    return out;
}

boost::log::formatter line_formatter() {
    const boost::log::formatter head =
        expr::stream << "[" << log_severity << "]["
                     << expr::format_date_time<boost::posix_time::ptime>("TimeStamp", "%H:%M:%S.%f") << "]["
                     << expr::attr<boost::log::attributes::current_thread_id::value_type>("ThreadID") << "]";
    // Messages carry texts of the partner, the relay server and local programs: each record stays one line.
    return [head](const boost::log::record_view& record, boost::log::formatting_ostream& out) {
        head(record, out);
        if (const auto message = record[expr::smessage])
            out << escape_controls(*message);
    };
}

void add_common_attributes() {
    static std::once_flag once;
    std::call_once(once, [] { boost::log::add_common_attributes(); });
}

// The sink gets its formatter, filter and exception handler before it joins the core, so that no
// record from another thread meets a half-prepared sink.
sink_ptr add_file_sink(const file_sink_settings& settings) {
    if (!make_log_dir(util::UnicodeToUtf8(settings.dir.c_str())))
        return {};
    auto backend = boost::make_shared<rotating_file_backend>(settings);
    auto sink = boost::make_shared<sinks::synchronous_sink<rotating_file_backend>>(backend);
    sink->set_formatter(line_formatter());
    sink->set_filter(log_severity <= settings.level);
    // A log that cannot be written must not take the service down.
    sink->set_exception_handler(boost::log::make_exception_suppressor());
    boost::log::core::get()->add_sink(sink);
    return sink;
}

// Accepts the null that add_file_sink returns on failure.
void remove_sink(const sink_ptr& sink) {
    if (!sink)
        return;
    boost::log::core::get()->remove_sink(sink);
    sink->flush();
}

// The first caller's arguments win. When the folder cannot be created the process goes on without
// this sink. The folder is registered after the sink is made, because own_files can only identify
// what already exists.
void init(const std::wstring& dir, const std::wstring& name, Severity_Level level) {
    static std::once_flag once;
    std::call_once(once, [&] {
        add_common_attributes();
        file_sink_settings settings;
        settings.dir = dir;
        settings.name = name;
        settings.level = level;
        add_file_sink(settings);
        // The log folder is the service's own: never served by its FTP server.
        own_files::add(util::UnicodeToUtf8(dir.c_str()));
    });
}

// "Viewer" becomes "pindleremote_viewer", and "PindleRemote" becomes "pindleremote" without a
// prefix.
std::wstring service_log_name(const std::wstring& exe_name) {
    std::wstring name = exe_name;
    std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
    if (name != L"pindleremote")
        name = L"pindleremote_" + name;
    return name;
}

// Has its own flag beside the one in init: if init has already run with other arguments, its sink
// stays and only the debug record is added.
void init_service_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        init(util::getAppDataPath(L"Pindleremote"), service_log_name(util::getExeNameW()), Debug);
        doLog(Debug, loghelper::base_name(__FILE__), __LINE__, "", "DLL_PROCESS_ATTACH| msg=dll loaded.|");
    });
}

} // namespace loghelper

// All threads share one buffer, and the lock is held until the record is written. Nothing that
// runs while a record is written, such as a sink's clock, may call doLog again on the same thread.
// Null for function or file is written as empty text.
void doLog(loghelper::Severity_Level level, const char* file, int line, const char* function, const char* format, ...) {
    static std::mutex lock;
    static std::vector<char> buffer(65536);
    std::lock_guard<std::mutex> hold(lock);
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    const std::string fn = function ? function : "";
    std::string message;
    if (level == loghelper::Error)
        message = "[" + fn + "][" + (file ? file : "") + ":" + std::to_string(line) + "]:";
    else
        message = "[" + fn + "]:";
    message += buffer.data();
    BOOST_LOG_SEV(sLogger, level) << message;
}
