/*
 * Runs local_direct_mgr over real loopback sockets: certificate set-up, listening, the rules for
 * trying a direct path, accepting and connecting. The fixture builds the managers, relay pairs and
 * throwaway certificates, while the base fixture's controllers record what the network code
 * reports. A listening manager goes through InitCertInfo, then startListen, then expectDirectConn,
 * and that last call has to come before the partner's startRemote, since a connection that meets
 * no waiting pair is closed. An attempt that succeeds shows up as a direct_result event at the
 * controllers on both sides.
 */
#include "network/local_direct_mgr.h"

#include "common/util.h"
#include "network/conn_strings.h"
#include "network/local_relay_pair.h"
#include "network/tests/fake_peer.h"
#include "network/tests/net_fixture.h"
#include "network/tests/test_certs.h"
#include "network/tls_client.h"
#include "network/upnp_portmapping_mgr.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace local_direct_mgr_test {

using namespace nettest;
using testpeer::fake_peer;
using tcp = boost::asio::ip::tcp;

namespace {

// A file that can't be opened gives an empty string and no error, so a caller that depends on the
// content has to check it.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The connection string with which the partner of a session opens a direct connection to this side.
std::string partner_flag(bool upnp, uint32_t sender_pair, uint32_t receiver_pair, const std::wstring& identifier,
                         int receiver_controller) {
    // With false first and true last the result is a 78-character head that starts with 'b'. It is
    // still unsealed: the proof is added by sealed().
    return conn_strings::genFullConnFlag(
        false,
        conn_strings::generateDataDirectIdentifier(upnp, sender_pair, receiver_pair, identifier, receiver_controller),
        "800000000", false, true);
}

// The head as the partner's service sends it: sealed with the receiving side's key and a fresh nonce.
std::string sealed(const std::string& head) {
    // The key is the one the tests' controllers share, so any controller made by the fixture can
    // verify the result.
    return direct_proof::seal(head, nettest::kDirectKey);
}

// A port that was free a moment ago.
int free_port() {
    // Binding to port 0 lets the system pick the port. The acceptor closes on return, which frees
    // the port for the caller but doesn't reserve it.
    boost::asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

class direct_mgr : public net_fixture {
protected:
    // The managers go after the connections: accepted TLS connections use their manager's context.
    void TearDown() override {
        pairs_.clear();
        net_fixture::TearDown();
        managers_.clear();
    }
    // A manager that accepts direct connections on 127.0.0.1.
    local_direct_mgr* manager() {
        // Held through unique_ptr, so the raw pointers returned earlier stay valid when the vector
        // grows; they end at TearDown.
        managers_.push_back(std::make_unique<local_direct_mgr>());
        local_direct_mgr* m = managers_.back().get();
        // Without this flag InitCertInfo and startListen both answer 7. It is set here so that a
        // test has to switch it off to see that.
        m->isAcceptDirect = true;
        m->setListenAddress("127.0.0.1");
        m->setUpnpManager(&upnp_);
        return m;
    }
    // Builds and starts a Main pair with the controller's identity. The id is this side's pair and
    // partner is the pair on the other machine, so the two ends of one session are made with
    // swapped numbers, such as (x, 1, 2) and (y, 2, 1).
    std::shared_ptr<local_relay_pair> pair(const std::shared_ptr<testsupport::recording_controller>& c, uint32_t id,
                                           uint32_t partner) {
        // The pair gets the controller as a raw pointer, so the test has to hold the shared_ptr
        // while the pair is in use.
        auto p = std::make_shared<local_relay_pair>(c.get(), id, eDirectConnUseType_Main);
        p->setIdentifier(c->getIdentifier());
        p->m_nPartnerPairId = partner;
        p->m_strName = c->getTransid();
        p->start();
        pairs_.push_back(p);
        return p;
    }
    // Certificates made for the test: an authority, and the listener's chain with its key encrypted under
    // "secret-1" in one file, in the current form (PKCS#8, AES-256) and in the legacy form (PEM, 3DES).
    void make_certs() {
        d_ = dir_.str();
        ASSERT_TRUE(testcerts::make_authority(d_, "ca"));
        ASSERT_TRUE(testcerts::make_server(d_, "ca", "direct", "IP:127.0.0.1"));
        ASSERT_TRUE(testcerts::run("openssl pkey -in '" + d_ + "direct.key' -aes256 -passout pass:secret-1 -out '" +
                                   d_ + "direct.enc'"));
        ASSERT_TRUE(testcerts::run("openssl rsa -in '" + d_ + "direct.key' -des3 -traditional -passout "
                                   "pass:secret-1 -out '" +
                                   d_ + "direct.legacy'"));
        const std::string chain = read_file(d_ + "direct.pem");
        // Proves that the key really is in the legacy form. Without this check the legacy rows
        // could pass on a PKCS#8 key and test nothing new.
        ASSERT_NE(read_file(d_ + "direct.legacy").find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
        // The temporary stream closes at the end of the statement, so the whole file is on disk
        // before a manager loads it. The certificates come first and the key follows.
        std::ofstream(d_ + "good.pem") << chain << read_file(d_ + "direct.enc");
        std::ofstream(d_ + "legacy.pem") << chain << read_file(d_ + "direct.legacy");
    }

    // The managers are given this object's address, so it is declared ahead of them and outlives
    // them.
    upnp_portmapping_mgr upnp_;
    testsupport::temp_dir dir_;
    // Empty until make_certs has run. File names are appended to it directly, with no separator.
    std::string d_;
    std::vector<std::shared_ptr<local_relay_pair>> pairs_;
    std::vector<std::unique_ptr<local_direct_mgr>> managers_;
};

// A manager whose accepts all fail at once, so that the re-accept pace can be seen.
class failing_accepts : public local_direct_mgr {
public:
    // The handlers posted by accept_into hold a raw this. Setting stopping_ first ends the chain
    // of new ones, then the destructor blocks until a handler posted to the manager's service has
    // run. Destroying the object on that service's own thread would block the thread the wait
    // depends on.
    ~failing_accepts() override {
        stopping_ = true;
        std::promise<void> done;
        boost::asio::post(getIOService(), [&] { done.set_value(); });
        done.get_future().wait();
    }
    // Counted where the service runs its accepts and read by the test thread, hence atomic.
    std::atomic<int> accepts{0};

protected:
    // Replaces the real accept with a failure. The error is posted instead of delivered inside the
    // call, so accept_into returns before handleAccept runs, as it would with a real asynchronous
    // accept.
    void accept_into(const ConnectionPtr& conn) override {
        if (stopping_)
            return;
        ++accepts;
        boost::asio::post(conn->io_context(), [this, conn] {
            handleAccept(boost::asio::error::make_error_code(boost::asio::error::no_descriptors), conn);
        });
    }
    std::atomic<bool> stopping_{false};
};

} // namespace

// Walks InitCertInfo and startListen through good, unusable and empty input. A chain that can't be
// loaded gives 8 and an empty path or pass phrase gives 9; in both cases startListen then answers
// 8, because TLS was asked for and no certificate is loaded. It doesn't fall back to a plain
// listener.
TEST_F(direct_mgr, CertificateSetUpResults) {
    make_certs();
    // An ASSERT inside make_certs leaves only that helper, so the test has to stop itself.
    if (HasFatalFailure())
        return;
    struct row {
        const char* name;
        bool tls;
        std::string path;
        std::string password;
        int result;
        bool loaded;
        int listen_result;
    };
    const row rows[] = {
        {"good chain and key", true, d_ + "good.pem", "secret-1", 0, true, 0},
        {"wrong pass phrase", true, d_ + "good.pem", "secret-2", 8, false, 8},
        {"missing file", true, d_ + "absent.pem", "secret-1", 8, false, 8},
        {"legacy-encrypted key", true, d_ + "legacy.pem", "secret-1", 0, true, 0},
        {"legacy key, wrong pass phrase", true, d_ + "legacy.pem", "secret-2", 8, false, 8},
        {"empty path", true, "", "secret-1", 9, false, 8},
        {"empty pass phrase", true, d_ + "good.pem", "", 9, false, 8},
        {"plain", false, "", "", 0, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh manager for each row: one that already listens would answer 6 to everything that
        // follows.
        auto m = manager();
        EXPECT_EQ(m->InitCertInfo(r.tls, util::Utf8ToUnicode(r.path.c_str()), r.password), r.result);
        EXPECT_EQ(m->isSSL.load(), r.tls); // set before any check
        EXPECT_EQ(m->isCertLoaded.load(), r.loaded);
        EXPECT_EQ(m->startListen(), r.listen_result);
        EXPECT_EQ(m->isListening.load(), r.listen_result == 0);
        if (r.listen_result == 0) {
            const int port = m->getLocalPort();
            EXPECT_EQ(port, r.tls ? m->sslPort.load() : m->plainPort.load());
            // The bounds of the default port draw; no draw_port is set in this test.
            EXPECT_GE(port, 22021);
            EXPECT_LE(port, 51999);
            // Once a listener runs, both answer 6 and nothing changes.
            EXPECT_EQ(m->InitCertInfo(!r.tls, L"", ""), 6);
            EXPECT_EQ(m->startListen(), 6);
            EXPECT_EQ(m->isSSL.load(), r.tls);
            EXPECT_EQ(m->getLocalPort(), port);
        } else {
            EXPECT_EQ(m->getLocalPort(), 0);
        }
    }
    // Before direct connections are enabled: 7, and the TLS flag stays as it was.
    auto m = manager();
    // manager() switches direct connections on, so this puts the manager back to the state before
    // they are enabled.
    m->isAcceptDirect = false;
    EXPECT_EQ(m->InitCertInfo(true, util::Utf8ToUnicode((d_ + "good.pem").c_str()), "secret-1"), 7);
    EXPECT_FALSE(m->isSSL.load());
    EXPECT_EQ(m->startListen(), 7);
}

// The busy acceptor holds its port for the whole test, so each draw of that port fails to bind.
// The first manager succeeds on its third draw; the second uses up its attempts.
TEST_F(direct_mgr, AnOccupiedPortIsRetriedWithOthers) {
    boost::asio::io_context ioc;
    tcp::acceptor busy(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const int taken = busy.local_endpoint().port();
    const int spare = free_port();

    auto m = manager();
    // Two failures and then a free port: next ends at 3, which shows that startListen draws again
    // after each failed bind and stops at the first success. The index is capped, so an extra draw
    // would repeat the spare port and not run past the vector.
    std::vector<int> draws = {taken, taken, spare};
    std::size_t next = 0;
    local_direct_mgr::timing t;
    t.draw_port = [&] { return draws[std::min(next++, draws.size() - 1)]; };
    m->setTiming(t);
    ASSERT_EQ(m->InitCertInfo(false, L"", ""), 0);
    EXPECT_EQ(m->startListen(), 0);
    EXPECT_EQ(next, 3u);
    EXPECT_EQ(m->getLocalPort(), spare);

    // Every drawn port taken: given up with 8, no port announced; a later set-up draws again.
    auto all_busy = manager();
    std::size_t tries = 0;
    t.port_attempts = 4;
    t.draw_port = [&] {
        ++tries;
        return taken;
    };
    all_busy->setTiming(t);
    // InitCertInfo isn't called for this manager; startListen then opens a plain listener, as the
    // success further down shows.
    EXPECT_EQ(all_busy->startListen(), 8);
    EXPECT_EQ(tries, 4u);
    EXPECT_FALSE(all_busy->isListening.load());
    EXPECT_EQ(all_busy->getLocalPort(), 0);
    const int later = free_port();
    t.draw_port = [later] { return later; };
    all_busy->setTiming(t);
    EXPECT_EQ(all_busy->startListen(), 0);
    EXPECT_EQ(all_busy->getLocalPort(), later);
}

// Only a lower bound is checked, so a slow machine can't fail the test. The clock starts before
// startListen, which makes the first accept part of the measured time.
TEST_F(direct_mgr, FailedAcceptsBackOff) {
    failing_accepts m;
    m.isAcceptDirect = true;
    m.setListenAddress("127.0.0.1");
    local_direct_mgr::timing t;
    t.accept_retry_first = std::chrono::milliseconds(20);
    t.accept_retry_max = std::chrono::milliseconds(80);
    m.setTiming(t);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m.startListen(), 0);
    ASSERT_TRUE(testsupport::wait_for([&] { return m.accepts.load() >= 5; }));
    // Four failures waited 20, 40, 80 and 80 ms before the fifth accept.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(220));
}

// Checks when a direct attempt is worth making, first without a listener and then with one, over
// tables of addresses and mapping states.
TEST_F(direct_mgr, AttemptRules) {
    auto m = manager();
    // Before any listener everything is refused.
    EXPECT_EQ(m->getLocalPort(), 0);
    EXPECT_FALSE(m->canTryConnect("t", "", "", "", true));
    // A mapping that would be accepted later is already in place, so the refusal below can come
    // only from the missing listener.
    upnp_.setStatus({upnp_portmapping_mgr::eUpnp_Mapped, "192.168.1.5", 31000});
    EXPECT_FALSE(m->supportUpnp("t", "192.168.1.5", false));
    ASSERT_EQ(m->InitCertInfo(false, L"", ""), 0);
    ASSERT_EQ(m->startListen(), 0);

    struct connect_row {
        const char *mine, *peer, *local;
        bool expected;
    };
    // An attempt is allowed when both public addresses are equal or when the local address equals
    // this side's public one. Two empty public addresses count as equal, so the last row is
    // allowed. The loop runs each row with both values of the last argument, which makes no
    // difference.
    const connect_row connect_rows[] = {
        {"203.0.113.7", "203.0.113.7", "192.168.1.5", true},  // one network behind one public address
        {"203.0.113.7", "198.51.100.9", "203.0.113.7", true}, // this host holds its public address
        {"203.0.113.7", "198.51.100.9", "192.168.1.5", false},
        {"", "", "192.168.1.5", true},
    };
    for (const auto& r : connect_rows) {
        EXPECT_EQ(m->canTryConnect("t", r.mine, r.peer, r.local, true), r.expected) << r.mine << " " << r.peer;
        EXPECT_EQ(m->canTryConnect("t", r.mine, r.peer, r.local, false), r.expected) << r.mine << " " << r.peer;
    }

    struct upnp_row {
        int state;
        const char* mapped_ip;
        const char* local;
        bool expected;
        int public_port;
    };
    const upnp_row upnp_rows[] = {
        {3, "192.168.1.5", "192.168.1.5", true, 31000},  {0, "192.168.1.5", "192.168.1.5", false, 0},
        {1, "192.168.1.5", "192.168.1.5", false, 0},     {3, "192.168.1.5", "192.168.1.50", false, 31000},
        {3, "192.168.1.50", "192.168.1.5", false, 31000},
    };
    for (const auto& r : upnp_rows) {
        upnp_.setStatus({r.state, r.mapped_ip, 31000});
        EXPECT_EQ(m->supportUpnp("t", r.local, true), r.expected) << r.state << " " << r.mapped_ip << " " << r.local;
        // A refused mapping's port is never announced.
        EXPECT_EQ(m->getPublicPort(), r.public_port);
    }
}

// Two services on loopback: A listens (plain or TLS), B connects; both pairs then carry data both ways
// between a local program on each side.
TEST_F(direct_mgr, TwoManagersCarryDataThroughTheirPairs) {
    make_certs();
    if (HasFatalFailure())
        return;
    // The connecting side of the TLS row has to trust the test's own authority before it meets the
    // listener's certificate.
    ASSERT_TRUE(tls_client::ensure_trust(*testsupport::services().getContext("test", true),
                                         d_ + "ca.pem"));
    capture_log(loghelper::Info);
    struct row {
        const char* name;
        bool tls;
        bool upnp;
    };
    const row rows[] = {{"plain, local path", false, false}, {"TLS, mapped path", true, true}};
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ++n;
        // New identifiers for each row keep the second row's session apart from the first one's.
        const std::wstring sx = L"direct-listen-" + std::to_wstring(n), sy = L"direct-connect-" + std::to_wstring(n);
        auto x = controller(sx);
        auto y = controller(sy);
        x->set_partner_identity(y->getControllerId());
        y->set_supporter(true);

        auto a = manager(); // the listening service
        auto b = manager(); // the connecting service (its own listener is not needed)
        if (r.tls)
            ASSERT_EQ(a->InitCertInfo(true, util::Utf8ToUnicode((d_ + "good.pem").c_str()), "secret-1"), 0);
        else
            ASSERT_EQ(a->InitCertInfo(false, L"", ""), 0);
        ASSERT_EQ(a->startListen(), 0);

        auto px = pair(x, 1, 2);
        auto py = pair(y, 2, 1);
        // Registered before b connects, otherwise the accepted head would find nobody waiting. The
        // 2 is the partner's pair, the same number that the head below names as its sender.
        a->expectDirectConn(x->getControllerId(), px, 2, r.upnp);
        EXPECT_EQ(a->waitingCount(), 1u);
        // The session's identifier is the same on both machines; here the listening side's stands for it.
        auto out = b->startRemote(r.upnp ? eDirectConnUpnp : eDirectConnLocal, y->getTransid(), sy, "127.0.0.1",
                                  a->getLocalPort(), sealed(partner_flag(r.upnp, 2, 1, sx, x->getControllerId())), py,
                                  r.tls);
        ASSERT_TRUE(out);
        keep(out);

        // Both results have to be in before the [0] lookups below, which would read an empty list
        // otherwise.
        ASSERT_TRUE(wait_kind(x, recorded_event::direct_result));
        ASSERT_TRUE(wait_kind(y, recorded_event::direct_result));
        const auto dx = of_kind(x->events(), recorded_event::direct_result)[0];
        const auto dy = of_kind(y->events(), recorded_event::direct_result)[0];
        EXPECT_TRUE(dx.success);
        EXPECT_FALSE(dx.for_connect);
        EXPECT_EQ(dx.for_upnp, r.upnp);
        EXPECT_EQ(dx.my_pair_id, 1u);
        EXPECT_EQ(dx.partner_pair_id, 2u);
        EXPECT_TRUE(dy.success);
        EXPECT_TRUE(dy.for_connect);
        EXPECT_EQ(dy.for_upnp, r.upnp);
        EXPECT_EQ(dy.connection, out);
        EXPECT_EQ(dy.my_pair_id, 2u);
        EXPECT_EQ(dy.partner_pair_id, 1u);
        EXPECT_EQ(a->waitingCount(), 0u); // used up
        // The connection's state belongs to the network side, so it is read there through on_net
        // and not from the test thread.
        EXPECT_EQ(
            on_net([&] { return std::make_tuple(out->kind().direct(), out->kind().outgoing_direct(), out->isSsl()); }),
            std::make_tuple(true, true, r.tls));
        EXPECT_EQ(on_net([&] { return dx.connection->isSsl(); }), r.tls);
        keep(dx.connection);

        // What the controllers do with a success: the direct link becomes the pair's remote side, then the
        // local side opens.
        px->setDirectConn(dx.connection);
        py->setDirectConn(dy.connection);
        testpeer::fake_listener program_x, program_y;
        ASSERT_TRUE(px->startLocal("127.0.0.1", program_x.port(), false));
        ASSERT_TRUE(py->startLocal("127.0.0.1", program_y.port(), false));
        fake_peer lx = program_x.accept();
        fake_peer ly = program_y.accept();
        ASSERT_TRUE(lx.valid() && ly.valid());

        std::string there(300000, '\0'), back(200000, '\0');
        // The values wrap at 256: there[36] is 253 and there[37] is 260, stored as 4. Lost or
        // shifted bytes therefore show up unless the shift is a multiple of 256.
        for (std::size_t i = 0; i < there.size(); ++i)
            there[i] = static_cast<char>(i * 7 + 1);
        for (std::size_t i = 0; i < back.size(); ++i)
            back[i] = static_cast<char>(i * 13 + 5);
        // Writing from a second thread lets the reading side drain the sockets meanwhile; 300000
        // bytes may not fit in the buffers on the way.
        std::thread writer([&] { lx.write(there); });
        const auto got = ly.read_exact(there.size());
        // Joined before the ASSERT, since returning with a joinable thread would end the process.
        writer.join();
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == there);
        ASSERT_TRUE(ly.write(back));
        const auto got_back = lx.read_exact(back.size());
        ASSERT_TRUE(got_back);
        EXPECT_TRUE(*got_back == back);

        keep(px->localConn());
        keep(py->localConn());
    }
}

// Accepted connections that name a real session with its digest but meet no waiting pair are closed unanswered.
TEST_F(direct_mgr, AcceptedConnectionsNeedAWaitingPair) {
    auto x = controller(L"direct-waits");
    auto m = manager();
    ASSERT_EQ(m->InitCertInfo(false, L"", ""), 0);
    ASSERT_EQ(m->startListen(), 0);
    const int id = x->getControllerId();
    auto px = pair(x, 1, 2);

    auto try_connect = [&](const std::string& flag) {
        fake_peer peer = testpeer::connect_to(m->getLocalPort());
        // Sealed anew on each call. A head sent twice with the same nonce is refused as a replay,
        // and a refusal here has to come from the wait alone.
        EXPECT_TRUE(peer.write(sealed(flag)));
        const bool answered = peer.read_exact(local_relay_connection::kDirectHeadLen).has_value();
        return answered;
    };
    const std::string flag = partner_flag(false, 2, 1, L"direct-waits", id);

    EXPECT_FALSE(try_connect(flag)) << "nothing waits";
    m->expectDirectConn(id, px, 2, true);
    EXPECT_FALSE(try_connect(flag)) << "waits for the mapped path";
    m->expectDirectConn(id, px, 7, false);
    EXPECT_FALSE(try_connect(flag)) << "waits for another partner pair";
    m->expectDirectConn(id, px, 2, false);
    // A wait is cancelled by the controller and this side's own pair, 1, not by the partner's
    // pair, 2.
    m->cancelDirectConn(id, 1);
    EXPECT_FALSE(try_connect(flag)) << "cancelled";

    m->expectDirectConn(id, px, 2, false);
    EXPECT_TRUE(try_connect(flag)) << "waits";
    EXPECT_FALSE(try_connect(flag)) << "the wait is used up";

    // A wait ends with its pair, and after its time.
    {
        // Not added to pairs_, so the test's last reference goes at the end of the block. The
        // manager's wait must not keep the pair alive.
        auto gone = std::make_shared<local_relay_pair>(x.get(), 3, eDirectConnUseType_Main);
        gone->start();
        m->expectDirectConn(id, gone, 2, false);
    }
    EXPECT_FALSE(try_connect(partner_flag(false, 2, 3, L"direct-waits", id))) << "pair gone";
    local_direct_mgr::timing t;
    // With a limit of zero the wait is already over when the head arrives.
    t.wait_limit = std::chrono::milliseconds(0);
    m->setTiming(t);
    m->expectDirectConn(id, px, 2, false);
    EXPECT_FALSE(try_connect(flag)) << "expired";

    ASSERT_TRUE(wait_kind(x, recorded_event::direct_result));
    // Late events get their chance before the count: of the eight attempts only the one that was
    // answered may have reported a result.
    settle_all();
    const auto results = of_kind(x->events(), recorded_event::direct_result);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success);
    keep(results[0].connection);
}

