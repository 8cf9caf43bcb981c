#pragma once
// What the fuzz targets share: the service's log switched off (a line per input would drown the run), a private
// folder for the targets that need files, and a reader that takes the input apart field by field.

#include <boost/log/core.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline void quiet_service_log() {
    boost::log::core::get()->set_logging_enabled(false);
}

// A folder made once per process under the system's temporary folder, removed at normal exit.
inline const std::string& private_dir() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "lantern-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return true;
    }();
    (void)cleanup;
    return dir;
}

// Consumes the input from the front: single bytes, and the rest up to a separator.
class input {
public:
    input(const std::uint8_t* data, std::size_t size) : p_(reinterpret_cast<const char*>(data)), left_(size) {}
    bool empty() const { return left_ == 0; }
    std::uint8_t byte() {
        if (!left_)
            return 0;
        --left_;
        return static_cast<std::uint8_t>(*p_++);
    }
    // Up to (not including) the next separator, which is consumed; the rest when there is none.
    std::string until(char separator) {
        std::size_t n = 0;
        while (n < left_ && p_[n] != separator)
            ++n;
        std::string out(p_, n);
        const std::size_t used = n < left_ ? n + 1 : n;
        p_ += used;
        left_ -= used;
        return out;
    }
    std::string rest() {
        std::string out(p_, left_);
        p_ += left_;
        left_ = 0;
        return out;
    }

private:
    const char* p_;
    std::size_t left_;
};

} // namespace fuzzsupport
