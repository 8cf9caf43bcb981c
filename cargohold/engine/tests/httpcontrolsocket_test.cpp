/*
 * Runs downloads through a whole engine against small servers on this machine and checks what
 * reaches the caller: the reply code, the local file or data notifications, and the log. A test
 * starts a CTestServer, takes its port, connects a CEngineDriver to it and fetches paths, mostly
 * through ConnectTo and Get. A connect command succeeds even when nothing listens on the port, so
 * network and TLS failures show up in the reply to the download. The failed-login record and the
 * launch globals outlive a driver, so the fixture resets them around tests.
 */
#include "httpcontrolsocket.h"

#include "enginedriver.h"
#include "enginehelpers.h"
#include "eventloop.h"
#include "launchvalues.h"
#include "testservers.h"
#include "umaskcalls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Downloads through a real engine with the HTTP protocol, as a connection tab or engine-cli would.
class HttpTest : public ::testing::Test {
protected:
    // The record belongs to the engine class, not to one engine, so a failure provoked by one test
    // could otherwise affect a later one that reaches the same address.
    void SetUp() override { CWharfsideEnginePrivate::ClearFailedLogins(); }
    void TearDown() override {
        // Reset here rather than in the test that sets them, because a failed ASSERT leaves the
        // test body early while TearDown still runs.
        LaunchMainPort = 0;
        LaunchControllerId = 0;
        CWharfsideEnginePrivate::ClearFailedLogins();
    }

    // True only for a plain WH_REPLY_OK. It does not prove that a server is there:
    // ServerThatIsNotThereFailsTheDownload connects to a closed port and still gets true.
    bool ConnectTo(CEngineDriver& driver, int port, ProtocolId protocol = HTTP) {
        CServerRecord const server(protocol, UNIX, L"127.0.0.1", static_cast<unsigned int>(port));
        return driver.Run(CConnectCommand(server, false)) == WH_REPLY_OK;
    }
    // A download of a path; an empty local name delivers the body as data notifications.
    int Get(CEngineDriver& driver, const wxString& remote, const std::string& local) {
        CServerPath path;
        wxString file;
        // The search runs from the end. "/sub dir/a b%#.bin" has its last slash at 8, giving the
        // path "/sub dir" and the file "a b%#.bin"; "/chunked" has it at 0, so the path falls back
        // to "/".
        int const slash = remote.Find('/', true);
        path.SetPath(slash > 0 ? remote.Left(slash) : wxString(L"/"));
        file = remote.Mid(slash + 1);
        return driver.Run(CCargoholdCommand(wxString(local), path, file, true));
    }

    // Google Test builds a new fixture object for each test, so tests do not see each other's
    // files. As a member it also outlives the drivers and servers that are locals of a test body.
    CTempDir m_dir;
};

TEST_F(HttpTest, DownloadsAFileFromHttpServerByteForByte) {
    // The odd 5 bytes past 3 MiB keep the size from being a multiple of a power-of-two buffer, so
    // the last piece is a partial one. The fixed seed gives the same bytes on each run.
    std::string content(3 * 1024 * 1024 + 5, '\0');
    std::mt19937 random(3);
    for (char& c : content)
        c = static_cast<char>(random());
    std::string const served = m_dir.Path() + "/served";
    ASSERT_EQ(0, system(("mkdir -p '" + served + "/sub dir'").c_str()));
    WriteWholeFile(served + "/sub dir/a b%#.bin", content);
    CTestServer server = CTestServer::HttpServer(served);
    ASSERT_GT(server.Port(), 0);

    CEngineDriver driver;
    ASSERT_TRUE(ConnectTo(driver, server.Port()));
    std::string const local = m_dir.Path() + "/out/nested/copy.bin";
    // Taken right before the download, so that the comparison afterwards covers the transfer alone
    // and not the setup.
    int const umaskCalls = UmaskCalls();
    EXPECT_EQ(WH_REPLY_OK, Get(driver, L"/sub dir/a b%#.bin", local)) << driver.Log();
    EXPECT_TRUE(ReadWholeFile(local) == content);
    // The file has the usual permissions, and the mask was never set to learn them.
    EXPECT_EQ(umaskCalls, UmaskCalls());
    struct stat st {};
    ASSERT_EQ(0, stat(local.c_str(), &st));
    // With a startup mask of 022, for example, the file must have mode 0644.
    EXPECT_EQ(0666u & ~GetStartupUmask(), st.st_mode & 0777u);
    // The name went out percent-encoded; missing local directories were made.
    EXPECT_TRUE(driver.HasLog(L"GET /sub%20dir/a%20b%25%23.bin HTTP/1.1"));
    EXPECT_TRUE(driver.HasLogStartingWith(L"File transfer successful, transferred "));
    EXPECT_TRUE(driver.HasLog(L"HTTP/1.0 200 OK"));
    // An exact match, so a temporary file left beside the new directory would fail it too.
    EXPECT_EQ(std::vector<std::string>{"nested"}, ListDirectory(m_dir.Path() + "/out"));

    // Without a local file the body comes as data notifications.
    driver.data.clear();
    EXPECT_EQ(WH_REPLY_OK, Get(driver, L"/sub dir/a b%#.bin", ""));
    EXPECT_TRUE(driver.data == content);
}

