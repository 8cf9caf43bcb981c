// The client engine's FTP session on what a server answers: a loopback server sends the input's lines as its
// replies, the first one on connect and the next one for every command line the engine sends (or after 100 ms
// of silence), while the engine logs in, lists "/" and downloads a file into a private folder. Passive-mode
// replies may name any address: the program connects to loopback addresses only (loopback_only.cpp).

#include "commands.h"
#include "enginedriver.h"
#include "engineprivate.h"
#include "fuzz_support.h"
#include "server.h"
#include "serverpath.h"
#include "wx_support.h"

#include <wx/init.h>
#include <wx/log.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Answers each connection with the current replies: the first at once, the next after each received line.
class reply_server {
public:
    reply_server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port_ = ntohs(a.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    int port() const { return port_; }
    // The input's lines grouped into replies: a multi-line reply ("123-" up to "123 ") goes as one.
    void set(const std::string& input) {
        std::vector<std::string> replies;
        std::string current, open_code;
        std::size_t start = 0;
        while (start < input.size()) {
            std::size_t end = input.find('\n', start);
            end = end == std::string::npos ? input.size() : end + 1;
            const std::string line = input.substr(start, end - start);
            start = end;
            current += line;
            const bool coded = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                               std::isdigit(static_cast<unsigned char>(line[1])) &&
                               std::isdigit(static_cast<unsigned char>(line[2]));
            if (open_code.empty()) {
                if (coded && line[3] == '-') {
                    open_code = line.substr(0, 3);
                    continue;
                }
            } else if (!(coded && line.compare(0, 3, open_code) == 0 && line[3] == ' ')) {
                continue;
            }
            open_code.clear();
            replies.push_back(current);
            current.clear();
        }
        if (!current.empty())
            replies.push_back(current);
        std::lock_guard<std::mutex> hold(lock_);
        replies_ = std::move(replies);
    }

private:
    static bool send_all(int c, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::send(c, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    void serve() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::vector<std::string> replies;
            {
                std::lock_guard<std::mutex> hold(lock_);
                replies = replies_;
            }
            std::thread([c, replies] {
                std::size_t next = 0;
                bool ok = next < replies.size() && send_all(c, replies[next++]);
                char buf[1024];
                while (ok && next < replies.size()) {
                    // A client that waits for more (after a preliminary reply) gets the next one unasked.
                    pollfd p{c, POLLIN, 0};
                    if (::poll(&p, 1, 100) == 0) {
                        ok = send_all(c, replies[next++]);
                        continue;
                    }
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    if (n <= 0)
                        break;
                    for (ssize_t i = 0; i < n && ok && next < replies.size(); ++i)
                        if (buf[i] == '\n')
                            ok = send_all(c, replies[next++]);
                }
                ::close(c);
            }).detach();
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::vector<std::string> replies_;
};

reply_server* g_server = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::start_toolkit();
    g_server = new reply_server;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_server->set(std::string(reinterpret_cast<const char*>(data), size));
    const std::string local = fuzzsupport::private_dir() + "/download.bin";
    ::unlink(local.c_str());
    // A failed login makes the next connect to the same server wait; every input starts afresh.
    CWharfsideEnginePrivate::ClearFailedLogins();
    CEngineDriver driver;
    CServerRecord server(FTP, DEFAULT, L"127.0.0.1", static_cast<unsigned int>(g_server->port()), L"user", L"pass");
    if (driver.Run(CConnectCommand(server, false), std::chrono::seconds(5)) != WH_REPLY_OK)
        return 0;
    driver.Run(CListCommand(CServerPath(L"/"), wxString(), 0), std::chrono::seconds(5));
    CServerPath path;
    path.SetPath(L"/dir");
    driver.Run(CCargoholdCommand(wxString::FromUTF8(local.c_str()), path, L"file.bin", true), std::chrono::seconds(5));
    return 0;
}
