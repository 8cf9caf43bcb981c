/*
 * Runs the SFTP control socket against a scripted helper process and checks both sides of the line
 * protocol between them. A test writes the helper's script, runs engine commands through a driver,
 * then compares reply codes, log text, notifications and cached listings with the request lines
 * the helper recorded. The script has to be in place before the connect, because connecting starts
 * the helper. Failed logins, the directory cache, the server findings and the rate limiter are
 * shared by the engines of the process, so tests clear or set them before they rely on them.
 */
#include "sftpcontrolsocket.h"

#include "enginedriver.h"
#include "eventloop.h"
#include "directorycache.h"
#include "ratelimiter.h"
#include "serverfeatures.h"
#include "testservers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The engine drives a scripted helper: the script says what the helper writes and when it reads a request,
// and the lines the engine wrote come back from the helper's log.
class SftpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Failed logins are kept per process and not per engine, so both SetUp and TearDown drop
        // them, and tests that connect several times do so between rows.
        CWharfsideEnginePrivate::ClearFailedLogins();
        // Listings and server findings of earlier tests of the process must not change what this one sees.
        CDirCache::Clear();
        CServerFeatures::Clear();
        m_log = m_dir.Path() + "/requests.log";
        m_script = m_dir.Path() + "/script";
        // The helper finds its log and script through the environment it inherits, so both
        // variables must be set before a connect starts it.
        setenv("FAKE_ZUZOZI_LOG", m_log.c_str(), 1);
        setenv("FAKE_ZUZOZI_SCRIPT", m_script.c_str(), 1);
        m_driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, FAKE_ZUZOZI);
        // Without reconnects a failing connect ends in one operation, with one helper and one set
        // of requests. Tests that are about retrying raise the count on a driver of their own.
        m_driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 0);
        m_server = CServerRecord(SFTP, UNIX, L"127.0.0.1", 2222);
        m_server.SetLogonType(NORMAL);
        m_server.SetUser(L"user", L"s3cret pass");
    }
    void TearDown() override {
        // Disconnects while the script directory and the two variables still exist; m_dir is
        // destroyed only after this method has run.
        m_driver.Engine().Command(CDisconnectCommand());
        CWharfsideEnginePrivate::ClearFailedLogins();
        unsetenv("FAKE_ZUZOZI_LOG");
        unsetenv("FAKE_ZUZOZI_SCRIPT");
    }

    // Replaces the whole script with one step per line. "w" writes text, "r" reads one request,
    // "s" sleeps for some seconds and "x" ends the helper. A line break to be written is therefore
    // spelled as a backslash and an n inside the step; a real one would split the step in two.
    void Script(const std::vector<std::string>& steps) {
        std::string text;
        for (const std::string& step : steps)
            text += step + "\n";
        WriteWholeFile(m_script, text);
    }
    // The request lines the helper read, without the first line (its inherited descriptors).
    std::vector<std::string> Requests() {
        std::vector<std::string> lines;
        // The log may not exist yet when a test polls early or the helper was never started; that
        // counts as no requests.
        std::string const text = FileExists(m_log) ? ReadWholeFile(m_log) : std::string();
        size_t start = 0;
        while (start < text.size()) {
            size_t const end = text.find('\n', start);
            // For a last line without a line break, end is npos. The length then exceeds the text,
            // substr takes the rest, and start moves to the end of the text so that the loop
            // stops.
            lines.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        if (!lines.empty())
            lines.erase(lines.begin());
        return lines;
    }
    int Connect() { return m_driver.Run(CConnectCommand(m_server, false)); }
    // Reads the log anew on each check, for up to 5 seconds. The count includes the open request:
    // 2 means the open and one more.
    bool WaitForRequests(size_t count) {
        return WaitFor([&] { return Requests().size() >= count; }, 5s);
    }

    // A helper that is ready and accepts the open request.
    const std::vector<std::string> m_open{"w 0ready\\n", "r", "w 11\\n"};

    // Members are destroyed in reverse order, so the driver and its helper go before the directory
    // that holds the script and the log.
    CTempDir m_dir;
    std::string m_log;
    std::string m_script;
    CEngineDriver m_driver;
    CServerRecord m_server;
};

