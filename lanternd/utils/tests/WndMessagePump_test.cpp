/*
 * Drives a WndMessagePump over real loopback websockets and checks what arrives on either side.
 * Frames from a sibling update the pump's record for their id, and some of them reach the notice
 * sink, where the fixture collects them under a mutex. Orders go the other way: a test calls a
 * pump method and reads the resulting frame with hear(). Handling is asynchronous, so tests poll
 * for a notice or a state before they judge it, and an order needs the sibling's first message to
 * have been handled already.
 */
#include "utils/WndMessagePump.h"

#include "common/util.h"
#include "testsupport/wait_for.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// A sibling program's side of the pump: a plain websocket client on its own io_context.
class sibling {
public:
    // Blocks until the websocket handshake is done, so a constructed sibling can speak at once.
    // Both calls are the throwing overloads: a refused connection ends the test with an exception.
    explicit sibling(int port) : ws_(ioc_) {
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws_.handshake("127.0.0.1", "/");
    }
    void say(const std::string& text) { ws_.write(net::buffer(text)); }
    // The next frame, or empty after the timeout.
    std::string hear(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        // The read handler refers to these locals, so each way out of hear() must let the handler
        // run first.
        beast::flat_buffer b;
        beast::error_code result = net::error::timed_out;
        bool done = false;
        ws_.async_read(b, [&](beast::error_code ec, std::size_t) {
            result = ec;
            done = true;
        });
        // A context that ran out of work in an earlier call stays stopped; without the restart,
        // run_for would return at once.
        ioc_.restart();
        ioc_.run_for(timeout);
        if (!done) {
            // Cancelling makes the pending read complete with an error, and the second run
            // delivers that completion while the buffer and the flag still exist.
            beast::get_lowest_layer(ws_).cancel();
            ioc_.restart();
            ioc_.run();
            return "";
        }
        // A read error, such as the peer closing, also gives an empty string, so a caller cannot
        // tell it from a timeout.
        return result ? "" : beast::buffers_to_string(b.data());
    }
    void close() {
        beast::error_code ec;
        // The error_code overload keeps a connection that is already gone from throwing here.
        ws_.close(websocket::close_code::normal, ec);
    }

private:
    net::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_;
};

using notice = std::tuple<int, uint32_t, uint32_t>;

class Pump : public ::testing::Test {
protected:
    // Admission and sink are in place before any sibling connects, and a failed ASSERT here skips
    // the test body.
    void SetUp() override {
        pump.setAdmission(trusted_peers::admit_all());
        // The sink may run on another thread than the test, hence the lock. Id 404 plays the
        // notice nobody takes; it is recorded all the same, so wait_notices counts it too.
        pump.setNoticeSink([this](int id, uint32_t window, uint32_t msg) {
            std::lock_guard<std::mutex> hold(lock);
            got.emplace_back(id, window, msg);
            return id != 404;
        });
        ASSERT_TRUE(testsupport::wait_for([&] { return pump.isListening(); }));
    }
    // Gives a copy, so a test can index it while further notices arrive.
    std::vector<notice> notices() {
        std::lock_guard<std::mutex> hold(lock);
        return got;
    }
    // The count is the total since the fixture was built, not the number of new notices.
    bool wait_notices(std::size_t n) {
        return testsupport::wait_for([&] { return notices().size() >= n; });
    }

    // Declared before the pump, which may still call the sink while it closes.
    std::mutex lock;
    std::vector<notice> got;
    WndMessagePump pump;
};

} // namespace

// A session may start a sibling program the moment the service is up: the port it is given must already be
// listened on, never 0 or a bind still to come.
TEST(WndMessagePumpStart, WaitPortGivesAPortListenedOnFromTheStart) {
    // A race between starting and binding shows only now and then, so twenty fresh pumps are
    // tried.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        WndMessagePump pump;
        const int port = pump.waitPort(std::chrono::seconds(5));
        ASSERT_GE(port, 11101);
        net::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        // One attempt without retry: a port that is not listened on yet is refused and shows in
        // ec.
        socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
        EXPECT_FALSE(ec) << ec.message();
    }
}

