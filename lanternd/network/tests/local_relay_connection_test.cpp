#include "network/local_relay_connection.h"

#include "common/util.h"
#include "network/conn_strings.h"
#include "network/tests/fake_peer.h"
#include "network/tests/net_fixture.h"
#include "network/tests/private_loopback.h"
#include "network/tests/test_certs.h"
#include "network/tls_client.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

#include <optional>
#include <utility>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace local_relay_connection_test {

using namespace nettest;
using testpeer::fake_peer;
using tcp = boost::asio::ip::tcp;

namespace {

std::string key_for(char letter, const std::string& name) {
    std::string k = conn_strings::genFullConnFlag(letter == 'e' || letter == 'a', name, "800000000", false,
                                                  letter == 'a' || letter == 'b');
    EXPECT_EQ(k[0], letter);
    return k;
}

// A direct head as a partner's service builds it: fields upnp, receiver's controller id, sender's pair, receiver's
// pair, then a name.
std::string direct_head(char letter, const std::string& fields) {
    std::string name = fields;
    name.resize(64, ' ');
    return std::string(1, letter) + name + "==800000000==";
}

// A direct head as the partner of a session writes it: its name carries the session identifier's digest.
std::string session_head(char letter, bool upnp, int controller, uint32_t sender_pair, uint32_t receiver_pair,
                         const std::wstring& identifier) {
    return conn_strings::genFullConnFlag(
        letter == 'a',
        conn_strings::generateDataDirectIdentifier(upnp, sender_pair, receiver_pair, identifier, controller),
        "800000000", false, true);
}

// A head sealed as the session's partner seals it (the tests' controllers share one key).
std::string sealed(const std::string& head, const std::string& key = kDirectKey) {
    return direct_proof::seal(head, key);
}

class data_connection : public net_fixture {
protected:
    // An accepted connection: the test's acceptor takes a client connection into conn's socket.
    fake_peer accept_into(const ConnectionPtr& conn) {
        tcp::acceptor acceptor(net_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
        std::promise<boost::system::error_code> accepted;
        on_net([&] {
            acceptor.async_accept(conn->tcp_socket(),
                                  [&](const boost::system::error_code& ec) { accepted.set_value(ec); });
            return 0;
        });
        fake_peer client = testpeer::connect_to(acceptor.local_endpoint().port());
        EXPECT_FALSE(accepted.get_future().get());
        on_net([&] {
            acceptor.close();
            return 0;
        });
        boost::asio::post(net_, [conn] { conn->handle_local_connect({}); });
        return client;
    }
    ConnectionPtr connecting(const std::string& key, int port, const std::wstring& identifier) {
        auto c =
            keep(std::make_shared<local_relay_connection>(local_relay_connection::connecting_side{}, net_, nullptr,
                                                          std::weak_ptr<local_relay_pair>(), key, "127.0.0.1", port));
        c->setIdentifier(identifier);
        c->my_pairid = 2;
        c->partner_pairid = 3;
        return c;
    }
    ConnectionPtr listening(bool forlisten, int port, const std::wstring& identifier) {
        auto c = keep(std::make_shared<local_relay_connection>(local_relay_connection::listening_side{}, net_, nullptr,
                                                               std::weak_ptr<local_relay_pair>(), forlisten,
                                                               "127.0.0.1", port));
        if (!identifier.empty())
            c->setIdentifier(identifier);
        return c;
    }
};

} // namespace

// The six kinds: what each sends first, what it waits for, and what it reports once set up.
TEST_F(data_connection, SixKindsTable) {
    enum kind { relayed, direct_out, direct_in, local_out, local_in, common };
    struct row {
        const char* name;
        kind k;
    };
    const row rows[] = {{"relayed remote", relayed},   {"outgoing direct", direct_out}, {"accepted direct", direct_in},
                        {"outgoing local", local_out}, {"accepted local", local_in},    {"common channel", common}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::wstring id = L"kinds-" + util::Utf8ToUnicode(r.name);
        auto ctl = controller(id);
        testpeer::fake_listener far;
        switch (r.k) {
        case relayed: {
            auto c = connecting(key_for('e', "datakey-1"), far.port(), id);
            boost::asio::post(net_, [c] { c->startRemote(); });
            fake_peer peer = far.accept();
            EXPECT_EQ(peer.read_exact(78), key_for('e', "datakey-1"));
            ASSERT_TRUE(peer.write(key_for('f', "datakey-1")));
            ASSERT_TRUE(wait_data(ctl, DATA_EVENT_WAIT_LOCAL));
            const auto e = data_events(ctl->events(), DATA_EVENT_WAIT_LOCAL)[0];
            EXPECT_FALSE(e.from_local);
            EXPECT_EQ(e.text, "my_pairid=2&partner_pairid=3");
            EXPECT_EQ(on_net([c] { return c->procState(); }), 3);
            break;
        }
        case direct_out: {
            auto c = connecting(sealed(key_for('a', "directkey")), far.port(), id);
            c->set_kind({local_relay_connection::link_role::direct_out});
            boost::asio::post(net_, [c] { c->startRemote(); });
            fake_peer peer = far.accept();
            const auto head = peer.read_exact(local_relay_connection::kDirectHeadLen);
            ASSERT_TRUE(head);
            EXPECT_EQ(head->substr(0, 78), key_for('a', "directkey"));
            ASSERT_TRUE(
                peer.write(sealed(direct_head('b', "0_" + std::to_string(ctl->getControllerId()) + "_3_2_x"))));
            ASSERT_TRUE(wait_kind(ctl, recorded_event::direct_result));
            const auto d = of_kind(ctl->events(), recorded_event::direct_result)[0];
            EXPECT_TRUE(d.success);
            EXPECT_TRUE(d.for_connect);
            EXPECT_FALSE(d.for_upnp);
            EXPECT_EQ(d.connection, c);
            EXPECT_EQ(d.my_pair_id, 2u);
            EXPECT_EQ(d.partner_pair_id, 3u);
            ASSERT_TRUE(wait_data(ctl, DATA_EVENT_DIRECT_WAIT_LOCAL));
            break;
        }
        case direct_in: {
            ctl->set_supporter(true);
            ctl->set_partner_identity(44);
            auto c = listening(true, 0, L"");
            c->set_kind({local_relay_connection::link_role::direct_in});
            std::vector<std::string> claims;
            c->set_direct_claim([&claims](int controller, uint32_t my, uint32_t partner, bool upnp) {
                claims.push_back(std::to_string(controller) + "/" + std::to_string(my) + "/" + std::to_string(partner) +
                                 "/" + std::to_string(upnp));
                return true;
            });
            fake_peer peer = accept_into(c);
            // Fields: upnp 1, the controller, sender's pair 3, receiver's pair 5, then the session's digest.
            ASSERT_TRUE(peer.write(sealed(session_head('a', true, ctl->getControllerId(), 3, 5, id))));
            const auto answer = peer.read_exact(local_relay_connection::kDirectHeadLen);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->substr(0, 78), ctl->getDirectResponseConnString(true, 5, 3).substr(0, 78));
            std::string nonce;
            EXPECT_TRUE(direct_proof::verify(reinterpret_cast<const std::uint8_t*>(answer->data()), kDirectKey, nonce));
            ASSERT_TRUE(wait_kind(ctl, recorded_event::direct_result));
            const auto d = of_kind(ctl->events(), recorded_event::direct_result)[0];
            EXPECT_TRUE(d.success);
            EXPECT_FALSE(d.for_connect);
            EXPECT_TRUE(d.for_upnp);
            EXPECT_EQ(d.my_pair_id, 5u);
            EXPECT_EQ(d.partner_pair_id, 3u);
            EXPECT_EQ(on_net([c] { return c->identifierW(); }), id);
            EXPECT_EQ(claims, std::vector<std::string>{std::to_string(ctl->getControllerId()) + "/5/3/1"});
            break;
        }
        case local_out:
        case local_in: {
            fake_peer peer;
            ConnectionPtr c;
            if (r.k == local_out) {
                c = listening(false, far.port(), id);
                boost::asio::post(net_, [c] { c->startLocal(); });
                peer = far.accept();
            } else {
                c = listening(true, 0, id);
                peer = accept_into(c);
            }
            ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CHANNEL_READY));
            const auto e = data_events(ctl->events(), DATA_EVENT_CHANNEL_READY)[0];
            EXPECT_TRUE(e.from_local);
            EXPECT_EQ(e.param, r.k == local_in ? 1u : 0u);
            EXPECT_EQ(e.text, "0");
            EXPECT_EQ(peer.available(), 0u); // a local side sends nothing of its own
            break;
        }
        case common: {
            auto c = listening(true, 0, L"");
            c->set_kind({local_relay_connection::link_role::common_in, false, true});
            fake_peer client = accept_into(c);
            const std::string cid = std::to_string(ctl->getControllerId());
            std::string head = cid + "_21_" + std::to_string(ctl->getControllerId() + 21) + "_1";
            head.resize(20, '1');
            ASSERT_TRUE(client.write(head));
            ASSERT_TRUE(wait_kind(ctl, recorded_event::local_port));
            const auto lp = of_kind(ctl->events(), recorded_event::local_port)[0];
            EXPECT_EQ(lp.number, 21u);
            EXPECT_EQ(lp.connection, c);
            break;
        }
        }
    }
}

