/*
 * Pins down the text of a log record and the life of the log files. Records come from the stream
 * macros or from doLog, get a prefix of level, time, thread-like hex field and tag, and end up in
 * a memory capture or a file sink. The file tests share one order: add the common attributes, add
 * a sink with its own settings, log, remove the sink, then read the folder. Sinks are registered
 * in the process-wide logging core, so each test has to take its own out again before its
 * temporary folder goes away.
 */
#include "common/loghelper.h"

#include "common/util.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = boost::filesystem;
using loghelper::Severity_Level;
using testsupport::log_capture;
using testsupport::temp_dir;

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed text
// search and not as an exception.
std::string read_file(const fs::path& p) {
    std::ifstream in(p.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names of the regular files in a folder, sorted.
std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> out;
    boost::system::error_code ec;
    // A missing folder counts as empty, which lets a test ask for a backup folder that may not
    // have been created.
    if (!fs::is_directory(dir, ec))
        return out;
    for (auto& e : fs::directory_iterator(dir))
        if (fs::is_regular_file(e.path()))
            out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes the lists comparable. With the
    // zero-padded date and counter in the names, it also puts older files first.
    std::sort(out.begin(), out.end());
    return out;
}

// A settable local clock for the file sink.
struct fake_clock {
    // Held by shared pointer, so the function returned by fn() sees later calls of set() and stays
    // usable even after this object is gone. There is no lock: set() must not run while another
    // thread reads the clock.
    std::shared_ptr<boost::posix_time::ptime> now =
        std::make_shared<boost::posix_time::ptime>(boost::posix_time::time_from_string("2024-03-05 10:00:00.000"));
    std::function<boost::posix_time::ptime()> fn() const {
        auto p = now;
        return [p] { return *p; };
    }
    void set(const char* text) { *now = boost::posix_time::time_from_string(text); }
};

// The level field has a fixed width, hence the blank in "Warn " and "Info ". A dot does not match
// a line break in this grammar, so a record with a raw newline or carriage return fails the full
// match.
const std::regex kLine(R"(^\[(Fatal|Error|Warn |Info |Debug)\]\[\d{2}:\d{2}:\d{2}\.\d{6}\]\[0x[0-9a-f]{16}\].*$)");

} // namespace

TEST(loghelper, SeverityTextHasFiveCharacters) {
    // Values outside the five levels are printed as plain numbers, so 7 gives "7" and -1 gives
    // "-1" without padding.
    const std::pair<int, const char*> rows[] = {{0, "Fatal"}, {1, "Error"}, {2, "Warn "}, {3, "Info "},
                                                {4, "Debug"}, {7, "7"},     {-1, "-1"}};
    for (const auto& [value, text] : rows) {
        std::ostringstream s;
        s << static_cast<Severity_Level>(value);
        EXPECT_EQ(s.str(), text) << value;
    }
}

TEST(loghelper, LinePrefixCarriesFileAndLineOnlyForErrors) {
    EXPECT_EQ(loghelper::line_prefix(loghelper::Info, "", "a.cpp", 12), "[]:");
    EXPECT_EQ(loghelper::line_prefix(loghelper::Error, "tag", "a.cpp", 12), "[tag][a.cpp:12]:");
    // Fatal is more severe than Error but still gets no file and line; the location belongs to the
    // Error level alone, not to a threshold.
    EXPECT_EQ(loghelper::line_prefix(loghelper::Fatal, "tag", "a.cpp", 12), "[tag]:");
    EXPECT_STREQ(loghelper::base_name("/x/y/z.cpp"), "z.cpp");
}

TEST(loghelper, MacroWritesTheLineHabit) {
    log_capture log;
    LOG_INFO("") << "resolveDomain|" << loghelper::kv("strDomain", "localhost") << loghelper::kv("ip", "127.0.0.1")
                 << loghelper::kv("msg", "ok");
    // Covers the value conversions: a bool is written as 1, a wide string as UTF-8, and a negative
    // number with its sign.
    LOG_ERROR("T1") << "op|" << loghelper::kv("flag", true) << loghelper::kv("wide", std::wstring(L"\u00e4x"))
                    << loghelper::kv("n", -5);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines)
        EXPECT_TRUE(std::regex_match(l, kLine)) << l;
    EXPECT_NE(lines[0].find("[Info ]"), std::string::npos);
    EXPECT_NE(lines[0].find("][]:resolveDomain| strDomain=localhost| ip=127.0.0.1| msg=ok|"), std::string::npos);
    EXPECT_NE(lines[1].find("[Error]"), std::string::npos);
    // In the raw string, \xc3\xa4 is an escape for the regex engine, which matches the two UTF-8
    // bytes of the wide character. The file name must appear without its folder.
    EXPECT_TRUE(std::regex_search(
        lines[1], std::regex(R"(\]\[T1\]\[loghelper_test\.cpp:\d+\]:op\| flag=1\| wide=\xc3\xa4x\| n=-5\|$)")))
        << lines[1];
}

