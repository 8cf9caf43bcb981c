/*
 * Tests the FTP control socket at two levels: its static reply parsers are called directly, and
 * whole sessions run through an engine against a scripted server on the loopback address. A
 * session test writes down the answers to the commands it expects, starts the server on a thread
 * of its own, connects a driver to the server's port and runs engine commands. It then checks the
 * reply codes, the log and the lines that the server received. Failed logins and learned server
 * features outlive an engine, so the fixture clears them before each test.
 */
#include "ftpcontrolsocket.h"

#include "enginedriver.h"
#include "eventloop.h"
#include "launchvalues.h"
#include "serverfeatures.h"
#include "testservers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ftpcontrolsocket_test {

using namespace std::chrono_literals;

namespace {

// ---- the parts of the protocol that are plain functions

struct PasvCase {
    // The host and port are compared just for rows where ok is true; in the refused rows they are
    // fillers.
    const wchar_t* reply;
    bool ok;
    const wchar_t* host;
    int port;
};

TEST(FtpReplies, PassiveReplies) {
    // The last two numbers are the high and low byte of the port: 4,1 gives 4 * 256 + 1 = 1025,
    // and 255,255 gives 65535. The parentheses may be missing, but a number above 255 or a port of
    // 0 makes the whole reply invalid.
    PasvCase const cases[] = {
        {L"227 Entering Passive Mode (203,0,113,5,4,1)", true, L"203.0.113.5", 1025},
        {L"227 Entering Passive Mode 203,0,113,5,4,1", true, L"203.0.113.5", 1025},
        {L"227 =203,0,113,5,4,1", false, L"", 0},
        {L"227 Entering Passive Mode (127,0,0,1,255,255).", true, L"127.0.0.1", 65535},
        {L"227 Entering Passive Mode (999,0,0,1,4,1)", false, L"", 0},
        {L"227 Entering Passive Mode (10,0,0,256,4,1)", false, L"", 0},
        {L"227 Entering Passive Mode (10,0,0,1,256,1)", false, L"", 0},
        {L"227 Entering Passive Mode (192,168,1,2,0,21)", true, L"192.168.1.2", 21},
        {L"227 Entering Passive Mode (1,2,3,4,0,0)", false, L"", 0},
        {L"227 no numbers", false, L"", 0},
    };
    for (PasvCase const& c : cases) {
        wxString host;
        int port = 0;
        EXPECT_EQ(c.ok, CFtpControlSocket::ParsePasvReply(c.reply, host, port)) << c.reply;
        if (c.ok) {
            EXPECT_EQ(c.host, host) << c.reply;
            EXPECT_EQ(c.port, port) << c.reply;
        }
    }

    // A port of 0 in this table means that the reply must be refused, which is why the expected
    // result below is computed as c.port != 0. 70000 is refused because a port ends at 65535.
    struct {
        const wchar_t* reply;
        int port;
    } const extended[] = {
        {L"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {L"229 Entering Extended Passive Mode (|||0|)", 0},
        {L"229 Entering Extended Passive Mode (|||70000|)", 0},
        {L"229 Entering Extended Passive Mode (||||)", 0},
        {L"229 Entering Extended Passive Mode", 0},
    };
    for (auto const& c : extended) {
        // Starts at 0 in each row, so the second check also shows that a refused reply leaves no
        // port behind.
        int port = 0;
        EXPECT_EQ(c.port != 0, CFtpControlSocket::ParseEpsvReply(c.reply, port)) << c.reply;
        EXPECT_EQ(c.port, port) << c.reply;
    }
}

TEST(FtpReplies, AnnouncedSizeInTheCommaForms) {
    // File names may contain commas too, so a number after a comma counts only if nothing but an
    // optional " bytes" and a full stop follows it. "x, 12 bytes (5000 bytes)" is refused for that
    // reason: 12 belongs to the name. The 23-digit number does not fit in 64 bits, and "1500" is
    // not the code 150.
    struct {
        const wchar_t* line;
        bool ok;
        std::uint64_t size;
    } const cases[] = {
        {L"150 Sending file,1048576", true, 1048576},
        {L"150 Sending file,0", true, 0},
        {L"150 Sending directory listing,144", true, 144},
        {L"150 Sending name list,7", true, 7},
        {L"150 Opening data connection, 1048576 bytes", true, 1048576},
        {L"150 Here comes the file, 77 bytes.", true, 77},
        {L"150 Opening BINARY mode data connection for a,b.txt (5 bytes).", false, 0},
        {L"150 Opening BINARY mode data connection for x, 12.txt (5000 bytes).", false, 0},
        {L"150 Opening BINARY mode data connection for x, 12 bytes (5000 bytes).", false, 0},
        {L"150 Opening BINARY mode data connection for file.bin (1048576 bytes).", false, 0},
        {L"150 Sending file,", false, 0},
        {L"150 Sending file,12x", false, 0},
        {L"150 Sending file,99999999999999999999999", false, 0},
        {L"1500 Sending file,5", false, 0},
        {L"226 Sending file,5", false, 0},
    };
    for (auto const& c : cases) {
        // A start value that no row expects. With 0 here, the row "150 Sending file,0" would pass
        // even if the parser never wrote the size.
        std::uint64_t size = 12345;
        EXPECT_EQ(c.ok, CFtpControlSocket::ParseAnnouncedSize(c.line, size)) << c.line;
        if (c.ok) {
            EXPECT_EQ(c.size, size) << c.line;
        }
    }
}

TEST(FtpReplies, CommandsWithLineBreaksAreNotSendableAndArgumentsMask) {
    EXPECT_TRUE(CFtpControlSocket::IsSendableCommand(L"STOR a b's.txt"));
    EXPECT_FALSE(CFtpControlSocket::IsSendableCommand(L"STOR a\r\nDELE b"));
    EXPECT_FALSE(CFtpControlSocket::IsSendableCommand(L"MKD a\nb"));
    EXPECT_FALSE(CFtpControlSocket::IsSendableCommand(L"RNTO a\rb"));
    // The zero byte is appended as a character of its own, since a string literal handed over as a
    // pointer would end at it and the test would check a harmless shorter command.
    EXPECT_FALSE(CFtpControlSocket::IsSendableCommand(wxString(L"SITE CHMOD 600 a") + wxUniChar(0) + L"b"));
    EXPECT_EQ(L"PASS ******", CFtpControlSocket::MaskArguments(L"PASS secret"));
    EXPECT_EQ(L"NOOP", CFtpControlSocket::MaskArguments(L"NOOP"));
}

// ---- a scripted server on 127.0.0.1

// Answers each received command with the actions of the first unused step whose command prefix matches.
// Actions: "raw:BYTES" (sent as they stand), a reply line (CR LF added), "pasv" (listen for a data connection
// and answer 227), "data:BYTES" (accept the data connection if needed, send), "closedata", "sleep:MS".
class CScriptedFtpServer {
public:
    // The command is a prefix, not the whole line: "CWD" answers a change to any directory, while
    // "CWD /a" answers just paths that begin that way. A step is used up by its first match, so a
    // command that comes twice needs two steps.
    struct Step {
        std::string command;
        std::vector<std::string> actions;
    };

    // The listener is open before the thread starts, so Port() is valid as soon as the object
    // exists. A client that connects before the thread reaches accept waits in the listener's
    // queue.
    CScriptedFtpServer(std::vector<std::string> greeting, std::vector<Step> steps)
        : m_greeting(std::move(greeting)), m_steps(std::move(steps)) {
        m_listener = Listen(m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    // Shutting the sockets down wakes the thread if it waits in accept on the listener or in recv
    // on the control connection. The listener is closed only after the join, so that its
    // descriptor number cannot be given to another socket while the thread still uses it.
    ~CScriptedFtpServer() {
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        if (m_control != -1)
            shutdown(m_control, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }
    int Port() const { return m_port; }
    bool IntruderClosed() const { return m_intruderClosed; }
    // Returns a copy made under the lock, because the server thread may append a line while the
    // test looks at the list.
    std::vector<std::string> Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    // Binds to port 0, which lets the system pick a free port, and reads the chosen one back with
    // getsockname. Tests therefore need no fixed port numbers. It serves both the control listener
    // and the passive data listeners.
    static int Listen(int& port) {
        int const fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(fd, 4);
        socklen_t length = sizeof(address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        return fd;
    }
    // Without MSG_NOSIGNAL, writing to a connection that the client has already closed would raise
    // SIGPIPE and end the whole test program.
    void Send(const std::string& bytes) const { send(m_control, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Actions run one after the other on the server's thread. While one sleeps or waits for a data
    // connection, no later action runs and no further command is read; the tests build their order
    // of events on this.
    void Act(const std::string& action) {
        if (action.rfind("raw:", 0) == 0)
            Send(action.substr(4));
        else if (action == "pasv") {
            int port = 0;
            m_pasv = Listen(port);
            // The port is sent as two bytes: 50000 becomes 195 and 80, since 195 * 256 + 80 =
            // 50000.
            Send("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                 std::to_string(port % 256) + ")\r\n");
        } else if (action.rfind("pasvas:", 0) == 0) {
            // A passive reply that names another host; the data connection is still taken here.
            int port = 0;
            m_pasv = Listen(port);
            Send("227 Entering Passive Mode (" + action.substr(7) + "," + std::to_string(port / 256) + "," +
                 std::to_string(port % 256) + ")\r\n");
        } else if (action.rfind("data:", 0) == 0) {
            // The first "data:" takes the client's connection and blocks until it is there. Later
            // ones find m_data set and send on the same connection, until "closedata" resets it to
            // -1.
            if (m_data == -1)
                m_data = accept(m_pasv, nullptr, nullptr);
            std::string const bytes = action.substr(5);
            send(m_data, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        } else if (action == "closedata") {
            // Without a preceding "data:" the connection is accepted just to be closed. The client
            // then sees a transfer that opens and ends with no bytes, which the scripts use as an
            // empty listing.
            if (m_data == -1)
                m_data = accept(m_pasv, nullptr, nullptr);
            close(m_data);
            m_data = -1;
        } else if (action.rfind("intruder", 0) == 0) {
            // Someone other than the server connects to the client's active-mode listener first.
            int const fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
            bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from));
            sockaddr_in to = m_portAddress;
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
                char c;
                // Keeps the server thread from hanging if the client leaves the connection open.
                // After five seconds recv returns -1 and the flag stays false; it becomes true
                // only on 0, an orderly close by the client.
                timeval timeout{5, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
                m_intruderClosed = recv(fd, &c, 1, 0) == 0;
            }
            close(fd);
        } else if (action.rfind("portdata:", 0) == 0) {
            // Plays the server's side of active mode: it connects to the address from the last
            // PORT command, sends the bytes and closes at once, so that the client sees the end of
            // the data without a separate "closedata".
            m_data = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to = m_portAddress;
            connect(m_data, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            std::string const bytes = action.substr(9);
            send(m_data, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            close(m_data);
            m_data = -1;
        } else if (action.rfind("sleep:", 0) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(action.substr(6))));
        else
            Send(action + "\r\n");
    }
    // The thread's whole life: it takes a single control connection, plays the greeting and then
    // answers lines until the client closes or the destructor shuts the socket down. A second
    // connection to the same server would never be accepted.
    void Serve() {
        m_control = accept(m_listener, nullptr, nullptr);
        if (m_control == -1)
            return;
        for (const std::string& action : m_greeting)
            Act(action);
        // TCP does not keep line boundaries, so one recv may bring half a command or several.
        // Bytes collect here, and only complete lines up to CR LF are taken out; the rest waits
        // for the next recv.
        std::string pending;
        char buffer[4096];
        std::vector<bool> used(m_steps.size(), false);
        while (!m_stop) {
            ssize_t const n = recv(m_control, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find("\r\n")) != std::string::npos) {
                std::string const line = pending.substr(0, end);
                pending.erase(0, end + 2);
                // The address is noted before the line is matched against the steps, so that a
                // later "intruder" or "portdata:" action knows where to connect. The port is put
                // together again as p1 * 256 + p2.
                if (line.rfind("PORT ", 0) == 0) {
                    unsigned h1, h2, h3, h4, p1, p2;
                    if (std::sscanf(line.c_str() + 5, "%u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) == 6) {
                        m_portAddress = {};
                        m_portAddress.sin_family = AF_INET;
                        m_portAddress.sin_addr.s_addr = htonl((h1 << 24) | (h2 << 16) | (h3 << 8) | h4);
                        m_portAddress.sin_port = htons(static_cast<uint16_t>(p1 * 256 + p2));
                    }
                }
                {
                    // The line is recorded before it is answered. Once a client has acted on a
                    // reply, the test is sure to find the command that caused it in Received().
                    // The lock covers just this step, as the actions below may sleep or block.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.push_back(line);
                }
                bool answered = false;
                for (size_t i = 0; i < m_steps.size() && !answered; ++i) {
                    // Steps are tried in their listed order and the first unused match wins. A
                    // longer prefix has to stand before a shorter one that it begins with, or the
                    // shorter step would take its command.
                    if (used[i] || line.rfind(m_steps[i].command, 0) != 0)
                        continue;
                    used[i] = true;
                    answered = true;
                    for (const std::string& action : m_steps[i].actions)
                        Act(action);
                }
                // Commands without a step still get an answer, or the client would wait for its
                // timeout. TYPE is accepted because transfers send it; anything else is refused
                // with 502, so a script needs to name just the commands whose answers matter.
                if (!answered)
                    Send(line.rfind("TYPE", 0) == 0 ? "200 ok\r\n" : "502 not scripted\r\n");
            }
        }
        // A script may end with its data connection or listener still open, for example when a
        // transfer was refused before "closedata".
        if (m_data != -1)
            close(m_data);
        if (m_pasv != -1)
            close(m_pasv);
        close(m_control);
    }

    std::vector<std::string> m_greeting;
    std::vector<Step> m_steps;
    int m_listener{-1};
    int m_port{0};
    int m_control{-1};
    int m_pasv{-1};
    int m_data{-1};
    // Written by the destructor on the test's thread and read by the server thread, hence atomic.
    // m_intruderClosed goes the other way.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_intruderClosed{false};
    sockaddr_in m_portAddress{};
    // Started in the constructor's body, not in the initializer list: m_mutex and m_received are
    // declared after it and have to exist before the thread uses them.
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_received;
};

using Steps = std::vector<CScriptedFtpServer::Step>;

// The logon of a server that knows nothing: USER, PASS, SYST and FEAT answered plainly.
Steps PlainLogon() {
    return {{"USER", {"331 password please"}},
            {"PASS", {"230 logged in"}},
            {"SYST", {"215 UNIX Type: L8"}},
            {"FEAT", {"211-Features:", " SIZE", "211 End"}},
            {"PWD", {"257 \"/\""}}};
}

// Appends the steps of a test to a common logon. The order counts because the first match wins: a
// step for "PWD" or "USER" in the second list is reached only after the one in the logon is used
// up.
Steps operator+(Steps a, const Steps& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FtpTest : public ::testing::Test {
protected:
    // Both stores outlive the engine that filled them. Without this, a test that provokes a
    // refused login or teaches the engine a server feature could change how the next test's
    // connection runs.
    void SetUp() override {
        CWharfsideEnginePrivate::ClearFailedLogins();
        CServerFeatures::Clear(); // a port of an earlier test's server may come again, with its findings
    }
    void TearDown() override {
        LaunchMainPort = 0;
        LaunchControllerId = 0;
        CWharfsideEnginePrivate::ClearFailedLogins();
    }
    static CServerRecord Server(int port, LogonTypeId logon = NORMAL) {
        CServerRecord server(FTP, UNIX, L"127.0.0.1", static_cast<unsigned int>(port), L"user", L"pass");
        server.SetLogonType(logon);
        // Just this logon type gets an account. A server that asks for one under another type
        // meets a client that has none to send, which the login test relies on.
        if (logon == ACCOUNT)
            server.SetAccount(L"acct");
        return server;
    }
    static void Passive(CEngineDriver& driver) {
        driver.Options().SetOptionNumber(OPTION_USEPASV, 1);
        // The scripted server takes one connection in its life, so a second attempt after a
        // failure would find nobody to answer it. With no reconnects the first result is the one
        // the test sees.
        driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 0);
    }
    // Switches the driver to passive mode as a side effect. A test for active mode has to run the
    // connect command itself.
    static int Connect(CEngineDriver& driver, int port, LogonTypeId logon = NORMAL) {
        Passive(driver);
        return driver.Run(CConnectCommand(Server(port, logon), false));
    }
};

TEST_F(FtpTest, RepliesAreAssembledFromSplitAndMultiLineInput) {
    // The greeting arrives cut inside its CR LF, a "1500" line counts as preliminary, a "231" line inside an
    // open "230-" reply does not close it, and a 5000-byte line arrives whole.
    std::string const longLine = "230-" + std::string(5000, 'x');
    // The "raw:" actions add no line end, so the CR and the LF leave in separate writes 50 ms
    // apart.
    CScriptedFtpServer server({"raw:220 hello\r", "sleep:50", "raw:\n"},
                              {{"USER", {"1500 wait for it", "331 password please"}},
                               {"PASS", {longLine, "231 inside", "230 logged in"}},
                               {"SYST", {"215 UNIX"}},
                               {"FEAT", {"500 no"}}});
    CEngineDriver driver;
    EXPECT_EQ(WH_REPLY_OK, Connect(driver, server.Port())) << driver.Log();
    EXPECT_TRUE(driver.HasLog(wxString(longLine)));
    EXPECT_TRUE(driver.HasLog(L"231 inside"));
    std::vector<std::string> const received = server.Received();
    // Stops the test before the indexing below if fewer lines arrived. More than four are fine,
    // since the engine may send further commands after FEAT.
    ASSERT_GE(received.size(), 4u);
    EXPECT_EQ("USER user", received[0]);
    EXPECT_EQ("PASS pass", received[1]);
    EXPECT_EQ("SYST", received[2]);
    EXPECT_EQ("FEAT", received[3]);
}

TEST_F(FtpTest, ALineBeyondTheLimitFailsVisibly) {
    // The 70000 bytes carry no line end, so the client can fail this reply only by its length and
    // not by anything it reads in a finished line.
    CScriptedFtpServer server({"raw:220-" + std::string(70000, 'y')}, {});
    CEngineDriver driver;
    EXPECT_NE(WH_REPLY_OK, Connect(driver, server.Port()));
    EXPECT_TRUE(driver.HasLogStartingWith(L"The server sent a reply line longer than")) << driver.Log();
}

TEST_F(FtpTest, MultiLineRepliesHaveALimit) {
    // The largest legal reply is read in pieces the owner takes in turn; one more line fails the connect.
    std::vector<std::string> greeting;
    // Fills the reply up to the limit with lines that leave it open. The legal case adds just the
    // closing "220 ready"; the failing one adds one more open line first. The expected message
    // puts the limit at 10000, so the line too many is number 10001.
    for (size_t i = 1; i <= CFtpReplyReader::maxMultilineLines; ++i)
        greeting.push_back("220-line " + std::to_string(i));
    {
        std::vector<std::string> legal = greeting;
        legal.push_back("220 ready");
        CScriptedFtpServer server(legal, PlainLogon());
        CEngineDriver driver;
        EXPECT_EQ(WH_REPLY_OK, Connect(driver, server.Port())) << driver.Log();
        // The 500 on top leave room for notifications that are queued before reading stops. The
        // point of the check is that the queue stays bounded while the owner is slow, not that it
        // hits an exact size.
        EXPECT_LE(driver.largestDrain, CWharfsideEnginePrivate::maxQueuedNotifications + 500);
    }
    greeting.push_back("220-one line too many");
    greeting.push_back("220 ready");
    CScriptedFtpServer server(greeting, PlainLogon());
    CEngineDriver driver;
    int const result = Connect(driver, server.Port());
    EXPECT_TRUE((result & WH_REPLY_ERROR) && (result & WH_REPLY_CRITICALERROR)) << result << driver.Log();
    EXPECT_TRUE(driver.HasLogStartingWith(L"The server sent a multi-line reply of more than 10000 lines"));
}

TEST_F(FtpTest, RawListingLogWaitsForTheOwner) {
    // Every line of a large listing becomes a log notification: the transfer stops reading while the owner
    // has not taken them, and the listing still arrives whole.
    std::string listing;
    // Makes about 2.3 MB of listing: up to 39 bytes a line, 60000 times. Each name carries its
    // number, so the checks below can ask for the very last line.
    for (int i = 0; i < 60000; ++i)
        listing += "-rw-r--r-- 1 u g 5 Jan 01 2020 f" + std::to_string(i) + "\r\n";
    CScriptedFtpServer server({"220 ready"}, PlainLogon() + Steps{{"CWD", {"250 ok"}},
                                                                  {"PASV", {"pasv"}},
                                                                  {"LIST", {"150 here", "data:" + listing,
                                                                            "closedata", "226 done"}}});
    CEngineDriver driver;
    driver.Options().SetOptionNumber(OPTION_LOGGING_RAWLISTING, 1);
    ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port()));
    // Gets a longer timeout than the default ten seconds because every one of the 60000 lines
    // passes through the notification queue and the event loop.
    EXPECT_EQ(WH_REPLY_OK, driver.Run(CListCommand(CServerPath(L"/dir"), wxString(), LIST_REFRESH),
                                      std::chrono::seconds(60)));
    EXPECT_TRUE(driver.HasLog(L"-rw-r--r-- 1 u g 5 Jan 01 2020 f59999"));
    // Counts the lines exactly, as finding the last one would not show whether lines in between
    // were lost or logged twice while reading was paused.
    EXPECT_EQ(60000, std::count_if(driver.logs.begin(), driver.logs.end(), [](const auto& line) {
                  return line.first == LogListing && line.second.StartsWith(L"-rw-r--r-- 1 u g 5 Jan 01 2020 f");
              }));
    EXPECT_LE(driver.largestDrain, CWharfsideEnginePrivate::maxQueuedNotifications + 500);
}

struct LogonCase {
    const char* name;
    LogonTypeId logon;
    Steps steps;
    int expected;
    std::vector<std::string> sent; // the login commands in order
};

TEST_F(FtpTest, LoginSequences) {
    // An account is sent only when the server asks with 332: the first case has one and does not
    // send it. A missing account and a refused password are critical failures, while a refused
    // user name is not.
    std::vector<LogonCase> const cases = {
        {"UserPassAccountDropped",
         ACCOUNT,
         {{"USER", {"331 pw"}}, {"PASS", {"230 in"}}, {"SYST", {"215 UNIX"}}, {"FEAT", {"500 no"}}},
         WH_REPLY_OK,
         {"USER user", "PASS pass", "SYST", "FEAT"}},
        {"UserAcceptedAlone",
         NORMAL,
         {{"USER", {"230 in"}}, {"SYST", {"215 UNIX"}}, {"FEAT", {"500 no"}}},
         WH_REPLY_OK,
         {"USER user", "SYST", "FEAT"}},
        {"AccountAsked",
         ACCOUNT,
         {{"USER", {"331 pw"}}, {"PASS", {"332 account"}}, {"ACCT", {"230 in"}}, {"SYST", {"215 UNIX"}},
          {"FEAT", {"500 no"}}},
         WH_REPLY_OK,
         {"USER user", "PASS pass", "ACCT acct", "SYST"}},
        {"AccountAskedWithoutOne",
         NORMAL,
         {{"USER", {"331 pw"}}, {"PASS", {"332 account"}}},
         WH_REPLY_ERROR | WH_REPLY_CRITICALERROR | WH_REPLY_DISCONNECTED,
         {"USER user", "PASS pass"}},
        {"PasswordRefused",
         NORMAL,
         {{"USER", {"331 pw"}}, {"PASS", {"530 no"}}},
         WH_REPLY_PASSWORDFAILED | WH_REPLY_DISCONNECTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR,
         {"USER user", "PASS pass"}},
        {"UserRefused", NORMAL, {{"USER", {"530 no"}}}, WH_REPLY_DISCONNECTED | WH_REPLY_ERROR, {"USER user"}},
    };
    for (LogonCase const& c : cases) {
        CScriptedFtpServer server({"220 ready"}, c.steps);
        CEngineDriver driver;
        // Compares the whole code, not single bits, so an added or missing critical or
        // disconnected flag fails the row too.
        EXPECT_EQ(c.expected, Connect(driver, server.Port(), c.logon)) << c.name << "\n" << driver.Log();
        std::vector<std::string> const received = server.Received();
        // The expected lines are the beginning of what the server received; commands that follow
        // the login are not looked at.
        for (size_t i = 0; i < c.sent.size(); ++i) {
            ASSERT_LT(i, received.size()) << c.name;
            EXPECT_EQ(c.sent[i], received[i]) << c.name;
        }
        // The log shows neither the password nor the account.
        EXPECT_EQ(std::string::npos, driver.Log().find("PASS pass")) << c.name;
        EXPECT_EQ(std::string::npos, driver.Log().find("acct")) << c.name;
        // A refused password must not lead to the message about a delayed further attempt.
        if (c.expected == (WH_REPLY_PASSWORDFAILED | WH_REPLY_DISCONNECTED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR)) {
            EXPECT_FALSE(driver.HasLogStartingWith(L"Delaying connection")) << c.name;
        }
    }
}

TEST_F(FtpTest, FeatLinesSetCapabilitiesAndOptsMlst) {
    // The "120" reply is preliminary, so the login has to wait for the "220". The feature lines
    // vary on purpose: "utf8" in lower case, "UTF8" with a trailing space, and MLST facts of which
    // some carry a star.
    CScriptedFtpServer server({"120 soon", "220 ready"},
                              {{"USER", {"331 pw"}},
                               {"PASS", {"230 in"}},
                               {"SYST", {"215 UNIX"}},
                               {"FEAT",
                                {"211-Features:", " utf8", " MLST type*;size*;modify*;perm;unique;", " MODE Z DEFLATE",
                                 " MDTM", " REST STREAM", " UTF8 ", "211 End"}},
                               {"OPTS UTF8 ON", {"200 ok"}},
                               {"OPTS MLST", {"200 ok"}}});
    CEngineDriver driver;
    ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port())) << driver.Log();
    // Features are looked up by server and not through the engine, so an equal record built here
    // finds what the connection learned.
    CServerRecord const record = Server(server.Port());
    wxString facts;
    EXPECT_EQ(yes, CServerFeatures::GetCapability(record, cap_mlsd, &facts));
    EXPECT_EQ(L"type*;size*;modify*;perm;unique;", facts);
    EXPECT_EQ(yes, CServerFeatures::GetCapability(record, cap_utf8));
    EXPECT_EQ(no, CServerFeatures::GetCapability(record, cap_clnt));
    EXPECT_EQ(yes, CServerFeatures::GetCapability(record, cap_mode_z));
    EXPECT_EQ(yes, CServerFeatures::GetCapability(record, cap_rest_stream));
    EXPECT_EQ(no, CServerFeatures::GetCapability(record, cap_timezone_offset));
    std::vector<std::string> const received = server.Received();
    // The request leaves out the stars and the "unique" fact. CLNT is not sent because the server
    // did not list it, which matches the "no" for cap_clnt above.
    EXPECT_NE(received.end(), std::find(received.begin(), received.end(), "OPTS MLST type;size;modify;perm;"));
    EXPECT_EQ(received.end(), std::find(received.begin(), received.end(), "CLNT Wharfside"));
}

TEST_F(FtpTest, SshGreetingFailsCritically) {
    CScriptedFtpServer server({"SSH-2.0-OpenSSH_9.2"}, {});
    CEngineDriver driver;
    int const result = Connect(driver, server.Port());
    EXPECT_EQ(WH_REPLY_CRITICALERROR, result & WH_REPLY_CRITICALERROR) << driver.Log();
    EXPECT_TRUE(driver.HasLog(L"Cannot establish FTP connection to an SFTP server. Please select proper protocol."));
    // The wrong protocol is recognised from the greeting alone, so not even USER goes out.
    EXPECT_TRUE(server.Received().empty());
}

// A server that does not speak TLS gets no login: FTPES asks "AUTH TLS", then "AUTH SSL", and gives up when
// both are refused; FTPS fails in the handshake on a clear-text greeting.
TEST_F(FtpTest, SecureProtocolsSendNoLoginToAServerWithoutTls) {
    // USER has a step although no login is expected: if the client did send one, it would be
    // answered and the login would go on, which makes the mistake plain in the received lines. The
    // "334" row shows that an intermediate reply to AUTH counts as a refusal.
    struct {
        ProtocolId protocol;
        Steps steps;
        std::vector<std::string> received;
        const wchar_t* log;
    } const cases[] = {
        {FTPES,
         {{"AUTH TLS", {"500 unknown command"}}, {"AUTH SSL", {"504 not here"}}, {"USER", {"331 pw"}}},
         {"AUTH TLS", "AUTH SSL"},
         L"The server refused FTP over TLS (\"AUTH TLS\" and \"AUTH SSL\"); the login was not sent"},
        {FTPES,
         {{"AUTH TLS", {"431 not now"}}, {"AUTH SSL", {"334 ADAT=abc"}}, {"USER", {"331 pw"}}},
         {"AUTH TLS", "AUTH SSL"},
         L"The server refused FTP over TLS (\"AUTH TLS\" and \"AUTH SSL\"); the login was not sent"},
        {FTPS, {{"USER", {"331 pw"}}}, {}, nullptr},
    };
    for (auto const& c : cases) {
        CScriptedFtpServer server({"220 ready"}, c.steps);
        CEngineDriver driver;
        Passive(driver);
        CServerRecord record(c.protocol, UNIX, L"127.0.0.1", static_cast<unsigned int>(server.Port()), L"user",
                             L"pass");
        int const result = driver.Run(CConnectCommand(record, false));
        EXPECT_EQ(WH_REPLY_CRITICALERROR, result & WH_REPLY_CRITICALERROR) << driver.Log();
        if (c.log)
            EXPECT_TRUE(driver.HasLog(c.log)) << driver.Log();
        else
            EXPECT_TRUE(driver.HasLogStartingWith(L"TLS handshake failed: ")) << driver.Log();
        // A login sent by mistake could still be on its way when the connect ends. This gives it
        // time to reach the server before the received lines are compared.
        RunEventsFor(100ms);
        std::vector<std::string> received;
        for (std::string const& line : server.Received()) {
            // Only commands that matter are kept. On the FTPS connection the client sends binary
            // handshake data, which the server would record as a line if it happened to hold a CR
            // LF.
            if (line.rfind("AUTH", 0) == 0 || line.rfind("USER", 0) == 0 || line.rfind("PASS", 0) == 0)
                received.push_back(line);
        }
        EXPECT_EQ(c.received, received) << driver.Log();
    }
}

// The order in which the final reply and the end of the data arrive does not matter; a 226 without a 150 is a
// refused command.
struct JoinCase {
    const char* name;
    std::vector<std::string> listActions;
    int expected;
};

TEST_F(FtpTest, RawTransferJoinsRepliesAndDataEnd) {
    std::string const line = "-rw-r--r-- 1 u g 5 Jan 01 2020 a.txt\r\n";
    // The 100 ms pauses separate the events, so the client handles the first before the second
    // arrives. Success takes all three parts in any of these orders: a 150, a good final reply and
    // the end of the data. A 451 after complete data still fails.
    std::vector<JoinCase> const cases = {
        {"FinalAfterDataEnd", {"150 here", "data:" + line, "closedata", "sleep:100", "226 done"}, WH_REPLY_OK},
        {"FinalBeforeDataEnd", {"150 here", "226 done", "sleep:100", "data:" + line, "closedata"}, WH_REPLY_OK},
        {"DataEndBeforePreliminary", {"data:" + line, "closedata", "sleep:100", "150 here", "226 done"}, WH_REPLY_OK},
        {"FinalWithoutPreliminary", {"226 done"}, WH_REPLY_ERROR},
        {"FailureAfterPreliminary", {"150 here", "data:" + line, "closedata", "451 aborted"}, WH_REPLY_ERROR},
    };
    for (JoinCase const& c : cases) {
        CScriptedFtpServer server({"220 ready"},
                                  PlainLogon() + Steps{{"CWD", {"250 ok"}}, {"PASV", {"pasv"}}, {"LIST", c.listActions}});
        CEngineDriver driver;
        ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port())) << c.name;
        // LIST_REFRESH asks the server for the listing; the reply actions under test are reached
        // only if a LIST is really sent.
        int const result = driver.Run(CListCommand(CServerPath(L"/dir"), wxString(), LIST_REFRESH));
        EXPECT_EQ(c.expected, result) << c.name << "\n" << driver.Log();
    }
}

TEST_F(FtpTest, MissingFilesAreNotFound) {
    // "550 No files found." to a LIST is an empty directory, not a failure.
    CScriptedFtpServer server({"220 ready"}, PlainLogon() + Steps{{"CWD", {"250 ok"}},
                                                                  {"PASV", {"pasv"}},
                                                                  {"LIST", {"550 No files found."}}});
    CEngineDriver driver;
    ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port()));
    EXPECT_EQ(WH_REPLY_OK, driver.Run(CListCommand(CServerPath(L"/empty"), wxString(), LIST_REFRESH))) << driver.Log();
}

