/*
 * Pins the behaviour of the helper class, mostly with tables of inputs and expected results, and
 * with real files, processes and environment variables where the helper asks the system. Tests
 * that touch the disk work inside a temporary folder, and those that expect or forbid log lines
 * hold a log capture while they call the helper. Several tests change state of the whole process,
 * such as HOME, LC_ALL or the global locale, so they cannot share the process with code that reads
 * these at the same time. Two timing checks tell the immediate success of a deletion from its
 * retry path.
 */
#include "common/util.h"

#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#include <thread>

#include <chrono>
#include <fstream>

using testsupport::temp_dir;

// The character U+4E2D is three bytes in UTF-8 (E4 B8 AD) and two in GBK (D6 D0). The literal with
// \xff is split because a following "b" would be read as one more hex digit.
TEST(util, ConvertsBetweenWideUtf8AndGbk) {
    EXPECT_EQ(util::UnicodeToUtf8(L"a\u00e9\u4e2d"), "a\xc3\xa9\xe4\xb8\xad");
    EXPECT_EQ(util::Utf8ToUnicode("a\xc3\xa9\xe4\xb8\xad"), L"a\u00e9\u4e2d");
    EXPECT_EQ(util::UnicodeToAnsi(L"a\u4e2d"), "a\xd6\xd0");
    EXPECT_EQ(util::AnsiToUnicode("a\xd6\xd0"), L"a\u4e2d");
    // What cannot be converted is skipped, never an error.
    EXPECT_EQ(util::Utf8ToUnicode("a\xff"
                                  "b"),
              L"ab");
    // U+1F600 has no GBK code, so it vanishes while its neighbours stay.
    EXPECT_EQ(util::UnicodeToAnsi(L"a\U0001F600b"), "ab");
    EXPECT_EQ(util::UnicodeToUtf8(nullptr), "");
}

TEST(util, UrlEncodeAndDecode) {
    EXPECT_EQ(util::UrlEncode("a b&c"), "a+b%26c");
    EXPECT_EQ(util::UrlEncode("~x.y-z_"), "~x.y-z_");
    EXPECT_EQ(util::UrlEncode("\xe4"), "%E4");
    // A character that is no hex digit counts as -1, whose set bits swamp the other digit: "%G1"
    // gives F1 and "%1G" gives FF. A "%" needs two characters after it, so "100%", "%4" and "x%"
    // come back unchanged.
    const std::pair<std::string, std::string> decode[] = {
        {"a+b%26c", "a b&c"}, {"%4a", "J"}, {"%G1", "\xf1"}, {"%1G", "\xff"},
        {"100%", "100%"},     {"%4", "%4"}, {"x%", "x%"},    {"%41%42", "AB"},
    };
    for (const auto& [in, out] : decode)
        EXPECT_EQ(util::UrlDecode(in), out) << in;
}

TEST(util, SplitAndSearch) {
    const std::pair<std::string, std::vector<std::string>> rows[] = {
        {"a,,b,", {"a", "", "b", ""}}, {"", {""}}, {"abc", {"abc"}}, {"a,", {"a", ""}}};
    for (const auto& [text, items] : rows) {
        // The entry already in the vector must survive, since splitting appends and does not
        // clear.
        std::vector<std::string> out{"kept"};
        util::splitstring(out, text, ",");
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), items.begin(), items.end());
        EXPECT_EQ(out, expected) << text;
    }
    std::vector<std::wstring> wide;
    util::splitstring(wide, L"a=1&&b", L"&");
    EXPECT_EQ(wide, (std::vector<std::wstring>{L"a=1", L"", L"b"}));
    std::vector<std::string> multi;
    // The separator is matched as a whole string, not as a set of characters; otherwise an empty
    // item would appear between the two bars.
    util::splitstring(multi, "a||b", "||");
    EXPECT_EQ(multi, (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(util::GetInnerString("xx[a]yy[/a]", "[a]", "[/a]"), "yy");
    // The end marker is searched for only after the start marker, so one that stands earlier does
    // not count. With equal markers, as in the last case, the second occurrence closes the text.
    EXPECT_EQ(util::GetInnerString("[/a]xx[a]yy", "[a]", "[/a]"), "");
    EXPECT_EQ(util::GetInnerString("xxyy", "[a]", "[/a]"), "");
    EXPECT_EQ(util::GetInnerString("==x==", "==", "=="), "x");
}

TEST(util, NumberTexts) {
    EXPECT_EQ(util::wtoi(L"  -42abc"), -42);
    EXPECT_EQ(util::wtoi(L"+7"), 7);
    EXPECT_EQ(util::wtoi(L"abc"), 0);
    EXPECT_EQ(util::Int2WString(-1234567), L"-1234567");
    EXPECT_EQ(util::Int2String(1234567), "1234567");
}

TEST(util, TimeStampsAndLocalTimeText) {
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The two clock readings are taken one after the other, so a second of difference is allowed.
    EXPECT_LE(std::llabs(util::GetCurrentStamp64() - now), 1000);
    const std::string t = util::getTimeString("%d%H%M%S");
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t.find_first_not_of("0123456789"), std::string::npos);
    // Three stamps of 19 characters and two blanks make 59, which fits the 64-byte buffer with its
    // terminator.
    EXPECT_LE(util::getTimeString("%Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M:%S %Y-%m-%d %H:%M:%S").size(), 63u);
}