// A download onto an existing file stops with a question, and the test answers it in three ways.
// Skipping and refusing to resume must both leave the old bytes in place; only overwriting
// replaces them.
TEST_F(HttpTest, ExistingLocalFileIsAskedAbout) {
    std::string const served = m_dir.Path() + "/served";
    ASSERT_EQ(0, system(("mkdir -p '" + served + "'").c_str()));
    WriteWholeFile(served + "/f.txt", "new content");
    CTestServer server = CTestServer::HttpServer(served);
    ASSERT_GT(server.Port(), 0);
    std::string const localDir = m_dir.Path() + "/local";
    ASSERT_EQ(0, system(("mkdir -p '" + localDir + "'").c_str()));
    std::string const local = localDir + "/f.txt";

    struct Row {
        int action;
        int result;
        const char* content;
    };
    const Row rows[] = {
        {CFileExistsNotification::skip, WH_REPLY_OK, "old"},
        {CFileExistsNotification::resume, WH_REPLY_NOTSUPPORTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR, "old"},
        {CFileExistsNotification::overwrite, WH_REPLY_OK, "new content"},
    };
    for (const Row& row : rows) {
        // Written again for each row, since the file must exist for the question to come up and
        // its old content must be known.
        WriteWholeFile(local, "old");
        CEngineDriver driver;
        ASSERT_TRUE(ConnectTo(driver, server.Port()));
        // The command goes to the engine directly because it has to return while the operation is
        // still pending; the question is answered before the end is awaited.
        ASSERT_EQ(WH_REPLY_WOULDBLOCK,
                  driver.Engine().Command(CCargoholdCommand(wxString(local), CServerPath(L"/"), L"f.txt", true)));
        ASSERT_TRUE(driver.WaitForRequest());
        // The driver keeps ownership of the notification. The answer is written into that same
        // object, which is then handed back to the engine.
        auto* const question = static_cast<CFileExistsNotification*>(driver.requests.back().get());
        EXPECT_EQ(wxString(local), question->localFile);
        question->overwriteAction = row.action;
        EXPECT_TRUE(driver.Engine().SetAsyncRequestReply(question));
        int code = -1;
        int id = 0;
        ASSERT_TRUE(driver.WaitForOperation(code, id));
        // Resuming is not supported over HTTP, so that answer ends the operation with a critical
        // error instead of starting the file again from the beginning.
        EXPECT_EQ(row.result, code) << row.action;
        EXPECT_EQ(row.content, ReadWholeFile(local)) << row.action;
        EXPECT_EQ(std::vector<std::string>{"f.txt"}, ListDirectory(localDir)) << "nothing left behind";
        if (row.action == CFileExistsNotification::skip) {
            EXPECT_TRUE(driver.HasLog(L"Skipping download of /f.txt"));
        }
    }
}

