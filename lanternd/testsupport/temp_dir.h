#pragma once
// A private temporary folder for one test, removed with everything in it when the object goes.
// Optionally points HOME at it for the test's lifetime, so nothing depends on the real home directory.

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class temp_dir {
public:
    explicit temp_dir(bool as_home = false) {
        path_ =
            boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("lantern-test-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path_);
        if (as_home) {
            if (const char* old = std::getenv("HOME"))
                old_home_ = std::string(old);
            ::setenv("HOME", path_.c_str(), 1);
            home_set_ = true;
        }
    }
    ~temp_dir() {
        if (home_set_) {
            if (old_home_)
                ::setenv("HOME", old_home_->c_str(), 1);
            else
                ::unsetenv("HOME");
        }
        boost::system::error_code ec;
        boost::filesystem::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const boost::filesystem::path& path() const { return path_; }
    // The folder as text with a trailing "/".
    std::string str() const { return path_.string() + "/"; }

private:
    boost::filesystem::path path_;
    std::optional<std::string> old_home_;
    bool home_set_ = false;
};

} // namespace testsupport
