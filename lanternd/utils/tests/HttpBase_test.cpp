#include "utils/HttpBase.h"

#include "upload_standin.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The upload stand-in on a system-picked port, logging into a private folder.
class http_fixture : public ::testing::Test {
protected:
    testsupport::temp_dir dir;
    std::unique_ptr<testsupport::upload_standin> server;
    int port = 0;

    void start(std::vector<std::string> extra = {}) {
        server = std::make_unique<testsupport::upload_standin>(dir.str(), "k", extra);
        // A failed ASSERT leaves only this helper, not the test that called it, which then goes on
        // with port 0.
        ASSERT_TRUE(server->ready());
        port = server->port();
    }
    std::string url(const std::string& rest) const { return server->url(rest); }
    std::vector<Json::Value> requests() const { return server->requests(); }
};

// Port 0 lets the system pick a free port. The number is read while the acceptor is still open;
// once it closes, a connection there is refused as long as no other process takes the port.
int closedPort() {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port(); // closed again when the acceptor goes
}

TEST_F(http_fixture, AcceptedRequestCollectsHeadersAndBody) {
    start({"--answer", "{\"code\":0,\"x\":1}"});
    CHttpBase http;
    std::string headers, body;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(http.RequestData(url("/rec?a=1"), "", "", "X-A: 1\r\nX-B: 2", headers, body), 0);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(body, "{\"code\":0,\"x\":1}");
    EXPECT_NE(headers.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_EQ(http.getHttpStatus(), 200);
    EXPECT_EQ(stderrText, "") << "no trace on standard error";
    const auto seen = requests();
    // ASSERT rather than EXPECT, because the lines below index the first entry and would read past
    // the end of an empty list.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"].asString(), "GET");
    EXPECT_EQ(seen[0]["headers"]["x-a"].asString(), "1");
    EXPECT_FALSE(seen[0]["headers"].isMember("x-b")) << "text after the last line end is not a header";
}

TEST_F(http_fixture, HostFormJoinsPathAndKeepsPort) {
    start();
    CHttpBase http;
    std::string headers, body;
    // The address carries no scheme here, so the path comes as an argument of its own and has to
    // be joined behind the port; the query must not end up in the logged path.
    EXPECT_EQ(http.RequestData("127.0.0.1:" + std::to_string(port), "/p?q=2", "", "", headers, body), 0);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0]["path"].asString(), "/p");
    EXPECT_EQ(http.doRequest(url("/x"), "/also", "", "", headers, body), -2) << "a full URL takes no path";
    // The count is still 1, so the refused call failed before anything was sent.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(http_fixture, PostSendsBody) {
    start();
    CHttpBase http;
    std::string headers, body;
    // The third argument is the body; a text there makes the request a POST, where the tests with
    // an empty one see a GET.
    EXPECT_EQ(http.RequestData(url("/post"), "", "a=1&b=2", "", headers, body), 0);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0]["method"].asString(), "POST");
    EXPECT_EQ(requests()[0]["bodysize"].asInt(), 7);
}

// Statuses of 400 and more fail; RequestData tries three times with clean outputs each time.
TEST_F(http_fixture, ErrorStatusFailsAfterThreeAttempts) {
    // The 404 row keeps the default pauses in order to measure them; the 500 row shortens them to
    // save time, so its gaps are not checked.
    const struct {
        int status;
        bool defaultPauses;
    } rows[] = {{404, true}, {500, false}};
    for (const auto& row : rows) {
        start({"--status", std::to_string(row.status), "--answer", "E"});
        CHttpBase http;
        if (!row.defaultPauses)
            http.setRetryPauses(std::chrono::milliseconds(50), std::chrono::milliseconds(100));
        std::string headers, body;
        EXPECT_EQ(http.RequestData(url("/rec"), "", "", "", headers, body), -2);
        EXPECT_EQ(body, "E") << "outputs hold the last attempt only";
        // Position 0 means the headers begin with this status line, and the next search, from
        // position 1, would find the line of an earlier attempt if the outputs were not cleared.
        EXPECT_EQ(headers.find("HTTP/1.1 " + std::to_string(row.status)), 0u) << headers;
        EXPECT_EQ(headers.find("HTTP/1.1", 1), std::string::npos) << "one attempt's headers only";
        EXPECT_NE(http.getLastError().find("HTTP status " + std::to_string(row.status)), std::string::npos)
            << http.getLastError();
        EXPECT_EQ(http.getHttpStatus(), row.status);
        const auto seen = requests();
        ASSERT_EQ(seen.size(), 3u);
        if (row.defaultPauses) {
            // The pauses must be about one and two seconds; the bounds sit 0.05 s lower to allow
            // for timing differences, since the times are those the server logged.
            EXPECT_GE(seen[1]["time"].asDouble() - seen[0]["time"].asDouble(), 0.95);
            EXPECT_GE(seen[2]["time"].asDouble() - seen[1]["time"].asDouble(), 1.95);
        }
        server.reset();
        // The next row starts a server in the same folder and expects exactly three requests, so
        // those of this row have to go.
        boost::filesystem::remove(dir.str() + "requests.jsonl");
    }
}