// Each row fetches one path of the fixture server with a new driver, so the log searched belongs
// to that row alone.
TEST_F(HttpTest, FixtureResponsesEndAsTheyShould) {
    CTestServer fixture = CTestServer::Fixture();
    ASSERT_GT(fixture.Port(), 0);
    struct Row {
        const wchar_t* path;
        int result;
        const char* content; // of the local file afterwards; null: no file at all
        const wchar_t* logged;
    };
    int const failed = WH_REPLY_ERROR;
    // Expected when the body breaks off before its announced length: the connection is gone as
    // well. Replies that are rejected for their content give the plain error.
    int const lost = WH_REPLY_ERROR | WH_REPLY_DISCONNECTED;
    // The two redirect rows mark the limit from both sides: /redirect/5 still arrives, /redirect/6
    // is one too many.
    const Row rows[] = {
        {L"/chunked", WH_REPLY_OK, "helloabcdefghijklmnopqrstuvwxyz", L"Disconnected from server"},
        {L"/redirect/5", WH_REPLY_OK, "arrived", nullptr},
        {L"/redirect/6", failed, nullptr, L"Too many redirects"},
        {L"/status/404", failed, nullptr, L"HTTP/1.1 404 Status"},
        {L"/short", lost, nullptr, L"File transfer failed after transferring "},
        {L"/keepopen", WH_REPLY_OK, "data", nullptr},
        {L"/nolength", WH_REPLY_OK, "until the end", nullptr},
        {L"/badlength", failed, nullptr, L"Malformed header: Invalid Content-Length"},
        {L"/hugelength", failed, nullptr, L"Malformed header: Invalid Content-Length"},
        {L"/hugechunk", failed, nullptr, L"Malformed chunk data: Invalid chunk size"},
        {L"/badlines", failed, nullptr, L"Malformed reply, server not sending proper line endings"},
    };
    for (const Row& row : rows) {
        CEngineDriver driver;
        ASSERT_TRUE(ConnectTo(driver, fixture.Port()));
        std::string const local = m_dir.Path() + "/download";
        EXPECT_EQ(row.result, Get(driver, row.path, local)) << wxString(row.path) << "\n" << driver.Log();
        if (row.content)
            EXPECT_EQ(row.content, ReadWholeFile(local)) << wxString(row.path);
        else
            EXPECT_TRUE(ListDirectory(m_dir.Path()).empty()) << wxString(row.path) << ": a failed download left a file";
        // Matched by its beginning, because some messages go on with details such as the amount
        // transferred.
        if (row.logged) {
            EXPECT_TRUE(driver.HasLogStartingWith(row.logged)) << wxString(row.path) << "\n" << driver.Log();
        }
        // The next row uses the same name; a leftover would raise the question about an existing
        // file and break the check for an empty directory.
        unlink(local.c_str());
    }
}

TEST_F(HttpTest, RequestNamesThePathAndTheHostWithPort) {
    CTestServer fixture = CTestServer::Fixture();
    ASSERT_GT(fixture.Port(), 0);
    CEngineDriver driver;
    ASSERT_TRUE(ConnectTo(driver, fixture.Port()));
    EXPECT_EQ(WH_REPLY_OK, Get(driver, L"/echo/x", ""));
    // The fixture sends the request back as the body. The port has to appear with the host because
    // it is not the default one for HTTP.
    EXPECT_EQ(wxString::Format(L"GET /echo/x HTTP/1.1\n127.0.0.1:%d\n", fixture.Port()), wxString(driver.data));

    // A relayed client still downloads straight from the web server, without the relay token.
    LaunchMainPort = 1;
    LaunchControllerId = 7;
    driver.data.clear();
    EXPECT_EQ(WH_REPLY_OK, Get(driver, L"/echo/y", ""));
    // Position 0 means the request line comes first, with nothing sent ahead of it.
    EXPECT_EQ(0u, driver.data.find("GET /echo/y HTTP/1.1\n"));
}