TEST_F(data_connection, RelayedAnswerInPiecesThenSilenceTimesOut) {
    auto ctl = controller(L"pieces");
    testpeer::fake_listener far;
    auto c = connecting(key_for('f', "k"), far.port(), L"pieces");
    boost::asio::post(net_, [c] { c->startRemote(); });
    fake_peer peer = far.accept();
    ASSERT_TRUE(peer.read_exact(78));
    const std::string answer = key_for('e', "k");
    ASSERT_TRUE(peer.write(answer.substr(0, 30)));
    ASSERT_TRUE(peer.write(answer.substr(30, 40)));
    settle_all();
    EXPECT_TRUE(data_events(ctl->events(), DATA_EVENT_WAIT_LOCAL).empty());
    ASSERT_TRUE(peer.write(answer.substr(70)));
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_WAIT_LOCAL));

    // A second connection whose answer stops one byte short: state 2 until the set-up limit (short for it alone).
    auto t = short_timing();
    t.limit_started = 400ms;
    local_relay_connection::setDefaultTiming(t);
    auto late = connecting(key_for('f', "k2"), far.port(), L"pieces");
    boost::asio::post(net_, [late] { late->startRemote(); });
    fake_peer peer2 = far.accept();
    ASSERT_TRUE(peer2.read_exact(78));
    ASSERT_TRUE(peer2.write(answer.substr(0, 77)));
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_DISCONNECTED));
    settle_all();
    EXPECT_EQ(data_numbers(ctl), (std::vector<uint32_t>{DATA_EVENT_WAIT_LOCAL, DATA_EVENT_CONNECT_TIMEOUT,
                                                        DATA_EVENT_CONNECT_DISCONNECTED}));
    EXPECT_EQ(data_events(ctl->events(), DATA_EVENT_CONNECT_DISCONNECTED)[0].text,
              "my_pairid=2&partner_pairid=3&forcommon=0");
    EXPECT_TRUE(peer2.wait_closed());
}

TEST_F(data_connection, ConnectedStateTimesOutOnlyAfterItsLongerLimit) {
    auto t = short_timing();
    t.limit_started = 100ms;
    t.limit_connected = 500ms;
    local_relay_connection::setDefaultTiming(t);
    auto ctl = controller(L"state3");
    testpeer::fake_listener far;
    auto c = connecting(key_for('f', "s3"), far.port(), L"state3");
    boost::asio::post(net_, [c] { c->startRemote(); });
    fake_peer peer = far.accept();
    ASSERT_TRUE(peer.read_exact(78));
    ASSERT_TRUE(peer.write(key_for('e', "s3")));
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_WAIT_LOCAL));
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_TIMEOUT));
    EXPECT_GE(std::chrono::steady_clock::now() - since, 450ms);
}

TEST_F(data_connection, OutgoingDirectConnectThatHangsIsGivenUpOnce) {
    auto ctl = controller(L"hang");
    // A listener whose queue is full: a further connect gets no answer to its SYN.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    std::vector<fake_peer> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.emplace_back(f);
    }
    auto c = connecting(key_for('a', "hang"), port, L"hang");
    c->set_kind({local_relay_connection::link_role::direct_out});
    boost::asio::post(net_, [c] { c->startRemote(); });
    ASSERT_TRUE(wait_kind(ctl, recorded_event::direct_result));
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_DISCONNECTED));
    settle_all();
    ASSERT_EQ(of_kind(ctl->events(), recorded_event::direct_result).size(), 1u);
    EXPECT_FALSE(of_kind(ctl->events(), recorded_event::direct_result)[0].success);
    // The result comes first, then the stop: the controller falls back while the pair still stands.
    EXPECT_EQ(ctl->events()[0].kind, recorded_event::direct_result);
    EXPECT_EQ(ctl->events()[1].kind, recorded_event::data);
    EXPECT_EQ(ctl->events()[1].number, DATA_EVENT_CONNECT_DISCONNECTED);
    ::close(fd);
    settle_all();
    EXPECT_EQ(of_kind(ctl->events(), recorded_event::direct_result).size(), 1u);
}

