// The controller's side of a session's negotiation: relay messages from the partner, the choice of the data
// path with its error counts, direct attempts and their fallback, data-channel events and reconnection. The
// controller under test records what it would send and answers for the direct-connection manager and the
// embedded FTP server.

#include "remote_controller.h"

#include "control_test_env.h"
#include "network/local_relay_pair.h"
#include "relay_message_ids.h"
#include "remote_container.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_for.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace remote_controller_relay_test {

namespace {

using namespace std::chrono_literals;

// One relay message as the controller handed it to sendRelayMessage. Equality covers id, parameter
// and text, so comparing two vectors checks the number and the order of the messages too.
struct sent {
    uint16_t id;
    uint64_t param;
    std::string text;
    bool operator==(const sent& o) const { return id == o.id && param == o.param && text == o.text; }
};

// Lets gtest print readable messages when a comparison fails. It must stay in the namespace of
// sent, since gtest finds it through argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const sent& s) {
    return os << "{" << s.id << ", " << s.param << ", \"" << s.text << "\"}";
}

// One call to the direct-connection manager. Fields that a call does not have stay empty or 0:
// "expect" has no address or port, "cancel" has just the controller's own pair.
struct direct_call {
    std::string what; // "connect", "expect", "cancel"
    bool forUpnp;
    std::string ip;
    int port;
    uint32_t pair;
    uint32_t partner;
};

// What the direct-connection manager and the FTP server answer.
struct answers {
    // The defaults describe a side that has no listener, no mapped port and no FTP server. As
    // direct comes last and defaults to true, a list of six values such as {4000, 0, false, true,
    // false, 0} leaves it true.
    int localPort = 0;
    int publicPort = 0;
    bool localSsl = false;
    bool canTry = false;
    bool upnp = false;
    int ftpPort = 0; // the embedded server's port once started
    bool direct = true; // the session's direct parameter
};

// The controller under test, with its protected state made public so that tests can set and read
// it. The overrides record outgoing calls or answer from the answer field, so no test needs a
// partner or a network. Its state belongs to the controller's thread; tests reach the lists below
// through the fixture's run().
class recording_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    using CRemoteController::announcedDirect;
    using CRemoteController::asSupporter;
    using CRemoteController::authList;
    using CRemoteController::cancelDirectAttempts;
    using CRemoteController::connectState;
    using CRemoteController::controltype;
    using CRemoteController::directAttempts;
    using CRemoteController::directsslwithset;
    using CRemoteController::eCurrConnState;
    using CRemoteController::enablereconnect;
    using CRemoteController::findPair;
    using CRemoteController::forbiddirect;
    using CRemoteController::forbidupnp;
    using CRemoteController::forbidcargohold_by_local;
    using CRemoteController::servesFiles;
    using CRemoteController::enablecargohold;
    using CRemoteController::isRetrying;
    using CRemoteController::invokerCallback;
    using CRemoteController::isViewer;
    using CRemoteController::localChannelReady;
    using CRemoteController::mylocalip;
    using CRemoteController::nRetryTimes;
    using CRemoteController::partnerlocalip;
    using CRemoteController::partnerlocalport;
    using CRemoteController::partnerpublicip;
    using CRemoteController::partnerpublicport;
    using CRemoteController::partnersupportdirect;
    using CRemoteController::partnersupportupnp;
    using CRemoteController::partnerVersionDate;
    using CRemoteController::RecvCheckInfo;
    using CRemoteController::reconnectinterval;
    using CRemoteController::reconnecttimes;
    using CRemoteController::relayHost;
    using CRemoteController::relayPairs;
    using CRemoteController::relayPort;
    using CRemoteController::onScreenGateOutcome;
    using CRemoteController::peerglassSuccessWaits;
    using CRemoteController::remoteChannelReady;
    using CRemoteController::remoteSuccessWaits;
    using CRemoteController::screenPassed;
    using CRemoteController::screenRefusals;
    using CRemoteController::screenStartSeq;
    using CRemoteController::resultdirectsslflag;
    using CRemoteController::stopRequested;
    using CRemoteController::titlePrefix;
    using CRemoteController::WaitingForRemote;

    answers answer;
    bool ftpStarted = false;
    // Filled and read on the controller's thread, so there is no lock. The list keeps growing
    // until a test clears it or calls take(), which is why many tests clear it just before the
    // step they check.
    std::vector<sent> messages;
    std::vector<direct_call> directs;

    // Overwrites both targets and empties the records, so a test can call it again and again with
    // the same two vectors and see only what the last step did. Calling it and ignoring the result
    // throws old records away.
    void take(std::vector<sent>& m, std::vector<direct_call>& d) {
        m = messages;
        d = directs;
        messages.clear();
        directs.clear();
    }

protected:
    void sendRelayMessage(uint16_t id, uint64_t param, const std::string& text) override {
        messages.push_back({id, param, text});
    }
    int directLocalPort() override { return answer.localPort; }
    int directPublicPort() override { return answer.publicPort; }
    bool directLocalSsl() override { return answer.localSsl; }
    bool directCanTryConnect(bool) override { return answer.canTry; }
    bool directSupportUpnp(bool) override { return answer.upnp; }
    bool directAllowed() override { return answer.direct; }
    // Records the attempt and reports no outcome. A test plays the outcome itself by calling
    // OnDirectConnResult, or leaves it out to let the attempt time out.
    uint64_t directStartRemote(bool forUpnp, const std::string& ip, int port, const std::string&,
                               const std::shared_ptr<local_relay_pair>& pair) override {
        directs.push_back({"connect", forUpnp, ip, port, pair->m_nPairId, pair->m_nPartnerPairId});
        return 0;
    }
    // Records the wait for a partner's connection: the own pair id comes from the pair, the
    // partner's id from the separate argument.
    void directExpect(const std::shared_ptr<local_relay_pair>& pair, uint32_t partner, bool forUpnp) override {
        directs.push_back({"expect", forUpnp, "", 0, pair->m_nPairId, partner});
    }
    void directCancel(uint32_t own) override { directs.push_back({"cancel", false, "", 0, own, 0}); }
    // The flag has to be set before the port is read, because ftpServerPort() gives 0 for a server
    // that has not started.
    int startFtpServer() override {
        ftpStarted = true;
        return ftpServerPort();
    }
    int ftpServerPort() override { return ftpStarted ? answer.ftpPort : 0; }
    // A server that was never started matches no port, even when answer.ftpPort already holds that
    // number. The table row for 8046 with port 2121 relies on this.
    bool isFtpServerPort(int port) override { return ftpStarted && port == answer.ftpPort; }
};

struct notice {
    int code;
    std::wstring text;
};
std::mutex g_lock;
std::vector<notice> g_notices;

// Set as the invoker's callback in SetUp. Unlike the messages, notices are read directly from the
// test thread, so they sit behind a lock.
void record_notice(void*, const wchar_t*, int code, const wchar_t* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_notices.push_back({code, text});
}

// Returns a copy, so the caller can walk and index it while the controller goes on adding.
std::vector<notice> notices() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_notices;
}

// Counts over one snapshot; a notice that arrives during the loop is seen by the next call.
int count_of(int code) {
    int n = 0;
    for (const auto& x : notices())
        n += x.code == code;
    return n;
}

// A port on 127.0.0.1 where nothing listens, held while the test runs (bound, never listening): relayed
// connections that tests open fail there at once, and no other program can listen there meanwhile.
class closed_port {
public:
    // Binding to port 0 lets the system choose a free port, which port() then reads back from the
    // socket.
    closed_port() : socket_(ioc_) {
        socket_.open(boost::asio::ip::tcp::v4());
        socket_.bind({boost::asio::ip::address_v4::loopback(), 0});
    }
    int port() const { return socket_.local_endpoint().port(); }

private:
    // Declared before the socket, which is constructed from it and must be destroyed before it.
    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::socket socket_;
};

// Gives each test a fresh recording_controller under one fixed session id. The test thread drives
// it through run(), which executes a step on the controller's thread and returns when the step is
// over, so the messages and state of that step can be checked inside the step and the notices
// right after it.
class Session : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        container().setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
            return std::make_shared<recording_controller>(id, n, host);
        });
        // Passing true creates the session with the factory set above. The cast depends on that
        // factory, which is cleared right afterwards so that later sessions are built the usual
        // way.
        c = std::static_pointer_cast<recording_controller>(container().at(kId, true));
        container().setControllerFactory({});
        const int port = refused.port();
        // No command connection: what would be sent is recorded, and nothing connects to a relay server.
        run([port](recording_controller& self) {
            // The host and port lead to the closed port, so relayed pairs that get started fail
            // quickly on this machine. The date makes the partner speak the current protocol;
            // tests for older partners lower it.
            self.invokerCallback = record_notice;
            self.relayHost = "127.0.0.1";
            self.relayPort = port;
            self.partnerVersionDate = static_cast<int>(kProtocolDate);
        });
    }
    // Removes the session from the container first, then gives up the fixture's own reference.
    void TearDown() override {
        controltest::drop_sessions({kId});
        controltest::release_last(c);
    }

    static CRemoteContainer& container() { return *CRemoteContainer::instance(); }

    // Declared ahead of the controller so that it outlives it: the port stays taken for as long as
    // a pair might still connect there.
    closed_port refused;

    // Runs fn on the controller's thread and waits for it.
    void run(std::function<void(recording_controller&)> fn) {
        // The lambda below refers to fn and to this promise, so the wait must not be dropped.
        std::promise<void> done;
        c->post([&](CRemoteController& self) {
            // A failing ASSERT inside fn returns from fn alone. The promise is still set, and the
            // test carries on after run().
            fn(static_cast<recording_controller&>(self));
            done.set_value();
        });
        done.get_future().wait();
    }
    std::vector<sent> sent_now() {
        std::vector<sent> m;
        std::vector<direct_call> d;
        run([&](recording_controller& self) { self.take(m, d); });
        return m;
    }
    void supporter(bool on) {
        run([on](recording_controller& self) { self.asSupporter = on; });
    }

    static constexpr const wchar_t* kId = L"relay-ctl";
    controltest::settings_env env;
    std::shared_ptr<recording_controller> c;
};

