// Data channels end to end on loopback: two relay pairs joined through the relay stand-in carry 100 MB of random
// bytes both ways, and the local-program listener hands a valid common head to the controller it names (whose
// common pair then carries the client's bytes to a local server on the far side) while a wrong head is closed.

#include "common/remote_config.h"
#include "network/conn_strings.h"
#include "network/local_relay_mgr.h"
#include "network/local_relay_pair.h"
#include "network/tests/fake_peer.h"
#include "network/tests/test_certs.h"
#include "standin_process.h"
#include "testsupport/recording_controller.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testpeer::fake_peer;
using testsupport::recorded_event;

namespace {

// SHA-256 of a stream of bytes.
class digest {
public:
    // The context belongs to this object and is freed in the destructor, so a digest must not be
    // copied.
    digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~digest() { EVP_MD_CTX_free(ctx_); }
    void add(const char* data, std::size_t n) { EVP_DigestUpdate(ctx_, data, n); }
    // Finishes the digest, so call it once, after the last add. Each byte becomes two digits, high
    // half first: 0xa3 gives "a3".
    std::string hex() {
        unsigned char out[32];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_, out, &len);
        static const char* digits = "0123456789abcdef";
        std::string s;
        for (unsigned i = 0; i < len; ++i) {
            s += digits[out[i] >> 4];
            s += digits[out[i] & 15];
        }
        return s;
    }

private:
    EVP_MD_CTX* ctx_;
};

// Sends total random bytes (digest in sent) and reads total bytes (digest in received) on one socket.
void exchange(fake_peer& peer, std::size_t total, unsigned seed, std::string& sent, std::string& received) {
    // Writing has its own thread because both ends send at the same time. If each end wrote
    // everything before reading, the socket buffers would fill and both would block.
    std::thread writer([&] {
        std::mt19937_64 random(seed);
        digest d;
        std::string chunk(65536, '\0');
        for (std::size_t done = 0; done < total;) {
            const std::size_t n = std::min(chunk.size(), total - done);
            // Fills the chunk eight bytes at a time. A tail of fewer than eight bytes would keep
            // older content, which does no harm to the comparison because the digest covers the
            // bytes as they are sent.
            for (std::size_t i = 0; i + 8 <= n; i += 8) {
                const uint64_t v = random();
                std::memcpy(&chunk[i], &v, 8);
            }
            // Added before the write, so a chunk that fails to go out still counts as sent and the
            // digests of the two ends differ.
            d.add(chunk.data(), n);
            if (!peer.write(chunk.substr(0, n)))
                break;
            done += n;
        }
        sent = d.hex();
    });
    digest d;
    // Reads pieces of at most 1 MiB, 100 of them for 100 MiB. A piece that does not arrive in time
    // ends the loop, and the shorter digest then fails the caller's comparison.
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min<std::size_t>(1 << 20, total - done);
        auto got = peer.read_exact(n, 60s);
        if (!got)
            break;
        d.add(got->data(), got->size());
        done += n;
    }
    received = d.hex();
    // The writer refers to this function's arguments and sets sent last, so sent may be read only
    // after the join.
    writer.join();
}

