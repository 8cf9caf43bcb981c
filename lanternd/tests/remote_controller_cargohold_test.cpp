// The start of file transfer on a session: when the client starts, waits, or cannot start, and what the side
// that forbids file transfer announces and serves. The controller under test records what it would send and
// the client starts and stops instead of running a program.

#include "remote_controller.h"

#include "control_test_env.h"
#include "relay_message_ids.h"
#include "remote_container.h"
#include "network/local_relay_pair.h"
#include "testsupport/log_capture.h"
#include "testsupport/wait_for.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace remote_controller_cargohold_test {

namespace {

struct sent {
    uint16_t id;
    uint64_t param;
    std::string text;
};

class transfer_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    using CRemoteController::connectState;
    using CRemoteController::isRetrying;
    using CRemoteController::isViewer;
    using CRemoteController::nRetryTimes;
    using CRemoteController::forbidcargohold_by_local;
    using CRemoteController::invokerCallback;
    using CRemoteController::partnerfileport;
    using CRemoteController::partnerPortsKnown;
    using CRemoteController::relayPairs;
    using CRemoteController::servesFiles;
    using CRemoteController::speed_limit;
    using CRemoteController::enablereconnect;
    using CRemoteController::findPair;
    using CRemoteController::newCommonPair;
    using CRemoteController::onPassiveReply;
    using CRemoteController::partnerWatch;
    using CRemoteController::ownStop;
    using CRemoteController::reconnectinterval;
    using CRemoteController::reconnecttimes;
    using CRemoteController::watchControlReplies;

    int listenerPort = 30000;
    eStartExternalResult startResult = eStartExternal_Ok;
    int listenerCalls = 0;
    std::vector<std::pair<int, int>> clients; // (main port, partner's FTP port) of each start
    int stops = 0;
    bool clientRunning = false;
    bool ftpRunning = false; // the process's FTP server, perhaps started for another session
    std::vector<sent> messages;

    std::vector<uint16_t> ids() const {
        std::vector<uint16_t> out;
        for (const auto& m : messages)
            out.push_back(m.id);
        return out;
    }
    std::string text_of(uint16_t id) const {
        for (const auto& m : messages)
            if (m.id == id)
                return m.text;
        return "(none)";
    }

protected:
    int startClientListener() override {
        ++listenerCalls;
        return listenerPort;
    }
    eStartExternalResult startCargoholdClient(int mainPort) override {
        clients.emplace_back(mainPort, partnerfileport);
        return startResult;
    }
    void stopCargoholdClient() override {
        ++stops;
        clientRunning = false;
    }
    bool cargoholdClientRunning() override { return clientRunning; }
    void sendRelayMessage(uint16_t id, uint64_t param, const std::string& text) override {
        messages.push_back({id, param, text});
    }
    int directLocalPort() override { return 0; }
    int directPublicPort() override { return 0; }
    bool directLocalSsl() override { return false; }
    bool directCanTryConnect(bool) override { return false; }
    bool directSupportUpnp(bool) override { return false; }
    void directExpect(const std::shared_ptr<local_relay_pair>&, uint32_t, bool) override {}
    void directCancel(uint32_t) override {}
    uint64_t directStartRemote(bool, const std::string&, int, const std::string&,
                               const std::shared_ptr<local_relay_pair>&) override {
        return 0;
    }
    int startFtpServer() override {
        ftpRunning = true;
        return 2121;
    }
    int ftpServerPort() override { return ftpRunning ? 2121 : 0; }
    bool isFtpServerPort(int port) override { return ftpRunning && port == 2121; }
};

std::mutex g_lock;
std::vector<int> g_notices;

void record_notice(void*, const wchar_t*, int code, const wchar_t*) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_notices.push_back(code);
}

int notices_of(int code) {
    std::lock_guard<std::mutex> hold(g_lock);
    int n = 0;
    for (int c : g_notices)
        n += c == code;
    return n;
}

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        container().setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
            return std::make_shared<transfer_controller>(id, n, host);
        });
        c = std::static_pointer_cast<transfer_controller>(container().at(kId, true));
        container().setControllerFactory({});
        run([](transfer_controller& s) { s.invokerCallback = record_notice; });
    }
    void TearDown() override {
        controltest::drop_sessions({kId});
        controltest::release_last(c);
    }

    static CRemoteContainer& container() { return *CRemoteContainer::instance(); }

    void run(std::function<void(transfer_controller&)> fn) {
        std::promise<void> done;
        c->post([&](CRemoteController& self) {
            fn(static_cast<transfer_controller&>(self));
            done.set_value();
        });
        done.get_future().wait();
    }

    static constexpr const wchar_t* kId = L"transfer-ctl";
    controltest::settings_env env;
    std::shared_ptr<transfer_controller> c;
};

} // namespace

