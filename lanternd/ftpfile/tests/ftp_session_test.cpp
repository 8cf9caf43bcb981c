#include "ftpfile/filesystem.h"
#include "tests/session_fixture.h"

#include <boost/asio/post.hpp>

#include <csignal>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace ftptest;

namespace {

// One dialogue on a fresh connection: each command line (sent with CR LF) and the exact reply it must get.
// "{root}" in a reply stands for the account's root path.
struct step {
    std::string command;
    std::string reply;
};
struct dialogue {
    const char* name;
    const char* user; // logged in first unless empty
    std::vector<step> steps;
};

const std::vector<dialogue> dialogues = {
    {"login with any password for the anonymous account",
     "",
     {{"USER anonymous", "331 Please enter password"},
      {"PASS anything at all", "230 Login successful, /"},
      {"PASS again", "503 Please specify username first"},
      {"PWD", "257 \"/\""}}},
    {"empty user name is the anonymous account",
     "",
     {{"USER", "501 Please provide username"}, {"PASS", "230 Login successful, /"}}},
    {"ftp names the anonymous account",
     "",
     {{"USER ftp", "331 Please enter password"}, {"PASS x", "230 Login successful, /"}}},
    {"PASS without USER", "", {{"PASS pw", "503 Please specify username first"}}},
    {"wrong password, case-sensitive password and names",
     "",
     {{"USER reader", "331 Please enter password"},
      {"PASS RPW", "530 Failed to log in"},
      {"PWD", "550 Not logged in"},
      {"USER Reader", "331 Please enter password"},
      {"PASS rpw", "530 Failed to log in"},
      {"USER reader", "331 Please enter password"},
      {"PASS rpw ", "530 Failed to log in"}}},
    {"an unrecognised verb between USER and PASS keeps the login sequence",
     "",
     {{"USER reader", "331 Please enter password"},
      {"XYZZY", "500 Unrecognized command"},
      {"PASS rpw", "230 Login successful, /"}}},
    {"USER logs out and resets the working directory",
     "anonymous",
     {{"CWD docs", "250 Working directory changed to /docs"},
      {"USER anonymous", "331 Please enter password"},
      {"PWD", "550 Not logged in"},
      {"USER anonymous", "331 Please enter password"},
      {"PASS x", "230 Login successful, /"},
      {"PWD", "257 \"/\""}}},
    {"verbs that need a login",
     "",
     {{"PASV", "530 Not logged in"},
      {"LIST", "530 Not logged in"},
      {"NLST", "530 Not logged in"},
      {"RETR plain.txt", "530 Not logged in"},
      {"STOR x", "530 Not logged in"},
      {"APPE x", "530 Not logged in"},
      {"CWD docs", "530 Not logged in"},
      {"CDUP", "530 Not logged in"},
      {"DELE plain.txt", "530 Not logged in"},
      {"RMD docs", "530 Not logged in"},
      {"MKD x", "530 Not logged in"},
      {"RNFR plain.txt", "530 Not logged in"},
      {"RNTO x", "530 Not logged in"},
      {"SIZE plain.txt", "530 Not logged in"},
      {"TYPE I", "530 Not logged in"},
      {"PWD", "550 Not logged in"}}},
    {"verbs with a fixed reply, in any case",
     "",
     {{"ACCT x", "500 Unsupported command"},
      {"STRU F", "500 Unsupported command"},
      {"MODE S", "500 Unsupported command"},
      {"REIN", "502 Unsupported command"},
      {"PORT 127,0,0,1,4,1", "500 FTP active mode is not supported by this server"},
      {"SITE CHMOD 777 x", "500 Command not implemented"},
      {"ALLO 10", "500 Command not implemented"},
      {"STOU", "500 Command not implemented"},
      {"HELP", "502 Command not implemented"},
      {"STAT", "502 Command not implemented"},
      {"ABOR", "502 Command not implemented"},
      {"REST 100", "502 Command not implemented"},
      {"SYST", "215 UNIX"},
      {"noop", "200 OK"},
      {"NOOP ", "200 OK"},
      {"OPTS utf8 on", "200 OK"},
      {"OPTS UTF8 OFF", "504 Unrecognized parameter"},
      {"FEAT", "211- Feature List:\r\n UTF8\r\n SIZE\r\n LANG EN\r\n211 END"},
      {"", "500 Unrecognized command"},
      {"LANG EN", "500 Unrecognized command"},
      {"EPSV", "500 Unrecognized command"},
      {"MDTM plain.txt", "500 Unrecognized command"},
      {"MLSD", "500 Unrecognized command"}}},
    {"TYPE",
     "anonymous",
     {{"TYPE A", "200 Switching to ASCII mode"},
      {"type I", "200 Switching to binary mode"},
      {"TYPE i", "504 Unknown or unsupported type"},
      {"TYPE A N", "504 Unknown or unsupported type"},
      {"TYPE", "504 Unknown or unsupported type"},
      {"TYPE E", "504 Unknown or unsupported type"}}},
    {"CWD, CDUP and PWD",
     "anonymous",
     {{"CDUP", "550 Already at root directory"},
      {"CWD ..", "250 Working directory changed to /"},
      {"CWD docs", "250 Working directory changed to /docs"},
      {"PWD", "257 \"/docs\""},
      {"CWD old", "250 Working directory changed to /docs/old"},
      {"CDUP", "200 Working directory changed to /docs"},
      {"CDUP", "200 Working directory changed to /"},
      {"CWD plain.txt", "550 Failed ot change directory: The given resource is not a directory."},
      {"CWD missing", "550 Failed ot change directory: The given resource does not exist or permission denied."},
      {"CWD dangling", "550 Failed ot change directory: The given resource does not exist or permission denied."},
      {"CWD", "501 No path given"},
      {"CWD  docs", "550 Failed ot change directory: The given resource does not exist or permission denied."},
      {"CWD /../docs/./", "250 Working directory changed to /docs"},
      {"CWD ../../../..", "250 Working directory changed to /"},
      {"CWD linkdir", "250 Working directory changed to /linkdir"},
      {"PWD", "257 \"/linkdir\""}}},
    {"MKD and RMD",
     "anonymous",
     {{"MKD new", "257 \"/new\" Successfully created"},
      {"MKD new", "550 Unable to create directory"},
      {"MKD a/b/c", "550 Unable to create directory"},
      {"MKD docs/q\"d", "257 \"/docs/q\"\"d\" Successfully created"},
      {"CWD docs/q\"d", "250 Working directory changed to /docs/q\"d"},
      {"PWD", "257 \"/docs/q\"\"d\""},
      {"CWD /", "250 Working directory changed to /"},
      {"RMD new", "250 Successfully removed directory"},
      {"RMD new", "550 Unable to remove directory"},
      {"RMD docs", "550 Unable to remove directory"}}},
    {"DELE",
     "anonymous",
     {{"DELE missing", "550 Resource does not exist"},
      {"DELE docs", "550 Resource is not a file"},
      {"DELE b.txt", "250 Successfully deleted file"},
      {"DELE b.txt", "550 Resource does not exist"}}},
    {"rename state machine",
     "anonymous",
     {{"RNFR missing", "550 File does not exist"},
      {"RNTO x", "503 Please specify target file first"},
      {"RNFR", "501 Empty path"},
      {"RNFR plain.txt", "350 Enter target name"},
      {"RNTO", "501 No target name given"},
      {"RNFR plain.txt", "350 Enter target name"},
      {"RNTO b.txt", "450 Target path exists already."},
      {"RNFR plain.txt", "350 Enter target name"},
      {"NOOP", "200 OK"},
      {"RNTO c.txt", "503 Please specify target file first"},
      {"RNFR plain.txt", "350 Enter target name"},
      {"RNTO docs/moved.txt", "250 OK"},
      {"RNTO again.txt", "503 Please specify target file first"},
      {"RNFR docs", "350 Enter target name"},
      {"RNTO /renamed", "250 OK"},
      {"CWD renamed", "250 Working directory changed to /renamed"},
      {"SIZE moved.txt", "213 21"}}},
    {"SIZE of files only",
     "anonymous",
     {{"SIZE plain.txt", "213 21"},
      {"TYPE A", "200 Switching to ASCII mode"},
      {"SIZE plain.txt", "213 21"},
      {"SIZE empty.bin", "213 0"},
      {"SIZE docs", "550 Resource is not a file"},
      {"SIZE fifo", "550 Resource is not a file"},
      {"SIZE missing", "451 Error opening file for size retrieval"}}},
    {"an account with read and list rights only",
     "reader",
     {{"MKD x", "550 Permission denied"},
      {"RMD docs", "550 Permission denied"},
      {"DELE plain.txt", "550 Permission denied"},
      {"DELE docs", "550 Resource is not a file"},
      {"DELE missing", "550 Resource does not exist"},
      {"STOR x", "550 Permission denied"},
      {"APPE plain.txt", "550 Permission denied"},
      {"RNFR plain.txt", "550 Permission denied"},
      {"RNFR docs", "550 Permission denied"},
      {"RNFR missing", "550 File does not exist"},
      {"SIZE plain.txt", "213 21"},
      {"CWD docs", "250 Working directory changed to /docs"}}},
    {"an account without rights",
     "nobody",
     {{"CWD docs", "550 Permission denied"},
      {"CDUP", "550 Permission denied"},
      {"LIST", "450 Permission denied"},
      {"NLST", "450 Permission denied"},
      {"RETR plain.txt", "550 Permission denied"},
      {"SIZE plain.txt", "550 Permission denied"},
      {"PASV", "227 "}}},
    {"transfer verbs without PASV",
     "anonymous",
     {{"RETR plain.txt", "425 Error opening data connection"},
      {"STOR new.txt", "425 Error opening data connection"},
      {"APPE plain.txt", "425 Error opening data connection"},
      {"LIST", "150 Sending directory listing,"},
      {"", "426 Data transfer aborted"},
      {"NLST", "150 Sending name list,"},
      {"", "426 Data transfer aborted"}}},
    {"paths never leave the root",
     "anonymous",
     {{"CWD /../../..", "250 Working directory changed to /"},
      {"SIZE ../../../etc/passwd", "451 Error opening file for size retrieval"},
      {"SIZE /../docs/a.txt", "213 6"},
      {"SIZE //docs//a.txt", "213 6"},
      {"SIZE docs/../../../../docs/a.txt", "213 6"},
      {"SIZE %2e%2e/%2e%2e/etc/passwd", "451 Error opening file for size retrieval"},
      {"DELE ../outside.txt", "550 Resource does not exist"},
      {"RNFR ../outside.txt", "550 File does not exist"}}},
};

void PrintTo(const dialogue& d, std::ostream* os) {
    *os << d.name;
}

std::string expand(std::string text, const std::string& root) {
    const auto at = text.find("{root}");
    if (at != std::string::npos)
        text.replace(at, 6, root);
    return text;
}

} // namespace

