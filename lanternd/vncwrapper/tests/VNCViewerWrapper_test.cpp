#include "vncwrapper/VNCViewerWrapper.h"

#include "wrapper_test_env.h"

#include <gtest/gtest.h>

namespace {

struct fast_viewer {
    fast_viewer() {
        CVNCViewerWrapper::timing t;
        t.poll = std::chrono::milliseconds(25); // a loaded machine may take this long to start a shell
        t.polls_per_cycle = 4;
        t.connect_limit = std::chrono::milliseconds(400);
        t.after_attempt = std::chrono::milliseconds(10);
        CVNCViewerWrapper::setDefaultTiming(t);
        CAgentBase::timing a;
        a.stop_wait = std::chrono::milliseconds(20);
        CAgentBase::setDefaultTiming(a);
    }
    ~fast_viewer() {
        CVNCViewerWrapper::setDefaultTiming({});
        CAgentBase::setDefaultTiming({});
    }
};

} // namespace

TEST(CVNCViewerWrapper, CommandLineForEveryQualityAndLogSetting) {
    CVNCViewerWrapper::arguments_input in;
    in.serverIp = L"127.0.0.1";
    in.port = 4321;
    in.pumpHandle = 0;
    in.controllerId = 9;
    in.viewOnly = 1;
    in.appDataPath = L"/home/u/Pindleremote/";
    in.programName = L"v";
    in.pumpPort = 11222;
    in.productName = L"lanternd";
    struct row {
        int quality;
        int log;
        std::vector<std::wstring> colour;
        bool logpath;
    };
    const std::vector<row> rows = {
        {1, 0, {L"-FullColour=0", L"-LowColourLevel=2"}, false},
        {2, 0, {L"-FullColour=0", L"-LowColourLevel=2"}, false},
        {3, 0, {L"-FullColour=1"}, false},
        {1, 1, {L"-FullColour=0", L"-LowColourLevel=2"}, true},
        {3, 2, {L"-FullColour=1"}, true},
    };
    for (const auto& r : rows) {
        in.quality = r.quality;
        in.logSetting = r.log;
        std::vector<std::wstring> want = {L"peerglass", L"127.0.0.1::4321", L"-hwnd=0", L"-contollerid=9"};
        want.insert(want.end(), r.colour.begin(), r.colour.end());
        want.push_back(L"-ViewOnly=1");
        want.push_back(L"-AutoSelect=0");
        if (r.logpath)
            want.push_back(L"-logpath=/home/u/Pindleremote/v.log");
        want.push_back(L"-websocketport=11222");
        want.push_back(L"-productname=lanternd");
        want.push_back(L"-name=Peerglass");
        EXPECT_EQ(CVNCViewerWrapper::buildArguments(in), want) << r.quality << "/" << r.log;
    }
}

TEST(CVNCViewerWrapper, MissingProgramReturnsAtOnce) {
    fast_viewer fast;
    wrappertest::fake_program program("exit 0");
    ::unlink((util::getExeDirpath() + "/" + program.name()).c_str());
    CVNCViewerWrapper w;
    w.Initialize(0, L"viewer-test", 3);
    EXPECT_EQ(w.Start("tag", eDataRelayMode_Default, L"127.0.0.1", w.GetPort(), "1", L"", 1, 0, 0, L"", 0),
              eStartExternal_NotFound);
    EXPECT_TRUE(program.calls().empty());
}

TEST(CVNCViewerWrapper, ViewerThatNeverConnectsFailsAfterTwoAttempts) {
    fast_viewer fast;
    // Runs but never connects: each attempt gives up at the connect limit, and the second stops the first.
    wrappertest::fake_program program("echo \"$1 $4 $5\" >> \"$FAKE_LOG\"; exec sleep 30");
    CVNCViewerWrapper w;
    w.Initialize(0, L"viewer-test", 3);
    EXPECT_EQ(w.Start("tag", eDataRelayMode_Default, L"127.0.0.1", w.GetPort(), "1", L"", 3, 0, 0, L"", 0),
              eStartExternal_NotConnected);
    const auto calls = program.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "127.0.0.1::" + std::to_string(w.GetPort()) + " -FullColour=1 -ViewOnly=0");
    EXPECT_TRUE(w.IsProcessRun()); // the second viewer is the one still tracked
    EXPECT_TRUE(w.Stop());
    EXPECT_EQ(w.getPid(), 0);
}

TEST(CVNCViewerWrapper, ViewerThatNeverRunsGivesNotConnected) {
    fast_viewer fast;
    wrappertest::fake_program program("echo run >> \"$FAKE_LOG\"; exit 3");
    CVNCViewerWrapper w;
    w.Initialize(0, L"viewer-test", 3);
    EXPECT_EQ(w.Start("tag", eDataRelayMode_Default, L"127.0.0.1", w.GetPort(), "1", L"", 1, 0, 0, L"", 1),
              eStartExternal_NotConnected);
    EXPECT_EQ(program.calls().size(), 2u);
}
