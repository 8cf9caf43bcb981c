/*
 * Drives CServerConnector against scripted engines and checks which connects start, how often a
 * login prompt runs and what is reported. A command line is parsed into launch arguments and
 * handed to the connector, which sets the tab's server and gives the engine a connect. The
 * engine's log then lists the numbers of the commands it was given. The engine's reply has to be
 * set before the connect, because it decides whether the connect stays pending.
 */
#include "app/commandline.h"
#include "app/options.h"
#include "commands.h"
#include "launchvalues.h"
#include "notification.h"
#include "state/commandqueue.h"
#include "state/logincache.h"
#include "state/serverconnector.h"
#include "state/state.h"
#include "tabtestsupport.h"

namespace {

class CAnsweringPrompt final : public CLoginPrompt {
public:
    explicit CAnsweringPrompt(bool ok, int& runs) : m_ok(ok), m_runs(runs) {}
    bool Prepare(const CLoginPromptLayout&) override { return true; }
    bool Run() override {
        ++m_runs;
        return m_ok;
    }
    // Differs from the user in the test URLs, so a row expecting "user" fails if the prompt's name
    // replaces the given one.
    wxString GetNewUser() const override { return L"asked"; }
    wxString GetPassword() const override { return L"typed-pw"; }
    bool GetRemember() const override { return false; }

private:
    bool m_ok;
    int& m_runs;
};

class ServerConnectorTest : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        // Launch values are globals that outlive a test, so they are zeroed before and after each
        // one.
        LaunchControllerId = 0;
        LaunchMainPort = 0;
        m_state = NewTab();
        // With this reply a connect stays pending: the log shows it, but the listing queued behind
        // it does not start.
        EngineOf(m_state).defaultReply = WH_REPLY_WOULDBLOCK;
    }
    void TearDown() override {
        LaunchControllerId = 0;
        LaunchMainPort = 0;
        CTabTest::TearDown();
    }
    // Takes the arguments by value because the program name is put in front of them. A failed
    // ASSERT_TRUE leaves only this helper; the calling test goes on.
    void FromCommandLine(std::vector<wxString> args) {
        args.insert(args.begin(), L"cargohold");
        CLaunchArguments arguments(args);
        ASSERT_TRUE(arguments.Parse());
        CServerConnector(m_frame).ConnectFromCommandLine(&arguments);
    }
    void AnswerPrompts(bool ok) {
        // The factory keeps a pointer to this fixture, and its prompts all add to the same
        // counter, so a second dialog would show as 2.
        CLoginCache::SetPromptFactory([this, ok] { return std::make_unique<CAnsweringPrompt>(ok, m_promptRuns); });
    }

    CContextState* m_state = nullptr;
    int m_promptRuns = 0;
};

TEST_F(ServerConnectorTest, CommandLineUrls) {
    struct Row {
        const char* what;
        std::vector<wxString> args;
        bool promptOk;
        bool connects;
        int prompts;
        const wchar_t* user;
        const wchar_t* pass;
    };
    const Row rows[] = {
        {"user and password: no dialog", {L"ftp://user:pw@127.0.0.1:2121"}, true, true, 0, L"user", L"pw"},
        {"ask without password: the prompt", {L"ftp://user@127.0.0.1:2121", L"-l=ask"}, true, true, 1, L"user",
         L"typed-pw"},
        {"ask, prompt cancelled: nothing", {L"ftp://user@127.0.0.1:2121", L"-l=ask"}, false, false, 1, nullptr,
         nullptr},
        {"interactive with a user: no prompt", {L"ftp://user@127.0.0.1:2121", L"-l=interactive"}, true, true, 0,
         L"user", L""},
        {"the service's line: anonymous, no prompt",
         {L"ftp://anonymous:x@127.0.0.1:22300", L"-l=ask", L"-p=30000", L"-i=3", L"-m=0"}, true, true, 0,
         L"anonymous", nullptr},
    };
    for (const Row& row : rows) {
        m_promptRuns = 0;
        AnswerPrompts(row.promptOk);
        // An earlier row may leave a server and a pending connect, which would raise the question
        // about an occupied tab. Destroying the tabs also ends the old m_state and its engine, so
        // the pointer and the reply must both be renewed.
        CContextStateRegistry::Get().DestroyAllContexts();
        m_state = NewTab();
        CScriptedEngine& engine = EngineOf(m_state);
        engine.defaultReply = WH_REPLY_WOULDBLOCK;
        LaunchControllerId = 0;

        FromCommandLine(row.args);
        EXPECT_EQ(m_promptRuns, row.prompts) << row.what;
        EXPECT_EQ(engine.Log(), row.connects ? "1" : "") << row.what;
        ASSERT_EQ(m_state->GetServer() != nullptr, row.connects) << row.what;
        if (row.connects) {
            EXPECT_EQ(m_state->GetServer()->GetHost(), L"127.0.0.1") << row.what;
            EXPECT_EQ(m_state->GetServer()->GetUser(), row.user) << row.what;
            // Null skips the comparison; the service row fixes only the user.
            if (row.pass) {
                EXPECT_EQ(m_state->GetServer()->GetPass(), row.pass) << row.what;
            }
        }
        EXPECT_TRUE(m_reporter.messages.empty()) << row.what;
    }
}