// A text from outside (a partner's relay text) cannot start a line of its own or send terminal controls.
TEST(loghelper, ControlCharactersOfAMessageAreEscaped) {
    const std::pair<std::string, std::string> rows[] = {
        {"plain text, \xc3\xa4 kept", "plain text, \xc3\xa4 kept"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0esc\x1b[31m del\x7f", 17), "nul\\x00esc\\x1b[31m del\\x7f"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(loghelper::escape_controls(in), out) << in;

    log_capture log;
    // The part after the newline is itself a well-formed record and would match kLine. Escaped, it
    // stays inside the record that carries it, so the two calls below give two lines.
    const std::string forged = "dstport=21\n[Info ][00:00:00.000000][0x0000000000000001][]:forged| msg=x|";
    LOG_INFO("t") << "OnWrapperMessage|" << loghelper::kv("strParam", forged);
    doLog(loghelper::Info, "a.cpp", 1, "f", "%s", forged.c_str());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << log.text();
    for (const auto& l : lines) {
        EXPECT_TRUE(std::regex_match(l, kLine)) << l;
        EXPECT_NE(l.find("dstport=21\\n[Info ]"), std::string::npos) << l;
    }
}

// A peer's long text is cut with its length; a short one stands as it is; the cut never splits a character.
TEST(loghelper, PeerTextIsCutWithItsLength) {
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::string(200, 'a') + "...(201 bytes)"},
        {std::string(16000, 'x'), std::string(200, 'x') + "...(16000 bytes)"},
        {std::string(199, 'a') + "\xc3\xa4" + "b", std::string(199, 'a') + "...(202 bytes)"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(loghelper::cut_for_log(in), out) << in.size();
    EXPECT_EQ(loghelper::cut_for_log("abcdef", 3), "abc...(6 bytes)");
}

TEST(loghelper, DoLogPutsFileAndLineInErrorRecordsOnly) {
    log_capture log;
    doLog(loghelper::Error, "a.cpp", 12, "f", "%s", "x");
    doLog(loghelper::Info, "a.cpp", 12, "f", "%s", "x");
    doLog(loghelper::Debug, "a.cpp", 12, "", "DLL_PROCESS_ATTACH| msg=dll loaded.|");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The expected tail "][f][a.cpp:12]:x" is 16 characters long, and the one without file and
    // line, "][f]:x", is 6.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 16), "][f][a.cpp:12]:x");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 6), "][f]:x");
    EXPECT_NE(lines[2].find("][]:DLL_PROCESS_ATTACH| msg=dll loaded.|"), std::string::npos);
}

TEST(loghelper, DoLogCutsLongTextAt65535Characters) {
    log_capture log;
    const std::string text(70000, 'y');
    doLog(loghelper::Info, "a.cpp", 1, "f", "%s", text.c_str());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The limit applies to the message and not to the whole line, so counting starts after the
    // four characters of "[f]:". Of the 70000 characters 65535 remain.
    const auto start = lines[0].find("[f]:") + 4;
    EXPECT_EQ(lines[0].size() - start, 65535u);
}

TEST(loghelper, ServiceLogName) {
    // The result is in lower case. The base name itself stays as it is; another service name is
    // put behind it with an underscore.
    EXPECT_EQ(loghelper::service_log_name(L"Pindleremote"), L"pindleremote");
    EXPECT_EQ(loghelper::service_log_name(L"lanternd"), L"pindleremote_lanternd");
    EXPECT_EQ(loghelper::service_log_name(L"LanternD"), L"pindleremote_lanternd");
}

TEST(loghelper_file, WritesNamedFileInLineFormatWithLevelFilter) {
    temp_dir tmp;
    loghelper::add_common_attributes();
    fake_clock clock;
    loghelper::file_sink_settings s;
    s.dir = util::Utf8ToUnicode((tmp.str() + "logs/").c_str());
    s.name = L"pindleremote_t";
    // Levels count upwards from Fatal = 0 as they get less severe, so this setting lets 0 and 1
    // through and holds back Info and Debug.
    s.level = loghelper::Error;
    s.clock = clock.fn();
    auto sink = loghelper::add_file_sink(s);
    ASSERT_TRUE(sink);
    LOG_INFO("") << "filtered|";
    LOG_DEBUG("") << "filtered|";
    LOG_ERROR("") << "kept|";
    LOG_FATAL("") << "kept too|";
    // Removing the sink comes before reading, so that the records are in the file when the checks
    // open it.
    loghelper::remove_sink(sink);

    const fs::path logs = tmp.path() / "logs";
    struct stat st {};
    ASSERT_EQ(::stat(logs.c_str(), &st), 0);
    // The sink creates the folder itself, open to its owner and nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The date in the name comes from the settings' clock, which makes it predictable. The
    // five-digit counter starts at 00000 in an empty folder.
    ASSERT_EQ(files_in(logs), std::vector<std::string>{"pindleremote_t.log.2024-03-05-00000.log"});
    std::istringstream in(read_file(logs / "pindleremote_t.log.2024-03-05-00000.log"));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(
            R"(^\[Error\]\[\d{2}:\d{2}:\d{2}\.\d{6}\]\[0x[0-9a-f]{16}\]\[\]\[loghelper_test\.cpp:\d+\]:kept\|$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^\[Fatal\]\[[^\]]+\]\[0x[0-9a-f]{16}\]\[\]:kept too\|$)")))
        << lines[1];
}

TEST(loghelper_file, RotatesBySizeIntoBackupFolder) {
    temp_dir tmp;
    loghelper::add_common_attributes();
    fake_clock clock;
    loghelper::file_sink_settings s;
    s.dir = util::Utf8ToUnicode(tmp.str().c_str());
    s.name = L"n";
    s.rotation_size = 100;
    s.clock = clock.fn();
    auto sink = loghelper::add_file_sink(s);
    // Each line is 58 bytes with its newline, so a second one would take a file past 100 bytes.
    for (int i = 0; i < 3; ++i)
        LOG_INFO("") << "line|" << loghelper::kv("i", i);
    loghelper::remove_sink(sink);

    // Two lines would make 116 bytes against the limit of 100, so each line gets its own file.
    // Files 0 and 1 were moved when their successor was needed; number 2 was still in use and
    // remains in the log folder.
    EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"n.log.2024-03-05-00002.log"});
    EXPECT_EQ(files_in(tmp.path() / "n_bak"),
              (std::vector<std::string>{"n.log.2024-03-05-00000.log", "n.log.2024-03-05-00001.log"}));
    const std::string first = read_file(tmp.path() / "n_bak" / "n.log.2024-03-05-00000.log");
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 1);
    EXPECT_NE(first.find("]:line| i=0|"), std::string::npos);
    EXPECT_NE(read_file(tmp.path() / "n_bak" / "n.log.2024-03-05-00001.log").find("i=1|"), std::string::npos);
    EXPECT_NE(read_file(tmp.path() / "n.log.2024-03-05-00002.log").find("i=2|"), std::string::npos);
}