// A refused direct connect is a failed attempt too, reported once and before the stop's event; a builder's own
// limit replaces the default one.
TEST_F(data_connection, OutgoingDirectConnectRefusedOrBeyondItsLimitIsReportedBeforeItsStop) {
    auto ctl = controller(L"refused");
    int closed_port = 0;
    {
        testpeer::fake_listener gone;
        closed_port = gone.port();
    }
    auto c = connecting(key_for('a', "refused"), closed_port, L"refused");
    c->set_kind({local_relay_connection::link_role::direct_out});
    boost::asio::post(net_, [c] { c->startRemote(); });
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_DISCONNECTED));
    settle_all();
    auto results = of_kind(ctl->events(), recorded_event::direct_result);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].success);
    std::size_t result_at = 0, stop_at = 0;
    for (std::size_t i = 0; i < ctl->events().size(); ++i) {
        if (ctl->events()[i].kind == recorded_event::direct_result)
            result_at = i;
        if (ctl->events()[i].kind == recorded_event::data &&
            ctl->events()[i].number == DATA_EVENT_CONNECT_DISCONNECTED)
            stop_at = i;
    }
    EXPECT_LT(result_at, stop_at);

    // A listener that never answers (its queue full): the connection's own limit of 600 ms holds, not the
    // fixture's 200 ms.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<fake_peer> fillers;
    for (int i = 0; i < 4; ++i) {
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.emplace_back(f);
    }
    auto slow_ctl = controller(L"limit");
    auto slow = connecting(key_for('a', "limit"), ntohs(a.sin_port), L"limit");
    slow->set_kind({local_relay_connection::link_role::direct_out});
    slow->direct_connect_limit = 600ms;
    const auto since = std::chrono::steady_clock::now();
    boost::asio::post(net_, [slow] { slow->startRemote(); });
    ASSERT_TRUE(wait_kind(slow_ctl, recorded_event::direct_result));
    EXPECT_GE(std::chrono::steady_clock::now() - since, 550ms);
    ::close(fd);
}

TEST_F(data_connection, DirectHeadsThatAreRefused) {
    auto ctl = controller(L"refused");
    // Outgoing: a reply with a letter of the command channel.
    testpeer::fake_listener far;
    auto out = connecting(key_for('a', "r"), far.port(), L"refused");
    out->set_kind({local_relay_connection::link_role::direct_out});
    boost::asio::post(net_, [out] { out->startRemote(); });
    fake_peer peer = far.accept();
    ASSERT_TRUE(peer.read_exact(78));
    ASSERT_TRUE(peer.write(sealed(direct_head('c', "0_" + std::to_string(ctl->getControllerId()) + "_3_2_x"))));
    ASSERT_TRUE(wait_kind(ctl, recorded_event::direct_result));
    EXPECT_FALSE(of_kind(ctl->events(), recorded_event::direct_result)[0].success);
    EXPECT_TRUE(peer.wait_closed());

    // Accepted: two fields only, a controller id nobody has, a digest of another session, a pair that waits
    // for nothing: closed without an answer, no result anywhere.
    const int id = ctl->getControllerId();
    struct row {
        const char* name;
        std::string head;
        bool pair_waits;
    };
    const row rows[] = {
        {"two fields", direct_head('a', "1_" + std::to_string(id)), true},
        {"unknown controller", session_head('a', true, 99999, 3, 5, L"refused"), true},
        {"no digest", direct_head('a', "1_" + std::to_string(id) + "_3_5_n"), true},
        {"digest of another session", session_head('a', true, id, 3, 5, L"someone-else"), true},
        {"no pair waits", session_head('a', true, id, 3, 5, L"refused"), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto in = listening(true, 0, L"");
        in->set_kind({local_relay_connection::link_role::direct_in});
        const bool waits = r.pair_waits;
        in->set_direct_claim([waits](int, uint32_t, uint32_t, bool) { return waits; });
        fake_peer client = accept_into(in);
        ASSERT_TRUE(client.write(sealed(r.head)));
        EXPECT_FALSE(client.read_exact(1)) << "answered";
        EXPECT_TRUE(client.wait_closed());
    }
    // Without a wait check at all the connection is refused too.
    {
        auto in = listening(true, 0, L"");
        in->set_kind({local_relay_connection::link_role::direct_in});
        fake_peer client = accept_into(in);
        ASSERT_TRUE(client.write(sealed(session_head('a', true, id, 3, 5, L"refused"))));
        EXPECT_TRUE(client.wait_closed());
    }
    settle_all();
    EXPECT_EQ(of_kind(ctl->events(), recorded_event::direct_result).size(), 1u);
}

// The attack on a live direct session: heads built from public values only (a proof under another key, or
// none), and the partner's own head seen and sent again, are closed before they reach a wait; the live link
// and its wait-free pair stay as they are. The partner's real head is the positive control.
TEST_F(data_connection, ForgedAndReplayedDirectHeadsAreRefused) {
    const std::wstring id = L"forged";
    auto ctl = controller(id);
    const int controller_id = ctl->getControllerId();
    const std::string head = session_head('a', false, controller_id, 3, 5, id);
    int claims = 0;
    auto accept_direct = [&](const std::string& bytes, bool answered) {
        auto in = listening(true, 0, L"");
        in->set_kind({local_relay_connection::link_role::direct_in});
        in->set_direct_claim([&claims](int, uint32_t, uint32_t, bool) {
            ++claims;
            return true;
        });
        fake_peer client = accept_into(in);
        EXPECT_TRUE(client.write(bytes));
        const bool got = client.read_exact(local_relay_connection::kDirectHeadLen).has_value();
        EXPECT_EQ(got, answered);
        if (!answered) {
            EXPECT_TRUE(client.wait_closed());
        }
        return std::make_pair(in, std::move(client));
    };
    const std::string real = sealed(head);
    auto [live, partner] = accept_direct(real, true);
    ASSERT_TRUE(wait_kind(ctl, recorded_event::direct_result));
    EXPECT_EQ(claims, 1);

    std::string no_proof = head;
    no_proof.resize(local_relay_connection::kDirectHeadLen, '0');
    std::string bad_mac = sealed(head);
    bad_mac.back() = bad_mac.back() == '0' ? '1' : '0';
    const std::pair<const char*, std::string> attacks[] = {
        {"no proof", no_proof},
        {"proof under another key", sealed(head, "guessed-key")},
        {"proof altered", bad_mac},
        {"the partner's head again", real},
    };
    for (const auto& [name, bytes] : attacks) {
        SCOPED_TRACE(name);
        accept_direct(bytes, false);
    }
    settle_all();
    EXPECT_EQ(claims, 1) << "a refused head used up a wait";
    EXPECT_EQ(of_kind(ctl->events(), recorded_event::direct_result).size(), 1u);
    // The live link still carries the partner's bytes.
    EXPECT_EQ(on_net([c = live] { return std::make_pair(c->stopped(), c->procState()); }), std::make_pair(false, 3));
    EXPECT_TRUE(partner.write("still here"));
    settle_all();
    EXPECT_FALSE(on_net([c = live] { return c->stopped(); }));
}

// A partner that announced no key (built without the proof) speaks the 78-byte heads alone, both ways: the
// links of its session take them and answer in kind. A session whose partner seals takes no unsealed head, in
// either direction, and a partner that accepts and then says nothing fails the attempt at the set-up limit,
// reported once and before the stop, as a refused connect is.
TEST_F(data_connection, UnsealedHeadsOnlyForAPartnerWithoutKey) {
    struct row {
        const char* name;
        bool session_sealed;
        bool outgoing;
        bool head_sealed;  // what this side's or the partner's head carries
        bool linked;       // the link comes up
    };
    const row rows[] = {
        {"outgoing, partner without key", false, true, false, true},
        {"accepted, partner without key", false, false, false, true},
        {"outgoing, a keyed partner answers unsealed", true, true, true, false},
        {"accepted, unsealed head for a keyed partner", true, false, false, false},
        {"outgoing, our head unsealed but the partner has a key by now", true, true, false, false},
    };
    auto t = short_timing();
    t.limit_started = t.limit_connected = 300ms;
    local_relay_connection::setDefaultTiming(t);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::wstring id = L"unsealed-" + util::Utf8ToUnicode(r.name);
        auto ctl = controller(id);
        ctl->set_sealed(r.session_sealed);
        ctl->set_partner_identity(31);
        const int cid = ctl->getControllerId();
        const std::string partner_head = session_head(r.outgoing ? 'a' : 'b', false, cid, 3, 2, id);
        if (r.outgoing) {
            testpeer::fake_listener far;
            const std::string mine = key_for('b', "mine");
            auto c = connecting(r.head_sealed ? sealed(mine) : mine, far.port(), id);
            c->set_kind({local_relay_connection::link_role::direct_out});
            boost::asio::post(net_, [c] { c->startRemote(); });
            fake_peer peer = far.accept();
            ASSERT_TRUE(peer.read_exact(r.head_sealed ? local_relay_connection::kDirectHeadLen : 78));
            EXPECT_EQ(peer.available(), 0u);
            // The partner answers with the 78 bytes alone.
            ASSERT_TRUE(peer.write(partner_head));
            ASSERT_TRUE(wait_kind(ctl, recorded_event::direct_result));
            EXPECT_EQ(of_kind(ctl->events(), recorded_event::direct_result)[0].success, r.linked);
            if (r.linked) {
                ASSERT_TRUE(wait_data(ctl, DATA_EVENT_DIRECT_WAIT_LOCAL));
                EXPECT_EQ(on_net([c] { return c->procState(); }), 3);
            } else {
                EXPECT_TRUE(peer.wait_closed());
            }
        } else {
            auto in = listening(true, 0, L"");
            in->set_kind({local_relay_connection::link_role::direct_in});
            int claims = 0;
            in->set_direct_claim([&claims](int, uint32_t, uint32_t, bool) {
                ++claims;
                return true;
            });
            fake_peer client = accept_into(in);
            ASSERT_TRUE(client.write(r.head_sealed ? sealed(partner_head) : partner_head));
            if (r.linked) {
                const auto answer = client.read_exact(78);
                ASSERT_TRUE(answer);
                EXPECT_EQ(*answer, ctl->getDirectResponseConnString(false, 2, 3));
                ASSERT_TRUE(wait_kind(ctl, recorded_event::direct_result));
                EXPECT_TRUE(of_kind(ctl->events(), recorded_event::direct_result)[0].success);
                settle_all();
                EXPECT_EQ(client.available(), 0u) << "more than the 78 bytes answered";
                EXPECT_EQ(claims, 1);
            } else {
                // The rest of a sealed head never comes: unanswered, no wait used, closed at the set-up limit.
                EXPECT_FALSE(client.read_exact(1, 2s));
                EXPECT_TRUE(client.wait_closed());
                EXPECT_EQ(claims, 0);
            }
        }
        settle_all();
        EXPECT_LE(of_kind(ctl->events(), recorded_event::direct_result).size(), 1u);
    }
}

