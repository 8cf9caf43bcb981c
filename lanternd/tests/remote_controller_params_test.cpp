// The per-session parameters and the time limits of a session. The controller under test records what it would
// send, runs on a clock the test moves, and is told by the test whether the viewer window is in front and when
// its user last gave input.

#include "remote_controller.h"

#include "control_test_env.h"
#include "relay_message_ids.h"
#include "remote_container.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace remote_controller_params_test {

namespace {

// One recorded outgoing relay message. Equality covers all three fields, so a test that compares
// whole vectors checks the number, order and content of the messages together.
struct sent {
    uint16_t id;
    uint64_t param;
    std::string text;
    bool operator==(const sent& o) const { return id == o.id && param == o.param && text == o.text; }
};

// Lets gtest print readable messages when a vector comparison fails.
std::ostream& operator<<(std::ostream& os, const sent& s) {
    return os << "{" << s.id << ", " << s.param << ", \"" << s.text << "\"}";
}

// The controller under test with its outside world replaced: the overrides supply clock, window
// state and input stamp from plain fields and store what would be sent. The using declarations
// make the listed base members accessible, so tests can set up a state directly and read results
// without going through other calls.
class param_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    using CRemoteController::autoCloseAfterNoticeInterval;
    using CRemoteController::connectState;
    using CRemoteController::controltype;
    using CRemoteController::currtimeouttype;
    using CRemoteController::forbidcargohold_by_local;
    using CRemoteController::inactiveSince;
    using CRemoteController::invokerCallback;
    using CRemoteController::isViewer;
    using CRemoteController::maxInActiveSeconds;
    using CRemoteController::maxRemoteSeconds;
    using CRemoteController::mp4url;
    using CRemoteController::recordUrl;
    using CRemoteController::remoteStartTime;
    using CRemoteController::sessionid;
    using CRemoteController::speed_limit;

    // Milliseconds, moved only by the tests. It must stay declared before lastInput, whose
    // initializer reads it; the user therefore starts with zero idle time.
    uint64_t now = 1'700'000'000'000;
    bool foreground = true;
    std::vector<std::string> namedAddresses;
    uint64_t lastInput = now;
    std::vector<sent> messages;

protected:
    void sendRelayMessage(uint16_t id, uint64_t param, const std::string& text) override {
        messages.push_back({id, param, text});
    }
    uint64_t currentStamp() override { return now; }
    // Fixed to true, so the cases vary only in whether the window is in front.
    bool viewerWindowExists() override { return true; }
    bool viewerInForeground() override { return foreground; }
    uint64_t viewerLastInput() override { return lastInput; }
    // Writes the same field that viewerLastInput reads, so a stamp set by the controller is seen
    // by its own next check.
    void setViewerLastInput(uint64_t stamp) override { lastInput = stamp; }
    void nameRecordingAddress(const std::string& url) override { namedAddresses.push_back(url); }
};

struct notice {
    int code;
    std::wstring text;
};
// Guards g_notices. Both are global because record_notice is a free function and has no fixture to
// store into.
std::mutex g_lock;
std::vector<notice> g_notices;

// Copies the text into a wstring while holding the lock, so the entry does not depend on the
// caller's buffer after the callback returns.
void record_notice(void*, const wchar_t*, int code, const wchar_t* text) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_notices.push_back({code, text});
}

// Returns the texts of the timeout notices in order of arrival. Other notice codes are filtered
// out, so notices of another kind cannot upset the expected lists. The result is a copy and can be
// compared after the lock is released.
std::vector<std::wstring> timeout_notices() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::wstring> out;
    for (const auto& n : g_notices)
        if (n.code == eRemoteNotice_Timeout)
            out.push_back(n.text);
    return out;
}

// Creates one param_controller per test in the shared container and removes it afterwards. Tests
// touch the controller's state through run().
class Params : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        // The factory is replaced only around the creation of this one session and is set back to
        // empty straight after at(). The static cast below relies on it: the object behind kId
        // must have been made by this lambda.
        container().setControllerFactory([](const std::wstring& id, int n, controller_host& host) {
            return std::make_shared<param_controller>(id, n, host);
        });
        c = std::static_pointer_cast<param_controller>(container().at(kId, true));
        container().setControllerFactory({});
        run([](param_controller& s) { s.invokerCallback = record_notice; });
    }
    // Removes the session from the container before the fixture lets go of its own pointer. The
    // container outlives the test, so a session left under kId would be found by the next SetUp
    // instead of a new one.
    void TearDown() override {
        controltest::drop_sessions({kId});
        controltest::release_last(c);
    }

    static CRemoteContainer& container() { return *CRemoteContainer::instance(); }

    // Posts fn to the controller and blocks until it has run. The wait is what makes the capture
    // by reference valid, both here and in the callers' lambdas, and it means a test can read the
    // results as soon as run() returns.
    void run(std::function<void(param_controller&)> fn) {
        std::promise<void> done;
        c->post([&](CRemoteController& self) {
            fn(static_cast<param_controller&>(self));
            done.set_value();
        });
        done.get_future().wait();
    }

    static constexpr const wchar_t* kId = L"params-ctl";
    // Declared before c, so it is constructed first and destroyed after it.
    controltest::settings_env env;
    std::shared_ptr<param_controller> c;
};

