#include "network/local_relay_pair.h"

#include "ftpfile/ftp_peer_registry.h"
#include "network/conn_strings.h"
#include "network/tests/fake_peer.h"
#include "network/tests/net_fixture.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <thread>

#include <unistd.h>

namespace local_relay_pair_test {

using namespace nettest;
using testpeer::fake_peer;

namespace {

std::string key_for(char letter, const std::string& name) {
    return conn_strings::genFullConnFlag(letter == 'e', name, "800000000", false, false);
}

// A pair whose listener accepts nothing by itself: the test drives every accept result.
class scripted_pair : public local_relay_pair {
public:
    using local_relay_pair::local_relay_pair;
    std::atomic<int> accepts{0};
    std::vector<std::chrono::steady_clock::time_point> when;
    std::atomic<bool> real{false};
    ConnectionPtr waiting;

protected:
    void accept_once(const ConnectionPtr& conn) override {
        when.push_back(std::chrono::steady_clock::now());
        waiting = conn;
        ++accepts;
        if (real)
            local_relay_pair::accept_once(conn);
    }
};

class relay_pair : public net_fixture {
protected:
    void SetUp() override {
        net_fixture::SetUp();
        // No case here waits for a side's set-up limit, while an accept on a pair's listener looks up the peer's
        // process in /proc first, which on a loaded machine outlasts the short limits: a remote side waiting for
        // its local side would stop before the accepted one joins it.
        local_relay_connection::timing connection = short_timing();
        connection.limit_started = connection.limit_connected = 10s;
        local_relay_connection::setDefaultTiming(connection);
        local_relay_pair::timing t;
        t.accept_retry_first = 1ms;
        t.accept_retry_max = 4ms;
        t.join_limit = 30s;
        local_relay_pair::setDefaultTiming(t);
    }
    void TearDown() override {
        for (auto& p : pairs_) {
            for (auto& c : {p->localConn(), p->remoteConn()})
                if (c)
                    keep(c);
        }
        pairs_.clear();
        net_fixture::TearDown();
        local_relay_pair::setDefaultTiming(local_relay_pair::timing());
    }
    template <typename P = local_relay_pair>
    std::shared_ptr<P> make_pair(const std::wstring& id, uint32_t pair_id,
                                 eDirectConnUseType use = eDirectConnUseType_Main) {
        auto ctl = controller(id);
        auto p = std::make_shared<P>(ctl.get(), pair_id, use);
        p->setIdentifier(id);
        p->m_strName = "pairtest";
        p->m_nPartnerPairId = 9;
        p->start();
        pairs_.push_back(p);
        return p;
    }
    // The pair's remote side joined to a fake relay (2005 seen).
    fake_peer remote_ready(const std::shared_ptr<local_relay_pair>& p, testpeer::fake_listener& relay,
                           const std::wstring& id) {
        p->startRemote("127.0.0.1", relay.port(), key_for('e', "pairkey"), false);
        fake_peer r = relay.accept();
        EXPECT_TRUE(r.read_exact(78));
        EXPECT_TRUE(r.write(key_for('f', "pairkey")));
        EXPECT_TRUE(wait_data(controller(id), DATA_EVENT_WAIT_LOCAL));
        return r;
    }
    // A client connection as the local-program listener would hand it over, its head already read, installed as
    // the pair's local side; returns the client's end.
    fake_peer adopt_client(const std::shared_ptr<local_relay_pair>& p) {
        boost::asio::ip::tcp::acceptor acceptor(net_, {boost::asio::ip::make_address("127.0.0.1"), 0});
        auto conn = std::make_shared<local_relay_connection>(local_relay_connection::listening_side{}, net_, nullptr,
                                                             std::weak_ptr<local_relay_pair>(), true, "127.0.0.1", 0);
        conn->set_kind({local_relay_connection::link_role::local_in, false, true});
        std::promise<void> accepted;
        on_net([&] {
            acceptor.async_accept(conn->tcp_socket(), [&](const boost::system::error_code&) { accepted.set_value(); });
            return 0;
        });
        fake_peer client = testpeer::connect_to(acceptor.local_endpoint().port());
        accepted.get_future().wait();
        on_net([&] {
            acceptor.close();
            return 0;
        });
        p->setLocalConn(conn);
        return client;
    }
    std::vector<std::shared_ptr<local_relay_pair>> pairs_;
};

} // namespace

TEST_F(relay_pair, IsLocalConnectedFollowsTheLocalSocket) {
    auto p = make_pair(L"islocal", 1);
    EXPECT_FALSE(p->isLocalConnected(5900));
    testpeer::fake_listener relay, program;
    fake_peer r = remote_ready(p, relay, L"islocal");
    ASSERT_TRUE(p->startLocal("127.0.0.1", program.port(), false));
    fake_peer app = program.accept();
    ASSERT_TRUE(wait_data(controller(L"islocal"), DATA_EVENT_CHANNEL_READY, 2));
    EXPECT_TRUE(p->isLocalConnected(5900));
    app.close();
    ASSERT_TRUE(wait_data(controller(L"islocal"), DATA_EVENT_CONNECT_DISCONNECTED, 2));
    EXPECT_FALSE(p->isLocalConnected(5900));
}

TEST_F(relay_pair, StopClosesBothSidesAndTheListener) {
    auto p = make_pair(L"stopall", 1);
    testpeer::fake_listener relay, program;
    fake_peer r = remote_ready(p, relay, L"stopall");
    ASSERT_TRUE(p->startLocal("127.0.0.1", program.port(), false));
    fake_peer app = program.accept();
    ASSERT_TRUE(wait_data(controller(L"stopall"), DATA_EVENT_CHANNEL_READY, 2));
    p->stop();
    EXPECT_TRUE(app.wait_closed());
    EXPECT_TRUE(r.wait_closed());
    EXPECT_FALSE(p->localConn());
    EXPECT_FALSE(p->remoteConn());
    EXPECT_FALSE(p->isLocalConnected(0));

    // A listening pair: its listener closes, nobody can connect any more.
    auto q = make_pair(L"stopall", 2);
    ASSERT_TRUE(q->startLocal("127.0.0.1", 0, true));
    const int port = q->m_nLocalPort;
    q->stop();
    EXPECT_TRUE(testsupport::wait_for([&] { return !testpeer::connect_to(port).valid(); }));
}

TEST_F(relay_pair, ListenOnABusyPortFailsOnceThenAFreePortWorks) {
    auto& log = capture_log(loghelper::Error);
    auto p = make_pair(L"busy", 1);
    testpeer::fake_listener holder;
    EXPECT_FALSE(p->startLocal("127.0.0.1", holder.port(), true));
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("startListenPort|"));
    EXPECT_TRUE(p->startLocal("127.0.0.1", 0, true));
    EXPECT_GT(p->m_nLocalPort, 0);
    fake_peer client = testpeer::connect_to(p->m_nLocalPort);
    EXPECT_TRUE(client.valid());
}