// Download outcomes: a target that existed before keeps its content unless the transfer succeeds; received
// bytes of a new target are kept for a resume; nothing is left of a new target that got nothing.
struct DownloadCase {
    const char* name;
    bool existing;
    std::vector<std::string> retrActions;
    int expected;
    const char* content; // what the target holds afterwards, or nullptr for no file
};

TEST_F(FtpTest, DownloadOutcomes) {
    // "ab" is a part of the file: a new target keeps it, while an existing one must still hold
    // "old". The refused case is the only one with the critical flag.
    std::vector<DownloadCase> const cases = {
        {"NewSuccess", false, {"150 here", "data:abc", "closedata", "226 ok"}, WH_REPLY_OK, "abc"},
        {"NewFailureKeepsBytes", false, {"150 here", "data:ab", "closedata", "451 lost"}, WH_REPLY_ERROR, "ab"},
        {"NewRefusedLeavesNothing", false, {"550 no such file"}, WH_REPLY_ERROR | WH_REPLY_CRITICALERROR, nullptr},
        {"ExistingSuccessReplaces", true, {"150 here", "data:abc", "closedata", "226 ok"}, WH_REPLY_OK, "abc"},
        {"ExistingFailureKeepsOld", true, {"150 here", "data:ab", "closedata", "451 lost"}, WH_REPLY_ERROR, "old"},
    };
    for (DownloadCase const& c : cases) {
        CTempDir dir;
        std::string const target = dir.Path() + "/target";
        if (c.existing)
            WriteWholeFile(target, "old");
        // PASV appears twice because a step serves one command: the first opens the listener for
        // the directory listing, the second the one for the file. The listing is empty and so
        // tells nothing about the file, which leaves SIZE and MDTM to ask.
        CScriptedFtpServer server({"220 ready"}, PlainLogon() + Steps{{"CWD", {"250 ok"}},
                                                                      {"PASV", {"pasv"}},
                                                                      {"LIST", {"150 here", "closedata", "226 ok"}},
                                                                      {"SIZE", {"213 3"}},
                                                                      {"MDTM", {"550 no"}},
                                                                      {"PASV", {"pasv"}},
                                                                      {"RETR", c.retrActions}});
        CEngineDriver driver;
        ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port())) << c.name;
        CCargoholdCommand const command(wxString(target), CServerPath(L"/dir"), L"file", true);
        int result = -1;
        if (!c.existing)
            result = driver.Run(command);
        else {
            // The owner is asked first; overwrite.
            ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(command));
            ASSERT_TRUE(driver.WaitForRequest()) << c.name << driver.Log();
            // The driver goes on owning the request; the engine is handed the same object back
            // with the answer filled in.
            auto* const request = static_cast<CFileExistsNotification*>(driver.requests.back().get());
            request->overwriteAction = CFileExistsNotification::overwrite;
            driver.Engine().SetAsyncRequestReply(request);
            int commandId = 0;
            ASSERT_TRUE(driver.WaitForOperation(result, commandId)) << c.name;
        }
        EXPECT_EQ(c.expected, result) << c.name << "\n" << driver.Log();
        if (c.content)
            EXPECT_EQ(c.content, ReadWholeFile(target)) << c.name;
        else
            EXPECT_FALSE(FileExists(target)) << c.name;
        // Counts everything in the directory, so a temporary file left beside the target would
        // fail the check even when the target itself is right.
        EXPECT_EQ(FileExists(target) ? 1u : 0u, ListDirectory(dir.Path()).size()) << c.name;
    }
}