class ftp_session_dialogue : public session_fixture, public ::testing::WithParamInterface<dialogue> {};

TEST_P(ftp_session_dialogue, RepliesExactly) {
    const dialogue& d = GetParam();
    // A file beside the root that no path may reach.
    write_file(outside("outside.txt"), "secret");
    client c(port_);
    ASSERT_EQ(c.reply(), "220 Welcome to cargohold Server");
    if (*d.user)
        c.login(d.user, std::string(d.user) == "anonymous" ? "x" : std::string(d.user) == "reader" ? "rpw" : "npw");
    for (const step& s : d.steps) {
        // An empty command with a reply that follows a 150: read the second reply of the same command.
        const bool follow_up = s.command.empty() && s.reply.compare(0, 3, "426") == 0;
        const std::string got = follow_up ? c.reply() : c.command(s.command);
        const std::string want = expand(s.reply, root_);
        if (want.size() < 5 || want.back() == ',' || want == "227 ")
            EXPECT_EQ(got.substr(0, want.size()), want) << d.name << ": " << s.command;
        else
            EXPECT_EQ(got, want) << d.name << ": " << s.command;
    }
}

INSTANTIATE_TEST_SUITE_P(ftp_session, ftp_session_dialogue, ::testing::ValuesIn(dialogues),
                         [](const ::testing::TestParamInfo<dialogue>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// ---- the control connection ----

using ftp_session = session_fixture;

TEST_F(ftp_session, GreetsFirstAndAnswersPipelinedCommandsInOrder) {
    client c(port_);
    EXPECT_EQ(c.reply(), "220 Welcome to cargohold Server");
    c.control().send("USER anonymous\r\nPASS x\r\nCWD docs\r\nPWD\r\nSIZE a.txt\r\nNOOP\r\n");
    EXPECT_EQ(c.reply(), "331 Please enter password");
    EXPECT_EQ(c.reply(), "230 Login successful, /") << "the root is \"/\", never where it lies";
    EXPECT_EQ(c.reply(), "250 Working directory changed to /docs");
    EXPECT_EQ(c.reply(), "257 \"/docs\"");
    EXPECT_EQ(c.reply(), "213 6");
    EXPECT_EQ(c.reply(), "200 OK");
}

TEST_F(ftp_session, LineEndsOnlyAtCrLf) {
    client c(port_);
    c.reply();
    c.control().send("NO\nOP\r\nNOOP\r");
    EXPECT_EQ(c.reply(), "500 Unrecognized command");
    c.control().send("\n");
    EXPECT_EQ(c.reply(), "200 OK");
}

TEST_F(ftp_session, CommandLineLimit) {
    client c(port_);
    c.reply();
    // 8192 bytes with the CR LF are still one command line.
    EXPECT_EQ(c.command("NOOP " + std::string(8192 - 7, 'a')), "200 OK");
    // One more byte without a line end: 500 and the connection closes.
    c.control().send(std::string(8193, 'b'));
    EXPECT_EQ(c.reply(), "500 Command line too long");
    EXPECT_EQ(c.reply(), "<eof>");
}

TEST_F(ftp_session, QuitRepliesAndReadsNothingMore) {
    client c(port_);
    c.reply();
    c.control().send("QUIT\r\nNOOP\r\n");
    EXPECT_EQ(c.reply(), "221 Connection shutting down");
    EXPECT_EQ(c.reply(), "<eof>");
    EXPECT_TRUE(testsupport::wait_for([&] { return ended_.load() == 1; }));
}

TEST_F(ftp_session, ConsoleLinesLeaveOutThePassword) {
    auto c = connect_logged_in("reader", "rpw");
    c->command("NOOP");
    const std::string text = out();
    EXPECT_NE(text.find("FTP << USER reader\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FTP << PASS\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("rpw"), std::string::npos) << text;
    EXPECT_NE(text.find("FTP >> 220 Welcome to cargohold Server\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FTP >> 200 OK\n"), std::string::npos) << text;
}

// ---- passive data connections and transfers ----

namespace {
std::string retr(client& c, const std::string& name, std::string* reply150 = nullptr, bool* eof = nullptr) {
    const unsigned short port = c.pasv();
    const std::string r = c.command("RETR " + name);
    if (reply150)
        *reply150 = r;
    if (r.compare(0, 3, "150") != 0)
        return "<" + r + ">";
    connection data(port);
    return data.receive_all(eof);
}

// Holds the threads that wait at it until the test opens it, or for a few seconds at most, so that a failing test
// cannot hang.
class gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> hold(mutex_);
        cv_.wait_for(hold, std::chrono::seconds(5), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A second thread running the io_context beside the fixture's own, while it lives.
class extra_network_thread {
public:
    explicit extra_network_thread(boost::asio::io_context& ioc)
        : thread_([this, &ioc] {
              while (!stop_)
                  ioc.run_one_for(std::chrono::milliseconds(10));
          }) {}
    ~extra_network_thread() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

unsigned short local_port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// True when everything the client sent on fd reached the server's end of the connection (a socket of this
// process, found by its ports) and the server left at most `unread_limit` bytes of it unread.
bool server_read_everything(int fd, unsigned short server_port, int unread_limit = 0) {
    int unacked = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacked) != 0 || unacked != 0)
        return false;
    const unsigned short client_port = local_port_of(fd);
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const int other = std::atoi(it->path().filename().c_str());
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        if (other == fd || local_port_of(other) != server_port ||
            ::getpeername(other, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || ntohs(peer.sin_port) != client_port)
            continue;
        int unread = 0;
        return ::ioctl(other, FIONREAD, &unread) == 0 && unread <= unread_limit;
    }
    return false;
}

// Whether a socket of this process listens on the port. Connecting to a closed port proves nothing when test
// processes run side by side: another one may have been given the port meanwhile, and its server would take the
// probe for its own data connection.
bool listening_in_this_process(unsigned short port) {
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        const int fd = std::atoi(it->path().filename().c_str());
        int listening = 0;
        socklen_t len = sizeof listening;
        if (local_port_of(fd) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 &&
            listening)
            return true;
    }
    return false;
}
} // namespace

TEST_F(ftp_session, RetrSendsExactlyTheAnnouncedBytesAndClosesTheDataConnection) {
    struct row {
        const char* name;
        std::size_t size;
    };
    const row rows[] = {
        {"empty", 0}, {"one", 1}, {"exact", 1048576}, {"two_and_a_half", 2621440}, {"big", 3 * 1048576 + 17}};
    auto c = connect_logged_in();
    EXPECT_EQ(c->command("TYPE I"), "200 Switching to binary mode");
    for (const row& r : rows) {
        const std::string content = pattern(r.size, static_cast<unsigned>(r.size));
        write_file(local(r.name), content);
        std::string announced;
        bool eof = false;
        const std::string got = retr(*c, r.name, &announced, &eof);
        EXPECT_EQ(announced, "150 Sending file," + std::to_string(r.size)) << r.name;
        EXPECT_TRUE(eof) << r.name << ": the data connection stays open";
        EXPECT_EQ(got.size(), content.size()) << r.name;
        EXPECT_TRUE(got == content) << r.name;
        EXPECT_EQ(c->reply(), "226 Done") << r.name;
    }
}

TEST_F(ftp_session, AsciiAndBinaryCarryTheSameBytes) {
    auto c = connect_logged_in();
    c->command("TYPE A");
    const std::string ascii = retr(*c, "plain.txt");
    EXPECT_EQ(c->reply(), "226 Done");
    c->command("TYPE I");
    const std::string binary = retr(*c, "plain.txt");
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_EQ(ascii, "plain text\r\nline two\n");
    EXPECT_EQ(binary, ascii);
}

TEST_F(ftp_session, RetrRefusesWhatIsNotARegularFileWithoutBlocking) {
    auto c = connect_logged_in();
    c->pasv();
    EXPECT_EQ(c->command("RETR fifo"), "550 Resource is not a file");
    EXPECT_EQ(c->command("RETR docs"), "550 Resource is not a file");
    EXPECT_EQ(c->command("RETR linkdir"), "550 Resource is not a file");
    EXPECT_EQ(c->command("RETR missing"), "451 Error opening file for transfer");
    EXPECT_EQ(c->command("RETR dangling"), "451 Error opening file for transfer");
    EXPECT_EQ(c->command("NOOP"), "200 OK");
}

TEST_F(ftp_session, FileThatShrinksAfterTheAnnouncementEndsWith426) {
    const std::string content = pattern(2 * 1048576 + 5);
    write_file(local("shrinks.bin"), content);
    auto c = connect_logged_in();
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("RETR shrinks.bin"), "150 Sending file," + std::to_string(content.size()));
    // Reading starts with the data connection; cut the file before making it.
    ASSERT_EQ(::truncate(local("shrinks.bin").c_str(), 1048576 + 3), 0);
    connection data(port);
    bool eof = false;
    const std::string got = data.receive_all(&eof);
    EXPECT_TRUE(eof);
    EXPECT_EQ(got.size(), 1048576u + 3);
    EXPECT_EQ(c->reply(), "426 Data transfer aborted");
}

TEST_F(ftp_session, SecondTransferWhileOneRunsGets425) {
    auto c = connect_logged_in();
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("RETR big.bin"), "150 Sending file," + std::to_string(3 * 1048576 + 12345));
    EXPECT_EQ(c->command("RETR plain.txt"), "425 Another transfer is still in progress");
    EXPECT_EQ(c->command("LIST"), "425 Another transfer is still in progress");
    EXPECT_EQ(c->command("STOR x.txt"), "425 Another transfer is still in progress");
    connection data(port);
    EXPECT_EQ(data.receive_all().size(), 3u * 1048576 + 12345);
    EXPECT_EQ(c->reply(), "226 Done");
    // Then the next transfer goes ahead on the same passive port.
    EXPECT_EQ(c->command("RETR plain.txt"), "150 Sending file,21");
    connection again(port);
    EXPECT_EQ(again.receive_all(), "plain text\r\nline two\n");
    EXPECT_EQ(c->reply(), "226 Done");
}

TEST_F(ftp_session, NewPasvAbortsTheTransferWaitingOnTheOldPort) {
    auto c = connect_logged_in();
    const unsigned short first = c->pasv();
    EXPECT_TRUE(ports_->contains(first));
    EXPECT_TRUE(listening_in_this_process(first));
    EXPECT_EQ(c->command("RETR plain.txt"), "150 Sending file,21");
    // A new port every time, even though the system could hand out the one just freed.
    EXPECT_NE(c->pasv(), first);
    EXPECT_EQ(c->reply(), "426 Data transfer aborted");
    EXPECT_FALSE(ports_->contains(first));
    EXPECT_FALSE(listening_in_this_process(first));
}

TEST_F(ftp_session, EarlyDataConnectionIsServedAndOnePasvServesSeveralTransfers) {
    auto c = connect_logged_in();
    const unsigned short port = c->pasv();
    connection early(port);
    EXPECT_EQ(c->command("RETR docs/a.txt"), "150 Sending file,6");
    EXPECT_EQ(early.receive_all(), "alpha\n");
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_EQ(c->command("RETR b.txt"), "150 Sending file,3");
    connection second(port);
    EXPECT_EQ(second.receive_all(), "bee");
    EXPECT_EQ(c->reply(), "226 Done");
}

TEST_F(ftp_session, RefusedDataPeerIsClosedAndTheTransferWaitsForItsOwn) {
    auto c = connect_logged_in();
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("RETR docs/a.txt"), "150 Sending file,6");
    unsigned short stranger_port = 0;
    connection stranger = connection::bound(stranger_port);
    refused_port_ = stranger_port;
    stranger.open(port);
    EXPECT_EQ(stranger.receive_all(), "");
    connection own(port);
    EXPECT_EQ(own.receive_all(), "alpha\n");
    EXPECT_EQ(c->reply(), "226 Done");
}