TEST(util, ExecutableNameAndFolderRules) {
    // Only the last dot ends the name, so "my.tool.bin" gives "my.tool". Backslashes count as
    // slashes, one doubled slash before the name is trimmed, and a path without a slash gives the
    // fallback name and an empty folder.
    const std::tuple<std::wstring, std::wstring, std::wstring> rows[] = {
        {L"/opt/x/lanternd", L"lanternd", L"/opt/x"},
        {L"/opt/x/my.tool.bin", L"my.tool", L"/opt/x"},
        {L"/a//b", L"b", L"/a"},
        {L"C:\\apps\\x.exe", L"x", L"C:/apps"},
        {L"noslash", L"PindleRemote", L""},
    };
    for (const auto& [path, name, dir] : rows) {
        EXPECT_EQ(util::exeNameOf(path), name);
        EXPECT_EQ(util::dirOf(path), dir);
    }
    // These expectations tie the test to its binary's name: it must be built as common_tests.
    EXPECT_EQ(util::getExeNameW(), L"common_tests");
    EXPECT_EQ(util::getLinuxResourcePath(), L"/opt/common_tests/");
    EXPECT_EQ(util::getExeDirpathW() + L"/common_tests", util::getExePathW());
    EXPECT_EQ(util::getExeDirpath(), util::UnicodeToUtf8(util::getExeDirpathW().c_str()));
}