// The partner's port message (no key) is handed to the controller just before its direct head arrives, and the
// controller has not taken it in yet: the head is judged after it, so the unsealed head is answered.
TEST_F(data_connection, AnAcceptedHeadIsJudgedAfterWhatItsControllerWasHandedBefore) {
    const std::wstring id = L"sealing-order";
    auto ctl = controller(id);
    ctl->set_partner_identity(31);
    std::promise<void> busy;
    ctl->post([&busy](testsupport::recording_controller& c) {
        busy.set_value();
        std::this_thread::sleep_for(300ms); // still taking in the partner's ports
        c.set_sealed(false);
    });
    busy.get_future().wait();
    auto in = listening(true, 0, L"");
    in->set_kind({local_relay_connection::link_role::direct_in});
    in->set_direct_claim([](int, uint32_t, uint32_t, bool) { return true; });
    fake_peer client = accept_into(in);
    ASSERT_TRUE(client.write(session_head('b', false, ctl->getControllerId(), 3, 2, id)));
    const auto answer = client.read_exact(78);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, ctl->getDirectResponseConnString(false, 2, 3));
    ASSERT_TRUE(wait_kind(ctl, recorded_event::direct_result));
    EXPECT_TRUE(of_kind(ctl->events(), recorded_event::direct_result)[0].success);
}

TEST_F(data_connection, ADirectPartnerThatAcceptsAndSaysNothingFailsTheAttemptBeforeTheStop) {
    auto t = short_timing();
    t.limit_started = 300ms;
    local_relay_connection::setDefaultTiming(t);
    auto ctl = controller(L"silent-partner");
    ctl->set_sealed(false);
    testpeer::fake_listener far;
    auto c = connecting(key_for('b', "silent"), far.port(), L"silent-partner");
    c->set_kind({local_relay_connection::link_role::direct_out});
    boost::asio::post(net_, [c] { c->startRemote(); });
    fake_peer peer = far.accept();
    ASSERT_TRUE(peer.read_exact(78));
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_DISCONNECTED));
    settle_all();
    const auto results = of_kind(ctl->events(), recorded_event::direct_result);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].success);
    EXPECT_TRUE(results[0].for_connect);
    EXPECT_EQ(results[0].my_pair_id, 2u);
    EXPECT_EQ(results[0].partner_pair_id, 3u);
    EXPECT_EQ(ctl->events()[0].kind, recorded_event::direct_result);
    EXPECT_EQ(data_numbers(ctl),
              (std::vector<uint32_t>{DATA_EVENT_CONNECT_TIMEOUT, DATA_EVENT_CONNECT_DISCONNECTED}));
    EXPECT_TRUE(peer.wait_closed());
}

