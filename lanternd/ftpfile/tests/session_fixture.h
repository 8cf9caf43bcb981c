#pragma once
// A small FTP server for the session tests: FtpSessions on a private io_context run by one thread (as the
// network io thread runs them in the service), a fixture tree in a private root (a folder of a private temp folder), a
// full-rights account "anonymous", a read-and-list account "reader" and a no-rights account "nobody". The console lines
// are captured.

#include "common/own_files.h"
#include "common/remote_config.h"
#include "ftpfile/ftp_console.h"
#include "ftpfile/ftp_session.h"
#include "tests/ftp_test_client.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_for.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace ftptest {

inline std::string pattern(std::size_t size, unsigned seed = 7) {
    std::string s(size, '\0');
    unsigned x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class session_fixture : public ::testing::Test {
protected:
    // copy_downloads: downloads go through buffers instead of sendfile(2).
    explicit session_fixture(bool copy_downloads = false)
        : workers_(std::make_shared<IOServicePool>(2)), work_(boost::asio::make_work_guard(ioc_)), acceptor_(ioc_) {
        workers_->open();
        ftp_console::setSink([this](ftp_console::stream s, const std::string& line) {
            std::lock_guard<std::mutex> hold(console_mutex_);
            (s == ftp_console::stream::out ? out_ : err_) += line + "\n";
        });
        boost::filesystem::create_directory(base_dir_.path() / "root");
        root_ = base_dir_.str() + "root/"; // as the service gives it: with a trailing slash
        make_tree();
        auto accounts = std::make_shared<UserDatabase>();
        accounts->addUser("anonymous", "pw", root_, AllRights);
        accounts->addUser("reader", "rpw", root_, static_cast<Permission>(ReadFile | ListDir));
        accounts->addUser("nobody", "npw", root_, static_cast<Permission>(0));
        // As the service's accounts: its data folder (and a name that does not exist yet) are never served.
        accounts->addUser("keeper", "kpw", root_, AllRights, {"Pindleremote", "Absent"});
        services_.accounts = accounts;
        services_.file_workers = workers_;
        services_.passive_ports = ports_;
        services_.copy_downloads = copy_downloads;
        services_.admits = [this](const boost::asio::ip::tcp::endpoint& peer) {
            return peer.port() != refused_port_.load();
        };
        services_.kept = [this] {
            std::lock_guard<std::mutex> hold(console_mutex_);
            return kept_.with_current();
        };
        services_.transfer_broken = [this](const std::wstring&, bool upload, const std::string& path) {
            std::lock_guard<std::mutex> hold(console_mutex_);
            broken_.push_back((upload ? "upload " : "download ") + path);
        };
        using boost::asio::ip::tcp;
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }

    ~session_fixture() override {
        // The clients are gone: every session they had ends once its pending work is done.
        testsupport::wait_for([this] { return ended_.load() == started_.load(); });
        // The file workers first, as the server ends: their jobs hold strands of the io_context.
        workers_->join();
        boost::asio::post(ioc_, [this] { acceptor_.close(); });
        work_.reset();
        // Sessions still open end when their sockets close with the io_context.
        ioc_.stop();
        thread_.join();
        ftp_console::setSink({});
    }

    void make_tree() {
        namespace fs = boost::filesystem;
        const std::string r = root_;
        fs::create_directories(r + "docs/old");
        write_file(r + "docs/a.txt", "alpha\n");
        write_file(r + "plain.txt", "plain text\r\nline two\n");
        write_file(r + "b.txt", "bee");
        write_file(r + "empty.bin", "");
        write_file(r + "quote\"name.txt", "q");
        write_file(r + ".hidden", "h");
        write_file(r + "Zeta", "z");
        write_file(r + "big.bin", pattern(3 * 1048576 + 12345));
        fs::create_symlink(r + "docs", r + "linkdir");
        fs::create_symlink(r + "nowhere", r + "dangling");
        ::mkfifo((r + "fifo").c_str(), 0644);
    }

    // Links out of the root (absolute, and relative through ".."), one inside by a relative path, the data
    // folder and a link to it; for the tests of the root's bounds only.
    void make_escapes() {
        namespace fs = boost::filesystem;
        const std::string r = root_;
        fs::create_directories(outside("elsewhere"));
        write_file(outside("elsewhere/secret.txt"), "secret");
        fs::create_symlink(outside("elsewhere"), r + "escape");
        fs::create_symlink("..", r + "up");
        fs::create_symlink("docs", r + "rel");
        fs::create_directories(r + "Pindleremote");
        write_file(r + "Pindleremote/remote_historyinfo.db", "queue");
        fs::create_symlink("Pindleremote", r + "tokeep");
    }

    // The service's own files in the root: its program folder with the service, a sibling program and the
    // settings, a key file directly in the root, and the authorities that the settings' cafile names; a link to
    // each and a hard link to the key. kept_ names the folder and the key, and what loading the settings named,
    // as the server names its own files.
    void make_program_folder() {
        namespace fs = boost::filesystem;
        const std::string r = root_;
        fs::create_directories(r + "program");
        write_file(r + "program/lanternd", "service");
        write_file(r + "program/tolvinscreenhost", "sibling");
        write_file(r + "program/serverset.ini", "[set]\naccesskey=k\ncafile=" + r + "authorities.pem\n");
        write_file(r + "websocket.key", "private key");
        write_file(r + "authorities.pem", "trusted authorities");
        fs::create_symlink(r + "program", r + "toprogram");
        fs::create_symlink("websocket.key", r + "tokey");
        fs::create_hard_link(r + "websocket.key", r + "docs/key-copy");
        remote_config settings;
        settings.initConfig(r + "program/serverset.ini");
        std::vector<std::string> paths{r + "program", r + "websocket.key"};
        for (auto& path : own_files::list())
            paths.push_back(std::move(path));
        keep(std::move(paths));
    }
    // Takes the identities of the paths now, as the service does when it starts.
    void keep(const std::vector<std::string>& paths, const std::vector<std::string>& programs = {}) {
        own_files::kept_set kept;
        for (const auto& path : paths)
            kept.take(path);
        for (const auto& program : programs)
            kept.takeProgram(program);
        std::lock_guard<std::mutex> hold(console_mutex_);
        kept_ = std::move(kept);
    }

    void accept() {
        auto session = std::make_shared<FtpSession>(ioc_, services_, [this] { ++ended_; });
        acceptor_.async_accept(session->getSocket(), [this, session](const boost::system::error_code& ec) {
            if (ec)
                return;
            ++started_;
            {
                std::lock_guard<std::mutex> hold(console_mutex_);
                last_session_ = session;
            }
            session->start();
            accept();
        });
    }

    std::unique_ptr<client> connect_logged_in(const std::string& user = "anonymous", const std::string& pw = "pw") {
        auto c = std::make_unique<client>(port_);
        EXPECT_EQ(c->reply(), "220 Welcome to cargohold Server");
        c->login(user, pw);
        return c;
    }

    std::string out() {
        std::lock_guard<std::mutex> hold(console_mutex_);
        return out_;
    }
    std::string err() {
        std::lock_guard<std::mutex> hold(console_mutex_);
        return err_;
    }

    std::string local(const std::string& name) const { return root_ + name; }
    // Beside the root, where no FTP path may reach.
    std::string outside(const std::string& name) const { return base_dir_.str() + name; }

    // Declared before the io_context: sessions that it destroys still reach them.
    testsupport::temp_dir base_dir_;
    std::string root_;
    // The transfers reported broken, "upload PATH" or "download PATH".
    std::vector<std::string> broken() {
        std::lock_guard<std::mutex> hold(console_mutex_);
        return broken_;
    }

    // The session accepted last.
    std::shared_ptr<FtpSession> last_session() {
        std::lock_guard<std::mutex> hold(console_mutex_);
        return last_session_.lock();
    }

    std::mutex console_mutex_;
    std::weak_ptr<FtpSession> last_session_;
    std::string out_, err_;
    std::vector<std::string> broken_;
    own_files::kept_set kept_;
    std::atomic<int> refused_port_{-1};
    std::atomic<int> started_{0};
    std::atomic<int> ended_{0};
    std::shared_ptr<IOServicePool> workers_;
    std::shared_ptr<ftp_port_set> ports_ = std::make_shared<ftp_port_set>();
    ftp_session_services services_;
    unsigned short port_ = 0;
    boost::asio::io_context ioc_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

} // namespace ftptest
