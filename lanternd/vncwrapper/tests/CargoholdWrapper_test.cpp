#include "vncwrapper/CargoholdWrapper.h"

#include "common/remote_config.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_for.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::temp_dir;

void write_script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A private HOME with settings naming the client program and its anonymous password, and two folders the
// wrapper searches (beside the service, the resource folder).
struct client_env {
    explicit client_env(const std::string& transfername = "fake-cargohold") : home(true) {
        const std::string ini = home.str() + "serverset.ini";
        std::ofstream(ini) << "[set]\nversion=1\nserverport=0,\ntransfername=" << transfername
                           << "\nftp_anonymous_password=s3cret-pw\n";
        remote_config::instance()->initConfig(ini);
        boost::filesystem::create_directories(beside.path());
        boost::filesystem::create_directories(resource.path());
        calls = home.str() + "calls.txt";
        ::setenv("FAKE_LOG", calls.c_str(), 1);
        CAgentBase::timing t;
        t.stop_wait = std::chrono::milliseconds(20);
        CAgentBase::setDefaultTiming(t);
    }
    ~client_env() {
        ::unsetenv("FAKE_LOG");
        CAgentBase::setDefaultTiming({});
    }
    std::wstring dir(const temp_dir& d) const { return d.path().wstring(); }
    temp_dir home;
    temp_dir beside;
    temp_dir resource;
    std::string calls;
};

} // namespace

TEST(CCargoholdWrapper, CommandLineHasItsArgumentsInOrder) {
    EXPECT_EQ(CCargoholdWrapper::buildArguments(L"127.0.0.1", 22300, 30000, 3, 0),
              (std::vector<std::wstring>{L"cargohold", L"ftp://anonymous@127.0.0.1:22300", L"-l=ask",
                                         L"-p=30000", L"-i=3", L"-m=0", L"-t=60"}));
    EXPECT_EQ(CCargoholdWrapper::buildArguments(L"127.0.0.1", 2121, 40001, 12, -5)[5], L"-m=-5");
}

TEST(CCargoholdWrapper, ProgramIsLookedForBesideTheServiceThenInItsResourceFolder) {
    client_env env;
    const std::string name = "tolvincargohold";
    struct row {
        const char* what;
        bool beside, resource;
        bool found;
        const temp_dir* where;
    };
    const std::vector<row> rows = {
        {"beside only", true, false, true, &env.beside},
        {"resource folder only", false, true, true, &env.resource},
        {"both: beside wins", true, true, true, &env.beside},
        {"neither", false, false, false, &env.resource},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string a = env.beside.str() + name, b = env.resource.str() + name;
        ::unlink(a.c_str());
        ::unlink(b.c_str());
        if (r.beside)
            write_script(a, "exit 0");
        if (r.resource)
            write_script(b, "exit 0");
        std::wstring path;
        EXPECT_EQ(CCargoholdWrapper::findProgram(env.dir(env.beside), env.dir(env.resource),
                                                 std::wstring(name.begin(), name.end()), path),
                  r.found);
        const std::string want = r.where->str() + name;
        EXPECT_EQ(path, std::wstring(want.begin(), want.end()));
    }
}

TEST(CCargoholdWrapper, MissingProgramGivesTwoAndLogsEveryPlaceTriedInOrder) {
    client_env env;
    testsupport::log_capture log;
    CCargoholdWrapper w;
    w.setSearchDirs(env.dir(env.beside), env.dir(env.resource));
    w.Initialize(0, L"cargo-test", 3);
    EXPECT_EQ(w.Start("tag", L"127.0.0.1", 30000, 22300, 0), eStartExternal_NotFound);
    EXPECT_EQ(w.getPid(), 0);
    EXPECT_TRUE(log.contains("msg=can not find path| transfername=fake-cargohold| path1=" + env.beside.str() +
                             "fake-cargohold| path2=" + env.resource.str() + "fake-cargohold|"))
        << log.text();
}

TEST(CCargoholdWrapper, StartsTheClientWithItsArgumentsAndNoPasswordOnTheCommandLine) {
    client_env env;
    write_script(env.resource.str() + "fake-cargohold",
                 "for a in \"$0\" \"$@\"; do echo \"$a\" >> \"$FAKE_LOG\"; done; echo started >> \"$FAKE_LOG\"; "
                 "exec sleep 30");
    testsupport::log_capture log;
    CCargoholdWrapper w;
    w.setSearchDirs(env.dir(env.beside), env.dir(env.resource));
    w.Initialize(0, L"cargo-test", 3);
    ASSERT_EQ(w.Start("tag", L"127.0.0.1", 30000, 22300, 64), eStartExternal_Ok);
    ASSERT_TRUE(testsupport::wait_for([&] { return lines_of(env.calls).size() >= 8; }));
    const std::vector<std::string> got = lines_of(env.calls);
    // $0 of a script is its path; the arguments follow as given. The configured anonymous password is not among
    // them: `ps` shows a command line to every user.
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.begin() + 7),
              (std::vector<std::string>{"ftp://anonymous@127.0.0.1:22300", "-l=ask", "-p=30000", "-i=3", "-m=64",
                                        "-t=60"}));
    EXPECT_TRUE(log.contains("params=cargohold ftp://anonymous@127.0.0.1:22300 -l=ask -p=30000 -i=3 -m=64 -t=60|"));
    EXPECT_FALSE(log.contains("s3cret-pw"));
    EXPECT_TRUE(log.contains("CCargoholdWrapper::Start| msg=CreateInnerProcess return| ret=1|"));

    // A second start ends the first client before it starts the next one.
    const pid_t first = w.getPid();
    ASSERT_EQ(w.Start("tag", L"127.0.0.1", 30000, 22301, 0), eStartExternal_Ok);
    EXPECT_NE(w.getPid(), first);
    EXPECT_NE(::kill(first, 0), 0); // reaped, gone
    EXPECT_TRUE(w.Stop());
    EXPECT_EQ(w.getPid(), 0);
    EXPECT_TRUE(w.Stop()); // nothing left to stop
}
