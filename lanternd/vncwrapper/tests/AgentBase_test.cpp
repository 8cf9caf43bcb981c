#include "vncwrapper/AgentBase.h"

#include "network/peer_admission.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_for.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::wstring> sh(const std::string& script) {
    return {L"/bin/sh", L"-c", std::wstring(script.begin(), script.end())};
}

class agent : public CAgentBase {
public:
    agent() { identifier = L"agent-test"; }
};

struct short_stops {
    short_stops() {
        CAgentBase::timing t;
        t.stop_wait = std::chrono::milliseconds(20);
        CAgentBase::setDefaultTiming(t);
    }
    ~short_stops() { CAgentBase::setDefaultTiming(CAgentBase::timing{}); }
};

bool admitted(pid_t pid) {
    admission_request r;
    r.peer_pids = {pid};
    r.identifier = L"agent-test";
    return trusted_peers::instance()->admits(r);
}

} // namespace

TEST(CAgentBase, LibraryPathAndEnvironment) {
    const std::string add = CAgentBase::libraryPathAddition("/opt/x", "lanternd");
    EXPECT_EQ(add, "/opt/x/:/usr/lib/lanternd/");
    struct row {
        std::vector<std::string> in;
        std::vector<std::string> out;
        bool found;
    };
    const std::vector<row> rows = {
        {{"A=1"}, {"A=1", "LD_LIBRARY_PATH=" + add}, false},
        {{"LD_LIBRARY_PATH=/a", "B=2"}, {"LD_LIBRARY_PATH=/a:" + add, "B=2"}, true},
        {{"LD_LIBRARY_PATH="}, {"LD_LIBRARY_PATH=" + add}, true},
        {{" LD_LIBRARY_PATH= "}, {"LD_LIBRARY_PATH=" + add}, true},
    };
    for (const auto& r : rows) {
        bool found = false;
        EXPECT_EQ(CAgentBase::childEnvironment(r.in, add, found), r.out);
        EXPECT_EQ(found, r.found);
    }
}

TEST(CAgentBase, FtpPasswordIsMasked) {
    EXPECT_EQ(CAgentBase::maskArgument("ftp://anonymous:secret@127.0.0.1:21/"), "ftp://anonymous:******@127.0.0.1:21/");
    EXPECT_EQ(CAgentBase::maskArgument("ftp://127.0.0.1:21/"), "ftp://127.0.0.1:21/");
    EXPECT_EQ(CAgentBase::maskArgument("-rfbport=5900"), "-rfbport=5900");
}

TEST(CAgentBase, PortsStayInRange) {
    for (int i = 0; i < 2000; ++i) {
        const int p = CAgentBase::RandNextFreePort();
        ASSERT_GE(p, 3000);
        ASSERT_LE(p, 54999);
    }
}

// A port someone holds (on 127.0.0.1 or on every address, listening or only bound) is passed over for the next
// draw; a port closed again is free.
TEST(CAgentBase, TakenPortsAreDrawnAgain) {
    const auto bound = [](const char* address, bool listen) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &at.sin_addr);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        if (listen) {
            EXPECT_EQ(::listen(fd, 1), 0);
        }
        socklen_t len = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
        return std::make_pair(fd, static_cast<int>(ntohs(at.sin_port)));
    };
    const auto loopback = bound("127.0.0.1", true);
    const auto any = bound("0.0.0.0", true);
    const auto quiet = bound("127.0.0.1", false);
    const auto closed = bound("127.0.0.1", false);
    ::close(closed.first);
    for (const auto& held : {loopback, any, quiet}) {
        EXPECT_FALSE(CAgentBase::isPortFree(held.second)) << held.second;
    }
    EXPECT_TRUE(CAgentBase::isPortFree(closed.second));

    std::vector<int> draws = {loopback.second, any.second, quiet.second, closed.second, 1};
    std::size_t next = 0;
    EXPECT_EQ(CAgentBase::pickFreePort([&] { return draws.at(next++); }), closed.second);
    EXPECT_EQ(next, 4u);
    // Nothing free within the tries: the last draw.
    next = 0;
    EXPECT_EQ(CAgentBase::pickFreePort([&] { return draws.at(next++); }, 2), any.second);
    for (const auto& held : {loopback, any, quiet})
        ::close(held.first);
}

