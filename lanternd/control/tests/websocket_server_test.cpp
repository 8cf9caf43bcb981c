#include "control/websocket_server.h"

#include "control/connection_mgr.h"
#include "control/invoke_dispatch.h"
#include "control/json_object_base.h"
#include "tests/control_test_env.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A websocket client of the control endpoint with deadline reads.
class ws_client {
public:
    // origin: the Origin header a browser would send; none when empty. Throws when the handshake fails.
    explicit ws_client(unsigned short port, const std::string& origin = "") : ws_(ioc_) {
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
        if (!origin.empty())
            ws_.set_option(beast::websocket::stream_base::decorator(
                [origin](beast::websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
        ws_.handshake("127.0.0.1", "/");
        beast::get_lowest_layer(ws_).expires_never();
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
        ioc_.restart();
        ioc_.run_for(timeout);
        if (!done) {
            broken_ = true; // a cancelled read leaves the stream unusable
            beast::get_lowest_layer(ws_).cancel();
            ioc_.restart();
            ioc_.run();
            return std::nullopt;
        }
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

std::string invoke(const std::string& members) {
    return std::string("1{\"authKey\":\"") + controltest::kKey + "\"," + members + "}";
}

std::string init(const std::string& id) {
    return invoke("\"cmdType\":2,\"identifier\":\"" + id + "\",\"serverAddr\":\"127.0.0.1\",\"serverPort\":9");
}

class ControlServer : public ::testing::Test {
protected:
    void TearDown() override { controltest::drop_sessions({L"ws-1", L"ws-a", L"ws-b"}); }
    void SetUp() override {
        CWebControlWrapper::InitCallback(CallbackFunc);
        ASSERT_TRUE(server.startServer("127.0.0.1:0", ""));
        ASSERT_TRUE(server.isPlainListening());
        EXPECT_FALSE(server.isTlsListening());
        port = server.plainPort();
    }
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
    ASSERT_TRUE(a.read());
    b.send(init("ws-b"));
    ASSERT_TRUE(b.read());
    refused.send("1{\"authKey\":\"wrong\",\"cmdType\":2,\"identifier\":\"ws-a\"}");
    EXPECT_EQ(refused.read(), "1{\"callType\":0,\"identifer\":\"\",\"param\":\"" + std::string(kAccessRefusedText) +
                                  "\",\"retValue\":-1,\"type\":1}\n");

    InnerCallback(nullptr, L"ws-a", 0, L"connected");
    InnerCallback(nullptr, L"ws-b", 5, L"disconnected");
    InnerCallback(nullptr, L"ws-nobody", 1, L"connect failed."); // to the current client, b
    EXPECT_EQ(a.read(), "1{\"callType\":0,\"identifer\":\"ws-a\",\"param\":\"connected\",\"retValue\":0,\"type\":2}\n");
    EXPECT_EQ(b.read(),
              "1{\"callType\":5,\"identifer\":\"ws-b\",\"param\":\"disconnected\",\"retValue\":0,\"type\":2}\n");
    EXPECT_EQ(
        b.read(),
        "1{\"callType\":1,\"identifer\":\"ws-nobody\",\"param\":\"connect failed.\",\"retValue\":0,\"type\":2}\n");
    EXPECT_FALSE(refused.read(std::chrono::milliseconds(200)));

    // b goes: its session's notices now have no live connection and no current client.
    b.close();
    ASSERT_TRUE(testsupport::wait_for([] { return g_currClient.load() == nullptr; }));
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
    EXPECT_EQ(peer->woken, 2);
    EXPECT_EQ(registry.takeResults(handle), (std::vector<std::string>{"1{\"callType\":2}", "1{\"callType\":3}"}));
    EXPECT_TRUE(registry.takeResults(handle).empty());
    registry.removeConnection(handle);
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
    EXPECT_FALSE(third.startServer("127.0.0.1:0", "127.0.0.1:0"));
    EXPECT_TRUE(third.isPlainListening());
    EXPECT_FALSE(third.isTlsListening());
}

// A browser names the page it runs; only the origins of the settings may open the endpoint. Clients that
// send no Origin (the front-end's own program) are not browsers and keep working.
TEST(ControlServerGuard, OriginOutsideTheListIsRefused) {
    struct row {
        const char* setting; // websocket_origins, or null for none
        const char* origin;  // empty: no header
        bool welcomed;
    };
    const row rows[] = {
        {nullptr, "", true},
        {nullptr, "http://evil.example", false},
        {nullptr, "null", false},
        {"https://front.example, http://127.0.0.1:8000", "https://front.example", true},
        {"https://front.example, http://127.0.0.1:8000", "http://127.0.0.1:8000", true},
        {"https://front.example, http://127.0.0.1:8000", "https://front.example.evil", false},
        {"https://front.example", "", true},
    };
    for (const auto& r : rows) {
        controltest::settings_env env(controltest::kKey,
                                      r.setting ? std::string("websocket_origins=") + r.setting + "\n" : "");
        WebsocketServer server;
        ASSERT_TRUE(server.startServer("127.0.0.1:0", ""));
        std::unique_ptr<ws_client> client;
        try {
            client = std::make_unique<ws_client>(server.plainPort(), r.origin);
        } catch (const beast::system_error&) {
        }
        EXPECT_EQ(client != nullptr, r.welcomed) << r.origin;
        if (client) {
            EXPECT_EQ(client->read(), "0,welcome!") << r.origin;
        }
    }
}

TEST_F(ControlServer, WrongKeysCloseTheConnectionAndSlowTheAddress) {
    const std::string wrong = "1{\"authKey\":\"wrong\",\"cmdType\":256,\"controlName\":\"x\"}";
    const std::string refusal = "1{\"callType\":0,\"identifer\":\"\",\"param\":\"" +
                                std::string(kAccessRefusedText) + "\",\"retValue\":-1,\"type\":1}\n";
    const std::string version = invoke("\"cmdType\":256,\"controlName\":\"fe\"");
    // Positive control: the right key, many times, on one connection.
    ws_client good(port);
    ASSERT_EQ(good.read(), "0,welcome!");
    for (int i = 0; i < 5; ++i) {
        good.send(version);
        EXPECT_TRUE(good.read()) << i;
    }
    // Three wrong keys: three refusals, then the connection is closed.
    ws_client guesser(port);
    ASSERT_EQ(guesser.read(), "0,welcome!");
    for (int i = 0; i < 3; ++i) {
        guesser.send(wrong);
        EXPECT_EQ(guesser.read(), refusal) << i;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(guesser.read());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)); // closed, not idle
    // The address goes on guessing from a new connection: its keys are checked one per step.
    ws_client again(port);
    ASSERT_EQ(again.read(), "0,welcome!");
    const auto first = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        again.send(wrong);
        EXPECT_EQ(again.read(), refusal) << i;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(900));
    // The entitled connection still gets its answers.
    good.send(version);
    EXPECT_TRUE(good.read());
}

TEST(ControlServerGuard, ConnectionsBeyondTheLimitAreClosed) {
    controltest::settings_env env(controltest::kKey, "websocket_max_connections=2\n");
    WebsocketServer server;
    ASSERT_TRUE(server.startServer("127.0.0.1:0", ""));
    auto a = std::make_unique<ws_client>(server.plainPort());
    ws_client b(server.plainPort());
    ASSERT_EQ(a->read(), "0,welcome!");
    ASSERT_EQ(b.read(), "0,welcome!");
    EXPECT_THROW(ws_client(server.plainPort()), beast::system_error);
    a->close();
    a.reset();
    ASSERT_TRUE(testsupport::wait_for([&] { return server.openConnections() < 2; }));
    ws_client c(server.plainPort());
    EXPECT_EQ(c.read(), "0,welcome!");
}

// With no descriptor left the pending connection fails every accept; the listener waits between tries
// instead of spinning, and takes the connection once descriptors are free again.
TEST(ControlServerGuard, FailedAcceptsArePacedAndRecover) {
    controltest::settings_env env;
    WebsocketServer server;
    ASSERT_TRUE(server.startServer("127.0.0.1:0", ""));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    // One descriptor back for the client; the server's accept then has none.
    close(fillers.back());
    fillers.pop_back();
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.plainPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    const auto start = std::chrono::steady_clock::now();
    const bool failed = connected && testsupport::wait_for([&] { return server.acceptFailures() >= 3; });
    const auto took = std::chrono::steady_clock::now() - start;
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(connected);
    ASSERT_TRUE(failed);
    // The pauses after the first two failures: 100 ms and 200 ms.
    EXPECT_GE(took, std::chrono::milliseconds(280));
    EXPECT_LT(server.acceptFailures(), 20u);
    // The waiting connection is taken once there are descriptors again.
    ASSERT_TRUE(testsupport::wait_for([&] { return server.openConnections() == 1; }));
    close(client);
    ws_client after(server.plainPort());
    EXPECT_EQ(after.read(), "0,welcome!");
}

namespace {

// The manual's reference of invokes (docs/service.md), read as the test runs, so that its rows and the
// service's answers cannot part: a row's message is sent, the frames that come back must be the row's.
struct reference_row {
    std::string what, message;
    std::vector<std::string> frames; // each callback without the line feed that ends it
};

std::vector<std::string> table_cells(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '|') {
            cell += line[i];
            continue;
        }
        const auto first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
        cell = first == std::string::npos ? "" : cell.substr(first, last - first + 1);
        if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
            cell = cell.substr(1, cell.size() - 2);
        cells.push_back(cell);
        cell.clear();
    }
    return cells;
}

// The rows of the manual's table whose header line starts with header; none when there is no such table.
std::vector<std::vector<std::string>> manual_table(const std::string& header) {
    std::ifstream in(LANTERND_SERVICE_MANUAL);
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside) {
            inside = line.rfind(header, 0) == 0;
            continue;
        }
        if (line.empty() || line[0] != '|')
            break;
        if (line.rfind("| ---", 0) != 0)
            rows.push_back(table_cells(line));
    }
    return rows;
}