TEST_F(relay_pair, ThirtyOneFailedAcceptsAreRetriedAndTheThirtySecondReported) {
    auto p = make_pair<scripted_pair>(L"accepts", 1);
    ASSERT_TRUE(p->startLocal("127.0.0.1", 0, true));
    ASSERT_TRUE(testsupport::wait_for([&] { return p->accepts == 1; }));
    const auto fail = boost::asio::error::make_error_code(boost::asio::error::no_descriptors);
    for (int i = 1; i <= 31; ++i) {
        on_net([&] {
            p->handleAccept(fail, p->waiting);
            return 0;
        });
        ASSERT_TRUE(testsupport::wait_for([&] { return p->accepts == i + 1; })) << i;
    }
    on_net([&] {
        p->handleAccept(fail, p->waiting);
        return 0;
    });
    auto ctl = controller(L"accepts");
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_LOCAL_CONNECT_FAILED));
    settle_all();
    const auto e = data_events(ctl->events(), DATA_EVENT_LOCAL_CONNECT_FAILED);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_TRUE(e[0].from_local);
    EXPECT_EQ(e[0].param, 0u);
    EXPECT_EQ(e[0].text, "");
    EXPECT_EQ(p->accepts, 32);
    EXPECT_FALSE(p->isListening());
}