// The controller id as it appears in pair names, padded with zeros to five digits: 42 becomes
// "00042". The buffer has room for seven digits and the terminator.
std::string pid5(int controllerid) {
    char b[8];
    std::snprintf(b, sizeof b, "%05d", controllerid);
    return b;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Relay messages

TEST_F(Session, RelayMessageTable) {
    // One incoming relay message with its setting. The before step prepares the state, expected
    // lists exactly what must be sent in answer, and check looks at the state afterwards.
    struct row {
        const char* name;
        bool supporter;
        std::function<void(recording_controller&)> before;
        uint32_t id;
        uint64_t param;
        std::string text;
        std::vector<sent> expected;
        std::function<void(recording_controller&)> check;
    };
    auto nothing = [](recording_controller&) {};
    // The rows run in this order on one controller. The 7997 rows show its cases: a side that is
    // waiting or reconnecting answers 7996, a side that is not ready just remembers the message in
    // RecvCheckInfo, and the supporter side does neither. The two rows for a repeated 8048 differ
    // in the date already held: with 0 it is the first one and needs no answer, with a date it
    // means that the partner came back and lacks this side's date and core.
    const std::vector<row> rows = {
        {"keep-alive", false, nothing, 7999, 0, "", {}, nothing},
        {"unlisted id", false, nothing, 8010, 3, "x=1", {}, nothing},
        {"7997 before this side prepared", false, nothing, 7997, 0, "", {},
         [](recording_controller& s) { EXPECT_TRUE(s.RecvCheckInfo); }},
        {"7997 while waiting", false, [](recording_controller& s) { s.WaitingForRemote = true; }, 7997, 0, "",
         {{7996, 0, ""}}, nothing},
        {"7997 during a reconnection", false, [](recording_controller& s) { s.isRetrying = true; }, 7997, 0, "",
         {{7996, 0, ""}}, nothing},
        {"7997 on the supporter side", true, [](recording_controller& s) { s.WaitingForRemote = true; }, 7997, 0,
         "", {}, [](recording_controller& s) { EXPECT_FALSE(s.RecvCheckInfo); }},
        {"7996 on the non-supporter side", false, nothing, 7996, 0, "", {}, nothing},
        {"8029 closes", false, [](recording_controller& s) { s.OnCmdNetEvent(1001, 0, ""), s.messages.clear(); },
         8029, 0, "", {}, [](recording_controller& s) { EXPECT_EQ(s.getConnectState(), 0); }},
        {"8044 stores the control type", false, nothing, 8044, 2, "", {},
         [](recording_controller& s) { EXPECT_EQ(s.controltype.load(), 2); }},
        {"8045 stores it, tells the viewer and answers 8044", false, nothing, 8045, 1, "", {{8044, 1, ""}},
         [](recording_controller& s) { EXPECT_EQ(s.controltype.load(), 1); }},
        {"8048 stores the partner's date", false, nothing, 8048, 20220830, "", {},
         [](recording_controller& s) { EXPECT_EQ(s.partnerVersionDate, 20220830); }},
        {"8048 first on this connection", false,
         [](recording_controller& s) { s.OnCmdNetEvent(1001, 0, ""), s.partnerVersionDate = 0; }, 8048, kProtocolDate,
         "", {}, nothing},
        {"8048 again: the partner reconnected and needs date and core", false,
         [](recording_controller& s) { s.OnCmdNetEvent(1001, 0, ""), s.mylocalip = "10.0.0.9"; }, 8048,
         kProtocolDate, "", {{8048, kProtocolDate, ""}, {8035, 2, "10.0.0.9"}}, nothing},
        {"8035 on the non-supporter side opens nothing", false,
         [](recording_controller& s) { s.SetAppChannel(eAppChannel_Remote, false); }, 8035, 2, "192.168.7.7", {},
         [](recording_controller& s) { EXPECT_EQ(s.partnerlocalip, "192.168.7.7"); }},
        {"8038 with partnerlocalssl 1", false, nothing, 8038, 0,
         "partnerlocalport=4100&partnerpublicport=4200&partneridentityid=77&partnersupportupnp=1"
         "&partnersupportdirect=1&partnerlocalssl=1&partnerfileport=2121",
         {},
         [](recording_controller& s) {
             // The values differ from each other, so a key stored in the wrong field would show.
             EXPECT_EQ(s.partnerlocalport, 4100);
             EXPECT_EQ(s.partnerpublicport, 4200);
             EXPECT_EQ(s.partnersupportupnp, 1);
             EXPECT_EQ(s.partnersupportdirect, 1);
             EXPECT_TRUE(s.resultdirectsslflag);
         }},
        {"8038 with the TLS flag taken from the service's mode", false,
         [](recording_controller& s) { s.directsslwithset = true; }, 8038, 0, "partnerlocalssl=1", {},
         [](recording_controller& s) { EXPECT_FALSE(s.resultdirectsslflag); }},
        {"8038 with missing keys reads 0", false, nothing, 8038, 0, "partnerlocalport=x", {},
         [](recording_controller& s) {
             // A value that is not a number and a key that is absent both end as 0, so an unusable
             // 8038 leaves the partner without a direct port instead of keeping an earlier one,
             // such as the 4100 from the row above.
             EXPECT_EQ(s.partnerlocalport, 0);
             EXPECT_EQ(s.partnersupportdirect, 0);
         }},
        {"8039 acknowledgement is only logged", false, nothing, 8039, 0, "", {}, nothing},
        {"8041 on the non-supporter side", false, nothing, 8041, 0, "forupnp=0&forconn=0&my_pairid=1", {}, nothing},
        {"8046 for a port that is not the FTP server's", false,
         [](recording_controller& s) { s.OnWrapperMessage(8037, 0, "g=1&mylocalip=10.0.0.2"), s.messages.clear(); },
         8046, 0, "dstport=22&partner_pairid=4", {},
         [](recording_controller& s) { EXPECT_EQ(s.relayPairs.size(), 1u); }},
        {"8046 while the FTP server never started", false, [](recording_controller& s) { s.answer.ftpPort = 2121; },
         8046, 0, "dstport=2121&partner_pairid=4", {},
         [](recording_controller& s) { EXPECT_EQ(s.relayPairs.size(), 1u); }},
        {"7998 naming an unknown pair", false, nothing, 7998, 0, "identifier=abc&my_pairid=9&partner_pairid=9", {},
         nothing},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        run([&](recording_controller& s) {
            // The role, the answers and the FTP flag are reset before the row's own preparation,
            // which may change them again: the row with the FTP server that never started sets its
            // port there.
            s.asSupporter = r.supporter;
            s.answer = {};
            s.ftpStarted = false;
            r.before(s);
            // Cleared after the preparation, because that may send messages itself. Event 1001,
            // for example, sends the date and the core, which are not part of the row's answer.
            s.messages.clear();
            s.OnWrapperMessage(r.id, r.param, r.text);
            EXPECT_EQ(s.messages, r.expected);
            r.check(s);
            // Back to a neutral state for the next row.
            s.WaitingForRemote = s.RecvCheckInfo = false;
            s.isRetrying = false;
            s.directsslwithset = false;
            // Some rows bring the command channel up. Left that way, a later 8048 could count as a
            // repeated one and be answered.
            s.connectState = 0;
            // One row stores 20220830 here. The date decides how later messages are read, so it
            // goes back to the current protocol.
            s.partnerVersionDate = static_cast<int>(kProtocolDate);
            // Undoes the rows that switched this channel off, so each row begins with the same
            // setting.
            s.SetAppChannel(eAppChannel_Remote, true);
        });
    }
}

// A partner whose 8038 carries no key speaks the 78-byte direct heads alone: the session's heads are unsealed,
// logged once. Once a key came the heads stay sealed, whatever a later 8038 says.
TEST_F(Session, APartnerWithoutDirectKeyGetsUnsealedHeadsAndAKeyedOneNever) {
    testsupport::log_capture log(loghelper::Info);
    // Sends one 8038, with or without a key, and returns whether heads are sealed along with the
    // length of a head built right then. Both are read in the same step, so they belong to the
    // same state.
    const auto announce = [this](const std::string& key) {
        std::string text = "partnerlocalport=22100&partnerpublicport=0&partneridentityid=9&partnersupportupnp=0"
                           "&partnersupportdirect=1&partnerlocalssl=0&partnerfileport=0";
        if (!key.empty())
            text = "directkey=" + key + "&" + text;
        std::pair<bool, std::size_t> out;
        run([&](recording_controller& self) {
            self.OnWrapperMessage(8038, 0, text);
            out = {self.directHeadsSealed(), self.getDirectResponseConnString(false, 1, 1).size()};
        });
        return out;
    };
    // Counts lines instead of asking whether one exists, as the test has to show that a second
    // 8038 without a key does not log again.
    const auto unsealed_lines = [&log] {
        int n = 0;
        for (const auto& line : log.lines())
            n += line.find("direct heads are unsealed") != std::string::npos;
        return n;
    };
    EXPECT_TRUE(c->directHeadsSealed()) << "before the partner's ports, heads are sealed";
    EXPECT_EQ(announce(""), std::make_pair(false, std::size_t{78}));
    EXPECT_EQ(announce(""), std::make_pair(false, std::size_t{78}));
    EXPECT_EQ(unsealed_lines(), 1);
    // With a 64-character key the head grows from 78 to 174 bytes, so the length alone tells the
    // two forms apart.
    EXPECT_EQ(announce(std::string(64, 'a')), std::make_pair(true, std::size_t{174}));
    // An announcement without a key after a keyed one must not bring the 78-byte form back, or one
    // later message would be enough to switch the sealing off.
    EXPECT_EQ(announce(""), std::make_pair(true, std::size_t{174}));
    EXPECT_TRUE(log.contains("its heads stay sealed"));
    EXPECT_EQ(unsealed_lines(), 1);
}

TEST_F(Session, PartnerStopStopsTheOtherModeOnceAndEndsTheExchange) {
    // Both stop messages of a pair have the same effect: 8005 and 8020 end the server mode and are
    // answered with 8006, 8006 and 8021 end the viewer mode and are answered with 8005.
    const std::vector<std::tuple<uint32_t, eRunningMode, uint16_t>> rows = {
        {8005, eRunningMode_Server, 8006}, {8020, eRunningMode_Server, 8006},
        {8006, eRunningMode_Viewer, 8005}, {8021, eRunningMode_Viewer, 8005}};
    for (const auto& [id, mode, answer] : rows) {
        SCOPED_TRACE(id);
        // The names are captured again by value because a lambda in C++17 cannot portably capture
        // structured bindings.
        run([&, id = id, mode = mode, answer = answer](recording_controller& s) {
            s.messages.clear();
            s.SetStarting(mode);
            s.WaitingForRemote = true;
            s.OnWrapperMessage(id, 0, "");
            // The answer is itself a stop message for the other side. It must go out just once,
            // while a mode was active; otherwise two controllers would answer each other without
            // end.
            EXPECT_EQ(s.messages, (std::vector<sent>{{answer, 0, ""}}));
            EXPECT_FALSE(s.WaitingForRemote);
            EXPECT_FALSE(s.IsRemotingActive(eRunningMode_Viewer) || s.IsRemotingActive(eRunningMode_Server));
            s.messages.clear();
            s.OnWrapperMessage(id, 0, ""); // nothing active any more: no answer
            EXPECT_TRUE(s.messages.empty());
        });
    }
    // Each of the four rows sends its message twice. A count of 4 and not 8 shows that the second
    // one raised no notice.
    EXPECT_EQ(count_of(eRemoteNotice_RemoteStopped), 4);
}

TEST_F(Session, DataConnReadsTheOlderFormBelowTheProtocolDate) {
    // One data-connection message at a given partner date, with the pair that has to take it up
    // and the start of the identifier which that pair then announces.
    struct row {
        int date;
        std::string text;
        uint32_t pair;
        std::string identifierHead; // the data identifier the relayed side announces
    };
    run([](recording_controller& s) {
        // Pair 2 is put in by hand so that my_pairid=2 has a target. Without it the second row
        // could not tell a pair chosen by key from the main pair.
        s.relayPairs[2] = std::make_shared<local_relay_pair>(&s, 2, eDirectConnUseType_Common);
        s.relayPairs[2]->start();
    });
    // Below the protocol date the text is not split: all of it is the identifier and the main pair
    // takes it, even though it contains my_pairid=2. From the protocol date on the keys count, and
    // my_pairid=0 stands for pair 1.
    const std::vector<row> rows = {
        {static_cast<int>(kProtocolDate) - 1, "identifier=abc&my_pairid=2", 1, "identifier=abc&my_pairid=2"},
        {static_cast<int>(kProtocolDate), "identifier=abc&my_pairid=2&partner_pairid=3", 2, "abc"},
        {static_cast<int>(kProtocolDate), "identifier=def&my_pairid=0&partner_pairid=3", 1, "def"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        run([&](recording_controller& s) {
            // Empties the flags of the earlier row, so a flag found below was set by this message
            // and the other pairs can be required to have none.
            for (auto& p : s.relayPairs)
                p.second->m_strConnFlag.clear();
            s.partnerVersionDate = r.date;
            s.OnWrapperMessage(7998, 0, r.text);
            for (auto& p : s.relayPairs) {
                // The flag is the letter f, then the identifier, then possibly more, so only the
                // start is compared: for "abc" the first four characters must be "fabc".
                const std::string& flag = p.second->m_strConnFlag;
                if (p.first == r.pair)
                    EXPECT_EQ(flag.substr(0, 1 + r.identifierHead.size()), "f" + r.identifierHead);
                else
                    EXPECT_TRUE(flag.empty());
            }
        });
    }
}

TEST_F(Session, RelaySettingsAnnounceThisSidesPorts) {
    // One 8037 with this side's answers, and the 8038 that has to follow. As serves comes last and
    // defaults to true, the rows that leave it out describe the serving side.
    struct row {
        const char* name;
        std::string settings;
        int forbidLocal;
        answers a;
        std::string expected; // the 8038 text, empty when none is sent
        bool ftpStarted;
        bool serves = true; // the front-end started the file transfer as the serving side
    };
    // Everything available: a listener on 4000, a mapped port 5000, TLS and an FTP server on 2121.
    // Rows that use it differ from each other just in the settings and the local choices.
    const answers all{4000, 5000, true, true, true, 2121};
    const std::string tail = "&partnerlocalssl=1&partnerfileport=";
    // The file port is announced, and the FTP server started, only when g is exactly 1, the
    // transfer is not refused locally and this side serves files. The settings d=1 and c=1 turn
    // the UPnP and direct flags to 0 while the ports are still named. Without a listener or a
    // mapping both flags are 0 too, although the manager's answers would allow them. An auth list
    // that does not contain the relay host in use stops the announcement altogether.
    const std::vector<row> rows = {
        {"file transfer on", "g=1&mylocalip=10.0.0.2", 0, all,
         "partnerlocalport=4000&partnerpublicport=5000&partneridentityid=%ID%&partnersupportupnp=1"
         "&partnersupportdirect=1" + tail + "2121",
         true},
        {"file transfer refused locally", "g=1", 1, all,
         "partnerlocalport=4000&partnerpublicport=5000&partneridentityid=%ID%&partnersupportupnp=1"
         "&partnersupportdirect=1" + tail + "0",
         false},
        {"file transfer value 2", "g=2", 0, all,
         "partnerlocalport=4000&partnerpublicport=5000&partneridentityid=%ID%&partnersupportupnp=1"
         "&partnersupportdirect=1" + tail + "0",
         false},
        {"UPnP and direct forbidden", "d=1&c=1", 0, all,
         "partnerlocalport=4000&partnerpublicport=5000&partneridentityid=%ID%&partnersupportupnp=0"
         "&partnersupportdirect=0" + tail + "0",
         false},
        {"no listener, no mapping", "", 0, answers{0, 0, false, true, true, 0},
         "partnerlocalport=0&partnerpublicport=0&partneridentityid=%ID%&partnersupportupnp=0"
         "&partnersupportdirect=0&partnerlocalssl=0&partnerfileport=0",
         false},
        {"relay server outside the auth list", "l=10.9.9.9|1|&g=1", 0, all, "", false},
        {"file transfer not started as the serving side", "g=1&mylocalip=10.0.0.2", 0, all,
         "partnerlocalport=4000&partnerpublicport=5000&partneridentityid=%ID%&partnersupportupnp=1"
         "&partnersupportdirect=1" + tail + "0",
         false, false},
    };
    const std::string id = std::to_string(c->getControllerId());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string expected = r.expected;
        // The controller id is not known when the rows are written, so it is filled in here. The
        // row that expects no message has no mark to replace.
        if (auto at = expected.find("%ID%"); at != std::string::npos)
            expected.replace(at, 4, id);
        run([&](recording_controller& s) {
            s.answer = r.a;
            s.ftpStarted = false;
            s.forbidcargohold_by_local = r.forbidLocal;
            s.servesFiles = r.serves;
            s.messages.clear();
            s.OnWrapperMessage(8037, 0, r.settings);
            if (expected.empty()) {
                EXPECT_TRUE(s.messages.empty());
            } else {
                // The key of this session's direct heads goes first, fresh with each announcement, then the word
                // that this side answers presence probes.
                const std::string key = s.directAttempts.key();
                EXPECT_EQ(key.size(), 64u);
                EXPECT_EQ(s.messages, (std::vector<sent>{{8038, 0, "directkey=" + key + "&presence=1&" + expected}}));
            }
            EXPECT_EQ(s.ftpStarted, r.ftpStarted);
        });
    }
    // Just one row has a relay host outside its list, so the other rows must not have raised this
    // notice.
    EXPECT_EQ(count_of(eRemoteNotice_NotInAuthList), 1);
}

TEST_F(Session, RelaySettingsAreReadByKey) {
    run([](recording_controller& s) {
        // Each key is a single letter, and its place in the text has no meaning: b comes before a
        // here, and a still gives the partner's public address. The flags d and c differ on
        // purpose, so a swap of the two would show, and so do the numbers i=3 and j=250 for the
        // count and the interval.
        s.OnWrapperMessage(8037, 0, "b=1.2.3.4&a=5.6.7.8&d=1&c=0&e=1&f=1&h=1&i=3&j=250&g=1&k=1&m=Ti&l=&mylocalip=10.0.0.2");
        EXPECT_EQ(s.getMyLocalIp(), "10.0.0.2");
        EXPECT_EQ(s.partnerpublicip, "5.6.7.8");
        EXPECT_TRUE(s.forbidupnp);
        EXPECT_FALSE(s.forbiddirect);
        EXPECT_TRUE(s.directsslwithset);
        EXPECT_TRUE(s.enablereconnect);
        EXPECT_EQ(s.reconnecttimes, 3);
        EXPECT_EQ(s.reconnectinterval, 250);
        EXPECT_EQ(s.titlePrefix, L"Ti");
        // "d" is "1" exactly: another value is not a flag.
        s.OnWrapperMessage(8037, 0, "d=2&h=yes");
        // Both flags were true after the first message. The second one clears them, so flags
        // follow the latest 8037 and do not add up over time.
        EXPECT_FALSE(s.forbidupnp);
        EXPECT_FALSE(s.enablereconnect);
    });
}

TEST_F(Session, CommonChannelRequestCreatesTheNextPairAndAnswers) {
    run([](recording_controller& s) {
        s.answer.ftpPort = 2121;
        s.servesFiles = true;
        // This starts the recorded FTP server, which the next request depends on: a port that is
        // not the running server's is refused without an answer.
        s.OnWrapperMessage(8037, 0, "g=1&mylocalip=10.0.0.2");
        // Uses up id 2, so the next pair must be 3. The partner's own number 7 has no influence on
        // the id chosen here.
        s.GetNewRelayPairId(); // pair 2 was handed out before
        s.messages.clear();
        s.OnWrapperMessage(8046, 0, "dstport=2121&partner_pairid=7");
        ASSERT_EQ(s.messages.size(), 1u);
        // The ids are written from the receiver's point of view: my_pairid is the partner's 7,
        // partner_pairid the new pair on this side. On arrival the partner can look up its own
        // pair by my_pairid.
        EXPECT_EQ(s.messages[0], (sent{8047, 0, "my_pairid=7&partner_pairid=3"}));
        auto pair = s.findPair(3);
        ASSERT_TRUE(pair);
        // The name starts with 1 for a pair the partner asked for and with 0 for one opened from
        // this side, followed by the pair id in three digits and the controller id in five.
        EXPECT_EQ(pair->m_strName, "1common003-" + pid5(s.getControllerId()));
        EXPECT_EQ(pair->m_nLocalPort, 2121);
        EXPECT_EQ(pair->m_nPartnerPairId, 7u);
        EXPECT_EQ(pair->m_eUseType, eDirectConnUseType_Common);
    });
}

TEST_F(Session, LocalClientConnectionOpensACommonPair) {
    run([](recording_controller& s) {
        // Stands for a local program connecting to port 2121. No real connection is needed, as the
        // test looks only at the messages and the pair.
        s.OnLocalPortConnected(nullptr, 2121);
        // The request for this connection, then one for a spare pair that the next connection takes.
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=2121&partner_pairid=2"},
                                                 {8046, 0, "dstport=0&partner_pairid=3&spare=1"}}));
        auto pair = s.findPair(2);
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->m_strName, "0common002-" + pid5(s.getControllerId()));
        // The connection belongs to the pair at once, before the partner has answered the request.
        EXPECT_TRUE(pair->m_isLocalConnSet);
        // The partner's answer: on this (non-supporter) side only the partner pair is recorded.
        s.messages.clear();
        // The partner answers for pair 2 and names its own pair 5. Nothing is sent back, so the
        // exchange ends here.
        s.OnWrapperMessage(8047, 0, "my_pairid=2&partner_pairid=5");
        EXPECT_EQ(pair->m_nPartnerPairId, 5u);
        EXPECT_TRUE(s.messages.empty());
    });
}

