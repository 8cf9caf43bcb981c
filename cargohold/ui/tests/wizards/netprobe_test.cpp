/*
 * Runs the probe's whole dialogue inside one process, with local socket pairs in place of network
 * connections and recorded values in place of timers and windows. Bytes from the server side lie
 * in a socket until the test calls the probe's matching event method, so a test decides the order
 * in which events arrive. The probe acts through its host object, and the tests read back the
 * commands, the result text, the timer value and the step number. Step 0 waits for the greeting,
 * steps 1 to 6 follow the commands USER, PASS, IP, PREP, PORT and LIST, and step 7 follows QUIT.
 */
#include "wizards/netprobe.h"

#include "wizards/probeaddress.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A connected pair of local sockets: the probe reads and writes one end, the test plays the server on the other.
struct SocketPair {
    SocketPair() {
        // Non-blocking ends are needed because the test and the probe take turns on the same
        // thread: a read from an empty blocking socket would hang the test instead of reporting
        // that it would block.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            fds[0] = fds[1] = -1;
    }
    ~SocketPair() {
        Close(0);
        Close(1);
    }
    // The side is marked with -1 once closed, so a test can drop one end early and the destructor
    // does not close the same descriptor number a second time, when it may already belong to
    // another socket.
    void Close(int side) {
        if (fds[side] != -1)
            close(fds[side]);
        fds[side] = -1;
    }
    int fds[2];
};

// Keeps three outcomes apart: no bytes yet gives -1 with wouldBlock set, a closed peer gives 0,
// and a descriptor of -1 gives -1 without wouldBlock. In the last case no read happens, so errno
// may be left over from an earlier call and must not be consulted.
int ReadFd(int fd, char* data, int length, bool& wouldBlock) {
    const ssize_t n = fd == -1 ? -1 : read(fd, data, static_cast<size_t>(length));
    wouldBlock = n < 0 && fd != -1 && errno == EAGAIN;
    return static_cast<int>(n);
}

// The probe's sockets as socket pairs; listening succeeds on the ports the test allows.
class CPairHost : public CProbeHost {
public:
    // Nothing is connected here, as the control pair exists from construction. The server side can
    // therefore queue a greeting before the probe hears that it is connected, which the test of
    // the early greeting relies on.
    bool ConnectControl(const wxString& host, int port) override {
        connectedTo = host + wxString::Format(L":%d", port);
        return connectSucceeds;
    }
    int WriteControl(const char* data, int length, bool& wouldBlock) override {
        const ssize_t n = write(control.fds[0], data, static_cast<size_t>(length));
        wouldBlock = n < 0 && errno == EAGAIN;
        return static_cast<int>(n);
    }
    int ReadControl(char* data, int length, bool& wouldBlock) override {
        return ReadFd(control.fds[0], data, length, wouldBlock);
    }
    wxString ControlLocalAddress() override { return localAddress; }
    wxString ControlPeerAddress() override { return L"127.0.0.1"; }
    // Port 0 asks for any free port and succeeds with the fixed number 5999, so the expected PREP
    // and PORT commands can be written out. Other ports succeed when listed in openPorts. The
    // attempt is recorded before the decision, so refused ports show up in triedPorts too.
    bool Listen(int port) override {
        triedPorts.push_back(port);
        if (port != 0 && !openPorts.count(port))
            return false;
        listenPort = port ? port : 5999;
        listening = true;
        return true;
    }
    int ListenPort() override { return listenPort; }
    // The offered pair moves into data, which leaves waitingData empty: a second call without a
    // new offer returns false. The peer address is passed on even for an unwanted peer, since
    // rejecting it is the probe's task.
    bool AcceptData(wxString& peerAddress) override {
        if (!waitingData)
            return false;
        data = std::move(waitingData);
        peerAddress = waitingPeer;
        return true;
    }
    void CloseListener() override { listening = false; }
    int ReadData(char* bytes, int length, bool& wouldBlock) override {
        return ReadFd(data ? data->fds[0] : -1, bytes, length, wouldBlock);
    }
    // Destroying the pair closes the server's end as well, so DataServerEnd() gives -1 afterwards
    // and a further write by the test fails.
    void CloseData() override { data.reset(); }
    // Closes just the probe's end of the control pair. The server's end stays open, so commands
    // written before the close can still be read with Sent().
    void CloseAll() override {
        control.Close(0);
        data.reset();
        listening = false;
        closedAll = true;
    }
    // No clock runs. The interval is kept for the test to compare, 0 stands for a stopped timer,
    // and a timeout happens when a test calls OnTimeout() itself.
    void StartTimer(int milliseconds) override { timer = milliseconds; }
    void StopTimer() override { timer = 0; }
    // With resolverAtOnce set the answer is handed back in the same call. Without it the false
    // return leaves the probe waiting until the test delivers the answer through OnResolverDone().
    bool StartResolver(const wxString& url, wxString& address) override {
        resolverUrl = url;
        address = resolverAnswer;
        return resolverAtOnce;
    }
    void AppendResult(const wxString& text) override { results += text + L"\n"; }
    void ProbeEnded() override { ++ended; }

