#pragma once
// Set-up of the wrapper tests: a private HOME and settings file naming a fake sibling program, written beside
// the test executable (where the wrappers look) under a name of this test process's own, and removed after.

#include "common/remote_config.h"
#include "common/util.h"
#include "testsupport/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wrappertest {

class fake_program {
public:
    // script: the body of a /bin/sh script; "$FAKE_LOG" names a file in the private HOME.
    fake_program(const std::string& script, int log_setting = 0) : home_(true) {
        name_ = "fake-sibling-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++);
        path_ = util::getExeDirpath() + "/" + name_;
        std::ofstream(path_) << "#!/bin/sh\n" << script << "\n";
        ::chmod(path_.c_str(), 0755);
        const std::string ini = home_.str() + "serverset.ini";
        std::ofstream(ini) << "[set]\nversion=1\nserverport=0,\nservername=" << name_ << "\nviewername=" << name_
                           << "\nlog_screenhost=" << log_setting << "\n";
        remote_config::instance()->initConfig(ini);
        log_ = home_.str() + "calls.txt";
        ::setenv("FAKE_LOG", log_.c_str(), 1);
    }
    ~fake_program() {
        ::unlink(path_.c_str());
        ::unsetenv("FAKE_LOG");
    }
    const std::string& name() const { return name_; }
    const testsupport::temp_dir& home() const { return home_; }
    // The lines the program wrote to "$FAKE_LOG".
    std::vector<std::string> calls() const {
        std::ifstream in(log_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    testsupport::temp_dir home_;
    std::string name_, path_, log_;
};

} // namespace wrappertest