TEST_F(FtpTest, ALocalFileThatCannotBeWrittenIsALocalWriteFailureWithTheSystemsReason) {
    // Below a regular file nothing can be made ("Not a directory", also for root). The first download ends
    // through a notification, the second, with the directory current and cached, inside Command; both carry the
    // write-failed bits, so that the queue does not try again, and the system's reason, and no RETR is sent.
    CTempDir dir;
    WriteWholeFile(dir.Path() + "/blocker", "a file");
    std::string const target = dir.Path() + "/blocker/target";
    CScriptedFtpServer server({"220 ready"}, PlainLogon() + Steps{{"CWD", {"250 ok"}},
                                                                  {"PASV", {"pasv"}},
                                                                  {"LIST", {"150 here", "closedata", "226 ok"}}});
    CEngineDriver driver;
    ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port()));
    int const writeFailed = WH_REPLY_WRITEFAILED | WH_REPLY_CRITICALERROR | WH_REPLY_ERROR;
    // Taken from the system rather than written out, so the comparison holds whatever wording the
    // C library uses for this error.
    wxString const reason(std::strerror(ENOTDIR));

    EXPECT_EQ(writeFailed, driver.Run(CCargoholdCommand(wxString(target), CServerPath(L"/"), L"file", true)))
        << driver.Log();
    // The connect was the first operation and this download the second.
    ASSERT_EQ(driver.operations.size(), 2u);
    EXPECT_EQ(driver.operations.back().reason, reason);
    EXPECT_TRUE(driver.HasLog(wxString::Format(L"Failed to open \"%s\" for writing: %s", target, reason)))
        << driver.Log();

    // The first download already made the directory current and cached its listing, so nothing has
    // to be asked of the server and the failure comes back as Command's own result. The count of
    // operations stays at 2 because no notification follows.
    EXPECT_EQ(writeFailed,
              driver.Engine().Command(CCargoholdCommand(wxString(target), CServerPath(L"/"), L"other", true)))
        << driver.Log();
    EXPECT_EQ(driver.Engine().GetFailureReason(), reason);
    EXPECT_EQ(driver.operations.size(), 2u) << "ended inside Command";
    for (const std::string& line : server.Received())
        EXPECT_NE(line.rfind("RETR", 0), 0u) << line;
    EXPECT_FALSE(FileExists(target));
}