// The client's side: a spare is taken only once the partner has answered it (a partner that keeps no spares
// never does), by one connection, which names it and its port; a new spare follows; the session's end stops
// the spare nobody took.
TEST_F(Session, ClientConnectionsTakeTheAnsweredSpare) {
    run([](recording_controller& s) {
        s.OnLocalPortConnected(nullptr, 2121); // pair 2, spare 3
        s.messages.clear();
        // The spare that is still on its way counts as one, so this connection asks for its own
        // pair 4 and for no further spare.
        s.OnLocalPortConnected(nullptr, 2122); // spare 3 not answered yet: a pair of its own
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=2122&partner_pairid=4"}}));
        s.OnWrapperMessage(8047, 0, "my_pairid=3&partner_pairid=9&spare=1");
        s.messages.clear();
        s.OnLocalPortConnected(nullptr, 2123);
        // A request that takes a spare carries both ids: the local spare 3 and, as my_pairid, the
        // 9 that the partner gave in its answer. This tells it apart from a request for a new
        // pair. Pair 5 then refills the stock.
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=2123&partner_pairid=3&my_pairid=9"},
                                                 {8046, 0, "dstport=0&partner_pairid=5&spare=1"}}));
        ASSERT_TRUE(s.findPair(3));
        EXPECT_TRUE(s.findPair(3)->m_isLocalConnSet);
        EXPECT_FALSE(s.findPair(3)->isIdleSpare());
        ASSERT_TRUE(s.findPair(5));
        EXPECT_TRUE(s.findPair(5)->isIdleSpare());
        // Ending the session removes the spare, which has no connection that could ever end it.
        // Pair 3 has one and is left to finish with it.
        s.DisConnect();
        EXPECT_FALSE(s.findPair(5));
        EXPECT_TRUE(s.findPair(3)) << "a pair in use ends with its connections";
    });
}

