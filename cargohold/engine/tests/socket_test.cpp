/*
 * Drives sockets over the loopback interface through connecting, accepting, moving data and
 * closing, and checks which events their handlers hear. Events wait in a dispatcher queue and
 * reach a handler while a test runs the event loop through WaitFor or RunEventsFor, so a test can
 * inspect or upset the queue in between. Recorders keep what they hear; two other handlers read
 * and write from inside their events. A further event of a kind comes after the socket was used
 * until it had nothing more to give, a rule that several tests rest on.
 */
#include "socket.h"

#include "eventloop.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace socket_test {

using namespace std::chrono_literals;

namespace {

// Copied from the event so that it can be checked after delivery. The source may be gone by then;
// the tests compare the pointer and do not follow it.
struct CRecordedEvent {
    CSocketEventSource* source;
    CSocketEvent::EventType type;
    int error;
    wxString data;
};

class CRecorder : public CSocketEventHandler {
public:
    void OnSocketEvent(CSocketEvent& event) override {
        // Recorded before the hook runs, so the entry is there even if the hook closes the socket.
        events.push_back({event.GetSource(), event.GetType(), event.GetError(), event.GetData()});
        if (onEvent)
            onEvent(event);
    }

    // Looks at everything heard since the last clear. To wait for a second event of the same type,
    // empty the list first, or the old entry satisfies the wait at once.
    bool Has(CSocketEvent::EventType type) const {
        for (const CRecordedEvent& event : events) {
            if (event.type == type)
                return true;
        }
        return false;
    }

    std::vector<CRecordedEvent> events;
    std::function<void(CSocketEvent&)> onEvent;
};

class SocketTest : public ::testing::Test {
protected:
    // Closed sockets leave their worker threads behind. Joining them after the three sockets are
    // gone keeps a spare worker from passing into the next test.
    void TearDown() override {
        m_server.reset();
        m_client.reset();
        m_listener.reset();
        CSocket::JoinDetachedWorkers(true);
    }

    // A listener on 127.0.0.1 and a client connected to it; the accepted socket gets serverHandler.
    void MakePair(CRecorder& clientHandler, CRecorder& serverHandler) {
        // A test may make several pairs. Without this, the connection event of the previous
        // listener would end the wait below too early.
        m_listenerHandler.events.clear();
        m_listener = std::make_unique<CSocket>(&m_listenerHandler);
        // Port 0 lets the system pick a free one, which GetLocalPort then tells.
        ASSERT_EQ(0, m_listener->Listen(AddressFamily::ipv4, 0, L"127.0.0.1"));
        int error = 0;
        int const port = m_listener->GetLocalPort(error);
        ASSERT_GT(port, 0);

        m_client = std::make_unique<CSocket>(&clientHandler);
        // EINPROGRESS is the good answer here: the attempt has begun and its outcome arrives as a
        // connection event.
        ASSERT_EQ(EINPROGRESS, m_client->Connect(L"127.0.0.1", port));
        ASSERT_TRUE(WaitFor([&] { return m_listenerHandler.Has(CSocketEvent::connection); }));
        m_server.reset(m_listener->Accept(error));
        ASSERT_TRUE(m_server) << error;
        // An accepted socket starts without a handler and reports nothing until it gets one.
        m_server->ChangeHandler(&serverHandler);
        ASSERT_TRUE(WaitFor([&] { return clientHandler.Has(CSocketEvent::connection); }));
        ASSERT_EQ(CSocket::connected, m_client->GetState());
    }

