#include "utils/upload_mgr.h"

#include "utils/HttpBase.h"

#include "common/util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_for.h"
#include "upload_standin.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <map>

namespace {

using namespace std::chrono_literals;

upload_options quickOptions(std::chrono::milliseconds reload = std::chrono::hours(1)) {
    upload_options options;
    options.signKey = "K";
    options.reloadInterval = reload;
    options.recordRetryFirst = 20ms;
    options.recordRetrySecond = 20ms;
    return options;
}

// A private HOME with a recording file, and the stand-in.
class upload_fixture : public ::testing::Test {
protected:
    // Declared before the server, so the directory is removed after the server is gone.
    testsupport::temp_dir home{true};
    std::unique_ptr<testsupport::upload_standin> server;

    void start(std::vector<std::string> extra = {}) {
        boost::filesystem::create_directories(home.str() + "store");
        server = std::make_unique<testsupport::upload_standin>(home.str() + "store/", "K", extra);
        ASSERT_TRUE(server->ready());
    }
    std::string recording(const std::string& name, const std::string& bytes = "mp4 bytes") {
        boost::filesystem::create_directories(home.str() + "RemoteRecord");
        const std::string path = home.str() + "RemoteRecord/" + name;
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before the path is returned. An existing file of that name is overwritten.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // The tests check two of these fixed values in the request: session "sess-1" and 30 remote
    // seconds.
    static void handOver(upload_mgr& mgr, const std::string& url, const std::string& path) {
        mgr.upload_mp4("sess-1", "id-1", "trans-1", url, path, 1700000000, 30, 0);
    }
    // Waits until the stand-in saw n requests and the manager has nothing left to do.
    bool settle(upload_mgr& mgr, size_t n) {
        // Both conditions are needed: the count is reached while the answer is still to be
        // handled, and an idle manager may just not have taken the hand-over yet. The count is the
        // total since the server started.
        return testsupport::wait_for([&] { return server->requests().size() >= n && mgr.busy() == 0; }, 10s);
    }
    static std::vector<PHISTORYINFO> rows(upload_mgr& mgr) {
        std::vector<PHISTORYINFO> out;
        mgr.db().gethistoryinfo(out);
        return out;
    }
    // Changes the stand-in's answer while it runs.
    void answer(const std::string& json) {
        CHttpBase http;
        std::string headers, body;
        ASSERT_EQ(http.RequestData(server->url("/_answer"), "", json, "", headers, body), 0);
    }
};

TEST(upload_mgr_texts, QueriesAndAddresses) {
    EXPECT_EQ(upload_mgr::appendQuery("http://h/p", "a=1"), "http://h/p?a=1");
    EXPECT_EQ(upload_mgr::appendQuery("http://h/p?x=2", "a=1"), "http://h/p?x=2&a=1");
    // The signature is the MD5 of key, time and session joined by underscores.
    EXPECT_EQ(upload_mgr::signature("K", 100, "S"), util::getmd5("K_100_S"));
    const std::string record =
        upload_mgr::recordQuery("K", 100, "S 1", "id&x", "t/1", 4, "a b&c", 1700000000, 42);
    // Values are form-encoded: a space becomes +, a slash %2F and an ampersand %26. The signature
    // is built from the raw session "S 1", not from its encoded form "S+1".
    EXPECT_EQ(record, "transid=t%2F1&sessionid=S+1&identifier=id%26x&timestamp=100&rand=" +
                          util::getmd5("K_100_S 1") +
                          "&notice=a+b%26c&remotetype=4&starttime=1700000000&remoteseconds=42");
    // Each number is different, so swapped query fields would show.
    historyinfo task;
    task.transid = "t";
    task.sessionid = "s";
    task.identifier = "i";
    task.starttime = 5;
    task.finishtime = 6;
    task.remoteseconds = 7;
    task.recordseconds = 8;
    EXPECT_EQ(upload_mgr::mp4Query("K", 9, task), "transid=t&sessionid=s&identifier=i&timestamp=9&rand=" +
                                                      util::getmd5("K_9_s") +
                                                      "&starttime=5&finishtime=6&remoteseconds=7&recordseconds=8");
}

TEST(upload_mgr_texts, ServerAnswers) {
    // The json column is the return value: whether the body parsed at all. JSON without a numeric
    // code still counts as parsed and gives 999999, which covers an array and the text "0" as
    // well.
    const struct {
        std::string body;
        bool json;
        int code;
        std::string message;
    } rows[] = {
        {"{\"code\":0}", true, 0, "not found message property"},
        {"{\"code\":5,\"message\":\"later\"}", true, 5, "later"},
        {"{}", true, 999999, "not found message property"},
        {"{\"code\":\"0\"}", true, 999999, "not found message property"},
        {"[1]", true, 999999, "not found message property"},
        {"oops", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& row : rows) {
        int code = 0;
        std::string message;
        EXPECT_EQ(upload_mgr::parseAnswer(row.body, code, message), row.json) << row.body;
        // Code and message are compared just for bodies that parsed.
        if (row.json) {
            EXPECT_EQ(code, row.code) << row.body;
            EXPECT_EQ(message, row.message) << row.body;
        }
    }
}

// What each answer to the first attempt leaves behind, and whether the next pass tries again.
TEST_F(upload_fixture, AnswerTable) {
    // One flag covers row and file, since they stay or go together. An answer of {} parses to
    // 999999 and so counts as a final refusal, while "oops" is no JSON and is treated like a
    // failed transport.
    const struct {
        const char* what;
        std::vector<std::string> standin;
        bool rowKept;
        int failedcount;
        bool retried;
    } cases[] = {
        {"code 0", {}, false, 0, false},
        {"code 5", {"--answer", "{\"code\":5,\"message\":\"busy\"}"}, true, 1, true},
        // Refused for good: the recording and its row are deleted; transport failures keep both for the retry.
        {"code 1", {"--answer", "{\"code\":1}"}, false, 0, false},
        {"code 2", {"--answer", "{\"code\":2}"}, false, 0, false},
        {"no code", {"--answer", "{}"}, false, 0, false},
        {"not JSON", {"--answer", "oops"}, true, 1, true},
        {"status 500", {"--status", "500"}, true, 1, true},
        {"no answer", {"--status", "0"}, true, 1, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        start(row.standin);
        upload_mgr mgr(quickOptions());
        // The explicit length keeps the leading zero byte; as a plain C string the content would
        // end before its first character. The eight bytes are 0, 1, 2, a space and "data".
        const std::string path = recording("r.mp4", std::string("\0\1\2 data", 8));
        handOver(mgr, server->url("/mp4"), path);
        ASSERT_TRUE(settle(mgr, 1));
        const auto after = rows(mgr);
        EXPECT_EQ(!after.empty(), row.rowKept);
        EXPECT_EQ(boost::filesystem::exists(path), row.rowKept) << "the file goes with its row";
        if (!after.empty()) {
            // Status 2 marks a row whose attempt failed; during the upload it is 1.
            EXPECT_EQ(after[0]->status, 2);
            EXPECT_EQ(after[0]->failedcount, row.failedcount);
        }
        // The bytes arrive in every case, so it is the answer alone that decides about row and
        // file.
        EXPECT_EQ(server->stored("r.mp4"), std::string("\0\1\2 data", 8));
        const auto request = server->requests().at(0);
        EXPECT_TRUE(request["rand_ok"].asBool());
        EXPECT_EQ(request["query"]["sessionid"].asString(), "sess-1");
        EXPECT_EQ(request["query"]["remoteseconds"].asString(), "30");

        mgr.load_and_upload(false);
        if (row.retried) {
            ASSERT_TRUE(settle(mgr, 2));
            // The retry counts on from the first failure: 1 becomes 2.
            EXPECT_EQ(rows(mgr).at(0)->failedcount, row.failedcount + 1);
        } else {
            // With nothing to retry, the pass must leave the manager idle.
            EXPECT_EQ(mgr.busy(), 0);
        }
        EXPECT_EQ(server->requests().size(), row.retried ? 2u : 1u);
        // The cases share one home, so the stored uploads and the database folder are removed
        // before the next case. Otherwise a kept row would be picked up there.
        server.reset();
        boost::filesystem::remove_all(home.str() + "store");
        boost::filesystem::remove_all(home.str() + "Pindleremote");
    }
}

TEST_F(upload_fixture, FourRefusalsKeepRowAndFileForGood) {
    start({"--answer", "{\"code\":5}"});
    upload_mgr mgr(quickOptions());
    const std::string path = recording("r.mp4");
    handOver(mgr, server->url("/mp4?k=v"), path);
    ASSERT_TRUE(settle(mgr, 1));
    EXPECT_EQ(server->requests()[0]["query"]["k"].asString(), "v") << "an address with a query gets &";
    // The hand-over was failure 1; three more passes bring failedcount to 4.
    for (size_t n = 2; n <= 4; ++n) {
        mgr.load_and_upload(false);
        ASSERT_TRUE(settle(mgr, n));
    }
    // A row with four failures is no longer picked up: this fifth pass sends nothing, and row and
    // file stay.
    mgr.load_and_upload(false);
    EXPECT_EQ(mgr.busy(), 0);
    EXPECT_EQ(server->requests().size(), 4u);
    ASSERT_EQ(rows(mgr).size(), 1u);
    EXPECT_EQ(rows(mgr)[0]->failedcount, 4);
    EXPECT_TRUE(boost::filesystem::exists(path));
}

TEST_F(upload_fixture, ReloadTimerRetriesUntilAccepted) {
    start({"--answer", "{\"code\":5}"});
    // Here the timer does fire, and no test code calls load_and_upload().
    upload_mgr mgr(quickOptions(300ms));
    const std::string path = recording("r.mp4");
    handOver(mgr, server->url("/mp4"), path);
    // The first request is the hand-over, the second comes from the timer.
    ASSERT_TRUE(settle(mgr, 2)) << "the reload pass tried again";
    // The new answer travels as a string inside JSON, hence the double escaping: the server
    // receives {"answer":"{\"code\":0}"}. The switch has to land before the fourth refusal, after
    // which the row would not be retried.
    answer("{\"answer\":\"{\\\"code\\\":0}\"}");
    ASSERT_TRUE(testsupport::wait_for([&] { return rows(mgr).empty(); }, 10s));
    EXPECT_FALSE(boost::filesystem::exists(path));
}

TEST_F(upload_fixture, MissingFileDropsItsRowWithoutRequest) {
    start();
    upload_mgr mgr(quickOptions());
    // This file was never created, so there is nothing to send and the row must go by itself.
    handOver(mgr, server->url("/mp4"), home.str() + "rec/none.mp4");
    // The hand-over is taken on the manager's own thread: idle before it started says nothing yet.
    EXPECT_TRUE(testsupport::wait_for([&] { return mgr.busy() == 0 && rows(mgr).empty(); }));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(upload_fixture, RowShowsWhileUploadRunsAndShutdownLeavesIt) {
    // Holds the answer back for 30 seconds, long enough to look at the row while its upload runs.
    start({"--delay", "30"});
    auto mgr = std::make_unique<upload_mgr>(quickOptions());
    handOver(*mgr, server->url("/mp4"), recording("r.mp4"));
    // Waits for the request alone; settle() would also wait for an idle manager, which the delay
    // rules out.
    ASSERT_TRUE(testsupport::wait_for([&] { return server->requests().size() == 1; }, 10s));
    ASSERT_EQ(rows(*mgr).size(), 1u);
    // Status 1 means the upload is under way, and the pid names the process that owns the row.
    EXPECT_EQ(rows(*mgr)[0]->status, 1);
    EXPECT_EQ(rows(*mgr)[0]->pid, util::GetCurrPID());
    const auto before = std::chrono::steady_clock::now();
    // Destroys the manager in the middle of the upload. It must return within 5 seconds, well
    // before the answer due after 30.
    mgr.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the running upload is cut short";
    // A database object of its own, as the manager's went with it.
    historyinfodb db;
    std::vector<PHISTORYINFO> left;
    db.gethistoryinfo(left);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->status, 1) << "left for the next start to take over";
}

TEST_F(upload_fixture, TwoRecordingsUploadSideBySide) {
    start({"--delay", "1.5"});
    upload_mgr mgr(quickOptions());
    handOver(mgr, server->url("/mp4"), recording("a.mp4"));
    handOver(mgr, server->url("/mp4"), recording("b.mp4"));
    ASSERT_TRUE(settle(mgr, 2));
    const auto seen = server->requests();
    // One after the other, the requests would be at least the delay of 1.5 seconds apart; less
    // than 1 second shows that they overlapped.
    EXPECT_LT(std::abs(seen[1]["time"].asDouble() - seen[0]["time"].asDouble()), 1.0);
    EXPECT_TRUE(rows(mgr).empty());
}

// At start-up the rows of ended processes are taken over; rows of a live process of this program, and this
// process's own failed rows, are not (the latter wait for the reload pass).
TEST_F(upload_fixture, StartUpTakesOverRowsOfEndedProcessesOnly) {
    start();
    // A child that exits at once supplies the pid of an ended process. It has to be reaped,
    // because an unreaped child still holds its pid.
    const pid_t ended = ::fork();
    // The child leaves through _exit, which runs no destructors: it must not remove the home or
    // stop the server that the parent still uses.
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // This child stays paused as the live owner of a row. As a fork it runs the same program, and
    // it has to be killed and reaped at the end.
    const pid_t alive = ::fork();
    if (alive == 0) {
        ::pause();
        ::_exit(0);
    }
    std::map<std::string, int32_t> ids;
    {
        // Closed by the end of this scope, before the manager opens the same file.
        historyinfodb db;
        const struct {
            const char* name;
            int64_t pid;
        } owners[] = {{"ended", ended}, {"alive", alive}, {"self", util::GetCurrPID()}};
        for (const auto& owner : owners) {
            auto row = std::make_shared<historyinfo>();
            row->url = server->url("/mp4");
            row->filepath = recording(std::string(owner.name) + ".mp4");
            // The owner's name fills all three ids, so the session id in a request tells which row
            // was sent.
            row->transid = row->sessionid = row->identifier = owner.name;
            row->pid = owner.pid;
            // Looks like a row after one failed attempt, still below the limit of four.
            row->status = 2;
            row->failedcount = 1;
            ASSERT_TRUE(db.addhistoryinfo(row));
            ids[owner.name] = row->id;
        }
    }
    upload_mgr mgr(quickOptions());
    EXPECT_EQ(mgr.busy(), 0) << "no row goes before the invoker names its address";
    // Naming the address releases the row of the ended process, and that row alone.
    mgr.allowAddress(server->url("/mp4"));
    ASSERT_TRUE(settle(mgr, 1));
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["query"]["sessionid"].asString(), "ended");
    auto left = rows(mgr);
    ASSERT_EQ(left.size(), 2u);
    for (const auto& row : left) {
        EXPECT_NE(row->id, ids["ended"]);
        EXPECT_EQ(row->status, 2);
    }
    // This pass takes this process's own failed row. The row of the live child stays, since its
    // owner can still send it.
    mgr.load_and_upload(false);
    ASSERT_TRUE(settle(mgr, 2));
    EXPECT_EQ(server->requests()[1]["query"]["sessionid"].asString(), "self");
    ASSERT_EQ(rows(mgr).size(), 1u);
    EXPECT_EQ(rows(mgr)[0]->pid, alive);
    ::kill(alive, SIGKILL);
    ::waitpid(alive, nullptr, 0);
}

// Rows of the history are not trusted (the partner of a session could once write the database): a row left by an
// ended process goes only to an address named in this run, and only for a regular file below RemoteRecord reached
// without a link. The refused rows send nothing and delete nothing; the legitimate row beside them goes.
TEST_F(upload_fixture, PlantedRowsSendNothingAndDeleteNothing) {
    start();
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    namespace fs = boost::filesystem;
    fs::create_directories(home.str() + "private");
    const std::string secret = home.str() + "private/secret.txt";
    std::ofstream(secret) << "secret";
    recording("keep.mp4");
    fs::create_directories(home.str() + "RemoteRecord/sub");
    // Both links lie inside RemoteRecord but lead out of it: one is a link itself, the other is a
    // folder on the way to the file.
    fs::create_symlink(secret, home.str() + "RemoteRecord/link.mp4");
    fs::create_symlink(home.str() + "private", home.str() + "RemoteRecord/linkdir");
    // A folder that carries the name of a recording, for the rule that just regular files go.
    fs::create_directories(home.str() + "RemoteRecord/dir.mp4");
    const std::string named = server->url("/mp4");
    // Each row breaks one rule. The first has a proper file but an unnamed address; the others use
    // the named address, so the path alone decides. The last one points to a file that exists, but
    // by a relative path.
    const struct {
        const char* what;
        std::string url;
        std::string filepath;
    } planted[] = {
        {"unnamed address", server->url("/other"), recording("unnamed.mp4")},
        {"file outside the folder", named, secret},
        {"climbs out with ..", named, home.str() + "RemoteRecord/../private/secret.txt"},
        {"link in the folder", named, home.str() + "RemoteRecord/link.mp4"},
        {"linked folder", named, home.str() + "RemoteRecord/linkdir/secret.txt"},
        {"a directory", named, home.str() + "RemoteRecord/dir.mp4"},
        {"relative path", named, "RemoteRecord/keep.mp4"},
    };
    {
        historyinfodb db;
        for (const auto& row : planted) {
            auto task = std::make_shared<historyinfo>();
            task->url = row.url;
            task->filepath = row.filepath;
            task->transid = task->sessionid = task->identifier = row.what;
            // The ended process as owner puts these rows up for takeover, so it is the checks that
            // hold them back and not the pid.
            task->pid = ended;
            task->status = 2;
            ASSERT_TRUE(db.addhistoryinfo(task));
        }
        // The row that may go. It also gives settle() a request to wait for, since the planted
        // rows send none.
        auto good = std::make_shared<historyinfo>();
        good->url = named;
        good->filepath = recording("good.mp4", "good bytes");
        good->transid = good->sessionid = good->identifier = "good";
        good->pid = ended;
        good->status = 2;
        ASSERT_TRUE(db.addhistoryinfo(good));
    }
    upload_mgr mgr(quickOptions());
    mgr.allowAddress(named);
    ASSERT_TRUE(settle(mgr, 1));
    ASSERT_TRUE(testsupport::wait_for([&] { return mgr.busy() == 0; }));
    const auto seen = server->requests();
    // Exactly one request: a planted row that got through would raise the count.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["query"]["sessionid"].asString(), "good");
    EXPECT_EQ(server->stored("good.mp4"), "good bytes");
    EXPECT_FALSE(fs::exists(home.str() + "RemoteRecord/good.mp4"));
    // Dropping a refused row must leave its file alone, in contrast to a row that the server
    // refuses.
    EXPECT_TRUE(fs::exists(secret));
    EXPECT_TRUE(fs::exists(home.str() + "RemoteRecord/unnamed.mp4"));
    EXPECT_TRUE(fs::is_symlink(home.str() + "RemoteRecord/link.mp4"));
    EXPECT_TRUE(fs::exists(home.str() + "RemoteRecord/keep.mp4"));
    // Only the row of the unnamed address stays, for a later session that names it.
    const auto left = rows(mgr);
    // Rows with a refused path are dropped for good.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->sessionid, "unnamed address");
}

// The file that passed the checks is the one sent and deleted: a recording swapped for a link to another file
// between the check and the upload sends the recording's bytes, and the link and its target stay. A recording
// left alone beside it goes as ever.
TEST_F(upload_fixture, RecordingSwappedAfterItsCheckSendsAndDeletesOnlyTheCheckedFile) {
    start();
    namespace fs = boost::filesystem;
    fs::create_directories(home.str() + "private");
    const std::string secret = home.str() + "private/secret.txt";
    std::ofstream(secret) << "secret";
    const std::string plain = recording("plain.mp4", "plain bytes");
    const std::string swapped = recording("swapped.mp4", "recorded bytes");
    upload_options options = quickOptions();
    // Called with the path between the check and the upload, the moment at which the swap has to
    // happen. It captures locals by reference; they are declared before the manager and so outlive
    // it.
    options.checked = [&](const std::string& path) {
        if (path != swapped)
            return;
        fs::remove(path);
        fs::create_symlink(secret, path);
    };
    upload_mgr mgr(options);
    // The two recordings are settled one after the other, so the plain one is finished before the
    // swap takes place.
    handOver(mgr, server->url("/mp4"), plain);
    ASSERT_TRUE(settle(mgr, 1));
    handOver(mgr, server->url("/mp4"), swapped);
    ASSERT_TRUE(settle(mgr, 2));
    EXPECT_EQ(server->stored("plain.mp4"), "plain bytes");
    EXPECT_FALSE(fs::exists(plain));
    // By now the path leads to the other file, so these bytes can only come from the file as it
    // was checked, not from opening the path again.
    EXPECT_EQ(server->stored("swapped.mp4"), "recorded bytes");
    // is_symlink looks at the link itself, while exists would follow it to the target.
    EXPECT_TRUE(fs::is_symlink(swapped));
    // Reading the target back shows that it was neither deleted nor changed.
    std::ifstream in(secret);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "secret");
    EXPECT_TRUE(rows(mgr).empty());
}

TEST_F(upload_fixture, RecordsCarryTimesOnlyForNotice4) {
    start();
    upload_mgr mgr(quickOptions());
    // Ten seconds in the past, so the record should report about 10 remote seconds; the tolerance
    // of 2 allows for the time the test takes.
    const int64_t started = static_cast<int64_t>(std::time(nullptr)) - 10;
    mgr.postRecord("sess-1", "id-1", "trans-1", server->url("/rec?x=1"), 4, "remotestopped", started);
    // Waiting between the two posts fixes their order, on which seen[0] and seen[1] depend.
    ASSERT_TRUE(settle(mgr, 1));
    mgr.postRecord("sess-1", "id-1", "trans-1", server->url("/rec"), 3, "a b&c", started);
    ASSERT_TRUE(settle(mgr, 2));
    const auto seen = server->requests();
    EXPECT_EQ(seen[0]["method"].asString(), "GET");
    EXPECT_TRUE(seen[0]["rand_ok"].asBool());
    // The address brought its own query, which stays in front, and the record's fields follow
    // after an ampersand.
    EXPECT_EQ(seen[0]["rawquery"].asString().rfind("x=1&transid=trans-1&", 0), 0u);
    EXPECT_EQ(seen[0]["query"]["starttime"].asString(), std::to_string(started));
    EXPECT_NEAR(std::stoi(seen[0]["query"]["remoteseconds"].asString()), 10, 2);
    EXPECT_EQ(seen[0]["query"]["remotetype"].asString(), "4");
    EXPECT_TRUE(seen[1]["rand_ok"].asBool());
    // Type 3 sends zero for both times although a start time was passed in.
    EXPECT_EQ(seen[1]["query"]["starttime"].asString(), "0");
    EXPECT_EQ(seen[1]["query"]["remoteseconds"].asString(), "0");
    // Checked on the undecoded query: a bare ampersand in the notice would have ended the field
    // early.
    EXPECT_NE(seen[1]["rawquery"].asString().find("&notice=a+b%26c&"), std::string::npos);
    EXPECT_TRUE(rows(mgr).empty()) << "records are never stored";
}

} // namespace