// The answers table: a row with a message starts a case, a row with an empty message adds a frame to it, and
// "none" says that no frame comes back.
std::vector<reference_row> reference_rows() {
    std::vector<reference_row> rows;
    for (const auto& cells : manual_table("| invoke | message (after the kind byte) |")) {
        if (cells.size() != 3) {
            ADD_FAILURE() << "a row of the answers table without its three cells";
            continue;
        }
        if (!cells[1].empty())
            rows.push_back({cells[0], cells[1], {}});
        else if (rows.empty())
            ADD_FAILURE() << "the answers table starts with a continued row";
        if (!rows.empty() && cells[2] != "none")
            rows.back().frames.push_back(cells[2]);
    }
    return rows;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The bits of the steps table, in their order ("0x800 (2048)" gives 2048); the version's row stands apart.
std::vector<int> step_order() {
    std::vector<int> bits;
    for (const auto& cells : manual_table("| order | bit | step |"))
        if (cells.size() >= 2 && cells[0] != "alone")
            bits.push_back(std::stoi(cells[1], nullptr, 16));
    return bits;
}

// Takes the sessions that the rows made out of the container however the test ends.
struct sessions_dropped_at_end {
    std::vector<std::wstring> identifiers;
    ~sessions_dropped_at_end() {
        for (const auto& id : identifiers)
            controltest::drop_sessions({id.c_str()});
    }
};

std::set<int> return_values() {
    std::set<int> values;
    for (const auto& cells : manual_table("| `retValue` | meaning |"))
        if (!cells.empty())
            values.insert(std::stoi(cells[0]));
    return values;
}

} // namespace

