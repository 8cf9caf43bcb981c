// Plain ls -l lines have a direct reader beside the format readers. These tests run the same bytes through a
// parser with the direct reader and one without, and require the same listing field by field: every input
// line of the parser's tests and examples, the listing fuzz corpus, and mutations of plain lines.
#include "listingparser.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct CRun {
    ServerTypeId type{DEFAULT};
    int timezoneOffset{};
    std::int64_t timeOffset{};
    size_t chunk{}; // 0: all at once
};

CDirListing ParseWith(const std::string& bytes, const CRun& run, bool direct, size_t* directCount = nullptr) {
    CServerRecord server(FTP, run.type, wxT("127.0.0.1"), 21);
    server.SetTimezoneOffset(run.timezoneOffset);
    CListingParser parser(server);
    parser.SetDirectUnixLines(direct);
    parser.SetTimeOffset(run.timeOffset);
    parser.SetCurrentDate(wxDateTime(1, wxDateTime::Aug, 2004));
    const size_t piece = run.chunk ? run.chunk : std::max<size_t>(bytes.size(), 1);
    for (size_t pos = 0; pos < bytes.size(); pos += piece) {
        const size_t n = std::min(piece, bytes.size() - pos);
        std::unique_ptr<char[]> buffer(new char[n]);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                  bytes.begin() + static_cast<std::ptrdiff_t>(pos + n), buffer.get());
        parser.FeedBytes(std::move(buffer), static_cast<int>(n));
    }
    CDirListing listing = parser.BuildListing(CServerPath(wxT("/dir"), UNIX));
    if (directCount)
        *directCount = parser.DirectUnixLineCount();
    return listing;
}

std::string Show(const std::string& bytes) {
    std::string shown;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\')
            shown += static_cast<char>(c);
        else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        }
    }
    return shown;
}

// Both readers give the same listing: entry count, and every field, the time value included whether or not
// the flags make it count. Returns how many lines the direct reader took.
size_t ExpectSameListing(const std::string& bytes, const CRun& run = CRun()) {
    size_t directCount = 0;
    const CDirListing direct = ParseWith(bytes, run, true, &directCount);
    const CDirListing general = ParseWith(bytes, run, false);
    const std::string where = "input \"" + Show(bytes) + "\", type " + std::to_string(run.type);
    EXPECT_EQ(direct.m_failed, general.m_failed) << where;
    EXPECT_EQ(direct.GetEntryCount(), general.GetEntryCount()) << where;
    if (direct.GetEntryCount() != general.GetEntryCount())
        return directCount;
    for (unsigned int i = 0; i < direct.GetEntryCount(); ++i) {
        const CDirentry& a = direct[i];
        const CDirentry& b = general[i];
        EXPECT_EQ(a.name, b.name) << where;
        EXPECT_EQ(a.size, b.size) << where;
        EXPECT_EQ(a.permissions, b.permissions) << where;
        EXPECT_EQ(a.ownerGroup, b.ownerGroup) << where;
        EXPECT_EQ(a.flags, b.flags) << where;
        EXPECT_EQ(a.target, b.target) << where;
        EXPECT_EQ(a.time.IsValid(), b.time.IsValid()) << where;
        if (a.time.IsValid() && b.time.IsValid()) {
            EXPECT_EQ(a.time.GetValue(), b.time.GetValue()) << where;
        }
    }
    return directCount;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else
            line += c;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// The input lines of the examples table ("> text", "\t" for a tab).
std::vector<std::string> ExampleLines() {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(ReadFile(LISTING_EXAMPLES))) {
        if (line.size() < 2 || line[0] != '>' || line[1] != ' ')
            continue;
        std::string text;
        for (size_t i = 2; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 't') {
                text += '\t';
                ++i;
            } else
                text += line[i];
        }
        lines.push_back(text);
    }
    return lines;
}

// The lines inside the string literals of the parser's unit tests, escapes resolved.
std::vector<std::string> UnitTestLines() {
    const std::string source = ReadFile(LISTING_PARSER_TESTS);
    std::vector<std::string> lines;
    for (size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\'') { // a character literal, which may be '"'
            i = source.find('\'', i + (source[i + 1] == '\\' ? 2 : 1) + 1);
            if (i == std::string::npos)
                break;
            continue;
        }
        if (source[i] != '"')
            continue;
        std::string literal;
        for (++i; i < source.size() && source[i] != '"'; ++i) {
            char c = source[i];
            if (c == '\\' && i + 1 < source.size()) {
                const char e = source[++i];
                c = e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e == '0' ? '\0' : e;
            }
            literal += c;
        }
        for (const std::string& line : SplitLines(literal))
            lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    if (DIR* dir = opendir(LISTING_CORPUS)) {
        while (dirent* item = readdir(dir)) {
            if (item->d_name[0] != '.')
                files.push_back(ReadFile(std::string(LISTING_CORPUS) + "/" + item->d_name));
        }
        closedir(dir);
    }
    return files;
}