// A direct common pair stands only some three round trips after its open, later than the client's next data
// connection: once a pair went direct the client's side keeps two spares, a connection takes one whose link
// stands before an older one still on its way, and a connection that finds none answered opens a pair of its own.
TEST_F(Session, DirectPairsKeepTwoSparesAndTheStandingOneIsTakenFirst) {
    run([](recording_controller& s) {
        // Pair ids are handed out in order, so the numbers below can be followed: 2 for this
        // connection, 3 for its spare, then 4 to 9 as pairs and spares are opened.
        s.OnLocalPortConnected(nullptr, 2121); // pair 2, spare 3
        s.OnWrapperMessage(8047, 0, "my_pairid=2&partner_pairid=8");
        s.messages.clear();
        s.OnDirectConnResult(true, true, false, nullptr, 2, 8);
        // The first pair to go direct raises the stock from one spare to two. Spare 3 is still
        // there, so a single request for 4 fills it up.
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=0&partner_pairid=4&spare=1"}}));
        // Both spares are answered now, so either could be taken. The event two lines down makes
        // the difference, as it reports the link of pair 4 and not of 3.
        s.OnWrapperMessage(8047, 0, "my_pairid=3&partner_pairid=9&spare=1");
        s.OnWrapperMessage(8047, 0, "my_pairid=4&partner_pairid=10&spare=1");
        s.OnDataNetEvent(false, 2007, 0, "my_pairid=4&partner_pairid=10"); // spare 4's direct link stands
        ASSERT_TRUE(s.findPair(4));
        EXPECT_TRUE(s.findPair(4)->isIdleSpare());
        s.messages.clear();
        s.OnDirectConnResult(true, true, false, nullptr, 4, 10);
        EXPECT_TRUE(s.messages.empty()) << "a later direct pair opens no third spare";
        s.OnLocalPortConnected(nullptr, 2122);
        // Pair 4 goes before the older 3 because its link already stands. Its place in the stock
        // is filled by 5, which leaves 3 and 5 waiting.
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=2122&partner_pairid=4&my_pairid=10"},
                                                 {8046, 0, "dstport=0&partner_pairid=5&spare=1"}}));
        s.messages.clear();
        s.OnLocalPortConnected(nullptr, 2123); // the older spare, answered but not standing yet
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=2123&partner_pairid=3&my_pairid=9"},
                                                 {8046, 0, "dstport=0&partner_pairid=6&spare=1"}}));
        s.messages.clear();
        s.OnLocalPortConnected(nullptr, 2124); // spares 5 and 6 not answered: a pair of its own
        // Two spares are already on their way, so no further one is asked for. Only pair 7 is
        // requested.
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=2124&partner_pairid=7"}}));
        // The end of spare 5 leaves just 6 in the stock. The next connection therefore opens its
        // own pair 8, since 6 is unanswered, and 9 brings the stock back to two.
        s.OnDataNetEvent(false, 2003, 0, "my_pairid=5&partner_pairid=0&forcommon=1"); // spare 5 ends
        s.messages.clear();
        s.OnLocalPortConnected(nullptr, 2125);
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=2125&partner_pairid=8"},
                                                 {8046, 0, "dstport=0&partner_pairid=9&spare=1"}}));
        s.DisConnect();
        // The spares 6 and 9 are the two left in the stock at this point, one from before the loss
        // of 5 and one from after it; both must go with the session.
        EXPECT_FALSE(s.findPair(6));
        EXPECT_FALSE(s.findPair(9));
    });
}

// A command channel that drops gives up the spare that waits: its far end may be gone with the partner's spares,
// and a connection that took it would find nothing behind it. The next connection opens a pair and a spare anew.
TEST_F(Session, ADroppedCommandChannelGivesUpTheWaitingSpare) {
    run([](recording_controller& s) {
        // Cuts the id out of a spare request: it goes to the character after "pairid=", and stoul
        // stops at the following &. For "dstport=0&partner_pairid=3&spare=1" it returns 3. A
        // message that is not a spare request is reported as a failure.
        const auto spare_of = [](const sent& m) { // "dstport=0&partner_pairid=N&spare=1"
            EXPECT_NE(m.text.find("spare=1"), std::string::npos) << m.text;
            return static_cast<uint32_t>(std::stoul(m.text.substr(m.text.find("pairid=") + 7)));
        };
        s.OnLocalPortConnected(nullptr, 2121); // a pair, then a spare
        ASSERT_EQ(s.messages.size(), 2u);
        uint32_t spare = spare_of(s.messages[1]);
        // The command channel can be lost with either of these events, and each must give up the
        // spare. The second round uses the spare opened at the end of the first.
        for (const int event : {1005, 1003}) {
            SCOPED_TRACE(event);
            // The spare has to be answered first. An unanswered one would not be taken anyway, and
            // the test would then pass for the wrong reason.
            s.OnWrapperMessage(8047, 0, "my_pairid=" + std::to_string(spare) + "&partner_pairid=9&spare=1");
            ASSERT_TRUE(s.findPair(spare));
            s.OnCmdNetEvent(event, 0, "");
            EXPECT_FALSE(s.findPair(spare));
            s.messages.clear();
            s.OnLocalPortConnected(nullptr, 2122); // a pair of its own, then a fresh spare
            ASSERT_EQ(s.messages.size(), 2u);
            // Without my_pairid the request asks for a new pair, which shows that the old spare
            // was not used.
            EXPECT_EQ(s.messages[0].text.find("my_pairid"), std::string::npos) << s.messages[0].text;
            spare = spare_of(s.messages[1]);
        }
    });
}

// The serving side: a spare is answered and built without a port; the request that takes it names the port,
// which is checked like any other; a refused one, or a second taking, ends the spare.
TEST_F(Session, PartnerSpareWaitsForTheRequestThatTakesIt) {
    // One request that takes a spare: 2121 is the FTP server's port and is accepted, 2222 and 0
    // are not and cost the partner its spare.
    struct row {
        int use_port; // the port the taking request names
        bool kept;    // the spare stands with that port afterwards
    };
    for (const row& r : {row{2121, true}, row{2222, false}, row{0, false}}) {
        SCOPED_TRACE(r.use_port);
        run([&](recording_controller& s) {
            s.answer.ftpPort = 2121;
            s.servesFiles = true;
            s.OnWrapperMessage(8037, 0, "g=1&mylocalip=10.0.0.2");
            // Draws an id to learn where the count stands. As ids go up by one, the spare made
            // next gets the id after it.
            const uint32_t id = s.GetNewRelayPairId() + 1;
            s.messages.clear();
            s.OnWrapperMessage(8046, 0, "dstport=0&partner_pairid=7&spare=1");
            ASSERT_FALSE(s.messages.empty());
            // The answer repeats spare=1, so the partner can tell that this side keeps spares.
            EXPECT_EQ(s.messages[0], (sent{8047, 0, "my_pairid=7&partner_pairid=" + std::to_string(id) + "&spare=1"}));
            auto pair = s.findPair(id);
            ASSERT_TRUE(pair);
            // The pair stands without a local port, so it cannot lead anywhere until a request has
            // named one and passed the check.
            EXPECT_FALSE(pair->m_isLocalPortExist);
            EXPECT_TRUE(pair->isIdleSpare());
            // Here my_pairid is the spare on this side, because the text is written for its
            // receiver. Partner pair 7 is the same as when the spare was requested.
            const std::string use =
                "dstport=" + std::to_string(r.use_port) + "&partner_pairid=7&my_pairid=" + std::to_string(id);
            s.OnWrapperMessage(8046, 0, use);
            if (!r.kept) {
                EXPECT_FALSE(s.findPair(id));
                // Leaves only the lambda. The loop goes on with the next port.
                return;
            }
            EXPECT_TRUE(pair->m_isLocalPortExist);
            EXPECT_EQ(pair->m_nLocalPort, r.use_port);
            // The very same request again. The spare is no longer idle, so it ends, and the
            // partner cannot point a pair in use at a port a second time.
            s.OnWrapperMessage(8046, 0, use);
            EXPECT_FALSE(s.findPair(id)) << "a spare is taken once";
        });
    }
}