TEST(CAgentBase, ArgumentsArePassedWholeAndCutAtEighteen) {
    testsupport::temp_dir dir;
    const std::string out = dir.str() + "args.txt";
    auto params = sh("for a in \"$0\" \"$@\"; do echo \"[$a]\"; done > " + out);
    params.push_back(L"one arg with spaces");
    while (params.size() < 20)
        params.push_back(L"x" + std::to_wstring(params.size()));
    agent a;
    ASSERT_TRUE(a.CreateInnerProcess(params[0], params, L"", true, false));
    const pid_t pid = a.getPid();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string got = slurp(out);
    // argv[0..2] are the shell's own; 18 - 3 = 15 reach the script ($0 and 14 more).
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 15) << got;
    EXPECT_NE(got.find("[one arg with spaces]\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("[x18]"), std::string::npos) << got;
}

TEST(CAgentBase, ChildGetsOnlyStandardDescriptorsAndTheExtendedPath) {
    testsupport::temp_dir dir;
    const std::string out = dir.str() + "fd.txt";
    const int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(leaked, 0);
    agent a;
    ASSERT_TRUE(a.CreateInnerProcess(
        L"/bin/sh",
        sh("test -e /proc/$$/fd/" + std::to_string(leaked) + " && echo open > " + out + " || echo closed > " + out +
           "; echo \"$LD_LIBRARY_PATH\" >> " + out),
        L"", false, false));
    int status = 0;
    ASSERT_EQ(::waitpid(a.getPid(), &status, 0), a.getPid());
    ::close(leaked);
    const std::string got = slurp(out);
    EXPECT_EQ(got.substr(0, 7), "closed\n") << got;
    EXPECT_NE(got.find(":/usr/lib/vncwrapper_tests/"), std::string::npos) << got;
}

TEST(CAgentBase, MissingProgramEndsWithTheExecError) {
    agent a;
    ASSERT_TRUE(a.CreateInnerProcess(L"/nonexistent/program", {L"program"}, L"", true, false));
    int status = 0;
    ASSERT_EQ(::waitpid(a.getPid(), &status, 0), a.getPid());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ENOENT);
    EXPECT_FALSE(a.IsProcessRun());
    EXPECT_EQ(a.getPid(), 0);
}

TEST(CAgentBase, ChildIsReapedWhenItEndsByItself) {
    agent a;
    ASSERT_TRUE(a.CreateInnerProcess(L"/bin/true", {L"true"}, L"", true, false));
    const pid_t pid = a.getPid();
    EXPECT_TRUE(testsupport::wait_for([&] { return !a.IsProcessRun(); }));
    EXPECT_EQ(a.getPid(), 0);
    // Reaped: no zombie is left, and the pid is no longer a trusted peer of the session.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_FALSE(admitted(pid));
}

TEST(CAgentBase, CloseStopsAndReapsAChildOnSignalSix) {
    short_stops fast;
    agent a;
    ASSERT_TRUE(a.CreateInnerProcess(L"/bin/sleep", {L"sleep", L"30"}, L"", true, false));
    const pid_t pid = a.getPid();
    EXPECT_TRUE(admitted(pid));
    a.CloseProcess();
    EXPECT_EQ(a.getPid(), 0);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1); // reaped
    EXPECT_FALSE(admitted(pid));
    a.CloseProcess(); // nothing to stop
}

TEST(CAgentBase, ChildIgnoringSignalSixIsKilled) {
    short_stops fast;
    agent a;
    ASSERT_TRUE(a.CreateInnerProcess(L"/bin/sh", sh("trap '' ABRT; exec sleep 30"), L"", true, false));
    const pid_t pid = a.getPid();
    // Let the shell install its trap before the signal comes.
    ASSERT_TRUE(testsupport::wait_for([&] {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string comm;
        in >> comm;
        return comm == "sleep";
    }));
    const auto begin = std::chrono::steady_clock::now();
    a.CloseProcess();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(40)); // the waits were made
    EXPECT_EQ(a.getPid(), 0);
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_NE(::access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0);
}

TEST(CAgentBase, DestroyingAnAgentStopsItsChild) {
    short_stops fast;
    pid_t pid = 0;
    {
        agent a;
        ASSERT_TRUE(a.CreateInnerProcess(L"/bin/sleep", {L"sleep", L"30"}, L"", true, false));
        pid = a.getPid();
    }
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(CAgentBase, ConnectedWithFlagNeedsAController) {
    agent a;
    ASSERT_TRUE(a.CreateInnerProcess(L"/bin/sleep", {L"sleep", L"30"}, L"", true, false));
    EXPECT_FALSE(a.IsConnected(true)); // no controller holds "agent-test"
    a.CloseProcess();
    EXPECT_FALSE(a.IsConnected(true));
}