TEST_F(direct_mgr, StartRemoteNeedsAPairAndMarksItsConnection) {
    auto y = controller(L"direct-out");
    auto m = manager();
    // A null pair is refused with a null connection.
    EXPECT_EQ(m->startRemote(eDirectConnLocal, "t", L"direct-out", "127.0.0.1", 1, std::string(78, 'a'), nullptr,
                             false),
              nullptr);
    // Built by hand because pair() makes Main pairs only; the connection has to take over the
    // common mark from its pair. It still goes into pairs_, so TearDown releases it with the
    // others.
    auto common = std::make_shared<local_relay_pair>(y.get(), 4, eDirectConnUseType_Common);
    common->m_nPartnerPairId = 9;
    common->start();
    pairs_.push_back(common);
    testpeer::fake_listener far;
    struct row {
        eDirectConnType type;
        bool upnp;
    };
    for (const auto& r : {row{eDirectConnLocal, false}, row{eDirectConnUpnp, true}}) {
        auto c = keep(m->startRemote(r.type, "t", L"direct-out", "127.0.0.1", far.port(),
                                     sealed(partner_flag(r.upnp, 4, 9, L"direct-out", 1)), common, false));
        ASSERT_TRUE(c);
        fake_peer peer = far.accept();
        const auto head = peer.read_exact(local_relay_connection::kDirectHeadLen);
        ASSERT_TRUE(head);
        // The first 78 bytes travel as they were built; what follows them is the proof, which
        // differs each time and isn't compared.
        EXPECT_EQ(head->substr(0, 78), partner_flag(r.upnp, 4, 9, L"direct-out", 1));
        // The pair ids 4 and 9 come from the pair and the identifier from the argument, so the
        // connection is fully marked by startRemote itself.
        EXPECT_EQ(on_net([&] {
                      return std::make_tuple(c->kind().direct(), c->kind().outgoing_direct(), c->kind().upnp,
                                             c->kind().common, c->my_pairid, c->partner_pairid, c->identifierW());
                  }),
                  std::make_tuple(true, true, r.upnp, true, 4u, 9u, std::wstring(L"direct-out")));
    }
}

TEST_F(direct_mgr, TheListenerBindsItsListenAddressOnly) {
    auto m = manager();
    ASSERT_EQ(m->InitCertInfo(false, L"", ""), 0);
    ASSERT_EQ(m->startListen(), 0);
    const auto port = static_cast<unsigned short>(m->getLocalPort());
    boost::asio::io_context ioc;
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        tcp::socket s(ioc);
        boost::system::error_code ec;
        s.connect(tcp::endpoint(boost::asio::ip::make_address(address), port), ec);
        EXPECT_EQ(!ec, std::string(address) == "127.0.0.1") << address << ": " << ec.message();
    }

    auto bad = manager();
    // An address that can't be parsed ends in the same 8 as running out of ports, and no listener
    // is left behind.
    bad->setListenAddress("not-an-address");
    EXPECT_EQ(bad->startListen(), 8);
    EXPECT_FALSE(bad->isListening.load());
}

} // namespace local_direct_mgr_test