// Quoting wraps the name in quotes and doubles the quotes inside it. Escaping then works on the
// quoted text and puts a backslash before *, ?, [, ] and the backslash itself, leaving quotes
// alone. So a"b* becomes "a""b*" and then "a""b\*". An empty name still yields a pair of quotes,
// which keeps it an argument.
TEST(SftpQuoting, QuotesAndEscapesNames) {
    struct Row {
        const wchar_t* name;
        const wchar_t* quoted;
        const wchar_t* escaped; // WildcardEscape(QuoteFilename(name))
    };
    const Row rows[] = {
        {L"plain", L"\"plain\"", L"\"plain\""},
        {L"a\"b*", L"\"a\"\"b*\"", L"\"a\"\"b\\*\""},
        {L"with space", L"\"with space\"", L"\"with space\""},
        {L"[x]?\\y", L"\"[x]?\\y\"", L"\"\\[x\\]\\?\\\\y\""},
        {L"", L"\"\"", L"\"\""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(wxString(row.quoted), CSftpControlSocket::QuoteFilename(row.name)) << row.name;
        EXPECT_EQ(wxString(row.escaped), CSftpControlSocket::WildcardEscape(CSftpControlSocket::QuoteFilename(row.name)))
            << row.name;
    }
}

TEST_F(SftpTest, ConnectsWithProxyAndKeyFilesInOrderAndInheritsOnlyItsStreams) {
    m_driver.Options().SetOptionNumber(OPTION_PROXY_TYPE, 2);
    m_driver.Options().SetOptionText(OPTION_PROXY_HOST, L"127.0.0.1");
    m_driver.Options().SetOptionNumber(OPTION_PROXY_PORT, 1080);
    m_driver.Options().SetOptionText(OPTION_PROXY_USER, L"pu");
    m_driver.Options().SetOptionText(OPTION_PROXY_PASS, L"proxy secret");
    // The key files are one per line. The empty line between the two and the line break at the end
    // must yield no request, and the quotes in the second name must arrive doubled.
    m_driver.Options().SetOptionText(OPTION_SFTP_KEYFILES, L"/k/one\n\n/k/two \"q\"\n");
    // Four requests are due, one for the proxy, two for the keys and one for the open, and each is
    // sent only to be answered before the next. A missing pair here would leave the engine
    // waiting.
    Script({"w 0ready\\n", "r", "w 11\\n", "r", "w 11\\n", "r", "w 11\\n", "r", "w 11\\n"});
    EXPECT_EQ(WH_REPLY_OK, Connect()) << m_driver.Log();
    std::vector<std::string> const expected{"proxy 2 \"127.0.0.1\" 1080 \"pu\" \"proxy secret\"", "keyfile \"/k/one\"",
                                            "keyfile \"/k/two \"\"q\"\"\"", "open \"user@127.0.0.1\" 2222"};
    EXPECT_EQ(expected, Requests());
    // The log shows the request with the password masked, while the helper must have read the real
    // one.
    EXPECT_TRUE(m_driver.HasLog(L"proxy 2 \"127.0.0.1\" 1080 \"pu\" \"********\"")) << m_driver.Log();
    EXPECT_EQ(std::string::npos, m_driver.Log().find("proxy secret"));
    // The first log line lists the descriptors the helper started with. Anything beyond 0, 1 and 2
    // would mean that a descriptor of the engine leaked into the child.
    EXPECT_EQ("fds 0 1 2", ReadWholeFile(m_log).substr(0, ReadWholeFile(m_log).find('\n')));
}

TEST_F(SftpTest, TheEstablishedConnectionPublishesItsEncryptionDetails) {
    // The first character of each line tells which detail follows: @ for the key exchange, A for
    // its hash, B and C for the ciphers to and from the server, D and E for the MACs in the same
    // order, F for the host key. They come before the success reply, and the test expects them
    // gathered in a single notification.
    Script({"w 0ready\\n", "r", "w @curve25519-sha256\\nAsha256\\nBaes128-ctr\\nCaes256-ctr\\nDhmac-sha2-256\\n"
                                  "Ehmac-sha2-512\\nFssh-ed25519 SHA256:k\\n11\\n"});
    ASSERT_EQ(WH_REPLY_OK, Connect());
    ASSERT_EQ(1u, m_driver.encryption.size());
    // The two directions carry different values on purpose, so that swapping client and server
    // fields would fail the test.
    const CSftpEncryptionNotification& details = m_driver.encryption[0];
    EXPECT_EQ(wxString(L"ssh-ed25519 SHA256:k"), details.hostKey);
    EXPECT_EQ(wxString(L"curve25519-sha256"), details.kexAlgorithm);
    EXPECT_EQ(wxString(L"sha256"), details.kexHash);
    EXPECT_EQ(wxString(L"aes128-ctr"), details.cipherClientToServer);
    EXPECT_EQ(wxString(L"aes256-ctr"), details.cipherServerToClient);
    EXPECT_EQ(wxString(L"hmac-sha2-256"), details.macClientToServer);
    EXPECT_EQ(wxString(L"hmac-sha2-512"), details.macServerToClient);
}

// The helper is started and reports ready, but the proxy request cannot be built for type 3. The
// connect has to fail then, rather than go on to open a connection without the proxy.
TEST_F(SftpTest, AnUnsupportedProxyTypeClosesBeforeAnyRequest) {
    m_driver.Options().SetOptionNumber(OPTION_PROXY_TYPE, 3);
    Script({"w 0ready\\n"});
    int const code = Connect();
    EXPECT_EQ(WH_REPLY_ERROR, code & WH_REPLY_ERROR);
    EXPECT_TRUE(m_driver.HasLog(L"Unsupported proxy type")) << m_driver.Log();
    EXPECT_TRUE(Requests().empty());
}

TEST_F(SftpTest, OnlyAnAbsolutePathToAnExecutableFileIsStarted) {
    std::string const plain = m_dir.Path() + "/not-executable";
    WriteWholeFile(plain, "#!/bin/sh\n");
    // Covers an empty path, relative paths, a missing file, a directory and a file without execute
    // permission. The last two show that double quotes do not make a relative path acceptable, and
    // that single quotes are not removed, so that path does not begin with a slash.
    const std::string paths[] = {"", "fake_zuzozi.py", "./zuzozi", "/nonexistent/zuzozi", m_dir.Path(), plain,
                                 "\"fake_zuzozi.py\"", "'" + std::string(FAKE_ZUZOZI) + "'"};
    for (const std::string& path : paths) {
        // A fresh engine for each path keeps its log separate; otherwise the message of one row
        // would satisfy the check of the next.
        CEngineDriver driver;
        driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, wxString::FromUTF8(path));
        driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 0);
        int const code = driver.Run(CConnectCommand(m_server, false));
        EXPECT_EQ(WH_REPLY_ERROR, code & WH_REPLY_ERROR) << path;
        EXPECT_TRUE(driver.HasLog(L"zuzozi could not be started")) << path;
        CWharfsideEnginePrivate::ClearFailedLogins();
    }
}

