/*
 * Puts a viewer-side controller through screen recording and checks what RecordEvent returns,
 * which notices follow and which file is handed over for upload. The fixture has the container
 * build a recording_viewer, whose overrides stand in for the window queries and the uploads, while
 * the controller's callback fills a list shared by the tests. A test sets the controller up on its
 * own thread, sends record events, flips the window flags and waits for the list to grow. Notices
 * are compared by position, so the list has to be empty when a test begins.
 */
#include "remote_controller.h"

#include "control_test_env.h"
#include "remote_container.h"
#include "testsupport/wait_for.h"
#include "utils/screen_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace remote_controller_record_test {

namespace {

using namespace std::chrono_literals;

std::mutex g_lock;
std::vector<std::wstring> g_notices; // texts of notice 7

// Other notice codes are dropped, so a position in the list counts record events alone. The lock
// is needed because the controller calls this while the test thread may be reading.
void record_notice(void*, const wchar_t*, int code, const wchar_t* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (code == eRemoteNotice_RecordEvent)
        g_notices.push_back(text);
}

std::vector<std::wstring> notices() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_notices;
}

// Waits for at least n notices, not exactly n. Within a test the list only grows, so once this
// returns true the entries below n can be indexed.
bool waitNotices(size_t n) {
    return testsupport::wait_for([n] { return notices().size() >= n; }, 5s);
}

// A viewer-side controller whose viewer window the test shows, minimises or hides, and which keeps the
// recordings it would hand to the upload manager.
class recording_viewer : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    // Writes plain members that the controller itself uses, so the fixture runs this on the
    // controller's thread. The 50 ms interval lets the window check come round several times
    // within the 300 ms in which tests expect silence.
    void prepare(bool viewer, uint32_t window, bool forbid) {
        isViewer = viewer;
        viewerHwnd = window;
        forbidrecord = forbid;
        recordCheckInterval = 50ms;
        invokerCallback = record_notice;
    }
    void setCheckInterval(std::chrono::milliseconds interval) { recordCheckInterval = interval; }
    void setUploads(std::string session, std::string url) {
        sessionid = std::move(session);
        mp4url = std::move(url);
    }
    // Atomic because the test thread changes them while the controller asks for them through the
    // two overrides below.
    std::atomic<bool> shown{true}, minimised{false};
    std::mutex lock;
    std::vector<std::string> uploads;

protected:
    bool viewerWindowExists() override { return shown; }
    bool viewerWindowMinimised() override { return minimised; }
    // Keeps the path alone and sends nothing. The lock pairs with the one a test takes before it
    // looks at the list.
    void postMp4Upload(const std::string& path, int64_t, uint32_t, uint32_t) override {
        std::lock_guard<std::mutex> hold(lock);
        uploads.push_back(path);
    }
    void postRecordUpload(eRemoteNotice, const std::wstring&) override {}
};

class RecordEvents : public ::testing::Test {
protected:
    // The factory is set just for the one at() call that creates the session, then cleared so that
    // other sessions get the ordinary controller. The cast is valid only because this factory
    // built the object.
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        CRemoteContainer::instance()->setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
            return std::make_shared<recording_viewer>(id, n, host);
        });
        c = std::static_pointer_cast<recording_viewer>(CRemoteContainer::instance()->at(L"rec-1", true));
        CRemoteContainer::instance()->setControllerFactory({});
    }
    void TearDown() override {
        controltest::drop_sessions({L"rec-1"});
        controltest::release_last(c);
    }
    // The posted lambda refers to locals of this function, so the wait must stay: without it they
    // could be gone before the lambda runs, and record events could overtake the settings.
    void prepare(bool viewer, uint32_t window, bool forbid) {
        std::promise<void> done;
        c->post([&](CRemoteController& self) {
            static_cast<recording_viewer&>(self).prepare(viewer, window, forbid);
            done.set_value();
        });
        done.get_future().wait();
    }
    int record(int eventType) { return c->RecordEvent(eventType, L"", 3, 46, 1, 1); }

    controltest::settings_env env;
    std::shared_ptr<recording_viewer> c;
};

// The results are 10 when recording is forbidden, 5 when the event does not apply here and 0 when
// there is nothing to pause or stop. The ban is looked at first: a pause without a recorder gives
// 10 under the ban and 0 without it.
TEST_F(RecordEvents, RefusalsAndNotApplicable) {
    const struct {
        const char* what;
        bool viewer;
        uint32_t window;
        bool shown, forbid;
        int eventType, result;
    } rows[] = {
        {"forbidden start", true, 1000, true, true, 1, 10},
        {"forbidden pause", true, 1000, true, true, 3, 10},
        {"forbidden stop", true, 1000, true, true, 4, 10},
        {"controlled side", false, 1000, true, false, 1, 5},
        {"no window notice yet", true, 0, true, false, 1, 5},
        {"window not in the pump", true, 1000, false, false, 1, 5},
        {"event 2", true, 1000, true, false, 2, 5},
        {"event 7", true, 1000, true, false, 7, 5},
        {"pause without recorder", true, 1000, true, false, 3, 0},
        {"stop without recorder", true, 1000, true, false, 4, 0},
    };
    for (const auto& row : rows) {
        prepare(row.viewer, row.window, row.forbid);
        c->shown = row.shown;
        EXPECT_EQ(record(row.eventType), row.result) << row.what;
        // Even the refused starts must leave no recorder behind, or the later rows for pause and
        // stop without one would test something else.
        EXPECT_FALSE(c->getRecorder()) << row.what;
    }
    EXPECT_FALSE(c->TryStopRecording());
    EXPECT_TRUE(notices().empty());
}