// A partner that floods requests for pairs gets no more than the session's cap of pairs, open or pending: the
// requests over it are refused without an answer and logged once per interval; a pair that ends makes room, and
// a request that takes a spare already made into use is not a new pair.
TEST_F(Session, PartnerPairsStopAtTheCap) {
    // Replaces the fixture's settings with a cap of three pairs. It goes in before the session
    // makes its first partner pair; the last line of the test loads the fixture's settings again.
    controltest::settings_env capped(controltest::kKey, "partner_pairs_max=3\n");
    testsupport::log_capture log;
    run([](recording_controller& s) {
        s.answer.ftpPort = 2121;
        s.servesFiles = true;
        s.OnWrapperMessage(8037, 0, "g=1&mylocalip=10.0.0.2");
        // Counts the pairs made for the partner by the leading 1 of their names. Pair 1 is the
        // main pair and is left out whatever its name.
        const auto partner_pairs = [&s] {
            int n = 0;
            for (const auto& [id, pair] : s.relayPairs)
                n += id != 1 && pair->m_strName[0] == '1';
            return n;
        };
        s.OnWrapperMessage(8046, 0, "dstport=2121&partner_pairid=50");
        // The request before the loop took one of the three places, so the spares 100 and 101 fill
        // the rest. The other 198 are refused, as is the ordinary request 51 after them.
        for (int i = 0; i < 200; ++i)
            s.OnWrapperMessage(8046, 0, "dstport=0&partner_pairid=" + std::to_string(100 + i) + "&spare=1");
        s.OnWrapperMessage(8046, 0, "dstport=2121&partner_pairid=51");
        EXPECT_EQ(partner_pairs(), 3);
        std::vector<std::string> answered;
        // Keeps the first field of each 8047, which is the partner's own id. The list shows both
        // which requests were accepted and that the refused ones got no answer.
        for (const auto& m : s.messages)
            if (m.id == 8047)
                answered.push_back(m.text.substr(0, m.text.find('&')));
        EXPECT_EQ(answered, (std::vector<std::string>{"my_pairid=50", "my_pairid=100", "my_pairid=101"}));
        // The partner knows the spare as 101. The request below needs the id on this side, so the
        // pair is looked up by its partner id.
        uint32_t spare = 0;
        for (const auto& [id, pair] : s.relayPairs)
            if (pair->m_nPartnerPairId == 101)
                spare = id;
        ASSERT_NE(spare, 0u);

        // Taking a spare into use makes no pair; a pair that ends makes room for the next request.
        s.OnWrapperMessage(8046, 0, "dstport=2121&partner_pairid=101&my_pairid=" + std::to_string(spare));
        EXPECT_TRUE(s.findPair(spare)->m_isLocalPortExist);
        // Event 2003 with forcommon=1 ends this one pair. The count falls to 2, so the request for
        // 400 is accepted and the cap is reached again.
        s.OnDataNetEvent(false, 2003, 0, "my_pairid=" + std::to_string(spare) + "&partner_pairid=101&forcommon=1");
        EXPECT_EQ(partner_pairs(), 2);
        s.messages.clear();
        s.OnWrapperMessage(8046, 0, "dstport=0&partner_pairid=400&spare=1");
        ASSERT_FALSE(s.messages.empty());
        EXPECT_EQ(s.messages[0].text.substr(0, 13), "my_pairid=400");
        EXPECT_EQ(partner_pairs(), 3);
    });
    std::size_t refusals = 0;
    for (const auto& line : log.lines())
        refusals += line.find("the partner's pairs are at their limit") != std::string::npos;
    // 199 requests were refused in a moment, far less than the logging interval, so they leave one
    // line. Otherwise a flood of requests would become a flood in the log.
    EXPECT_EQ(refusals, 1u) << log.text();
    // The configuration is one object for the whole process, so the cap would otherwise stay in
    // force after this test.
    remote_config::instance()->initConfig(env.home().str() + "serverset.ini"); // the fixture's settings again
}

// An open sent just before the command channel was taken for dead is lost with it: once the partner's date comes
// on the new channel the unanswered open goes again, the partner answers a repeated open with the pair it made
// for the first one, and a second answer builds nothing more.
TEST_F(Session, UnansweredOpenGoesAgainOnTheNewChannelAndIsAnsweredOnce) {
    run([](recording_controller& s) {
        // The request for 2 stays unanswered on purpose. The second connection cannot use spare 3,
        // as that has no answer either, and so gets pair 4.
        s.OnLocalPortConnected(nullptr, 2121); // pair 2, its open lost (3 is the spare opened after it)
        s.OnLocalPortConnected(nullptr, 2122); // pair 4, answered
        s.OnWrapperMessage(8047, 0, "my_pairid=4&partner_pairid=9");
        s.messages.clear();
        // The partner's date on the new channel is the sign to repeat open requests. Just pair 2
        // qualifies: pair 4 was answered, and nobody waits for spare 3.
        s.OnWrapperMessage(8048, kProtocolDate, "");
        EXPECT_EQ(s.messages, (std::vector<sent>{{8046, 0, "dstport=2121&partner_pairid=2"}}));
        s.OnWrapperMessage(8047, 0, "my_pairid=2&partner_pairid=6");
        EXPECT_EQ(s.findPair(2)->m_nPartnerPairId, 6u);
        s.OnWrapperMessage(8047, 0, "my_pairid=2&partner_pairid=7"); // the answer to the first copy, late
        // The first answer wins. Changing 6 to 7 here would tie the running pair to another pair
        // on the partner's side.
        EXPECT_EQ(s.findPair(2)->m_nPartnerPairId, 6u);
        s.messages.clear();
        // A further date finds every connection answered, so nothing is repeated.
        s.OnWrapperMessage(8048, kProtocolDate, "");
        EXPECT_TRUE(s.messages.empty()) << s.messages.size();
    });
    // The same controller now plays the other side, the one that receives an open twice.
    run([](recording_controller& s) {
        s.answer.ftpPort = 2121;
        s.servesFiles = true;
        s.OnWrapperMessage(8037, 0, "g=1&mylocalip=10.0.0.2");
        s.messages.clear();
        s.OnWrapperMessage(8046, 0, "dstport=2121&partner_pairid=7");
        const auto first = s.messages;
        ASSERT_EQ(first.size(), 1u);
        // Drawing an id gives the one after the last pair made, so one less is the pair of the
        // first open.
        const uint32_t made = s.GetNewRelayPairId() - 1; // the pair of the first open
        s.messages.clear();
        s.OnWrapperMessage(8046, 0, "dstport=2121&partner_pairid=7");
        // The repeated open gets the same answer word for word, with the same pair id. The partner
        // can use whichever of the two answers arrives.
        EXPECT_EQ(s.messages, first);
        EXPECT_EQ(first[0].text, "my_pairid=7&partner_pairid=" + std::to_string(made));
        EXPECT_FALSE(s.findPair(made + 1)) << "a second pair for the same open";
    });
}