TEST_F(ftp_session, ClientLeavingMidDownloadGets426) {
    const std::string content = pattern(8 * 1048576);
    write_file(local("large.bin"), content);
    auto c = connect_logged_in();
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("RETR large.bin"), "150 Sending file," + std::to_string(content.size()));
    {
        connection data(port);
        ASSERT_TRUE(data.receive_some());
        data.reset();
    }
    EXPECT_EQ(c->reply(), "426 Data transfer aborted");
    EXPECT_NE(err().find("Data write error: "), std::string::npos);
    EXPECT_EQ(c->command("NOOP"), "200 OK");
}

// Downloads by sendfile(2) and through buffers: the same bytes and replies whatever the file and the peer do.
class ftp_download : public session_fixture, public ::testing::WithParamInterface<bool> {
protected:
    ftp_download() : session_fixture(GetParam()) {}

    // A file written and asked for: the control connection after its 150 reply, the data connection, and what its
    // first read brought (empty when it brought nothing).
    struct started {
        std::unique_ptr<client> control;
        std::unique_ptr<connection> data;
        std::optional<std::string> first;
    };
    started start_download(const std::string& name, const std::string& content) {
        write_file(local(name), content);
        started s;
        s.control = connect_logged_in();
        const unsigned short port = s.control->pasv();
        EXPECT_EQ(s.control->command("RETR " + name), "150 Sending file," + std::to_string(content.size()));
        s.data = std::make_unique<connection>(port);
        s.first = s.data->receive_some();
        return s;
    }
};