TEST_F(FtpTest, RefusedResumeOfAHugeFileIsACriticalFailure) {
    // The server is known not to resume beyond 4 GiB: the resume fails at once, and as a failure, so that the
    // queue does not try again.
    CTempDir dir;
    std::string const target = dir.Path() + "/huge";
    WriteWholeFile(target, "");
    // Extends the empty file to 5368709120 bytes without writing them, so the test needs hardly
    // any disk space where the file system keeps holes. The server reports ten bytes more, which
    // leaves something to resume at an offset beyond 4294967296.
    ASSERT_EQ(0, truncate(target.c_str(), (std::int64_t{5} << 30)));
    CScriptedFtpServer server({"220 ready"}, PlainLogon() + Steps{{"CWD", {"250 ok"}},
                                                                  {"PASV", {"pasv"}},
                                                                  {"LIST", {"150 here", "closedata", "226 ok"}},
                                                                  {"SIZE", {"213 5368709130"}},
                                                                  {"MDTM", {"550 no"}}});
    CEngineDriver driver;
    ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port()));
    // Set under an equal server record, since the capability is stored by server and the fixture
    // has cleared it before the test.
    CServerFeatures::SetCapability(Server(server.Port()), cap_resume_4gb_bug, yes);
    ASSERT_EQ(WH_REPLY_WOULDBLOCK,
              driver.Engine().Command(CCargoholdCommand(wxString(target), CServerPath(L"/dir"), L"huge", true)));
    ASSERT_TRUE(driver.WaitForRequest()) << driver.Log();
    auto* const request = static_cast<CFileExistsNotification*>(driver.requests.back().get());
    // With the size known to both sides, choosing to resume is what makes the engine look at the 4
    // GB capability; overwriting would start at offset 0.
    request->overwriteAction = CFileExistsNotification::resume;
    driver.Engine().SetAsyncRequestReply(request);
    int result = -1, commandId = 0;
    ASSERT_TRUE(driver.WaitForOperation(result, commandId)) << driver.Log();
    EXPECT_EQ(WH_REPLY_ERROR | WH_REPLY_CRITICALERROR, result & (WH_REPLY_ERROR | WH_REPLY_CRITICALERROR))
        << driver.Log();
    EXPECT_TRUE(driver.HasLog(L"Server does not support resume of files > 4 GB.")) << driver.Log();
}

