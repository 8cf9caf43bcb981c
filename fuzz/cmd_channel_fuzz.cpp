// The relay's side of a command channel, played by the input: a real channel connects to a loopback listener,
// sends its 78-byte connection string, and reads the input as the 334-byte reply and the frames that follow
// (10-byte head, then the text), until the input ends with the connection. Also the two heads that peers send
// on data connections (the 20-byte common head and the 78-byte direct head) and the log mask of frame texts.

#include "fuzz_support.h"
#include "network/cmd_wire.h"
#include "network/data_heads.h"
#include "network/local_cmd_connection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

struct relay_side {
    net::io_context ioc;
    tcp::acceptor acceptor{ioc, tcp::endpoint(net::ip::address_v4::loopback(), 0)};
};

relay_side& relay() {
    static relay_side* side = new relay_side;
    return *side;
}

void heads(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, cmd_wire::kConnStringLen> head{};
    std::memcpy(head.data(), data, std::min(size, head.size()));
    (void)data_heads::parse_common_head(head.data(), head.size());
    (void)data_heads::parse_direct_head(head.data(), head.size());
    (void)data_heads::direct_digest_matches(head.data(), head.size(), L"fuzz-session");
    std::array<std::uint8_t, cmd_wire::kReplyLen> reply{};
    std::memcpy(reply.data(), data, std::min(size, reply.size()));
    if (cmd_wire::notice_text(reply.data()).size() > cmd_wire::kNoticeLen)
        std::abort();
    if (size >= cmd_wire::kHeaderLen) {
        const auto h = cmd_wire::decode_header(data);
        const std::string text(reinterpret_cast<const char*>(data) + cmd_wire::kHeaderLen,
                               std::min<std::size_t>(h.length, size - cmd_wire::kHeaderLen));
        (void)cmd_wire::mask_for_log(h.id, text);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quiet_service_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    heads(data, size);
    relay_side& side = relay();
    side.ioc.restart();
    auto channel = std::make_shared<local_cmd_connection>(side.ioc, nullptr);
    channel->setIdentifier(L"fuzz-session");
    channel->setConnInfo("127.0.0.1", side.acceptor.local_endpoint().port());
    channel->setAsDriver(true);
    channel->setLogTag("fuzz");
    local_cmd_connection::timing t;
    t.check = std::chrono::milliseconds(50);
    t.setup_limit = std::chrono::seconds(2);
    channel->setTiming(t);

    tcp::socket peer(side.ioc);
    std::array<char, cmd_wire::kConnStringLen> conn{};
    std::array<char, 4096> sink{};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The limit of one input: the channel is stopped when it has not ended by then.
    net::steady_timer limit(side.ioc, std::chrono::seconds(3));
    limit.async_wait([&](const boost::system::error_code& ec) {
        if (!ec)
            channel->stop();
    });
    std::function<void()> drain = [&] {
        peer.async_read_some(net::buffer(sink), [&](const boost::system::error_code& ec, std::size_t) {
            if (ec) {
                channel->stop();
                limit.cancel();
                return;
            }
            drain();
        });
    };
    side.acceptor.async_accept(peer, [&](const boost::system::error_code& ec) {
        if (ec)
            return;
        net::async_read(peer, net::buffer(conn), [&](const boost::system::error_code& rec, std::size_t) {
            if (rec)
                return;
            net::async_write(peer, net::buffer(bytes), [&](const boost::system::error_code&, std::size_t) {
                boost::system::error_code ignored;
                peer.shutdown(tcp::socket::shutdown_send, ignored);
                drain();
            });
        });
    });
    channel->startConnect();
    side.ioc.run();
    return 0;
}