TEST_F(Session, CommandChannelUpSendsDateThenCoreThenNotices) {
    run([](recording_controller& s) {
        s.mylocalip = "10.0.0.2";
        s.OnCmdNetEvent(1001, 0, "");
        // The date goes first, as the partner needs it to know how to read what follows. The 8035
        // then carries the core number and this side's local address.
        EXPECT_EQ(s.messages, (std::vector<sent>{{8048, kProtocolDate, ""}, {8035, 2, "10.0.0.2"}}));
        EXPECT_TRUE(s.IsConnected());
    });
    ASSERT_EQ(count_of(eRemoteNotice_Connected), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Path choice and direct attempts

TEST_F(Session, PathChoiceTakesTheFirstKindThatApplies) {
    // One choice of data path. The counts are the failures already noted for each kind, and
    // connects tells whether this side should connect itself or leave that to the partner.
    struct row {
        const char* name;
        bool forbidDirect, forbidUpnp;
        answers a;
        int partnerDirect, partnerUpnp;
        std::map<eDataNetConnState, int> counts;
        std::vector<sent> expected;
        int connects; // outgoing direct connections started
    };
    const std::string id = std::to_string(c->getControllerId());
    // The end shared by the 8039 and 8040 texts that invite the partner to connect: this side's
    // id, its TLS flag and the main pair on both sides.
    const std::string ids = "&partneridentityid=" + id + "&partnerlocalssl=0&my_pairid=1&partner_pairid=1";
    const answers direct{4000, 0, false, true, false, 0};
    const answers upnp{0, 5000, false, false, true, 0};
    // The order is: listen locally, connect locally, listen on the mapped port, connect to the
    // partner's mapped port, relay. A kind is passed over when it is forbidden, when its ports or
    // the partner's support are missing, or when it has failed 15 times; at 14 it is still tried.
    // The relay is the last resort and has no limit, so even a count of 99 does not rule it out.
    // In 8039 and 8040 the parameter 1 means that this side listens, 0 that it connects.
    const std::vector<row> rows = {
        {"listen locally", false, false, direct, 1, 1, {}, {{8039, 1, "partnerlocalport=4000" + ids}}, 0},
        {"kind 1 at 14 drops still tried", false, false, direct, 1, 1, {{eDataNetConnState_LocalDirect, 14}},
         {{8039, 1, "partnerlocalport=4000" + ids}}, 0},
        {"kind 1 at 15 drops: connect locally", false, false, direct, 1, 1, {{eDataNetConnState_LocalDirect, 15}},
         {{8039, 0, ""}}, 1},
        {"no listener: connect locally", false, false, answers{0, 0, false, true, false, 0}, 1, 0, {},
         {{8039, 0, ""}}, 1},
        {"not on one network: connect locally", false, false, answers{4000, 0, false, false, false, 0}, 1, 0, {},
         {{8039, 0, ""}}, 1},
        {"direct forbidden: listen on the mapped port", true, false, upnp, 1, 1, {},
         {{8040, 1, "partnerpublicport=5000" + ids}}, 0},
        {"direct forbidden, no mapping: connect to the partner's", true, false, answers{}, 1, 1, {},
         {{8040, 0, ""}}, 1},
        {"kind 8 worn out: relayed", true, false, answers{}, 1, 1, {{eDataNetConnState_UpnpConnect, 15}},
         {{7998, 0, ""}}, 0},
        {"all forbidden: relayed", true, true, answers{4000, 5000, false, true, true, 0}, 1, 1, {},
         {{7998, 0, ""}}, 0},
        {"relayed even when its own count is high", true, true, answers{}, 0, 0, {{eDataNetConnState_Transfer, 99}},
         {{7998, 0, ""}}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        run([&](recording_controller& s) {
            // Choosing the path is the supporter's part, and the failure counts bind that side
            // alone.
            s.asSupporter = true;
            s.forbiddirect = r.forbidDirect;
            s.forbidupnp = r.forbidUpnp;
            s.answer = r.a;
            s.partnersupportdirect = r.partnerDirect;
            s.partnersupportupnp = r.partnerUpnp;
            // The controller is shared by all rows, so a kind worn out in one row would be passed
            // over in the next.
            for (auto& e : s.directAttempts.failures())
                e.second = 0;
            for (const auto& e : r.counts)
                s.directAttempts.failures()[e.first] = e.second;
            std::vector<sent> m;
            std::vector<direct_call> d;
            // Throws away what was recorded before, so the second take() shows just this choice.
            s.take(m, d);
            s.buildDataChannel(1, 1);
            s.take(m, d);
            ASSERT_EQ(m.size(), r.expected.size());
            for (std::size_t i = 0; i < m.size(); ++i) {
                EXPECT_EQ(m[i].id, r.expected[i].id);
                EXPECT_EQ(m[i].param, r.expected[i].param);
                if (m[i].id == 7998) // the data identifier is fresh each time
                    EXPECT_NE(m[i].text.find("&my_pairid=1&partner_pairid=1"), std::string::npos) << m[i].text;
                else
                    EXPECT_EQ(m[i].text, r.expected[i].text);
            }
            int connects = 0;
            for (const auto& call : d)
                connects += call.what == "connect";
            EXPECT_EQ(connects, r.connects);
            // The listen side waits for the partner before telling it.
            if (!m.empty() && m[0].param == 1) {
                ASSERT_FALSE(d.empty());
                EXPECT_EQ(d.front().what, "expect");
            }
            // An attempt left open would reach its time limit during a later row and send messages
            // there.
            s.cancelDirectAttempts();
            s.take(m, d);
        });
    }
}

TEST_F(Session, FailedKindsAreForbiddenAndTheNextTriedAtOnce) {
    run([](recording_controller& s) {
        // Both sides offer everything, so the choice starts with kind 1 and each failure moves it
        // one step on: 1, 2, 4, 8 and then the relay. The addresses and ports differ, so the
        // records show which path was taken.
        s.asSupporter = true;
        s.answer = {4000, 5000, false, true, true, 0};
        s.partnersupportdirect = 1;
        s.partnersupportupnp = 1;
        s.partnerlocalip = "10.0.0.3";
        s.partnerlocalport = 4100;
        s.partnerpublicip = "5.6.7.8";
        s.partnerpublicport = 4200;
        std::vector<sent> m;
        std::vector<direct_call> d;
        s.buildDataChannel(1, 1);
        s.take(m, d);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].id, 8039);
        // The partner could not connect to this side's listener (kind 1).
        s.OnWrapperMessage(8041, 0, "forupnp=0&forconn=0&my_pairid=0&partner_pairid=0");
        // 1000 lies far above the 15 failures at which a kind is given up, so one failed attempt
        // closes it at once. Dropped connections, in contrast, are counted one by one.
        EXPECT_EQ(s.directAttempts.failures()[eDataNetConnState_LocalDirect], 1000);
        s.take(m, d);
        EXPECT_EQ(m, (std::vector<sent>{{8039, 0, ""}}));
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[0].what, "cancel"); // the listen wait of the failed attempt
        EXPECT_EQ(d[1].what, "connect");
        EXPECT_EQ(d[1].ip, "10.0.0.3");
        EXPECT_EQ(d[1].port, 4100);
        // This side's connect failed (kind 2): on to the mapped port.
        s.OnDirectConnResult(false, true, false, nullptr, 1, 1);
        s.take(m, d);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].id, 8040);
        EXPECT_EQ(m[0].param, 1u);
        // A repeated report of the kind-2 failure is not a second attempt.
        s.OnDirectConnResult(false, true, false, nullptr, 1, 1);
        s.take(m, d);
        EXPECT_TRUE(m.empty());
        // The partner failed on the mapped port (kind 4), then this side's connect to the partner's (kind 8).
        s.OnWrapperMessage(8041, 0, "forupnp=1&forconn=0&my_pairid=1&partner_pairid=1");
        s.take(m, d);
        // The partner could not reach the mapped port, so the roles change: this side says with
        // parameter 0 that it connects, and uses the partner's public address.
        EXPECT_EQ(m, (std::vector<sent>{{8040, 0, ""}}));
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[1].ip, "5.6.7.8");
        EXPECT_EQ(d[1].port, 4200);
        // The third flag is now true, for UPnP, so this is the failure of kind 8. Nothing direct
        // is left, and the relay message 7998 follows.
        s.OnDirectConnResult(false, true, true, nullptr, 1, 1);
        s.take(m, d);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].id, 7998);
        for (auto kind : {eDataNetConnState_LocalDirect, eDataNetConnState_LocalDirectConnect, eDataNetConnState_Upnp,
                          eDataNetConnState_UpnpConnect})
            EXPECT_EQ(s.directAttempts.failures()[kind], 1000) << kind;
        // The four direct kinds are closed while the relay has no failure noted against it.
        EXPECT_EQ(s.directAttempts.failures()[eDataNetConnState_Transfer], 0);
    });
}

TEST_F(Session, NonSupporterConnectsWhereToldAndReportsItsFailure) {
    run([](recording_controller& s) {
        s.partnerlocalip = "10.0.0.3";
        s.announcedDirect = true;
        std::vector<sent> m;
        std::vector<direct_call> d;
        // Parameter 1 says that the partner listens, so this side has to connect. It confirms with
        // parameter 0 and takes the port from the text, but the address from what the partner
        // announced earlier.
        s.OnWrapperMessage(8039, 1, "partnerlocalport=4100&partneridentityid=9&partnerlocalssl=1&my_pairid=0&partner_pairid=0");
        s.take(m, d);
        EXPECT_EQ(m, (std::vector<sent>{{8039, 0, ""}}));
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].what, "connect");
        EXPECT_EQ(d[0].port, 4100);
        // The message named pair 0, which is read as the main pair 1.
        EXPECT_EQ(d[0].pair, 1u);
        EXPECT_TRUE(s.resultdirectsslflag);
        // Its connect (kind 2 on this side) failed: the pair waits for the supporter's connect, then it is told.
        s.OnDirectConnResult(false, true, false, nullptr, 0, 0);
        s.take(m, d);
        // The supporter decides what comes next, so the failure is reported to it. The report
        // carries the real ids, although the result came with zeros.
        EXPECT_EQ(m, (std::vector<sent>{{8041, 0, "forupnp=0&forconn=0&my_pairid=1&partner_pairid=1"}}));
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].what, "expect");
        // Failures never forbid anything on this side.
        EXPECT_TRUE(s.canDataNetConnState(eDataNetConnState_LocalDirect));
        // Set to the value that closes a kind for the supporter, to show that the count is not
        // looked at here. The path is the partner's choice, and this side follows it.
        s.directAttempts.failures()[eDataNetConnState_LocalDirect] = 1000;
        EXPECT_TRUE(s.canDataNetConnState(eDataNetConnState_LocalDirect));
        // A success records this side's kind and the ready remote half.
        s.OnDirectConnResult(true, false, true, nullptr, 1, 1);
        EXPECT_EQ(s.eCurrConnState, eDataNetConnState_Upnp);
        EXPECT_EQ(s.remoteChannelReady, 1);
    });
}

TEST_F(Session, DirectAttemptThatNeverHearsBackFallsBack) {
    run([](recording_controller& s) {
        s.asSupporter = true;
        // With these two values the time limit is about 30 ms. They must be set before
        // buildDataChannel, which starts the timer.
        s.directAttempts.fallback_margin = std::chrono::milliseconds(30);
        s.directAttempts.connect_base = std::chrono::milliseconds(0);
        s.answer = {4000, 0, false, true, false, 0};
        s.buildDataChannel(1, 1);
    });
    // Looks again and again without clearing the list, so the relay message is found no matter
    // when the timer sent it.
    ASSERT_TRUE(testsupport::wait_for([&] {
        bool relayed = false;
        run([&](recording_controller& s) {
            for (const auto& m : s.messages)
                relayed = relayed || m.id == 7998;
        });
        return relayed;
    }));
    run([](recording_controller& s) {
        // Silence is treated like a reported failure: the kind is closed, so a later choice does
        // not wait for it again.
        EXPECT_EQ(s.directAttempts.failures()[eDataNetConnState_LocalDirect], 1000);
        bool cancelled = false;
        for (const auto& d : s.directs)
            cancelled = cancelled || d.what == "cancel";
        EXPECT_TRUE(cancelled); // a late connection of the partner finds no waiting pair
        // The partner's late failure report starts nothing more.
        s.messages.clear();
        // The attempt this speaks of is already over. Acting on it would build a second data path
        // beside the relayed one.
        s.OnWrapperMessage(8041, 0, "forupnp=0&forconn=0&my_pairid=1&partner_pairid=1");
        EXPECT_TRUE(s.messages.empty());
    });
}

// ---------------------------------------------------------------------------------------------------------
// Data-channel events