// Counterpart of the quoted relative path that is refused above: double quotes around an absolute
// path are taken off before the file is started.
TEST_F(SftpTest, AQuotedPathFromTheStartUpSearchIsStartedWithoutItsQuotes) {
    // The search quotes a path holding a blank.
    std::string const spaced = m_dir.Path() + "/with blank";
    ASSERT_EQ(0, mkdir(spaced.c_str(), 0755));
    std::string const helper = spaced + "/zuzozi";
    ASSERT_EQ(0, symlink(FAKE_ZUZOZI, helper.c_str()));
    m_driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, wxString::FromUTF8("\"" + helper + "\""));
    Script(m_open);
    EXPECT_EQ(WH_REPLY_OK, Connect()) << m_driver.Log();
}

// A reply of type 1 is compared as a whole: its text "1" succeeds, while "11" fails although it
// begins with the same digit, and "0" fails too. A reply of type 0 carries a result and succeeds
// whatever its text is.
TEST_F(SftpTest, OnlyTheReplyTextOneIsASuccess) {
    struct Row {
        const char* reply;
        bool ok;
    };
    const Row rows[] = {{"w 11\\n", true}, {"w 111\\n", false}, {"w 10\\n", false}, {"w 0text\\n", true}};
    for (const Row& row : rows) {
        CEngineDriver driver;
        driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, FAKE_ZUZOZI);
        driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 0);
        Script({"w 0ready\\n", "r", row.reply});
        int const code = driver.Run(CConnectCommand(m_server, false));
        EXPECT_EQ(row.ok, code == WH_REPLY_OK) << row.reply << " " << code;
        driver.Engine().Command(CDisconnectCommand());
        CWharfsideEnginePrivate::ClearFailedLogins();
    }
}

// The first password prompt is answered with the stored password. The same prompt again means that
// the password was refused, while a different prompt asks for something a normal logon does not
// have. Both end the connect, but with different messages.
TEST_F(SftpTest, PasswordPromptsOfANormalLogon) {
    struct Row {
        const char* second;
        const wchar_t* message;
    };
    const Row rows[] = {{"w 80Password:\\n", L"Authentication failed."},
                        {"w 80Verification code:\\n",
                         L"Server sent an additional login prompt. You need to use the interactive login type."}};
    for (const Row& row : rows) {
        CEngineDriver driver;
        driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, FAKE_ZUZOZI);
        // A reconnect count of 3 leaves room for a retry, so a single finished operation below
        // shows that the failure itself prevented one.
        driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 3);
        // Empties the log so that only the requests of this row are counted.
        WriteWholeFile(m_log, "");
        // Whatever follows the closing prompt in the same batch has no effect.
        Script({"w 0ready\\n", "r", "w 80Password:\\n", "r", std::string(row.second) + "11\\n", "r"});
        int const code = driver.Run(CConnectCommand(m_server, true));
        // A refused password is not retried.
        EXPECT_EQ(WH_REPLY_PASSWORDFAILED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR,
                  code & (WH_REPLY_PASSWORDFAILED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR))
            << driver.Log();
        EXPECT_TRUE(driver.HasLog(row.message)) << driver.Log();
        EXPECT_FALSE(driver.Engine().IsConnected());
        // Gives a wrongly scheduled retry time to show up before the operations are counted.
        RunEventsFor(100ms);
        EXPECT_EQ(1u, driver.operations.size());
        // The operation can end before the helper has logged the password line, hence the wait.
        // The script's last read would log a second answer, which the exact count of 2 then
        // catches.
        WaitFor([&] { return Requests().size() >= 2; }, 2s);
        std::vector<std::string> const requests = Requests();
        ASSERT_EQ(2u, requests.size()) << row.second;
        EXPECT_EQ("s3cret pass", requests[1]);
        EXPECT_TRUE(driver.HasLog(L"Pass: ********"));
        EXPECT_EQ(std::string::npos, driver.Log().find("s3cret"));
        CWharfsideEnginePrivate::ClearFailedLogins();
    }
}

TEST_F(SftpTest, InteractiveLogonAsksTheOwnerWithTheWholeChallenge) {
    m_server.SetLogonType(INTERACTIVE);
    Script({"w 0ready\\n", "r", "w <Realm\\n=Type the code\\n80Code:\\n", "r", "w 11\\n"});
    // The connect cannot finish by itself: it stays pending until the login request is answered,
    // so the test uses Command and waits, where Run would wait for an end that needs the answer
    // first.
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, m_driver.Engine().Command(CConnectCommand(m_server, false)));
    ASSERT_TRUE(m_driver.WaitForRequest());
    // The driver's list keeps ownership; the pointer is only borrowed to fill in the answer and
    // hand it back.
    auto* const login = static_cast<CInteractiveLoginNotification*>(m_driver.requests.back().get());
    ASSERT_EQ(reqId_interactiveLogin, login->GetRequestID());
    // The lines marked < and = are collected until the prompt marked 80 arrives, then joined with
    // line breaks and the prompt put last.
    EXPECT_EQ(wxString(L"Realm\nType the code\nCode:"), login->GetChallenge());
    login->server.SetUser(L"user", L"123456");
    // Marks the request as answered; the password typed by the user is then sent as the line after
    // the open request.
    login->passwordSet = true;
    EXPECT_TRUE(m_driver.Engine().SetAsyncRequestReply(login));
    int code = -1, id = 0;
    ASSERT_TRUE(m_driver.WaitForOperation(code, id));
    EXPECT_EQ(WH_REPLY_OK, code) << m_driver.Log();
    EXPECT_EQ("123456", Requests().at(1));
}