// Each test runs its own relay process. The controller and pair helpers record what they create,
// so that TearDown can stop and release everything in the right order, even after a failed
// assertion.
class data_channels : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port; tests ask number("port") for the real one
        // once the relay is ready.
        relay_ = std::make_unique<testbed::standin_process>(
            RELAY_STANDIN_PATH, std::vector<std::string>{"--port", "0", "--log", dir_.str() + "relay.jsonl"});
        ASSERT_TRUE(relay_->ready());
    }
    // The order matters. Connections are stopped on the network context, with each handler holding
    // its own reference; then the pairs are dropped and settle lets the queued work run. The
    // controllers go last, because the pairs were given plain pointers to them.
    void TearDown() override {
        for (auto& p : pairs_)
            for (auto& c : {p->localConn(), p->remoteConn()})
                if (c)
                    boost::asio::post(net_, [c] { c->stop(false); });
        pairs_.clear();
        settle();
        for (auto& id : ids_)
            testsupport::services().removeController(id);
        controllers_.clear();
    }
    std::shared_ptr<testsupport::recording_controller> controller(const std::wstring& id) {
        ids_.push_back(id);
        auto c = rec_.create(id);
        controllers_.push_back(c);
        return c;
    }
    std::shared_ptr<local_relay_pair> pair(const std::shared_ptr<testsupport::recording_controller>& c, uint32_t id,
                                           eDirectConnUseType use, const std::string& name) {
        // The pair gets a plain pointer; the entry in controllers_ keeps the controller alive for
        // it. Identifier and name are set before start.
        auto p = std::make_shared<local_relay_pair>(c.get(), id, use);
        p->setIdentifier(c->getIdentifier());
        p->m_strName = name;
        p->start();
        pairs_.push_back(p);
        return p;
    }
    // Counts over all events recorded since the controller was created, not since the last call.
    // To wait for a second event of the same number, pass n = 2.
    static bool wait_data(const std::shared_ptr<testsupport::recording_controller>& c, uint32_t number,
                          std::size_t n = 1) {
        return c->wait_until([&](const auto& ev) {
            std::size_t k = 0;
            for (const auto& e : ev)
                k += e.kind == recorded_event::data && e.number == number;
            return k >= n;
        });
    }
    // Posts a marker to each context and waits until it has run, so handlers queued earlier have
    // had their turn. The network context comes first because its handlers can queue work for the
    // controllers. Do not call it from a thread that runs one of these contexts: it could wait for
    // itself.
    void settle() {
        std::promise<void> done;
        boost::asio::post(net_, [&] { done.set_value(); });
        done.get_future().wait();
        for (auto& c : controllers_) {
            std::promise<void> d;
            boost::asio::post(c->getIOService(), [&] { d.set_value(); });
            d.get_future().wait();
        }
    }
    // Both ends of a channel use the same data_id and opposite supporter values; this is how the
    // relay finds the two connections to join.
    std::string flag(bool supporter, const std::string& data_id) {
        return conn_strings::genFullConnFlag(supporter, data_id, "800000000", false, false);
    }

    testsupport::temp_dir dir_;
    std::unique_ptr<testbed::standin_process> relay_;
    testsupport::recording_controllers rec_;
    std::vector<std::wstring> ids_;
    std::vector<std::shared_ptr<testsupport::recording_controller>> controllers_;
    std::vector<std::shared_ptr<local_relay_pair>> pairs_;
    boost::asio::io_context& net_ = testsupport::services().getNetIOService();
};

} // namespace

// The order of the set-up is the same for each channel: both remote ends reach the relay, both
// report that they wait for their local end, and only then are the local ends started.
TEST_F(data_channels, TwoPairsThroughTheRelayCarry100MBBothWays) {
    // The viewer side listens for its program, the screen side connects to its server.
    auto viewer = controller(L"pairs-viewer");
    auto screen = controller(L"pairs-screen");
    auto a = pair(viewer, 1, eDirectConnUseType_Main, "viewer-pair");
    auto b = pair(screen, 1, eDirectConnUseType_Main, "screen-pair");
    // Lets in whichever process connects, here the test itself. It is set before startLocal opens
    // the viewer's port.
    a->setAdmission(trusted_peers::admit_all());
    const std::string data_id = "0123456789abcdefpairs-e2e-identifier-000000000000000000000000";
    const int relay_port = relay_->number("port");
    a->startRemote("127.0.0.1", relay_port, flag(true, data_id), false);
    b->startRemote("127.0.0.1", relay_port, flag(false, data_id), false);
    ASSERT_TRUE(wait_data(viewer, DATA_EVENT_WAIT_LOCAL));
    ASSERT_TRUE(wait_data(screen, DATA_EVENT_WAIT_LOCAL));

    testpeer::fake_listener server;
    // With true the pair listens, and port 0 lets the system choose, so the client reads
    // m_nLocalPort afterwards. With false, on the next line, the pair connects out at once, which
    // is why the server can accept before a client exists.
    ASSERT_TRUE(a->startLocal("127.0.0.1", 0, true));
    ASSERT_TRUE(b->startLocal("127.0.0.1", server.port(), false));
    fake_peer server_side = server.accept();
    fake_peer client_side = testpeer::connect_to(a->m_nLocalPort);
    ASSERT_TRUE(server_side.valid() && client_side.valid());
    ASSERT_TRUE(wait_data(viewer, DATA_EVENT_CHANNEL_READY, 2));
    ASSERT_TRUE(wait_data(screen, DATA_EVENT_CHANNEL_READY, 2));

    // 100 * 1,048,576 = 104,857,600 bytes in each direction.
    const std::size_t total = 100u << 20;
    std::string up_sent, up_received, down_sent, down_received;
    // The far end needs a thread of its own because each end can finish only while the other one
    // reads. Its results are crossed: what it sends is "down" and what it receives is "up".
    std::thread far([&] { exchange(server_side, total, 2, down_sent, up_received); });
    exchange(client_side, total, 1, up_sent, down_received);
    far.join();
    EXPECT_EQ(up_sent, up_received);
    EXPECT_EQ(down_sent, down_received);
    // The seeds differ, so equal digests here would mean that the checks above compared nothing
    // useful, such as two empty streams.
    EXPECT_NE(up_sent, down_sent);

    // The client's end closes both channels on both machines.
    client_side.close();
    // The close has to travel from the viewer pair through the relay and the screen pair to reach
    // this socket.
    EXPECT_TRUE(server_side.wait_closed(10s));
    ASSERT_TRUE(wait_data(viewer, DATA_EVENT_CONNECT_DISCONNECTED, 2));
    ASSERT_TRUE(wait_data(screen, DATA_EVENT_CONNECT_DISCONNECTED, 2));
}