    // The server's side.
    void Reply(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(control.fds[1], bytes.data(), bytes.size()));
    }
    // Reads until the socket is empty or closed, so a call returns what the probe sent since the
    // previous call. Tests also use it to throw away commands they do not want to compare.
    std::string Sent() {
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = read(control.fds[1], buffer, sizeof(buffer))) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }
    // A data connection from the peer address, waiting to be accepted.
    int OfferData(const wxString& peer) {
        waitingData = std::make_unique<SocketPair>();
        waitingPeer = peer;
        return waitingData->fds[1];
    }
    int DataServerEnd() { return data ? data->fds[1] : -1; }

    SocketPair control;
    std::unique_ptr<SocketPair> data;
    std::unique_ptr<SocketPair> waitingData;
    wxString waitingPeer;
    bool connectSucceeds{true};
    wxString connectedTo;
    wxString localAddress{L"10.1.2.3"};
    std::vector<int> triedPorts;
    // Empty by default, so a probe with a limited port range finds no usable port unless the test
    // adds one. Port 0 is not looked up here.
    std::set<int> openPorts;
    int listenPort{0};
    bool listening{false};
    bool closedAll{false};
    int timer{0};
    wxString resolverUrl;
    wxString resolverAnswer;
    bool resolverAtOnce{true};
    wxString results;
    // A count and not a flag, so that a probe which reports its end twice is noticed.
    int ended{0};
};

const char addressBytes[] = {static_cast<char>(192), 0, 2, 7};

// Holds one host and one probe wired together, plus settings that a test may change before it
// calls Start() or DriveTo(), because the settings are handed over at that moment. Tables that
// need a fresh probe for each row use the settings and build their own pair.
class NetProbeTest : public ::testing::Test {
protected:
    NetProbeTest() : probe(host) {
        // The probe closes its ends; a late write of the test must fail, not end the program.
        signal(SIGPIPE, SIG_IGN);
        settings.externalMode = 1;
        settings.externalIp = L"192.0.2.7";
        settings.versionText = L"3.5.0";
    }

    void Start() {
        probe.Start(L"probe.invalid", 21, settings);
        probe.OnControlConnected();
    }
    // Pairs the bytes with one readable event. Tests that need the bytes split, or the events in
    // another order, call host.Reply() and the probe separately.
    void Reply(const std::string& line) {
        host.Reply(line);
        probe.OnControlReadable();
    }
    // Plays the good dialogue until the probe has sent the command of the step.
    void DriveTo(int step) {
        // One good reply moves the probe on by one step, so DriveTo(3) sends the greeting reply,
        // 331 and 230 and stops with the IP command sent.
        Start();
        const char* const replies[] = {"220 ready\r\n", "331 ok\r\n",      "230 ok\r\n",
                                       "200 ok\r\n",    "200 Ok 4711\r\n", "200 ok\r\n"};
        for (int i = 0; i < step && i < 6; ++i)
            Reply(replies[i]);
        ASSERT_EQ(step, probe.Step());
        // Discards the commands sent on the way, so the next Sent() shows just what the test
        // itself causes.
        host.Sent();
    }
    void SendData(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(host.DataServerEnd(), bytes.data(), bytes.size()));
        probe.OnDataReadable();
    }
    void AcceptData() {
        // The offer uses the address that ControlPeerAddress() reports. From another address the
        // probe would drop the connection and the assertion below would fail.
        host.OfferData(L"127.0.0.1");
        probe.OnDataWaiting();
        ASSERT_NE(-1, host.DataServerEnd());
    }

    // The host must stay declared before the probe: members are constructed in this order and
    // destroyed in reverse, so the host exists whenever the probe is alive.
    CPairHost host;
    CNetProbe probe;
    ProbeSettings settings;
};