// Type 81 asks about an unknown key and 82 about a changed one, each followed by host, port and
// fingerprint lines. The answer is "y" to trust and remember, "n" to trust this once and an empty
// line to refuse. So "n" is not a refusal, and a refusal still needs a line, as the helper waits
// for one.
TEST_F(SftpTest, HostKeyAnswers) {
    struct Row {
        const char* request;
        bool trust;
        bool always;
        int requestId;
        const char* line;       // what the helper reads
        const wchar_t* logged;  // what the log shows
        bool critical;
    };
    const Row rows[] = {
        {"w 81127.0.0.1\\n2222\\nssh-ed25519 SHA256:k\\n", true, true, reqId_hostkey, "y", L"Trust new Hostkey: Yes",
         false},
        {"w 81127.0.0.1\\n2222\\nssh-ed25519 SHA256:k\\n", true, false, reqId_hostkey, "n",
         L"Trust new Hostkey: Once", false},
        {"w 82127.0.0.1\\n22\\nssh-ed25519 SHA256:k\\n", false, false, reqId_hostkeyChanged, "",
         L"Trust changed Hostkey: No", true},
    };
    for (const Row& row : rows) {
        CEngineDriver driver;
        driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, FAKE_ZUZOZI);
        driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 3);
        WriteWholeFile(m_log, "");
        // After a refusal the helper reports an error and a failed reply; after either kind of
        // trust it reports success.
        Script({"w 0ready\\n", "r", row.request, "r", row.critical ? "w 2refused\\n10\\n" : "w 11\\n"});
        ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CConnectCommand(m_server, true)));
        ASSERT_TRUE(driver.WaitForRequest()) << driver.Log();
        auto* const hostKey = static_cast<CHostKeyNotification*>(driver.requests.back().get());
        ASSERT_EQ(row.requestId, hostKey->GetRequestID());
        EXPECT_EQ(wxString(L"ssh-ed25519 SHA256:k"), hostKey->GetFingerprint());
        hostKey->m_trust = row.trust;
        hostKey->m_alwaysTrust = row.always;
        EXPECT_TRUE(driver.Engine().SetAsyncRequestReply(hostKey));
        int code = -1, id = 0;
        ASSERT_TRUE(driver.WaitForOperation(code, id)) << driver.Log();
        if (row.critical) {
            // Refused: critical, so the engine does not try again.
            EXPECT_EQ(WH_REPLY_CRITICALERROR | WH_REPLY_ERROR, code & (WH_REPLY_CRITICALERROR | WH_REPLY_ERROR));
        } else
            EXPECT_EQ(WH_REPLY_OK, code) << driver.Log();
        // Exactly the open and the answer: with three reconnects allowed, a retry after the
        // refusal would add a second open.
        ASSERT_EQ(2u, Requests().size());
        EXPECT_EQ(row.line, Requests()[1]);
        EXPECT_TRUE(driver.HasLog(row.logged)) << driver.Log();
        driver.Engine().Command(CDisconnectCommand());
        CWharfsideEnginePrivate::ClearFailedLogins();
    }
}