TEST(CListingDirectUnixLines, SameEntriesForTheParserTestsAndExamples) {
    std::vector<std::string> lines = ExampleLines();
    const std::vector<std::string> unit = UnitTestLines();
    ASSERT_GT(lines.size(), 100u);
    ASSERT_GT(unit.size(), 50u);
    lines.insert(lines.end(), unit.begin(), unit.end());
    size_t direct = 0;
    const CRun runs[] = {{DEFAULT, 0, 0, 0}, {UNIX, 90, 3600000, 0}, {VMS, 0, 0, 0}};
    for (const CRun& run : runs) {
        for (const std::string& line : lines)
            direct += ExpectSameListing(line + "\r\n", run);
    }
    EXPECT_GT(direct, 30u); // the direct reader had plain lines among them
}

TEST(CListingDirectUnixLines, SameEntriesForTheFuzzCorpus) {
    const std::vector<std::string> files = CorpusFiles();
    ASSERT_GE(files.size(), 5u);
    for (const std::string& file : files) {
        if (file.size() < 3)
            continue;
        // As the fuzz target reads it: server type, mode, chunk size, then the listing.
        const std::string listing = file.substr(3);
        const CRun run{static_cast<ServerTypeId>(static_cast<unsigned char>(file[0]) % SERVERTYPE_MAX), 0, 0,
                       1 + static_cast<unsigned char>(file[2]) * 16u};
        ExpectSameListing(listing, run);
        ExpectSameListing(listing, CRun{DEFAULT, 0, 0, 7});
        for (const std::string& line : SplitLines(listing))
            ExpectSameListing(line + "\n");
    }
}

// Plain lines, and mutations of them that the direct reader must either read exactly or leave alone.
TEST(CListingDirectUnixLines, SameEntriesForMutatedPlainLines) {
    const char* const bases[] = {
        "-rw-r--r--   1 user     group        1234 Jan 15 12:34 file.txt",
        "drwxr-xr-x  12 root     root         4096 Dec 31  2023 etc",
        "lrwxrwxrwx   1 user     group          11 Feb 29  2024 link -> target/dir",
        "-rwsr-sr-t   2 1000     1000   9223372036854775 Aug  2 23:59 big file with spaces",
        "-rw-------   1 u        g               0 Sep  1 00:00 .hidden",
        "lrwxrwxrwx   1 u        g               5 Jul 31 08:00 a -> b -> c",
        "-rw-r--r--   1 user     group        1234 Aug  3 10:00 next-year.txt",
        "-rw-r--r--   1 user     group        1234 Jan  5  1999 .",
    };
    // Pieces the mutations put in or swap for a field.
    const char* const pieces[] = {" ", "  ", "\t", "-", "0", "00", "32", "31", "1", "24:00", "12:60", "1:23",
                                  "123:45", "999", "1000", "3000", "3001", "0999", "Foo", "jan", "JAN", "Mai",
                                  "Sept", "12,", "Jan,", "4,", "64", "/", "*", "|", " -> ", "->", "é", "\xff",
                                  "\x7f", "\x01", "=", "type=file;", "b", "c", "p", "s", "+", ".", "..",
                                  "99999999999999999999", "123456789012345678", "1234567890123456789", "1K",
                                  "2.5M", "~", "\\", "2004-07-15", "15.07.04", "total", "<DIR>"};
    std::mt19937 random(42);
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    size_t direct = 0;
    size_t cases = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string line = bases[pick(std::size(bases))];
        const int mutations = static_cast<int>(pick(3));
        for (int m = 0; m < mutations; ++m) {
            const std::string piece = pieces[pick(std::size(pieces))];
            // Field boundaries of the line as it now is.
            std::vector<size_t> starts;
            for (size_t i = 0; i < line.size(); ++i) {
                if (line[i] != ' ' && (i == 0 || line[i - 1] == ' '))
                    starts.push_back(i);
            }
            const size_t at = starts.empty() ? 0 : starts[pick(starts.size())];
            size_t end = line.find(' ', at);
            if (end == std::string::npos)
                end = line.size();
            switch (pick(6)) {
            case 0: // replace a field
                line.replace(at, end - at, piece);
                break;
            case 1: // insert before a field
                line.insert(at, piece);
                break;
            case 2: // append to a field
                line.insert(end, piece);
                break;
            case 3: // drop a field and its blank
                line.erase(at, std::min(line.size(), end + 1) - at);
                break;
            case 4: // change one character anywhere
                if (!line.empty())
                    line[pick(line.size())] = piece[0];
                break;
            default: // append to the line
                line += piece;
                break;
            }
        }
        direct += ExpectSameListing(line + "\r\n");
        ++cases;
        // Some in one listing, cut in odd pieces, with a time zone and offset.
        if (round % 8 == 0)
            direct += ExpectSameListing(std::string(bases[pick(std::size(bases))]) + "\n" + line + "\n" + line,
                                        CRun{UNIX, -120, 5000, 1 + pick(40)});
    }
    // Both kinds of outcome were met, so the comparison tested the direct reader.
    EXPECT_GT(direct, cases / 5);
    EXPECT_LT(direct, cases);
}