TEST_P(ftp_download, SendsTheAnnouncedBytesOfFilesThatStayOrGrow) {
    struct row {
        const char* name;
        std::size_t size;
        std::size_t grows_by; // appended after the announcement, before the data connection
    };
    // 20 MiB + 17: more than one send of the worker, and more than the socket holds.
    const row rows[] = {{"empty", 0, 0},
                        {"one", 1, 0},
                        {"exact", 1048576, 0},
                        {"many", 20 * 1048576 + 17, 0},
                        {"grows", 1048576 + 5, 4096},
                        {"empty_grows", 0, 10}};
    auto c = connect_logged_in();
    for (const row& r : rows) {
        const std::string content = pattern(r.size, static_cast<unsigned>(r.size));
        write_file(local(r.name), content);
        const unsigned short port = c->pasv();
        EXPECT_EQ(c->command(std::string("RETR ") + r.name), "150 Sending file," + std::to_string(r.size)) << r.name;
        if (r.grows_by)
            std::ofstream(local(r.name), std::ios::binary | std::ios::app) << pattern(r.grows_by, 3);
        connection data(port);
        bool eof = false;
        const std::string got = data.receive_all(&eof);
        EXPECT_TRUE(eof) << r.name;
        EXPECT_EQ(got.size(), r.size) << r.name;
        EXPECT_TRUE(got == content) << r.name;
        EXPECT_EQ(c->reply(), "226 Done") << r.name;
    }
    EXPECT_TRUE(broken().empty());
}

TEST_P(ftp_download, FileThatShrinksWhileItIsSentEndsWith426AtItsNewEnd) {
    const std::string content = pattern(32 * 1048576);
    auto s = start_download("shrinks.bin", content);
    std::string got = s.first.value_or("");
    ASSERT_FALSE(got.empty());
    // Far beyond what the sockets between hold, so that every byte sent is one of the file as it now stands.
    const std::size_t kept = 24 * 1048576 + 3;
    ASSERT_EQ(::truncate(local("shrinks.bin").c_str(), static_cast<off_t>(kept)), 0);
    bool eof = false;
    got += s.data->receive_all(&eof);
    EXPECT_TRUE(eof);
    EXPECT_EQ(got.size(), kept);
    EXPECT_TRUE(got == content.substr(0, kept));
    EXPECT_EQ(s.control->reply(), "426 Data transfer aborted");
    EXPECT_EQ(broken(), std::vector<std::string>{"download /shrinks.bin"});
}

TEST_P(ftp_download, PeerThatLeavesMidFileGets426AndTheSessionGoesOn) {
    // A plain close makes the server's next send fail with EPIPE, which raises SIGPIPE in a process that does
    // not ignore it (as this one does not); a reset fails it with ECONNRESET.
    for (const bool reset : {false, true}) {
        auto s = start_download("large.bin", pattern(32 * 1048576));
        ASSERT_TRUE(s.first);
        if (reset)
            s.data->reset();
        s.data = nullptr; // the client's end closes
        EXPECT_EQ(s.control->reply(), "426 Data transfer aborted") << reset;
        EXPECT_EQ(s.control->command("NOOP"), "200 OK") << reset;
    }
    EXPECT_NE(err().find("Data write error: "), std::string::npos);
    EXPECT_EQ(broken(), (std::vector<std::string>{"download /large.bin", "download /large.bin"}));
}

TEST_P(ftp_download, ServerStopMidFileEndsTheDataConnection) {
    const std::string content = pattern(32 * 1048576);
    auto s = start_download("large.bin", content);
    std::string got = s.first.value_or("");
    ASSERT_FALSE(got.empty());
    const auto session = last_session();
    ASSERT_TRUE(session);
    session->stop();
    bool eof = false;
    got += s.data->receive_all(&eof);
    EXPECT_TRUE(eof);
    EXPECT_LT(got.size(), content.size());
    EXPECT_TRUE(got == content.substr(0, got.size()));
    // The stop ends the control connection too, before the transfer's reply.
    EXPECT_EQ(s.control->reply(), "<eof>");
}