TEST_F(relay_pair, AnAcceptedConnectionResetsTheFailureCount) {
    auto p = make_pair<scripted_pair>(L"reset", 1);
    p->setAdmission([](const admission_request&) { return false; }); // accepted, then refused: listening goes on
    ASSERT_TRUE(p->startLocal("127.0.0.1", 0, true));
    ASSERT_TRUE(testsupport::wait_for([&] { return p->accepts == 1; }));
    const auto fail = boost::asio::error::make_error_code(boost::asio::error::no_descriptors);
    auto inject = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const int before = p->accepts;
            on_net([&] {
                p->handleAccept(fail, p->waiting);
                return 0;
            });
            ASSERT_TRUE(testsupport::wait_for([&] { return p->accepts == before + 1; }));
        }
    };
    inject(20);
    // One real connection.
    p->real = true;
    on_net([&] {
        p->real = true;
        return 0;
    });
    const int before = p->accepts;
    on_net([&] {
        p->handleAccept(fail, p->waiting); // this retry accepts for real
        return 0;
    });
    ASSERT_TRUE(testsupport::wait_for([&] { return p->accepts == before + 1; }));
    fake_peer client = testpeer::connect_to(p->m_nLocalPort);
    EXPECT_TRUE(client.wait_closed()); // refused by the admission check
    ASSERT_TRUE(testsupport::wait_for([&] { return p->accepts == before + 2; }));
    p->real = false;
    on_net([&] {
        p->real = false;
        return 0;
    });
    inject(31);
    settle_all();
    EXPECT_TRUE(data_events(controller(L"reset")->events(), DATA_EVENT_LOCAL_CONNECT_FAILED).empty());
}

TEST_F(relay_pair, FailedAcceptsBackOffInsteadOfSpinning) {
    local_relay_pair::timing t;
    t.accept_retry_first = 20ms;
    t.accept_retry_max = 80ms;
    local_relay_pair::setDefaultTiming(t);
    auto p = make_pair<scripted_pair>(L"backoff", 1);
    ASSERT_TRUE(p->startLocal("127.0.0.1", 0, true));
    ASSERT_TRUE(testsupport::wait_for([&] { return p->accepts == 1; }));
    const auto fail = boost::asio::error::make_error_code(boost::asio::error::no_descriptors);
    const std::chrono::milliseconds least[] = {20ms, 40ms, 80ms, 80ms};
    for (int i = 0; i < 4; ++i) {
        on_net([&] {
            p->handleAccept(fail, p->waiting);
            return 0;
        });
        ASSERT_TRUE(testsupport::wait_for([&] { return p->accepts == i + 2; }));
        const auto gap = on_net([&] { return p->when[i + 1] - p->when[i]; });
        EXPECT_GE(gap, least[i]) << i;
    }
}

TEST_F(relay_pair, TheOneShotListenerClosesAfterItsAccept) {
    auto p = make_pair(L"oneshot", 1);
    p->setAdmission(trusted_peers::admit_all());
    testpeer::fake_listener relay;
    fake_peer r = remote_ready(p, relay, L"oneshot");
    ASSERT_TRUE(p->startLocal("127.0.0.1", 0, true));
    fake_peer viewer = testpeer::connect_to(p->m_nLocalPort);
    ASSERT_TRUE(viewer.valid());
    auto ctl = controller(L"oneshot");
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CHANNEL_READY, 2));
    const auto ready = data_events(ctl->events(), DATA_EVENT_CHANNEL_READY);
    EXPECT_EQ(ready[0].param + ready[1].param, 1u); // the accepted local side reports forlisten 1
    EXPECT_FALSE(testpeer::connect_to(p->m_nLocalPort).valid());
    ASSERT_TRUE(viewer.write("frame"));
    EXPECT_EQ(r.read_exact(5), std::string("frame"));
}

TEST_F(relay_pair, TheListenerAdmitsOnlyProcessesStartedForTheSession) {
    auto& log = capture_log(loghelper::Warn);
    auto p = make_pair(L"admission", 1);
    testpeer::fake_listener relay;
    fake_peer r = remote_ready(p, relay, L"admission");
    ASSERT_TRUE(p->startLocal("127.0.0.1", 0, true));
    fake_peer stranger = testpeer::connect_to(p->m_nLocalPort);
    EXPECT_TRUE(stranger.wait_closed());
    EXPECT_TRUE(log.contains("peer process not admitted for the session, closed"));
    // This test process stands in for a program the service started for the session.
    Singleton<trusted_peers>::instance()->add(L"admission", ::getpid());
    fake_peer started = testpeer::connect_to(p->m_nLocalPort);
    ASSERT_TRUE(wait_data(controller(L"admission"), DATA_EVENT_CHANNEL_READY, 2));
    ASSERT_TRUE(started.write("ok"));
    EXPECT_EQ(r.read_exact(2), std::string("ok"));
    Singleton<trusted_peers>::instance()->clear(L"admission");
}