TEST_F(FtpTest, PassiveReplyNamingAnotherHostGoesToTheServerAndSaysSo) {
    struct Case {
        // The four address numbers as they stand in the reply, separated by commas; the server
        // adds the port of its real listener.
        const char* numbers;
        int fallbackMode;
        const wchar_t* logged;
    };
    // One row names a public-looking address under mode 0, the other a private one under mode 1.
    // Both have to end at the server's own address with the same message.
    const std::vector<Case> cases = {
        {"203,0,113,5", 0, L"Server sent passive reply naming another host (203.0.113.5). Using server address "
                           L"127.0.0.1 instead."},
        {"10,1,2,3", 1, L"Server sent passive reply naming another host (10.1.2.3). Using server address 127.0.0.1 "
                        L"instead."},
    };
    for (const Case& c : cases) {
        CScriptedFtpServer server({"220 ready"},
                                  PlainLogon() + Steps{{"CWD", {"250 ok"}},
                                                       {"PASV", {std::string("pasvas:") + c.numbers}},
                                                       {"LIST", {"150 here", "data:-rw-r--r-- 1 u g 5 Jan 01 2020 a\r\n",
                                                                 "closedata", "226 done"}}});
        CEngineDriver driver;
        driver.Options().SetOptionNumber(OPTION_PASVREPLYFALLBACKMODE, c.fallbackMode);
        ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port()));
        EXPECT_EQ(WH_REPLY_OK, driver.Run(CListCommand(CServerPath(L"/dir"), wxString(), LIST_REFRESH)))
            << c.numbers << driver.Log();
        EXPECT_TRUE(driver.HasLog(c.logged)) << c.numbers << driver.Log();
        EXPECT_FALSE(driver.HasLogStartingWith(L"Server sent passive reply with unroutable address")) << c.numbers;
    }
}