TEST_F(SftpTest, AListingEntryHoldingACarriageReturnIsSkippedAlone) {
    std::vector<std::string> script = m_open;
    // The two pairs answer cd, whose reply names the directory entered, and ls, whose entries are
    // lines of type 9 closed by a reply of type 1. The \r in the middle entry reaches the engine
    // as a real carriage return, and the log shows it escaped again.
    script.insert(script.end(), {"r", "w 0\"/home\"\\n", "r",
                                 "w 9-rw-r--r-- 1 u g 5 Jan 01  2020 before\\n9-rw-r--r-- 1 u g 5 Jan 01  2020 a\\rb\\n"
                                 "9-rw-r--r-- 1 u g 5 Jan 01  2020 after\\n11\\n"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    ASSERT_EQ(WH_REPLY_OK, m_driver.Run(CListCommand(CServerPath(L"/home"), wxString(), LIST_REFRESH)))
        << m_driver.Log();
    EXPECT_TRUE(m_driver.HasLog(L"Skipped the listing entry \"-rw-r--r-- 1 u g 5 Jan 01  2020 a\\rb\": its name holds "
                                L"a line break"))
        << m_driver.Log();
    CDirListing listing;
    ASSERT_EQ(0, m_driver.Engine().CacheLookup(CServerPath(L"/home"), listing));
    ASSERT_EQ(2u, listing.GetEntryCount());
    EXPECT_EQ(wxString(L"before"), listing[0].name);
    EXPECT_EQ(wxString(L"after"), listing[1].name);
}

TEST_F(SftpTest, ListsIntoTheParserAndTheCache) {
    std::vector<std::string> script = m_open;
    // The names hold a blank and a quote, so they must be taken to the end of the line and not cut
    // at either.
    script.insert(script.end(), {"r", "w 0\"/home\"\\n", "r",
                                 "w 9drwxr-xr-x 2 u g 4096 Jan 01  2020 sub dir\\n"
                                 "9-rw-r--r-- 1 u g 5 Jan 02  2020 a\"b\\n11\\n"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    ASSERT_EQ(WH_REPLY_OK, m_driver.Run(CListCommand(CServerPath(L"/home"), wxString(), LIST_REFRESH)))
        << m_driver.Log();
    CDirListing listing;
    ASSERT_EQ(0, m_driver.Engine().CacheLookup(CServerPath(L"/home"), listing));
    ASSERT_EQ(2u, listing.GetEntryCount());
    EXPECT_EQ(wxString(L"sub dir"), listing[0].name);
    EXPECT_TRUE(listing[0].is_dir());
    EXPECT_EQ(wxString(L"a\"b"), listing[1].name);
    std::vector<std::string> const expected{"open \"user@127.0.0.1\" 2222", "cd \"/home\"", "ls"};
    EXPECT_EQ(expected, Requests());
}

// An unescaped * would let one deletion match other files, so the request carries \*. The name is
// sent with its full path, which is why the script expects no cd first.
TEST_F(SftpTest, DeletesWithEscapedWildcardsAndLogsTheNameUnescaped) {
    std::vector<std::string> script = m_open;
    script.insert(script.end(), {"r", "w 11\\n"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    EXPECT_EQ(WH_REPLY_OK, m_driver.Run(CDeleteCommand(CServerPath(L"/d"), {L"a\"b*"})));
    EXPECT_EQ("rm \"/d/a\"\"b\\*\"", Requests().at(1));
    EXPECT_TRUE(m_driver.HasLog(L"rm \"/d/a\"\"b*\"")) << m_driver.Log();
}

TEST_F(SftpTest, BudgetGrants) {
    struct Row {
        int limitKiB; // 0: no limit
        std::vector<std::string> grants;
    };
    const Row rows[] = {
        // 20000000000 bytes a second make a share of 5000000000 bytes: a grant is at most 2147483647, and
        // what is granted is charged (the third gets 705032706, or more when a tick came in between).
        {19531250, {"-02147483647", "-02147483647", "third"}},
        {0, {"-0-", "-0-", "-0-"}},
    };
    for (const Row& row : rows) {
        // The one limiter of the process reads the settings of the engine that made it.
        m_driver.Options().SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, row.limitKiB ? 1 : 0);
        m_driver.Options().SetOptionNumber(OPTION_SPEEDLIMIT_INBOUND, row.limitKiB);
        CEngineDriver driver;
        driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, FAKE_ZUZOZI);
        WriteWholeFile(m_log, "");
        // Three budget requests arrive in one write, and each needs its own answer line. The
        // connect's success is held back until all three have been read.
        Script({"w 0ready\\n", "r", "w >>>", "r", "r", "r", "w 11\\n"});
        ASSERT_EQ(WH_REPLY_OK, driver.Run(CConnectCommand(m_server, false))) << driver.Log();
        std::vector<std::string> requests = Requests();
        // Drops the open request, leaving the three grants.
        requests.erase(requests.begin());
        ASSERT_EQ(3u, requests.size());
        if (row.grants[2] == "third") {
            // Skips the "-0" in front of the number. Two full grants take 4294967294 of the
            // 5000000000 bytes, which leaves 705032706; a tick in between refills the budget, and
            // the grant is then capped at 2147483647 again.
            long long const third = std::atoll(requests[2].c_str() + 2);
            EXPECT_TRUE(third == 705032706 || third == 2147483647) << requests[2];
            requests[2] = "third";
        }
        EXPECT_EQ(row.grants, requests) << row.limitKiB;
        // Budget lines are not logged.
        EXPECT_FALSE(driver.HasLogStartingWith(L"-0"));
        driver.Engine().Command(CDisconnectCommand());
    }
}

TEST_F(SftpTest, AnExhaustedBudgetIsGrantedAtTheNextTick) {
    m_driver.Options().SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, 1);
    m_driver.Options().SetOptionNumber(OPTION_SPEEDLIMIT_INBOUND, 100);
    Script({"w 0ready\\n", "r", "w >", "r", "w >", "r", "w 11\\n"});
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, m_driver.Engine().Command(CConnectCommand(m_server, false)));
    // A share is 25600 bytes a tick; a connection may save up to four of them.
    auto granted = [](const std::string& line) {
        return line.size() > 2 && line.compare(0, 2, "-0") == 0 && line != "-0-" ? std::atol(line.c_str() + 2) : -1L;
    };
    // The helper sends its second budget request only after reading the first grant, so the two
    // grants are handed out one after the other.
    ASSERT_TRUE(WaitForRequests(2));
    EXPECT_GT(granted(Requests()[1]), 0);
    EXPECT_LE(granted(Requests()[1]), 4 * 25600);
    // The second request finds the budget used up and is answered at the limiter's next tick.
    ASSERT_TRUE(WaitForRequests(3)) << m_driver.Log();
    EXPECT_GT(granted(Requests()[2]), 0);
    EXPECT_LE(granted(Requests()[2]), 4 * 25600);
    int code = -1, id = 0;
    ASSERT_TRUE(m_driver.WaitForOperation(code, id));
    EXPECT_EQ(WH_REPLY_OK, code);
}

TEST_F(SftpTest, OnlyBytesFromTheServerKeepAWaitingRequestFromTimingOut) {
    // The helper answers the open request after 2.4 s; meanwhile it writes one event every 0.3 s. The time-out
    // is 1 s, so the connect ends well only when those events count as traffic.
    struct Row {
        const char* what;
        const char* event;
        bool keepsAlive;
    };
    const Row rows[] = {
        {"bytes of a file", ":4096\\n", true},
        {"the handshake's findings", "@curve25519-sha256\\n", true},
        {"receive ticks", "5", false},
        {"send ticks", "6", false},
        {"the helper's log lines", "3still working\\n", false},
        {"budget requests", "?", false},
    };
    for (const Row& row : rows) {
        std::vector<std::string> script{"w 0ready\\n", "r"};
        for (int i = 0; i < 8; ++i)
            script.insert(script.end(), {"s 0.3", std::string("w ") + row.event});
        script.push_back("w 11\\n");
        Script(script);
        CEngineDriver driver;
        driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, FAKE_ZUZOZI);
        driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 0);
        driver.Options().SetOptionNumber(OPTION_TIMEOUT, 1);
        // The rows that time out leave failed logins behind, which must not affect the next
        // connect.
        CWharfsideEnginePrivate::ClearFailedLogins();
        int const code = driver.Run(CConnectCommand(m_server, false));
        if (row.keepsAlive) {
            EXPECT_EQ(WH_REPLY_OK, code) << row.what << "\n" << driver.Log();
            EXPECT_FALSE(driver.HasLog(L"Connection timed out")) << row.what;
        } else {
            EXPECT_EQ(WH_REPLY_TIMEOUT | WH_REPLY_ERROR, code & (WH_REPLY_TIMEOUT | WH_REPLY_ERROR))
                << row.what << "\n" << driver.Log();
            EXPECT_TRUE(driver.HasLog(L"Connection timed out")) << row.what;
        }
        driver.Engine().Command(CDisconnectCommand());
    }
}