TEST(loghelper_file, RotatesAtMidnightAndNamesTheNewDate) {
    temp_dir tmp;
    loghelper::add_common_attributes();
    fake_clock clock;
    loghelper::file_sink_settings s;
    s.dir = util::Utf8ToUnicode(tmp.str().c_str());
    s.name = L"d";
    s.clock = clock.fn();
    auto sink = loghelper::add_file_sink(s);
    clock.set("2024-03-05 23:59:59.900");
    LOG_INFO("") << "before|";
    // 200 milliseconds later by the fake clock, but on a new day; the next record triggers the
    // rotation.
    clock.set("2024-03-06 00:00:00.100");
    LOG_INFO("") << "after|";
    LOG_INFO("") << "after again|";
    loghelper::remove_sink(sink);

    // The counter goes on across the date change: the new day starts with 00001 and not with
    // 00000. The third record stays in that file, since the date has not changed again.
    EXPECT_EQ(files_in(tmp.path()), std::vector<std::string>{"d.log.2024-03-06-00001.log"});
    EXPECT_EQ(files_in(tmp.path() / "d_bak"), std::vector<std::string>{"d.log.2024-03-05-00000.log"});
    EXPECT_NE(read_file(tmp.path() / "d.log.2024-03-06-00001.log").find("after again|"), std::string::npos);
}