TEST(util, PerUserFolders) {
    // The expectations below rely on HOME naming this temporary folder.
    temp_dir home(true);
    const std::wstring expected = util::Utf8ToUnicode(home.path().c_str()) + L"/Pindleremote/";
    EXPECT_EQ(util::getAppDataPath(L"Pindleremote"), expected);
    struct stat st {};
    // Asking for the path must also have created the folder, open to its owner alone.
    ASSERT_EQ(::stat((home.str() + "Pindleremote").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(util::getAppDataPath(L""), util::Utf8ToUnicode(home.path().c_str()) + L"/");
    EXPECT_EQ(util::getUserPath(), home.str());
    ::setenv("HOME", (home.str()).c_str(), 1); // ending in "/"
    // HOME now ends in "/" and another one is appended, so this checks that the doubled slash is
    // reduced to one.
    EXPECT_EQ(util::getUserPath(), home.str());
    EXPECT_EQ(util::getAppDataPath(L"Pindleremote"), expected);
    ::unsetenv("HOME");
    EXPECT_FALSE(util::getUserPath().empty()); // the account's home directory
}

TEST(util, FileTestsAndDeletion) {
    temp_dir tmp;
    const std::string file = tmp.str() + "f.txt";
    std::ofstream(file) << "x";
    EXPECT_TRUE(util::IsFileExistent(file));
    EXPECT_TRUE(util::IsFileExistentW(util::Utf8ToUnicode(file.c_str())));
    EXPECT_FALSE(util::IsFileExistent(tmp.str()));
    EXPECT_FALSE(util::IsFileExistent(tmp.str() + "missing"));

    testsupport::log_capture log;
    EXPECT_TRUE(util::delFile(util::Utf8ToUnicode(file.c_str()), "tag"));
    EXPECT_FALSE(util::IsFileExistent(file));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(util::delFile(util::Utf8ToUnicode((tmp.str() + "missing").c_str()), "tag"));
    // The limit lies below the 400 ms pause between attempts, so passing it proves that no retry
    // took place.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(log.text(), "");
}

TEST(util, DelFileFailureIsLoggedWithTagAndRetried) {
    temp_dir tmp;
    // A folder that is not empty cannot be removed, whoever runs the test.
    const std::string dir = tmp.str() + "full";
    ::mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/f") << "x";
    testsupport::log_capture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(util::delFile(util::Utf8ToUnicode(dir.c_str()), "T9"));
    // Each of the three failed attempts is followed by a 400 ms pause, the last one too, which
    // makes 1200 ms and three log lines. Error 39 is ENOTEMPTY on Linux.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[Error]"), std::string::npos);
    EXPECT_NE(lines[0].find("[T9][util.cpp:"), std::string::npos);
    EXPECT_NE(lines[0].find("]:delFile| errCode=system:39| path=" + dir + "| msg=del file failed.|"), std::string::npos)
        << lines[0];
}

TEST(util, ResolvesLocalNamesWithoutTheNetwork) {
    testsupport::log_capture log;
    // The start value differs from the expected address, so the first check proves that the output
    // was written.
    std::string ip = "unchanged";
    ASSERT_TRUE(util::resolveDomain("127.0.0.1", ip));
    EXPECT_EQ(ip, "127.0.0.1");
    ASSERT_TRUE(util::resolveDomain("localhost", ip));
    EXPECT_EQ(ip, "127.0.0.1");
    EXPECT_TRUE(log.contains("[Info ]"));
    EXPECT_TRUE(log.contains("]:resolveDomain| strDomain=localhost| ip=127.0.0.1| msg=ok|"));
}

TEST(util, PlatformNoOps) {
    int a = 1, b = 2, c = 3;
    float d = 4;
    EXPECT_TRUE(util::get_pinfo(a, b, c, d));
    // The three integers are passed by reference and must keep their values: 1 + 2 + 3.
    EXPECT_EQ(a + b + c, 6);
    EXPECT_FALSE(util::read_config(L"", L"", 0, L""));
    EXPECT_TRUE(util::write_config(L"", L"", L"", L""));
    EXPECT_EQ(util::read_config_string(L"", L"", L"", L""), L"");
    EXPECT_EQ(util::GetCurrPID(), static_cast<int64_t>(::getpid()));
}

// A process counts as alive while it runs this same program; an ended one, an unused id and a process of
// another program do not.
TEST(util, IsProcessExistSeesOnlyLiveProcessesOfThisProgram) {
    // The child leaves through _exit, which skips the exit handlers and buffered output inherited
    // from the test. The waitpid matters: an ended child that has not been collected keeps its id
    // and would still answer a signal probe.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    const pid_t sibling = ::fork(); // the same program, still running
    if (sibling == 0) {
        ::pause();
        ::_exit(0);
    }
    // Between fork and exec this child still carries the test's own program name and would count
    // as alive, hence the wait below, which gives up after 500 rounds of 10 ms.
    pid_t other = ::fork(); // another program under a live id
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Wait until the exec has renamed the child.
    for (int i = 0; i < 500; ++i) {
        std::ifstream comm("/proc/" + std::to_string(other) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const struct {
        unsigned long pid;
        bool alive;
        const char* what;
    } rows[] = {
        {static_cast<unsigned long>(::getpid()), true, "this process"},
        {static_cast<unsigned long>(sibling), true, "a running process of this program"},
        {static_cast<unsigned long>(ended), false, "an ended process"},
        {static_cast<unsigned long>(other), false, "a process of another program"},
        {0, false, "id 0"},
        {4194304 + 1, false, "an id above the kernel's limit"},
    };
    // The checks come before the kills, because two rows need their processes still running.
    for (const auto& row : rows)
        EXPECT_EQ(util::IsProcessExist(row.pid), row.alive) << row.what;
    ::kill(sibling, SIGKILL);
    ::kill(other, SIGKILL);
    ::waitpid(sibling, nullptr, 0);
    ::waitpid(other, nullptr, 0);
}

TEST(util, MissingLocaleFallsBackToClassic) {
    const char* old = std::getenv("LC_ALL");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards old
    // only tells whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    std::locale loc = std::locale::classic();
    EXPECT_NO_THROW(loc = util::environmentLocale());
    // "C" is the name of the classic locale, so this proves that the fallback was taken.
    EXPECT_EQ(loc.name(), "C");
    EXPECT_NO_THROW(util::setDefaultLocale());
    if (old)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    // setDefaultLocale changed the locale of the whole process; later tests get the classic one
    // back.
    std::locale::global(std::locale::classic());
}

TEST(util, RandomNumbersStayInRange) {
    for (int i = 0; i < 1000; ++i) {
        const int r = util::random();
        // The upper bound, 2^31 - 1, is the largest int and needs no check.
        ASSERT_GE(r, 0);
    }
}