TEST_F(HttpTest, RefusesWhatItCannotDoBeforeSendingAnything) {
    CTestServer fixture = CTestServer::Fixture();
    ASSERT_GT(fixture.Port(), 0);
    CEngineDriver driver;
    ASSERT_TRUE(ConnectTo(driver, fixture.Port()));
    EXPECT_TRUE(driver.Engine().IsConnected());

    int const unsupported = WH_REPLY_NOTSUPPORTED | WH_REPLY_ERROR;
    // These refusals come back from Command itself, so there is no operation to wait for.
    EXPECT_EQ(unsupported, driver.Engine().Command(CListCommand(CServerPath(L"/"))));
    EXPECT_EQ(unsupported, driver.Engine().Command(CMkdirCommand(CServerPath(L"/a/b"))));
    EXPECT_EQ(unsupported, driver.Engine().Command(CRawCommand(L"GET /")));
    EXPECT_EQ(unsupported, driver.Engine().Command(CDeleteCommand(CServerPath(L"/"), {L"x"})));

    std::string const local = m_dir.Path() + "/upload";
    WriteWholeFile(local, "x");
    EXPECT_EQ(WH_REPLY_NOTSUPPORTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR,
              driver.Run(CCargoholdCommand(wxString(local), CServerPath(L"/"), L"x", false)));
    EXPECT_TRUE(driver.HasLog(L"Downloading /x"));

    // A line break in the path would end the request line early.
    EXPECT_EQ(WH_REPLY_CRITICALERROR | WH_REPLY_ERROR, Get(driver, L"/echo/a\r\nX-Injected: 1", ""));
    // The fixture answers /echo paths with a body, so data here would mean that the request had
    // gone out.
    EXPECT_TRUE(driver.data.empty());
    EXPECT_TRUE(driver.HasLog(L"The path or address cannot be sent in an HTTP request"));

    // HTTPS to a server that speaks plain HTTP fails in the handshake, before any request goes out.
    CTestServer plain = CTestServer::HttpServer(m_dir.Path());
    ASSERT_GT(plain.Port(), 0);
    CEngineDriver secure;
    CServerRecord const server(HTTPS, UNIX, L"127.0.0.1", static_cast<unsigned int>(plain.Port()));
    // Connecting succeeds although the server speaks no TLS; the handshake takes place during the
    // download below.
    EXPECT_EQ(WH_REPLY_OK, secure.Run(CConnectCommand(server, true)));
    EXPECT_EQ(WH_REPLY_ERROR, Get(secure, L"/echo/x", ""));
    EXPECT_TRUE(secure.HasLogStartingWith(L"TLS handshake failed: "));
    EXPECT_FALSE(secure.HasLogStartingWith(L"GET "));
    EXPECT_TRUE(secure.data.empty());
}

TEST_F(HttpTest, ServerThatIsNotThereFailsTheDownload) {
    CTestServer fixture = CTestServer::Fixture();
    // The port is read first because the next line moves the server into a temporary object, whose
    // destruction at the closing brace stops it. That leaves a port that was just in use but no
    // longer has a listener.
    int const port = fixture.Port();
    { CTestServer gone(std::move(fixture)); }
    CEngineDriver driver;
    ASSERT_TRUE(ConnectTo(driver, port));
    EXPECT_EQ(WH_REPLY_ERROR | WH_REPLY_DISCONNECTED, Get(driver, L"/x", m_dir.Path() + "/x"));
    EXPECT_TRUE(driver.HasLog(L"Connection attempt failed with \"ECONNREFUSED - Connection refused by server\"."));
    // A refused connection must not leave an empty local file behind.
    EXPECT_TRUE(ListDirectory(m_dir.Path()).empty());
}

// HTTPS against the update stand-in with certificates of a test authority made for the test.
class HttpsTest : public HttpTest {
protected:
    void SetUp() override {
        HttpTest::SetUp();
        // The order matters: "misnamed" copies the authority files that the "good" round has made.
        for (const auto& [dir, args] : std::vector<std::pair<std::string, std::string>>{
                 {"good", ""}, {"other", " --ca other"}, {"misnamed", " --names DNS:elsewhere.invalid"}}) {
            // The misnamed certificate comes from the good authority.
            if (dir == "misnamed") {
                // The wildcard stands outside the single quotes so that the shell expands it,
                // while the directory name stays quoted.
                ASSERT_EQ(0, std::system(("mkdir '" + m_dir.Path() + "/misnamed' && cp '" + m_dir.Path() +
                                          "'/good/ca.* '" + m_dir.Path() + "/misnamed/'")
                                             .c_str()));
            }
            std::string const command =
                "/usr/bin/python3 " UPDATE_STANDIN " --make-certs '" + m_dir.Path() + "/" + dir + "'" + args;
            ASSERT_EQ(0, std::system(command.c_str()));
        }
        WriteWholeFile(m_dir.Path() + "/body", "release 9.9.9 none\n");
    }
    // Takes the directory holding server.pem and server.key. Requests are logged to one shared
    // file, which the test removes before each row.
    CTestServer Standin(const std::string& certs) {
        return CTestServer::Script({"/usr/bin/python3", "-u", UPDATE_STANDIN, "--cert", certs + "/server.pem", "--key",
                                    certs + "/server.key", "--body", m_dir.Path() + "/body", "--log",
                                    m_dir.Path() + "/log"});
    }
    std::string Pem(const std::string& name) { return ReadWholeFile(m_dir.Path() + "/" + name); }
};