// Partners name each other, as the pair's builders join them; a pair dropped before its stop ever ran (a session
// gone while its channel was still being set up) must not keep both connections alive through each other.
TEST_F(data_connection, PartnersDroppedWithoutStopAreFreed) {
    std::weak_ptr<local_relay_connection> local_seen, remote_seen;
    {
        auto remote = std::make_shared<local_relay_connection>(local_relay_connection::connecting_side{}, net_,
                                                               nullptr, std::weak_ptr<local_relay_pair>(),
                                                               key_for('e', "dr"), "127.0.0.1", 1);
        auto local = std::make_shared<local_relay_connection>(local_relay_connection::listening_side{}, net_, nullptr,
                                                              std::weak_ptr<local_relay_pair>(), false, "127.0.0.1",
                                                              1);
        local->m_pPartner = remote;
        remote->post_partner(local);
        on_net([] { return 0; }); // the posted join has run
        local_seen = local;
        remote_seen = remote;
    }
    EXPECT_TRUE(local_seen.expired());
    EXPECT_TRUE(remote_seen.expired());
}

TEST_F(data_connection, StopOnceAndThePartnerFollowsAfterItsPause) {
    auto& log = capture_log();
    auto ctl = controller(L"stops");
    testpeer::fake_listener far;
    auto remote = connecting(key_for('e', "st"), far.port(), L"stops");
    boost::asio::post(net_, [remote] { remote->startRemote(); });
    fake_peer relay = far.accept();
    ASSERT_TRUE(relay.read_exact(78));
    ASSERT_TRUE(relay.write(key_for('f', "st")));
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_WAIT_LOCAL));
    testpeer::fake_listener program;
    auto local = listening(false, program.port(), L"stops");
    local->m_pPartner = remote;
    remote->post_partner(local);
    boost::asio::post(net_, [local] { local->startLocal(); });
    fake_peer app = program.accept();
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CHANNEL_READY, 2));

    const auto before = std::chrono::steady_clock::now();
    boost::asio::post(net_, [local] {
        local->stop(false);
        local->stop(false);
    });
    ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CONNECT_DISCONNECTED, 2));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 35ms);
    settle_all();
    const auto stops = data_events(ctl->events(), DATA_EVENT_CONNECT_DISCONNECTED);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_TRUE(stops[0].from_local);
    EXPECT_FALSE(stops[1].from_local);
    EXPECT_TRUE(log.contains("fromPartner=1|"));
    EXPECT_TRUE(app.wait_closed());
    EXPECT_TRUE(relay.wait_closed());
}

TEST_F(data_connection, StartLocalOnAnAcceptedConnectionDoesNothing) {
    auto c = listening(true, 0, L"");
    EXPECT_EQ(on_net([c] { return c->startLocal(); }), -1);
    EXPECT_FALSE(c->isOpen());
    EXPECT_FALSE(on_net([c] { return c->stopped(); }));
}

namespace {

// A relaying channel: the remote side joined to a fake relay, the local side to a fake local program.
class relaying : public data_connection {
protected:
    void join(const std::wstring& id = L"relaying", bool common = false) {
        ctl_ = controller(id);
        remote_ = connecting(key_for('e', "relay"), relay_listener_.port(), id);
        if (common)
            remote_->post_common();
        boost::asio::post(net_, [r = remote_] { r->startRemote(); });
        relay_ = relay_listener_.accept();
        ASSERT_TRUE(relay_.read_exact(78));
        ASSERT_TRUE(relay_.write(key_for('f', "relay")));
        ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_WAIT_LOCAL));
        local_ = listening(false, program_listener_.port(), id);
        local_->m_pPartner = remote_;
        if (common)
            local_->post_common();
        remote_->post_partner(local_);
        boost::asio::post(net_, [l = local_] { l->startLocal(); });
        program_ = program_listener_.accept();
        if (common) // a common pair starts unreported
            ASSERT_TRUE(testsupport::wait_for([this] {
                return on_net([this] { return local_->procState() == 4 && remote_->procState() == 4; });
            }));
        else
            ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CHANNEL_READY, 2));
    }
    static std::string pattern(std::size_t n, unsigned seed) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i)
            s[i] = static_cast<char>((i * 131 + seed) % 251);
        return s;
    }

    std::shared_ptr<testsupport::recording_controller> ctl_;
    testpeer::fake_listener relay_listener_, program_listener_;
    fake_peer relay_, program_;
    ConnectionPtr remote_, local_;
};

} // namespace

TEST_F(relaying, BytesArriveCompleteAndInOrderBothWays) {
    join();
    const std::string up = pattern(100000, 1), down = pattern(100000, 7);
    ASSERT_TRUE(program_.write(up));
    EXPECT_TRUE(relay_.read_exact(up.size()) == up);
    ASSERT_TRUE(relay_.write(down));
    EXPECT_TRUE(program_.read_exact(down.size()) == down);
}

TEST_F(relaying, AWriteTheReceiverTakesInPartsIsFinishedBeforeTheNextRead) {
    join();
    // More than the socket buffers hold while the far end does not read yet: the pump's writes are taken in
    // parts and it stops reading from the program until each is finished.
    const std::string big = pattern(8 << 20, 3);
    std::thread writer([&] { program_.write(big); });
    const auto got = relay_.read_exact(big.size(), 20s);
    writer.join();
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(*got == big);
}

TEST_F(relaying, ChunksThatFillTheBufferExactlyAreNotHeldBack) {
    join();
    // A chunk that fills the relay buffer says more is coming, and its tail may wait for a fuller segment; when
    // nothing more comes it must still leave at once. Held back, every exchange below would wait for the
    // system's own push (some 200 ms each way); in time they take well under a millisecond each.
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 10; ++round) {
        const std::size_t n = round % 2 ? 3 * 16384 : 16384;
        const std::string up = pattern(n, round), down = pattern(n, round + 50);
        ASSERT_TRUE(program_.write(up));
        ASSERT_TRUE(relay_.read_exact(n) == up) << "round " << round;
        ASSERT_TRUE(relay_.write(down));
        ASSERT_TRUE(program_.read_exact(n) == down) << "round " << round;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 2000) << "the last bytes of a full chunk were held back";
}