// The steps for "CWD /a/b" and "CWD /a" depend on their order: the longer prefix stands first, or
// "CWD /a" would take the first command. "CWD /a/b" is there twice, refused before the directory
// is made and accepted afterwards.
TEST_F(FtpTest, SizeMdtmAndMkdirReplies) {
    // "213 1234abc" reads 1234; an MDTM reply is UTC; MKD of an existing directory counts as made.
    CScriptedFtpServer server({"220 ready"},
                              PlainLogon() + Steps{{"CWD /a/b", {"550 no"}},
                                                   {"CWD /a", {"250 ok"}},
                                                   {"MKD b", {"550 Directory already exists"}},
                                                   {"CWD /a/b", {"250 ok"}},
                                                   {"MKD c", {"257 made"}}});
    CEngineDriver driver;
    ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port()));
    EXPECT_EQ(WH_REPLY_OK, driver.Run(CMkdirCommand(CServerPath(L"/a/b/c")))) << driver.Log();
    std::vector<std::string> const received = server.Received();
    // The login commands come first, so just the last five lines are compared. They show the way
    // up to a parent that exists, and then down again one directory at a time.
    std::vector<std::string> const tail(received.end() - 5, received.end());
    EXPECT_EQ((std::vector<std::string>{"CWD /a/b", "CWD /a", "MKD b", "CWD /a/b", "MKD c"}), tail);
}

