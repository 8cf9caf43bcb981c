/*
 * Checks how a screen_recorder names its files and which reports each state change gives. In the
 * state test the calls return 0 whether or not they changed anything, so it judges by the reports
 * and by isRecording(). Reports come from the recorder's own thread through sendReport, which is
 * overridden here to append to a list under a mutex, and a test waits for the expected count
 * before it reads that list. The codes seen are 1 for started, 2 for running, 3 for paused and 4
 * for stopped.
 */
#include "utils/screen_recorder.h"

#include "common/util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_for.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

// A recorder whose reports are kept instead of sent to a controller.
class kept_reports : public screen_recorder {
public:
    // The reports leave from the recorder's thread; they must all have arrived before the list goes.
    ~kept_reports() override { drainReports(); }
    // Gives a copy, so the caller can read it while the recorder's thread appends.
    std::vector<std::pair<int, std::string>> reports() {
        std::lock_guard<std::mutex> hold(lock_);
        return reports_;
    }
    // Counts all reports since construction, so a test passes a running total.
    bool waitCount(size_t n) {
        return testsupport::wait_for([&] { return reports().size() >= n; });
    }

protected:
    // Runs on the recorder's thread while the test thread reads, so both sides take the same lock.
    void sendReport(int state, const std::string& path) override {
        std::lock_guard<std::mutex> hold(lock_);
        reports_.emplace_back(state, path);
    }

private:
    std::mutex lock_;
    std::vector<std::pair<int, std::string>> reports_;
};

TEST(screen_recorder, FileNames) {
    testsupport::temp_dir home(true);
    // A missing final slash is added and repeated slashes shrink to one. A slash in the identifier
    // becomes an underscore, so "a/b" cannot name a subfolder.
    const struct {
        std::wstring identifier, savepath, path;
    } rows[] = {
        {L"abc", L"/data/rec/", L"/data/rec/abc_1700000000.mp4"},
        {L"abc", L"/data/rec", L"/data/rec/abc_1700000000.mp4"},
        {L"a/b", L"/data/rec", L"/data/rec/a_b_1700000000.mp4"},
        {L"abc", L"/data//rec///", L"/data/rec/abc_1700000000.mp4"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(screen_recorder::makeFilePath(row.identifier, row.savepath, 1700000000), row.path);
    // An empty save path falls back to RemoteRecord below the home, and naming the file also
    // creates that folder.
    const std::wstring inHome = screen_recorder::makeFilePath(L"abc", L"", 1700000000);
    EXPECT_EQ(inHome, util::Utf8ToUnicode(home.str().c_str()) + L"RemoteRecord/abc_1700000000.mp4");
    EXPECT_TRUE(boost::filesystem::is_directory(home.str() + "RemoteRecord"));
}

// Each step of a recording's life and the reports it gives (none where nothing changes).
TEST(screen_recorder, StatesAndReports) {
    testsupport::temp_dir home(true);
    kept_reports recorder;
    // Starts as true so that the false expected after the start proves the recorder wrote it.
    bool paused = true;
    EXPECT_FALSE(recorder.isRecording(paused));
    EXPECT_EQ(recorder.stop_record(), 0); // no recording: nothing reported
    EXPECT_EQ(recorder.pause_record(), 0);

    EXPECT_EQ(recorder.start_record("tag", L"abc", L"", 3, 46, 1, eRecordType_Screen, 1000), 0);
    ASSERT_TRUE(recorder.waitCount(1));
    const std::string path = recorder.getFilePathUtf8();
    // rfind with position 0 tests for a prefix; the time after "abc_" differs from run to run.
    EXPECT_EQ(path.rfind(home.str() + "RemoteRecord/abc_", 0), 0u) << path;
    EXPECT_TRUE(recorder.isRecording(paused));
    EXPECT_FALSE(paused);

    // The rows form one sequence: each starts from the state the row before it left, so their
    // order matters. The paused column counts just where recording is true.
    const struct {
        const char* step;
        int (*call)(kept_reports&);
        int reported; // 0: nothing
        bool recording, paused;
    } rows[] = {
        {"second start", [](kept_reports& r) { return r.start_record("tag", L"other", L"/x", 9, 9, 0, eRecordType_Area, 5); }, 2, true, false},
        {"pause", [](kept_reports& r) { return r.pause_record(); }, 3, true, true},
        {"pause while paused", [](kept_reports& r) { return r.pause_record(); }, 0, true, true},
        {"resume", [](kept_reports& r) { return r.resume_record(); }, 2, true, false},
        {"resume while running", [](kept_reports& r) { return r.resume_record(); }, 0, true, false},
        {"pause again", [](kept_reports& r) { return r.pause_record(); }, 3, true, true},
        {"stop while paused", [](kept_reports& r) { return r.stop_record(); }, 4, false, true},
        {"stop again", [](kept_reports& r) { return r.stop_record(); }, 0, false, true},
        {"pause after stop", [](kept_reports& r) { return r.pause_record(); }, 0, false, true},
        {"resume after stop", [](kept_reports& r) { return r.resume_record(); }, 0, false, true},
    };
    // Starts at 1 for the report of the first start and grows with each row that reports.
    size_t expected = 1;
    for (const auto& row : rows) {
        EXPECT_EQ(row.call(recorder), 0) << row.step;
        if (row.reported) {
            ++expected;
            // Without this wait, back() could still be the report of an earlier step. The path
            // must stay that of the first start, even after a second start with other arguments.
            ASSERT_TRUE(recorder.waitCount(expected)) << row.step;
            EXPECT_EQ(recorder.reports().back(), std::make_pair(row.reported, path)) << row.step;
        }
        EXPECT_EQ(recorder.isRecording(paused), row.recording) << row.step;
        if (row.recording) {
            EXPECT_EQ(paused, row.paused) << row.step;
        }
    }
    // One for the start plus five reporting rows makes six. A surplus report from a silent step
    // would raise this count.
    EXPECT_EQ(recorder.reports().size(), expected);
    EXPECT_EQ(recorder.reports().front(), std::make_pair(1, path));
    EXPECT_EQ(recorder.getFilePathUtf8(), path) << "the second start kept the first path";

    int64_t start = 0;
    // Negative starting values show whether the call wrote its outputs, as zero is a valid result
    // for both.
    int32_t elapsed = -1, recorded = -1;
    recorder.getRecordTime(start, elapsed, recorded);
    EXPECT_NEAR(static_cast<double>(start), static_cast<double>(std::time(nullptr)), 5);
    EXPECT_GE(elapsed, 0);
    EXPECT_EQ(recorded, 0);
}

TEST(screen_recorder, StartAfterStopNamesANewRecording) {
    testsupport::temp_dir home(true);
    kept_reports recorder;
    recorder.start_record("tag", L"abc", util::Utf8ToUnicode(home.str().c_str()), 3, 46, 1, eRecordType_Screen, 1);
    ASSERT_TRUE(recorder.waitCount(1));
    recorder.stop_record();
    recorder.start_record("tag", L"xyz", util::Utf8ToUnicode(home.str().c_str()), 3, 46, 1, eRecordType_Screen, 1);
    // Three reports: start, stop, start. The stop must be reported before the new start, which the
    // indexes 1 and 2 below rely on.
    ASSERT_TRUE(recorder.waitCount(3));
    const auto reports = recorder.reports();
    EXPECT_EQ(reports[1].first, 4);
    EXPECT_EQ(reports[2].first, 1);
    // The second recording carries its own identifier in the path instead of keeping the first
    // path.
    EXPECT_NE(reports[2].second.find("/xyz_"), std::string::npos) << reports[2].second;
}

} // namespace