TEST_F(Session, DataEventTable) {
    // One event of a data channel. fromLocal tells which half of the pair reports it: the one
    // towards the local program or the one towards the partner. Both the messages sent and the
    // notice codes have to match exactly, in number and order.
    struct row {
        const char* name;
        bool supporter;
        std::function<void(recording_controller&)> before;
        bool fromLocal;
        uint32_t event;
        uint64_t param;
        std::string text;
        std::vector<sent> expected;
        std::vector<int> notices;
        std::function<void(recording_controller&)> check;
    };
    auto nothing = [](recording_controller&) {};
    // Makes the server mode active, for the rows in which an event has to meet a running session.
    auto active = [](recording_controller& s) { s.SetStarting(eRunningMode_Server); };
    // In events 2002 and 2008 the text tells the main pair, "0", from a common one, "1", and the
    // parameter 1 marks a local side that listens. Drops (2003) count against the current kind
    // just when the partner's half reports them for the main pair on the supporter side, as the
    // counts steer its choice of path. A dead link is told to the user on the client's side, under
    // code 13, but not on the serving side.
    const std::vector<row> rows = {
        {"remote ready alone", false, nothing, false, 2008, 0, "0", {}, {},
         [](recording_controller& s) { EXPECT_EQ(s.remoteChannelReady, 1); }},
        {"local ready after remote, the screen program passed", false,
         [](recording_controller& s) {
             // A session in the middle of a reconnection whose remote half is ready and whose
             // screen program has passed. The local half is the last thing missing, so its event
             // ends the reconnection and raises the notice.
             s.SetStarting(eRunningMode_Server);
             s.remoteChannelReady = 1, s.isRetrying = true, s.stopRequested = true, s.screenPassed = true;
         },
         true, 2008, 0, "0", {}, {eRemoteNotice_RemoteSuccess},
         [](recording_controller& s) {
             EXPECT_FALSE(s.isRetrying.load());
             EXPECT_FALSE(s.stopRequested);
         }},
        {"local ready after remote before the screen program passed: the reconnection goes on", false,
         [](recording_controller& s) {
             // The same without screenPassed. Both halves are ready, yet the success is only noted
             // in remoteSuccessWaits until the screen program has passed.
             s.SetStarting(eRunningMode_Server);
             s.remoteChannelReady = 1, s.isRetrying = true;
         },
         true, 2008, 0, "0", {}, {},
         [](recording_controller& s) {
             EXPECT_TRUE(s.isRetrying.load());
             EXPECT_TRUE(s.remoteSuccessWaits);
             // The loop does not reset this flag, so the row does it before the next one starts.
             s.isRetrying = false;
         }},
        {"local listening side ready: no notice", false, nothing, true, 2008, 1, "0", {}, {},
         [](recording_controller& s) { EXPECT_EQ(s.localChannelReady, 1); }},
        {"common pair ready", false, nothing, true, 2008, 0, "1", {}, {},
         [](recording_controller& s) { EXPECT_EQ(s.localChannelReady, 0); }},
        {"main local connect failed", false, active, true, 2002, 0, "0", {{8021, 0, ""}, {8006, 0, ""}},
         {eRemoteNotice_ConnectLocalServerFailed, eRemoteNotice_RemoteStopped}, nothing},
        {"common local connect failed", false, active, true, 2002, 0, "1", {}, {}, nothing},
        {"listening local side failed", false, active, true, 2002, 1, "0", {}, {}, nothing},
        {"direct handshake done", false, nothing, false, 2007, 0, "my_pairid=1&partner_pairid=0",
         {{8042, 0, "my_pairid=1&partner_pairid=1"}}, {}, nothing},
        {"main drop from local: no count", true, active, true, 2003, 0, "my_pairid=1&partner_pairid=1&forcommon=0",
         {}, {}, [](recording_controller& s) { EXPECT_EQ(s.directAttempts.failures()[s.eCurrConnState], 0); }},
        {"main drop from remote on the supporter: counted", true, active, false, 2003, 0,
         "my_pairid=1&partner_pairid=1&forcommon=0", {}, {},
         [](recording_controller& s) { EXPECT_EQ(s.directAttempts.failures()[s.eCurrConnState], 1); }},
        {"main drop from remote on the other side: not counted", false, active, false, 2003, 0,
         "my_pairid=1&partner_pairid=1&forcommon=0", {}, {},
         [](recording_controller& s) { EXPECT_EQ(s.directAttempts.failures()[s.eCurrConnState], 0); }},
        {"common drop removes only its pair", true,
         [](recording_controller& s) {
             s.SetStarting(eRunningMode_Server);
             // Two extra pairs, so the check can show that the event removes the one it names and
             // leaves its neighbour and the main pair alone.
             s.relayPairs[2] = std::make_shared<local_relay_pair>(&s, 2, eDirectConnUseType_Common);
             s.relayPairs[3] = std::make_shared<local_relay_pair>(&s, 3, eDirectConnUseType_Common);
             s.relayPairs[2]->start();
             s.relayPairs[3]->start();
         },
         false, 2003, 0, "my_pairid=2&partner_pairid=5&forcommon=1", {}, {},
         [](recording_controller& s) {
             EXPECT_FALSE(s.findPair(2));
             EXPECT_TRUE(s.findPair(3));
             EXPECT_TRUE(s.findPair(1));
             EXPECT_EQ(s.directAttempts.failures()[s.eCurrConnState], 0);
         }},
        {"a common drop naming pair 1 keeps the main pair", false, nothing, false, 2003, 0, "my_pairid=0&forcommon=1",
         {}, {}, [](recording_controller& s) { EXPECT_TRUE(s.findPair(1)); }},
        {"event 2006", false, nothing, true, 2006, 0, "", {}, {}, nothing},
        // A broken transfer of the embedded FTP server, and a file-transfer connection that the dead-link watch
        // gave up: told on the client's side only, since the serving side reports its own broken transfer.
        {"the embedded server's broken transfer", false, nothing, true, 2009, 0, "direction=upload&path=/a&b.bin",
         {}, {13}, nothing},
        {"a dead file-transfer link on the client's side", true, nothing, false, 2003, 0,
         "my_pairid=2&partner_pairid=5&forcommon=1&deadlink=1", {}, {13}, nothing},
        {"a dead file-transfer link on the serving side", false,
         [](recording_controller& s) { s.servesFiles = true, s.enablecargohold = 1; }, false, 2003, 0,
         "my_pairid=2&partner_pairid=5&forcommon=1&deadlink=1", {}, {},
         [](recording_controller& s) { s.servesFiles = false, s.enablecargohold = 0; }},
        {"a file-transfer connection that ended in order", true, nothing, false, 2003, 0,
         "my_pairid=2&partner_pairid=5&forcommon=1", {}, {}, nothing},
        {"the client's side of a dead file-transfer link, as its remote side says it", true, nothing, false, 2003, 0,
         "my_pairid=3&partner_pairid=3&forcommon=0&deadlink=1", {}, {13}, nothing},
        {"established after the session stopped starts nothing", false, nothing, false, 2005, 0,
         "my_pairid=1&partner_pairid=1", {}, {},
         [](recording_controller& s) { EXPECT_EQ(s.eCurrConnState, eDataNetConnState_Transfer); }},
        {"established for an unknown pair", false, nothing, false, 2005, 0, "my_pairid=8", {}, {},
         [](recording_controller& s) { EXPECT_EQ(s.eCurrConnState, eDataNetConnState_Default); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        run([&](recording_controller& s) {
            s.asSupporter = r.supporter;
            // Clears what earlier rows left: ready halves, waiting notices, the current kind and
            // its failures. This comes before the row's preparation, which may set any of it
            // again.
            s.localChannelReady = s.remoteChannelReady = 0;
            s.screenPassed = s.remoteSuccessWaits = s.peerglassSuccessWaits = false;
            s.eCurrConnState = eDataNetConnState_Default;
            for (auto& e : s.directAttempts.failures())
                e.second = 0;
            r.before(s);
            s.messages.clear();
            s.OnDataNetEvent(r.fromLocal, r.event, r.param, r.text);
            EXPECT_EQ(s.messages, r.expected);
            // Has to run before the modes are cleared below, since it looks at the state the event
            // left behind.
            r.check(s);
            s.ClearRemoting(eRunningMode_Viewer);
            s.ClearRemoting(eRunningMode_Server);
            s.stopRequested = false;
        });
        // Read after run() has returned, when the event has been handled. The codes are compared
        // in order, so for a failed local connect the cause must come before the stop.
        std::vector<int> codes;
        for (const auto& n : notices())
            codes.push_back(n.code);
        EXPECT_EQ(codes, r.notices);
    }
}

TEST_F(Session, TransferFailedNoticeTexts) {
    run([](recording_controller& s) {
        // The path is the last key and holds both & and =. It must come through whole, not cut at
        // "/dir/x".
        s.OnDataNetEvent(true, 2009, 0, "direction=download&path=/dir/x&y=1.bin");
        s.OnDataNetEvent(false, 2003, 0, "my_pairid=4&partner_pairid=6&forcommon=1&deadlink=1");
    });
    const auto n = notices();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].text, L"transferfailed| side=server| direction=download| file=/dir/x&y=1.bin|");
    // For a dead link neither the direction nor the file is known on this side, so the text gives
    // a reason in their place.
    EXPECT_EQ(n[1].text, L"transferfailed| side=client| reason=data link dead|");
}

TEST_F(Session, RemoteSuccessWaitsForTheGateAndNamesTheKindAndPlainWord) {
    run([](recording_controller& s) {
        s.SetStarting(eRunningMode_Server);
        // Sets the kind that the notice has to name, here "direct". The viewer's test further down
        // leaves the default and gets "default".
        s.eCurrConnState = eDataNetConnState_LocalDirect;
        s.OnDataNetEvent(true, 2008, 0, "0");
    });
    EXPECT_TRUE(notices().empty()) << "notice 2 before the screen program passed the gate";
    // The current start number makes this the word on the running start. It releases the notice
    // that the ready channel had to hold back.
    run([](recording_controller& s) { s.onScreenGateOutcome(s.screenStartSeq, true, ""); });
    const auto got = notices();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, L"remotesuccess| conntype=direct| secure=plain|");
}

// ---------------------------------------------------------------------------------------------------------
// The screen program