TEST(loghelper_file, RestartContinuesCounterAndAppendsToSameName) {
    temp_dir tmp;
    loghelper::add_common_attributes();
    // The state an earlier run leaves behind: backups numbered 3 and 7 with a gap between them,
    // and an unfinished file numbered 8 under the fake clock's date. The new sink has to go on
    // with 8 instead of starting at 0.
    fs::create_directories(tmp.path() / "r_bak");
    std::ofstream(tmp.path().string() + "/r_bak/r.log.2024-03-01-00003.log") << "old\n";
    std::ofstream(tmp.path().string() + "/r_bak/r.log.2024-03-02-00007.log") << "old\n";
    std::ofstream(tmp.path().string() + "/r.log.2024-03-05-00008.log") << "left by the last run\n";
    fake_clock clock;
    loghelper::file_sink_settings s;
    s.dir = util::Utf8ToUnicode(tmp.str().c_str());
    s.name = L"r";
    s.clock = clock.fn();
    auto sink = loghelper::add_file_sink(s);
    LOG_INFO("") << "continued|";
    loghelper::remove_sink(sink);

    const std::string text = read_file(tmp.path() / "r.log.2024-03-05-00008.log");
    // A search from the end limited to position 0 is a test for the beginning of the text. It
    // proves that the old content was kept and the new record appended.
    EXPECT_EQ(text.rfind("left by the last run\n", 0), 0u);
    EXPECT_NE(text.find("continued|"), std::string::npos);
}

TEST(loghelper_file, BackupFolderKeepsItsSizeLimitDroppingOldestFirst) {
    temp_dir tmp;
    loghelper::add_common_attributes();
    fake_clock clock;
    loghelper::file_sink_settings s;
    s.dir = util::Utf8ToUnicode(tmp.str().c_str());
    s.name = L"b";
    s.rotation_size = 200;
    // A line here takes 77 bytes, or 78 from i = 10 on, so two fit into a file of 200 and a third
    // does not. Files are thus 154 or 156 bytes, and the backup folder has room for two of them,
    // since three need at least 462.
    s.bak_max_size = 450;
    s.clock = clock.fn();
    auto sink = loghelper::add_file_sink(s);
    for (int i = 0; i < 40; ++i)
        LOG_INFO("") << "padding padding padding|" << loghelper::kv("i", i);
    loghelper::remove_sink(sink);

    const auto bak = files_in(tmp.path() / "b_bak");
    ASSERT_FALSE(bak.empty());
    std::uintmax_t total = 0;
    for (const auto& f : bak)
        total += fs::file_size(tmp.path() / "b_bak" / f);
    EXPECT_LE(total, 450u);
    // 40 lines fill 20 files, of which 19 are rotated out, far more than 450 bytes. The first one
    // must therefore be gone.
    EXPECT_EQ(std::find(bak.begin(), bak.end(), "b.log.2024-03-05-00000.log"), bak.end()) << "oldest kept";
}

TEST(loghelper_file, InitRunsOnceAcrossThreads) {
    temp_dir tmp;
    const std::wstring dir = util::Utf8ToUnicode(tmp.str().c_str());
    // Both threads race for the first call. The later call with another name must have no effect
    // either, which the single file starting with "once.log." confirms.
    std::thread a([&] { loghelper::init(dir, L"once", loghelper::Debug); });
    std::thread b([&] { loghelper::init(dir, L"once", loghelper::Debug); });
    a.join();
    b.join();
    loghelper::init(dir, L"other", loghelper::Debug);
    LOG_INFO("") << "exactly once|";
    // init() hands out no sink that could be removed, so the core is flushed to get the record
    // into the file before it is read.
    boost::log::core::get()->flush();
    const auto files = files_in(tmp.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("once.log.", 0), 0u);
    const std::string text = read_file(tmp.path() / files[0]);
    // First and last position agree when the text occurs once, but also when it is absent, which
    // is why the next check is needed.
    EXPECT_EQ(text.find("exactly once|"), text.rfind("exactly once|"));
    EXPECT_NE(text.find("exactly once|"), std::string::npos);
    // Takes out the sink that init() registered; otherwise later tests in this process would go on
    // logging to a folder that is about to be deleted.
    boost::log::core::get()->remove_all_sinks();
}