TEST_F(FtpTest, LineBreaksInNamesAreNeverSent) {
    CScriptedFtpServer server({"220 ready"},
                              PlainLogon() + Steps{{"CWD", {"250 ok"}}, {"CWD", {"250 ok"}}, {"RNFR", {"350 ready"}}});
    CEngineDriver driver;
    ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port()));
    // The command classes differ, so the table holds them through pointers to their common base.
    // Each one hides its line break in another place: a raw line, a directory, a file to delete,
    // the new name of a rename and a file whose mode is changed.
    struct {
        std::unique_ptr<CCommand> command;
    } commands[] = {
        {std::make_unique<CRawCommand>(L"NOOP\r\nDELE x")},
        {std::make_unique<CMkdirCommand>(CServerPath(L"/new\ndir"))},
        {std::make_unique<CDeleteCommand>(CServerPath(L"/d"), std::vector<wxString>{L"a\rb"})},
        {std::make_unique<CRenameCommand>(CServerPath(L"/d"), L"a", CServerPath(L"/d"), L"b\nc")},
        {std::make_unique<CChmodCommand>(CServerPath(L"/d"), L"a", L"600\r\nDELE a")},
    };
    for (auto& c : commands) {
        int const result = driver.Run(*c.command);
        // The code carries no disconnected flag: the command is refused, but the connection stays
        // up and serves the next row.
        EXPECT_EQ(WH_REPLY_INTERNALERROR | WH_REPLY_ERROR, result) << driver.Log();
    }
    for (std::string const& line : server.Received()) {
        EXPECT_EQ(std::string::npos, line.find("DELE")) << line;
        // A rename takes two commands. RNFR with the plain old name may go out, and the script
        // even answers it with 350, but the RNTO with the line break must not follow.
        EXPECT_EQ(std::string::npos, line.find("RNTO")) << line;
    }
    // One message for each of the five commands, so none was refused for another reason or
    // reported twice.
    EXPECT_EQ(5, driver.CountLog(L"Refusing to send a command that contains a line break or a zero byte"));
}

TEST_F(FtpTest, ActiveModeAcceptsOnlyTheServer) {
    // The listener is on the control connection's local address; a connection from another address is closed
    // and the listener goes on waiting for the server.
    std::string const line = "-rw-r--r-- 1 u g 5 Jan 01 2020 a.txt\r\n";
    // The prefix "PORT 127,0,0,1," matches only if the client announces its loopback address; any
    // other address would get 502. The intruder connects before the real data does, so the listing
    // succeeds only if the listener survives the rejected connection.
    CScriptedFtpServer server({"220 ready"}, PlainLogon() + Steps{{"CWD", {"250 ok"}},
                                                                  {"PORT 127,0,0,1,", {"200 ok"}},
                                                                  {"LIST", {"150 here", "intruder", "portdata:" + line,
                                                                            "226 done"}}});
    CEngineDriver driver;
    driver.Options().SetOptionNumber(OPTION_RECONNECTCOUNT, 0);
    // Runs the connect command directly because Connect() would turn passive mode on.
    ASSERT_EQ(WH_REPLY_OK, driver.Run(CConnectCommand(Server(server.Port()), false)));
    EXPECT_EQ(WH_REPLY_OK, driver.Run(CListCommand(CServerPath(L"/dir"), wxString(), LIST_REFRESH))) << driver.Log();
    EXPECT_TRUE(server.IntruderClosed());
    EXPECT_TRUE(driver.HasLogStartingWith(L"Rejected data connection from 127.0.0.2")) << driver.Log();
    // Addresses are compared by meaning and not as text: an IPv4 address equals its form mapped
    // into IPv6, and a short IPv6 address equals the long one in brackets.
    EXPECT_TRUE(CTransferSocket::IsSamePeer(L"127.0.0.1", L"::ffff:127.0.0.1"));
    EXPECT_TRUE(CTransferSocket::IsSamePeer(L"::1", L"[0:0:0:0:0:0:0:1]"));
    EXPECT_FALSE(CTransferSocket::IsSamePeer(L"127.0.0.1", L"127.0.0.2"));
}

// Sets the process's time zone for the lifetime of the object.
class CTimezone {
public:
    explicit CTimezone(const char* zone) {
        // The old value is copied into a string before setenv runs, as the pointer from getenv may
        // no longer be valid after the variable changes.
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        // Makes the C library read TZ again; changing the variable alone need not affect later
        // conversions to local time.
        tzset();
    }
    ~CTimezone() {
        // An unset TZ and an empty one mean different things to the C library, so the variable is
        // removed again if it was not there before.
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had{};
    std::string m_old;
};

TEST_F(FtpTest, ServerClockOffsetMovesListingTimesToTheTrueTime) {
    // The server lists in its local time, two hours ahead of UTC, and answers MDTM in UTC: the file changed at
    // 2024-01-02 03:04:05 UTC. Wherever the client is, the listing shows that moment (to the minute).
    for (const char* zone : {"UTC0", "JST-9", "EST5"}) {
        // Declared before the server and the driver, so both are gone when the old zone comes
        // back.
        CTimezone const timezone(zone);
        Steps const steps = {{"USER", {"331 password please"}},
                             {"PASS", {"230 logged in"}},
                             {"SYST", {"215 Windows_NT"}},
                             {"FEAT", {"211-Features:", " MDTM", " SIZE", "211 End"}},
                             {"PWD", {"257 \"/dir\""}},
                             {"CWD", {"250 ok"}},
                             {"PASV", {"pasv"}},
                             {"LIST", {"150 here", "data:01-02-24  05:04AM                    5 file.txt\r\n",
                                       "closedata", "226 done"}},
                             {"MDTM file.txt", {"213 20240102030405"}}};
        CScriptedFtpServer server({"220 ready"}, steps);
        CEngineDriver driver;
        ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port())) << zone;
        ASSERT_EQ(WH_REPLY_OK, driver.Run(CListCommand(CServerPath(L"/dir"), wxString(), LIST_REFRESH)))
            << zone << driver.Log();
        CDirListing listing;
        ASSERT_EQ(0, driver.Engine().CacheLookup(CServerPath(L"/dir"), listing)) << zone << driver.Log();
        ASSERT_EQ(1u, listing.GetEntryCount()) << zone;
        // 1704164640 is 2024-01-02 03:04:00 UTC. The listing says 05:04, and MDTM gives 03:04:05
        // for the same file; without the seconds the difference is two hours, the 7200 in the log.
        // Taking it off the listed time gives 03:04, with no seconds since the listing has none.
        EXPECT_EQ(1704164640, static_cast<long long>(listing[0].time.GetTicks())) << zone << "\n"
                                                                                   << driver.Log();
        EXPECT_TRUE(driver.HasLogStartingWith(L"Timezone offsets: Server: 7200 seconds.")) << zone;
    }
}

struct ProxySequenceCase {
    const char* name;
    int type;
    const wchar_t* custom;
    std::vector<std::string> sent;
};

