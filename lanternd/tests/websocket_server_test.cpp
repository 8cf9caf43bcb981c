/*
 * Drives the control endpoint over loopback sockets and checks its exact frames, the routing of
 * session notices and the start of its listeners. The fixture starts a server on a free port, and
 * a small client connects to it and reads with a deadline. An invoke with the right key ties its
 * session to the connection that sent it; a notice raised for that session comes back there, or on
 * the current client when the session is unknown. The registry test needs no sockets, and the last
 * test starts servers of its own.
 */
#include "websocket_server.h"

#include "connection_mgr.h"
#include "control_test_env.h"
#include "invoke_dispatch.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A websocket client of the control endpoint with deadline reads.
class ws_client {
public:
    explicit ws_client(unsigned short port) : ws_(ioc_) {
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1", "/");
        ws_.text(true);
    }
    void send(const std::string& text) { ws_.write(net::buffer(text)); }
    // The next frame, or nothing within the timeout.
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        if (broken_)
            return std::nullopt;
        beast::flat_buffer buffer;
        bool done = false;
        beast::error_code result;
        ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        // An io_context that ran out of work stays stopped, so without the restart a second read
        // would return at once.
        ioc_.restart();
        ioc_.run_for(timeout);
        if (!done) {
            broken_ = true; // a cancelled read leaves the stream unusable
            beast::get_lowest_layer(ws_).cancel();
            ioc_.restart();
            // The handler refers to this function's locals, so the cancelled read has to finish
            // before they go out of scope.
            ioc_.run();
            return std::nullopt;
        }
        // A read error, such as a close by the peer, also comes back as nothing, so callers cannot
        // tell it from a timeout.
        if (result)
            return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }
    void close() { ws_.close(beast::websocket::close_code::normal); }

private:
    net::io_context ioc_;
    beast::websocket::stream<beast::tcp_stream> ws_;
    bool broken_ = false;
};

// Puts the key in front of the given JSON members. Nothing is escaped, so callers pass text that
// is already valid JSON, without the outer braces.
std::string invoke(const std::string& members) {
    return std::string("1{\"authKey\":\"") + controltest::kKey + "\"," + members + "}";
}

std::string init(const std::string& id) {
    return invoke("\"cmdType\":2,\"identifier\":\"" + id + "\",\"serverAddr\":\"127.0.0.1\",\"serverPort\":9");
}

class ControlServer : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the sessions go while the server and the
    // settings still exist.
    void TearDown() override { controltest::drop_sessions({L"ws-1", L"ws-a", L"ws-b"}); }
    void SetUp() override {
        CWebControlWrapper::InitCallback(CallbackFunc);
        // Port 0 lets the system pick a free port, which plainPort reports afterwards. The empty
        // second text asks for no TLS listener, and the start still counts as a success.
        ASSERT_TRUE(server.startServer("127.0.0.1:0", ""));
        ASSERT_TRUE(server.isPlainListening());
        EXPECT_FALSE(server.isTlsListening());
        port = server.plainPort();
    }
    // Declared before the server, so the settings are there first and outlive it.
    controltest::settings_env env;
    WebsocketServer server;
    unsigned short port = 0;
};

} // namespace

TEST_F(ControlServer, WelcomeEchoAndAnswersInStepOrder) {
    ws_client a(port);
    EXPECT_EQ(a.read(), "0,welcome!");
    a.send("xping");
    EXPECT_EQ(a.read(), "1{\"command\":\"echo\"}");
    a.send("9AUTHKEY but not an invoke");
    EXPECT_EQ(a.read(), "1{\"command\":\"echo\"}");
    a.send(invoke("\"cmdType\":3,\"identifier\":\"ws-1\",\"serverAddr\":\"127.0.0.1\",\"serverPort\":9"));
    EXPECT_EQ(a.read(), "1{\"callType\":1,\"identifer\":\"ws-1\",\"param\":\"\",\"retValue\":1,\"type\":1}\n");
    EXPECT_EQ(a.read(), "1{\"callType\":2,\"identifer\":\"ws-1\",\"param\":\"\",\"retValue\":0,\"type\":1}\n");
    a.send("");
    a.send("x");
    a.send("y");
    EXPECT_EQ(a.read(), "1{\"command\":\"echo\"}"); // the empty frame is ignored, "x" has an empty message
}