TEST_F(NetProbeTest, GoodDialogueSendsEveryCommandAndSucceeds) {
    Start();
    EXPECT_EQ(L"probe.invalid:21", host.connectedTo);
    EXPECT_EQ(15000, host.timer); // from the connect: a server that never greets times out
    // Cleared so that the check after the USER command proves the timer was started again, not
    // merely left at its first value.
    host.timer = 0;
    Reply("220 ready\r\n");
    EXPECT_EQ("USER Wharfside\r\n", host.Sent());
    EXPECT_EQ(15000, host.timer);
    // A reply in two pieces is taken once complete.
    host.Reply("33");
    probe.OnControlReadable();
    host.Reply("1 ok\r");
    probe.OnControlReadable();
    EXPECT_EQ(1, probe.Step());
    Reply("\n");
    EXPECT_EQ("PASS 3.5.0\r\n", host.Sent());
    Reply("230 ok\r\n");
    const wxString transformed = CNetProbe::TransformAddress(L"192.0.2.7");
    EXPECT_EQ("IP 192.0.2.7 " + std::string(transformed.mb_str()) + "\r\n", host.Sent());
    Reply("200 ok\r\n");
    EXPECT_EQ("PREP 5999\r\n", host.Sent());
    // Without a port limit a single attempt on port 0 is enough. The host reports 5999 for it,
    // which is the number in the PREP command above.
    EXPECT_EQ(std::vector<int>{0}, host.triedPorts);
    // The number after "200 Ok" is what the server must later send over the data connection, here
    // 4711.
    Reply("200 Ok 4711\r\n");
    // The port travels as two numbers, high part first: 23 * 256 + 111 = 5999.
    EXPECT_EQ("PORT 192,0,2,7,23,111\r\n", host.Sent());
    Reply("200 ok\r\n");
    EXPECT_EQ("LIST\r\n", host.Sent());
    // The preliminary 150 reply does not finish the step: the probe still waits for both the data
    // and a final reply.
    Reply("150 Opening\r\n");
    AcceptData();
    EXPECT_FALSE(host.listening);
    // The data is the number from the PREP reply, one separator byte and the external address as
    // four raw bytes, nine bytes in total for 4711.
    SendData(std::string("4711 ") + std::string(addressBytes, 4));
    EXPECT_FALSE(host.data);
    // Good data alone does not move the probe on. It stays at step 6 until the 226 reply arrives,
    // and then it sends QUIT.
    EXPECT_EQ(6, probe.Step());
    Reply("226 Done\r\n");
    EXPECT_EQ("QUIT\r\n", host.Sent());
    EXPECT_EQ(ProbeSucceeded, probe.Result());
    Reply("221 bye\r\n");
    EXPECT_FALSE(probe.Running());
    EXPECT_EQ(1, host.ended);
    EXPECT_TRUE(host.closedAll);
    ASSERT_EQ(5u, probe.Summary().size());
    EXPECT_EQ(L"Congratulations, your configuration seems to be working.", probe.Summary()[0]);
    EXPECT_NE(wxNOT_FOUND, host.results.Find(L"Response: 220 ready\n"));
    EXPECT_TRUE(host.results.EndsWith(L"Connection closed\n"));
}

