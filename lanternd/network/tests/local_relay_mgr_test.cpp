/*
 * Drives the local-program listener over real loopback sockets and checks which controller, if
 * any, receives each connection. A client sends a 20-byte head naming a controller and a port. A
 * good head shows up as a local_port event at that controller, and a bad one or an unadmitted
 * process gets its socket closed. Each test has its own listener, started with every process
 * admitted, so tests of admission or retry change that set-up first. Accept failures are injected
 * through on_net, and the recorded accept times show the pauses.
 */
#include "network/local_relay_mgr.h"

#include "network/tests/fake_peer.h"
#include "network/tests/net_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace nettest;
using testpeer::fake_peer;

namespace {

// A listener whose accepts the test can fail on purpose.
class scripted_mgr : public local_relay_mgr {
public:
    // The listener stops before the members that its accepts use (an accept may be running when the fixture
    // goes).
    ~scripted_mgr() override { close(); }

    // Atomic because tests poll it while accepts run; the plain vector below is read through
    // on_net instead.
    std::atomic<int> accepts{0};
    std::vector<std::chrono::steady_clock::time_point> when;
    // While set, an accept is only recorded and never armed, so the results a test injects are the
    // only ones.
    std::atomic<bool> scripted{false};

protected:
    void accept_once(const ConnectionPtr& conn) override {
        // The time is stored before the count rises, so a test that has seen the new count finds
        // its entry in the vector.
        when.push_back(std::chrono::steady_clock::now());
        ++accepts;
        if (!scripted)
            local_relay_mgr::accept_once(conn);
    }
};

// Builds id_port_sum_1 and pads it with ones to exactly 20 bytes. Id 5 and port 21 give 5_21_26_1
// plus eleven ones, so the padding only lengthens the fourth field.
std::string head_for(int controller_id, int port) {
    std::string h =
        std::to_string(controller_id) + "_" + std::to_string(port) + "_" + std::to_string(controller_id + port) + "_1";
    h.resize(20, '1');
    return h;
}

class local_listener : public net_fixture {
protected:
    void SetUp() override {
        net_fixture::SetUp();
        mgr_ = std::make_unique<scripted_mgr>();
        mgr_->setAdmission(trusted_peers::admit_all());
        ASSERT_TRUE(mgr_->startListen());
        ASSERT_GT(mgr_->m_nPort.load(), 0);
    }
    void TearDown() override {
        // The listener goes before the base fixture takes down what its accepts run on.
        mgr_.reset();
        net_fixture::TearDown();
    }
    // The connection a controller received, kept for TearDown.
    ConnectionPtr handed(const std::shared_ptr<testsupport::recording_controller>& c, std::size_t i = 0) {
        // Gives null when fewer than i + 1 connections have arrived, so callers wait for the event
        // first.
        auto lp = of_kind(c->events(), recorded_event::local_port);
        return lp.size() > i ? keep(lp[i].connection) : nullptr;
    }
    std::unique_ptr<scripted_mgr> mgr_;
};

} // namespace

TEST_F(local_listener, AValidHeadReachesTheControllerItNames) {
    auto other = controller(L"other-session");
    auto ctl = controller(L"named-session");
    fake_peer client = testpeer::connect_to(mgr_->m_nPort);
    const std::string head = head_for(ctl->getControllerId(), 21);
    // The head goes out in two writes, 7 and 13 bytes, so it may have to be gathered from more
    // than one read.
    ASSERT_TRUE(client.write(head.substr(0, 7)));
    ASSERT_TRUE(client.write(head.substr(7)));
    ASSERT_TRUE(wait_kind(ctl, recorded_event::local_port));
    const auto lp = of_kind(ctl->events(), recorded_event::local_port)[0];
    EXPECT_EQ(lp.number, 21u);
    EXPECT_TRUE(lp.on_own_thread);
    auto conn = handed(ctl);
    EXPECT_TRUE(conn->isOpen());
    // That nothing reached the other controller means something only once pending work has run.
    settle_all();
    EXPECT_TRUE(other->events().empty());
}

TEST_F(local_listener, InvalidHeadsAreClosedAndReachNobody) {
    auto ctl = controller(L"strict");
    const int id = ctl->getControllerId();
    // The padding runs on into the sum, so no fourth field exists.
    std::string three = std::to_string(id) + "_21_" + std::to_string(id + 21);
    three.resize(20, '1');
    std::string five = head_for(id, 21);
    // Index 18 lies in the padding, so this underscore splits off a fifth field.
    five[18] = '_';
    // The sum is right, -1 + 22 = 21, which leaves the negative id as the reason for refusal.
    std::string negative = "-1_22_21_1";
    negative.resize(20, '1');
    const std::string heads[] = {[&] {
                                     std::string h = head_for(id, 21);
                                     // Overwrites the first digit of the sum: for id 5, 5_21_26
                                     // becomes 5_21_96.
                                     h[std::to_string(id).size() + 4] = '9';
                                     return h;
                                 }(), // wrong sum
                                 three, five, negative, head_for(99999, 21)};
    // Every head is a full 20 bytes, so its content causes the close and not a wait for more.
    for (const auto& h : heads) {
        SCOPED_TRACE(h);
        fake_peer client = testpeer::connect_to(mgr_->m_nPort);
        ASSERT_TRUE(client.write(h));
        EXPECT_TRUE(client.wait_closed());
    }
    // A client that goes after ten bytes is stopped at once.
    fake_peer brief = testpeer::connect_to(mgr_->m_nPort);
    ASSERT_TRUE(brief.write(head_for(id, 21).substr(0, 10)));
    brief.close();
    settle_all();
    EXPECT_TRUE(of_kind(ctl->events(), recorded_event::local_port).empty());
}