TEST_F(relaying, ASlowReceiverStopsTheSenderAndNothingIsLost) {
    join();
    // The relay does not read: once the socket buffers on the way are full, the program's writes must stall
    // instead of the service taking in everything (which a queue behind the pump would do).
    const std::size_t attempt = 256u << 20, piece = 1u << 20;
    const std::string block = pattern(piece, 5);
    ASSERT_EQ(::fcntl(program_.fd(), F_SETFL, ::fcntl(program_.fd(), F_GETFL) | O_NONBLOCK), 0);
    std::size_t accepted = 0;
    for (;;) {
        const ssize_t w =
            ::send(program_.fd(), block.data() + accepted % piece, piece - accepted % piece, MSG_NOSIGNAL);
        if (w > 0) {
            accepted += static_cast<std::size_t>(w);
            if (accepted >= attempt)
                break;
            continue;
        }
        ASSERT_TRUE(w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << std::strerror(errno);
        pollfd p{program_.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0)
            break; // stalled for a second
    }
    EXPECT_LT(accepted, attempt / 2) << "the service went on reading while its writes could not leave";
    // Now the relay reads: every accepted byte arrives, in order, and the stalled program can go on.
    std::size_t checked = 0;
    while (checked < accepted) {
        const std::size_t n = std::min(piece - checked % piece, accepted - checked);
        const auto got = relay_.read_exact(n);
        ASSERT_TRUE(got.has_value()) << "at " << checked << " of " << accepted;
        ASSERT_TRUE(*got == block.substr(checked % piece, n)) << "at " << checked;
        checked += n;
    }
    const std::string tail = pattern(1000, 9);
    ASSERT_EQ(::fcntl(program_.fd(), F_SETFL, ::fcntl(program_.fd(), F_GETFL) & ~O_NONBLOCK), 0);
    ASSERT_TRUE(program_.write(tail));
    EXPECT_TRUE(relay_.read_exact(tail.size()) == tail);
}

TEST_F(relaying, TheLocalProgramsEndStopsAfterTheDelayAndLateBytesStillArrive) {
    auto t = short_timing();
    t.local_stop_delay = 1000ms;
    local_relay_connection::setDefaultTiming(t);
    join();
    ::shutdown(program_.fd(), SHUT_WR); // end of stream towards the service, still reading
    EXPECT_TRUE(relay_.wait_closed(900ms)) << "the far end did not see the end of stream before the stop";
    EXPECT_TRUE(on_net([l = local_] { return !l->stopped(); }));
    ASSERT_TRUE(relay_.write("late bytes"));
    EXPECT_EQ(program_.read_exact(10), std::string("late bytes"));
    ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2));
    settle_all();
    const auto stops = data_events(ctl_->events(), DATA_EVENT_CONNECT_DISCONNECTED);
    EXPECT_TRUE(stops[0].from_local);
    EXPECT_FALSE(stops[1].from_local);
    EXPECT_TRUE(relay_.wait_closed());
}

// An upload's end comes from the far end while the FTP server has not taken its data connection yet (it does
// when the STOR arrives over the control link): a file connection waits for the program's own end, where another
// channel stops after the delay.
TEST_F(relaying, AFarEndThatEndsFirstWaitsForTheLocalProgramOnFileConnectionsOnly) {
    for (const bool common : {true, false}) {
        SCOPED_TRACE(common ? "file connection" : "other channel");
        auto t = short_timing();
        t.local_stop_delay = 200ms;
        t.far_end_wait = 20s;
        local_relay_connection::setDefaultTiming(t);
        join(common ? L"farend-file" : L"farend-other", common);
        const std::string upload = pattern(100000, 31);
        ASSERT_TRUE(relay_.write(upload));
        ::shutdown(relay_.fd(), SHUT_WR);
        if (!common) {
            ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2, 5s));
            settle_all();
            continue;
        }
        // The program reads only after several delays: every byte and the end are still there.
        std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(on_net([l = local_, r = remote_] { return !l->stopped() && !r->stopped(); }));
        const auto got = program_.read_exact(upload.size(), 5s);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == upload);
        EXPECT_TRUE(program_.wait_closed(2s));
        program_.close(); // the server's end after the file: both stop now
        ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2, 5s));
        settle_all();
    }
}

// The end of one side's stream reaches the other side at once, after every byte sent before it; the other
// direction goes on until it ends too, and then both connections stop without waiting for the stop delay. Either
// side may end first.
TEST_F(relaying, AnEndOfStreamIsPassedOnAtOnceAndTheOtherDirectionGoesOn) {
    for (const bool program_first : {true, false}) {
        SCOPED_TRACE(program_first ? "the local program ends first" : "the far end ends first");
        auto t = short_timing();
        t.local_stop_delay = 20s; // longer than any wait below: nothing here may depend on it
        local_relay_connection::setDefaultTiming(t);
        join(program_first ? L"halfclose-program" : L"halfclose-far");
        fake_peer& first = program_first ? program_ : relay_;
        fake_peer& second = program_first ? relay_ : program_;
        const std::string before = pattern(300000, 21), after = pattern(200000, 22);
        std::thread writer([&] {
            first.write(before);
            ::shutdown(first.fd(), SHUT_WR);
        });
        const auto got = second.read_exact(before.size(), 10s);
        writer.join();
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == before);
        EXPECT_TRUE(second.wait_closed(2s)) << "the end of stream did not follow the bytes";
        // Half-closed: the other direction still carries everything.
        EXPECT_TRUE(on_net([l = local_, r = remote_] { return !l->stopped() && !r->stopped(); }));
        std::thread answer([&] {
            second.write(after);
            ::shutdown(second.fd(), SHUT_WR);
        });
        const auto back = first.read_exact(after.size(), 10s);
        answer.join();
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == after);
        EXPECT_TRUE(first.wait_closed(5s));
        // Both directions done: both connections stop now, long before the delay.
        ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2, 5s));
        settle_all();
    }
}

TEST_F(relaying, TheRelayClosingEndsBothSides) {
    join();
    relay_.close();
    ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2));
    settle_all();
    const auto stops = data_events(ctl_->events(), DATA_EVENT_CONNECT_DISCONNECTED);
    EXPECT_FALSE(stops[0].from_local);
    EXPECT_TRUE(stops[1].from_local);
    EXPECT_TRUE(program_.wait_closed());
}

// A far end gone in the middle of a bulk transfer (which moves between the sockets without a copy): the write
// towards it fails instead of raising a signal that ends this process (which does not ignore it), and both
// sides stop.
TEST_F(relaying, AFarEndGoneDuringABulkTransferStopsBothSides) {
    // Whether the reset is first seen by the write towards the far end or by the read from it is a race; the
    // rounds give the write its chance.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        join(L"gone-" + std::to_wstring(round));
        const std::string big = pattern(16 << 20, 11);
        ASSERT_EQ(::fcntl(program_.fd(), F_SETFL, ::fcntl(program_.fd(), F_GETFL) | O_NONBLOCK), 0);
        std::thread writer([&] {
            std::size_t sent = 0;
            while (sent < big.size()) {
                const ssize_t w = ::send(program_.fd(), big.data() + sent, big.size() - sent, MSG_NOSIGNAL);
                if (w > 0) {
                    sent += static_cast<std::size_t>(w);
                    continue;
                }
                if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    return; // the service closed the program's side
                pollfd p{program_.fd(), POLLOUT, 0};
                if (::poll(&p, 1, 5000) <= 0)
                    return;
            }
        });
        const auto first = relay_.read_exact(1 << 20, 10s);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(*first == big.substr(0, 1 << 20));
        relay_.close(); // unread bytes left: the service's next writes meet a reset
        ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2, 10s));
        writer.join();
        EXPECT_TRUE(program_.wait_closed());
        settle_all();
    }
}