TEST_F(HttpsTest, ChainAndNameAreVerified) {
    const struct {
        const char* certs;
        const char* trusted; // file of option 39, empty for the system's store
        const wchar_t* host;
        const char* path;
        const wchar_t* failure; // empty: the body arrives
    } table[] = {
        {"good", "good/ca.pem", L"127.0.0.1", "/updatecheck.php?version=3.5.0%20beta", L""},
        {"good", "good/ca.pem", L"localhost", "/updatecheck.php", L""},
        {"good", "good/ca.pem", L"127.0.0.1", "/redirect/same", L""},
        {"good", "other/other.pem", L"127.0.0.1", "/updatecheck.php",
         L"TLS handshake failed: unable to get local issuer certificate"},
        {"good", "", L"127.0.0.1", "/updatecheck.php", L"TLS handshake failed: unable to get local issuer certificate"},
        {"misnamed", "good/ca.pem", L"localhost", "/updatecheck.php", L"TLS handshake failed: hostname mismatch"},
        {"misnamed", "good/ca.pem", L"127.0.0.1", "/updatecheck.php", L"TLS handshake failed: IP address mismatch"},
        {"good", "body", L"127.0.0.1", "/updatecheck.php",
         L"Failed to initialize TLS: The trusted certificate cannot be read"},
        {"good", "good/ca.pem", L"127.0.0.1", "/redirect/http", L"Redirection away from the secured server refused"},
        {"good", "good/ca.pem", L"127.0.0.1", "/redirect/host", L"Redirection away from the secured server refused"},
    };
    for (const auto& row : table) {
        // Without this, requests from earlier rows would satisfy or break the log checks of this
        // one. On the first pass there is no file yet, and the failed removal is ignored.
        std::remove((m_dir.Path() + "/log").c_str());
        CTestServer standin = Standin(m_dir.Path() + "/" + row.certs);
        ASSERT_GT(standin.Port(), 0);
        CEngineDriver driver;
        // An empty name leaves the option unset, so the chain is checked against the system's
        // store, which does not know the test authority.
        if (*row.trusted)
            driver.Options().SetOptionText(OPTION_TRUSTEDCAS, wxString(Pem(row.trusted)));
        CServerRecord const server(HTTPS, UNIX, row.host, static_cast<unsigned int>(standin.Port()));
        ASSERT_EQ(WH_REPLY_OK, driver.Run(CConnectCommand(server, false)));
        wxString const path(row.path);
        int const slash = path.Find('/', true);
        int const result = driver.Run(CCargoholdCommand(L"", CServerPath(slash > 0 ? path.Left(slash) : wxString(L"/")),
                                                        path.Mid(slash + 1), true));
        std::string const log = ReadWholeFile(m_dir.Path() + "/log");
        if (!*row.failure) {
            EXPECT_EQ(WH_REPLY_OK, result) << row.path << driver.Log();
            EXPECT_EQ("release 9.9.9 none\n", driver.data) << row.path;
            EXPECT_TRUE(driver.HasLogStartingWith(L"TLS connection established (TLSv1.3")) << driver.Log();
            // The query must arrive as written: %20 neither turned into a blank nor encoded again
            // as %2520.
            if (std::string(row.path).find("%20") != std::string::npos) {
                EXPECT_NE(std::string::npos, log.find("version=3.5.0%20beta")) << log;
            }
        } else {
            EXPECT_EQ(WH_REPLY_ERROR, result) << row.path;
            EXPECT_TRUE(driver.HasLog(row.failure)) << row.path << driver.Log();
            EXPECT_TRUE(driver.data.empty()) << row.path;
            // A refused chain or name lets no request through.
            if (std::string(row.path).find("redirect") == std::string::npos) {
                // The redirect rows are left out because their first request properly reaches the
                // server; only the step to the new target is refused.
                EXPECT_EQ(std::string::npos, log.find("\"path\"")) << log;
            }
        }
    }
}

} // namespace