TEST_F(SftpTest, AHelperThatEndsClosesTheConnection) {
    // While connecting: the connect fails as disconnected.
    Script({"w 0ready\\n", "r", "x"});
    int const code = Connect();
    EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, code & (WH_REPLY_DISCONNECTED | WH_REPLY_ERROR));

    // While idle: the owner learns that the connection was lost.
    CEngineDriver idle;
    idle.Options().SetOptionText(OPTION_ZUZOZI_PATH, FAKE_ZUZOZI);
    // The pause lets the connect finish as an operation of its own before the helper ends; the
    // loss is then reported separately.
    Script({"w 0ready\\n", "r", "w 11\\n", "s 0.2", "x"});
    CWharfsideEnginePrivate::ClearFailedLogins();
    ASSERT_EQ(WH_REPLY_OK, idle.Run(CConnectCommand(m_server, false)));
    int lost = -1, id = -1;
    ASSERT_TRUE(idle.WaitForOperation(lost, id));
    // No command was running, so the operation that reports the loss carries cmd_none.
    EXPECT_EQ(cmd_none, id);
    EXPECT_EQ(WH_REPLY_DISCONNECTED, lost & WH_REPLY_DISCONNECTED);
    EXPECT_FALSE(idle.Engine().IsConnected());
}

TEST_F(SftpTest, AHelperThatEndsAfterTheErrorOfADeadConnectionFailsTheTransferAsDisconnected) {
    // The helper's answer to a download on a connection that died: its errors, then its end instead of a reply.
    std::vector<std::string> script = m_open;
    // The listing makes /home the current directory and provides the file's entry, so the download
    // goes straight to get with a relative name. The error lines alone do not complete the
    // request; the end of the helper does.
    script.insert(script.end(), {"r", "w 0\"/home\"\\n", "r", "w 9-rw-r--r-- 1 u g 5 Jan 02  2020 a.bin\\n11\\n", "r",
                                 "w 2Read failed: Failure\\n2Connection lost: Socket error\\n", "x"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    ASSERT_EQ(WH_REPLY_OK, m_driver.Run(CListCommand(CServerPath(L"/home"), wxString(), LIST_REFRESH)));
    const std::string local = m_dir.Path() + "/a.bin";
    int const code = m_driver.Run(CCargoholdCommand(wxString::FromUTF8(local.c_str()), CServerPath(L"/home"), L"a.bin",
                                                    true));
    EXPECT_EQ(WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, code & (WH_REPLY_DISCONNECTED | WH_REPLY_ERROR)) << m_driver.Log();
    ASSERT_FALSE(Requests().empty());
    // Compares only the beginning, since the rest of the request is the local name.
    EXPECT_EQ(0u, Requests().back().rfind("get \"a.bin\" ", 0)) << Requests().back();
    EXPECT_TRUE(m_driver.HasLog(L"Connection lost: Socket error")) << m_driver.Log();
    EXPECT_FALSE(m_driver.Engine().IsConnected());
}

// Requests are separated by line breaks, so a name holding one would be read by the helper as two
// requests, here with an rm as the second. The command must fail as an internal error before
// anything of that request is written, for \n as well as \r.
TEST_F(SftpTest, ARequestHoldingALineBreakIsNotWritten) {
    std::vector<std::string> script = m_open;
    // cd for the directory search of mkdir, then cd and ls for the download.
    script.insert(script.end(), {"r", "w 0\"/\"\\n", "r", "w 0\"/d\"\\n", "r", "w 11\\n"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    EXPECT_EQ(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR,
              m_driver.Run(CMkdirCommand(CServerPath(L"/a\nrm x")))) << m_driver.Log();
    std::string const local = m_dir.Path() + "/x";
    // Runs on the same connection, which shows that the request refused before did not close it.
    int const code = m_driver.Run(CCargoholdCommand(wxString::FromUTF8(local), CServerPath(L"/d"), L"f\rrm y", true));
    EXPECT_EQ(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR, code) << m_driver.Log();
    // Leaves time for a stray line to reach the log before the log is searched.
    RunEventsFor(200ms);
    for (const std::string& request : Requests())
        EXPECT_EQ(std::string::npos, request.find("rm ")) << request;
    EXPECT_FALSE(FileExists(local));
}

// The search walks up from /a/b until a cd succeeds, here in /a, then makes one level at a time
// and enters it before making the next. The parent of the target is tried first, so an existing
// parent costs one cd only.
TEST_F(SftpTest, MkdirSearchesTheNearestExistingParent) {
    std::vector<std::string> script = m_open;
    // The listing makes /a the current directory; then /a/b/c is made.
    script.insert(script.end(), {"r", "w 0\"/a\"\\n", "r", "w 11\\n", "r", "w 2no such directory\\n10\\n", "r",
                                 "w 0\"/a\"\\n", "r", "w 11\\n", "r", "w 0\"/a/b\"\\n", "r", "w 11\\n"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    ASSERT_EQ(WH_REPLY_OK, m_driver.Run(CListCommand(CServerPath(L"/a"), wxString(), LIST_REFRESH)));
    // Forgets the notifications of the listing, so that what is compared below comes from mkdir
    // alone.
    m_driver.listings.clear();
    m_driver.listingModified.clear();
    EXPECT_EQ(WH_REPLY_OK, m_driver.Run(CMkdirCommand(CServerPath(L"/a/b/c")))) << m_driver.Log();
    std::vector<std::string> const requests = Requests();
    std::vector<std::string> const expected{"cd \"/a/b\"", "cd \"/a\"", "mkdir \"b\"", "cd \"/a/b\"", "mkdir \"c\""};
    ASSERT_EQ(8u, requests.size());
    // Skips open, cd and ls, the three requests sent before the mkdir command.
    EXPECT_EQ(expected, std::vector<std::string>(requests.begin() + 3, requests.end()));
    // The cached /a gains b and is announced; /a/b was never listed, so there is nothing to announce of it.
    EXPECT_EQ(std::vector<CServerPath>({CServerPath(L"/a")}), m_driver.listings);
    CDirListing listing;
    ASSERT_EQ(0, m_driver.Engine().CacheLookup(CServerPath(L"/a"), listing));
    ASSERT_EQ(1u, listing.GetEntryCount());
    EXPECT_EQ(wxString(L"b"), listing[0].name);
    EXPECT_TRUE(listing[0].is_dir());
}

// The second of three deletions is refused, the third must be sent all the same, and the command
// then reports a plain error. The cache must follow the single results: "one" and "three" go,
// "two" stays.
TEST_F(SftpTest, OneFailedDeletionOfSeveralFailsTheCommandAfterTheOthers) {
    std::vector<std::string> script = m_open;
    script.insert(script.end(), {"r", "w 0\"/d\"\\n", "r",
                                 "w 9-rw-r--r-- 1 u g 1 Jan 01  2020 one\\n9-rw-r--r-- 1 u g 1 Jan 01  2020 two\\n"
                                 "9-rw-r--r-- 1 u g 1 Jan 01  2020 three\\n11\\n",
                                 "r", "w 11\\n", "r", "w 2denied\\n10\\n", "r", "w 11\\n"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    ASSERT_EQ(WH_REPLY_OK, m_driver.Run(CListCommand(CServerPath(L"/d"), wxString(), LIST_REFRESH)));
    m_driver.listings.clear();
    EXPECT_EQ(WH_REPLY_ERROR, m_driver.Run(CDeleteCommand(CServerPath(L"/d"), {L"one", L"two", L"three"})));
    std::vector<std::string> const expected{"rm \"/d/one\"", "rm \"/d/two\"", "rm \"/d/three\""};
    std::vector<std::string> const requests = Requests();
    EXPECT_EQ(expected, std::vector<std::string>(requests.begin() + 3, requests.end()));
    // Within one second: one listing notification, when the command ends; the cache lost what was deleted.
    EXPECT_EQ(std::vector<CServerPath>({CServerPath(L"/d")}), m_driver.listings);
    CDirListing listing;
    ASSERT_EQ(0, m_driver.Engine().CacheLookup(CServerPath(L"/d"), listing));
    std::vector<wxString> names;
    listing.GetFilenames(names);
    EXPECT_EQ(std::vector<wxString>({L"two"}), names);
}

TEST_F(SftpTest, CancelingKillsAndReapsTheHelper) {
    std::vector<std::string> script = m_open;
    // The helper reads the cd and then sleeps without answering, so the listing is still waiting
    // when it is canceled.
    script.insert(script.end(), {"r", "s 30"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    auto* const socket = dynamic_cast<CSftpControlSocket*>(m_driver.Engine().GetControlSocket());
    ASSERT_NE(nullptr, socket);
    // The process id has to be read while connected, because canceling closes the connection and
    // the helper with it.
    pid_t const pid = socket->GetHelperPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, m_driver.Engine().Command(CListCommand(CServerPath(L"/slow"))));
    // Makes sure that the helper has read the cd, so the cancel meets a request under way and not
    // one still to be sent.
    ASSERT_TRUE(WaitForRequests(2));
    m_driver.Engine().Command(CCancelCommand());
    int code = -1, id = 0;
    ASSERT_TRUE(m_driver.WaitForOperation(code, id));
    EXPECT_EQ(WH_REPLY_CANCELED | WH_REPLY_ERROR, code & (WH_REPLY_CANCELED | WH_REPLY_ERROR));
    // Reaped: not even a zombie is left.
    EXPECT_EQ(-1, kill(pid, 0));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_FALSE(m_driver.Engine().IsConnected());
}

TEST_F(SftpTest, TheClockOffsetComesFromTheFirstEntryWithATimeThatIsNoLink) {
    // A local zone one hour east of UTC, for this test only; the helper lists in UTC.
    struct CZone {
        // The old value is copied before setenv can change the text getenv points to. had must
        // stay declared before saved, whose initializer reads it. The destructor restores the zone
        // even when a failed ASSERT leaves the test early.
        CZone() : had(std::getenv("TZ") != nullptr), saved(had ? std::getenv("TZ") : "") {
            // In POSIX notation the sign is reversed: -1 means one hour ahead of UTC.
            setenv("TZ", "XXX-1", 1);
            tzset();
        }
        ~CZone() {
            if (had)
                setenv("TZ", saved.c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
        bool had;
        std::string saved;
    } zone;

    // A day a month ago, 10:00:42 UTC; the listing shows it as 10:00 without seconds.
    time_t const instant = (std::time(nullptr) / 86400 - 30) * 86400 + 10 * 3600 + 42;
    tm utc{};
    gmtime_r(&instant, &utc);
    char date[32];
    strftime(date, sizeof(date), "%b %d 10:00", &utc);
    m_server = CServerRecord(SFTP, UNIX, L"127.0.0.1", 2301);
    std::vector<std::string> script = m_open;
    // The link comes first and has a time, so the test fails if the clock is measured on it. The
    // last pair answers the mtime request with the exact instant.
    script.insert(script.end(), {"r", "w 0\"/t\"\\n", "r",
                                 std::string("w 9lrwxrwxrwx 1 u g 4 ") + date + " link -> x\\n" +
                                     "9-rw-r--r-- 1 u g 5 " + date + " file\\n11\\n",
                                 "r", "w 0" + std::to_string(instant) + "\\n"});
    Script(script);
    ASSERT_EQ(WH_REPLY_OK, Connect());
    ASSERT_EQ(WH_REPLY_OK, m_driver.Run(CListCommand(CServerPath(L"/t"), wxString(), LIST_REFRESH)))
        << m_driver.Log();
    EXPECT_EQ("mtime \"file\"", Requests().back());
    // The 42 seconds missing from the listing must not count as an offset, so the server's is 0.
    // The local offset of 3600 less 0 gives the difference, which is stored for the server and
    // added to listed times.
    EXPECT_TRUE(m_driver.HasLog(L"Timezone offsets: Server: 0 seconds. Local: 3600 seconds. Difference: 3600 seconds."))
        << m_driver.Log();
    int offset = 0;
    EXPECT_EQ(yes, CServerFeatures::GetCapability(m_server, cap_timezone_offset, &offset));
    EXPECT_EQ(3600, offset);
    CDirListing listing;
    ASSERT_EQ(0, m_driver.Engine().CacheLookup(CServerPath(L"/t"), listing));
    ASSERT_EQ(2u, listing.GetEntryCount());
    // 10:00 UTC is 11:00 here.
    EXPECT_EQ(11, listing[1].time.GetHour()) << listing[1].time.Format().utf8_str();
    EXPECT_EQ(0, listing[1].time.GetMinute());
}

// When cd is refused, later requests cannot rely on the current directory. File commands therefore
// carry the full path, and only a listing that asks for it by flag falls back to where the session
// already is, found with pwd.
TEST_F(SftpTest, ADirectoryThatCannotBeEnteredLeadsToAbsoluteNamesOrTheCurrentDirectory) {
    std::string const local = m_dir.Path() + "/f.txt";
    struct Row {
        const char* what;
        std::function<int(CEngineDriver&)> run;
        std::vector<std::string> replies; // after the refused cd
        std::vector<std::string> expected; // the requests after the cd
    };
    const Row rows[] = {
        {"list falls back to the current directory",
         [](CEngineDriver& driver) {
             return driver.Run(CListCommand(CServerPath(L"/nope"), wxString(), LIST_REFRESH | LIST_CURRENT_ON_FAILURE));
         },
         {"w 0\"/home\"\\n", "w 11\\n"},
         {"pwd", "ls"}},
        {"a download names the file with its path",
         [&](CEngineDriver& driver) {
             // The name holds a * to show the difference between two requests: mtime takes a
             // pattern and gets it escaped, get takes a literal name and does not. The data goes
             // to a temporary name beside the local file.
             return driver.Run(CCargoholdCommand(wxString::FromUTF8(local), CServerPath(L"/nope"), L"f*.txt", true));
         },
         {"w 01700000000\\n", "w 11\\n"},
         {"mtime \"/nope/f\\*.txt\"", "get \"/nope/f*.txt\" \"" + local + ".XXXXXX\""}},
        {"chmod names the file with its path",
         [](CEngineDriver& driver) { return driver.Run(CChmodCommand(CServerPath(L"/nope"), L"f", L"600")); },
         {"w 11\\n"},
         {"chmod 600 \"/nope/f\""}},
        {"rename names both files with their paths",
         [](CEngineDriver& driver) {
             return driver.Run(CRenameCommand(CServerPath(L"/nope"), L"a", CServerPath(L"/nope"), L"b"));
         },
         {"w 11\\n"},
         {"mv \"/nope/a\" \"/nope/b\""}},
    };
    for (const Row& row : rows) {
        // A listing cached by an earlier row could change which requests are sent.
        CDirCache::Clear();
        CEngineDriver driver;
        driver.Options().SetOptionText(OPTION_ZUZOZI_PATH, FAKE_ZUZOZI);
        WriteWholeFile(m_log, "");
        std::vector<std::string> script = m_open;
        script.insert(script.end(), {"r", "w 2no such directory\\n10\\n"});
        // Puts a read before each reply, so the helper answers one request at a time.
        for (const std::string& reply : row.replies)
            script.insert(script.end(), {"r", reply});
        Script(script);
        ASSERT_EQ(WH_REPLY_OK, driver.Run(CConnectCommand(m_server, false)));
        EXPECT_EQ(WH_REPLY_OK, row.run(driver)) << row.what << "\n" << driver.Log();
        std::vector<std::string> requests = Requests();
        ASSERT_GE(requests.size(), 2u) << row.what;
        EXPECT_EQ("cd \"/nope\"", requests[1]) << row.what;
        // Removes the open and the refused cd, both checked or known by now.
        requests.erase(requests.begin(), requests.begin() + 2);
        // The temporary name of a download is random: only its pattern is compared.
        for (std::string& request : requests) {
            // The last dot stands before the random part: "f.txt.abc123" becomes "f.txt.XXXXXX".
            // Only get requests are changed, as the mtime request also holds a dot.
            size_t const dot = request.rfind(".");
            if (request.compare(0, 4, "get ") == 0 && dot != std::string::npos)
                request = request.substr(0, dot) + ".XXXXXX\"";
        }
        EXPECT_EQ(row.expected, requests) << row.what;
        driver.Engine().Command(CDisconnectCommand());
    }
    // The get named only the temporary file, so finding the final name shows that the download was
    // completed under it.
    EXPECT_TRUE(FileExists(local));
}

} // namespace