TEST_F(relaying, AnIdleRelayingChannelIsNotTimedOut) {
    auto t = short_timing();
    t.limit_started = t.limit_connected = 100ms;
    local_relay_connection::setDefaultTiming(t);
    join();
    // Ten times the set-up limit without a byte.
    EXPECT_FALSE(ctl_->wait_until(
        [](const auto& ev) { return !data_events(ev, DATA_EVENT_CONNECT_DISCONNECTED).empty(); }, 1000ms));
    ASSERT_TRUE(program_.write("still here"));
    EXPECT_EQ(relay_.read_exact(10), std::string("still here"));
}

// A relayed TLS channel. The relay sends the answer and the first bytes of data in one segment, so that the
// connection's TLS stream takes in the data with the answer before relaying starts: none of it may be lost when
// the pump takes the session over. Then a megabyte each way, with the relay reading only after the service has
// written part of it (writes that must wait for the socket).
TEST_F(relaying, TlsChannelKeepsWhatCameWithTheAnswerAndCarriesBulkBothWays) {
    testsupport::temp_dir dir;
    const std::string d = dir.str();
    ASSERT_TRUE(testcerts::make_authority(d, "ca"));
    ASSERT_TRUE(testcerts::make_server(d, "ca", "relay", "IP:127.0.0.1"));
    boost::asio::ssl::context client_ctx(boost::asio::ssl::context::tls_client);
    ASSERT_TRUE(tls_client::ensure_trust(client_ctx, d + "ca.pem"));
    boost::asio::ssl::context server_ctx(boost::asio::ssl::context::tls_server);
    server_ctx.use_certificate_chain_file(d + "relay.pem");
    server_ctx.use_private_key_file(d + "relay.key", boost::asio::ssl::context::pem);

    const std::string early = pattern(3000, 11), up = pattern(1 << 20, 12), down = pattern(1 << 20, 13);
    boost::asio::io_context relay_ioc;
    tcp::acceptor acceptor(relay_ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::promise<std::string> relay_got;
    std::thread relay([&] {
        boost::system::error_code ec;
        boost::asio::ssl::stream<tcp::socket> s(relay_ioc, server_ctx);
        acceptor.accept(s.next_layer(), ec);
        s.handshake(boost::asio::ssl::stream_base::server, ec);
        std::string key(78, '\0');
        boost::asio::read(s, boost::asio::buffer(&key[0], key.size()), ec);
        if (ec) {
            relay_got.set_value("relay: " + ec.message());
            return;
        }
        const int fd = s.next_layer().native_handle();
        int on = 1, off = 0;
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
        boost::asio::write(s, boost::asio::buffer(key_for('f', "relay")), ec);
        boost::asio::write(s, boost::asio::buffer(early), ec);
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
        std::this_thread::sleep_for(200ms); // the service's writes fill the socket buffers meanwhile
        std::string got(up.size(), '\0');
        boost::asio::read(s, boost::asio::buffer(&got[0], got.size()), ec);
        relay_got.set_value(ec ? "relay: " + ec.message() : got);
        boost::asio::write(s, boost::asio::buffer(down), ec);
        char sink[256];
        while (!ec)
            s.read_some(boost::asio::buffer(sink), ec);
    });

    const std::wstring id = L"relaying-tls";
    ctl_ = controller(id);
    remote_ = keep(std::make_shared<local_relay_connection>(local_relay_connection::connecting_side{}, net_,
                                                            &client_ctx, std::weak_ptr<local_relay_pair>(),
                                                            key_for('e', "relay"), "127.0.0.1",
                                                            acceptor.local_endpoint().port()));
    remote_->setIdentifier(id);
    boost::asio::post(net_, [r = remote_] { r->startRemote(); });
    ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_WAIT_LOCAL));
    local_ = listening(false, program_listener_.port(), id);
    local_->m_pPartner = remote_;
    remote_->post_partner(local_);
    boost::asio::post(net_, [l = local_] { l->startLocal(); });
    program_ = program_listener_.accept();
    ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CHANNEL_READY, 2));

    EXPECT_TRUE(program_.read_exact(early.size()) == early) << "bytes that came with the answer";
    std::thread writer([&] { program_.write(up); });
    auto got_up = relay_got.get_future();
    const bool relay_done = got_up.wait_for(20s) == std::future_status::ready;
    writer.join();
    ASSERT_TRUE(relay_done);
    EXPECT_TRUE(got_up.get() == up);
    EXPECT_TRUE(program_.read_exact(down.size(), 20s) == down);
    program_.close();
    ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2));
    relay.join();
}

// A relayed TLS channel ends its stream as TLS does (a close_notify) and goes on reading: the far end gets every
// byte and then the end, answers after it, and its own end reaches the local program the same way.
TEST_F(relaying, TlsChannelPassesTheEndOfStreamOnBothWays) {
    testsupport::temp_dir dir;
    const std::string d = dir.str();
    ASSERT_TRUE(testcerts::make_authority(d, "ca"));
    ASSERT_TRUE(testcerts::make_server(d, "ca", "relay", "IP:127.0.0.1"));
    boost::asio::ssl::context client_ctx(boost::asio::ssl::context::tls_client);
    ASSERT_TRUE(tls_client::ensure_trust(client_ctx, d + "ca.pem"));
    boost::asio::ssl::context server_ctx(boost::asio::ssl::context::tls_server);
    server_ctx.use_certificate_chain_file(d + "relay.pem");
    server_ctx.use_private_key_file(d + "relay.key", boost::asio::ssl::context::pem);
    auto t = short_timing();
    t.local_stop_delay = 20s;
    local_relay_connection::setDefaultTiming(t);

    const std::string up = pattern(500000, 31), down = pattern(400000, 32);
    boost::asio::io_context relay_ioc;
    tcp::acceptor acceptor(relay_ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    std::promise<std::string> relay_got;
    std::thread relay([&] {
        boost::system::error_code ec;
        boost::asio::ssl::stream<tcp::socket> s(relay_ioc, server_ctx);
        acceptor.accept(s.next_layer(), ec);
        s.handshake(boost::asio::ssl::stream_base::server, ec);
        std::string key(78, '\0');
        boost::asio::read(s, boost::asio::buffer(&key[0], key.size()), ec);
        boost::asio::write(s, boost::asio::buffer(key_for('f', "relay")), ec);
        std::string got(up.size(), '\0');
        boost::asio::read(s, boost::asio::buffer(&got[0], got.size()), ec);
        char one = 0;
        boost::system::error_code end;
        s.read_some(boost::asio::buffer(&one, 1), end);
        relay_got.set_value(ec ? "relay: " + ec.message() : end != boost::asio::error::eof ? "no end: " + end.message() : got);
        boost::asio::write(s, boost::asio::buffer(down), ec);
        s.shutdown(ec);
    });

    const std::wstring id = L"relaying-tls-end";
    ctl_ = controller(id);
    remote_ = keep(std::make_shared<local_relay_connection>(local_relay_connection::connecting_side{}, net_,
                                                            &client_ctx, std::weak_ptr<local_relay_pair>(),
                                                            key_for('e', "relay"), "127.0.0.1",
                                                            acceptor.local_endpoint().port()));
    remote_->setIdentifier(id);
    boost::asio::post(net_, [r = remote_] { r->startRemote(); });
    ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_WAIT_LOCAL));
    local_ = listening(false, program_listener_.port(), id);
    local_->m_pPartner = remote_;
    remote_->post_partner(local_);
    boost::asio::post(net_, [l = local_] { l->startLocal(); });
    program_ = program_listener_.accept();
    ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CHANNEL_READY, 2));

    std::thread writer([&] {
        program_.write(up);
        ::shutdown(program_.fd(), SHUT_WR);
    });
    auto got_up = relay_got.get_future();
    const bool relay_done = got_up.wait_for(10s) == std::future_status::ready;
    writer.join();
    ASSERT_TRUE(relay_done);
    EXPECT_TRUE(got_up.get() == up);
    EXPECT_TRUE(program_.read_exact(down.size(), 10s) == down);
    EXPECT_TRUE(program_.wait_closed(5s));
    EXPECT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2, 5s));
    relay.join();
}