TEST_F(http_fixture, FollowsAtMostFiveRedirects) {
    start();
    // Five redirects are the last number that still succeeds and six the first that fails, which
    // fixes the limit from both sides.
    const struct {
        int redirects, result;
    } rows[] = {{0, 0}, {5, 0}, {6, -2}};
    for (const auto& row : rows) {
        CHttpBase http;
        // The failing row goes through the retries as well, so the pauses are cut to a
        // millisecond.
        http.setRetryPauses(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
        std::string headers, body;
        EXPECT_EQ(http.RequestData(url("/_redirect/" + std::to_string(row.redirects)), "", "", "", headers, body),
                  row.result)
            << row.redirects;
        if (row.result == 0)
            EXPECT_EQ(body, "{\"code\":0}");
        else
            EXPECT_EQ(http.getLastErrorCode(), 47) << "too many redirects";
    }
}

TEST(HttpBase, UnreachableServerFailsWithConnectCode) {
    CHttpBase http;
    http.setRetryPauses(std::chrono::milliseconds(10), std::chrono::milliseconds(10));
    std::string headers, body;
    EXPECT_EQ(http.RequestData("http://127.0.0.1:" + std::to_string(closedPort()) + "/r", "", "", "", headers, body),
              -2);
    // A search backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves room for details after the fixed message.
    EXPECT_EQ(http.getLastError().rfind("加载网络数据失败，请重试！", 0), 0u) << http.getLastError();
    EXPECT_EQ(http.getLastErrorCode(), 7); // couldn't connect
}

TEST(HttpBase, LogsUrlsWithoutQuery) {
    testsupport::log_capture log;
    CHttpBase http;
    http.setRetryPauses(std::chrono::milliseconds(10), std::chrono::milliseconds(10));
    std::string headers, body;
    http.RequestData("http://127.0.0.1:" + std::to_string(closedPort()) + "/rec?rand=SECRETSIG&sessionid=S77", "",
                     "", "", headers, body);
    // The bar directly after the path shows that the logged address ends where the query began.
    EXPECT_TRUE(log.contains("/rec|")) << log.text();
    EXPECT_FALSE(log.contains("SECRETSIG"));
    EXPECT_FALSE(log.contains("S77"));
    // The cut is made at whichever of "?" and "#" comes first, so both orders are tried.
    EXPECT_EQ(CHttpBase::urlForLog("https://h/p?x=1#f"), "https://h/p");
    EXPECT_EQ(CHttpBase::urlForLog("https://h/p#f?x"), "https://h/p");
}

TEST_F(http_fixture, CookiesStayInMemory) {
    start();
    testsupport::temp_dir work;
    const auto old = boost::filesystem::current_path();
    // A cookie file with a relative name would land in the working directory, so the test moves
    // into an empty folder of its own.
    boost::filesystem::current_path(work.path());
    {
        // The client lives in an inner block because libcurl writes a cookie jar when its handle
        // is cleaned up; the folder is checked only after that.
        CHttpBase http;
        std::string headers, body;
        EXPECT_EQ(http.RequestData(url("/a"), "", "", "", headers, body), 0);
        // Without a cookie from the server, the empty folder would prove nothing.
        EXPECT_NE(headers.find("Set-Cookie"), std::string::npos);
        EXPECT_EQ(http.RequestData(url("/b"), "", "", "", headers, body), 0);
    }
    // The working directory belongs to the whole process, so it is restored before the temporary
    // folder goes and other tests run.
    boost::filesystem::current_path(old);
    EXPECT_TRUE(boost::filesystem::is_empty(work.path())) << "no cookie file";
}

TEST(HttpBase, HttpsUrlSwitchesTlsModeForLaterHostForms) {
    CHttpBase http;
    http.setRetryPauses(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    std::string headers, body;
    EXPECT_FALSE(http.isTlsMode());
    // Nothing listens on that port and the request fails, yet the mode switches: it follows the
    // scheme of the URL, not the outcome.
    http.doRequest("https://127.0.0.1:" + std::to_string(closedPort()) + "/x", "", "", "", headers, body);
    EXPECT_TRUE(http.isTlsMode());
}

TEST_F(http_fixture, UploadStreamsFileAsPartUpload) {
    start();
    const std::string path = dir.str() + "src/rec_1.mp4";
    boost::filesystem::create_directories(dir.str() + "src");
    std::string bytes;
    // The factor is odd, so the low byte runs through all 256 values (0, 239, 222 and so on). Zero
    // bytes and line ends are among them, which would expose handling of the file as text.
    for (int i = 0; i < 300000; ++i)
        bytes += static_cast<char>((i * 7919) & 0xff);
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before the upload reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    CHttpBase http;
    std::string headers, body;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(http.uploadFile("tag", url("/mp4?a=b"), path, "", headers, body), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(body, "{\"code\":0}");
    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0]["expect"].isNull()) << "no Expect header";
    ASSERT_EQ(seen[0]["parts"].size(), 1u);
    EXPECT_EQ(seen[0]["parts"][0]["name"].asString(), "upload");
    // Only the last component of the path is sent, not the local folder.
    EXPECT_EQ(seen[0]["parts"][0]["filename"].asString(), "rec_1.mp4");
    EXPECT_EQ(server->stored("rec_1.mp4"), bytes);
}

TEST_F(http_fixture, UploadFailures) {
    start({"--status", "500"});
    CHttpBase http;
    std::string headers, body;
    const std::string path = dir.str() + "f.mp4";
    std::ofstream(path) << "x";
    EXPECT_EQ(http.uploadFile("tag", url("/mp4"), path, "", headers, body), -2);
    EXPECT_EQ(http.getHttpStatus(), 500);
    // An exact comparison: when the server did answer, the error is the bare status with no other
    // message around it.
    EXPECT_EQ(http.getLastError(), "HTTP status 500");

    // A new client, so that the code and error checked below cannot be left over from the first
    // upload.
    CHttpBase missing;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(missing.uploadFile("tag", url("/mp4"), dir.str() + "nosuch.mp4", "", headers, body), -2);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("curl_easy_perform() failed: "), std::string::npos);
    EXPECT_NE(missing.getLastErrorCode(), 0);
}

} // namespace
