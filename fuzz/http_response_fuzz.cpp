// The client engine's HTTP download on what a server answers: a loopback server sends the input as the whole
// response (status line, headers, body plain or chunked, redirects) to every request of a download into a
// private file. Redirects may name any host: this program's resolver and connect admit loopback addresses only,
// so that nothing the input names is ever contacted.

#include "commands.h"
#include "enginedriver.h"
#include "fuzz_support.h"
#include "server.h"
#include "serverpath.h"

#include <wx/init.h>
#include <wx/log.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

bool loopback(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return address->sa_family == AF_UNIX;
}

} // namespace

// Names resolve only as numeric addresses (no name service is asked) and only loopback ones are answered.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    using fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    addrinfo numeric{};
    if (hints)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    const int result = real(node, service, &numeric, res);
    if (result != 0)
        return result;
    for (addrinfo* a = *res; a; a = a->ai_next) {
        if (!loopback(a->ai_addr)) {
            freeaddrinfo(*res);
            *res = nullptr;
            return EAI_NONAME;
        }
    }
    return 0;
}

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    using fn = int (*)(int, const sockaddr*, socklen_t);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "connect"));
    if (!loopback(address)) {
        errno = ENETUNREACH;
        return -1;
    }
    return real(fd, address, length);
}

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
    static wxInitializer* init = new wxInitializer;
    if (!init->IsOk())
        std::abort();
    wxLog::EnableLogging(false);
    g_server = new response_server;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_server->set(std::string(reinterpret_cast<const char*>(data), size));
    const std::string local = fuzzsupport::private_dir() + "/download.bin";
    ::unlink(local.c_str());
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
