#include "network/peer_process.h"

#include "network/peer_admission.h"
#include "network/tests/fake_peer.h"
#include "testsupport/temp_dir.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

using tcp = boost::asio::ip::tcp;

namespace {

// An accepted socket of this process and the client that made it.
struct accepted_pair {
    boost::asio::io_context ioc;
    tcp::acceptor acceptor{ioc, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    tcp::socket accepted{ioc};
};

} // namespace

TEST(peer_process, FindsThisProcessBehindALoopbackConnection) {
    accepted_pair a;
    testpeer::fake_peer client = testpeer::connect_to(a.acceptor.local_endpoint().port());
    a.acceptor.accept(a.accepted);
    const auto owners = peer_process::peer_owners(a.accepted);
    EXPECT_EQ(owners, std::vector<pid_t>{::getpid()});
}

TEST(peer_process, FindsAChildProcessAndItsAncestry) {
    accepted_pair a;
    const int port = a.acceptor.local_endpoint().port();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        testpeer::fake_peer c = testpeer::connect_to(port);
        char b = 1;
        (void)!::write(ready[1], &b, 1);
        // Holds the connection until the parent closes its end.
        c.wait_closed(std::chrono::seconds(10));
        ::_exit(0);
    }
    a.acceptor.accept(a.accepted);
    char b;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    const auto owners = peer_process::peer_owners(a.accepted);
    EXPECT_EQ(owners, std::vector<pid_t>{child});
    EXPECT_EQ(peer_process::parent_of(child), ::getpid());
    EXPECT_TRUE(peer_process::descends_from(child, ::getpid()));
    EXPECT_FALSE(peer_process::descends_from(::getpid(), child));

    admission_request request;
    request.peer_pids = owners;
    request.identifier = L"child-session";
    auto* trusted = Singleton<trusted_peers>::instance();
    EXPECT_FALSE(trusted->admits(request));
    trusted->add(L"child-session", ::getpid()); // the child descends from a registered process
    EXPECT_TRUE(trusted->admits(request));
    request.identifier = L"another-session";
    EXPECT_FALSE(trusted->admits(request));
    trusted->clear(L"child-session");

