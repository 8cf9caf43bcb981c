// The client engine's FTP session on what a server answers: a loopback server sends the input's lines as its
// replies, the first one on connect and the next one for every command line the engine sends (or after 100 ms
// of silence), while the engine logs in, lists "/" and downloads a file into a private folder. Passive-mode
// replies may name any address: the program connects to loopback addresses only (loopback_only.cpp). An input
// that begins with the line "#ftpes" logs on with FTP over explicit TLS ("AUTH TLS", "AUTH SSL", then "PBSZ" and
// "PROT" inside TLS), one with "#ftps" with implicit TLS; the server then answers a TLS handshake with the lines.

#include "commands.h"
#include "enginedriver.h"
#include "engineprivate.h"
#include "fuzz_support.h"
#include "server.h"
#include "serverpath.h"
#include "wx_support.h"

#include <wx/init.h>
#include <wx/log.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One side of a connection of the reply server: clear text, or TLS once a handshake was made.
struct link {
    int fd = -1;
    SSL* ssl = nullptr;
    ~link() {
        if (ssl)
            SSL_free(ssl);
        ::close(fd);
    }
    bool send_all(const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const int n = ssl ? SSL_write(ssl, text.data() + sent, static_cast<int>(text.size() - sent))
                              : static_cast<int>(::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // 0 when nothing came within the time.
    int wait_readable(int ms) {
        if (ssl && SSL_pending(ssl) > 0)
            return 1;
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, ms);
    }
    ssize_t recv(char* buf, std::size_t size) {
        return ssl ? SSL_read(ssl, buf, static_cast<int>(size)) : ::recv(fd, buf, size, 0);
    }
    bool start_tls(SSL_CTX* ctx) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_accept(ssl) == 1;
    }
};

// A server certificate made once per run, self-signed for 127.0.0.1.
SSL_CTX* make_server_context() {
    SSL_CTX* const ctx = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* const key = EVP_EC_gen("P-256");
    X509* const cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* const name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    if (!ctx || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        std::abort();
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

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
    // 0 clear text, 1 TLS after a reply that begins with "234", 2 TLS from the start.
    void set_tls(int mode) {
        std::lock_guard<std::mutex> hold(lock_);
        tls_ = mode;
    }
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
    void serve() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            std::vector<std::string> replies;
            int tls = 0;
            {
                std::lock_guard<std::mutex> hold(lock_);
                replies = replies_;
                tls = tls_;
            }
            SSL_CTX* const ctx = ctx_;
            std::thread([c, replies, tls, ctx] {
                link conn;
                conn.fd = c;
                if (tls == 2 && !conn.start_tls(ctx))
                    return;
                std::size_t next = 0;
                auto send_next = [&] {
                    const std::string& reply = replies[next++];
                    if (!conn.send_all(reply))
                        return false;
                    if (tls == 1 && !conn.ssl && reply.compare(0, 3, "234") == 0)
                        return conn.start_tls(ctx);
                    return true;
                };
                bool ok = next < replies.size() && send_next();
                char buf[1024];
                while (ok && next < replies.size()) {
                    // A client that waits for more (after a preliminary reply) gets the next one unasked.
                    if (conn.wait_readable(100) == 0) {
                        ok = send_next();
                        continue;
                    }
                    const ssize_t n = conn.recv(buf, sizeof buf);
                    if (n <= 0)
                        break;
                    for (ssize_t i = 0; i < n && ok && next < replies.size(); ++i)
                        if (buf[i] == '\n')
                            ok = send_next();
                }
            }).detach();
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::vector<std::string> replies_;
    int tls_ = 0;
    SSL_CTX* ctx_ = make_server_context();
};

reply_server* g_server = nullptr;

// Connects, trusting the server's certificate when the engine asks about it.
int Connect(CEngineDriver& driver, const CServerRecord& server) {
    const int result = driver.Engine().Command(CConnectCommand(server, false));
    if (result != WH_REPLY_WOULDBLOCK)
        return result;
    std::size_t answered = 0;
    int code = -1;
    int id = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!driver.WaitForOperation(code, id, std::chrono::milliseconds(20))) {
        for (; answered < driver.requests.size(); ++answered) {
            CAsyncRequestNotification& request = *driver.requests[answered];
            if (request.GetRequestID() == reqId_certificate)
                static_cast<CCertificateNotification&>(request).m_trusted = true;
            driver.Engine().SetAsyncRequestReply(&request);
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
    }
    return code;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::start_toolkit();
    g_server = new reply_server;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    ProtocolId protocol = FTP;
    for (auto const& [marker, id] : {std::pair<std::string, ProtocolId>{"#ftpes\n", FTPES}, {"#ftps\n", FTPS}}) {
        if (input.compare(0, marker.size(), marker) == 0) {
            protocol = id;
            input.erase(0, marker.size());
            break;
        }
    }
    g_server->set(input);
    g_server->set_tls(protocol == FTPES ? 1 : protocol == FTPS ? 2 : 0);
    const std::string local = fuzzsupport::private_dir() + "/download.bin";
    ::unlink(local.c_str());
    // A failed login makes the next connect to the same server wait; every input starts afresh.
    CWharfsideEnginePrivate::ClearFailedLogins();
    CEngineDriver driver;
    CServerRecord server(protocol, DEFAULT, L"127.0.0.1", static_cast<unsigned int>(g_server->port()), L"user", L"pass");
    // FTP_REPLY_FUZZ_LOG=1 prints the engine's log of each input, to see how far a seed gets.
    const bool print = std::getenv("FTP_REPLY_FUZZ_LOG") != nullptr;
    if (Connect(driver, server) != WH_REPLY_OK) {
        if (print)
            std::fputs(driver.Log().c_str(), stderr);
        return 0;
    }
    driver.Run(CListCommand(CServerPath(L"/"), wxString(), 0), std::chrono::seconds(5));
    CServerPath path;
    path.SetPath(L"/dir");
    driver.Run(CCargoholdCommand(wxString::FromUTF8(local.c_str()), path, L"file.bin", true), std::chrono::seconds(5));
    if (print)
        std::fputs(driver.Log().c_str(), stderr);
    return 0;
}
