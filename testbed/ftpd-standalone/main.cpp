// ftpd-standalone: runs lanternd's embedded FTP server alone, for tests and benchmarks, with an admit-all check
// in place of the relay pairs' registration.
//
//   ftpd-standalone --root DIR [--config serverset.ini] [--quiet] [--log-dir DIR]
//
// The accounts are rooted at DIR (it becomes HOME). The first line on standard output is "port=N"; then come the
// server's console lines (none with --quiet). Runs until SIGTERM or SIGINT.

#include "common/io_service_pool.h"
#include "common/loghelper.h"
#include "common/remote_config.h"
#include "common/session_services.h"
#include "common/singleton.h"
#include "common/util.h"
#include "ftpfile/ftp_console.h"
#include "ftpfile/ftp_server.h"

#include <boost/log/core.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

// In place of session control: only the network io thread on which the server and its sessions run. Built
// before the server, so that it is destroyed after it.
class standalone_services : public session_services, public Singleton<standalone_services> {
public:
    std::shared_ptr<session_endpoint> endpointAt(const std::wstring&) override { return nullptr; }
    std::shared_ptr<session_endpoint> endpointById(int) override { return nullptr; }
    boost::asio::ssl::context* getContext(const std::string&, bool) override { return nullptr; }
    boost::asio::io_context& getNetIOService() override { return net_.getIOService(); }
    int getPumpPort() const override { return 0; }

private:
    friend class Singleton<standalone_services>;
    standalone_services() { session_services::install(this); }
    ~standalone_services() override { session_services::uninstall(this); }
    IOServiceBase net_{1};
};

void usage() {
    std::fprintf(stderr, "usage: ftpd-standalone --root DIR [--config FILE] [--quiet] [--log-dir DIR]\n");
}

// Holds the console lines back until the port line is out, so that it comes first.
class held_console {
public:
    void install(bool quiet) {
        quiet_ = quiet;
        ftp_console::setSink([this](ftp_console::stream s, const std::string& line) {
            if (quiet_)
                return;
            std::lock_guard<std::mutex> hold(mutex_);
            held_.emplace_back(s, line);
        });
    }
    void release() {
        std::vector<std::pair<ftp_console::stream, std::string>> lines;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            lines.swap(held_);
        }
        if (quiet_)
            return;
        ftp_console::setSink({});
        for (const auto& l : lines)
            ftp_console::line(l.first, l.second);
    }

private:
    bool quiet_ = false;
    std::mutex mutex_;
    std::vector<std::pair<ftp_console::stream, std::string>> held_;
};

} // namespace

int main(int argc, char** argv) {
    std::string root, config, log_dir;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (arg == "--config" && i + 1 < argc)
            config = argv[++i];
        else if (arg == "--log-dir" && i + 1 < argc)
            log_dir = argv[++i];
        else if (arg == "--quiet")
            quiet = true;
        else {
            usage();
            return 2;
        }
    }
    struct stat st {};
    if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        usage();
        std::fprintf(stderr, "ftpd-standalone: --root must name a directory\n");
        return 2;
    }

    // Every thread started from here on leaves these signals to sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    ::setenv("HOME", root.c_str(), 1);
    if (log_dir.empty())
        boost::log::core::get()->set_logging_enabled(false);
    else
        loghelper::init(util::Utf8ToUnicode(log_dir.c_str()) + L"/", L"ftpd-standalone", loghelper::Debug);
    if (!config.empty())
        Singleton<remote_config>::instance()->initConfig(config);

    held_console console;
    console.install(quiet);
    Singleton<standalone_services>::instance();
    ftp_server* server = Singleton<ftp_server>::instance();
    server->setAdmissionCheck(&ftp_server::admitAll);
    server->start();
    std::printf("port=%d\n", server->getPort());
    std::fflush(stdout);
    console.release();

    int received = 0;
    sigwait(&stop_signals, &received);
    return 0;
}