TEST(CListingDirectUnixLines, DirectReaderTakesPlainLinesOnly) {
    // Which lines the direct reader takes: the readers must see everything the direct one is unsure of.
    const struct {
        const char* line;
        bool direct;
    } cases[] = {
        {"-rw-r--r-- 1 user group 1234 Jan 15 12:34 file.txt", true},
        {"drwxr-xr-x 2 user group 4096 Dec 31  2023 dir", true},
        {"lrwxrwxrwx 1 user group 4 Feb 28 09:15 l -> t", true},
        {"-rw-r--r-- 1 user group 1234 Jan 15 12:34  leading blank", false},
        {"-rw-r--r-- 1 user group 1234 Jan 15 12:34 trailing blank ", false},
        {"-rw-r--r-- 1 user\tgroup 1234 Jan 15 12:34 tab", false},
        {"crw-r--r-- 1 root root 4, 64 Jan 15 12:34 tty0", false},
        {"-rw-r--r--+ 1 user group 1234 Jan 15 12:34 acl", false},
        {"-rw-r--r-- 1 user group 1234 Feb 30 12:34 no such day", false},
        {"-rw-r--r-- 1 user group 1234 Jan 15 12:34 caf\xc3\xa9", false},
        {"-rw-r--r-- 1 user group 1K Jan 15 12:34 unit", false},
        {"-rw-r--r-- 1 user 1234 Jan 15 12:34 no group", false},
        {"-rw-r--r-- 1 user group 1234 Jan 15 12:34 dir/", false},
    };
    for (const auto& c : cases) {
        size_t direct = 0;
        ParseWith(std::string(c.line) + "\r\n", CRun(), true, &direct);
        EXPECT_EQ(direct, c.direct ? 1u : 0u) << c.line;
        ExpectSameListing(std::string(c.line) + "\r\n");
    }
}

// The read-ahead threads, one or several, against reading every line on the feeding thread: the same entries in
// the same order, the same answers to each feed, the same log lines and summary flags, over long listings of
// plain lines mixed with lines only the readers take, cut in odd pieces, with the entry and text limits and an
// overlong line met on the way, files only, and a server time zone to add.
class CRecordingHost final : public CListingParserHost {
public:
    wxString ConvertListingBytes(const char* bytes, size_t length) override {
        return wxString::FromUTF8(bytes, length);
    }
    void LogRawListing(const wxString& text) override { log.push_back(L"raw " + text); }
    void LogListingError(const wxString& text) override { log.push_back(L"error " + text); }
    bool TakesAsciiAsIs() override { return true; }
    std::vector<wxString> log;
};

struct CReadAheadRun {
    CDirListing listing;
    std::vector<bool> fed;
    std::vector<wxString> log;
    size_t direct{};
};

// readers 0 reads every line on the feeding thread.
CReadAheadRun ParseReadAhead(const std::string& bytes, unsigned int readers, size_t chunk, size_t maxEntries,
                             size_t maxText, int timezoneOffset) {
    CServerRecord server(FTP, DEFAULT, wxT("127.0.0.1"), 21);
    server.SetTimezoneOffset(timezoneOffset);
    CRecordingHost host;
    CListingParser parser(&host, server);
    parser.SetReadAhead(readers > 0, 0, readers);
    parser.SetLimits(maxEntries, maxText);
    parser.SetCurrentDate(wxDateTime(1, wxDateTime::Aug, 2004));
    CReadAheadRun run;
    for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
        const size_t n = std::min(chunk, bytes.size() - pos);
        std::unique_ptr<char[]> buffer(new char[n]);
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                  bytes.begin() + static_cast<std::ptrdiff_t>(pos + n), buffer.get());
        run.fed.push_back(parser.FeedBytes(std::move(buffer), static_cast<int>(n)));
    }
    run.listing = parser.BuildListing(CServerPath(wxT("/dir"), UNIX));
    run.log = host.log;
    run.direct = parser.DirectUnixLineCount();
    return run;
}

