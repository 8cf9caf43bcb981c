#pragma once
// Runs a stand-in program (relay-standin and the like) as a child for one test: starts it with an argument
// list (no shell), reads the "key=value" lines it prints until "ready", and ends it with SIGTERM when the object
// goes (SIGKILL if it does not end within five seconds).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testbed {

class standin_process {
public:
    standin_process(const std::string& program, const std::vector<std::string>& args,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
        if (pid_ > 0)
            ready_ = read_until_ready(timeout);
    }
    ~standin_process() { stop(); }
    standin_process(const standin_process&) = delete;
    standin_process& operator=(const standin_process&) = delete;

    // True once the program printed "ready".
    bool ready() const { return ready_; }
    // A value it printed as "key=value" before "ready" (0 when absent or not a number).
    int number(const std::string& key) const {
        auto it = values_.find(key);
        return it == values_.end() ? 0 : std::atoi(it->second.c_str());
    }
    pid_t pid() const { return pid_; }

    // SIGTERM, then waits; returns the exit status as waitpid gives it (-1 when not running).
    int stop() {
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        pid_ = -1;
        return status;
    }

private:
    bool read_until_ready(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string line;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char c;
            if (::read(out_, &c, 1) != 1)
                return false;
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line == "ready")
                return true;
            const auto eq = line.find('=');
            if (eq != std::string::npos)
                values_[line.substr(0, eq)] = line.substr(eq + 1);
            line.clear();
        }
        return false;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool ready_ = false;
    std::map<std::string, std::string> values_;
};

} // namespace testbed
