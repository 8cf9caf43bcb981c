// The embedded FTP server's command lines: a real session on a loopback connection reads the input as what a
// client sends (lines ending in CR LF, a login among them when the input has one) and answers until the input
// ends with the connection. The account may read, list, make and remove (empty) directories inside a private
// root, so that the path rules are exercised without a fuzzed delete or rename ever reaching files.

#include "ftpfile/ftp_console.h"
#include "ftpfile/ftp_session.h"
#include "fuzz_support.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

struct server_side {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
    ftp_session_services services;
    std::string root;

    server_side() {
        root = fuzzsupport::private_dir() + "/root";
        std::filesystem::create_directories(root + "/dir/sub");
        std::ofstream(root + "/file.txt") << "some text\n";
        std::ofstream(root + "/dir/other.bin") << std::string(3000, 'x');
        services.accounts = std::make_shared<UserDatabase>();
        services.accounts->addUser("anonymous", "any", root,
                                   static_cast<Permission>(ReadFile | ListDir | MakeDir | RemoveDir));
        services.file_workers = std::make_shared<IOServicePool>(1);
        services.file_workers->open();
        services.passive_ports = std::make_shared<ftp_port_set>();
    }
};

server_side& server() {
    static server_side* side = new server_side;
    return *side;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quiet_service_log();
    ftp_console::setSink([](ftp_console::stream, const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    server_side& side = server();
    side.ioc.restart();
    auto session = std::make_shared<FtpSession>(side.ioc, side.services, nullptr);
    tcp::socket client(side.ioc);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::array<char, 4096> replies{};
    net::steady_timer limit(side.ioc, std::chrono::seconds(3));
    std::weak_ptr<FtpSession> weak = session;
    limit.async_wait([&, weak](const boost::system::error_code& ec) {
        if (ec)
            return;
        boost::system::error_code ignored;
        client.close(ignored);
        if (auto s = weak.lock())
            s->stop();
    });
    std::function<void()> read_replies = [&] {
        client.async_read_some(net::buffer(replies), [&](const boost::system::error_code& ec, std::size_t) {
            if (ec) {
                limit.cancel();
                return;
            }
            read_replies();
        });
    };
    side.acceptor.async_accept(session->getSocket(), [&, s = session](const boost::system::error_code& ec) {
        if (!ec)
            s->start();
    });
    client.async_connect(side.acceptor.local_endpoint(), [&](const boost::system::error_code& ec) {
        if (ec)
            return;
        read_replies();
        net::async_write(client, net::buffer(bytes), [&](const boost::system::error_code&, std::size_t) {
            boost::system::error_code ignored;
            client.shutdown(tcp::socket::shutdown_send, ignored);
        });
    });
    session.reset(); // from now on the pending operations hold it; it goes when the client is done
    side.ioc.run();
    return 0;
}
