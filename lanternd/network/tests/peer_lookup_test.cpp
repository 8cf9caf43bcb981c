#include "network/peer_lookup.h"

#include "network/peer_admission.h"
#include "network/peer_process.h"
#include "network/tests/fake_peer.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

using tcp = boost::asio::ip::tcp;

namespace {

std::vector<pid_t> sorted(std::vector<pid_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A child process that holds a connection to port until the parent closes its end, or sleeps when port is 0.
pid_t start_child(int port) {
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        char b = 1;
        if (port) {
            testpeer::fake_peer c = testpeer::connect_to(port);
            (void)!::write(ready[1], &b, 1);
            c.wait_closed(std::chrono::seconds(10));
        } else {
            (void)!::write(ready[1], &b, 1);
            ::pause();
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char b;
    (void)!::read(ready[0], &b, 1);
    ::close(ready[0]);
    return child;
}

} // namespace

// Socket 222 is the peer's; processes 10 and 30 hold it (a child sharing its parent's socket), 20 holds another.
TEST(peer_lookup, TheServicesProgramsComeFirstAndTheFirstThatHoldsTheSocketIsTheAnswer) {
    testsupport::temp_dir dir;
    const std::string root = dir.path().string();
    boost::filesystem::create_directories(dir.path() / "net");
    {
        std::ofstream v4(dir.str() + "net/tcp");
        v4 << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
           << "   1: 0100007F:D431 0100007F:0015 01 00000000:00000000 00:00000000 00000000  1000        0 222 1\n";
    }
    for (const auto& [pid, link] : std::vector<std::pair<std::string, std::string>>{
             {"10", "socket:[222]"}, {"20", "socket:[2220]"}, {"30", "socket:[222]"}}) {
        boost::filesystem::create_directories(dir.path() / pid / "fd");
        ASSERT_EQ(::symlink(link.c_str(), (dir.path() / pid / "fd" / "4").c_str()), 0);
    }
    const auto lo = boost::asio::ip::make_address("127.0.0.1");
    const tcp::endpoint ours{lo, 21}, theirs{lo, 0xD431};
    struct row {
        const char* name;
        std::vector<pid_t> first;
        std::vector<pid_t> owners;
    };
    const row rows[] = {
        {"a started program holds it: no walk", {20, 30}, {30}},
        {"the first of two that hold it", {10, 30}, {10}},
        {"none of them holds it: every owner", {20, 99}, {10, 30}},
        {"no started programs: every owner", {}, {10, 30}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(sorted(peer_process::find_peer(ours, theirs, r.first, root)), r.owners);
    }
    // A connection the tables do not list has no owner.
    EXPECT_TRUE(peer_process::find_peer(ours, {lo, 0xD432}, {10}, root).empty());
}

// On the real tables: a program started for the session is admitted, answered at once on the caller's thread; a
// process that was not started for it is refused, even when the session has other programs, after the worker's
// walk; with nobody left the lookup answers empty (refused).
TEST(peer_lookup, OnlyProcessesStartedForTheSessionAreAdmitted) {
    boost::asio::io_context ioc;
    tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const int port = acceptor.local_endpoint().port();
    const pid_t client = start_child(port);
    ASSERT_GT(client, 0);
    tcp::socket accepted(ioc);
    acceptor.accept(accepted);
    const pid_t other = start_child(0); // started for the session, but not the one that connects
    ASSERT_GT(other, 0);

    peer_lookup worker;
    bool answered_here = false; // the last answer came on this thread
    auto lookup = [&](std::vector<pid_t> first) {
        std::promise<std::vector<pid_t>> answer;
        std::promise<bool> here;
        const auto caller = std::this_thread::get_id();
        worker.find(accepted, std::move(first), [&](std::vector<pid_t> owners) {
            here.set_value(std::this_thread::get_id() == caller);
            answer.set_value(owners);
        });
        auto f = answer.get_future();
        EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        answered_here = here.get_future().get();
        return f.get();
    };
    auto* trusted = Singleton<trusted_peers>::instance();
    const std::wstring session = L"lookup-session";
    auto admitted = [&](const std::vector<pid_t>& owners) {
        admission_request request;
        request.peer_pids = owners;
        request.identifier = session;
        return trusted->admits(request);
    };

    trusted->add(session, other);
    const auto stranger = lookup(trusted->all());
    EXPECT_EQ(stranger, std::vector<pid_t>{client}) << "found by the walk of every process";
    EXPECT_FALSE(answered_here) << "a stranger is looked up on the worker";
    EXPECT_FALSE(admitted(stranger));

    trusted->add(session, client);
    const auto started = lookup(trusted->all());
    EXPECT_EQ(started, std::vector<pid_t>{client});
    EXPECT_TRUE(answered_here) << "a started program is found without the worker";
    EXPECT_TRUE(admitted(started));
    trusted->clear(session);

    ::kill(other, SIGKILL);
    accepted.close();
    int status = 0;
    ::waitpid(client, &status, 0);
    ::waitpid(other, &status, 0);
    // A closed socket has no endpoints: answered empty, not left waiting.
    EXPECT_TRUE(lookup({client}).empty());
}