    // Declared before the listener that points to it, so it is destroyed after it.
    CRecorder m_listenerHandler;
    std::unique_ptr<CSocket> m_listener;
    std::unique_ptr<CSocket> m_client;
    std::unique_ptr<CSocket> m_server;
};

// A port on 127.0.0.1 that refuses connections while the returned descriptor stays open (bound, not
// listening).
int ReserveRefusingPort(int& port) {
    // Holding the port bound keeps others from getting it, and without a listen call the system
    // refuses connections to it. The port in the zeroed address is 0, so bind picks one and
    // getsockname reads it back. The caller closes the descriptor.
    int const fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        return -1;
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

TEST(CSocket, ErrorDescriptionsAndNames) {
    struct Row {
        int code;
        const wchar_t* description;
        const wchar_t* name;
    };
    // System errors are positive and the resolver's EAI codes negative with glibc, so a single
    // integer can carry both kinds. A code without an entry, 0 included, comes out as its plain
    // digits in both forms.
    const Row rows[] = {
        {ECONNREFUSED, L"ECONNREFUSED - Connection refused by server", L"ECONNREFUSED"},
        {EAI_NONAME, L"EAI_NONAME - Neither nodename nor servname provided, or not known", L"EAI_NONAME"},
        {ENOTSOCK, L"ENOTSOCK - File descriptior not a socket", L"ENOTSOCK"},
        {ENOMEM, L"ENOMEM - Out of memory", L"ENOMEM"},
        {EAI_SYSTEM, L"EAI_SYSTEM - Other system error", L"EAI_SYSTEM"},
        {12345, L"12345", L"12345"},
        {0, L"0", L"0"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(wxString(row.description), CSocket::GetErrorDescription(row.code)) << row.code;
        EXPECT_EQ(wxString(row.name), CSocket::GetErrorName(row.code)) << row.code;
    }
}

TEST(CSocket, FormatAddressBracketsIpv6AndStripsTheZone) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(21);
    inet_pton(AF_INET6, "fe80::1", &address.sin6_addr);
    // A link-local address gets a zone from its scope id. The loopback interface gives a name that
    // can be predicted; an id of 0 would mean that the lookup failed.
    address.sin6_scope_id = if_nametoindex("lo");
    ASSERT_NE(0u, address.sin6_scope_id);
    auto const* raw = reinterpret_cast<const sockaddr*>(&address);

    // Brackets are needed once a port follows, since the address itself contains colons. The third
    // argument asks for the port, the fourth drops the zone.
    EXPECT_EQ(L"[fe80::1]:21", CSocket::FormatAddress(raw, sizeof(address), true, true));
    EXPECT_EQ(L"fe80::1%lo", CSocket::FormatAddress(raw, sizeof(address), false, false));
    EXPECT_EQ(L"fe80::1", CSocket::FormatAddress(raw, sizeof(address), false, true));

    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(2021);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(L"127.0.0.1:2021", CSocket::FormatAddress(reinterpret_cast<sockaddr*>(&v4), sizeof(v4), true, false));
}

TEST_F(SocketTest, RefusesBadArgumentsAndWrongStates) {
    CRecorder handler;
    CSocket socket(&handler);
    // A remote port has to lie in 1 to 65535, so the nearest values outside are tried. For Listen,
    // 0 is allowed and means a port of the system's choice.
    EXPECT_EQ(EINVAL, socket.Connect(L"127.0.0.1", 0));
    EXPECT_EQ(EINVAL, socket.Connect(L"127.0.0.1", 65536));
    EXPECT_EQ(EINVAL, socket.Connect(L"127.0.0.1", 21, static_cast<AddressFamily>(7)));
    EXPECT_EQ(EINVAL, socket.Listen(AddressFamily::ipv4, 70000));
    // Refused arguments leave the socket idle, which is why the same object can connect below.
    EXPECT_EQ(CSocket::idle, socket.GetState());

    int port = 0;
    int const reserved = ReserveRefusingPort(port);
    ASSERT_NE(-1, reserved);
    ASSERT_EQ(EINPROGRESS, socket.Connect(L"127.0.0.1", port));
    // An attempt under way blocks both calls, each with its own code: EISCONN for another Connect,
    // EALREADY for Listen.
    EXPECT_EQ(EISCONN, socket.Connect(L"127.0.0.1", port));
    EXPECT_EQ(EALREADY, socket.Listen(AddressFamily::ipv4, 0));
    socket.Close();
    close(reserved);
}

TEST_F(SocketTest, RefusedPortEndsWithOneConnectionEventForAHandlerThatCloses) {
    // Once with a worker of its own, once with the spare of a closed socket resting in its wait, for which the
    // GUI thread makes the attempt itself: the handler hears the same either way.
    for (bool const spare : {false, true}) {
        SCOPED_TRACE(spare ? "spare worker" : "new worker");
        // Removes the workers left by the previous pass or setup, so that the first pass really
        // has to start a new one.
        CSocket::JoinDetachedWorkers(true);
        if (spare) {
            CRecorder listenerHandler;
            auto listener = std::make_unique<CSocket>(&listenerHandler);
            ASSERT_EQ(0, listener->Listen(AddressFamily::ipv4, 0, L"127.0.0.1"));
            // The destroyed listener leaves its worker as the spare; the short run of the loop
            // gives it time to reach its wait.
            listener.reset();
            RunEventsFor(50ms);
        }
        int port = 0;
        int const reserved = ReserveRefusingPort(port);
        ASSERT_NE(-1, reserved);

        CRecorder handler;
        CSocket socket(&handler);
        // Closing from inside the delivery is the hard case: the socket changes state while its
        // own event is still being handled.
        handler.onEvent = [&](CSocketEvent& event) {
            if (event.GetType() == CSocketEvent::connection)
                socket.Close();
        };
        ASSERT_EQ(EINPROGRESS, socket.Connect(L"127.0.0.1", port));
        ASSERT_TRUE(WaitFor([&] { return handler.Has(CSocketEvent::connection); }));
        // The closing ECONNABORTED event was queued too; Close dropped it.
        RunEventsFor(200ms);

        ASSERT_EQ(2u, handler.events.size());
        EXPECT_EQ(CSocketEvent::trying_address, handler.events[0].type);
        EXPECT_EQ(wxString::Format(L"127.0.0.1:%d", port), handler.events[0].data);
        EXPECT_EQ(CSocketEvent::connection, handler.events[1].type);
        EXPECT_EQ(ECONNREFUSED, handler.events[1].error);
        EXPECT_EQ(&socket, handler.events[1].source);
        // Idle because the handler called Close. A failed attempt that nobody closes ends as
        // closed, as the resolver test shows.
        EXPECT_EQ(CSocket::idle, socket.GetState());
        close(reserved);
    }
}

TEST_F(SocketTest, ResolverFailureIsOneConnectionEventWithTheResolverCode) {
    CRecorder handler;
    CSocket socket(&handler);
    // A numeric IPv4 address asked for as IPv6 fails in the resolver without any lookup on the network.
    ASSERT_EQ(EINPROGRESS, socket.Connect(L"127.0.0.1", 21, AddressFamily::ipv6));
    ASSERT_TRUE(WaitFor([&] { return handler.Has(CSocketEvent::connection); }));
    // No address was found, so no trying_address event precedes the failure.
    ASSERT_EQ(1u, handler.events.size());
    int const error = handler.events[0].error;
    // The sign tells a resolver code from a system error. Which code it is stays open; the
    // description just has to begin with the matching name.
    EXPECT_LT(error, 0);
    EXPECT_TRUE(CSocket::GetErrorDescription(error).StartsWith(CSocket::GetErrorName(error) + L" - "));
    EXPECT_EQ(CSocket::closed, socket.GetState());
}

// Runs in a child process with a private /etc/hosts in which one name has an IPv6 and an IPv4 loopback
// address. 0 passed, 77 no namespaces here, anything else failed (reason on stderr).
int RunTwoAddressConnect() {
    bool const root = geteuid() == 0;
    // Both ids are read before unshare: inside a new user namespace they show as the overflow id
    // until the maps are written.
    uid_t const uid = geteuid();
    gid_t const gid = getegid();
    // Mounting needs privileges. Root has them and takes just a mount namespace; another user gets
    // them inside a user namespace of its own.
    if (unshare(root ? CLONE_NEWNS : (CLONE_NEWUSER | CLONE_NEWNS)) != 0)
        return 77;
    if (!root) {
        auto write = [](const char* path, const std::string& text) {
            int const fd = open(path, O_WRONLY);
            if (fd == -1)
                return false;
            bool const ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            close(fd);
            return ok;
        };
        // An unprivileged process must give up setgroups before it may write gid_map. The result
        // is not looked at, because a refusal that matters makes the gid_map write fail.
        write("/proc/self/setgroups", "deny");
        // Each map line says inside id, outside id, count: for user 1000, "0 1000 1" makes that
        // user root in here.
        if (!write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return 77;
    }
    // Without private propagation the mount over /etc/hosts could spread to the namespace this one
    // was copied from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return 77;
    char hosts[] = "/tmp/engine-hosts-XXXXXX";
    int const hostsFd = mkstemp(hosts);
    std::string const content = "127.0.0.1 localhost\n::1 twofold.test\n127.0.0.1 twofold.test\n";
    if (hostsFd == -1 || ::write(hostsFd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        return 77;
    close(hostsFd);
    int const mounted = mount(hosts, "/etc/hosts", nullptr, MS_BIND, nullptr);
    // Just the name goes; the bind mount keeps the file itself alive.
    unlink(hosts);
    if (mounted != 0)
        return 77;

    // The second address must be the one that answers.
    addrinfo hints{};
    // Without a socket type, getaddrinfo lists each address once per type, and the second entry
    // could be the first address again.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo("twofold.test", "1", &hints, &list) != 0 || !list || !list->ai_next)
        return 77;
    // The resolver sorts the addresses by its own rules, so the order is asked for, not assumed.
    int const secondFamily = list->ai_next->ai_family;
    freeaddrinfo(list);

    CRecorder listenerHandler;
    CSocket listener(&listenerHandler);
    bool const v4 = secondFamily == AF_INET;
    // Listening on the second address alone makes the same port refuse on the first, which forces
    // the fallback.
    if (listener.Listen(v4 ? AddressFamily::ipv4 : AddressFamily::ipv6, 0, v4 ? L"127.0.0.1" : L"::1") != 0)
        return 77;
    int error = 0;
    int const port = listener.GetLocalPort(error);

    CRecorder handler;
    CSocket socket(&handler);
    if (socket.Connect(L"twofold.test", port) != EINPROGRESS)
        return 1;
    if (!WaitFor([&] { return handler.Has(CSocketEvent::connection); })) {
        fprintf(stderr, "no connection event\n");
        return 2;
    }
    // With an IPv4 address in second place the first one tried is [::1], otherwise it is the
    // reverse.
    wxString const first = v4 ? wxString::Format(L"[::1]:%d", port) : wxString::Format(L"127.0.0.1:%d", port);
    wxString const second = v4 ? wxString::Format(L"127.0.0.1:%d", port) : wxString::Format(L"[::1]:%d", port);
    const auto& e = handler.events;
    // The size is tested first because the entries behind it are indexed. More than four are fine:
    // a write event may already have followed the connection.
    bool const ok = e.size() >= 4 && e[0].type == CSocketEvent::trying_address && e[0].data == first &&
                    e[1].type == CSocketEvent::attempt_failed && e[1].error == ECONNREFUSED &&
                    e[2].type == CSocketEvent::trying_address && e[2].data == second &&
                    e[3].type == CSocketEvent::connection && e[3].error == 0;
    if (!ok) {
        for (const CRecordedEvent& event : e)
            fprintf(stderr, "event %d error %d data %s\n", event.type, event.error,
                    static_cast<const char*>(event.data.utf8_str()));
        return 3;
    }
    socket.Close();
    return 0;
}

TEST_F(SocketTest, NameWithTwoAddressesFallsBackToTheSecond) {
    // The namespaces and the mount stay confined to the child. It also holds just the forking
    // thread, and a new user namespace is refused to a process with several threads.
    pid_t const child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        int const result = RunTwoAddressConnect();
        fflush(stderr);
        // _exit skips the exit handlers and buffers inherited from the test program, so stderr is
        // flushed by hand before it.
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A child killed by a signal has no exit code, so this comes before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no private mount namespace available for a test /etc/hosts";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(SocketTest, AcceptedSocketReportsOnceItHasAHandler) {
    m_listener = std::make_unique<CSocket>(&m_listenerHandler);
    ASSERT_EQ(0, m_listener->Listen(AddressFamily::ipv4, 0, L"127.0.0.1"));
    EXPECT_EQ(CSocket::listening, m_listener->GetState());
    int error = 0;
    int const port = m_listener->GetLocalPort(error);

    CRecorder clientHandler;
    CSocket client(&clientHandler);
    ASSERT_EQ(EINPROGRESS, client.Connect(L"127.0.0.1", port));
    ASSERT_TRUE(WaitFor([&] { return m_listenerHandler.Has(CSocketEvent::connection); }));
    std::unique_ptr<CSocket> accepted(m_listener->Accept(error));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(CSocket::connected, accepted->GetState());
    // The write event shows that the client can send, so the five bytes below go out in one call.
    ASSERT_TRUE(WaitFor([&] { return clientHandler.Has(CSocketEvent::write); }));

    char buffer[16];
    EXPECT_EQ(-1, accepted->Read(buffer, sizeof(buffer), error));
    EXPECT_EQ(EAGAIN, error);
    ASSERT_EQ(5, client.Write("hello", 5, error));

    // Readable and writable, but nobody to tell.
    RunEventsFor(150ms);
    // The bytes have arrived by now, yet nothing may be queued while the accepted socket has no
    // handler.
    EXPECT_EQ(0u, CSocketEventDispatcher::Get().GetQueuedCount());

    CRecorder serverHandler;
    // Setting the handler has to report what is already true: no further bytes are sent before the
    // wait for both events.
    accepted->ChangeHandler(&serverHandler);
    ASSERT_TRUE(
        WaitFor([&] { return serverHandler.Has(CSocketEvent::read) && serverHandler.Has(CSocketEvent::write); }));
    ASSERT_EQ(5, accepted->Read(buffer, sizeof(buffer), error));
    EXPECT_EQ("hello", std::string(buffer, 5));
    // Read until the socket has nothing more: that is what arms the next read event.
    EXPECT_EQ(-1, accepted->Read(buffer, sizeof(buffer), error));
    EXPECT_EQ(EAGAIN, error);
    EXPECT_EQ(L"127.0.0.1", accepted->GetPeerIP());
    EXPECT_EQ(AddressFamily::ipv4, accepted->GetAddressFamily());
    EXPECT_EQ(port, client.GetRemotePort(error));

    // The peer closing shows as a read event after which Read returns 0.
    serverHandler.events.clear();
    client.Close();
    ASSERT_TRUE(WaitFor([&] { return serverHandler.Has(CSocketEvent::read); }));
    EXPECT_EQ(0, accepted->Read(buffer, sizeof(buffer), error));
}

TEST_F(SocketTest, ListenerReportsTheNextConnectionOnceAcceptFindsNone) {
    // Two connections behind one event are both taken; only the Accept that finds none arms the next event, and
    // a connection that arrives after it is reported.
    m_listener = std::make_unique<CSocket>(&m_listenerHandler);
    ASSERT_EQ(0, m_listener->Listen(AddressFamily::ipv4, 0, L"127.0.0.1"));
    int error = 0;
    int const port = m_listener->GetLocalPort(error);
    CRecorder firstHandler, secondHandler, thirdHandler;
    CSocket first(&firstHandler), second(&secondHandler), third(&thirdHandler);
    ASSERT_EQ(EINPROGRESS, first.Connect(L"127.0.0.1", port));
    ASSERT_EQ(EINPROGRESS, second.Connect(L"127.0.0.1", port));
    ASSERT_TRUE(WaitFor([&] {
        return firstHandler.Has(CSocketEvent::connection) && secondHandler.Has(CSocketEvent::connection) &&
               m_listenerHandler.Has(CSocketEvent::connection);
    }));
    std::unique_ptr<CSocket> acceptedFirst(m_listener->Accept(error));
    ASSERT_TRUE(acceptedFirst) << error;
    std::unique_ptr<CSocket> acceptedSecond(m_listener->Accept(error));
    ASSERT_TRUE(acceptedSecond) << error;
    // This Accept finds the queue empty, and that arms the listener for the third connection.
    // Stopping after the second success would leave it silent.
    EXPECT_FALSE(m_listener->Accept(error));
    EXPECT_EQ(EAGAIN, error);

    m_listenerHandler.events.clear();
    ASSERT_EQ(EINPROGRESS, third.Connect(L"127.0.0.1", port));
    ASSERT_TRUE(WaitFor(
        [&] { return m_listenerHandler.Has(CSocketEvent::connection) && thirdHandler.Has(CSocketEvent::connection); }));
    std::unique_ptr<CSocket> acceptedThird(m_listener->Accept(error));
    ASSERT_TRUE(acceptedThird) << error;

    // Each accepted socket carries its own peer's bytes (the first two may have been taken in either order).
    CSocket* const clients[] = {&first, &second, &third};
    CSocket* servers[] = {acceptedFirst.get(), acceptedSecond.get(), acceptedThird.get()};
    // A client's local port is the remote port of its accepted socket. If the first two were taken
    // in the other order, swapping them makes index i mean the same connection in both arrays.
    if (servers[0]->GetRemotePort(error) != first.GetLocalPort(error))
        std::swap(servers[0], servers[1]);
    CRecorder serverHandlers[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(clients[i]->GetLocalPort(error), servers[i]->GetRemotePort(error));
        servers[i]->ChangeHandler(&serverHandlers[i]);
        // Each client sends a different letter, 'b' for i = 1, so crossed connections would show
        // in the byte read.
        ASSERT_EQ(1, clients[i]->Write(&"abc"[i], 1, error));
    }
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(WaitFor([&] { return serverHandlers[i].Has(CSocketEvent::read); }));
        char byte = 0;
        ASSERT_EQ(1, servers[i]->Read(&byte, 1, error));
        EXPECT_EQ("abc"[i], byte);
    }
}

TEST_F(SocketTest, EventsOfABusyMomentArriveInOneDeliveryInQueueOrder) {
    CRecorder clientA, serverA, clientB, serverB;
    MakePair(clientA, serverA);
    // Moved out because the next MakePair replaces both members, which would close this pair.
    std::unique_ptr<CSocket> firstClient = std::move(m_client), firstServer = std::move(m_server);
    MakePair(clientB, serverB);
    ASSERT_TRUE(WaitFor([&] { return serverA.Has(CSocketEvent::write) && serverB.Has(CSocketEvent::write); }));
    // Lets late events of the two setups arrive before the lists are cleared and the posts
    // counted.
    RunEventsFor(50ms);
    serverA.events.clear();
    serverB.events.clear();

    std::vector<CSocketEventHandler*> order;
    serverA.onEvent = [&](CSocketEvent&) { order.push_back(&serverA); };
    serverB.onEvent = [&](CSocketEvent&) { order.push_back(&serverB); };

    // A post is what wakes the event loop for a delivery. Two events in one waiting batch must
    // cost one post, so the count may rise by just 1.
    unsigned long const postsBefore = CSocketEventDispatcher::Get().GetPostCount();
    int error = 0;
    // Nothing is delivered while the GUI thread hears both sockets become readable, one after the other.
    ASSERT_EQ(1, firstClient->Write("a", 1, error));
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    // HearSources queues what the sockets report but delivers nothing. Waiting for the first event
    // before the second write fixes the order of the queue.
    while (CSocketEventDispatcher::Get().GetQueuedCount() < 1 && std::chrono::steady_clock::now() < deadline)
        HearSources(20ms);
    ASSERT_EQ(1, m_client->Write("b", 1, error));
    while (CSocketEventDispatcher::Get().GetQueuedCount() < 2 && std::chrono::steady_clock::now() < deadline)
        HearSources(20ms);
    ASSERT_EQ(2u, CSocketEventDispatcher::Get().GetQueuedCount());
    EXPECT_EQ(postsBefore + 1, CSocketEventDispatcher::Get().GetPostCount());

    ASSERT_TRUE(WaitFor([&] { return order.size() == 2; }));
    EXPECT_EQ(&serverA, order[0]);
    EXPECT_EQ(&serverB, order[1]);
    // Still one more than before: delivering the batch did not need a second post.
    EXPECT_EQ(postsBefore + 1, CSocketEventDispatcher::Get().GetPostCount());
    EXPECT_EQ(CSocketEvent::read, serverA.events[0].type);
    EXPECT_EQ(firstServer.get(), serverA.events[0].source);
}

TEST_F(SocketTest, NothingIsDeliveredAfterClose) {
    CRecorder client, server;
    MakePair(client, server);
    ASSERT_TRUE(WaitFor([&] { return server.Has(CSocketEvent::write); }));
    int error = 0;
    ASSERT_EQ(4, m_client->Write("data", 4, error));
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    // Waits for the read event without running the event loop, so it stays queued and Close has
    // something to drop.
    while (CSocketEventDispatcher::Get().GetQueuedCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    server.events.clear();
    m_server->Close();
    EXPECT_EQ(CSocket::idle, m_server->GetState());
    m_client->Write("more", 4, error); // may fail: the closed side had unread data and reset
    RunEventsFor(200ms);
    EXPECT_TRUE(server.events.empty());
}

TEST_F(SocketTest, ChangeHandlerMovesQueuedEventsToTheNewHandler) {
    CRecorder client, server, replacement;
    MakePair(client, server);
    ASSERT_TRUE(WaitFor([&] { return server.Has(CSocketEvent::write); }));
    server.events.clear();
    int error = 0;
    ASSERT_EQ(1, m_client->Write("x", 1, error));
    auto const deadline = std::chrono::steady_clock::now() + 5s;
    while (CSocketEventDispatcher::Get().GetQueuedCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // The read event was queued while the old handler was set; the change must redirect it, with
    // neither a loss nor a delivery to the old one.
    m_server->ChangeHandler(&replacement);
    ASSERT_TRUE(WaitFor([&] { return replacement.Has(CSocketEvent::read); }));
    EXPECT_TRUE(server.events.empty());
}

TEST_F(SocketTest, WorkersOfClosedSocketsServeTheNextSocketsAndOnlyThem) {
    // Closed sockets leave their workers as spares: each later listener, client and accepted socket gets
    // its own events and data, and no handler of a socket that is gone hears anything more.
    std::vector<std::unique_ptr<CRecorder>> handlers;
    for (int round = 0; round < 20; ++round) {
        // Held by pointer so that the references taken below stay valid while the vector grows.
        // The recorders outlive their sockets, so a stray event lands in a live list where it can
        // be seen.
        handlers.push_back(std::make_unique<CRecorder>());
        CRecorder& client = *handlers.back();
        handlers.push_back(std::make_unique<CRecorder>());
        CRecorder& server = *handlers.back();
        MakePair(client, server);
        std::string const text = "round " + std::to_string(round);
        int error = 0;
        ASSERT_EQ(static_cast<int>(text.size()),
                  m_server->Write(text.data(), static_cast<unsigned int>(text.size()), error));
        ASSERT_TRUE(WaitFor([&] { return client.Has(CSocketEvent::read); })) << round;
        char buffer[64];
        EXPECT_EQ(text, std::string(buffer, static_cast<size_t>(m_client->Read(buffer, sizeof(buffer), error))));
        // Every second round the client goes first, so that a busy worker is among the spares.
        if (round % 2)
            m_client.reset();
        m_server.reset();
        m_client.reset();
        m_listener.reset();
        // The sockets of this round are gone, so an entry found after the last round belongs to
        // none of them. The refused connection below runs the loop once more and gives such an
        // event the chance to come.
        for (auto& handler : handlers)
            handler->events.clear();
    }
    int port = 0;
    int const refusing = ReserveRefusingPort(port);
    ASSERT_NE(-1, refusing);
    CRecorder refused;
    m_client = std::make_unique<CSocket>(&refused);
    ASSERT_EQ(EINPROGRESS, m_client->Connect(L"127.0.0.1", port));
    EXPECT_TRUE(WaitFor([&] { return refused.Has(CSocketEvent::connection); }));
    close(refusing);
    for (auto& handler : handlers)
        EXPECT_TRUE(handler->events.empty());
}

// Moves a buffer each way at once, reading and writing only after events, as the engine does.
class CPump : public CSocketEventHandler {
public:
    void OnSocketEvent(CSocketEvent& event) override {
        if (event.GetType() == CSocketEvent::write)
            Send();
        else if (event.GetType() == CSocketEvent::read)
            Receive();
    }
    void Send() {
        int error = 0;
        while (sent < outgoing.size()) {
            int const n =
                socket->Write(outgoing.data() + sent, static_cast<unsigned int>(outgoing.size() - sent), error);
            // The socket takes no more for now. The next write event calls Send again, and it goes
            // on from the offset in sent.
            if (n <= 0)
                break;
            sent += n;
        }
    }
    void Receive() {
        char buffer[65536];
        int error = 0;
        for (;;) {
            int const n = socket->Read(buffer, sizeof(buffer), error);
            // Reading stops just when nothing is left; stopping earlier would leave the next read
            // event unarmed and the transfer would stall.
            if (n <= 0)
                break;
            incoming.append(buffer, n);
        }
    }

    CSocket* socket{};
    std::string outgoing;
    std::string incoming;
    size_t sent{};
};

TEST_F(SocketTest, MovesMebibytesBothWaysAtOnce) {
    CPump client, server;
    // A fixed seed gives the same bytes in each run. One generator fills both buffers in turn, so
    // the two directions carry different data.
    std::mt19937 random(7);
    for (CPump* pump : {&client, &server}) {
        // 4194321 bytes are 64 full read buffers and 17 bytes, so the stream does not end on a
        // buffer boundary.
        pump->outgoing.resize(4 * 1024 * 1024 + 17);
        for (char& c : pump->outgoing)
            c = static_cast<char>(random());
    }
    CRecorder clientRecorder, serverRecorder;
    MakePair(clientRecorder, serverRecorder);
    client.socket = m_client.get();
    server.socket = m_server.get();
    // Nothing calls Send directly: the transfer starts only if the new handler hears a write
    // event, even though the recorder may have had one already.
    m_client->ChangeHandler(&client);
    m_server->ChangeHandler(&server);

    ASSERT_TRUE(WaitFor(
        [&] {
            return client.incoming.size() == server.outgoing.size() && server.incoming.size() == client.outgoing.size();
        },
        20s));
    // Compared as a plain condition, so that a failure does not print megabytes of random bytes.
    EXPECT_TRUE(client.incoming == server.outgoing);
    EXPECT_TRUE(server.incoming == client.outgoing);
}

// Answers each message it reads with one of its own until it has read `rounds`; reads only after a read event
// and until the socket has nothing more, as the engine does, so that every message needs a fresh event.
class CPingPong : public CSocketEventHandler {
public:
    void OnSocketEvent(CSocketEvent& event) override {
        if (event.GetType() != CSocketEvent::read)
            return;
        char buffer[64];
        int error = 0;
        int n;
        while ((n = socket->Read(buffer, sizeof(buffer), error)) > 0) {
            received += n;
            // TCP keeps no message borders, so bytes are counted: after 6 bytes one answer goes
            // out and 2 wait for the rest of their message.
            while (received >= 4 && answered < rounds) {
                received -= 4;
                ++answered;
                Send();
            }
        }
    }
    void Send() {
        int error = 0;
        ASSERT_EQ(4, socket->Write("ping", 4, error));
    }

    CSocket* socket{};
    int rounds{};
    int answered{};
    int received{};
};

TEST_F(SocketTest, EveryMessageOfAShortExchangeGetsItsReadEvent) {
    // The next read event is armed while the worker sits in its wait, each time a read finds nothing; the
    // answer comes back at once, so arming and the data that it waits for race every round.
    CRecorder clientRecorder, serverRecorder;
    MakePair(clientRecorder, serverRecorder);
    CPingPong client, server;
    client.socket = m_client.get();
    server.socket = m_server.get();
    client.rounds = server.rounds = 3000;
    m_client->ChangeHandler(&client);
    m_server->ChangeHandler(&server);
    // One opening message starts the chain. The client answers the server's 3000 messages, so the
    // server gets 3001 and leaves the last unanswered, which ends the exchange.
    client.Send();
    // A single lost read event stops both sides for good, so it shows as a timeout with the two
    // counts.
    EXPECT_TRUE(WaitFor([&] { return client.answered == 3000 && server.answered == 3000; }, 20s))
        << client.answered << " " << server.answered;
}

TEST_F(SocketTest, ClosedConnectionsEndAtThePeerAlsoPastTheSpareWorkers) {
    // A connection is closed by its worker after Close returns; workers beyond the kept spares end, and close
    // what they were left first.
    constexpr int count = 20;
    m_listener = std::make_unique<CSocket>(&m_listenerHandler);
    ASSERT_EQ(0, m_listener->Listen(AddressFamily::ipv4, 0, L"127.0.0.1"));
    int error = 0;
    int const port = m_listener->GetLocalPort(error);
    // Declared before the sockets, so the recorders are destroyed after them.
    std::vector<std::unique_ptr<CRecorder>> handlers;
    std::vector<std::unique_ptr<CSocket>> clients, servers;
    for (int i = 0; i < count; ++i) {
        handlers.push_back(std::make_unique<CRecorder>());
        clients.push_back(std::make_unique<CSocket>(handlers.back().get()));
        ASSERT_EQ(EINPROGRESS, clients.back()->Connect(L"127.0.0.1", port));
        ASSERT_TRUE(WaitFor([&] { return handlers.back()->Has(CSocketEvent::connection); }));
        std::unique_ptr<CSocket> accepted;
        // Accept is simply repeated until it gives a socket. Each client is accepted before the
        // next connects, so clients[i] and servers[i] are the two ends of one connection.
        ASSERT_TRUE(WaitFor([&] {
            accepted.reset(m_listener->Accept(error));
            return accepted != nullptr;
        }));
        handlers.push_back(std::make_unique<CRecorder>());
        accepted->ChangeHandler(handlers.back().get());
        servers.push_back(std::move(accepted));
    }
    clients.clear();
    for (int i = 0; i < count; ++i) {
        // Each round added the client's recorder and then the server's, so the server's sits at an
        // odd index: 7 for i = 3.
        CRecorder& handler = *handlers[2 * i + 1];
        char buffer[16];
        int result = -1;
        EXPECT_TRUE(WaitFor([&] {
            if (handler.Has(CSocketEvent::read))
                result = servers[i]->Read(buffer, sizeof(buffer), error);
            return result == 0;
        })) << i;
    }
}

TEST_F(SocketTest, AClosedListenersPortIsFreeWhenCloseReturns) {
    for (int round = 0; round < 20; ++round) {
        CSocket first(&m_listenerHandler);
        ASSERT_EQ(0, first.Listen(AddressFamily::ipv4, 0, L"127.0.0.1"));
        int error = 0;
        int const port = first.GetLocalPort(error);
        first.Close();
        CSocket second(&m_listenerHandler);
        // Listening on the very same port fails while another socket still holds it. A listener
        // therefore has to be closed before Close returns, unlike a connection, and the rounds
        // give a late close several chances to show.
        EXPECT_EQ(0, second.Listen(AddressFamily::ipv4, port, L"127.0.0.1")) << round;
    }
}

TEST_F(SocketTest, ConnectReportsAtOnceWhenTheWorkerCannotStart) {
    // With one free descriptor number the worker's wake-up pipe (two descriptors) cannot be made. One stays free
    // because the undefined-behaviour sanitizer reads its options (the environment, its suppressions file) at its
    // first report, which comes in this window; with none free it would read none and report against them.
    // The socket is made first: the first socket of the process also opens the event loop's epoll set.
    CRecorder handler;
    CSocket socket(&handler);
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    // open returns the lowest free number, so every number below it is in use.
    int const lowestFree = open("/dev/null", O_RDONLY);
    ASSERT_NE(-1, lowestFree);
    close(lowestFree);

    rlimit tight = saved;
    // The limit is one above the highest number allowed: with 10 as the lowest free, a limit of 11
    // permits 10 and refuses 11. The hard limit stays as it was, so the soft one can be raised
    // again.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    int const result = socket.Connect(L"127.0.0.1", 21);
    // Restored before the result is checked, so that reporting a failure has descriptors to work
    // with.
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

    EXPECT_EQ(EMFILE, result);
    EXPECT_EQ(CSocket::idle, socket.GetState());
    RunEventsFor(100ms);
    // The error was already returned by Connect, so the handler must not hear of it a second time.
    EXPECT_TRUE(handler.events.empty());
}

} // namespace

} // namespace socket_test