INSTANTIATE_TEST_SUITE_P(ftp_session, ftp_download, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Copied" : "Sendfile"; });

TEST_F(ftp_session, ControlConnectionEndClosesThePassiveAcceptorAndPendingAccept) {
    unsigned short port = 0;
    {
        auto c = connect_logged_in();
        port = c->pasv();
        EXPECT_TRUE(listening_in_this_process(port));
        EXPECT_EQ(c->command("RETR plain.txt"), "150 Sending file,21");
    }
    // Nothing holds the session any more: it ends, and its passive port is gone.
    EXPECT_TRUE(testsupport::wait_for([&] { return ended_.load() == 1; }));
    EXPECT_FALSE(ports_->contains(port));
    EXPECT_FALSE(listening_in_this_process(port));
}

TEST_F(ftp_session, StorAndAppeStoreExactlyWhatArrives) {
    struct row {
        const char* verb;
        const char* name;
        std::string before; // empty: no file before
        std::string sent;
        std::string after;
    };
    const std::string big = pattern(2621440 + 99);
    const row rows[] = {
        {"STOR", "new.bin", "", big, big},
        {"STOR", "nothing.bin", "", "", ""},
        {"STOR", "replaced.txt", "old content that is longer", "new", "new"},
        {"APPE", "appended.txt", "head-", "tail", "head-tail"},
        {"STOR", "docs/../docs/inner.txt", "", "inner", "inner"},
    };
    auto c = connect_logged_in();
    for (const row& r : rows) {
        if (!r.before.empty())
            write_file(local(r.name), r.before);
        const unsigned short port = c->pasv();
        EXPECT_EQ(c->command(std::string(r.verb) + " " + r.name), "150 Receiving file") << r.name;
        {
            connection data(port);
            data.send(r.sent);
        }
        EXPECT_EQ(c->reply(), "226 Done") << r.name;
        EXPECT_TRUE(read_file(local(r.name)) == r.after) << r.name;
    }
}

TEST_F(ftp_session, UploadThatTricklesInSmallPiecesStoresEveryByte) {
    // Pieces far below what the socket waits for before it reports data, with pauses between them.
    auto c = connect_logged_in();
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("STOR trickle.bin"), "150 Receiving file");
    std::string sent;
    {
        connection data(port);
        for (const std::size_t size : {1, 7, 4096, 70000}) {
            const std::string piece = pattern(size + sent.size()).substr(sent.size());
            data.send(piece);
            sent += piece;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_TRUE(read_file(local("trickle.bin")) == sent);
}

TEST_F(ftp_session, UploadRefusals) {
    auto c = connect_logged_in();
    c->pasv();
    EXPECT_EQ(c->command("STOR docs"), "553 Cannot create file. A directory with that name already exists.");
    EXPECT_EQ(c->command("STOR fifo"), "550 Resource is not a file");
    EXPECT_EQ(c->command("APPE missing.txt"), "550 File does not exist.");
    EXPECT_EQ(c->command("APPE fifo"), "550 File does not exist.");
    EXPECT_EQ(c->command("STOR nodir/x.txt"), "451 Error opening file for transfer");
    EXPECT_EQ(c->command("NOOP"), "200 OK");
}

TEST_F(ftp_session, BrokenUploadConnectionGets426NotDone) {
    // A stored file broken off is not kept (nothing here would resume it, and it would pass for the whole file);
    // an append leaves the file it appended to.
    struct row {
        const char* verb;
        const char* name;
        std::string before;
        bool kept;
    };
    const row rows[] = {{"STOR", "broken.bin", "", false},
                        {"STOR", "replaced-broken.bin", "old", false},
                        {"APPE", "appended-broken.bin", "head-", true}};
    auto c = connect_logged_in();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.before.empty())
            write_file(local(r.name), r.before);
        const unsigned short port = c->pasv();
        EXPECT_EQ(c->command(std::string(r.verb) + " " + r.name), "150 Receiving file");
        {
            connection data(port);
            // An upload socket reports data only from a quarter chunk on: a quarter more than the first piece,
            // so that what is left unread never falls under the mark before that piece is complete.
            const std::size_t chunk = FtpSession::transfer_chunk;
            data.send(pattern(chunk + chunk / 4 + 100000));
            // Once the first piece is on disk the server has the connection; then break it.
            EXPECT_TRUE(testsupport::wait_for(
                [&] { return boost::filesystem::file_size(local(r.name)) > r.before.size(); }));
            data.reset();
        }
        EXPECT_EQ(c->reply(), "426 Data transfer aborted");
        // Reported for the session's front-end.
        ASSERT_FALSE(broken().empty());
        EXPECT_EQ(broken().back(), std::string("upload /") + r.name);
        boost::system::error_code ec;
        if (r.kept) {
            EXPECT_EQ(read_file(local(r.name)).substr(0, r.before.size()), r.before);
        } else {
            EXPECT_TRUE(testsupport::wait_for([&] { return !boost::filesystem::exists(local(r.name), ec); }));
        }
    }
    // A completed upload after a broken one stays, of course.
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("STOR broken.bin"), "150 Receiving file");
    {
        connection data(port);
        data.send("whole");
    }
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_EQ(read_file(local("broken.bin")), "whole");
    EXPECT_EQ(broken().size(), 3u);
}

TEST_F(ftp_session, BrokenDownloadIsReportedAndACompleteOneIsNot) {
    write_file(local("huge.bin"), pattern(32 << 20));
    write_file(local("small.bin"), "small");
    auto c = connect_logged_in();
    unsigned short port = c->pasv();
    EXPECT_EQ(c->command("RETR small.bin").substr(0, 3), "150");
    {
        connection data(port);
        EXPECT_EQ(data.receive_all(), "small");
    }
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_TRUE(broken().empty());
    port = c->pasv();
    EXPECT_EQ(c->command("RETR huge.bin").substr(0, 3), "150");
    {
        connection data(port);
        data.receive_some();
        data.reset();
    }
    EXPECT_EQ(c->reply(), "426 Data transfer aborted");
    EXPECT_EQ(broken(), std::vector<std::string>{"download /huge.bin"});
}

TEST_F(ftp_session, FileWriteErrorGets451) {
    // Writes beyond this size fail with EFBIG in this process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1048576;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto c = connect_logged_in();
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("STOR toolarge.bin"), "150 Receiving file");
    {
        connection data(port);
        try {
            data.send(pattern(4 * 1048576));
        } catch (const std::exception&) {
            // The server may stop reading and close first.
        }
    }
    EXPECT_EQ(c->reply(), "451 Error writing file");
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(c->command("NOOP"), "200 OK");
}

TEST_F(ftp_session, FileWriteErrorEndsTheUploadWhenTheLastReadCompletedMeanwhile) {
    // A failed file write closes the data socket, which cancels a read still waiting; but a read whose bytes had
    // already arrived completes without an error, and the upload must end there as well. Lined up here: the file
    // write of the second piece waits until the third piece lacks one byte; the session is then held in its
    // write-error handler (at its console line, before the close) while a second network thread reads that byte.
    const std::size_t chunk = FtpSession::transfer_chunk;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = chunk;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    struct restore_limit {
        rlimit limit;
        ~restore_limit() { ::setrlimit(RLIMIT_FSIZE, &limit); }
    } restore{old};

    auto c = connect_logged_in();
    const unsigned short port = c->pasv();
    ASSERT_EQ(c->command("STOR toolarge.bin"), "150 Receiving file");
    connection data(port);
    // The first piece fills the file up to the limit. An upload socket reports data only from a quarter chunk on:
    // with the first quarter of the second piece sent too, what is left unread never falls under the mark before
    // the first piece is complete (that quarter waits in the second piece's buffer, which no write takes yet).
    data.send(pattern(chunk + chunk / 4));
    boost::system::error_code ec;
    ASSERT_TRUE(
        testsupport::wait_for([&] { return boost::filesystem::file_size(local("toolarge.bin"), ec) == chunk; }));

    auto workers_go = std::make_shared<gate>();
    for (std::uint64_t i = 0; i < workers_->size(); ++i)
        boost::asio::post(workers_->getIOService(), [workers_go] { workers_go->wait(); });
    data.send(pattern(2 * chunk - 1 - chunk / 4));
    // An upload socket reports data only from a quarter chunk on: once less than that is left unread, the second
    // piece is complete and the third read waits.
    ASSERT_TRUE(testsupport::wait_for(
        [&] { return server_read_everything(data.fd(), port, static_cast<int>(chunk / 4) - 1); }));
    // The network thread finishes with that read and waits for the last byte.
    for (int round = 0; round < 2; ++round) {
        auto passed = std::make_shared<std::atomic<bool>>(false);
        boost::asio::post(ioc_, [passed] { *passed = true; });
        ASSERT_TRUE(testsupport::wait_for([&] { return passed->load(); }));
    }

    auto in_handler = std::make_shared<std::atomic<bool>>(false);
    auto handler_go = std::make_shared<gate>();
    ftp_console::setSink([in_handler, handler_go](ftp_console::stream, const std::string& line) {
        if (line.compare(0, 16, "File write error") == 0) {
            *in_handler = true;
            handler_go->wait();
        }
    });
    extra_network_thread second(ioc_);
    workers_go->open();
    ASSERT_TRUE(testsupport::wait_for([&] { return in_handler->load(); }));
    // The end of the data makes the rest readable; the third read is then full and completes without an error.
    data.send("x");
    data.shutdown_send();
    ASSERT_TRUE(testsupport::wait_for([&] { return server_read_everything(data.fd(), port); }));
    handler_go->open();

    EXPECT_EQ(c->reply(), "451 Error writing file");
    EXPECT_EQ(c->command("NOOP"), "200 OK");
}