TEST_F(local_listener, BytesAfterTheHeadStayForTheFarEnd) {
    auto ctl = controller(L"trailing");
    fake_peer client = testpeer::connect_to(mgr_->m_nPort);
    const std::string more(100, 'm');
    // Head and payload leave in one write, so a read of more than 20 bytes would swallow part of
    // the payload.
    ASSERT_TRUE(client.write(head_for(ctl->getControllerId(), 2121) + more));
    ASSERT_TRUE(wait_kind(ctl, recorded_event::local_port));
    auto conn = handed(ctl);
    // The connection has consumed exactly its head: the rest is still in its socket.
    EXPECT_TRUE(testsupport::wait_for([&] { return on_net([&] { return conn->tcp_socket().available(); }) == 100; }));
}

TEST_F(local_listener, ProcessesNotStartedForTheSessionAreRefused) {
    auto& log = capture_log(loghelper::Warn);
    mgr_->setAdmission({}); // the service's check: the processes registered for the session
    auto ctl = controller(L"guarded");
    fake_peer stranger = testpeer::connect_to(mgr_->m_nPort);
    ASSERT_TRUE(stranger.write(head_for(ctl->getControllerId(), 21)));
    EXPECT_TRUE(stranger.wait_closed());
    // The log line tells this refusal from the close that a bad head gets.
    EXPECT_TRUE(log.contains("peer process not admitted for the session, closed"));
    // The clients live in this test process, so its own pid is what the check must find; the same
    // head then passes.
    Singleton<trusted_peers>::instance()->add(L"guarded", ::getpid());
    fake_peer started = testpeer::connect_to(mgr_->m_nPort);
    ASSERT_TRUE(started.write(head_for(ctl->getControllerId(), 21)));
    ASSERT_TRUE(wait_kind(ctl, recorded_event::local_port));
    handed(ctl);
    // The registry is shared by the whole process and would carry the entry into later tests.
    Singleton<trusted_peers>::instance()->clear(L"guarded");
}

TEST_F(local_listener, StartsOnceAndTakesEveryConnection) {
    const int port = mgr_->m_nPort;
    EXPECT_TRUE(mgr_->startListen());
    EXPECT_EQ(mgr_->m_nPort.load(), port);
    auto ctl = controller(L"many");
    std::vector<fake_peer> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(testpeer::connect_to(port));
        ASSERT_TRUE(clients.back().write(head_for(ctl->getControllerId(), 30 + i)));
    }
    ASSERT_TRUE(wait_kind(ctl, recorded_event::local_port, 3));
    // A set, because the three events may come in any order; a port reported twice would leave it
    // short.
    std::set<uint32_t> ports;
    for (std::size_t i = 0; i < 3; ++i) {
        ports.insert(of_kind(ctl->events(), recorded_event::local_port)[i].number);
        handed(ctl, i);
    }
    EXPECT_EQ(ports, (std::set<uint32_t>{30, 31, 32}));
}

TEST_F(local_listener, FailedAcceptsAreRetriedAfterARisingPause) {
    local_relay_mgr::timing t;
    t.accept_retry_first = 20ms;
    t.accept_retry_max = 40ms;
    mgr_->setTiming(t);
    ASSERT_TRUE(testsupport::wait_for([&] { return mgr_->accepts == 1; })); // the accept of the start-up
    const int before = mgr_->accepts;
    // Set only after the start-up accept was counted, so that one is real and the retries are
    // merely recorded.
    mgr_->scripted = true;
    const auto fail = boost::asio::error::make_error_code(boost::asio::error::no_descriptors);
    // The pause doubles from 20 ms to 40 ms, and the third stays at the 40 ms maximum.
    const std::chrono::milliseconds least[] = {20ms, 40ms, 40ms};
    for (int i = 0; i < 3; ++i) {
        // Taken before the failure is injected, so the measured gap covers the whole pause and a
        // slow machine can only lengthen it.
        const auto start = std::chrono::steady_clock::now();
        on_net([&] {
            mgr_->handleAccept(fail);
            return 0;
        });
        ASSERT_TRUE(testsupport::wait_for([&] { return mgr_->accepts == before + i + 1; }));
        EXPECT_GE(on_net([&] { return mgr_->when.back(); }) - start, least[i]);
    }
}