// Trailing empty fields count: "3#1#1##" has four separators and gives five fields. Formatting
// joins id, kind and text and closes with two hashes, so an empty text gives "7#5#" plus "##". A
// hash inside the text is not escaped.
TEST(WndMessagePumpText, FieldsAndFormat) {
    EXPECT_EQ(WndMessagePump::splitFields("3#1#1##"), (std::vector<std::string>{"3", "1", "1", "", ""}));
    EXPECT_EQ(WndMessagePump::splitFields("a#b"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(WndMessagePump::formatMessage(7, 5, ""), "7#5###");
    EXPECT_EQ(WndMessagePump::formatMessage(7, 7, "a#b"), "7#7#a#b##");
}

TEST_F(Pump, FirstMessageRegistersAndNotifies) {
    EXPECT_GE(pump.getPort(), 11101);
    EXPECT_LE(pump.getPort(), 51999);
    sibling s(pump.getPort());
    // The fields are id, kind and value. Kind 1 sets the iconic state, kind 2 the last input time
    // and kind 3 the foreground state.
    s.say("3#1#1##");
    ASSERT_TRUE(wait_notices(1));
    EXPECT_EQ(notices()[0], notice(3, 1000, 35777));
    // The state is polled separately because the notice may arrive before the record shows the
    // value.
    ASSERT_TRUE(testsupport::wait_for([&] { return pump.isIconic(3, 0); }));
    // Foreground is already true although no message of kind 3 was sent yet.
    EXPECT_TRUE(pump.getIsForeGroundWindow(3, 0));
    s.say("3#3#0##");
    s.say("3#2#1700000000123##");
    // Both messages use one connection, so once this time is visible the foreground message before
    // it has been handled and can be checked without polling. The value needs more than 32 bits.
    ASSERT_TRUE(testsupport::wait_for([&] { return pump.getLastInputTime(3) == 1700000000123ULL; }));
    EXPECT_FALSE(pump.getIsForeGroundWindow(3, 0));
    pump.setLastInputInfo(3, 42);
    EXPECT_EQ(pump.getLastInputTime(3), 42u);
    EXPECT_EQ(notices().size(), 1u); // later messages notify nothing
    s.close();
    ASSERT_TRUE(wait_notices(2));
    EXPECT_EQ(notices()[1], notice(3, 1000, 35778));
    // Checked right after the closing notice without polling: the record must be gone by the time
    // that notice is given.
    EXPECT_FALSE(pump.hasRecord(3));
}

TEST_F(Pump, ShortMessageChangesNothing) {
    sibling s(pump.getPort());
    // Without its two closing hashes the message has three fields instead of five. The sentinel
    // follows on the same connection, so its notice proves that this one was already dealt with.
    s.say("5#1#1");
    s.say("6#3#1##"); // a sentinel that does register
    ASSERT_TRUE(wait_notices(1));
    EXPECT_EQ(notices()[0], notice(6, 1000, 35777));
    EXPECT_FALSE(pump.hasRecord(5));
}

TEST_F(Pump, UnknownIdentityAnswersDefaults) {
    EXPECT_FALSE(pump.isIconic(77, 0));
    EXPECT_FALSE(pump.getIsForeGroundWindow(77, 0));
    const uint64_t now = static_cast<uint64_t>(util::GetCurrentStamp64());
    // An unknown id reports an input time at most 1000 below the current stamp, so it looks
    // recently active rather than idle since zero.
    EXPECT_LE(now - 1000, pump.getLastInputTime(77));
    EXPECT_TRUE(pump.isWindow(77, 0));
    EXPECT_EQ(pump.ShowWindow(77, 0, 5), 1);
}

TEST_F(Pump, OrdersReachTheSiblingAndTitleKeepsItsHashes) {
    sibling s(pump.getPort());
    pump.NoticeControl(8, 1000, true); // not registered yet: dropped, not kept for later
    s.say("8#3#1##");
    ASSERT_TRUE(wait_notices(1));
    pump.NoticeControl(8, 1000, true);
    EXPECT_EQ(s.hear(), "8#5###");
    pump.NoticeControl(8, 1000, false);
    // Had the early order been kept, a second "8#5###" would be read here.
    EXPECT_EQ(s.hear(), "8#6###");
    EXPECT_EQ(pump.SetWindowText(8, 1000, L"Partner #1"), 1);
    EXPECT_EQ(s.hear(), "8#7#Partner #1##");
}

TEST_F(Pump, SecondConnectionTakesTheIdentityOver) {
    sibling first(pump.getPort());
    first.say("9#3#1##");
    ASSERT_TRUE(wait_notices(1));
    sibling second(pump.getPort());
    second.say("9#1#1##");
    // A takeover gives no notice, so the changed iconic state is the sign that the second
    // connection now holds the id.
    ASSERT_TRUE(testsupport::wait_for([&] { return pump.isIconic(9, 0); }));
    pump.NoticeControl(9, 0, true);
    EXPECT_EQ(second.hear(), "9#5###");
    first.close();
    // The first connection's close no longer erases the record.
    pump.NoticeControl(9, 0, false);
    EXPECT_EQ(second.hear(), "9#6###");
    EXPECT_TRUE(pump.hasRecord(9));
    // Neither the takeover nor the close of the first connection added a notice.
    EXPECT_EQ(notices().size(), 1u);
}

TEST_F(Pump, FileTransferRequestGoesToTheController) {
    sibling s(pump.getPort());
    s.say("10#4###");
    // One message gives two notices when the id is new: the registration first, then the request
    // itself with zeros for window and message.
    ASSERT_TRUE(wait_notices(2));
    EXPECT_EQ(notices()[1], notice(10, 0, 0));
    s.say("404#4###"); // no controller takes it: only logged
    // Four in total: two for id 10 and two for id 404, the latter recorded although the sink
    // answered false.
    ASSERT_TRUE(wait_notices(4));
}

TEST_F(Pump, ProgramNotStartedForTheSessionIsRefused) {
    // Replaces the admit_all of SetUp before the sibling connects, so the new rule applies to this
    // connection.
    pump.setAdmission(trusted_peers::registry_check()); // this test process was started by no session
    sibling s(pump.getPort());
    s.say("11#3#1##");
    EXPECT_EQ(s.hear(), ""); // closed
    EXPECT_FALSE(pump.hasRecord(11));
    EXPECT_TRUE(notices().empty());
}

TEST_F(Pump, PlainHttpRequestGetsNoAnswer) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), pump.getPort()));
    // An ordinary GET without the websocket upgrade headers.
    beast::http::request<beast::http::empty_body> req(beast::http::verb::get, "/", 11);
    req.set(beast::http::field::host, "127.0.0.1");
    beast::http::write(stream, req);
    stream.expires_after(std::chrono::seconds(5));
    char byte;
    beast::error_code ec;
    // One byte is enough to tell the cases apart: any answer would give n = 1, while an orderly
    // close gives n = 0 and eof.
    const std::size_t n = stream.read_some(net::buffer(&byte, 1), ec);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ec, net::error::eof);
}