// The invoker's start, the window check's pause and resume, the invoker's pause (which ends the check), and
// the stop that reports the finished recording and hands it over.
TEST_F(RecordEvents, RecordingLifeThroughInvokesAndViewerWindow) {
    prepare(true, 1000, false);
    c->setUploads("sess", "http://127.0.0.1:1/mp4");
    ASSERT_EQ(record(1), 0);
    ASSERT_TRUE(waitNotices(1));
    // The text is a digit, a comma and the path, so cutting two characters leaves the path. Later
    // notices are compared with this one, which proves that the whole life stays in one file.
    const std::wstring path = notices()[0].substr(2);
    EXPECT_EQ(notices()[0], L"1," + path);
    EXPECT_NE(path.find(L"/RemoteRecord/rec-1_"), std::wstring::npos) << path;

    c->minimised = true;
    ASSERT_TRUE(waitNotices(2));
    EXPECT_EQ(notices()[1], L"3," + path);
    c->minimised = false;
    ASSERT_TRUE(waitNotices(3));
    EXPECT_EQ(notices()[2], L"2," + path);

    ASSERT_EQ(record(3), 0);
    ASSERT_TRUE(waitNotices(4));
    EXPECT_EQ(notices()[3], L"3," + path);
    c->minimised = true;
    c->minimised = false;
    // 300 ms spans about six window checks at 50 ms, enough for a resume to show if the check were
    // still running.
    EXPECT_FALSE(testsupport::wait_for([] { return notices().size() > 4; }, 300ms))
        << "the invoker's pause is not undone by the window check";

    ASSERT_EQ(record(4), 0);
    // One stop raises two notices, 4 with the path and 5 for the upload, hence the jump from four
    // to six.
    ASSERT_TRUE(waitNotices(6));
    EXPECT_EQ(notices()[4], L"4," + path);
    EXPECT_EQ(notices()[5], L"5,upload mp4file");
    std::lock_guard<std::mutex> hold(c->lock);
    ASSERT_EQ(c->uploads.size(), 1u);
    EXPECT_EQ(util::Utf8ToUnicode(c->uploads[0].c_str()), path);
}

// A start while a window check waits arms the check again: the waiting check runs at once, here long before
// its interval, and pauses the recording of the minimised window.
TEST_F(RecordEvents, StartDuringARecordingRunsTheWaitingWindowCheckAtOnce) {
    prepare(true, 1000, false);
    std::promise<void> done;
    // The long interval has to be in place before the first start arms the check. With five
    // minutes to go, a pause seen within 5 s can only come from the second start.
    c->post([&](CRemoteController& self) {
        static_cast<recording_viewer&>(self).setCheckInterval(std::chrono::minutes(5));
        done.set_value();
    });
    done.get_future().wait();
    ASSERT_EQ(record(1), 0);
    ASSERT_TRUE(waitNotices(1));
    const std::wstring path = notices()[0].substr(2);
    c->minimised = true;
    ASSERT_EQ(record(1), 0);
    // Looks for the text instead of a position, so it does not matter whether the second start
    // raises notices of its own before the pause.
    ASSERT_TRUE(testsupport::wait_for(
        [&] {
            for (const auto& n : notices())
                if (n == L"3," + path)
                    return true;
            return false;
        },
        5s));
    ASSERT_EQ(record(4), 0);
}

TEST_F(RecordEvents, FinishedWithoutAddressIsNotUploaded) {
    prepare(true, 1000, false);
    c->setUploads("sess", "");
    ASSERT_EQ(record(1), 0);
    ASSERT_TRUE(waitNotices(1));
    ASSERT_EQ(record(4), 0);
    ASSERT_TRUE(waitNotices(2));
    EXPECT_EQ(notices()[1].substr(0, 2), L"4,");
    EXPECT_FALSE(testsupport::wait_for([] { return notices().size() > 2; }, 300ms));
    EXPECT_TRUE(c->uploads.empty());
}

TEST_F(RecordEvents, LostViewerWindowPausesAndCleanUpStops) {
    prepare(true, 1000, false);
    ASSERT_EQ(record(1), 0);
    ASSERT_TRUE(waitNotices(1));
    c->shown = false;
    ASSERT_TRUE(waitNotices(2));
    EXPECT_EQ(notices()[1].substr(0, 2), L"3,");
    c->shown = true; // the check has ended: nothing resumes it
    EXPECT_FALSE(testsupport::wait_for([] { return notices().size() > 2; }, 300ms));
    // The paused recorder is still there after the check has ended, so the first stop returns true
    // and raises notice 4. The second finds nothing to stop and returns false.
    EXPECT_TRUE(c->TryStopRecording());
    ASSERT_TRUE(waitNotices(3));
    EXPECT_EQ(notices()[2].substr(0, 2), L"4,");
    EXPECT_FALSE(c->TryStopRecording());
}

} // namespace

} // namespace remote_controller_record_test