TEST_F(FtpTest, FtpProxyLoginSequences) {
    // In the custom sequence %s and %w stand for the proxy's user and password, and %u, %h and %p
    // for those of the real server and its host. The line of blanks sends nothing.
    std::vector<ProxySequenceCase> const cases = {
        {"UserAtHost", 1, L"", {"USER proxyuser", "PASS proxypass", "USER user@example.org", "PASS pass"}},
        {"Site", 2, L"", {"USER proxyuser", "PASS proxypass", "SITE example.org", "USER user", "PASS pass"}},
        {"Open", 3, L"", {"USER proxyuser", "PASS proxypass", "OPEN example.org", "USER user", "PASS pass"}},
        {"Custom", 4, L"USER %s\nPASS %w\n  \nUSER %u@%h\nPASS %p",
         {"USER proxyuser", "PASS proxypass", "USER user@example.org", "PASS pass"}},
    };
    for (ProxySequenceCase const& c : cases) {
        // Every login command is answered 331 but the last, so the whole sequence goes out.
        Steps steps;
        // The whole command is used as the prefix, so a login line that differs from the expected
        // one gets 502 and the sequence breaks off. The bound is written as i + 1 < size so that
        // nothing is subtracted from an unsigned size.
        for (size_t i = 0; i + 1 < c.sent.size(); ++i)
            steps.push_back({c.sent[i], {"331 go on"}});
        steps.push_back({c.sent.back(), {"230 in"}});
        steps.push_back({"SYST", {"215 UNIX"}});
        steps.push_back({"FEAT", {"500 no"}});
        CScriptedFtpServer server({"220 proxy ready"}, steps);
        CEngineDriver driver;
        COptionsBase& options = driver.Options();
        options.SetOptionNumber(OPTION_FTP_PROXY_TYPE, c.type);
        options.SetOptionText(OPTION_FTP_PROXY_HOST, wxString::Format(L"127.0.0.1:%d", server.Port()));
        options.SetOptionText(OPTION_FTP_PROXY_USER, L"proxyuser");
        options.SetOptionText(OPTION_FTP_PROXY_PASS, L"proxypass");
        options.SetOptionText(OPTION_FTP_PROXY_CUSTOMLOGINSEQUENCE, c.custom);
        options.SetOptionNumber(OPTION_RECONNECTCOUNT, 0);
        // The real server is only a name in the login commands. The connection goes to the proxy
        // address set in the options, which is the scripted server.
        CServerRecord record(FTP, UNIX, L"example.org", 21, L"user", L"pass");
        record.SetLogonType(NORMAL);
        EXPECT_EQ(WH_REPLY_OK, driver.Run(CConnectCommand(record, false))) << c.name << "\n" << driver.Log();
        std::vector<std::string> received = server.Received();
        // Cuts off SYST and whatever follows the login. The smaller of the two sizes is used
        // because resize would otherwise fill a short list with empty strings.
        received.resize(std::min(received.size(), c.sent.size()));
        EXPECT_EQ(c.sent, received) << c.name;
        EXPECT_FALSE(driver.HasLog(L"PASS proxypass")) << c.name; // the proxy password is masked too
    }
}

TEST_F(FtpTest, SizeAndMdtmRepliesReachTheFileExistsRequestAndTheFileTime) {
    // Without a listing the file is asked about: "213 1234abc" reads 1234; an MDTM time is UTC, and with
    // option 22 the download gets it as its time.
    CTempDir dir;
    std::string const target = dir.Path() + "/target";
    WriteWholeFile(target, "old");
    CScriptedFtpServer server({"220 ready"}, PlainLogon() + Steps{{"CWD", {"250 ok"}},
                                                                  {"PASV", {"pasv"}},
                                                                  {"LIST", {"550 not allowed"}},
                                                                  {"SIZE", {"213 1234abc"}},
                                                                  {"MDTM", {"213 20240131235959"}},
                                                                  {"PASV", {"pasv"}},
                                                                  {"RETR", {"150 here", "data:new", "closedata",
                                                                            "226 ok"}}});
    CEngineDriver driver;
    driver.Options().SetOptionNumber(OPTION_PRESERVE_TIMESTAMPS, 1);
    ASSERT_EQ(WH_REPLY_OK, Connect(driver, server.Port()));
    CCargoholdCommand const command(wxString(target), CServerPath(L"/dir"), L"file", true);
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(command));
    ASSERT_TRUE(driver.WaitForRequest()) << driver.Log();
    auto* const request = static_cast<CFileExistsNotification*>(driver.requests.back().get());
    EXPECT_EQ(1234, request->remoteSize);
    // The request carries the time in milliseconds, while st_mtime below counts seconds, hence
    // 1706745599000 here and 1706745599 there for the same moment.
    EXPECT_EQ(1706745599000LL, request->remoteTime); // 2024-01-31 23:59:59 UTC
    request->overwriteAction = CFileExistsNotification::overwrite;
    driver.Engine().SetAsyncRequestReply(request);
    int result = -1;
    int commandId = 0;
    ASSERT_TRUE(driver.WaitForOperation(result, commandId));
    EXPECT_EQ(WH_REPLY_OK, result) << driver.Log();
    EXPECT_EQ("new", ReadWholeFile(target));
    struct stat st {};
    // Read only after the operation has ended, since the file's time has to survive the last write
    // to it.
    ASSERT_EQ(0, stat(target.c_str(), &st));
    EXPECT_EQ(1706745599, st.st_mtime);
}

TEST_F(FtpTest, InteractiveLogonAsksWithTheChallengeBeforeSendingThePassword) {
    CScriptedFtpServer server({"220 ready"}, {{"USER", {"331-Challenge: 4711", "331 Response please"}},
                                              {"PASS", {"230 in"}},
                                              {"SYST", {"215 UNIX"}},
                                              {"FEAT", {"500 no"}}});
    CEngineDriver driver;
    Passive(driver);
    CServerRecord record = Server(server.Port(), INTERACTIVE);
    // The command cannot finish by itself: the engine stops after the reply to USER and waits for
    // a password from its owner, so the test takes the request and answers it.
    ASSERT_EQ(WH_REPLY_WOULDBLOCK, driver.Engine().Command(CConnectCommand(record, false)));
    ASSERT_TRUE(driver.WaitForRequest()) << driver.Log();
    auto* const request = static_cast<CInteractiveLoginNotification*>(driver.requests.back().get());
    // Both lines of the reply are kept with their codes and joined by a line feed, so the user
    // sees the full challenge and not just its last line.
    EXPECT_EQ(L"331-Challenge: 4711\n331 Response please", request->GetChallenge());
    EXPECT_EQ(1u, server.Received().size()); // no PASS before the answer
    // The answer goes into the server record inside the request, and passwordSet tells the engine
    // that one was given. The record in the connect command still holds "pass"; the PASS line
    // checked below shows that the new password is the one used.
    request->server.SetUser(L"user", L"one-time");
    request->passwordSet = true;
    driver.Engine().SetAsyncRequestReply(request);
    int result = -1;
    int commandId = 0;
    ASSERT_TRUE(driver.WaitForOperation(result, commandId));
    EXPECT_EQ(WH_REPLY_OK, result) << driver.Log();
    std::vector<std::string> const received = server.Received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ("PASS one-time", received[1]);
    EXPECT_FALSE(driver.HasLog(L"PASS one-time"));
}

} // namespace

} // namespace ftpcontrolsocket_test