// ---- listings ----

namespace {
std::string list(client& c, const std::string& command, std::string* reply150 = nullptr) {
    const unsigned short port = c.pasv();
    const std::string r = c.command(command);
    if (reply150)
        *reply150 = r;
    if (r.compare(0, 3, "150") != 0)
        return "<" + r + ">";
    connection data(port);
    std::string text = data.receive_all();
    const std::string done = c.reply();
    if (done != "226 Done")
        return "<" + done + ">";
    return text;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}
} // namespace

TEST_F(ftp_session, NlstNamesEveryEntryInByteOrder) {
    auto c = connect_logged_in();
    std::string announced;
    const std::string text = list(*c, "NLST", &announced);
    EXPECT_EQ(announced, "150 Sending name list," + std::to_string(text.size()));
    const std::vector<std::string> want = {".",       "..",        ".hidden",        "Zeta",      "b.txt",
                                           "big.bin", "dangling",  "docs",           "empty.bin", "fifo",
                                           "linkdir", "plain.txt", "quote\"name.txt"};
    EXPECT_EQ(lines(text), want);
    EXPECT_EQ(list(*c, "NLST -a"), "<450 Path does not exist>");
    EXPECT_EQ(lines(list(*c, "NLST docs")), (std::vector<std::string>{".", "..", "a.txt", "old"}));
}

TEST_F(ftp_session, ListLinesAndOptions) {
    // A modification time in another year, a status change now: the listing shows the modification time.
    timeval times[2] = {{1552568700, 0}, {1552568700, 0}}; // 2019-03-14 13:05 UTC
    ASSERT_EQ(::utimes(local("b.txt").c_str(), times), 0);
    ::chmod(local("b.txt").c_str(), 0640);
    auto c = connect_logged_in();
    std::string announced;
    const std::string text = list(*c, "LIST", &announced);
    EXPECT_EQ(announced, "150 Sending directory listing," + std::to_string(text.size()));
    const auto all = lines(text);
    ASSERT_EQ(all.size(), 13u) << text;
    const std::string day = Filesystem::FileStatus(local("b.txt")).timeString();
    EXPECT_EQ(day.substr(0, 3), "Mar");
    EXPECT_EQ(day.substr(6), "  2019");
    EXPECT_EQ(all[4], "-rw-r-----   1     server     server          3 " + day + " b.txt");
    EXPECT_EQ(all[6], "----------   1     server     server          0 Jan  1 1970 dangling");
    EXPECT_EQ(all[7].substr(0, 1), "d");
    EXPECT_EQ(all[10].substr(0, 1), "d"); // the link to a directory
    EXPECT_EQ(all[10].substr(all[10].size() - 8), " linkdir");
    EXPECT_EQ(all[12].substr(all[12].size() - 15), " quote\"name.txt");
    // The date of this year's entries shows the time of day.
    const std::string now_day = Filesystem::FileStatus(local("Zeta")).timeString();
    EXPECT_EQ(now_day[9], ':') << now_day;

    for (const char* same : {"LIST -a", "LIST -l", "LIST -al", "LIST -la"})
        EXPECT_EQ(lines(list(*c, same)).size(), 13u) << same;
    EXPECT_EQ(lines(list(*c, "LIST -la /docs")).size(), 4u);
    EXPECT_EQ(lines(list(*c, "LIST -a docs")).size(), 4u);
    EXPECT_EQ(list(*c, "LIST -R"), "<450 Path does not exist>");
    EXPECT_EQ(list(*c, "LIST plain.txt"), "<450 Path is not a directory>");
    EXPECT_EQ(list(*c, "LIST /../../.."), list(*c, "LIST /"));
}

TEST_F(ftp_session, ListOfAnEmptyDirectoryAndAnUnreadableOne) {
    boost::filesystem::create_directory(local("void"));
    auto c = connect_logged_in();
    EXPECT_EQ(lines(list(*c, "NLST void")), (std::vector<std::string>{".", ".."}));
    if (::geteuid() != 0) { // root opens any directory
        boost::filesystem::create_directory(local("closed"));
        ::chmod(local("closed").c_str(), 0);
        EXPECT_EQ(list(*c, "LIST closed"), "<450 Permission denied>");
        ::chmod(local("closed").c_str(), 0755);
    }
}

TEST_F(ftp_session, TwoSessionsAreIndependent) {
    auto first = connect_logged_in();
    auto second = connect_logged_in("reader", "rpw");
    first->command("CWD docs");
    EXPECT_EQ(second->command("PWD"), "257 \"/\"");
    const unsigned short port = first->pasv();
    EXPECT_EQ(first->command("RETR /big.bin"), "150 Sending file," + std::to_string(3 * 1048576 + 12345));
    // While the first waits for its data connection, the second lists and downloads.
    EXPECT_EQ(lines(list(*second, "NLST docs")).size(), 4u);
    EXPECT_EQ(retr(*second, "b.txt"), "bee");
    EXPECT_EQ(second->reply(), "226 Done");
    connection data(port);
    EXPECT_EQ(data.receive_all().size(), 3u * 1048576 + 12345);
    EXPECT_EQ(first->reply(), "226 Done");
}

TEST_F(ftp_session, TransfersNeverLeaveTheRoot) {
    const std::string name = "outside.txt";
    write_file(outside(name), "secret");
    auto c = connect_logged_in();
    const std::vector<std::string> paths = {"../" + name, "/../" + name, "docs/../../" + name, "//..//" + name};
    for (const std::string& path : paths)
        EXPECT_EQ(retr(*c, path), "<451 Error opening file for transfer>") << path;
    for (const std::string& path : paths) {
        const unsigned short port = c->pasv();
        EXPECT_EQ(c->command("STOR " + path), "150 Receiving file") << path;
        {
            connection data(port);
            data.send("inside");
        }
        EXPECT_EQ(c->reply(), "226 Done");
    }
    // Every upload landed in the root, under the plain name.
    EXPECT_EQ(read_file(outside(name)), "secret");
    EXPECT_EQ(read_file(local(name)), "inside");
}