TEST_F(ControlServer, NoticesGoToTheRegisteredConnection) {
    ws_client a(port), b(port), refused(port);
    for (auto* c : {&a, &b, &refused})
        ASSERT_EQ(c->read(), "0,welcome!");
    a.send(init("ws-a"));
    // Waiting for a's answer before b sends fixes the order: b is the later one to register and so
    // becomes the current client.
    ASSERT_TRUE(a.read());
    b.send(init("ws-b"));
    ASSERT_TRUE(b.read());
    // A wrong key must change nothing: this names ws-a, yet the ws-a notice below still reaches a,
    // and the one for the unknown session still reaches b.
    refused.send("1{\"authKey\":\"wrong\",\"cmdType\":2,\"identifier\":\"ws-a\"}");
    EXPECT_EQ(refused.read(), "1{\"callType\":0,\"identifer\":\"\",\"param\":\"" + std::string(kAccessRefusedText) +
                                  "\",\"retValue\":-1,\"type\":1}\n");

    // The number comes back as callType and the text as param, so 5 for ws-b reads as
    // "callType":5. Notices carry type 2, while answers to invokes carry type 1.
    InnerCallback(nullptr, L"ws-a", 0, L"connected");
    InnerCallback(nullptr, L"ws-b", 5, L"disconnected");
    InnerCallback(nullptr, L"ws-nobody", 1, L"connect failed."); // to the current client, b
    EXPECT_EQ(a.read(), "1{\"callType\":0,\"identifer\":\"ws-a\",\"param\":\"connected\",\"retValue\":0,\"type\":2}\n");
    EXPECT_EQ(b.read(),
              "1{\"callType\":5,\"identifer\":\"ws-b\",\"param\":\"disconnected\",\"retValue\":0,\"type\":2}\n");
    EXPECT_EQ(
        b.read(),
        "1{\"callType\":1,\"identifer\":\"ws-nobody\",\"param\":\"connect failed.\",\"retValue\":0,\"type\":2}\n");
    // This wait has to run out for the test to pass, so it is short. It is also the last read on
    // this client, which a timeout leaves broken.
    EXPECT_FALSE(refused.read(std::chrono::milliseconds(200)));

    // b goes: its session's notices now have no live connection and no current client.
    b.close();
    // The server drops b on another thread; without this wait the next notice could still find b
    // as the current client.
    ASSERT_TRUE(testsupport::wait_for([] { return g_currClient.load() == nullptr; }));
    // Sent ahead of a's own notice, so if it wrongly went to a, the exact comparison below would
    // meet it first.
    InnerCallback(nullptr, L"ws-b", 4, L"remotestopped");
    InnerCallback(nullptr, L"ws-a", 4, L"remotestopped");
    EXPECT_EQ(a.read(),
              "1{\"callType\":4,\"identifer\":\"ws-a\",\"param\":\"remotestopped\",\"retValue\":0,\"type\":2}\n");
    EXPECT_FALSE(a.read(std::chrono::milliseconds(200)));
}

TEST(ConnectionRegistry, AnotherInvokeKeepsTheNoticesThatWaitForTheConnection) {
    // A session's notice queued from its controller thread, then the same connection's next invoke registers it
    // again before its listener sent the notice: the notice still goes out, in order.
    struct quiet_peer : control_peer {
        // Only counts the wakes and takes nothing, so queued strings stay in the registry until
        // the test collects them.
        int woken = 0;
        void wake() override { ++woken; }
    };
    auto peer = std::make_shared<quiet_peer>();
    ConnectionMgr registry;
    const conn_handle handle = next_conn_handle();
    registry.addConnection(handle, peer);
    registry.addConnReturnString(handle, "1{\"callType\":2}");
    registry.addConnection(handle, peer);
    registry.addConnReturnString(handle, "1{\"callType\":3}");
    // One wake for each queued string; registering the connection again adds none.
    EXPECT_EQ(peer->woken, 2);
    EXPECT_EQ(registry.takeResults(handle), (std::vector<std::string>{"1{\"callType\":2}", "1{\"callType\":3}"}));
    EXPECT_TRUE(registry.takeResults(handle).empty());
    registry.removeConnection(handle);
    // A string for a removed handle is dropped and does not bring the entry back.
    registry.addConnReturnString(handle, "1{}");
    EXPECT_FALSE(registry.isExist(handle));
    EXPECT_TRUE(registry.takeResults(handle).empty());
}

TEST_F(ControlServer, PlainHttpRequestGetsNoAnswer) {
    net::io_context ioc;
    tcp::socket s(ioc);
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    net::write(s, net::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    char byte;
    beast::error_code ec;
    // Returns on the first byte or when the connection ends. No bytes together with eof means the
    // server closed without sending even an error response.
    const std::size_t n = net::read(s, net::buffer(&byte, 1), ec);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ec, net::error::eof);
}

TEST(ControlServerStart, ListenTextsAndFailedBinds) {
    struct row {
        const char* text;
        bool ok;
        const char* address;
        unsigned short port;
    };
    const row rows[] = {
        {"8081", true, "127.0.0.1", 8081},
        {"0.0.0.0:8082", true, "0.0.0.0", 8082},
        {"[::1]:9", true, "::1", 9},
        {"", false, "", 0},
        {"80x", false, "", 0},
        {"host:80", false, "", 0},
        {"127.0.0.1:70000", false, "", 0},
    };
    for (const auto& r : rows) {
        tcp::endpoint e;
        EXPECT_EQ(parseListenText(r.text, e), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(e.address().to_string(), r.address);
            EXPECT_EQ(e.port(), r.port);
        }
    }
    controltest::settings_env env;
    WebsocketServer first;
    ASSERT_TRUE(first.startServer("127.0.0.1:0", ""));
    // The plain listener cannot bind: the TLS one is not even tried.
    WebsocketServer second;
    EXPECT_FALSE(second.startServer("127.0.0.1:" + std::to_string(first.plainPort()), "127.0.0.1:0"));
    EXPECT_FALSE(second.isPlainListening());
    EXPECT_FALSE(second.isTlsListening());
    // A TLS listener without certificate fails; the plain one runs on.
    WebsocketServer third;
    third.setTlsFiles(env.home().str() + "missing.pem", env.home().str() + "missing.key");
    // A false result does not mean that nothing listens, so the two listeners are asked
    // separately.
    EXPECT_FALSE(third.startServer("127.0.0.1:0", "127.0.0.1:0"));
    EXPECT_TRUE(third.isPlainListening());
    EXPECT_FALSE(third.isTlsListening());
}