TEST(CListingDirectUnixLines, ReadAheadGivesTheSameListingFeedsAndLog) {
    std::mt19937 random(7);
    // Plain lines, lines for the readers (a device, a DOS line, a name list word, a rejected name, an entry
    // broken over two lines), blank lines and both line ends.
    const char* const kinds[] = {
        "-rw-r--r--   1 user     group        %d Jan 15 12:34 file%d.txt",
        "drwxr-xr-x   2 root     root         %d Dec 31  2023 dir%d",
        "lrwxrwxrwx   1 u        g            %d Feb 28 09:15 l%d -> target",
        "crw-r--r--   1 root     root      4, %d Jan 15 12:34 tty%d",
        "04-27-00  09:09PM       %d dos%d.txt",
        "-rw-r--r--   1 user     group        %d Jan 15 12:34 caf\xc3\xa9%d",
        "-rw-r--r--   1 user     group        %d Jan 15 12:34 .",
        "-rw-r--r--   1 user     group        %d Jan 15 12:34 a/b%d",
        "-rw-r--r--   1 user     group\r\n        %d Jan 15 12:34 broken%d",
        "",
    };
    std::string mixed;
    std::string plain;
    for (int i = 0; i < 6000; ++i) {
        char line[160];
        std::snprintf(line, sizeof line, kinds[random() % 10 < 7 ? 0 : random() % std::size(kinds)], i, i);
        mixed += line;
        mixed += random() % 2 ? "\r\n" : "\n";
        std::snprintf(line, sizeof line, kinds[i % 3], i, i);
        plain += line;
        plain += "\r\n";
    }
    std::string overlong = plain.substr(0, plain.size() / 2) + std::string(10001, 'x') + "\r\n" + plain;
    std::string files;
    for (int i = 0; i < 5000; ++i)
        files += "-rw-r--r--   1 user     group        " + std::to_string(i) + " Jan 15 12:34 f" + std::to_string(i) + "\n";
    std::string names;
    for (int i = 0; i < 5000; ++i)
        names += "name" + std::to_string(i) + "\n";

    const struct {
        const char* what;
        const std::string& bytes;
        size_t maxEntries;
        size_t maxText;
        int timezoneOffset;
    } cases[] = {
        {"mixed", mixed, CListingParser::maxEntries, CListingParser::maxTextLength, 0},
        {"plain", plain, CListingParser::maxEntries, CListingParser::maxTextLength, 0},
        {"entry limit", plain, 4000, CListingParser::maxTextLength, 0},
        {"text limit", mixed, CListingParser::maxEntries, mixed.size() / 3, 0},
        {"overlong line", overlong, CListingParser::maxEntries, CListingParser::maxTextLength, 0},
        {"names only", names, CListingParser::maxEntries, CListingParser::maxTextLength, 0},
        {"files only", files, CListingParser::maxEntries, CListingParser::maxTextLength, 0},
        {"server time zone", mixed, CListingParser::maxEntries, CListingParser::maxTextLength, -90},
    };
    for (const auto& c : cases) {
        // One reader, and several, whose batches are done out of order.
        for (const auto& [chunk, readers] : {std::pair{size_t{65536}, 1u}, std::pair{size_t{65536}, 4u},
                                             std::pair{size_t{4096}, 2u}, std::pair{size_t{4096}, 4u},
                                             std::pair{size_t{1000}, 1u}, std::pair{size_t{37}, 2u}}) {
            const std::string where = std::string(c.what) + ", chunks of " + std::to_string(chunk) + ", " +
                                      std::to_string(readers) + " readers";
            const CReadAheadRun ahead =
                ParseReadAhead(c.bytes, readers, chunk, c.maxEntries, c.maxText, c.timezoneOffset);
            const CReadAheadRun inline_ = ParseReadAhead(c.bytes, 0, chunk, c.maxEntries, c.maxText, c.timezoneOffset);
            EXPECT_EQ(ahead.fed, inline_.fed) << where;
            EXPECT_EQ(ahead.log, inline_.log) << where;
            EXPECT_EQ(ahead.direct, inline_.direct) << where;
            EXPECT_EQ(ahead.listing.m_failed, inline_.listing.m_failed) << where;
            EXPECT_EQ(ahead.listing.HasDirs(), inline_.listing.HasDirs()) << where;
            EXPECT_EQ(ahead.listing.HasPerms(), inline_.listing.HasPerms()) << where;
            EXPECT_EQ(ahead.listing.HasOwnerGroup(), inline_.listing.HasOwnerGroup()) << where;
            ASSERT_EQ(ahead.listing.GetEntryCount(), inline_.listing.GetEntryCount()) << where;
            for (unsigned int i = 0; i < ahead.listing.GetEntryCount(); ++i) {
                const CDirentry& a = ahead.listing[i];
                const CDirentry& b = inline_.listing[i];
                ASSERT_TRUE(a == b && a.target == b.target && a.time.IsValid() == b.time.IsValid())
                    << where << ", entry " << i << ": " << a.Dump() << " against " << b.Dump();
            }
        }
    }
}

} // namespace
