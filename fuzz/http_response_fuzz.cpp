// The client engine's HTTP download on what a server answers: a loopback server sends the input as the whole
// response (status line, headers, body plain or chunked, redirects) to every request of a download into a
// private file. Redirects may name any host: the program's resolver and connect admit loopback addresses only
// (loopback_only.cpp), so that nothing the input names is ever contacted.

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
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Answers every connection with the current response, then closes it.
class response_server {
public:
    response_server() {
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
    void set(std::string response) {
        std::lock_guard<std::mutex> hold(lock_);
        response_ = std::move(response);
    }

private:
    void serve() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // The request ends with an empty line; its bytes are not looked at.
            std::string request;
            char buf[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            std::string response;
            {
                std::lock_guard<std::mutex> hold(lock_);
                response = response_;
            }
            std::size_t sent = 0;
            while (sent < response.size()) {
                const ssize_t n = ::send(c, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(c);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::string response_;
};

response_server* g_server = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::start_toolkit();
    g_server = new response_server;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_server->set(std::string(reinterpret_cast<const char*>(data), size));
    const std::string local = fuzzsupport::private_dir() + "/download.bin";
    ::unlink(local.c_str());
    // A failed login makes the next connect to the same server wait; every input starts afresh.
    CWharfsideEnginePrivate::ClearFailedLogins();
    CEngineDriver driver;
    const CServerRecord server(HTTP, UNIX, L"127.0.0.1", static_cast<unsigned int>(g_server->port()));
    if (driver.Run(CConnectCommand(server, false), std::chrono::seconds(5)) != WH_REPLY_OK)
        return 0;
    CServerPath path;
    path.SetPath(L"/dir");
    driver.Run(CCargoholdCommand(wxString::FromUTF8(local.c_str()), path, L"file.bin", true), std::chrono::seconds(5));
    driver.Run(CCargoholdCommand(wxString(), path, L"file.bin", true), std::chrono::seconds(5));
    return 0;
}
