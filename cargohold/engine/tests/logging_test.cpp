/*
 * Checks CLogging from both ends: the notifications its owner receives and the lines it writes to
 * a log file. A fake owner supplies the options and collects the messages, while the fixture
 * provides a temporary directory and closes the log after each test. The cases go from filtering
 * and formatting through file permissions and failed opening to rotation by size. The last one
 * lets two forked processes write to the same file and accounts for every line.
 */
#include "logging.h"

#include "memoryoptions.h"
#include "notification.h"

#include <gtest/gtest.h>

#include <wx/regex.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stands in for the engine: its settings, its number and its notification queue.
class CFakeLogTarget : public CLogTarget {
public:
    // The options live inside the target, so the target has to outlive its CLogging. The tests
    // declare it first, which destroys it last.
    COptionsBase* GetLogOptions() override { return &options; }
    int GetEngineId() const override { return 3; }
    // Takes ownership of the notification. The unique_ptr comes before the assertion so that the
    // object is freed even when ASSERT_NE returns early.
    void AddNotification(CNotification* notification) override {
        std::unique_ptr<CNotification> owned(notification);
        auto* message = dynamic_cast<CLogmsgNotification*>(notification);
        ASSERT_NE(nullptr, message);
        messages.push_back({message->msgType, message->msg});
    }