const std::wstring kInactive2 = L"{\"type\":1, \"waitinterval\":0, \"msg\":\"remote inactive time is more than 2 seconds\"}";

} // namespace

// Flags 5 to 9 each write one field, and each row reads that field back through its own accessor.
TEST_F(Params, TextAndNumberFlagsFollowTheirReadingRules) {
    struct row {
        int flag;
        std::wstring value;
        std::function<std::string(param_controller&)> read;
        std::string expected;
    };
    auto record = [](param_controller& s) { return s.recordUrl; };
    auto mp4 = [](param_controller& s) { return s.mp4url; };
    auto session = [](param_controller& s) { return s.sessionid; };
    // Read as a decimal prefix: "0x1" stops at the x and gives 0, "2abc" gives 2.
    auto forbid = [](param_controller& s) { return std::to_string(s.forbidcargohold_by_local); };
    // Same reading: leading blanks are skipped, a minus sign is kept, and text without digits
    // gives 0 and does not keep the old value. "fast" after 64 therefore expects 0.
    auto speed = [](param_controller& s) { return std::to_string(s.speed_limit); };
    // Rows run in order on one controller: each sees what the rows above left.
    const std::vector<row> rows = {
        {5, L"https://rec.example/up", record, "https://rec.example/up"},
        {5, L"undefined", record, "https://rec.example/up"},
        {6, L"https://mp4.example/up", mp4, "https://mp4.example/up"},
        {6, L"undefined", mp4, "https://mp4.example/up"},
        {6, L"", mp4, ""},
        {7, L"s-\u00e9t\u00e9", session, "s-\xc3\xa9t\xc3\xa9"}, // stored as UTF-8
        {7, L"undefined", session, "s-\xc3\xa9t\xc3\xa9"},
        {7, L"Undefined", session, "Undefined"}, // only the exact word keeps the value
        {7, L"", session, ""},
        {8, L"1", forbid, "1"},
        {8, L"0x1", forbid, "0"},
        {8, L"2abc", forbid, "2"},
        {9, L"512", speed, "512"},
        {9, L" 64", speed, "64"},
        {9, L"fast", speed, "0"},
        {9, L"-3", speed, "-3"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.flag) + " " + util::UnicodeToUtf8(r.value.c_str()));
        run([&](param_controller& s) {
            s.SetParam(r.flag, r.value);
            EXPECT_EQ(r.read(s), r.expected);
        });
    }
    // Flags the controller does not handle change none of the above.
    run([](param_controller& s) {
        // The value 7 differs from everything the rows left behind, so a flag that reached one of
        // the number fields would show.
        for (int flag : {1, 2, 3, 4, 10, 12, 17, -1})
            s.SetParam(flag, L"7");
        // These are the values of the last rows for flags 9 and 8: "-3" and "2abc".
        EXPECT_EQ(s.speed_limit, -3);
        EXPECT_EQ(s.forbidcargohold_by_local, 2);
        EXPECT_TRUE(s.messages.empty());
        // Only a real address is handed on for the recording uploads.
        EXPECT_EQ(s.namedAddresses, std::vector<std::string>{"https://mp4.example/up"});
    });
}