// Port 99999 lies above 65535, the highest TCP port, so the URL is refused although the arguments
// themselves parse.
TEST_F(ServerConnectorTest, AnInvalidUrlConnectsNothing) {
    FromCommandLine({L"ftp://user:pw@127.0.0.1:99999"});
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_TRUE(m_reporter.messages[0].text.StartsWith(L"Parameter not a valid URL\n"));
    EXPECT_GT(m_reporter.messages[0].text.size(), wxString(L"Parameter not a valid URL\n").size());
    EXPECT_EQ(m_reporter.messages[0].caption, L"Syntax error in command line");
    EXPECT_EQ(EngineOf(m_state).Log(), "");
    EXPECT_EQ(m_state->GetServer(), nullptr);
}

TEST_F(ServerConnectorTest, AnUnknownSiteConnectsNothing) {
    FromCommandLine({L"-c=0/Nowhere"});
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].text, L"Site does not exist.");
    EXPECT_EQ(EngineOf(m_state).Log(), "");
}

TEST_F(ServerConnectorTest, BusyTabOffersANewOne) {
    CServerConnector connector(m_frame);
    CServerRecord const server = MakeServer();
    ASSERT_TRUE(connector.ConnectToServer(server, CServerPath()));
    EXPECT_TRUE(m_frame.alreadyConnectedPreselect.empty()) << "idle and not connected: no question";

    // Answer 0 cancels: the call returns false and no tab is added. Answer 1 accepts, and
    // alreadyConnectedNewTab then picks between a new tab and the current one.
    m_frame.alreadyConnectedAnswer = 0;
    EXPECT_FALSE(connector.ConnectToServer(server, CServerPath())) << "cancelled";
    EXPECT_EQ(CContextStateRegistry::Get().GetAllStates().size(), 1u);

    m_frame.alreadyConnectedAnswer = 1;
    m_frame.alreadyConnectedNewTab = true;
    ASSERT_TRUE(connector.ConnectToServer(server, CServerPath()));
    ASSERT_EQ(CContextStateRegistry::Get().GetAllStates().size(), 2u);
    CContextState* const second = CContextStateRegistry::Get().GetCurrentContext();
    EXPECT_NE(second, m_state);
    EXPECT_TRUE(second->GetServer());
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_ALREADYCONNECTED_CHOICE), 0);

    // Connecting in the old tab is remembered and preselected next time.
    EngineOf(second).defaultReply = WH_REPLY_WOULDBLOCK;
    m_frame.alreadyConnectedNewTab = false;
    ASSERT_TRUE(connector.ConnectToServer(server, CServerPath()));
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_ALREADYCONNECTED_CHOICE), 1);
    connector.ConnectToServer(server, CServerPath());
    // One entry per question. The cancelled, new-tab and current-tab questions came while the
    // stored choice was not yet 1, so they saw false; the fourth came after it became 1. The very
    // first connect asked nothing.
    EXPECT_EQ(m_frame.alreadyConnectedPreselect, (std::vector<bool>{false, false, false, true}));

    // The dialog cannot be loaded: the current tab is used.
    m_frame.alreadyConnectedAnswer = -1;
    EXPECT_TRUE(connector.ConnectToServer(server, CServerPath()));
    EXPECT_EQ(CContextStateRegistry::Get().GetAllStates().size(), 2u);
}

TEST_F(ServerConnectorTest, ReconnectUsesTheLastServerAndPath) {
    CServerConnector connector(m_frame);
    CScriptedEngine& engine = EngineOf(m_state);
    connector.Reconnect();
    EXPECT_EQ(engine.Log(), "") << "nothing to reconnect to";

    CServerRecord server = MakeServer(L"ftp.test", 21, L"user", wxString());
    server.SetLogonType(ASK);
    CServerRecord typed = server;
    // Differs from the prompt's "typed-pw", so the later check tells a reused password from a
    // newly typed one.
    typed.SetUser(L"user", L"pw");
    // The order matters: setting a different server clears the last path, so the server comes
    // before the listing that supplies "/pub/sub". Setting null then disconnects, while both stay
    // remembered for Reconnect.
    m_state->SetServer(&typed);
    auto* listing = new CDirListing;
    listing->m_path = CServerPath(L"/pub/sub");
    m_state->SetRemoteDir(listing);
    m_state->SetServer(nullptr);

    AnswerPrompts(true);
    connector.Reconnect();
    EXPECT_EQ(m_promptRuns, 1) << "logon type ask asks again";
    EXPECT_EQ(engine.Log(), "1");
    ASSERT_TRUE(m_state->GetServer());
    EXPECT_EQ(m_state->GetServer()->GetPass(), L"typed-pw");

    engine.defaultReply = WH_REPLY_OK;
    // Plays the engine's report that the pending connect has finished, which lets the queue send
    // the listing, command 4. The reply was changed to OK first so that this listing ends at once.
    m_state->GetCommandQueue()->OnCommandFinished(new COperationNotification(WH_REPLY_OK, cmd_connect));
    EXPECT_EQ(engine.listPaths, std::vector<wxString>{L"/pub/sub"});
    connector.Reconnect();
    EXPECT_EQ(engine.Log(), "1 4") << "connected: nothing happens";
}

} // namespace