// A screen program the gate refuses is a failed start, counted toward the reconnect limit: while attempts are
// left the channel's drop reconnects; at the limit (or without reconnection) the side stops as a failed start
// does, with one line naming the cause. The gate's word on an earlier start, or on a stopped side, changes nothing.
TEST_F(Session, AScreenProgramTheGateRefusesIsAFailedStartAtTheReconnectLimit) {
    // One refusal by the gate. refusedBefore is the controller's count of refused starts, used is
    // the count of reconnection attempts; the two can differ, as drops for other reasons use up
    // attempts too.
    struct row {
        const char* name;
        bool reconnect;
        int times;
        int refusedBefore; // refused starts before this one
        bool retrying;
        int used; // the reconnection's own count
        bool earlierStart;
        bool stops;
    };
    // With three attempts a session may be refused three times and stops at the fourth: two before
    // plus this one go on, three before plus this one stop. It stops as well when the attempts are
    // used up by other drops, when none are allowed and when reconnection is off. The last row has
    // the counts of a stop but speaks of an earlier start, so nothing happens.
    const row rows[] = {
        {"first refusal, attempts left", true, 3, 0, false, 0, false, false},
        {"a refusal with attempts left", true, 3, 2, true, 2, false, false},
        {"the refusal after the last attempt", true, 3, 3, true, 3, false, true},
        {"the fourth refusal before the reconnection counted the third", true, 3, 3, true, 2, false, true},
        {"attempts used up by other drops", true, 3, 0, true, 3, false, true},
        {"no attempts at all", true, 0, 0, false, 0, false, true},
        {"reconnection off", false, 3, 0, false, 0, false, true},
        {"the word on an earlier start", true, 3, 3, true, 3, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        testsupport::log_capture log(loghelper::Info);
        run([&](recording_controller& s) {
            s.SetStarting(eRunningMode_Server);
            s.enablereconnect = r.reconnect;
            s.reconnecttimes = r.times;
            s.isRetrying = r.retrying;
            s.nRetryTimes = r.used;
            s.screenRefusals = r.refusedBefore;
            s.messages.clear();
            // Raising the number plays the start of a new screen program. The gate's word counts
            // only with this number, so one less is the word on the start before it.
            const unsigned start = ++s.screenStartSeq;
            s.onScreenGateOutcome(r.earlierStart ? start - 1 : start, false, "no VNC authentication offered");
            const std::vector<sent> stopped = {{8006, 0, ""}};
            EXPECT_EQ(s.messages, r.stops ? stopped : std::vector<sent>());
            // While attempts are left the mode stays active, because the reconnection will need
            // it.
            EXPECT_EQ(s.IsRemotingActive(eRunningMode_Server), !r.stops);
            if (r.stops) {
                EXPECT_FALSE(s.isRetrying.load());
            }
            s.ClearRemoting(eRunningMode_Server);
        });
        std::vector<int> codes;
        for (const auto& n : notices())
            codes.push_back(n.code);
        // Round brackets on purpose: one element with this code. With braces the list would hold
        // two elements, 1 and the code.
        EXPECT_EQ(codes, r.stops ? std::vector<int>(1, eRemoteNotice_RemoteStopped) : std::vector<int>());
        int failed = 0;
        // Expects exactly one line for a stop and none otherwise. Being logged once with its
        // cause, a refusal that ends the session can be found without going through the attempts
        // before it.
        for (const auto& line : log.lines())
            if (line.find("start screenhost failed.") != std::string::npos) {
                ++failed;
                EXPECT_NE(line.find("cause=the screen program did not pass the gate: no VNC authentication offered"),
                          std::string::npos)
                    << line;
                EXPECT_NE(line.find("-PasswordFile"), std::string::npos) << line;
            }
        EXPECT_EQ(failed, r.stops ? 1 : 0);
    }
}

// On the viewer side notice 3 waits for the partner's screen program: its first bytes through the main channel.
TEST_F(Session, PeerglassSuccessWaitsForTheScreensFirstBytes) {
    run([](recording_controller& s) {
        s.isViewer = true;
        s.SetStarting(eRunningMode_Viewer);
        // Both halves are ready and the viewer runs, so the screen itself is the one thing still
        // missing. The reconnection must stay open until then.
        s.localChannelReady = s.remoteChannelReady = 1;
        s.isRetrying = true;
        s.peerglassSuccessWaits = true; // the viewer runs
        s.OnDataNetEvent(true, 2010, 0, "0"); // bytes of the viewer itself prove nothing
        EXPECT_TRUE(s.isRetrying.load());
    });
    EXPECT_TRUE(notices().empty());
    run([](recording_controller& s) {
        // The same event from the partner's half. These bytes came through the main channel, so
        // the partner's screen program is really there.
        s.OnDataNetEvent(false, 2010, 0, "0");
        EXPECT_FALSE(s.isRetrying.load()) << "the reconnection ends once the screen is heard";
        s.ClearRemoting(eRunningMode_Viewer);
        s.isViewer = false;
    });
    const auto got = notices();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, eRemoteNotice_PeerglassSuccess);
    // No path was chosen in this test, so the kind is named "default".
    EXPECT_EQ(got[0].text, L"peerglasssuccess| conntype=default| secure=plain");
}

// ---------------------------------------------------------------------------------------------------------
// Reconnection

TEST_F(Session, LostCommandChannelReconnectsUpToTheLimit) {
    // One setting for reconnection, with the notices that the loss itself has to raise.
    struct row {
        const char* name;
        int times;
        bool enable;
        int reconnecting, disconnected; // notices 8 and 5 after the loss
    };
    // With reconnection on the loss is announced as a reconnection even if no attempt is allowed,
    // and notice 5 comes only when it is off.
    const std::vector<row> rows = {
        {"three attempts", 3, true, 1, 0},
        {"no attempts allowed", 0, true, 1, 0},
        {"reconnection off", 3, false, 0, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        run([&](recording_controller& s) {
            // The rows share the controller, so the count and the flags of the row before have to
            // go, or the limit would be reached too early.
            s.isRetrying = false;
            s.nRetryTimes = 0;
            s.stopRequested = false;
            s.enablereconnect = r.enable;
            s.reconnecttimes = r.times;
            s.reconnectinterval = 10;
            s.isViewer = true;
            s.SetAppChannel(eAppChannel_Remote, false);
            s.SetStarting(eRunningMode_Viewer);
            // The channel has to be up before it can be lost; 1005 is the loss.
            s.OnCmdNetEvent(1001, 0, "");
            s.OnCmdNetEvent(1005, 0, "");
        });
        EXPECT_EQ(count_of(eRemoteNotice_Reconnecting), r.reconnecting);
        EXPECT_EQ(count_of(eRemoteNotice_Disconnected), r.disconnected);
        // Each attempt starts the side again (its mode back in the starting set); a failed connect ends it
        // and, while attempts remain, arms the next.
        for (int attempt = 1; attempt <= r.times && r.enable; ++attempt) {
            // The count is read on the controller's thread, where the timer changes it. Waiting
            // for the exact number works because the next attempt is not armed until the test
            // reports the failure of this one.
            ASSERT_TRUE(testsupport::wait_for([&] {
                int n = 0;
                run([&](recording_controller& s) { n = s.nRetryTimes; });
                return n == attempt;
            }));
            run([](recording_controller& s) {
                EXPECT_TRUE(s.IsRemotingActive(eRunningMode_Viewer));
                // Plays the failed connect of this attempt. While attempts are left it arms the
                // timer again.
                s.OnCmdNetEvent(1002, 0, "");
            });
        }
        // No attempt beyond the limit: the mode stays cleared and the count where it was.
        EXPECT_FALSE(testsupport::wait_for(
            [&] {
                bool again = false;
                run([&](recording_controller& s) { again = s.IsRemotingActive(eRunningMode_Viewer); });
                return again;
            },
            std::chrono::milliseconds(150)));
        run([&](recording_controller& s) {
            // The count stands at the limit and not one above it. With reconnection off it was
            // never touched.
            EXPECT_EQ(s.nRetryTimes, r.enable ? r.times : 0);
            s.ClearRemoting(eRunningMode_Viewer);
        });
    }
}

TEST_F(Session, MainChannelDropSchedulesOnlyForTheFirstHalf) {
    run([](recording_controller& s) {
        s.enablereconnect = true;
        s.reconnecttimes = 2;
        s.reconnectinterval = 10;
        s.SetAppChannel(eAppChannel_Remote, false);
        s.SetStarting(eRunningMode_Server);
        s.OnCmdNetEvent(1001, 0, "");
        // Both halves must be ready, so that each of the two drops below is the end of a half that
        // stood.
        s.localChannelReady = s.remoteChannelReady = 1;
        // Each half reports the same loss. The first starts the reconnection, the second finds it
        // under way and must not start another or raise a second notice.
        s.OnDataNetEvent(false, 2003, 0, "my_pairid=1&partner_pairid=1&forcommon=0");
        s.OnDataNetEvent(true, 2003, 0, "my_pairid=1&partner_pairid=1&forcommon=0");
    });
    EXPECT_EQ(count_of(eRemoteNotice_Reconnecting), 1);
    EXPECT_EQ(count_of(eRemoteNotice_RestartingLocal), 0);
    // The attempt is counted.
    ASSERT_TRUE(testsupport::wait_for([&] {
        // One loss uses one attempt although two halves reported it. Counting both would use up
        // the two allowed attempts at once.
        int n = 0;
        run([&](recording_controller& s) { n = s.nRetryTimes; });
        return n == 1;
    }));
}

TEST_F(Session, StopRequestEndsAPendingReconnection) {
    run([](recording_controller& s) {
        s.enablereconnect = true;
        s.reconnecttimes = 3;
        s.reconnectinterval = 20;
        s.isViewer = true;
        s.SetAppChannel(eAppChannel_Remote, false);
        s.SetStarting(eRunningMode_Viewer);
        s.OnCmdNetEvent(1001, 0, "");
        s.OnCmdNetEvent(1005, 0, "");
        // Called in the same step as the loss, so the 20 ms timer is certainly still pending.
        s.StopRemote(true);
        EXPECT_FALSE(s.isRetrying.load());
    });
    // 150 ms is more than seven times the interval, so a timer that had survived the stop would
    // have counted an attempt.
    EXPECT_FALSE(testsupport::wait_for(
        [&] {
            int n = 0;
            run([&](recording_controller& s) { n = s.nRetryTimes; });
            return n > 0;
        },
        std::chrono::milliseconds(150)));
    // A later loss after the stop request gives notice 5, no reconnection.
    run([](recording_controller& s) { s.OnCmdNetEvent(1005, 0, ""); });
    // The first loss raised the reconnection notice instead, so the single notice 5 belongs to the
    // loss after the stop.
    EXPECT_EQ(count_of(eRemoteNotice_Disconnected), 1);
}

TEST_F(Session, NoTimerRunsIntoAControllerThatIsGone) {
    // Watches the controller without keeping it alive, so the test can tell when it is really
    // gone.
    std::weak_ptr<recording_controller> weak = c;
    run([](recording_controller& s) {
        s.enablereconnect = true;
        s.reconnecttimes = 3;
        s.reconnectinterval = 30;
        s.asSupporter = true;
        // Shortens the fallback to about 30 ms, so that it falls well within the wait at the end.
        s.directAttempts.fallback_margin = std::chrono::milliseconds(30);
        s.directAttempts.connect_base = std::chrono::milliseconds(0);
        s.answer = {4000, 0, false, true, false, 0};
        s.SetAppChannel(eAppChannel_Remote, false);
        s.SetStarting(eRunningMode_Server);
        s.OnCmdNetEvent(1001, 0, "");
        s.OnCmdNetEvent(1005, 0, "");      // the reconnection timer
        s.buildDataChannel(1, 1);          // the direct fallback timer
        s.OnReceiveWindowsMessageFromVnc(1000, 35777); // the second control notice
    });
    controltest::drop_sessions({kId});
    c.reset();
    // A timer handler that owned the controller would keep it alive. The test therefore waits for
    // its end and does not take it for granted.
    EXPECT_TRUE(testsupport::wait_for([&] { return weak.expired(); }));
    // Taken after the controller is gone. Notices from before, such as the one for the loss, are
    // included and do not disturb the comparison.
    const int before = count_of(eRemoteNotice_Reconnecting) + count_of(eRemoteNotice_ConnectFailed);
    // Longer than every timer above: none of their handlers may reach the destroyed controller.
    EXPECT_FALSE(testsupport::wait_for(
        [&] { return count_of(eRemoteNotice_Reconnecting) + count_of(eRemoteNotice_ConnectFailed) != before; },
        std::chrono::milliseconds(150)));
}

} // namespace remote_controller_relay_test