// Flag 11 changes the control mode only with connect state 2, an active run mode, and a wanted
// mode that is valid and differs from the current one. Otherwise nothing is sent and the mode
// stays. The message id depends on the side: the viewer side sends a notice, the screen side a
// request.
TEST_F(Params, ControlModeChangesOnlyOnAConnectedRunningSession) {
    struct row {
        const char* name;
        bool viewerSide; // which run mode is active (none when mode is false)
        bool mode;
        int connect;
        int before, wanted;
        std::vector<sent> expected;
        int after;
    };
    const std::vector<row> rows = {
        {"viewer side tells its viewer and the partner", true, true, 2, 1, 2, {{UM_NOTICE_CONTROLTYPE, 2, ""}}, 2},
        {"screen side asks the viewer side", false, true, 2, 1, 2, {{UM_NOTICE_SET_CONTROLTYPE, 2, ""}}, 2},
        {"screen side back to control", false, true, 2, 2, 1, {{UM_NOTICE_SET_CONTROLTYPE, 1, ""}}, 1},
        {"the current mode", true, true, 2, 1, 1, {}, 1},
        {"0 is no mode", true, true, 2, 1, 0, {}, 1},
        {"connecting", true, true, 1, 1, 2, {}, 1},
        {"no session running", true, false, 2, 1, 2, {}, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        run([&](param_controller& s) {
            // The rows share one controller, so the run mode of the row above has to go first.
            // Rows with mode false then skip SetRunning and stay without one.
            s.ResetRemoting();
            if (r.mode)
                s.SetRunning(r.viewerSide ? eRunningMode_Viewer : eRunningMode_Server);
            s.connectState = r.connect;
            s.controltype = r.before;
            // Cleared after the setup, so that only what SetParam sends is compared.
            s.messages.clear();
            s.SetParam(11, std::to_wstring(r.wanted));
            EXPECT_EQ(s.messages, r.expected);
            EXPECT_EQ(s.controltype.load(), r.after);
        });
    }
}

// Both limits are passed in each call and differ, 60 for inactivity and 5 for total time, so a
// text built from the wrong one fails. The comparison is on the exact string, blanks included.
TEST(TimeoutNotice, JsonNamesTypeWaitAndTheLimitOfItsType) {
    EXPECT_EQ(CRemoteController::timeoutNoticeText(1, 30, 60, 5),
              L"{\"type\":1, \"waitinterval\":30, \"msg\":\"remote inactive time is more than 60 seconds\"}");
    EXPECT_EQ(CRemoteController::timeoutNoticeText(2, 0, 60, 5),
              L"{\"type\":2, \"waitinterval\":0, \"msg\":\"remote control time is more than 5 seconds\"}");
}

// Time-limit scenarios on a connected viewer side: the parameters, then checks at moments the test chooses.
TEST_F(Params, TimeLimitsNoticeOnceAndDisconnectAtOnceOrAfterTheWait) {
    struct step {
        // Relative to the previous step, so the moments add up: 10001, 30000 and 1 put the last
        // check 30001 ms after the notice, just past a wait of 30 s.
        uint64_t advance_ms;
        std::vector<std::pair<int, std::wstring>> params; // set after the clock moved, before the check
        bool input;                                      // the user gave input just now
        std::vector<std::wstring> notices;               // every notice 12 so far
        bool disconnected;                               // 8029 has been sent so far
    };
    struct scenario {
        const char* name;
        bool viewer;
        bool foreground;
        // Set before the first step. Flag 13 is the total time limit, 14 the inactivity limit and
        // 15 the wait between notice and disconnect, all in seconds; flag 16 carries the type of
        // the timeout to clear, 1 or 2.
        std::vector<std::pair<int, std::wstring>> params;
        std::vector<step> steps;
    };
    const std::wstring bg60 =
        L"{\"type\":1, \"waitinterval\":0, \"msg\":\"remote inactive time is more than 60 seconds\"}";
    const std::wstring total10w30 =
        L"{\"type\":2, \"waitinterval\":30, \"msg\":\"remote control time is more than 10 seconds\"}";
    const std::wstring inactive2w30 =
        L"{\"type\":1, \"waitinterval\":30, \"msg\":\"remote inactive time is more than 2 seconds\"}";
    // In the background scenario every step reports input and the limit still fires: there the
    // period runs from inactiveSince, not from the last input. In front, input at 1500 ms
    // intervals holds off a 2 s limit although 4500 ms pass in all. In the flag 16 scenario with
    // 2, the last check comes 31000 ms after the first notice; the old 30 s wait would have
    // disconnected by then, but the count restarted at 15001 ms, so only a second notice appears.
    const std::vector<scenario> scenarios = {
        {"background for 61 s with a limit of 60 and no wait",
         true,
         false,
         {{14, L"60"}},
         {{0, {}, true, {}, false}, {60000, {}, true, {}, false}, {1, {}, true, {bg60}, true},
          {5000, {}, true, {bg60}, true}}},
        {"no input while the window is in front",
         true,
         true,
         {{14, L"2"}},
         {{2000, {}, false, {}, false}, {1, {}, false, {kInactive2}, true}}},
        {"input keeps an inactivity limit from firing", true, true, {{14, L"2"}},
         {{1500, {}, true, {}, false}, {1500, {}, true, {}, false}, {1500, {}, true, {}, false}}},
        {"total time with a wait of 30 s: the disconnect comes at the first check after it",
         true,
         true,
         {{13, L"10"}, {15, L"30"}},
         {{10001, {}, true, {total10w30}, false}, {30000, {}, true, {total10w30}, false},
          {1, {}, true, {total10w30}, true}}},
        {"flag 16 with 2 in the wait clears the timeout and counts the total time again",
         true,
         true,
         {{13, L"10"}, {15, L"30"}},
         {{10001, {}, true, {total10w30}, false}, {5000, {{16, L"2"}}, true, {total10w30}, false},
          {10000, {}, true, {total10w30}, false}, {26000 - 10000, {}, true, {total10w30, total10w30}, false}}},
        {"flag 16 with 1 starts the background period again", true, false, {{14, L"2"}, {15, L"30"}},
         {{2001, {}, true, {inactive2w30}, false}, {1000, {{16, L"1"}}, true, {inactive2w30}, false},
          {2000, {}, true, {inactive2w30}, false}, {1, {}, true, {inactive2w30, inactive2w30}, false}}},
        {"flag 14 with 0 clears a waiting timeout", true, false, {{14, L"2"}, {15, L"30"}},
         {{2001, {}, true, {inactive2w30}, false}, {1, {{14, L"0"}}, true, {inactive2w30}, false},
          {60000, {}, true, {inactive2w30}, false}}},
        {"flag 13 with a non-number switches the limit off", true, true, {{13, L"5"}},
         {{1000, {{13, L"soon"}}, true, {}, false}, {60000, {}, true, {}, false}}},
        {"a limit of -1 never fires", true, false, {{13, L"-1"}, {14, L"-1"}},
         {{1, {}, false, {}, false}, {4'000'000'000ULL, {}, false, {}, false}}},
        {"the screen-server side never fires", false, false, {{13, L"1"}, {14, L"1"}},
         {{5000, {}, false, {}, false}, {5000, {}, false, {}, false}}},
        {"a wait of -1 never disconnects", true, true, {{13, L"1"}, {15, L"-1"}},
         {{1001, {}, true,
           {L"{\"type\":2, \"waitinterval\":-1, \"msg\":\"remote control time is more than 1 seconds\"}"}, false},
          {4'000'000'000ULL, {}, true,
           {L"{\"type\":2, \"waitinterval\":-1, \"msg\":\"remote control time is more than 1 seconds\"}"}, false}}},
    };
    for (const auto& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        {
            std::lock_guard<std::mutex> hold(g_lock);
            g_notices.clear();
        }
        // Brings the shared controller to the same connected start for each scenario. The clock is
        // not turned back; the three stamps are moved up to the current time instead.
        run([&](param_controller& s) {
            s.ResetRemoting();
            s.isViewer = sc.viewer;
            s.SetRunning(sc.viewer ? eRunningMode_Viewer : eRunningMode_Server);
            s.connectState = 2;
            // Zero means no limit. Without this, a limit from the scenario before would still
            // apply where the new one does not set it.
            s.maxInActiveSeconds = s.maxRemoteSeconds = 0;
            s.autoCloseAfterNoticeInterval = 0;
            s.currtimeouttype = 0;
            s.inactiveSince = s.now; // as the viewer's start sets it
            s.remoteStartTime = s.now;
            s.lastInput = s.now;
            s.foreground = sc.foreground;
            s.messages.clear();
            for (const auto& p : sc.params)
                s.SetParam(p.first, p.second);
        });
        int index = 0;
        for (const auto& st : sc.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            // The order matters: the clock moves first, then input and parameters take effect at
            // the new time, and the check comes last. A restart through flag 16 thus counts from
            // the moment of its own step.
            run([&](param_controller& s) {
                s.now += st.advance_ms;
                if (st.input)
                    s.lastInput = s.now;
                for (const auto& p : st.params)
                    s.SetParam(p.first, p.second);
                s.checkRemoteTimeout();
                // The messages are not cleared between steps, so once a close has been sent, every
                // later step of the scenario expects true.
                bool closed = false;
                for (const auto& m : s.messages)
                    closed = closed || m.id == UM_CLOSE_CONNECT;
                EXPECT_EQ(closed, st.disconnected);
            });
            // Compares the full list since the scenario began, which also catches a notice
            // repeated by a later check.
            EXPECT_EQ(timeout_notices(), st.notices);
        }
    }
}

// With a total limit of 1 s and the clock 10 s further on, a check in connect state 1 leaves the
// timeout alone. The second check runs at the same clock time, so the change to state 2 is the
// only difference.
TEST_F(Params, NoCheckWhileNotConnected) {
    run([](param_controller& s) {
        s.isViewer = true;
        s.SetRunning(eRunningMode_Viewer);
        s.connectState = 1;
        s.SetParam(13, L"1");
        s.now += 10000;
        s.checkRemoteTimeout();
        // Connected again: the limit that expired meanwhile fires at the first check.
        s.connectState = 2;
        s.checkRemoteTimeout();
    });
    // SetUp emptied the list, so the count covers just the two checks above.
    ASSERT_EQ(timeout_notices().size(), 1u);
}

} // namespace remote_controller_params_test