TEST_F(data_channels, TheListenerHandsAValidHeadToItsControllerAndTheCommonPairCarriesIt) {
    auto client_ctl = controller(L"common-client");
    auto server_ctl = controller(L"common-server");
    auto wrong_ctl = controller(L"common-bystander");
    local_relay_mgr listener;
    ASSERT_TRUE(listener.startListen());
    // This test process stands in for the file-transfer client the service started for the session.
    Singleton<trusted_peers>::instance()->add(L"common-client", ::getpid());

    // A wrong head (its sum does not match) is closed and reaches nobody.
    fake_peer wrong = testpeer::connect_to(listener.m_nPort);
    // The head is id_port_sum_1, filled up to 20 characters. With id 7 the sum should be 28, but
    // this head says 1. The last underscore keeps the padding out of the sum field.
    std::string bad = std::to_string(wrong_ctl->getControllerId()) + "_21_1_1";
    bad.resize(20, '1');
    ASSERT_TRUE(wrong.write(bad));
    EXPECT_TRUE(wrong.wait_closed());

    // A valid head naming the client's controller, with the first protocol bytes behind it.
    testpeer::fake_listener ftp; // stands in for the far side's FTP server
    fake_peer client = testpeer::connect_to(listener.m_nPort);
    // For id 7 and port 40000 this gives "7_40000_40007_1", 15 characters, and five more ones make
    // it 20.
    std::string head = std::to_string(client_ctl->getControllerId()) + "_" + std::to_string(ftp.port()) + "_" +
                       std::to_string(client_ctl->getControllerId() + ftp.port()) + "_1";
    head.resize(20, '1');
    // Head and first command go out in one write, so the listener may receive them together. The
    // bytes behind the head must still reach the server, which is checked below.
    ASSERT_TRUE(client.write(head + "USER anonymous\r\n"));
    ASSERT_TRUE(client_ctl->wait_until([](const auto& ev) {
        for (const auto& e : ev)
            if (e.kind == recorded_event::local_port)
                return true;
        return false;
    }));
    // The event carries the accepted connection and the port named in the head; both are handed to
    // the pairs below.
    ConnectionPtr conn;
    int dstport = 0;
    for (const auto& e : client_ctl->events())
        if (e.kind == recorded_event::local_port) {
            conn = e.connection;
            dstport = static_cast<int>(e.number);
        }
    EXPECT_EQ(dstport, ftp.port());

    // What the two controllers do with it: a common pair on each side, joined through the relay.
    auto cp = pair(client_ctl, 2, eDirectConnUseType_Common, "0common002-00001");
    // The partner ids cross: pair 2 names pair 5 and pair 5 names pair 2.
    cp->m_nPartnerPairId = 5;
    // The client is already connected, so this pair takes over its connection and needs no
    // startLocal. It must have the connection before startCommonProxy runs.
    cp->setLocalConn(conn);
    auto sp = pair(server_ctl, 5, eDirectConnUseType_Common, "1common005-00002");
    sp->m_nPartnerPairId = 2;
    const std::string data_id = "common-e2e-identifier";
    cp->startRemote("127.0.0.1", relay_->number("port"), flag(true, data_id), false);
    sp->startRemote("127.0.0.1", relay_->number("port"), flag(false, data_id), false);
    ASSERT_TRUE(wait_data(client_ctl, DATA_EVENT_WAIT_LOCAL));
    ASSERT_TRUE(wait_data(server_ctl, DATA_EVENT_WAIT_LOCAL));
    cp->startCommonProxy();
    ASSERT_TRUE(sp->startLocal("127.0.0.1", dstport, false));
    fake_peer server = ftp.accept();
    // Exactly the 16 bytes after the head: 14 characters plus CR and LF. A head passed on by
    // mistake would show up here.
    EXPECT_EQ(server.read_exact(16), std::string("USER anonymous\r\n"));
    ASSERT_TRUE(server.write("331 Password required\r\n"));
    EXPECT_EQ(client.read_exact(23), std::string("331 Password required\r\n"));

    // Lets queued work finish first; otherwise an event for the bystander could still be on its
    // way when its absence is checked.
    settle();
    for (const auto& e : wrong_ctl->events())
        EXPECT_NE(e.kind, recorded_event::local_port);
    // The list is one object for the whole process, so the entry is removed before other tests
    // run.
    Singleton<trusted_peers>::instance()->clear(L"common-client");
}