TEST_F(NetProbeTest, RepliesThatEndTheTest) {
    // A hundred characters without a line end. The string is declared outside the table because
    // the row keeps just a pointer to its characters.
    const std::string overlong(100, 'x');
    // Each row gives the number of good replies to play first, then the reply that must end the
    // probe. The same code can mean different things by step: 501 is tainting after IP and PORT,
    // and 510 and 511 tell a wrong address from a wrong address with tainting. A message is
    // searched as part of the result text, so it may span two lines.
    const struct {
        int step;
        const char* reply;
        ProbeResult result;
        const wchar_t* message;
    } table[] = {
        {0, "220-ready\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {0, "10\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {0, "2000\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {0, "\r\n", UnexpectedReply, L"Invalid data received"},
        {0, "220 x\rY\r\n", UnexpectedReply, L"Invalid data received"},
        {0, "220 x\n", UnexpectedReply, L"Invalid data received"},
        {0, "500 no\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {1, "530 no\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {3, "501 x\r\n", CommandTainted, L"Communication tainted by router or firewall"},
        {3, "401 x\r\n", CommandTainted, L"Communication tainted by router or firewall"},
        {3, "510 x\r\n", WrongExternalAddress, L"Wrong external IP address"},
        {3, "511 x\r\n", WrongAddressAndTainted, L"Wrong external IP address\nCommunication tainted"},
        {3, "500 x\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {4, "200 Ok\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {4, "200 Ok 47a1\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {5, "501 x\r\n", CommandTainted, L"PORT command tainted by router or firewall."},
        {5, "502 x\r\n", CommandTainted, L"PORT command tainted by router or firewall."},
        {5, "500 x\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {6, "550 x\r\n", UnexpectedReply, L"Server sent unexpected reply."},
        {2, overlong.c_str(), UnexpectedReply, L"Server sent unexpected reply."},
    };
    for (const auto& row : table) {
        // A probe that has ended does not go on, so each row gets its own host and probe.
        CPairHost rowHost;
        CNetProbe rowProbe(rowHost);
        rowProbe.Start(L"probe.invalid", 21, settings);
        rowProbe.OnControlConnected();
        const char* const replies[] = {"220 ready\r\n", "331 ok\r\n",      "230 ok\r\n",
                                       "200 ok\r\n",    "200 Ok 4711\r\n", "200 ok\r\n"};
        // The step doubles as an index bound for the replies, so a row must not name a step above
        // 6.
        for (int i = 0; i < row.step; ++i) {
            rowHost.Reply(replies[i]);
            rowProbe.OnControlReadable();
        }
        rowHost.Reply(row.reply);
        rowProbe.OnControlReadable();
        // An overlong line fills the buffer; the next read finds no room.
        if (rowProbe.Running())
            rowProbe.OnControlReadable();
        EXPECT_FALSE(rowProbe.Running()) << row.reply;
        EXPECT_EQ(row.result, rowProbe.Result()) << row.reply;
        EXPECT_NE(wxNOT_FOUND, rowHost.results.Find(row.message)) << row.reply << rowHost.results;
        EXPECT_EQ(1, rowHost.ended) << row.reply;
    }
}

TEST_F(NetProbeTest, DataCheck) {
    const std::string good = std::string(addressBytes, 4);
    // Pieces arrive as separate writes, each with its own readable event, so the check must not
    // depend on how the bytes are split. The good form is nine bytes: ten are refused at once,
    // while eight are refused when the server closes. The separator may be a blank or a zero byte,
    // which is why that string is built with an explicit length of 5.
    const struct {
        std::vector<std::string> pieces;
        bool closeAfter;
        bool passes;
        ProbeResult result;
        const wchar_t* message;
    } table[] = {
        {{"4711 " + good}, false, true, ProbeSucceeded, L""},
        {{std::string("4711\0", 5) + good}, false, true, ProbeSucceeded, L""},
        {{"4711 ", good}, false, true, ProbeSucceeded, L""},
        {{"47", "11 " + good.substr(0, 2), good.substr(2)}, false, true, ProbeSucceeded, L""},
        {{"4711 " + good + "x"}, false, false, ClosedPrematurely, L"Failed to receive data"},
        {{"4711 " + good.substr(0, 3)}, true, false, ClosedPrematurely, L"Failed to receive data"},
        {{"4711"}, true, false, ClosedPrematurely, L"Failed to receive data"},
        {{}, true, false, ClosedPrematurely, L"Data socket closed too early."},
        {{"4712 " + good}, false, false, DataTainted, L"Received data tainted"},
        {{"47x1 " + good}, false, false, DataTainted, L"Received data tainted"},
        {{" " + good}, false, false, DataTainted, L"Received data tainted"},
        {{"4711 " + std::string("\xc0\x00\x02\x08", 4)}, false, false, DataTainted, L"Received data tainted"},
    };
    for (const auto& row : table) {
        CPairHost rowHost;
        CNetProbe rowProbe(rowHost);
        rowProbe.Start(L"probe.invalid", 21, settings);
        rowProbe.OnControlConnected();
        // The final 226 comes before any data here, so the probe waits at step 6 and the data
        // alone decides whether it passes.
        for (const char* reply : {"220 ready\r\n", "331 ok\r\n", "230 ok\r\n", "200 ok\r\n", "200 Ok 4711\r\n",
                                  "200 ok\r\n", "226 Done\r\n"}) {
            rowHost.Reply(reply);
            rowProbe.OnControlReadable();
        }
        ASSERT_EQ(6, rowProbe.Step());
        rowHost.OfferData(L"127.0.0.1");
        rowProbe.OnDataWaiting();
        for (const std::string& piece : row.pieces) {
            // After a refusal the data connection is gone and this write would fail, so in a table
            // row just the last piece may cause one.
            ASSERT_EQ(static_cast<ssize_t>(piece.size()), write(rowHost.DataServerEnd(), piece.data(), piece.size()));
            rowProbe.OnDataReadable();
        }
        // Closing the server's end makes the next read return 0. The guard matters when the probe
        // has already dropped the connection and there is no pair left.
        if (row.closeAfter && rowHost.data) {
            rowHost.data->Close(1);
            rowProbe.OnDataReadable();
        }
        if (row.passes) {
            EXPECT_EQ(7, rowProbe.Step()) << rowHost.results;
            EXPECT_NE(std::string::npos, rowHost.Sent().find("QUIT\r\n"));
        } else {
            EXPECT_FALSE(rowProbe.Running()) << rowHost.results;
            EXPECT_EQ(row.result, rowProbe.Result());
            EXPECT_NE(wxNOT_FOUND, rowHost.results.Find(row.message)) << rowHost.results;
        }
    }
}

TEST_F(NetProbeTest, DataBeforeOrAfterTheFinalReply) {
    DriveTo(6);
    // The final reply first: it waits for the data, with a timer.
    Reply("226 Done\r\n");
    EXPECT_EQ(6, probe.Step());
    EXPECT_EQ(15000, host.timer);
    // A data connection from elsewhere is dropped and the listener keeps waiting.
    host.OfferData(L"192.0.2.99");
    probe.OnDataWaiting();
    EXPECT_FALSE(host.data);
    EXPECT_TRUE(host.listening);
    EXPECT_NE(wxNOT_FOUND, host.results.Find(L"Warning, ignoring data connection from wrong IP."));
    // The listener was not closed by the rejected connection, so a second one from the right
    // address can still complete the test.
    AcceptData();
    SendData("4711 " + std::string(addressBytes, 4));
    EXPECT_EQ(7, probe.Step());
    EXPECT_EQ("QUIT\r\n", host.Sent());
}

TEST_F(NetProbeTest, SecondFinalReplyBeforeTheDataIsUnexpected) {
    DriveTo(6);
    // The connection is accepted but no bytes are sent, so the first 226 leaves the probe waiting
    // for data and the second one has no place in the dialogue.
    AcceptData();
    Reply("226 Done\r\n");
    EXPECT_TRUE(probe.Running());
    Reply("226 Again\r\n");
    EXPECT_FALSE(probe.Running());
    EXPECT_EQ(UnexpectedReply, probe.Result());
}

TEST_F(NetProbeTest, LostConnectionsAndTimeout) {
    // Never connected: the summary says the test server failed.
    CPairHost refusing;
    // The refusal ends the probe inside Start(), without a socket event.
    refusing.connectSucceeds = false;
    CNetProbe refused(refusing);
    refused.Start(L"probe.invalid", 21, settings);
    EXPECT_FALSE(refused.Running());
    ASSERT_EQ(3u, refused.Summary().size());
    EXPECT_EQ(L"Connection with the test server failed.", refused.Summary()[0]);
    EXPECT_NE(wxNOT_FOUND, refused.Summary()[1].Find(L"http://probe.invalid/probe.php"));

    CPairHost second;
    CNetProbe lost(second);
    lost.Start(L"probe.invalid", 21, settings);
    lost.OnControlConnected();
    // The probe reads 0 bytes from the closed peer, which counts as a lost connection and not as a
    // failed connect.
    second.control.Close(1);
    lost.OnControlReadable();
    EXPECT_FALSE(lost.Running());
    EXPECT_EQ(ClosedPrematurely, lost.Result());
    EXPECT_NE(wxNOT_FOUND, second.results.Find(L"Connection lost"));
    EXPECT_EQ(L"Connection with server got closed prematurely.", lost.Summary()[0]);

    // The greeting read before the socket's connect notice (both ready at once under load): the server was
    // reached, so the summary names the reply, not a failed connection.
    CPairHost early;
    CNetProbe greeted(early);
    greeted.Start(L"probe.invalid", 21, settings);
    early.Reply("220-ready\r\n");
    // The greeting is refused and the probe ends here, before the connect event of the next line,
    // which must then change nothing.
    greeted.OnControlReadable();
    greeted.OnControlConnected();
    EXPECT_FALSE(greeted.Running());
    EXPECT_EQ(UnexpectedReply, greeted.Result());
    ASSERT_FALSE(greeted.Summary().empty());
    EXPECT_EQ(L"The server sent an unexpected or unrecognized reply.", greeted.Summary()[0]);

    DriveTo(2);
    probe.OnTimeout();
    EXPECT_FALSE(probe.Running());
    EXPECT_NE(wxNOT_FOUND, host.results.Find(L"Connection timed out."));
    // Events after the end change nothing.
    probe.OnTimeout();
    probe.OnControlReadable();
    EXPECT_EQ(1, host.ended);
}

TEST_F(NetProbeTest, ExternalAddressFromTheSystemOrTheResolver) {
    // Mode 0 takes the host's local address, mode 1 the configured one and mode 2 asks the
    // resolver. An empty local address ends the probe when the IP command is due, after the 230
    // reply.
    settings.externalMode = 0;
    DriveTo(3);
    EXPECT_EQ(3, probe.Step());

    CPairHost noLocal;
    noLocal.localAddress.clear();
    CNetProbe withoutAddress(noLocal);
    withoutAddress.Start(L"p", 21, settings);
    withoutAddress.OnControlConnected();
    for (const char* reply : {"220 a\r\n", "331 b\r\n", "230 c\r\n"}) {
        noLocal.Reply(reply);
        withoutAddress.OnControlReadable();
    }
    EXPECT_FALSE(withoutAddress.Running());
    EXPECT_NE(wxNOT_FOUND, noLocal.results.Find(L"Failed to retrieve local ip address. Aborting"));

    // An empty answer stands for a resolver that failed, so one loop covers both outcomes.
    for (const wchar_t* answer : {L"192.0.2.9", L""}) {
        CPairHost resolving;
        resolving.resolverAtOnce = false;
        CNetProbe withResolver(resolving);
        ProbeSettings viaResolver = settings;
        viaResolver.externalMode = 2;
        viaResolver.resolverUrl = L"http://127.0.0.1:1/ip";
        withResolver.Start(L"p", 21, viaResolver);
        withResolver.OnControlConnected();
        for (const char* reply : {"220 a\r\n", "331 b\r\n", "230 c\r\n"}) {
            resolving.Reply(reply);
            withResolver.OnControlReadable();
        }
        EXPECT_EQ(L"http://127.0.0.1:1/ip", resolving.resolverUrl);
        EXPECT_NE(wxNOT_FOUND, resolving.results.Find(L"Retrieving external IP address from http://127.0.0.1:1/ip"));
        // Clears USER and PASS from the socket, so the comparison below sees the IP command alone.
        resolving.Sent();
        withResolver.OnResolverDone(answer);
        if (*answer) {
            EXPECT_EQ("IP 192.0.2.9 " + std::string(CNetProbe::TransformAddress(answer).mb_str()) + "\r\n",
                      resolving.Sent());
        } else {
            EXPECT_EQ(ResolverFailed, withResolver.Result());
            EXPECT_NE(wxNOT_FOUND, resolving.results.Find(L"Failed to retrieve external ip address, aborting"));
            EXPECT_EQ(L"The address you entered was: http://127.0.0.1:1/ip", withResolver.Summary()[2]);
        }
    }
}

TEST_F(NetProbeTest, ListenPortsOfALimitedRange) {
    // The order starts at the third argument, runs to the maximum and wraps to the minimum: 5001,
    // 5002, then 5000. Each port of the range occurs once.
    EXPECT_EQ((std::vector<int>{5001, 5002, 5000}), CNetProbe::ListenOrder(5000, 5002, 5001));
    EXPECT_EQ((std::vector<int>{5000, 5001, 5002}), CNetProbe::ListenOrder(5000, 5002, 5000));

    settings.limitPorts = true;
    settings.portMin = L"5000";
    settings.portMax = L"5002";
    // Replaces the random choice of the first port, which makes the order of attempts predictable,
    // and checks that the text limits arrive as numbers.
    probe.randomNumber = [](int minimum, int maximum) {
        EXPECT_EQ(5000, minimum);
        EXPECT_EQ(5002, maximum);
        return 5001;
    };
    // Just the last port in the order is usable, so the probe has to go through the whole range,
    // including the wrap, before PREP can be sent.
    host.openPorts = {5000};
    DriveTo(4);
    EXPECT_EQ((std::vector<int>{5001, 5002, 5000}), host.triedPorts);

    // Its openPorts set is empty, so the three ports are refused and the probe gives up after one
    // round.
    CPairHost full;
    CNetProbe noPort(full);
    noPort.randomNumber = [](int, int) { return 5002; };
    noPort.Start(L"p", 21, settings);
    noPort.OnControlConnected();
    for (const char* reply : {"220 a\r\n", "331 b\r\n", "230 c\r\n", "200 d\r\n"}) {
        full.Reply(reply);
        noPort.OnControlReadable();
    }
    EXPECT_EQ((std::vector<int>{5002, 5000, 5001}), full.triedPorts);
    EXPECT_FALSE(noPort.Running());
    EXPECT_NE(wxNOT_FOUND, full.results.Find(L"Failed to create listen socket, aborting"));
}

TEST_F(NetProbeTest, AddressFormsAndPassiveSwitch) {
    // The expected text is built from the shared constants: a dot becomes the substitute character
    // and a digit is shifted by the offset, so the test follows a change of either constant.
    wxString expected;
    for (wxUniChar c : wxString(L"10.0.0.1"))
        expected += c == '.' ? wxUniChar(probeDotSubstitute) : wxUniChar(c.GetValue() + probeCharOffset);
    EXPECT_EQ(expected, CNetProbe::TransformAddress(L"10.0.0.1"));
    EXPECT_EQ(wxNOT_FOUND, CNetProbe::TransformAddress(L"10.0.0.1").Find(L'.'));
    // Port 5001 is split as 19 * 256 + 137.
    EXPECT_EQ(L"PORT 10,0,0,1,19,137", CNetProbe::FormatPortCommand(L"10.0.0.1", 5001));

    // With active mode selected, a reply that reports a wrong external address makes the probe
    // switch to passive mode and say so in the last summary line.
    settings.activeSelected = true;
    DriveTo(3);
    Reply("510 wrong\r\n");
    EXPECT_TRUE(probe.SwitchedToPassive());
    ASSERT_EQ(3u, probe.Summary().size());
    EXPECT_TRUE(probe.Summary()[2].EndsWith(L"has to be used. Passive mode has been set as default transfer mode."));
}

} // namespace

namespace {

// The environment variable is process-wide, so it is cleared first to see the built-in server and
// cleared again at the end for the tests that follow. A value needs a host, a colon and a port
// from 1 to 65535 without trailing characters; 0 and 65536 are the first values outside that
// range.
TEST(ProbeServer, FromTheEnvironmentOrTheBuild) {
    wxString host;
    int port = 0;
    unsetenv("WH_PROBE_SERVER");
    ASSERT_TRUE(GetProbeServer(host, port));
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(21, port);
    setenv("WH_PROBE_SERVER", "127.0.0.1:2121", 1);
    ASSERT_TRUE(GetProbeServer(host, port));
    EXPECT_EQ(L"127.0.0.1", host);
    EXPECT_EQ(2121, port);
    for (const char* bad : {"127.0.0.1", "127.0.0.1:", ":21", "h:0", "h:65536", "h:2x"}) {
        setenv("WH_PROBE_SERVER", bad, 1);
        EXPECT_FALSE(GetProbeServer(host, port)) << bad;
    }
    unsetenv("WH_PROBE_SERVER");
}

} // namespace
