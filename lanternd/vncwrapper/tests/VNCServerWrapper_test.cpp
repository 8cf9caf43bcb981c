#include "vncwrapper/VNCServerWrapper.h"

#include "wrapper_test_env.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct fast_server {
    fast_server() {
        CVNCServerWrapper::timing t;
        t.settle = std::chrono::milliseconds(400); // a loaded machine may take this long to start a shell
        CVNCServerWrapper::setDefaultTiming(t);
        CAgentBase::timing a;
        a.stop_wait = std::chrono::milliseconds(20);
        CAgentBase::setDefaultTiming(a);
    }
    ~fast_server() {
        CVNCServerWrapper::setDefaultTiming({});
        CAgentBase::setDefaultTiming({});
    }
};

} // namespace

TEST(CVNCServerWrapper, CommandLineForEveryLogSetting) {
    CVNCServerWrapper::arguments_input in;
    in.pumpHandle = 0x1'0000'0007ULL; // only the low 32 bits are printed
    in.controllerId = 12;
    in.port = 5901;
    in.appDataPath = L"/home/u/Pindleremote/";
    in.serverName = L"s";
    in.passwordFile = L"/tmp/lanternd-screen-x";
    const std::vector<std::wstring> base = {L"screenhost",     L"-hwnd=7",        L"-contollerid=12",
                                            L"-rfbport=5901", L"-IdleTimeout=0", L"-SecurityTypes=VncAuth",
                                            L"-PasswordFile=/tmp/lanternd-screen-x"};
    in.logSetting = 0;
    EXPECT_EQ(CVNCServerWrapper::buildArguments(in), base);
    in.logSetting = 1;
    auto with_log = base;
    with_log.push_back(L"-logpath=/home/u/Pindleremote//s.log");
    EXPECT_EQ(CVNCServerWrapper::buildArguments(in), with_log);
}

TEST(CVNCServerWrapper, StartsARunningServerOnItsPort) {
    fast_server fast;
    wrappertest::fake_program program("echo \"$@\" >> \"$FAKE_LOG\"; exec sleep 30");
    CVNCServerWrapper w;
    w.Initialize(0, L"server-test", 4);
    const int port = w.GetPort();
    EXPECT_EQ(w.Start("tag", eDataRelayMode_Default, L"127.0.0.1", port, "1", L"800000000", 0), eStartExternal_Ok);
    EXPECT_EQ(w.GetPort(), port);
    ASSERT_TRUE(w.IsProcessRun());
    const auto calls = program.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string file = w.passwordFile();
    EXPECT_EQ(calls[0], "-hwnd=0 -contollerid=4 -rfbport=" + std::to_string(port) +
                            " -IdleTimeout=0 -SecurityTypes=VncAuth -PasswordFile=" + file);
    // The channel goes to the gate, not to the server's own port; the password file lives as long as the server.
    EXPECT_GT(w.localPort(), 0);
    EXPECT_NE(w.localPort(), port);
    EXPECT_EQ(::access(file.c_str(), R_OK), 0);
    const pid_t pid = w.getPid();
    EXPECT_TRUE(w.Stop());
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
    EXPECT_EQ(w.localPort(), 0);
}

TEST(CVNCServerWrapper, EachRetryListensOnTheNewlyDrawnPort) {
    fast_server fast;
    wrappertest::fake_program program("echo \"$@\" >> \"$FAKE_LOG\"; exit 1");
    CVNCServerWrapper w;
    w.Initialize(0, L"server-test", 4);
    const int first = w.GetPort();
    EXPECT_EQ(w.Start("tag", eDataRelayMode_Default, L"127.0.0.1", first, "1", L"800000000", 0), eStartExternal_Failed);
    const auto calls = program.calls();
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::string> ports;
    for (const auto& c : calls)
        ports.push_back(c.substr(c.find("-rfbport=") + 9, c.find(' ', c.find("-rfbport=")) - c.find("-rfbport=") - 9));
    EXPECT_EQ(ports[0], std::to_string(first));
    // The agent's port after the third failure is a fourth draw; the second and third attempts used their own.
    EXPECT_NE(ports[1] + ports[2], ports[0] + ports[0]);
    EXPECT_EQ(w.getPid(), 0);
}

TEST(CVNCServerWrapper, MissingProgramStillStopsThePreviousServer) {
    fast_server fast;
    pid_t pid = 0;
    CVNCServerWrapper w;
    {
        wrappertest::fake_program program("exec sleep 30");
        w.Initialize(0, L"server-test", 4);
        ASSERT_EQ(w.Start("tag", eDataRelayMode_Default, L"127.0.0.1", w.GetPort(), "1", L"", 0), eStartExternal_Ok);
        pid = w.getPid();
    } // the program file is gone now
    wrappertest::fake_program other("exit 0");
    ::unlink((util::getExeDirpath() + "/" + other.name()).c_str());
    EXPECT_EQ(w.Start("tag", eDataRelayMode_Default, L"127.0.0.1", w.GetPort(), "1", L"", 0), eStartExternal_NotFound);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(w.getPid(), 0);
}

// Another process that holds the drawn port when the server starts (someone who read the port on its command line
// and bound it first): that port is drawn again and counts as no attempt, and the gate never joins it.
TEST(CVNCServerWrapper, APortThatAnotherProcessHoldsIsDrawnAgainWithoutCountingAnAttempt) {
    fast_server fast;
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "a server that runs" : "a server that fails");
        wrappertest::fake_program program(std::string("echo \"$@\" >> \"$FAKE_LOG\"; ") +
                                          (starts ? "exec sleep 30" : "exit 1"));
        CVNCServerWrapper w;
        w.Initialize(0, L"server-test", 4);
        const int first = w.GetPort();
        // This process holds the first port: it is no descendant of the server the wrapper starts.
        const int squatter = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<uint16_t>(first));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(::listen(squatter, 1), 0);
        const auto result = w.Start("tag", eDataRelayMode_Default, L"127.0.0.1", first, "1", L"800000000", 0);
        const auto calls = program.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_NE(calls[0].find("-rfbport=" + std::to_string(first) + " "), std::string::npos) << calls[0];
        if (starts) {
            EXPECT_EQ(result, eStartExternal_Ok);
            EXPECT_EQ(calls.size(), 2u);
            EXPECT_NE(w.GetPort(), first);
        } else {
            // One start on the taken port, then the three attempts of a server that fails.
            EXPECT_EQ(result, eStartExternal_Failed);
            EXPECT_EQ(calls.size(), 4u);
        }
        w.Stop();
        ::close(squatter);
    }
}