TEST_F(ControlServer, AnswersAreTheRowsOfTheManualsReference) {
    const auto rows = reference_rows();
    const auto steps = step_order();
    const auto values = return_values();
    ASSERT_FALSE(rows.empty()) << "the answers table of " << LANTERND_SERVICE_MANUAL << " was not found";
    ASSERT_FALSE(steps.empty()) << "the steps table was not found";
    ASSERT_FALSE(values.empty()) << "the return values table was not found";

    // After each row's message a version request that no row sends: every frame before its answer is the row's,
    // and a row that gets no frame is seen to get none without waiting on the clock.
    const std::string fence_answer =
        "1{\"callType\":256,\"identifer\":\"\",\"param\":\"{\\\"controlName\\\":\\\"fence\\\", "
        "\\\"version\\\":\\\"1.0.0.2\\\"}\",\"retValue\":0,\"type\":1}";
    std::set<int> shown_steps;
    sessions_dropped_at_end sessions;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what + ": " + row.message);
        const std::string message = replaced(row.message, "KEY", controltest::kKey);
        Json::Value sent;
        if (CJsonObjectBase::parse(message, sent) && sent.isObject() && sent["identifier"].isString()) {
            const std::string id = sent["identifier"].asString();
            sessions.identifiers.emplace_back(id.begin(), id.end());
        }
        ws_client c(port);
        ASSERT_EQ(c.read(), "0,welcome!");
        c.send("1" + message);
        c.send(invoke("\"cmdType\":256,\"controlName\":\"fence\""));
        std::vector<std::string> got;
        for (;;) {
            auto frame = c.read();
            ASSERT_TRUE(frame) << "no answer to the request after the row";
            if (!frame->empty() && frame->back() == '\n')
                frame->pop_back();
            if (*frame == fence_answer)
                break;
            got.push_back(*frame);
        }
        EXPECT_EQ(got, row.frames);

        // The frames follow the steps table's order and give only the return values it lists.
        std::size_t next = 0;
        for (const auto& frame : got) {
            Json::Value answer;
            if (!CJsonObjectBase::parse(frame.substr(1), answer) || answer["type"].asInt() != 1)
                continue;
            const int bit = answer["callType"].asInt();
            if (bit != 64) {
                EXPECT_TRUE(values.count(answer["retValue"].asInt())) << "retValue of " << frame;
            }
            if (bit == 0 || bit == 256)
                continue;
            const auto at = std::find(steps.begin() + static_cast<std::ptrdiff_t>(next), steps.end(), bit);
            EXPECT_TRUE(at != steps.end()) << "callType " << bit << " is not a step after the one before it";
            if (at != steps.end())
                next = static_cast<std::size_t>(at - steps.begin()) + 1;
            shown_steps.insert(bit);
        }
    }
    // Every step of the steps table is answered in some row.
    EXPECT_EQ(shown_steps, std::set<int>(steps.begin(), steps.end()));
}