TEST_F(relay_pair, AReplacedRemoteSideIsStoppedAndAnEmptyOneClearsIt) {
    auto p = make_pair(L"replace", 1);
    testpeer::fake_listener relay;
    fake_peer first = remote_ready(p, relay, L"replace");
    auto first_conn = p->remoteConn();
    p->startRemote("127.0.0.1", relay.port(), key_for('e', "second"), false);
    fake_peer second = relay.accept();
    EXPECT_EQ(second.read_exact(78), key_for('e', "second"));
    EXPECT_TRUE(first.wait_closed());
    EXPECT_NE(p->remoteConn(), first_conn);
    keep(first_conn);
    auto second_conn = p->remoteConn();
    p->setDirectConn(nullptr);
    EXPECT_EQ(p->remoteConn(), nullptr);
    EXPECT_TRUE(second.wait_closed());
    keep(second_conn);
}

// An accepted direct link adopted as the remote side takes the pair's use: a common pair's link reports its
// end as one of the common channel (the controller then drops that pair, not the session's main channel).
TEST_F(relay_pair, AnAdoptedDirectLinkTakesThePairsUse) {
    for (auto use : {eDirectConnUseType_Common, eDirectConnUseType_Main}) {
        SCOPED_TRACE(static_cast<int>(use));
        auto p = make_pair(L"direct-use", 5, use);
        auto conn = keep(std::make_shared<local_relay_connection>(local_relay_connection::listening_side{}, net_,
                                                                  nullptr, std::weak_ptr<local_relay_pair>(), false,
                                                                  "127.0.0.1", 0));
        p->setDirectConn(conn);
        EXPECT_EQ(on_net([conn] { return conn->kind().common; }), use == eDirectConnUseType_Common);
        EXPECT_EQ(on_net([conn] { return conn->my_pairid; }), 5u);
    }
}

TEST_F(relay_pair, AnAdoptedLocalConnectionGetsThePairsIdsAndSession) {
    auto p = make_pair(L"adopt", 4, eDirectConnUseType_Common);
    p->m_nPartnerPairId = 0; // not known yet
    auto conn = keep(std::make_shared<local_relay_connection>(local_relay_connection::listening_side{}, net_, nullptr,
                                                              std::weak_ptr<local_relay_pair>(), true, "127.0.0.1", 0));
    p->setLocalConn(conn);
    EXPECT_TRUE(p->m_isLocalConnSet);
    EXPECT_EQ(on_net([conn] { return conn->my_pairid; }), 4u);
    EXPECT_EQ(on_net([conn] { return conn->partner_pairid; }), 0u);
    EXPECT_EQ(on_net([conn] { return conn->identifierW(); }), L"adopt");
}

TEST_F(relay_pair, ACommonPairThatNeverJoinsIsDropped) {
    local_relay_pair::timing t = local_relay_pair::defaultTiming();
    t.join_limit = 150ms;
    local_relay_pair::setDefaultTiming(t);
    auto p = make_pair(L"unjoined", 6, eDirectConnUseType_Common);
    auto ctl = controller(L"unjoined");
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_DISCONNECTED));
    EXPECT_EQ(data_events(ctl->events(), DATA_EVENT_CONNECT_DISCONNECTED)[0].text,
              "my_pairid=6&partner_pairid=9&forcommon=1");
}

// A spare of the common channel: the opening side gives an idle one up at the join limit; the partner's waits a
// second limit (the opener's end reaches it first); a taken one gets a fresh limit from its taking, and one
// given up can no longer be taken.
TEST_F(relay_pair, SparesAreGivenUpByTheirOpenerAndKeptOnceTaken) {
    local_relay_pair::timing t = local_relay_pair::defaultTiming();
    t.join_limit = 400ms;
    local_relay_pair::setDefaultTiming(t);
    struct row {
        const wchar_t* id;
        bool opener;
        bool take_at_half;
        std::chrono::milliseconds quiet; // no drop before this
    };
    for (const row& r : {row{L"spare-opener", true, false, 400ms}, row{L"spare-partner", false, false, 800ms},
                         row{L"spare-taken", true, true, 500ms}}) {
        SCOPED_TRACE(std::string(r.id, r.id + std::wcslen(r.id)));
        const auto start = std::chrono::steady_clock::now();
        auto p = make_pair(r.id, 7, eDirectConnUseType_Common);
        p->markSpare(r.opener);
        auto ctl = controller(r.id);
        if (r.take_at_half) {
            std::this_thread::sleep_until(start + 100ms);
            EXPECT_TRUE(p->takeSpare());
            EXPECT_FALSE(p->isIdleSpare());
        }
        ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_DISCONNECTED));
        EXPECT_GE(std::chrono::steady_clock::now() - start, r.quiet);
        EXPECT_FALSE(p->takeSpare()) << "a spare given up is never taken";
    }
}