// A relaying channel whose relay link goes silent: the remote side stops within its dead-link limit whether it
// waits for bytes (a viewer waiting for the screen) or has bytes of its own unacknowledged (an upload), with
// deadlink=1 in its stop event, and the local program sees its connection reset; a silent but healthy link stays
// up well past the limit. While the session's command channel is down (the session reconnects) a dead channel
// waits, and stops once the command channel has been back for the limit.
TEST_F(data_connection, ADeadRelayLinkStopsTheChannelAndAHealthyIdleOneStays) {
    using namespace std::chrono;
    struct row {
        const char* name;
        bool link_down;
        bool program_sends;
        bool command_channel_down;
    };
    const row rows[] = {
        {"healthy and idle", false, false, false},
        {"dead while waiting for bytes", true, false, false},
        {"dead while sending", true, true, false},
        {"dead while the session reconnects", true, false, true},
    };
    auto t = short_timing();
    t.dead_link = 2000ms;
    t.watch = 100ms;
    t.limit_started = t.limit_connected = 60s;
    local_relay_connection::setDefaultTiming(t);
    int index = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        testpeer::private_loopback link;
        if (!link.open())
            GTEST_SKIP() << "no network namespace (needs root)";
        const std::wstring id = L"deadlink-" + std::to_wstring(++index);
        auto ctl = controller(id);
        auto remote = connecting(key_for('e', "relay"), link.listener().port(), id);
        const int fd = link.take_socket();
        boost::asio::post(net_, [remote, fd] {
            remote->tcp_socket().assign(tcp::v4(), fd);
            remote->startRemote();
        });
        fake_peer relay = link.listener().accept();
        ASSERT_TRUE(relay.read_exact(78));
        ASSERT_TRUE(relay.write(key_for('f', "relay")));
        ASSERT_TRUE(wait_data(ctl, DATA_EVENT_WAIT_LOCAL));
        testpeer::fake_listener program_listener;
        auto local = listening(false, program_listener.port(), id);
        local->m_pPartner = remote;
        remote->post_partner(local);
        boost::asio::post(net_, [local] { local->startLocal(); });
        fake_peer program = program_listener.accept();
        ASSERT_TRUE(wait_data(ctl, DATA_EVENT_CHANNEL_READY, 2));
        ASSERT_TRUE(program.write("before"));
        ASSERT_EQ(relay.read_exact(6), std::string("before"));

        const auto stopped = [](const auto& ev) { return !data_events(ev, DATA_EVENT_CONNECT_DISCONNECTED).empty(); };
        if (!r.link_down) {
            EXPECT_FALSE(ctl->wait_until(stopped, 2 * t.dead_link));
            ASSERT_TRUE(program.write("after"));
            EXPECT_EQ(relay.read_exact(5), std::string("after"));
            continue;
        }
        if (r.command_channel_down)
            ctl->setCommandChannelUpMs(-1);
        ASSERT_TRUE(link.take_down());
        auto down = steady_clock::now();
        std::thread sender;
        if (r.program_sends)
            sender = std::thread([&] { program.write(std::string(4 << 20, 'u')); });
        if (r.command_channel_down) {
            EXPECT_FALSE(ctl->wait_until(stopped, 2 * t.dead_link));
            // Back, but only just: the channel still waits; back for the limit: it goes.
            ctl->setCommandChannelUpMs(t.dead_link.count() / 2);
            EXPECT_FALSE(ctl->wait_until(stopped, 5 * t.watch));
            ctl->setCommandChannelUpMs(t.dead_link.count());
            down = steady_clock::now() - t.dead_link;
        }
        EXPECT_TRUE(ctl->wait_until(stopped, t.dead_link + 3s));
        EXPECT_LT(steady_clock::now() - down, t.dead_link + 3s);
        // Reset, not ended: an end of stream would pass for a complete transfer.
        ssize_t got = 1;
        char sink[4096];
        while (got > 0) {
            pollfd p{program.fd(), POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                break;
            got = ::recv(program.fd(), sink, sizeof sink, 0);
        }
        EXPECT_TRUE(got < 0 && errno == ECONNRESET) << "recv " << got;
        if (sender.joinable())
            sender.join();
        settle_all();
        EXPECT_TRUE(remote->stopped());
        const auto stops = data_events(ctl->events(), DATA_EVENT_CONNECT_DISCONNECTED);
        ASSERT_FALSE(stops.empty());
        EXPECT_NE(stops[0].text.find("deadlink=1"), std::string::npos) << stops[0].text;
    }
}

// The watch's timer holds its connection only until the connection stops: a stopped channel is gone at once,
// with no watch left to run on it.
TEST_F(relaying, AStoppedChannelLeavesNoWatchBehind) {
    auto t = short_timing();
    t.watch = 5s; // a watch that kept the connection would hold it far longer than the wait below
    local_relay_connection::setDefaultTiming(t);
    join();
    std::weak_ptr<local_relay_connection> gone = remote_;
    boost::asio::post(net_, [r = remote_] { r->stop(false); });
    ASSERT_TRUE(wait_data(ctl_, DATA_EVENT_CONNECT_DISCONNECTED, 2));
    connections_.clear();
    remote_.reset();
    local_.reset();
    EXPECT_TRUE(testsupport::wait_for(
        [&] {
            settle_all();
            return gone.expired();
        },
        1s));
}

} // namespace local_relay_connection_test