// A link inside the root that points out of it is never followed, by any command; links whose target stays
// inside (absolute or relative) work as before.
TEST_F(ftp_session, LinksOutOfTheRootLeadNowhere) {
    make_escapes();
    auto c = connect_logged_in();
    for (const std::string path : {"escape/secret.txt", "up/elsewhere/secret.txt", "/escape/../escape/secret.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(retr(*c, path), "<550 Permission denied>");
        EXPECT_EQ(c->command("SIZE " + path), "451 Error opening file for size retrieval");
        EXPECT_EQ(c->command("DELE " + path), "550 Resource does not exist");
    }
    EXPECT_EQ(list(*c, "LIST escape"), "<450 Path does not exist>");
    EXPECT_EQ(list(*c, "NLST up"), "<450 Path does not exist>");
    EXPECT_EQ(c->command("CWD escape"),
              "550 Failed ot change directory: The given resource does not exist or permission denied.");
    c->pasv();
    EXPECT_EQ(c->command("STOR escape/new.txt"), "550 Permission denied");
    EXPECT_EQ(c->command("APPE escape/secret.txt"), "550 Permission denied");
    EXPECT_EQ(c->command("MKD escape/made"), "550 Unable to create directory");
    EXPECT_EQ(c->command("RMD up/elsewhere"), "550 Unable to remove directory");
    EXPECT_EQ(c->command("RNFR b.txt"), "350 Enter target name");
    EXPECT_EQ(c->command("RNTO escape/b.txt"), "450 Error renaming file");
    EXPECT_EQ(c->command("RNFR escape/secret.txt"), "550 File does not exist");
    EXPECT_EQ(read_file(outside("elsewhere/secret.txt")), "secret");
    EXPECT_FALSE(boost::filesystem::exists(outside("elsewhere/new.txt")));
    EXPECT_FALSE(boost::filesystem::exists(outside("elsewhere/made")));
    EXPECT_FALSE(boost::filesystem::exists(outside("elsewhere/b.txt")));
    EXPECT_TRUE(boost::filesystem::exists(local("b.txt")));
    // The link itself shows in its directory, as unreadable.
    bool shown = false;
    for (const auto& line : lines(list(*c, "LIST")))
        if (line.size() > 7 && line.compare(line.size() - 7, 7, " escape") == 0) {
            shown = true;
            EXPECT_EQ(line.substr(0, 10), "----------") << line;
        }
    EXPECT_TRUE(shown);

    // Inside links still lead where they point.
    EXPECT_EQ(retr(*c, "linkdir/a.txt"), "alpha\n");
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_EQ(retr(*c, "rel/a.txt"), "alpha\n");
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_EQ(c->command("CWD rel/old"), "250 Working directory changed to /rel/old");
    EXPECT_EQ(retr(*c, "../a.txt"), "alpha\n");
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_EQ(c->command("CWD /"), "250 Working directory changed to /");
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("STOR linkdir/put.txt"), "150 Receiving file");
    {
        connection data(port);
        data.send("put");
    }
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_EQ(read_file(local("docs/put.txt")), "put");
    EXPECT_EQ(c->command("MKD rel/made"), "257 \"/rel/made\" Successfully created");
    EXPECT_TRUE(boost::filesystem::is_directory(local("docs/made")));
    EXPECT_EQ(c->command("RNFR rel/put.txt"), "350 Enter target name");
    EXPECT_EQ(c->command("RNTO linkdir/made/put.txt"), "250 OK");
    EXPECT_EQ(read_file(local("docs/made/put.txt")), "put");
}