    a.accepted.close();
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(peer_process, ReadsBothSocketTables) {
    testsupport::temp_dir dir;
    boost::filesystem::create_directories(dir.path() / "net");
    {
        std::ofstream v4(dir.str() + "net/tcp");
        v4 << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
           << "   0: 0100007F:0015 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1\n"
           << "   1: 0100007F:D431 0100007F:0015 01 00000000:00000000 00:00000000 00000000  1000        0 222 1\n";
        std::ofstream v6(dir.str() + "net/tcp6");
        v6 << "  sl  local_address                         remote_address                        st tx_queue "
              "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
           << "   0: 0000000000000000FFFF00000100007F:D432 0000000000000000FFFF00000100007F:0015 01 "
              "00000000:00000000 00:00000000 00000000 65534        0 333 1\n";
    }
    const auto lo = boost::asio::ip::make_address("127.0.0.1");
    const std::string root = dir.path().string();
    EXPECT_EQ(peer_process::socket_inode({lo, 0xD431}, {lo, 21}, root), 222ul);
    // A dual-stack socket lists the IPv4 connection in the IPv6 table.
    EXPECT_EQ(peer_process::socket_inode({lo, 0xD432}, {lo, 21}, root), 333ul);
    EXPECT_FALSE(peer_process::socket_inode({lo, 0xD433}, {lo, 21}, root).has_value());
    EXPECT_TRUE(peer_process::socket_owners(222, root).empty());
    EXPECT_EQ(peer_process::socket_uid({lo, 0xD431}, {lo, 21}, root), uid_t{1000});
    EXPECT_EQ(peer_process::socket_uid({lo, 0xD432}, {lo, 21}, root), uid_t{65534});
    EXPECT_FALSE(peer_process::socket_uid({lo, 0xD433}, {lo, 21}, root).has_value());
}

// The uid behind an accepted connection: this process's own, and (as root) that of a child that became another
// user before it connected.
TEST(peer_process, TellsTheUidThatOwnsThePeersSocket) {
    {
        accepted_pair a;
        testpeer::fake_peer client = testpeer::connect_to(a.acceptor.local_endpoint().port());
        a.acceptor.accept(a.accepted);
        EXPECT_EQ(peer_process::peer_uid(a.accepted), ::geteuid());
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "another uid needs root";
    accepted_pair a;
    const int port = a.acceptor.local_endpoint().port();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(1);
        testpeer::fake_peer c = testpeer::connect_to(port);
        char b = 1;
        (void)!::write(ready[1], &b, 1);
        c.wait_closed(std::chrono::seconds(10));
        ::_exit(0);
    }
    a.acceptor.accept(a.accepted);
    char b;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    EXPECT_EQ(peer_process::peer_uid(a.accepted), uid_t{65534});
    a.accepted.close();
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The kernel alone answers for an accept loop: the owner of a live peer, and "gone" for a peer that closed before
// the accept, whose socket has no owner any more (the old fallback read every socket table for it).
TEST(peer_process, AskedOfTheKernelAPeerThatClosedIsGone) {
    accepted_pair a;
    {
        testpeer::fake_peer live = testpeer::connect_to(a.acceptor.local_endpoint().port());
        a.acceptor.accept(a.accepted);
        const auto owner = peer_process::peer_uid_now(a.accepted);
        ASSERT_EQ(owner.state, peer_process::owner_answer::found);
        EXPECT_EQ(owner.uid, ::geteuid());
    }
    a.accepted.close();
    { testpeer::fake_peer gone = testpeer::connect_to(a.acceptor.local_endpoint().port()); }
    a.acceptor.accept(a.accepted);
    EXPECT_EQ(peer_process::peer_uid_now(a.accepted).state, peer_process::owner_answer::gone);
    EXPECT_FALSE(peer_process::peer_uid(a.accepted).has_value());
}

TEST(peer_process, LooksAtLikelyOwnersFirstAndStillFindsEveryOwner) {
    testsupport::temp_dir dir;
    const std::string root = dir.path().string();
    // Processes 10 and 30 hold socket 222 (a child sharing its parent's socket), 20 holds another one.
    for (const auto& [pid, link] : std::vector<std::pair<std::string, std::string>>{
             {"10", "socket:[222]"}, {"20", "socket:[2220]"}, {"30", "socket:[222]"}}) {
        boost::filesystem::create_directories(dir.path() / pid / "fd");
        ASSERT_EQ(::symlink(link.c_str(), (dir.path() / pid / "fd" / "4").c_str()), 0);
    }
    auto sorted = [](std::vector<pid_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(peer_process::socket_owners(222, root)), (std::vector<pid_t>{10, 30}));
    // The likely owners come first, each once; one that holds nothing or does not exist adds nothing.
    const auto owners = peer_process::socket_owners(222, root, {30, 20, 99});
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0], 30);
    EXPECT_EQ(owners[1], 10);
}

TEST(peer_process, FindsTheSocketAmongManyDescriptorsWhereverItIs) {
    testsupport::temp_dir dir;
    const std::string root = dir.path().string();
    // The descriptors are looked at from the highest down: one low in the table is still found, the others are
    // files, pipes and other sockets.
    for (const auto& [fd, link] : std::vector<std::pair<std::string, std::string>>{
             {"0", "/dev/null"}, {"2", "socket:[222]"}, {"9", "pipe:[5]"}, {"10", "socket:[2220]"},
             {"11", "socket:[22]"}, {"100", "/tmp/x"}}) {
        boost::filesystem::create_directories(dir.path() / "40" / "fd");
        ASSERT_EQ(::symlink(link.c_str(), (dir.path() / "40" / "fd" / fd).c_str()), 0);
    }
    EXPECT_EQ(peer_process::socket_owners(222, root, {40}), (std::vector<pid_t>{40}));
    EXPECT_EQ(peer_process::socket_owners(2220, root), (std::vector<pid_t>{40}));
    EXPECT_TRUE(peer_process::socket_owners(2, root).empty());
}