TEST_F(relay_pair, ACommonPairRelaysWithTextOneAndRegistersItsFtpLink) {
    ftp_peer_registry registry; // the server's, as the controller hands it over
    const std::size_t registered = registry.size();
    auto p = make_pair(L"common", 3, eDirectConnUseType_Common);
    p->setFtpBinding(registry.asBinding());
    testpeer::fake_listener relay, ftp;
    fake_peer r = remote_ready(p, relay, L"common");
    ASSERT_TRUE(p->startLocal("127.0.0.1", ftp.port(), false));
    fake_peer server = ftp.accept();
    auto ctl = controller(L"common");
    ASSERT_TRUE(testsupport::wait_for([&] { return p->hasRelayed(); }));
    EXPECT_EQ(registry.size(), registered + 1);
    r.close();
    // The far end's end reaches the FTP side, which closes after it, as a server does after a file.
    EXPECT_TRUE(server.wait_closed());
    server.close();
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_DISCONNECTED, 2));
    for (const auto& e : data_events(ctl->events(), DATA_EVENT_CONNECT_DISCONNECTED))
        EXPECT_EQ(e.text, "my_pairid=3&partner_pairid=9&forcommon=1");
    // Its start is nothing the controller acts on, and is not reported (one per file of the client).
    EXPECT_TRUE(data_events(ctl->events(), DATA_EVENT_CHANNEL_READY).empty());
    EXPECT_TRUE(testsupport::wait_for([&] { return registry.size() == registered; }));
}

TEST_F(relay_pair, StartCommonProxyJoinsAnAdoptedConnection) {
    auto p = make_pair(L"proxy", 2, eDirectConnUseType_Common);
    testpeer::fake_listener relay;
    fake_peer r = remote_ready(p, relay, L"proxy");
    fake_peer client = adopt_client(p);
    p->startCommonProxy();
    ASSERT_TRUE(testsupport::wait_for([&] { return p->hasRelayed(); }));
    ASSERT_TRUE(client.write("USER anonymous\r\n"));
    EXPECT_EQ(r.read_exact(16), std::string("USER anonymous\r\n"));
    ASSERT_TRUE(r.write("331 ok\r\n"));
    EXPECT_EQ(client.read_exact(8), std::string("331 ok\r\n"));
}

// The client's control connection: what the far end's server replies reaches the client unchanged and the watch
// follows it, a reply longer than the relay buffer too (its bytes never leave by splice, unseen).
TEST_F(relay_pair, AWatchedCommonPairFollowsTheServersReplies) {
    auto p = make_pair(L"watched", 2, eDirectConnUseType_Common);
    testpeer::fake_listener relay;
    fake_peer r = remote_ready(p, relay, L"watched");
    fake_peer client = adopt_client(p);
    auto watch = std::make_shared<ftp_reply_watch>();
    p->setReplyWatch(watch);
    p->startCommonProxy();
    ASSERT_TRUE(testsupport::wait_for([&] { return p->hasRelayed(); }));
    ASSERT_TRUE(r.write("150 Opening\r\n"));
    EXPECT_EQ(client.read_exact(13), std::string("150 Opening\r\n"));
    EXPECT_TRUE(watch->awaiting_final());
    std::string final_reply = "226-done\r\n";
    while (final_reply.size() < 100000)
        final_reply += " a line of a long reply that fills the relay buffer many times over\r\n";
    final_reply += "226 end\r\n";
    ASSERT_TRUE(r.write(final_reply));
    EXPECT_EQ(client.read_exact(final_reply.size()), final_reply);
    EXPECT_FALSE(watch->awaiting_final());
}

TEST_F(relay_pair, CommonPairsDroppedRightAfterTheirCreationLeaveTheNetworkThreadRunning) {
    auto ctl = controller(L"dropnow");
    // The posted start of a common pair's join timer may hold the pair's last reference when the owner drops
    // it at once; the pair then ends on the network thread and must not wait there for itself.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::shared_ptr<local_relay_pair>> made;
        for (int i = 0; i < 50; ++i) {
            made.push_back(std::make_shared<local_relay_pair>(ctl.get(), 2 + i, eDirectConnUseType_Common));
            made.back()->start();
        }
        made.clear();
    }
    std::atomic<bool> ran{false};
    boost::asio::post(local_relay_pair::getIOService(), [&ran] { ran = true; });
    EXPECT_TRUE(testsupport::wait_for([&] { return ran.load(); }));
}

} // namespace local_relay_pair_test