// The service's own files are out of reach wherever they lie in the home, by every road: name, link, hard link,
// "..", rename, new folder, delete; and they are left out of listings. The rest of the home moves as ever.
TEST_F(ftp_session, OwnFilesAreNeverServed) {
    make_program_folder();
    auto c = connect_logged_in();
    for (const std::string path : {"program/serverset.ini", "/toprogram/lanternd", "docs/../program/tolvinscreenhost",
                                   "websocket.key", "tokey", "docs/key-copy", "linkdir/key-copy", "authorities.pem"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(retr(*c, path), "<550 Permission denied>");
        EXPECT_EQ(c->command("SIZE " + path), "451 Error opening file for size retrieval");
        c->pasv();
        EXPECT_EQ(c->command("STOR " + path), "550 Permission denied");
        EXPECT_EQ(c->command("APPE " + path), "550 Permission denied");
        EXPECT_EQ(c->command("DELE " + path), "550 Resource does not exist");
        EXPECT_EQ(c->command("RNFR " + path), "550 File does not exist");
    }
    for (const std::string dir : {"program", "toprogram", "docs/../program"}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(list(*c, "LIST " + dir), "<450 Path does not exist>");
        EXPECT_EQ(c->command("CWD " + dir),
                  "550 Failed ot change directory: The given resource does not exist or permission denied.");
        EXPECT_EQ(c->command("MKD " + dir + "/made"), "550 Unable to create directory");
        c->pasv();
        EXPECT_EQ(c->command("STOR " + dir + "/libnew.so"), "550 Permission denied");
        EXPECT_EQ(c->command("RNFR b.txt"), "350 Enter target name");
        EXPECT_EQ(c->command("RNTO " + dir + "/b.txt"), "450 Error renaming file");
    }
    EXPECT_EQ(c->command("RMD program"), "550 Unable to remove directory");
    EXPECT_EQ(c->command("RNFR program"), "550 File does not exist");
    // Not listed; the links show as unreadable entries.
    const auto names = lines(list(*c, "NLST"));
    for (const std::string kept : {"program", "websocket.key", "authorities.pem"})
        EXPECT_EQ(std::count(names.begin(), names.end(), kept), 0) << kept;
    for (const std::string link : {"toprogram", "tokey"})
        EXPECT_EQ(std::count(names.begin(), names.end(), link), 1) << link;
    const auto docs = lines(list(*c, "NLST docs"));
    EXPECT_EQ(std::count(docs.begin(), docs.end(), "key-copy"), 0);
    // Untouched.
    EXPECT_EQ(read_file(local("program/lanternd")), "service");
    EXPECT_EQ(read_file(local("program/tolvinscreenhost")), "sibling");
    EXPECT_EQ(read_file(local("websocket.key")), "private key");
    EXPECT_EQ(read_file(local("authorities.pem")), "trusted authorities");
    EXPECT_FALSE(boost::filesystem::exists(local("program/made")));
    EXPECT_FALSE(boost::filesystem::exists(local("program/libnew.so")));
    EXPECT_TRUE(boost::filesystem::exists(local("b.txt")));
    // The partner's own files still move, beside them and in the same folders.
    EXPECT_EQ(retr(*c, "docs/a.txt"), "alpha\n");
    EXPECT_EQ(c->reply(), "226 Done");
    for (const std::string path : {"up.txt", "docs/up.txt"}) {
        const unsigned short port = c->pasv();
        EXPECT_EQ(c->command("STOR " + path), "150 Receiving file") << path;
        {
            connection data(port);
            data.send("mine");
        }
        EXPECT_EQ(c->reply(), "226 Done");
        EXPECT_EQ(read_file(local(path)), "mine");
    }
}

// A home that is itself the program folder (an old layout): nothing directly in it is read, written or made,
// since any file there may be one of the service's programs or libraries; its subfolders are served.
TEST_F(ftp_session, HomeThatIsTheProgramFolderServesOnlyItsSubfolders) {
    keep({root_});
    auto c = connect_logged_in();
    EXPECT_NE(err().find("is the service's own folder: only its subfolders are served"), std::string::npos) << err();
    for (const std::string path : {"b.txt", "/b.txt", "docs/../b.txt", "linkdir/../b.txt", "libnew.so"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(retr(*c, path), "<550 Permission denied>");
        c->pasv();
        EXPECT_EQ(c->command("STOR " + path), "550 Permission denied");
        EXPECT_EQ(c->command("DELE " + path), "550 Resource does not exist");
        EXPECT_EQ(c->command("RNFR " + path), "550 File does not exist");
    }
    EXPECT_EQ(c->command("MKD made"), "550 Unable to create directory");
    EXPECT_EQ(c->command("RNFR docs/a.txt"), "350 Enter target name");
    EXPECT_EQ(c->command("RNTO a.txt"), "450 Error renaming file");
    EXPECT_EQ(lines(list(*c, "NLST")), (std::vector<std::string>{".", "..", "dangling", "docs", "linkdir"}));
    EXPECT_EQ(read_file(local("b.txt")), "bee");
    EXPECT_FALSE(boost::filesystem::exists(local("libnew.so")));
    EXPECT_FALSE(boost::filesystem::exists(local("made")));
    EXPECT_TRUE(boost::filesystem::exists(local("docs/a.txt")));
    // The subfolders move as ever.
    EXPECT_EQ(retr(*c, "linkdir/a.txt"), "alpha\n");
    EXPECT_EQ(c->reply(), "226 Done");
    const unsigned short port = c->pasv();
    EXPECT_EQ(c->command("STOR docs/up.txt"), "150 Receiving file");
    {
        connection data(port);
        data.send("mine");
    }
    EXPECT_EQ(c->reply(), "226 Done");
    EXPECT_EQ(read_file(local("docs/up.txt")), "mine");
    EXPECT_EQ(c->command("MKD docs/made"), "257 \"/docs/made\" Successfully created");
    EXPECT_EQ(c->command("RNFR docs/up.txt"), "350 Enter target name");
    EXPECT_EQ(c->command("RNTO docs/made/up.txt"), "250 OK");
}

// A build tree in the home: the program folder deep in it (apps/lt) and its sibling program a link to a build
// folder that is in the home too. Neither the folders above the program folder nor the link's target and its
// folder can be moved, replaced or reached; once taken, the identities hold even after the program folder moved
// by other means; the partner's own folders beside them still rename.
TEST_F(ftp_session, OwnFilesHoldWhenTheirFoldersAreMoved) {
    namespace fs = boost::filesystem;
    const std::string r = root_;
    fs::create_directories(r + "apps/lt");
    fs::create_directories(r + "apps/mine");
    fs::create_directories(r + "build/bin");
    write_file(r + "apps/lt/lanternd", "service");
    write_file(r + "apps/lt/serverset.ini", "[set]\naccesskey=k\n");
    write_file(r + "apps/lt/websocket.key", "private key");
    write_file(r + "build/bin/tolvinscreenhost", "sibling");
    fs::create_symlink(r + "build/bin/tolvinscreenhost", r + "apps/lt/tolvinscreenhost");
    keep({r + "apps/lt", r + "apps/lt/serverset.ini"}, {r + "apps/lt/tolvinscreenhost"});
    auto c = connect_logged_in();
    struct row {
        std::string command, reply;
    };
    const std::vector<row> refused{
        {"RNFR apps", "550 Permission denied"},
        {"RNFR /build", "550 Permission denied"},
        {"RNFR apps/lt", "550 File does not exist"},
        {"RNFR build/bin", "550 File does not exist"},
        {"RNFR build/bin/tolvinscreenhost", "550 File does not exist"},
        {"RMD apps", "550 Unable to remove directory"},
        {"RMD build", "550 Unable to remove directory"},
        {"DELE apps", "550 Resource is not a file"},
        {"DELE build/bin/tolvinscreenhost", "550 Resource does not exist"},
    };
    for (const auto& step : refused)
        EXPECT_EQ(c->command(step.command), step.reply) << step.command;
    for (const std::string path :
         {"build/bin/tolvinscreenhost", "apps/lt/tolvinscreenhost", "build/bin/libz.so.1", "apps/lt/libz.so.1"}) {
        c->pasv();
        EXPECT_EQ(c->command("STOR " + path), "550 Permission denied") << path;
    }
    EXPECT_EQ(lines(list(*c, "NLST build")), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(lines(list(*c, "NLST apps")), (std::vector<std::string>{".", "..", "mine"}));
    EXPECT_EQ(read_file(local("build/bin/tolvinscreenhost")), "sibling");
    EXPECT_FALSE(fs::exists(local("build/bin/libz.so.1")));
    // The partner's own folders move, also beside the kept ones.
    for (const std::string from : {"apps/mine", "docs"}) {
        EXPECT_EQ(c->command("RNFR " + from), "350 Enter target name") << from;
        EXPECT_EQ(c->command("RNTO " + from + "2"), "250 OK") << from;
    }
    EXPECT_TRUE(fs::is_directory(local("apps/mine2")));
    // Moved by other means: the files are still the service's at the next login.
    fs::rename(local("apps"), local("apps2"));
    c->login();
    for (const std::string path : {"apps2/lt/serverset.ini", "apps2/lt/websocket.key", "apps2/lt/lanternd"})
        EXPECT_EQ(retr(*c, path), "<550 Permission denied>") << path;
    c->pasv();
    EXPECT_EQ(c->command("STOR apps2/lt/libz.so.1"), "550 Permission denied");
    EXPECT_EQ(lines(list(*c, "NLST apps2")), (std::vector<std::string>{".", "..", "mine2"}));
    EXPECT_FALSE(fs::exists(local("apps2/lt/libz.so.1")));
}

// The service's data folder is out of reach whatever the way: by name, through a link, as a new name.
TEST_F(ftp_session, KeptFolderIsNeverServed) {
    make_escapes();
    auto c = connect_logged_in("keeper", "kpw");
    for (const auto& line : lines(list(*c, "NLST")))
        EXPECT_NE(line, "Pindleremote");
    for (const std::string path : {"/Pindleremote/remote_historyinfo.db", "tokeep/remote_historyinfo.db",
                                   "docs/../Pindleremote/remote_historyinfo.db"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(retr(*c, path), "<550 Permission denied>");
        c->pasv();
        EXPECT_EQ(c->command("STOR " + path), "550 Permission denied");
        EXPECT_EQ(c->command("DELE " + path), "550 Resource does not exist");
        EXPECT_EQ(c->command("RNFR " + path), "550 File does not exist");
    }
    EXPECT_EQ(list(*c, "LIST /Pindleremote"), "<450 Path does not exist>");
    EXPECT_EQ(list(*c, "LIST tokeep"), "<450 Path does not exist>");
    EXPECT_EQ(c->command("CWD Pindleremote"),
              "550 Failed ot change directory: The given resource does not exist or permission denied.");
    EXPECT_EQ(c->command("MKD Pindleremote/x"), "550 Unable to create directory");
    EXPECT_EQ(c->command("MKD Absent"), "550 Unable to create directory");
    EXPECT_EQ(c->command("RMD Pindleremote"), "550 Unable to remove directory");
    EXPECT_EQ(c->command("RNFR Pindleremote"), "550 File does not exist");
    EXPECT_EQ(c->command("RNFR docs"), "350 Enter target name");
    EXPECT_EQ(c->command("RNTO Absent"), "450 Error renaming file");
    EXPECT_EQ(c->command("RNFR b.txt"), "350 Enter target name");
    EXPECT_EQ(c->command("RNTO tokeep/b.txt"), "450 Error renaming file");
    EXPECT_EQ(read_file(local("Pindleremote/remote_historyinfo.db")), "queue");
    EXPECT_FALSE(boost::filesystem::exists(local("Absent")));
    EXPECT_TRUE(boost::filesystem::is_directory(local("docs")));
    // The rest of the home is served as ever.
    EXPECT_EQ(retr(*c, "docs/a.txt"), "alpha\n");
    EXPECT_EQ(c->reply(), "226 Done");
}