    CMemoryOptions options;
    // Kind and text of each message in order of arrival.
    std::vector<std::pair<int, wxString>> messages;
};

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        char directory[] = "/tmp/engine-logging-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(directory));
        m_dir = directory;
        m_file = m_dir + "/engine.log";
    }
    // The close function is static, so an open log is not tied to one test's objects. Closing it
    // first keeps the next test from carrying on with a deleted file.
    void TearDown() override {
        CLogging::CloseLogFile();
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    // A file that cannot be opened reads as an empty string, so callers that care must check for
    // content.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // A closing newline does not produce an extra empty entry, so the size equals the number of
    // lines written.
    static std::vector<std::string> Lines(const std::string& path) {
        std::vector<std::string> lines;
        std::istringstream in(Read(path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string m_dir;
    std::string m_file;
};

TEST_F(LoggingTest, WithoutAFileEveryAcceptedMessageStillReachesTheOwner) {
    CFakeLogTarget target;
    {
        CLogging logging(target);
        logging.LogMessage(LogStatus, L"Connecting to %s:%d...", wxString(L"host"), 21);
        // A null text must arrive as an empty message, not be dropped.
        logging.LogMessageRaw(LogError, static_cast<const wchar_t*>(nullptr));
    }
    ASSERT_EQ(2u, target.messages.size());
    EXPECT_EQ(LogStatus, target.messages[0].first);
    EXPECT_EQ(L"Connecting to host:21...", target.messages[0].second);
    EXPECT_EQ(L"", target.messages[1].second);
}

TEST_F(LoggingTest, DebugLevelAndRawListingSettingsFilterByKind) {
    struct Row {
        int level;
        int rawListing;
        std::vector<int> passing; // kinds that LogMessage lets through
    };
    // Kinds 0 to 3 pass in every row. Level 1 adds kind 4, level 3 adds 5 and 6, and level 4 adds
    // 7. Kind 8 shows up only in the rows with raw listing on, whatever the level.
    const Row rows[] = {
        {0, 0, {0, 1, 2, 3}},
        {1, 0, {0, 1, 2, 3, 4}},
        {3, 1, {0, 1, 2, 3, 4, 5, 6, 8}},
        {4, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Row& row : rows) {
        CFakeLogTarget target;
        target.options.SetOptionNumber(OPTION_LOGGING_DEBUGLEVEL, row.level);
        target.options.SetOptionNumber(OPTION_LOGGING_RAWLISTING, row.rawListing);
        CLogging logging(target);
        // Relies on the kinds being consecutive integers; a new kind within this range also needs
        // adding to the rows.
        for (int kind = LogStatus; kind <= LogListing; ++kind)
            logging.LogMessage(static_cast<LogMessageKind>(kind), L"kind %d", kind);
        std::vector<int> passed;
        for (const auto& message : target.messages)
            passed.push_back(message.first);
        EXPECT_EQ(row.passing, passed) << "level " << row.level;
    }

    // With the source position only trace kinds are filtered: a listing line passes with option 12 off.
    CFakeLogTarget target;
    CLogging logging(target);
    logging.LogMessageRaw(LogListing, L"dropped");
    logging.LogMessageWithSource("x.cpp", 1, LogListing, L"kept");
    logging.LogMessageWithSource("x.cpp", 1, LogTraceInfo, L"dropped");
    ASSERT_EQ(1u, target.messages.size());
    EXPECT_TRUE(target.messages[0].second.StartsWith(L"x.cpp(1): kept   caller=0x"));
}

TEST_F(LoggingTest, SourcePositionKeepsOnlyTheFileName) {
    CFakeLogTarget target;
    CLogging logging(target);
    // The paths mix both separators in either order. Cutting at the last backslash alone would
    // leave "b/ftpcontrolsocket.cpp" from the second one, so the later of the two separators has
    // to count.
    for (const char* path : {"C:\\src\\engine/ftpcontrolsocket.cpp", "/src/a\\b/ftpcontrolsocket.cpp",
                             "/src/engine\\ftpcontrolsocket.cpp", "ftpcontrolsocket.cpp"}) {
        // The target is shared by all rounds, so the earlier message must go before the count is
        // checked.
        target.messages.clear();
        logging.LogMessageWithSource(path, 42, LogStatus, L"Empty %s", wxString(L"m_pCurOpData"));
        ASSERT_EQ(1u, target.messages.size());
        // The caller is the address of the logging object itself, so the expected text has to be
        // built at run time.
        wxString const expected = wxString::Format(L"ftpcontrolsocket.cpp(42): Empty m_pCurOpData   caller=%p",
                                                   static_cast<const void*>(&logging));
        EXPECT_EQ(expected, target.messages[0].second) << path;
    }
}

TEST_F(LoggingTest, FileLinesCarryTimeProcessEngineAndPrefix) {
    CFakeLogTarget target;
    target.options.SetOptionText(OPTION_LOGGING_FILE, m_file);
    {
        CLogging logging(target);
        logging.LogMessage(LogCommand, L"USER %s", wxString(L"anonymous"));
        logging.LogMessage(LogResponse, L"230 Login successful.");
        logging.LogMessageRaw(LogTraceInfo, L"not written"); // filtered by level 0
    }
    struct stat info {};
    ASSERT_EQ(0, stat(m_file.c_str(), &info));
    // The mask removes the file type bits, leaving read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(0600u, info.st_mode & 0777);

    std::vector<std::string> const lines = Lines(m_file);
    ASSERT_EQ(2u, lines.size());
    std::string const pid = std::to_string(getpid());
    // Time, process id and engine number 3 from the fake target come first; group 1 captures the
    // kind's prefix and the message.
    wxRegEx const format(L"^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + pid + L" 3 (.*)$");
    ASSERT_TRUE(format.Matches(wxString::FromUTF8(lines[0].c_str()))) << lines[0];
    EXPECT_EQ(L"Command: USER anonymous", format.GetMatch(wxString::FromUTF8(lines[0].c_str()), 1));
    ASSERT_TRUE(format.Matches(wxString::FromUTF8(lines[1].c_str()))) << lines[1];
    EXPECT_EQ(L"Response: 230 Login successful.", format.GetMatch(wxString::FromUTF8(lines[1].c_str()), 1));
}

TEST_F(LoggingTest, FileThatCannotBeOpenedIsReportedToTheOwner) {
    CFakeLogTarget target;
    // The parent directory does not exist, so the file cannot be created.
    target.options.SetOptionText(OPTION_LOGGING_FILE, wxString(m_dir + "/missing/engine.log"));
    CLogging logging(target);
    logging.LogMessage(LogStatus, L"hello");
    // The failure is reported before the message that triggered the opening, and that message
    // still arrives.
    ASSERT_EQ(2u, target.messages.size());
    EXPECT_EQ(LogError, target.messages[0].first);
    EXPECT_TRUE(target.messages[0].second.StartsWith(L"Could not open log file: ")) << target.messages[0].second;
    EXPECT_EQ(L"hello", target.messages[1].second);
}

TEST_F(LoggingTest, FileAboveTheLimitIsRotatedBeforeTheFirstLine) {
    // One byte over 1 MiB, 1048577 bytes, which is just enough to exceed a limit of 1.
    std::string const old(1024 * 1024 + 1, 'o');
    std::ofstream(m_file, std::ios::binary) << old;

    CFakeLogTarget target;
    target.options.SetOptionText(OPTION_LOGGING_FILE, m_file);
    target.options.SetOptionNumber(OPTION_LOGGING_FILE_SIZELIMIT, 1);
    {
        CLogging logging(target);
        logging.LogMessage(LogStatus, L"first line");
    }
    // The old content moves to ".1" as a whole, and the new line starts a fresh file.
    EXPECT_EQ(old, Read(m_file + ".1"));
    std::vector<std::string> const lines = Lines(m_file);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Status: first line"));

    // Without a limit (0 or negative) the file just grows.
    for (int limit : {0, -3}) {
        // Each round starts with a closed log, no ".1" and a file of the size that was rotated
        // above, so an unwanted rotation would show as a new ".1".
        CLogging::CloseLogFile();
        std::remove((m_file + ".1").c_str());
        std::ofstream(m_file, std::ios::binary) << old;
        target.options.SetOptionNumber(OPTION_LOGGING_FILE_SIZELIMIT, limit);
        CLogging logging(target);
        logging.LogMessage(LogStatus, L"appended");
        std::string const content = Read(m_file);
        // Position 0 means the old content is still at the front, so the new line was added behind
        // it.
        EXPECT_EQ(0u, content.find(old)) << limit;
        EXPECT_NE(std::string::npos, content.find("Status: appended")) << limit;
        EXPECT_FALSE(std::ifstream(m_file + ".1").good()) << limit;
    }
}

// Writes its lines into the shared log, starting when the parent says so.
[[noreturn]] void WriteLinesInChild(const std::string& file, char name, int count, int startPipe) {
    char go;
    // Blocks until the parent writes. End of file instead of a byte gives exit code 2, which the
    // parent reports as a failure.
    if (read(startPipe, &go, 1) != 1)
        _exit(2);
    {
        CFakeLogTarget target;
        target.options.SetOptionText(OPTION_LOGGING_FILE, wxString(file));
        target.options.SetOptionNumber(OPTION_LOGGING_FILE_SIZELIMIT, 1);
        CLogging logging(target);
        std::string const padding(60, name);
        // The six-digit number gives the parent a fixed column to parse.
        for (int i = 0; i < count; ++i)
            logging.LogMessage(LogStatus, L"%s %06d %s", wxString(name), i, wxString(padding));
    }
    // _exit runs no destructors and none of the exit handlers inherited from the test program. The
    // logger is already destroyed, because its block has ended.
    _exit(0);
}

TEST_F(LoggingTest, TwoProcessesRotateTheSharedFileOnceAndLoseNoLine) {
    // Two writers of 7000 lines each (about 1.5 MiB together) against a 1 MiB limit: exactly one rotation.
    int const count = 7000;
    int start[2];
    ASSERT_EQ(0, pipe(start));
    std::vector<pid_t> children;
    for (char name : {'A', 'B'}) {
        // The parent has not logged anything in this test, so each child opens the file for
        // itself.
        pid_t const child = fork();
        ASSERT_NE(-1, child);
        if (child == 0) {
            // A child that kept its own write end open would never see end of file if the parent
            // went away.
            close(start[1]);
            // Does not return, so a child cannot go on with the loop and fork children of its own.
            WriteLinesInChild(m_file, name, count, start[0]);
        }
        children.push_back(child);
    }
    close(start[0]);
    // One byte for each child. Writing both after the last fork releases the writers together, so
    // that their lines compete for the file.
    ASSERT_EQ(2, write(start[1], "gg", 2));
    close(start[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
    }

    std::vector<std::string> rotated = Lines(m_file + ".1");
    std::vector<std::string> const current = Lines(m_file);
    ASSERT_FALSE(rotated.empty());
    ASSERT_FALSE(current.empty());
    // Rotation comes once the file has passed the limit, so the rotated file is larger than 1 MiB,
    // while the current one must not have got there.
    EXPECT_GT(Read(m_file + ".1").size(), 1024u * 1024u);
    EXPECT_LE(Read(m_file).size(), 1024u * 1024u);

    // Every line once, each writer's lines in order.
    std::map<char, int> next{{'A', 0}, {'B', 0}};
    // The rotated lines are the older ones, so the current file goes behind them. The order check
    // below depends on this.
    rotated.insert(rotated.end(), current.begin(), current.end());
    for (const std::string& line : rotated) {
        std::size_t const status = line.find("Status: ");
        ASSERT_NE(std::string::npos, status) << line;
        // "Status: " has 8 characters, so the writer's letter is at offset 8, a space at 9 and the
        // six digits from 10 on.
        char const name = line[status + 8];
        int const number = std::stoi(line.substr(status + 10, 6));
        // A lost, repeated or swapped line makes the number differ from the writer's next expected
        // one.
        ASSERT_EQ(next[name], number) << line;
        ++next[name];
    }
    // The loop cannot notice lines missing from a writer's end; the final counts do.
    EXPECT_EQ(count, next['A']);
    EXPECT_EQ(count, next['B']);
}

} // namespace