// A relayed channel in TLS (the session forces it): the relay's certificate must verify against the configured
// authority; one that does not fails the set-up with 2002 and the channel goes.
TEST_F(data_channels, ForcedTlsToTheRelayVerifiesItsCertificate) {
    const std::string d = dir_.str();
    ASSERT_TRUE(testcerts::make_authority(d, "ca"));
    ASSERT_TRUE(testcerts::make_authority(d, "other"));
    ASSERT_TRUE(testcerts::make_server(d, "ca", "relay", "IP:127.0.0.1"));
    {
        // The inner block closes the stream, so the settings are on disk before initConfig reads
        // them.
        std::ofstream ini(d + "serverset.ini");
        ini << "[set]\ncafile=" << d << "ca.pem\n";
    }
    Singleton<remote_config>::instance()->initConfig(d + "serverset.ini");
    auto tls_relay = std::make_unique<testbed::standin_process>(
        RELAY_STANDIN_PATH, std::vector<std::string>{"--port", "0", "--tls-port", "0", "--cert", d + "relay.pem",
                                                     "--key", d + "relay.key"});
    ASSERT_TRUE(tls_relay->ready());

    auto viewer = controller(L"tls-viewer");
    auto screen = controller(L"tls-screen");
    auto a = pair(viewer, 1, eDirectConnUseType_Main, "tls-viewer-pair");
    auto b = pair(screen, 1, eDirectConnUseType_Main, "tls-screen-pair");
    a->setAdmission(trusted_peers::admit_all());
    // Only the viewer uses the TLS port; the screen joins the same channel over the plain one. The
    // relay therefore has to connect a TLS side with a plain side.
    a->startRemote("127.0.0.1", tls_relay->number("tls_port"), flag(true, "tls-data"), true);
    b->startRemote("127.0.0.1", tls_relay->number("port"), flag(false, "tls-data"), false);
    ASSERT_TRUE(wait_data(viewer, DATA_EVENT_WAIT_LOCAL));
    ASSERT_TRUE(wait_data(screen, DATA_EVENT_WAIT_LOCAL));
    EXPECT_TRUE(a->remoteConn()->isSsl());
    testpeer::fake_listener server;
    ASSERT_TRUE(a->startLocal("127.0.0.1", 0, true));
    ASSERT_TRUE(b->startLocal("127.0.0.1", server.port(), false));
    fake_peer far = server.accept();
    fake_peer near = testpeer::connect_to(a->m_nLocalPort);
    ASSERT_TRUE(near.write("over tls"));
    EXPECT_EQ(far.read_exact(8), std::string("over tls"));

    // The same relay behind a certificate of an authority nobody configured.
    ASSERT_TRUE(testcerts::make_server(d, "other", "stranger", "IP:127.0.0.1"));
    auto stranger = std::make_unique<testbed::standin_process>(
        RELAY_STANDIN_PATH, std::vector<std::string>{"--port", "0", "--tls-port", "0", "--cert", d + "stranger.pem",
                                                     "--key", d + "stranger.key"});
    ASSERT_TRUE(stranger->ready());
    auto refused = controller(L"tls-refused");
    auto c = pair(refused, 1, eDirectConnUseType_Main, "tls-refused-pair");
    c->startRemote("127.0.0.1", stranger->number("tls_port"), flag(true, "tls-refused"), true);
    ASSERT_TRUE(wait_data(refused, DATA_EVENT_CONNECT_DISCONNECTED));
    ASSERT_TRUE(wait_data(refused, DATA_EVENT_LOCAL_CONNECT_FAILED));
    // Waits for late events, so the loop below can show that the refused channel never reported
    // itself ready for a local end.
    settle();
    for (const auto& e : refused->events())
        EXPECT_NE(e.number, DATA_EVENT_WAIT_LOCAL);
}