TEST_F(Transfer, ClientStartsOnlyOnAConnectedChannelWithTheAnnouncedPort) {
    struct row {
        const char* name;
        int connect;       // 0 down, 1 connecting, 2 connected
        int forbid;        // flag 8
        bool portsKnown;   // the partner's 8038 arrived
        int partnerPort;   // its partnerfileport
        int listenerPort;  // 0: the listener could not open
        eStartExternalResult result;
        // Expected:
        std::vector<std::pair<int, int>> clients;
        bool waiting; // bit 2 still set
        int notice11;
        bool connectAsked; // the command channel's connect was started
        int listenerCalls;
    };
    const std::vector<row> rows = {
        {"down: waits and connects", 0, 0, false, 0, 30000, eStartExternal_Ok, {}, true, 0, true, 1},
        {"connecting: waits", 1, 0, false, 0, 30000, eStartExternal_Ok, {}, true, 0, false, 1},
        {"connected, partner not heard yet: waits", 2, 0, false, 0, 30000, eStartExternal_Ok, {}, true, 0, false, 1},
        {"connected, partner serves no files", 2, 0, true, 0, 30000, eStartExternal_Ok, {}, false, 1, false, 1},
        {"connected with the partner's port", 2, 0, true, 22300, 30000, eStartExternal_Ok, {{30000, 22300}}, false, 0,
         false, 2},
        {"no program file", 2, 0, true, 22300, 30000, eStartExternal_NotFound, {{30000, 22300}}, false, 1, false, 2},
        {"two failed forks", 2, 0, true, 22300, 30000, eStartExternal_Failed, {{30000, 22300}}, false, 1, false, 2},
        {"no local listener", 2, 0, true, 22300, 0, eStartExternal_Ok, {}, false, 1, false, 2},
        {"forbidden here, down", 0, 1, false, 0, 30000, eStartExternal_Ok, {}, false, 0, false, 0},
        {"forbidden here, connected", 2, 1, true, 22300, 30000, eStartExternal_Ok, {}, false, 0, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        testsupport::log_capture log;
        run([&](transfer_controller& s) {
            s.SetAppChannel(eAppChannel_Cargohold, true);
            s.connectState = r.connect;
            s.forbidcargohold_by_local = r.forbid;
            s.partnerPortsKnown = r.portsKnown;
            s.partnerfileport = r.partnerPort;
            s.listenerPort = r.listenerPort;
            s.startResult = r.result;
            s.clients.clear();
            s.listenerCalls = 0;
            s.messages.clear();
            s.StartCargohold(true);
            EXPECT_EQ(s.clients, r.clients);
            // A start that failed is told to the partner as well, whose front-end raises notice 11 too.
            EXPECT_EQ(s.text_of(UM_NOTICE_CARGOHOLD_FAILED) != "(none)", r.notice11 == 1);
            EXPECT_EQ(s.IsNeedStartCargohold(), r.waiting);
            EXPECT_EQ(s.listenerCalls, r.listenerCalls);
        });
        EXPECT_EQ(notices_of(eRemoteNotice_ConnectLocalServerFailed), r.notice11);
        EXPECT_EQ(log.contains("StartRemoteRequest| m_DataConnState.eConnectState=0| needConnect=1|"), r.connectAsked);
        EXPECT_EQ(log.contains("msg=invalid cargohold command|"), r.forbid == 1);
    }
}

TEST_F(Transfer, WaitingStartRunsOnThePartnersPortsInEitherOrder) {
    // Ports known before the start: it runs at once, and later ports start nothing more.
    run([](transfer_controller& s) {
        s.connectState = 2;
        s.OnWrapperMessage(UM_NOTICE_PARTNERPORT, 0, "partnerlocalport=0&partnerfileport=22300");
        EXPECT_TRUE(s.clients.empty()); // nothing was asked yet
        s.StartCargohold(true);
        EXPECT_EQ(s.clients, (std::vector<std::pair<int, int>>{{30000, 22300}}));
        s.OnWrapperMessage(UM_NOTICE_PARTNERPORT, 0, "partnerlocalport=0&partnerfileport=22300");
        EXPECT_EQ(s.clients.size(), 1u);
        s.clients.clear();
        s.partnerPortsKnown = false;
    });
    // Ports that say "no files" after a waiting start: the start fails at once and is told.
    run([](transfer_controller& s) {
        s.connectState = 2;
        s.StartCargohold(true);
        s.OnWrapperMessage(UM_NOTICE_PARTNERPORT, 0, "partnerlocalport=0&partnerfileport=0");
        EXPECT_TRUE(s.clients.empty());
        EXPECT_FALSE(s.IsNeedStartCargohold());
        s.partnerPortsKnown = false;
    });
    EXPECT_EQ(notices_of(eRemoteNotice_ConnectLocalServerFailed), 1);
    run([](transfer_controller& s) {
        s.connectState = 2;
        s.StartCargohold(true); // connected before the partner spoke
        s.OnWrapperMessage(UM_NOTICE_REMTOTE_CORE, 2, "10.0.0.7"); // a core without ports starts nothing
        EXPECT_TRUE(s.clients.empty());
        EXPECT_TRUE(s.IsNeedStartCargohold());
        // The ports after the core (the partner's connect and its settings raced): they start the waiting client.
        s.OnWrapperMessage(UM_NOTICE_PARTNERPORT, 0, "partnerlocalport=0&partnerfileport=22300");
        EXPECT_EQ(s.clients, (std::vector<std::pair<int, int>>{{30000, 22300}}));
        EXPECT_FALSE(s.IsNeedStartCargohold());
        // A later core (the partner reconnected) starts no second client unless one is asked for.
        s.OnWrapperMessage(UM_NOTICE_REMTOTE_CORE, 2, "10.0.0.7");
        EXPECT_EQ(s.clients.size(), 1u);
        s.StartCargohold(true);
        EXPECT_EQ(s.clients.size(), 2u);
        // The viewer's request takes the same road.
        s.OnReceiveStartCargoholdFromViewer();
        EXPECT_EQ(s.clients.size(), 3u);
    });
}

// The partner's failed client (8030) is told here once per serving start of this side, however often the
// partner sends it; a side that serves nothing (the client's own side, or one that never started) tells nothing.
TEST_F(Transfer, PartnersFailedClientRaisesNoticeElevenOncePerServingStart) {
    struct row {
        const char* name;
        std::function<void(transfer_controller&)> start;
        int frames;
        bool startedAgain; // then one more 8030
        int notices;
    };
    const auto serving = [](transfer_controller& s) { s.StartCargohold(false); };
    const std::vector<row> rows = {
        {"serving, one", serving, 1, false, 1},
        {"serving, 500", serving, 500, false, 1},
        {"serving, started again", serving, 500, true, 2},
        {"client side", [](transfer_controller& s) { s.StartCargohold(true); }, 500, false, 0},
        {"no start", [](transfer_controller&) {}, 500, false, 0},
    };
    for (const auto& r : rows) {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        run([&r](transfer_controller& s) {
            s.connectState = 2;
            s.servesFiles = false;
            r.start(s);
            for (int i = 0; i < r.frames; ++i)
                s.OnWrapperMessage(UM_NOTICE_CARGOHOLD_FAILED, 0, "");
            if (r.startedAgain) {
                s.StartCargohold(false);
                s.OnWrapperMessage(UM_NOTICE_CARGOHOLD_FAILED, 0, "");
            }
            s.clients.clear();
            s.partnerPortsKnown = false;
        });
        EXPECT_EQ(notices_of(eRemoteNotice_ConnectLocalServerFailed), r.notices) << r.name;
    }
}

TEST_F(Transfer, ServerSideStartOnlyNeedsTheCommandChannel) {
    testsupport::log_capture log;
    run([](transfer_controller& s) {
        s.connectState = 2;
        s.StartCargohold(false);
        EXPECT_EQ(s.listenerCalls, 0);
        EXPECT_FALSE(s.IsNeedStartCargohold());
    });
    EXPECT_FALSE(log.contains("StartRemoteRequest|"));
    run([](transfer_controller& s) {
        s.connectState = 0;
        s.StartCargohold(false);
        EXPECT_TRUE(s.clients.empty());
    });
    EXPECT_TRUE(log.contains("StartRemoteRequest| m_DataConnState.eConnectState=0| needConnect=1|"));
}

TEST_F(Transfer, ClientStopsWhenTheCommandChannelGoesOrTheSessionDisconnects) {
    run([](transfer_controller& s) {
        s.connectState = 2;
        s.OnCmdNetEvent(1005, 0, "");
        EXPECT_EQ(s.stops, 1);
        s.OnCmdNetEvent(1003, 0, "");
        EXPECT_EQ(s.stops, 2);
        // A data channel's drop leaves the client alone.
        s.onConnectDisconnected(false, true);
        EXPECT_EQ(s.stops, 2);
        // A disconnect also drops a start that still waits.
        s.SetAppChannel(eAppChannel_Cargohold, false);
        s.DisConnect();
        EXPECT_EQ(s.stops, 3);
        EXPECT_FALSE(s.IsNeedStartCargohold());
    });
}

// A side serves files only when its own front-end started the file transfer as the serving side, and flag 8
// does not forbid it; otherwise it announces port 0 and refuses the partner's channel requests, even while the
// process's FTP server runs for another session.
TEST_F(Transfer, SideThatForbidsFileTransferAnnouncesNoPortAndServesNothing) {
    struct row {
        int forbid;
        bool serves;
        std::string fileport;
        bool answered;
    };
    for (const row& r : {row{1, true, "partnerfileport=0", false}, row{0, true, "partnerfileport=2121", true},
                         row{0, false, "partnerfileport=0", false}}) {
        SCOPED_TRACE(std::to_string(r.forbid) + (r.serves ? " serving" : " not asked to serve"));
        run([&](transfer_controller& s) {
            s.ftpRunning = true; // started for another session of the process
            s.servesFiles = r.serves;
            s.forbidcargohold_by_local = r.forbid;
            s.messages.clear();
            const std::size_t pairs = s.relayPairs.size();
            s.OnWrapperMessage(UM_NOTICE_PUBLICIP_MSG, 0, "g=1&mylocalip=10.0.0.2");
            const std::string announced = s.text_of(UM_NOTICE_PARTNERPORT);
            EXPECT_EQ(announced.substr(announced.rfind('&') + 1), r.fileport);
            s.messages.clear();
            s.OnWrapperMessage(UM_NOTICE_COMMON_OPEN, 0, "dstport=2121&partner_pairid=4");
            EXPECT_EQ(s.text_of(UM_NOTICE_COMMON_ANSWER) != "(none)", r.answered);
            EXPECT_EQ(s.relayPairs.size(), pairs + (r.answered ? 1 : 0));
        });
    }
}

// Flag 8 may come after the relay server's settings, as when the serving start and the flag share one invoke:
// the partner then learns at once that this side serves no files, and again when the flag is lifted.
TEST_F(Transfer, ForbiddingFlagAfterTheSettingsAnnouncesTheFilePortAgain) {
    run([](transfer_controller& s) {
        s.StartCargohold(false);
        s.messages.clear();
        s.OnWrapperMessage(UM_NOTICE_PUBLICIP_MSG, 0, "g=1&mylocalip=10.0.0.2");
        const std::string first = s.text_of(UM_NOTICE_PARTNERPORT);
        EXPECT_EQ(first.substr(first.rfind('&') + 1), "partnerfileport=2121");
        struct row {
            const wchar_t* flag;
            const char* announced; // "(none)": nothing sent
            bool answered;
        };
        for (const row& r : {row{L"1", "partnerfileport=0", false}, row{L"1", "(none)", false},
                             row{L"0", "partnerfileport=2121", true}}) {
            SCOPED_TRACE(std::string(r.announced));
            s.messages.clear();
            s.SetParam(8, r.flag);
            const std::string again = s.text_of(UM_NOTICE_PARTNERPORT);
            EXPECT_EQ(again == "(none)" ? again : again.substr(again.rfind('&') + 1), r.announced);
            s.messages.clear();
            s.OnWrapperMessage(UM_NOTICE_COMMON_OPEN, 0, "dstport=2121&partner_pairid=4");
            EXPECT_EQ(s.text_of(UM_NOTICE_COMMON_ANSWER) != "(none)", r.answered);
        }
    });
}

// The serving start may come after the relay server's settings: the partner then learns the file port at once.
TEST_F(Transfer, ServingStartAfterTheSettingsAnnouncesTheFilePort) {
    run([](transfer_controller& s) {
        s.messages.clear();
        s.OnWrapperMessage(UM_NOTICE_PUBLICIP_MSG, 0, "g=1&mylocalip=10.0.0.2");
        const std::string first = s.text_of(UM_NOTICE_PARTNERPORT);
        EXPECT_EQ(first.substr(first.rfind('&') + 1), "partnerfileport=0");
        EXPECT_FALSE(s.ftpRunning);
        s.messages.clear();
        s.StartCargohold(false);
        const std::string again = s.text_of(UM_NOTICE_PARTNERPORT);
        EXPECT_EQ(again.substr(again.rfind('&') + 1), "partnerfileport=2121");
        EXPECT_TRUE(s.ftpRunning);
        s.messages.clear();
        s.OnWrapperMessage(UM_NOTICE_COMMON_OPEN, 0, "dstport=2121&partner_pairid=4");
        EXPECT_NE(s.text_of(UM_NOTICE_COMMON_ANSWER), "(none)");
        // The session's end ends the serving: the next session's front-end asks again.
        s.DisConnect();
        EXPECT_FALSE(s.servesFiles);
    });
}

// A control connection of the client to the partner's FTP server (pair id), whose replies so far were these.
uint32_t control_pair(transfer_controller& s, const std::string& replies) {
    auto pair = s.newCommonPair('0');
    const uint32_t id = pair->m_nPairId;
    s.relayPairs[id] = pair;
    s.watchControlReplies(pair, s.partnerfileport);
    pair->replyWatch()->feed(reinterpret_cast<const std::uint8_t*>(replies.data()), replies.size());
    return id;
}

void close_pair(transfer_controller& s, uint32_t id) {
    s.OnDataNetEvent(false, DATA_EVENT_CONNECT_DISCONNECTED, 0,
                     "my_pairid=" + std::to_string(id) + "&partner_pairid=9&forcommon=1");
}

// The partner announces presence=1 and answers the probe that its 8038 brings (one with any id when none went).
void trust_partner(transfer_controller& s) {
    s.OnWrapperMessage(UM_NOTICE_PARTNERPORT, 0, "presence=1&partnerlocalport=0&partnerfileport=2121");
    uint64_t seq = 1;
    for (const auto& m : s.messages)
        if (m.id == UM_PARTNER_PROBE)
            seq = m.param;
    s.OnWrapperMessage(UM_PARTNER_PRESENT, seq, "");
}

const char* const kUnderWay = "220 ready\r\n230 in\r\n227 pasv\r\n150 Opening\r\n";
const char* const kCompleted = "220 ready\r\n230 in\r\n227 pasv\r\n150 Opening\r\n226 Transfer complete\r\n";

// The relay server reports the partner's side gone (8029 with lParam 1) while the client's connections run. A
// transfer whose control connection ended without its final reply a moment before, or ends so while the partner
// is away, was broken off: notice 13, once. One that had its final reply completed, however soon the partner
// went after it; transfers that stand are left to wait (a partner whose link is only out comes back). A partner
// that is not back (its 8048) by the end of the relay's reconnect settings and the grace ends the session: 8029
// and notice 5.
TEST_F(Transfer, PartnerGoneBreaksTheTransferAndEndsTheSessionUnlessItComesBack) {
    struct row {
        const char* name;
        const char* replies;   // on the client's control connection; nullptr: none open
        bool closesBefore;     // that connection ends just before the report
        bool closesAfter;      // it ends after the report
        bool partnerReturns;   // its 8048 comes before the wait ends
        int notice13, notice5; // expected
    };
    const row rows[] = {
        {"a download cut just before", kUnderWay, true, false, false, 1, 1},
        {"a download cut after the report", kUnderWay, false, true, false, 1, 1},
        {"a download under way stands", kUnderWay, false, false, false, 0, 1},
        {"a download completed just before", kCompleted, true, false, false, 0, 1},
        {"the control connection ends between transfers", kCompleted, false, true, false, 0, 1},
        {"no connection of the client", nullptr, false, false, false, 0, 1},
        {"the partner comes back", kUnderWay, true, false, true, 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        uint32_t id = 0; // the control connection's pair
        run([&](transfer_controller& s) {
            s.connectState = 2;
            s.partnerfileport = 2121;
            s.enablereconnect = true;
            s.reconnecttimes = 1;
            s.reconnectinterval = 10;
            // Long enough that a return within it is never raced by the wait in this test.
            s.partnerWatch.set_return_grace(std::chrono::milliseconds(r.partnerReturns ? 60000 : 20));
            s.messages.clear();
            s.partnerWatch.forget_cut_transfer();
            id = r.replies ? control_pair(s, r.replies) : 0;
            if (r.closesBefore)
                close_pair(s, id);
            s.OnWrapperMessage(UM_CLOSE_CONNECT, 1, "");
            EXPECT_TRUE(s.partnerWatch.gone());
            if (r.closesAfter)
                close_pair(s, id);
            if (r.partnerReturns) {
                s.OnWrapperMessage(UM_NOTICE_VERSIONDATE, kProtocolDate, "");
                EXPECT_FALSE(s.partnerWatch.gone());
            }
        });
        if (r.notice5 != 0)
            EXPECT_TRUE(testsupport::wait_for([] { return notices_of(eRemoteNotice_Disconnected) == 1; }));
        else
            EXPECT_EQ(notices_of(eRemoteNotice_Disconnected), 0);
        EXPECT_EQ(notices_of(eRemoteNotice_TransferFailed), r.notice13);
        run([&](transfer_controller& s) {
            const bool closed = std::any_of(s.messages.begin(), s.messages.end(), [](const sent& m) {
                return m.id == UM_CLOSE_CONNECT && m.param == 0;
            });
            EXPECT_EQ(closed, r.notice5 == 1);
            s.DisConnect();
            if (id != 0)
                close_pair(s, id); // closed by the disconnect
            s.ownStop = false; // as the next connect's start does
        });
    }
}

// With a relay server that does not say a side went, a transfer that broke off makes this side ask a partner
// that announced presence=1 whether it is still there (8031); its answer (8032) settles it. Silence means the
// partner went only once the partner has answered on this command connection: a relay that drops the ids it
// does not know forwards the 8038 but no probe, and the session then goes on as without probes. The first probe
// goes with the partner's 8038. A transfer that completed asks nothing; a partner that did not announce
// presence=1 is never asked.
TEST_F(Transfer, ABrokenTransferProbesThePartnerThatAnswersProbes) {
    const auto probes = [](const transfer_controller& s) {
        std::vector<uint64_t> out;
        for (const auto& m : s.messages)
            if (m.id == UM_PARTNER_PROBE)
                out.push_back(m.param);
        return out;
    };
    testsupport::log_capture log;
    run([&](transfer_controller& s) {
        s.connectState = 2;
        s.partnerfileport = 2121;
        s.partnerWatch.set_probe_deadline(std::chrono::milliseconds(20));
        s.OnWrapperMessage(UM_NOTICE_PARTNERPORT, 0, "partnerlocalport=0&partnerfileport=2121");
        s.messages.clear();
        close_pair(s, control_pair(s, kUnderWay));
        EXPECT_TRUE(probes(s).empty()) << "a partner that does not answer probes was asked";
        s.OnWrapperMessage(UM_NOTICE_PARTNERPORT, 0, "presence=1&partnerlocalport=0&partnerfileport=2121");
        ASSERT_EQ(probes(s).size(), 1u) << "no first probe with the partner's ports";
    });
    // The first probe is never answered (a relay that drops it): no verdict.
    EXPECT_TRUE(testsupport::wait_for([&] { return log.contains("the partner never answered on this channel"); }));
    run([&](transfer_controller& s) {
        EXPECT_FALSE(s.partnerWatch.gone());
        close_pair(s, control_pair(s, kCompleted));
        ASSERT_EQ(probes(s).size(), 1u) << "a completed transfer asked";
        s.partnerWatch.set_probe_deadline(std::chrono::seconds(60));
        close_pair(s, control_pair(s, kUnderWay));
        ASSERT_EQ(probes(s).size(), 2u);
        close_pair(s, control_pair(s, kUnderWay)); // one probe waits at a time
        ASSERT_EQ(probes(s).size(), 2u);
        s.OnWrapperMessage(UM_PARTNER_PRESENT, probes(s)[1], "");
        EXPECT_TRUE(s.partnerWatch.trusted());
        EXPECT_FALSE(s.partnerWatch.gone());
        // The serving side's broken transfer asks too; this probe is not answered.
        s.partnerWatch.set_probe_deadline(std::chrono::milliseconds(20));
        s.OnDataNetEvent(true, DATA_EVENT_FTP_TRANSFER_BROKEN, 0, "direction=download&path=/a.bin");
        ASSERT_EQ(probes(s).size(), 3u);
        EXPECT_NE(probes(s)[2], probes(s)[1]);
    });
    // Without reconnect settings the session ends at once.
    EXPECT_TRUE(testsupport::wait_for([&] { return log.contains("onPartnerGone| how=the partner does not answer"); }));
    bool closed = false;
    EXPECT_TRUE(testsupport::wait_for([&] {
        run([&](transfer_controller& s) { closed = s.text_of(UM_CLOSE_CONNECT) != "(none)"; });
        return closed;
    }));
    // Its own answer, to the partner's probe.
    run([](transfer_controller& s) {
        s.messages.clear();
        s.OnWrapperMessage(UM_PARTNER_PROBE, 77, "");
        ASSERT_EQ(s.messages.size(), 1u);
        EXPECT_EQ(s.messages[0].id, UM_PARTNER_PRESENT);
        EXPECT_EQ(s.messages[0].param, 77u);
    });
}

// What this side's own disconnect closes is no broken transfer and no sign of the partner's going: the relay's
// report that the partner's side went (it closes after this side's 8029), the FTP server's transfer, a file link
// found dead, a transfer of the client cut. The same events without the disconnect are told, and probed.
TEST_F(Transfer, OwnDisconnectRaisesNoTransferFailure) {
    struct row {
        const char* name;
        std::function<void(transfer_controller&)> event;
        bool gone;   // without the disconnect: the partner counts as gone
        bool probes; // without the disconnect: the partner is asked whether it is there
    };
    const std::vector<row> rows = {
        {"the relay reports the partner's side gone after a transfer was cut",
         [](transfer_controller& s) {
             close_pair(s, control_pair(s, kUnderWay));
             s.OnWrapperMessage(UM_CLOSE_CONNECT, 1, "");
         },
         true, true},
        {"the FTP server's transfer broke off",
         [](transfer_controller& s) {
             s.OnDataNetEvent(true, DATA_EVENT_FTP_TRANSFER_BROKEN, 0, "direction=upload&path=/a.bin");
         },
         false, true},
        {"a file link found dead",
         [](transfer_controller& s) {
             s.OnDataNetEvent(false, DATA_EVENT_CONNECT_DISCONNECTED, 0,
                              "my_pairid=5&partner_pairid=6&forcommon=1&deadlink=1");
         },
         false, false},
    };
    for (const auto& r : rows) {
        for (const bool stopping : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (stopping ? ", during the disconnect" : ""));
            {
                std::lock_guard<std::mutex> hold(g_lock);
                g_notices.clear();
            }
            run([&](transfer_controller& s) {
                s.partnerfileport = 2121;
                s.ownStop = false;
                if (stopping)
                    s.DisConnect();
                // The channel still up, as during the disconnect's last half second.
                s.connectState = 2;
                trust_partner(s);
                s.messages.clear();
                r.event(s);
                EXPECT_EQ(s.partnerWatch.gone(), r.gone && !stopping);
                const bool probed = std::any_of(s.messages.begin(), s.messages.end(),
                                                [](const sent& m) { return m.id == UM_PARTNER_PROBE; });
                EXPECT_EQ(probed, r.probes && !stopping);
                s.DisConnect();
                s.ownStop = false;
            });
            EXPECT_EQ(notices_of(eRemoteNotice_TransferFailed), stopping ? 0 : 1);
        }
    }
}

// Every "reconnecting." (notice 8) of a lost command channel ends in an outcome: 0 when the channel is back, 5 when
// the attempts are used up, in every order of the client's end and the channel's loss. A file-only session keeps
// its reconnection while the client runs at the loss and goes on to its outcome when the client ends meanwhile;
// a client that had ended before the loss leaves nothing to keep, and the session ends at once (notice 5).
TEST_F(Transfer, EveryReconnectingEndsInAnOutcome) {
    struct row {
        const char* name;
        bool runningAtLoss;    // the client runs when the channel goes
        bool endsInTheWait;    // it ends before the first attempt
        bool remoteSession;    // a viewer session instead of the file transfer
        int backAtAttempt;     // the attempt whose connect succeeds; 0: none does
        std::vector<int> heard; // the notices, in order
        bool clientStopped;    // the session stopped the client
    };
    const std::vector<row> rows = {
        {"client running, channel back", true, false, false, 2, {8, 1, 0}, false},
        {"client running, channel not back", true, false, false, 0, {8, 1, 1, 1, 5}, true},
        {"client ended before the loss", false, false, false, 0, {5}, true},
        {"client ends in the wait, channel back", true, true, false, 2, {8, 1, 0}, false},
        {"client ends in the wait, channel not back", true, true, false, 0, {8, 1, 1, 1, 5}, true},
        {"remote-control session, channel not back", false, false, true, 0, {8, 4, 1, 4, 1, 4, 1, 4, 5}, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        run([&](transfer_controller& s) {
            s.enablereconnect = true;
            s.reconnecttimes = 3;
            s.reconnectinterval = 10;
            s.stops = 0;
            s.clientRunning = r.runningAtLoss;
            s.isViewer = r.remoteSession;
            if (r.remoteSession) {
                s.SetAppChannel(eAppChannel_Remote, false);
                s.SetStarting(eRunningMode_Viewer);
            }
            s.connectState = 2;
            s.OnCmdNetEvent(1005, 0, "");
            if (r.endsInTheWait)
                s.clientRunning = false;
        });
        const bool reconnects = r.runningAtLoss || r.remoteSession;
        for (int attempt = 1; reconnects && attempt <= 3; ++attempt) {
            ASSERT_TRUE(testsupport::wait_for([&] {
                int n = 0;
                run([&](transfer_controller& s) { n = s.nRetryTimes; });
                return n == attempt;
            })) << "attempt " << attempt;
            bool back = attempt == r.backAtAttempt;
            // A failed connect ends its connection as well (1005), as the command connection reports it.
            run([&](transfer_controller& s) {
                s.OnCmdNetEvent(back ? 1001 : 1002, 0, "");
                if (!back)
                    s.OnCmdNetEvent(1005, 0, "");
            });
            if (back)
                break;
        }
        if (r.backAtAttempt == 0) {
            EXPECT_TRUE(testsupport::wait_for([] { return notices_of(eRemoteNotice_Disconnected) == 1; }));
        }
        std::vector<int> heard;
        {
            std::lock_guard<std::mutex> hold(g_lock);
            heard = g_notices;
        }
        EXPECT_EQ(heard, r.heard);
        run([&](transfer_controller& s) {
            EXPECT_EQ(s.stops > 0, r.clientStopped);
            EXPECT_FALSE(s.isRetrying.load());
            s.ClearRemoting(eRunningMode_Viewer);
            s.SetAppChannel(eAppChannel_Remote, true);
            s.DisConnect();
            s.ownStop = false;
        });
    }
}

// The partner's FTP server opened a passive port for the client (its 227 passed the client's control connection):
// the client's side takes an answered spare for the connection that will come to that port and tells the partner
// at once, so that the partner's side connects to its FTP server while the reply is still on its way; the client's
// connection to that port takes the spare without asking again. Without an answered spare, or when the spare
// ended before the connection came, the connection asks for its pair as before.
TEST_F(Transfer, APassiveReplyTakesASpareAheadOfTheClientsConnection) {
    run([](transfer_controller& s) {
        const auto texts = [&s] {
            std::vector<std::string> out;
            for (const auto& m : s.messages)
                out.push_back(std::to_string(m.id) + " " + m.text);
            return out;
        };
        s.OnLocalPortConnected(nullptr, 2121); // the control connection: pair 2, spare 3
        s.messages.clear();
        s.onPassiveReply(40000);
        EXPECT_TRUE(s.messages.empty()) << "a spare not answered yet was taken ahead";
        s.OnWrapperMessage(UM_NOTICE_COMMON_ANSWER, 0, "my_pairid=3&partner_pairid=9&spare=1");
        s.onPassiveReply(40001);
        EXPECT_EQ(texts(), (std::vector<std::string>{"8046 dstport=40001&partner_pairid=3&my_pairid=9",
                                                     "8046 dstport=0&partner_pairid=4&spare=1"}));
        s.messages.clear();
        s.OnLocalPortConnected(nullptr, 40001);
        EXPECT_TRUE(s.messages.empty()) << "the partner was asked again";
        ASSERT_TRUE(s.findPair(3));
        EXPECT_TRUE(s.findPair(3)->m_isLocalConnSet);
        // Spare 4 is taken ahead and ends before the connection comes (the partner refused it, say).
        s.OnWrapperMessage(UM_NOTICE_COMMON_ANSWER, 0, "my_pairid=4&partner_pairid=10&spare=1");
        s.onPassiveReply(40002);
        s.OnDataNetEvent(false, DATA_EVENT_CONNECT_DISCONNECTED, 0, "my_pairid=4&partner_pairid=10&forcommon=1");
        s.messages.clear();
        s.OnLocalPortConnected(nullptr, 40002); // spare 5 not answered: a pair of its own, 6
        ASSERT_FALSE(s.messages.empty());
        EXPECT_EQ(texts()[0], "8046 dstport=40002&partner_pairid=6");
        s.DisConnect();
    });
}

} // namespace remote_controller_cargohold_test
