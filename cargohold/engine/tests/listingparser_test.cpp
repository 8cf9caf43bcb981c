/*
 * Feeds listing text to CListingParser, as raw bytes, as ready lines or through its static
 * helpers, and checks the entries, flags and log messages that come out. Most listing tests go
 * through Parse or Feed: the bytes are cut into pieces, FeedBytes takes them one after another,
 * and BuildListing ends the input and returns the CDirListing. CFakeHost stands between the parser
 * and the log, so a test must read its vectors after the feeding. The tests share process-wide
 * state, the TZ variable and the C locale, and those that change it put it back.
 */
#include "enginehelpers.h"
#include "listingparser.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace listingparser_test {

namespace {

// Plays the control socket: converts as UTF-8 (refusing one chosen line) and records what is logged.
class CFakeHost : public CListingParserHost {
public:
    // The bytes come with a length, so the copy is made from both and not up to a NUL. An empty
    // wxString is how a host says that the line did not convert; the comparison is with the whole
    // line, without its line end.
    wxString ConvertListingBytes(const char* bytes, size_t length) override {
        std::string line(bytes, length);
        if (line == refuse)
            return wxString();
        return wxString::FromUTF8(bytes, length);
    }
    void LogRawListing(const wxString& text) override { raw.push_back(text); }
    void LogListingError(const wxString& text) override { errors.push_back(text); }
    void LogListingDebug(const wxString& text) override { debug.push_back(text); }

    std::string refuse;
    std::vector<wxString> raw;
    std::vector<wxString> errors;
    std::vector<wxString> debug;
};

// With the default offset of 0 the server adds no shift of its own, so a time in a listing comes
// out with the same clock reading unless a test sets an offset on the parser.
CServerRecord Server(ServerTypeId type = DEFAULT, int timezoneOffset = 0) {
    CServerRecord server(FTP, type, wxT("127.0.0.1"), 21);
    server.SetTimezoneOffset(timezoneOffset);
    return server;
}

// FeedBytes takes ownership of the buffer, so each call needs its own heap copy. The one extra
// byte is left unset and is not part of the length passed on, so the parser may not rely on a
// terminator. The result is false once the parser has given up on the listing.
bool Feed(CListingParser& parser, const std::string& bytes) {
    std::unique_ptr<char[]> buffer(new char[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    return parser.FeedBytes(std::move(buffer), static_cast<int>(bytes.size()));
}

// The listing of bytes fed in pieces of the given size (0: all at once).
CDirListing Parse(const std::string& bytes, size_t piece = 0, ServerTypeId type = DEFAULT,
                  CListingParserHost* host = nullptr) {
    CListingParser parser(host, Server(type));
    // Lines such as "Jul 15 12:30" carry no year. A fixed current date makes them come out as 2004
    // whatever day the tests run on.
    parser.SetCurrentDate(wxDateTime(1, wxDateTime::Aug, 2004));
    // Piece 0 becomes the full length, and 1 for empty input so that the step is not zero; in that
    // case the loop does not run and BuildListing is called on a parser that was fed nothing.
    if (!piece)
        piece = bytes.size() ? bytes.size() : 1;
    // substr shortens the last piece: 10 bytes in pieces of 4 are fed as 4, 4 and 2. The result of
    // Feed is dropped here, so a caller that cares about failure has to look at m_failed in the
    // listing.
    for (size_t pos = 0; pos < bytes.size(); pos += piece)
        Feed(parser, bytes.substr(pos, piece));
    return parser.BuildListing(CServerPath(wxT("/dir"), UNIX));
}

// The names come in the order of the entries, so comparing the vector checks order and count as
// well as spelling.
std::vector<wxString> Names(const CDirListing& listing) {
    std::vector<wxString> names;
    listing.GetFilenames(names);
    return names;
}

// Formats in the local zone, the one the dates are read in, so the expected texts hold on a
// machine in another zone. An invalid time becomes a word that matches no expected date, which
// gives a readable failure instead of formatting an invalid value.
wxString Local(const wxDateTime& time, const wxString& format = wxT("%Y-%m-%d %H:%M")) {
    return time.IsValid() ? time.Format(format) : wxString(wxT("invalid"));
}

// Sets TZ for one test and puts the old value back.
class CTimezone {
public:
    // The old value is copied before setenv, because the pointer from getenv may point to storage
    // that setenv changes. tzset makes the C library take up the new zone at once.
    explicit CTimezone(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Two of these in one scope are undone in reverse order: the inner one puts the outer zone
    // back, then the outer one restores the value from before the test.
    ~CTimezone() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Keeps a TZ that was not set apart from one set to an empty text: the first has to be unset
    // again, since the two can mean different zones to the C library.
    bool m_had{};
    std::string m_old;
};

// Five forms in one listing: a Unix line with a time, one with a year, a link, a line of facts and
// a DOS line. The line ends are mixed too: CR LF three times, then LF, then a lone CR at the very
// end. Tests refer to entries by position, so new lines belong at the end, and the count of 5 has
// to follow.
const std::string unixListing = "drwxr-xr-x   2 owner staff     4096 Jul 15 12:30 docs\r\n"
                                "-rw-r--r--   1 owner staff     1024 Jul 15  2003 report.txt\r\n"
                                "lrwxrwxrwx   1 owner staff        7 Jul 15 12:30 lib -> usr/lib\r\n"
                                "type=file;size=5;modify=20040715123000; facts.txt\n"
                                "07-15-04  12:30PM       <DIR>          My Documents\r";

// ---- tokens and lines ----

TEST(CListingToken, Classifications) {
    struct Row {
        const wchar_t* text;
        bool numeric, leading, trailing;
        // What ToNumber and ToHexNumber should return; -1 means the token holds no number in that
        // reading.
        long long number, hex;
    };
    // The rows fix some less obvious rules. The empty token counts as numeric with value 0. The
    // leading and trailing digit flags stay false for a token of one character, as in "7".
    // ToNumber takes the digits at the front if there are some, so "1a2" gives 1 and not 2, and
    // otherwise those at the end, so "staff1024" gives 1024. The hex reading needs the whole
    // token: "00001F" is 31 in hex but 1 as a decimal number.
    const Row rows[] = {
        {L"", true, false, false, 0, 0},
        {L"7", true, false, false, 7, 7},
        {L"1024", true, true, true, 1024, 0x1024},
        {L"12ab", false, true, false, 12, 0x12ab},
        {L"staff1024", false, false, true, 1024, -1},
        {L"Jul", false, false, false, -1, -1},
        {L"a", false, false, false, -1, 0xa},
        {L"00001F", false, true, false, 1, 31},
        {L"1a2", false, true, true, 1, 0x1a2},
    };
    for (const Row& row : rows) {
        wxString text(row.text);
        CListingToken token(text.wx_str(), static_cast<int>(text.length()));
        SCOPED_TRACE(text);
        EXPECT_EQ(token.IsNumeric(), row.numeric);
        EXPECT_EQ(token.HasLeadingDigit(), row.leading);
        EXPECT_EQ(token.HasTrailingDigit(), row.trailing);
        EXPECT_EQ(token.ToNumber(), row.number);
        EXPECT_EQ(token.ToHexNumber(), row.hex);
    }
}

TEST(CListingToken, NumberAtRangesAndTexts) {
    wxString text(wxT("ab12:30x"));
    CListingToken token(text.wx_str(), static_cast<int>(text.length()));
    // The result is unsigned, so failure is reported as the largest value, with every bit set.
    const std::uint64_t error = static_cast<std::uint64_t>(-1);
    // Position and length count characters from 0: in "ab12:30x" the digits 1 and 2 are at 2 and
    // 3.
    EXPECT_EQ(token.NumberAt(2, 2), 12u);
    EXPECT_EQ(token.NumberAt(2), 12u); // stops at the first non-digit
    // A negative length means no fixed end: from position 5 the digits 3 and 0 are read and the x
    // stops it.
    EXPECT_EQ(token.NumberAt(5, -1), 30u);
    EXPECT_EQ(token.NumberAt(0, 2), error); // does not start with a digit
    EXPECT_EQ(token.NumberAt(2, 0), error);
    // Position 6 does hold a digit, but 6 + 5 reaches 11 in a token of 8 characters; a range that
    // does not fit is refused, not shortened. Position 8 below is the first one behind the token.
    EXPECT_EQ(token.NumberAt(6, 5), error); // past the end
    EXPECT_EQ(token.NumberAt(8), error);

    wxString mixed(wxT("12abc34"));
    CListingToken both(mixed.wx_str(), static_cast<int>(mixed.length()));
    EXPECT_EQ(both.TextWithoutTrailingDigits(), wxT("12abc"));
    EXPECT_EQ(both.TextWithoutLeadingDigits(), wxT("abc34"));
    wxString digits(wxT("1234"));
    CListingToken number(digits.wx_str(), 4);
    // A token of digits alone leaves an empty text from both sides, not the token unchanged.
    EXPECT_EQ(number.TextWithoutTrailingDigits(), wxT(""));
    EXPECT_EQ(number.TextWithoutLeadingDigits(), wxT(""));
}

// Contrasts the two ways to get the rest of a line. TailAt starts at a token and drops the blanks
// at the end of the line; RawTailAt starts one character behind the token before and keeps blanks,
// which matters for names that begin or end with them.
TEST(CListingLine, TokensTailsAndRawTails) {
    wxString text(wxT("a  b\tc d  "));
    CListingLine line(text.wx_str(), static_cast<int>(text.length()), 2);
    // Asks for a later token first, so the line has to be split up to it before tokens 0 and 1
    // were requested.
    ASSERT_NE(line.TokenAt(2), nullptr);
    EXPECT_EQ(line.TokenAt(2)->Text(), wxT("c"));
    EXPECT_EQ(line.TokenAt(4), nullptr);
    EXPECT_EQ(line.TailAt(1)->Text(), wxT("b\tc d")); // trailing blanks left out
    EXPECT_EQ(line.TailAt(4), nullptr);

    CListingToken raw;
    ASSERT_TRUE(line.RawTailAt(1, raw));
    // Token 0 is the "a" at position 0. The blank at position 1 is the separator, so the tail
    // begins with the second blank, at position 2.
    EXPECT_EQ(raw.Text(), wxT(" b\tc d  ")); // one separator skipped, everything else kept
    ASSERT_TRUE(line.RawTailAt(4, raw));
    EXPECT_EQ(raw.Text(), wxT(" "));
    // Index 0 has no token before it to start behind, and index 5 would need a token 4, while the
    // line has tokens 0 to 3.
    EXPECT_FALSE(line.RawTailAt(0, raw));
    EXPECT_FALSE(line.RawTailAt(5, raw));

    wxString end(wxT("facts;x"));
    CListingLine alone(end.wx_str(), static_cast<int>(end.length()), 0);
    EXPECT_FALSE(alone.RawTailAt(1, raw)); // nothing follows the only token

    wxString many;
    for (int i = 0; i < 40; ++i)
        many += wxString::Format(wxT("t%d "), i);
    CListingLine wide(many.wx_str(), static_cast<int>(many.length()), 1);
    // The pointer is taken before token 39 is asked for. If the tokens were stored in a way that
    // moves them as more are added, the comparison below would find a different address.
    CListingToken* first = wide.TokenAt(0);
    ASSERT_NE(wide.TokenAt(39), nullptr);
    EXPECT_EQ(wide.TokenAt(39)->Text(), wxT("t39"));
    EXPECT_EQ(wide.TokenAt(0), first); // tokens do not move as the line is split further
    EXPECT_EQ(first->Text(), wxT("t0"));
}

TEST(CListingLine, TokensMatchASimpleSplitAcrossWordBoundaries) {
    // Lines of blank runs and tokens of every length around the 64-character words the splitter works in,
    // with control characters and NULs inside tokens, asked for in a varying order.
    std::mt19937 random(7);
    // None of these is a separator, not even the control characters and the NUL; in this test the
    // parts are divided by blanks and tabs alone.
    const wxChar tokenChars[] = {'a', 'Z', '9', '-', '\x01', '\0', '\x1f', 0xE9, 0x4E2D};
    for (int round = 0; round < 300; ++round) {
        std::wstring text;
        std::vector<std::wstring> expected;
        // Half of the lines start with up to 69 blanks, enough for the first token to begin behind
        // the first 64 characters.
        if (random() % 2)
            text.append(random() % 70, random() % 2 ? L' ' : L'\t');
        const int count = static_cast<int>(random() % 40);
        for (int t = 0; t < count; ++t) {
            std::wstring token;
            // Each third token is 1 to 130 characters long and can cover a whole 64-character
            // word; the others have 1 to 5, so that several share a word.
            const size_t length = 1 + random() % (t % 3 == 0 ? 130 : 5);
            for (size_t i = 0; i < length; ++i)
                token += tokenChars[random() % std::size(tokenChars)];
            expected.push_back(token);
            text += token;
            // Between two tokens a blank is needed, or they would run together and no longer match
            // the expected list. After the last token it is left to chance, so lines end both in a
            // token and in blanks.
            if (t + 1 < count || random() % 2) {
                const size_t blanks = 1 + random() % (t % 4 == 0 ? 70 : 3);
                for (size_t i = 0; i < blanks; ++i)
                    text += random() % 3 ? L' ' : L'\t';
            }
        }
        // Pointer and size are passed, so NULs inside the text count as characters. With a count
        // of 0 the line is empty or just blanks, and TokenAt(0) below has to be null.
        CListingLine line(text.data(), static_cast<int>(text.size()), 0);
        // Jumps to a random token before the tokens are read in order. The value may equal the
        // count, which skips the jump and leaves that line to be split one token at a time.
        const unsigned int first = count ? static_cast<unsigned int>(random() % (count + 1)) : 0;
        if (first < expected.size()) {
            ASSERT_NE(line.TokenAt(first), nullptr);
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            CListingToken* token = line.TokenAt(static_cast<unsigned int>(i));
            ASSERT_NE(token, nullptr) << "round " << round << ", token " << i;
            // Start and length are compared as a std::wstring, which keeps NULs; a comparison of C
            // strings would end at the first one.
            EXPECT_EQ(std::wstring(token->GetStart(), static_cast<size_t>(token->GetLength())), expected[i])
                << "round " << round << ", token " << i;
        }
        EXPECT_EQ(line.TokenAt(static_cast<unsigned int>(expected.size())), nullptr) << "round " << round;
    }
}

// ---- month names, dates, times and sizes ----

TEST(CListingParser, MonthTable) {
    // Pins the size of the table, so a name that is added or lost shows up even if no row below
    // uses it. Change the number together with the table.
    EXPECT_EQ(CListingParser::GetMonthNameCount(), 677u);
    struct Row {
        const wchar_t* text;
        int month; // 0: no month
    };
    // A name may carry digits without changing its month: jan0, jan1 and jan01 are January, and
    // dec1, dec11 and dec12 stay December. Numbers alone are read as months too, 7 and 07 alike,
    // but 00 and 13 are refused. "100" is accepted as 10, and "juillet" is not in the table.
    const Row rows[] = {
        {L"Jan", 1},
        {L"JAN", 1},
        {L"jan", 1},
        {L"jan1", 1},
        {L"jan01", 1},
        {L"jan0", 1},
        {L"Dec2", 12},
        {L"dec12", 12},
        {L"dec11", 12},
        {L"dec1", 12},
        {L"f\u00E9b", 2},
        {L"13", 0},
        {L"00", 0},
        {L"10", 10},
        {L"11", 11},
        {L"100", 10},
        {L"07", 7},
        {L"7", 7},
        {L"\u00F4\u00E5\u00E2", 2},
        {L"pa\x9F", 10},
        {L"maalis03", 3},
        {L"", 0},
        {L"sept", 9},
        {L"sep", 9},
        {L"juillet", 0},
        {L"M\u00E4r", 3},
    };
    for (const Row& row : rows) {
        int month = 0;
        SCOPED_TRACE(row.text);
        // The month is compared just for names that are found; what a failed lookup leaves in it
        // is not fixed here.
        EXPECT_EQ(CListingParser::LookupMonth(wxString(row.text), month), row.month != 0);
        if (row.month) {
            EXPECT_EQ(month, row.month);
        }
    }
}

TEST(CListingParser, MonthNamesFollowTheLocaleCase) {
    // Letters beyond A to Z fold as the C library's character type says; under a UTF-8 locale "MÄRZ" is March.
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    // The text returned by setlocale may be overwritten by the next call, so it is copied before
    // the locale is changed.
    std::string saved = old ? old : "C";
    // A setlocale that fails returns null and leaves the locale as it was, so skipping here needs
    // no restoring.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8"))
        GTEST_SKIP() << "no C.UTF-8 locale here";
    int month = 0;
    EXPECT_TRUE(CListingParser::LookupMonth(wxString(L"M\u00C4RZ"), month));
    EXPECT_EQ(month, 3);
    EXPECT_TRUE(CListingParser::LookupMonth(wxString(L"MA\u00CD"), month));
    EXPECT_EQ(month, 5);
    // The locale belongs to the whole process, so later tests would see the change. The checks
    // above use EXPECT and not ASSERT so that a failure still reaches this line.
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(CListingParser, CompactDates) {
    CListingParser parser(nullptr, Server());
    struct Row {
        const wchar_t* text;
        // Passed on to the parser; it settles a date such as 04-07-15, where the first field could
        // also be a day or a month.
        bool yearFirst;
        const wchar_t* date; // nullptr: rejected
    };
    // A field above 12 cannot be a month, so 07/15/04 and 15/07/04 are the same day. Dots put the
    // day first: 1.2.2003 is the first of February. Two-digit years get their century: 04 is 2004
    // and 99 is 1999. Refused are days the calendar lacks, such as 30 February, empty fields, a
    // month name given twice, and the years 0, 123 and 1899.
    const Row rows[] = {
        {L"2004-07-15", false, L"2004-07-15"},
        {L"15.07.2004", false, L"2004-07-15"},
        {L"07/15/04", false, L"2004-07-15"},
        {L"15/07/04", false, L"2004-07-15"},
        {L"JUL-15-2004", false, L"2004-07-15"},
        {L"15-JUL-04", false, L"2004-07-15"},
        {L"04-07-15", true, L"2004-07-15"},
        {L"12/31/99", false, L"1999-12-31"},
        {L"99-12-31", true, L"1999-12-31"},
        {L"1.2.2003", false, L"2003-02-01"},
        {L"2004-2-3", false, L"2004-02-03"},
        {L"2004-02-30", false, nullptr},
        {L"2004-07-0", false, nullptr},
        {L"2004-07-x", false, nullptr},
        {L"JUL-JUL-04", false, nullptr},
        {L"-07-15", false, nullptr},
        {L"2004--15", false, nullptr},
        {L"2004-07-", false, nullptr},
        {L"0-07-15", false, nullptr},
        {L"32-07-15", false, nullptr},
        {L"123-07-15", false, nullptr},
        {L"1899-07-15", false, nullptr},
        {L"2004", false, nullptr},
        {L"7-JUL-2004", false, L"2004-07-07"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        wxString text(row.text);
        CListingToken token(text.wx_str(), static_cast<int>(text.length()));
        CDirentry entry;
        // Cleared so that the exact comparison of flags below proves that a date alone sets the
        // date flag and leaves the time flags unset.
        entry.flags = 0;
        bool ok = parser.ParseCompactDate(token, entry, row.yearFirst);
        EXPECT_EQ(ok, row.date != nullptr);
        if (ok && row.date) {
            EXPECT_EQ(entry.flags, CDirentry::flag_has_date);
            // Midnight is part of the expectation: a date without a time must not pick up a time
            // of day from elsewhere.
            EXPECT_EQ(Local(entry.time, wxT("%Y-%m-%d %H:%M")), wxString(row.date) + wxT(" 00:00"));
        }
    }
}

TEST(CListingParser, TimesOfDayIn24And12HourForm) {
    CListingParser parser(nullptr, Server());
    struct Row {
        const wchar_t* text;
        const wchar_t* time; // nullptr: rejected
        bool seconds;
    };
    // In 12-hour form 12 is the special hour: 12:30AM is 00:30 and 12:30PM stays 12:30, while
    // 01:05PM gains 12 hours and becomes 13:05. The limits are 23 for the hour and 59 for minutes
    // and seconds, so 24:00, 12:60 and 12:30:60 are refused, as are empty fields.
    const Row rows[] = {
        {L"12:30", L"12:30:00", false},   {L"12:30PM", L"12:30:00", false}, {L"12:30AM", L"00:30:00", false},
        {L"01:05PM", L"13:05:00", false}, {L"12:30pm", L"12:30:00", false}, {L"01:05pm", L"13:05:00", false},
        {L"12:30am", L"00:30:00", false}, {L"09:15PM", L"21:15:00", false}, {L"23:59:59", L"23:59:59", true},
        {L"24:00", nullptr, false},       {L"12:60", nullptr, false},       {L"12:30:60", nullptr, false},
        {L":30", nullptr, false},         {L"12:", nullptr, false},         {L"12::30", nullptr, false},
        {L"1230", nullptr, false},        {L"x1:30", nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        wxString text(row.text);
        CListingToken token(text.wx_str(), static_cast<int>(text.length()));
        CDirentry entry;
        entry.flags = 0;
        // A time is added to a date that is already there, so the call has to fail for the good
        // rows too while the date flag is missing. Callers must read the date first.
        EXPECT_FALSE(parser.ParseTimeOfDay(token, entry)); // no date yet
        // Months count from 0 here, so 6 is July, as the expected text below shows.
        ASSERT_TRUE(VerifyAndSetDate(entry.time, 2004, 6, 15));
        entry.flags = CDirentry::flag_has_date;
        bool ok = parser.ParseTimeOfDay(token, entry);
        EXPECT_EQ(ok, row.time != nullptr);
        if (ok && row.time) {
            EXPECT_EQ(Local(entry.time, wxT("%Y-%m-%d %H:%M:%S")), wxString(wxT("2004-07-15 ")) + row.time);
            EXPECT_TRUE(entry.has_time());
            EXPECT_EQ(entry.has_seconds(), row.seconds);
        }
    }
}

TEST(CListingParser, SizesWithUnits) {
    struct Row {
        const wchar_t* text;
        // Block size in bytes; -1 stands for none.
        long long block;
        long long size; // -2: rejected
    };
    // The block size counts for a number without a unit and for one with B: 1234 blocks of 512
    // bytes are 631808, and 12B gives 6144. K, M, G and T are powers of 1024, and fractions are
    // worked out in bytes: 1.5K is 1536 and 2.25M is 2359296. The last row is too large for a
    // signed 64-bit number and must be refused, not wrapped.
    const Row rows[] = {
        {L"1234", -1, 1234},
        {L"1234", 512, 631808},
        {L"12K", -1, 12288},
        {L"12KB", -1, 12288},
        {L"12kb", -1, 12288},
        {L"12B", -1, 12},
        {L"12B", 512, 6144},
        {L"12BB", -1, 12},
        {L"1.5K", -1, 1536},
        {L"2.25M", -1, 2359296},
        {L"0.5", 512, 256},
        {L"1G", -1, 1073741824},
        {L"1T", -1, 1099511627776},
        {L"1.2.3", -1, -2},
        {L"12X", -1, -2},
        {L"K", -1, -2},
        {L"B", -1, -2},
        {L"1a2K", -1, -2},
        {L"99999999999999999999", -1, -2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        wxString text(row.text);
        CListingToken token(text.wx_str(), static_cast<int>(text.length()));
        // A value that no row expects, so that a write on the failing path would be noticed.
        std::int64_t size = -7;
        bool ok = CListingParser::ParseSizeWithUnit(token, size, row.block);
        EXPECT_EQ(ok, row.size != -2);
        if (ok) {
            EXPECT_EQ(size, row.size);
        } else {
            EXPECT_EQ(size, -7); // untouched
        }
    }
}

TEST(CListingParser, RemoveEscapes) {
    // The escape character goes and the one behind it stays as it is, even if that is the escape
    // character again: A^^B keeps one. At the end of the text, with nothing behind it, it is
    // dropped.
    EXPECT_EQ(CListingParser::RemoveEscapes(wxT("A^.B.TXT;1"), '^'), wxT("A.B.TXT;1"));
    EXPECT_EQ(CListingParser::RemoveEscapes(wxT("A^^B"), '^'), wxT("A^B"));
    EXPECT_EQ(CListingParser::RemoveEscapes(wxT("AB^"), '^'), wxT("AB"));
    EXPECT_EQ(CListingParser::RemoveEscapes(wxT("plain"), '^'), wxT("plain"));
}

// ---- cutting lines ----

TEST(CListingParser, ChunkBoundariesDoNotMatter) {
    CDirListing whole = Parse(unixListing);
    ASSERT_EQ(whole.GetEntryCount(), 5u);
    // Size 1 puts a cut between each pair of bytes, also between CR and LF, where a careless
    // reader would see an additional empty line. The loop stops before the full length because the
    // listing read as a whole already covers that.
    for (size_t piece = 1; piece < unixListing.size(); ++piece) {
        CDirListing split = Parse(unixListing, piece);
        ASSERT_EQ(split.GetEntryCount(), whole.GetEntryCount()) << "pieces of " << piece;
        for (unsigned int i = 0; i < whole.GetEntryCount(); ++i)
            EXPECT_EQ(split[i], whole[i]) << "pieces of " << piece << ", entry " << i;
    }
    EXPECT_EQ(whole[2].target, wxT("usr/lib"));
    EXPECT_EQ(whole[4].name, wxT("My Documents"));
}

TEST(CListingParser, LineLengthLimit) {
    const std::string prefix = "-rw-r--r-- 1 u g 1 Jul 15 12:30 ";
    // The name fills what the prefix leaves of the limit, so the line is exactly as long as
    // allowed. The line feed added afterwards does not count towards it.
    const std::string exact = prefix + std::string(CListingParser::maxLineLength - prefix.size(), 'n');
    CDirListing ok = Parse(exact + "\n");
    ASSERT_EQ(ok.GetEntryCount(), 1u);
    EXPECT_FALSE(ok.m_failed);
    EXPECT_EQ(ok[0].name.length(), CListingParser::maxLineLength - prefix.size());

    // One byte more fails the feeding, for good, and is logged once.
    CFakeHost host;
    CListingParser parser(&host, Server());
    EXPECT_TRUE(Feed(parser, "-rw-r--r-- 1 u g 1 Jul 15 12:30 first\n"));
    EXPECT_FALSE(Feed(parser, exact + "n\n"));
    EXPECT_FALSE(Feed(parser, "-rw-r--r-- 1 u g 1 Jul 15 12:30 later\n"));
    CDirListing failed = parser.BuildListing(CServerPath(wxT("/dir"), UNIX));
    EXPECT_TRUE(failed.m_failed);
    // Even the first line, which was accepted before the failure, is not returned: a failed
    // listing has no entries rather than a part of them.
    EXPECT_EQ(failed.GetEntryCount(), 0u);
    // Two feeds returned false, but the message comes once; the second is refused without being
    // logged again.
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0], wxT("Received a line exceeding 10000 characters, aborting."));

    // The same as an unterminated last line: pending while more may come, then fails the listing.
    CListingParser last(nullptr, Server());
    // The limit applies to pending text as well. Without this a server that sends no line end
    // could make the buffer grow without bound.
    EXPECT_TRUE(Feed(last, std::string(CListingParser::maxLineLength, 'x')));
    EXPECT_FALSE(Feed(last, "x"));
    EXPECT_TRUE(last.BuildListing(CServerPath(wxT("/"), UNIX)).m_failed);

    // The other side of the limit: an unterminated line of exactly the allowed length is still
    // read when the listing is built.
    CListingParser exactLast(nullptr, Server());
    EXPECT_TRUE(Feed(exactLast, exact));
    EXPECT_EQ(exactLast.BuildListing(CServerPath(wxT("/"), UNIX)).GetEntryCount(), 1u);
}

TEST(CListingParser, EntryAndTextLimits) {
    // A listing at a limit is whole; one entry or byte beyond fails it for good, logged once, fed as bytes
    // (FTP) or as lines (SFTP, which counts the text without the line end).
    auto line = [](int i) { return "-rw-r--r-- 1 u g 1 Jul 15 12:30 n" + std::to_string(i); }; // 34 bytes
    struct Case {
        const char* name;
        // lineBytes is a number of lines, not of bytes; it is multiplied by the length of one line
        // below.
        size_t entries, lineBytes;
        int lines;
        bool fails;
    };
    // Each pair leaves the other limit far away, so one limit alone can decide. With 3 lines'
    // worth of text the limit is 3 * 35 = 105 bytes or 3 * 34 = 102 characters; a fourth line
    // brings it to 140 or 136.
    const std::vector<Case> cases = {
        {"AtTheEntryLimit", 3, 1000, 3, false},
        {"PastTheEntryLimit", 3, 1000, 4, true},
        {"AtTheTextLimit", 100, 3, 3, false},
        {"PastTheTextLimit", 100, 3, 4, true},
    };
    for (const Case& c : cases) {
        for (bool asLines : {false, true}) {
            CFakeHost host;
            CListingParser parser(&host, Server());
            // A line is 34 characters, and 35 with its line feed, which counts when bytes are fed.
            // The line numbers have to stay below 10 for this to hold.
            parser.SetLimits(c.entries, c.lineBytes * (asLines ? 34 : 35));
            for (int i = 0; i < c.lines; ++i) {
                if (asLines)
                    parser.FeedLine(wxString::FromUTF8(line(i)));
                else
                    Feed(parser, line(i) + "\n");
            }
            CDirListing const listing = parser.BuildListing(CServerPath(wxT("/dir"), UNIX));
            std::string const label = std::string(c.name) + (asLines ? " as lines" : " as bytes");
            EXPECT_EQ(c.fails, listing.m_failed) << label;
            EXPECT_EQ(c.fails, parser.Overflowed()) << label;
            if (!c.fails) {
                EXPECT_EQ(static_cast<size_t>(c.lines), listing.GetEntryCount()) << label;
            }
            ASSERT_EQ(c.fails ? 1u : 0u, host.errors.size()) << label;
            if (c.fails) {
                EXPECT_TRUE(host.errors[0].StartsWith(wxT("The directory listing is longer than"))) << label;
            }
        }
    }
}

TEST(CListingParser, UnterminatedLastLineWaitsForBuildListing) {
    CListingParser parser(nullptr, Server());
    parser.SetCurrentDate(wxDateTime(1, wxDateTime::Aug, 2004));
    // The feed succeeds while the second line is still incomplete; BuildListing takes the end of
    // the input as the end of that line.
    EXPECT_TRUE(Feed(parser, "-rw-r--r-- 1 u g 1 Jul 15 12:30 a\n-rw-r--r-- 1 u g 2 Jul 15 12:30 b"));
    CDirListing listing = parser.BuildListing(CServerPath(wxT("/"), UNIX));
    EXPECT_EQ(Names(listing), (std::vector<wxString>{wxT("a"), wxT("b")}));
}

TEST(CListingParser, NulByteEndsTheLine) {
    // The length is given because the text would otherwise stop at its first NUL. The literal has
    // 44 characters, and 45 takes in its closing NUL as well, so a line of one NUL is pending
    // behind the line feed; it adds no entry.
    CDirListing listing = Parse(std::string("-rw-r--r-- 1 u g 1 Jul 15 12:30 name\0junk  \n", 45));
    ASSERT_EQ(listing.GetEntryCount(), 1u);
    EXPECT_EQ(listing[0].name, wxT("name"));
}

TEST(CListingParser, LatinFallbackReadsCodePageMonthNames) {
    // "фев" (February) in Windows-1251 is no UTF-8; read as ISO-8859-1 it is one of the month names.
    CDirListing listing = Parse("-rw-r--r-- 1 u g 1 \xF4\xE5\xE2 15 2003 \xE9t\xE9.txt\n");
    ASSERT_EQ(listing.GetEntryCount(), 1u);
    EXPECT_EQ(Local(listing[0].time, wxT("%Y-%m-%d")), wxT("2003-02-15"));
    EXPECT_EQ(listing[0].name, wxString(L"\u00E9t\u00E9.txt"));

    // The same name as valid UTF-8: the two bytes C3 A9 must give one é, not two ISO-8859-1
    // characters, so UTF-8 has to be tried first.
    CDirListing utf8 = Parse("-rw-r--r-- 1 u g 1 Jul 15 2003 \xC3\xA9t\xC3\xA9.txt\n");
    ASSERT_EQ(utf8.GetEntryCount(), 1u);
    EXPECT_EQ(utf8[0].name, wxString(L"\u00E9t\u00E9.txt"));
}

// ---- the host ----

TEST(CListingParser, HostConvertsAndLogsRawLines) {
    CFakeHost host;
    host.refuse = "-rw-r--r-- 1 u g 1 Jul 15 12:30 unconvertible";
    CDirListing listing = Parse("-rw-r--r-- 1 u g 1 Jul 15 12:30 a\n" + host.refuse + "\n\n  \n", 0, DEFAULT, &host);
    EXPECT_EQ(Names(listing), std::vector<wxString>{wxT("a")});
    // Four lines were fed, but the empty one and the one of two blanks do not reach the raw log on
    // the byte path. The refused line is logged as an empty text, and its refusal is not an error.
    ASSERT_EQ(host.raw.size(), 2u);
    EXPECT_EQ(host.raw[0], wxT("-rw-r--r-- 1 u g 1 Jul 15 12:30 a"));
    EXPECT_EQ(host.raw[1], wxT("")); // the line that did not convert
    EXPECT_TRUE(host.errors.empty());
}

TEST(CListingParser, HostThatTakesAsciiAsIsSeesOnlyTheOtherLines) {
    // A host without the raw-listing log leaves ASCII lines to the parser; lines with other bytes still go
    // through its conversion, which may refuse them.
    struct CAsciiHost : CFakeHost {
        // Tells the parser that it may read lines of ASCII characters without asking this host to
        // convert them.
        bool TakesAsciiAsIs() override { return true; }
        wxString ConvertListingBytes(const char* bytes, size_t length) override {
            converted.emplace_back(bytes, length);
            return CFakeHost::ConvertListingBytes(bytes, length);
        }
        std::vector<std::string> converted;
    } host;
    const std::string utf8 = "-rw-r--r-- 1 u g 1 Jul 15 12:30 \xC3\xA9t\xC3\xA9";
    host.refuse = "-rw-r--r-- 1 u g 1 Jul 15 12:30 \xFF";
    // Pieces of 7 bytes cut the lines in the middle, also the one with UTF-8 in it. The converter
    // must still be given whole lines, which the comparison of converted checks, together with
    // their order.
    CDirListing listing =
        Parse("-rw-r--r-- 1 u g 1 Jul 15 12:30 a\n" + utf8 + "\n" + host.refuse + "\n", 7, DEFAULT, &host);
    EXPECT_EQ(Names(listing), (std::vector<wxString>{wxT("a"), wxString(L"\u00E9t\u00E9")}));
    EXPECT_EQ(host.converted, (std::vector<std::string>{utf8, host.refuse}));
}

TEST(CListingParser, NamesWithSlashOrNulAreDroppedAndLogged) {
    for (ServerTypeId type : {DEFAULT, UNIX, DOS, VXWORKS, CYGWIN}) {
        CFakeHost host;
        CListingParser parser(&host, Server(type));
        EXPECT_TRUE(parser.FeedLine(wxT("type=file;size=1; a/b")));
        // The length of 26 keeps the NUL inside the text: 18 characters of facts and blank, then
        // nul, the NUL itself and byte. Without it the name would end at "nul" and be accepted.
        EXPECT_TRUE(parser.FeedLine(wxString(L"type=file;size=2; nul\0byte", 26)));
        // A dropped name does not fail the feeding: FeedLine returns true for the lines before,
        // and reading goes on with this one.
        EXPECT_TRUE(parser.FeedLine(wxT("type=file;size=3; fine")));
        CDirListing listing = parser.BuildListing(CServerPath(wxT("/"), UNIX));
        EXPECT_EQ(Names(listing), std::vector<wxString>{wxT("fine")}) << "type " << type;
        ASSERT_EQ(host.errors.size(), 2u);
        EXPECT_NE(host.errors[0].Find(wxT("a/b")), wxNOT_FOUND);
        EXPECT_NE(host.errors[1].Find(wxT("nul\\0byte")), wxNOT_FOUND);
    }
    // For these server types a slash in a name is no reason to drop the entry.
    for (ServerTypeId type : {VMS, MVS, HPNONSTOP, DOS_VIRTUAL}) {
        CListingParser parser(nullptr, Server(type));
        parser.FeedLine(wxT("type=file;size=1; a/b"));
        EXPECT_EQ(parser.BuildListing(CServerPath()).GetEntryCount(), 1u) << "type " << type;
    }
}

// A name with a control character would become a local name holding an escape sequence or a bell: it is left out
// of the listing in every listing form, and the log names it escaped, with the directory.
TEST(CListingParser, NamesWithControlCharactersAreDroppedAndLogged) {
    // The same six names are sent in each form. The DEL character 7F counts as a control
    // character, while the ï in naïve, two bytes above 7F in UTF-8, does not, so a test on raw
    // bytes above 7E would drop too much.
    const std::string unix_line = "-rw-r--r-- 1 u g 5 Jan 01  2020 ";
    const struct {
        const char* form;
        std::string bytes;
    } forms[] = {
        {"LIST", unix_line + "esc\x1b[31m\r\n" + unix_line + "bell\x07\r\n" + unix_line + "tab\there\r\n" +
                     unix_line + "del\x7f\r\n" + unix_line + "na\xc3\xafve\r\n" + unix_line + "fine\r\n"},
        {"MLSD", "type=file;size=1; esc\x1b[31m\r\ntype=file;size=1; bell\x07\r\ntype=file;size=1; tab\there\r\n"
                 "type=file;size=1; del\x7f\r\ntype=file;size=1; na\xc3\xafve\r\ntype=file;size=1; fine\r\n"},
        {"NLST", "esc\x1b[31m\r\nbell\x07\r\ntab\there\r\ndel\x7f\r\nna\xc3\xafve\r\nfine\r\n"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.form);
        CFakeHost host;
        CListingParser parser(&host, Server());
        // The directory used in messages is set apart from the path given to BuildListing, and
        // before the feeding, so that a name dropped while lines are still being read can be
        // reported with it.
        parser.SetListingPath(wxT("/dir"));
        Feed(parser, form.bytes);
        const CDirListing listing = parser.BuildListing(CServerPath(wxT("/dir"), UNIX));
        EXPECT_EQ(Names(listing), (std::vector<wxString>{wxString::FromUTF8("na\xc3\xafve"), wxT("fine")}));
        EXPECT_EQ(host.errors, (std::vector<wxString>{
                                   wxT("Skipped \"esc\\x1b[31m\" in /dir: the name holds control characters"),
                                   wxT("Skipped \"bell\\x07\" in /dir: the name holds control characters"),
                                   wxT("Skipped \"tab\\there\" in /dir: the name holds control characters"),
                                   wxT("Skipped \"del\\x7f\" in /dir: the name holds control characters"),
                               }));
    }
}

TEST(CListingParser, CarriageReturnsEndLinesOnlyWhereNoLineFeedDoes) {
    const std::string unix_line = "-rw-r--r-- 1 u g 5 Jan 01  2020 ";
    // When a line feed ends the lines, a CR LF pair is one line end and a carriage return
    // elsewhere belongs to the name. So "name\r\r\n" keeps one of its two carriage returns, and
    // the name is dropped for it. Without a line feed the carriage returns themselves end the
    // lines, which gives a and b.
    const struct {
        const char* what;
        std::string bytes;
        std::vector<wxString> names;
        std::vector<wxString> errors;
    } rows[] = {
        {"a carriage return inside a name of a CR LF listing",
         unix_line + "cr\rinside.txt\r\n" + unix_line + "fine\r\n",
         {wxT("fine")},
         {wxT("Skipped \"cr\\rinside.txt\" in /dir: the name holds control characters")}},
        {"the same as the first line of an LF listing", unix_line + "a\rb\n" + unix_line + "fine\n",
         {wxT("fine")},
         {wxT("Skipped \"a\\rb\" in /dir: the name holds control characters")}},
        {"a name ending in a carriage return", unix_line + "name\r\r\n" + unix_line + "fine\r\n",
         {wxT("fine")},
         {wxT("Skipped \"name\\r\" in /dir: the name holds control characters")}},
        {"a listing whose lines end in carriage returns alone", unix_line + "a\r" + unix_line + "b\r",
         {wxT("a"), wxT("b")},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Whole, and cut into pieces of every size: the same lines.
        for (size_t piece = 0; piece < row.bytes.size(); ++piece) {
            CFakeHost host;
            CListingParser parser(&host, Server());
            parser.SetListingPath(wxT("/dir"));
            // Piece 0 feeds everything in one step. With small pieces the parser has "a\r" before
            // it can know whether a line feed will follow, so the choice between the two readings
            // must not depend on what has arrived so far.
            for (size_t pos = 0; pos < row.bytes.size(); pos += piece ? piece : row.bytes.size())
                Feed(parser, row.bytes.substr(pos, piece ? piece : row.bytes.size()));
            const CDirListing listing = parser.BuildListing(CServerPath(wxT("/dir"), UNIX));
            EXPECT_EQ(Names(listing), row.names) << "pieces of " << piece;
            EXPECT_EQ(host.errors, row.errors) << "pieces of " << piece;
        }
    }
}

TEST(CListingParser, ALineWithADateAndNoNameIsLeftOutAndLogged) {
    // One blank after the date is the separator and is not part of the name, so four blanks behind
    // the time leave a name of three. Such a line must be left out, not read by another reader
    // that takes one of the earlier fields for the name.
    const struct {
        const char* what;
        std::string line;
    } rows[] = {
        {"a name of three blanks after a time", "-rw-r--r-- 1 owner group 5 Oct 12 10:00    "},
        {"the same after a year, with a group of digits", "-rw-r--r-- 1 owner 1000 5 Oct 12  2018   "},
        {"no name at all", "-rw-r--r-- 1 owner group 5 Oct 12 10:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CFakeHost host;
        CListingParser parser(&host, Server());
        parser.SetCurrentDate(wxDateTime(1, wxDateTime::Aug, 2004));
        // A rejected line after it is not joined to it either, and the good line is read.
        Feed(parser, row.line + "\r\nnot a listing line\r\n-rw-r--r-- 1 owner group 5 Oct 12 10:00 ok.txt\r\n");
        const CDirListing listing = parser.BuildListing(CServerPath(wxT("/dir"), UNIX));
        EXPECT_EQ(Names(listing), std::vector<wxString>{wxT("ok.txt")});
        // The message quotes the line with its trailing blanks. The comparison covers the whole
        // vector, so the rejected text line that follows must leave no debug message.
        EXPECT_EQ(host.debug, std::vector<wxString>{wxT("Skipped listing line \"") + wxString::FromUTF8(row.line) +
                                                     wxT("\": it has no name after its date")});
        EXPECT_TRUE(host.errors.empty());
    }
    // The readers that would have taken the line are the same when it comes alone.
    EXPECT_EQ(Parse("-rw-r--r-- 1 owner group 5 Oct 12 10:00    \r\n").GetEntryCount(), 0u);
}

// ---- lines as text ----

TEST(CListingParser, FeedLineTakesReadyLinesWithoutJoining) {
    CFakeHost host;
    CListingParser parser(&host, Server());
    parser.SetCurrentDate(wxDateTime(1, wxDateTime::Aug, 2004));
    // False here means that the line held just blanks, not that the parser has failed: the next
    // line is accepted.
    EXPECT_FALSE(parser.FeedLine(wxT("   \t ")));
    EXPECT_TRUE(parser.FeedLine(wxT("  -rw-r--r-- 1 u g 1 Jul 15 12:30 trailing  ")));
    // A VMS name alone is not joined with its detail line on this path.
    EXPECT_TRUE(parser.FeedLine(wxT("NAME.TXT;1")));
    // True tells that the line was taken in, not that it gave an entry; neither this line nor the
    // one before appears among the names.
    EXPECT_TRUE(parser.FeedLine(wxT("4 15-JUL-2004 12:30")));
    CDirListing listing = parser.BuildListing(CServerPath(wxT("/"), UNIX));
    // Lines given as text keep their trailing blanks in the name.
    EXPECT_EQ(Names(listing), std::vector<wxString>{wxT("trailing  ")});
    // Four lines were given, so the blank one that FeedLine refused is in the raw log too, unlike
    // blank lines that come in as bytes.
    EXPECT_EQ(host.raw.size(), 4u);
}

TEST(CListingParser, ResetForgetsLinesButKeepsTheTimeOffset) {
    CListingParser parser(nullptr, Server());
    parser.SetCurrentDate(wxDateTime(1, wxDateTime::Aug, 2004));
    // The offset is in milliseconds, so this is one hour.
    parser.SetTimeOffset(3600 * 1000);
    // Leaves something of each kind behind: bare names, a full entry and an unfinished line. If
    // the unfinished part survived Reset, the next feed would give "partialgamma".
    Feed(parser, "alpha\nbeta\n-rw-r--r-- 1 u g 1 Jul 15 12:30 first\npartial");
    parser.Reset();
    Feed(parser, "gamma\n");
    EXPECT_EQ(Names(parser.BuildListing(CServerPath(wxT("/"), UNIX))), std::vector<wxString>{wxT("gamma")});

    parser.Reset();
    Feed(parser, "-rw-r--r-- 1 u g 1 Jul 15 12:30 second\n");
    CDirListing listing = parser.BuildListing(CServerPath(wxT("/"), UNIX));
    ASSERT_EQ(listing.GetEntryCount(), 1u);
    // 12:30 in the line plus the hour set before both resets. The year shows that the current date
    // was kept as well, since the line has none.
    EXPECT_EQ(Local(listing[0].time), wxT("2004-07-15 13:30"));
}

// ---- the result ----

TEST(CListingParser, BuildListingFillsPathTimeAndSummary) {
    CDirListing listing = Parse(unixListing);
    EXPECT_EQ(listing.m_path.GetPath(), wxT("/dir"));
    EXPECT_TRUE(listing.m_firstListTime.IsValid());
    // No flag is raised for a listing that mixes several forms.
    EXPECT_EQ(listing.m_flags, 0u);
    EXPECT_TRUE(listing.HasDirs());
    // One entry with permissions is enough for the summary; the line of facts and the DOS line in
    // the same listing have none.
    EXPECT_TRUE(listing.HasPerms());
    EXPECT_TRUE(listing.HasOwnerGroup());
    EXPECT_EQ(listing.FindName(wxT("report.txt")), 1);

    CDirListing dos = Parse("07-15-04  12:30PM  10 a.txt\n07-15-04  12:30PM  20 b.txt\n");
    EXPECT_EQ(dos.GetEntryCount(), 2u);
    EXPECT_FALSE(dos.HasDirs());
    EXPECT_FALSE(dos.HasPerms());
    EXPECT_FALSE(dos.HasOwnerGroup());

    CDirListing names = Parse("alpha\nbeta\n");
    ASSERT_EQ(names.GetEntryCount(), 2u);
    // A bare name brings no details: the size is -1 for unknown and no flags are set, so 0 must
    // not be taken for a known size.
    EXPECT_EQ(names[0].size, -1);
    EXPECT_EQ(names[1].flags, 0u);
    EXPECT_FALSE(names.HasPerms());

    CDirListing empty = Parse("");
    EXPECT_EQ(empty.GetEntryCount(), 0u);
    // An empty directory is a valid result and has to stay distinct from a listing that failed,
    // which has no entries either.
    EXPECT_FALSE(empty.m_failed);
}

TEST(CListingParser, LocalDatesMatchTheDateRoutineOnEveryDay) {
    // Every day of a year, at the minutes around the usual clock changes, in zones that change at 2:00 and
    // 3:00, at midnight (Havana, Santiago) and by half an hour (Lord Howe).
    const char* zones[] = {"Europe/Berlin", "America/Havana", "America/Santiago", "Australia/Lord_Howe"};
    // Minutes since midnight, split into hour and minute below: 150 is 02:30 and 23 * 60 + 59 is
    // 23:59. Some fall into the hour that a zone skips in spring, where the parser has to arrive
    // at the same answer as VerifyAndSetDate.
    const int minutes[] = {0, 30, 59, 60, 119, 120, 150, 180, 12 * 60, 23 * 60, 23 * 60 + 59};
    for (const char* name : zones) {
        // Must come before the parser and the expected values, since both are worked out in the
        // zone it sets. It is undone at the end of each pass.
        CTimezone zone(name);
        CListingParser parser(nullptr, Server());
        parser.SetCurrentDate(wxDateTime(1, wxDateTime::Dec, 2022));
        std::vector<wxDateTime> expected;
        for (int month = 0; month < 12; ++month) {
            const auto m = static_cast<wxDateTime::Month>(month);
            for (int day = 1; day <= wxDateTime::GetNumberOfDays(m, 2022); ++day) {
                for (int minute : minutes) {
                    wxDateTime time;
                    ASSERT_TRUE(VerifyAndSetDate(time, 2022, month, day, minute / 60, minute % 60));
                    expected.push_back(time);
                    ASSERT_TRUE(parser.FeedLine(wxString::Format(wxT("-rw-r--r-- 1 u g 1 %s %d, 2022 %02d:%02d n"),
                                                                 wxDateTime::GetMonthName(m, wxDateTime::Name_Abbr),
                                                                 day, minute / 60, minute % 60)));
                }
            }
        }
        CDirListing listing = parser.BuildListing(CServerPath());
        // Entries are matched to expected times by position, so a lost line would shift the rest;
        // the count is checked first and ends the test.
        ASSERT_EQ(listing.GetEntryCount(), expected.size());
        for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
            // A time that the clock shows twice may be read either way; it must still show as the same time.
            if (listing[i].time != expected[i]) {
                ASSERT_EQ(listing[i].time.Format(wxT("%Y-%m-%d %H:%M")), expected[i].Format(wxT("%Y-%m-%d %H:%M")))
                    << name << ", line " << i;
            }
        }
    }
}

TEST(CListingParser, LocalDatesAcrossClockChanges) {
    // Dates are cached per thread; the cached answers must match the date routine on every minute that
    // matters, in a zone with clock changes, and follow a change of zone.
    CTimezone zone("Europe/Berlin");
    // Months count from 0: {2021, 2, 28} is 28 March, when Berlin goes from 02:00 to 03:00, and
    // {2021, 9, 31} is 31 October, when 02:30 comes twice. The rows also take in the day before
    // and after the spring change, the last minute of a month and the leap day of 2020.
    const struct {
        int year, month, day, hour, minute;
    } times[] = {{2021, 2, 28, 1, 59}, {2021, 2, 28, 3, 0},  {2021, 2, 27, 23, 0}, {2021, 9, 31, 1, 30},
                 {2021, 9, 31, 2, 30}, {2021, 9, 31, 3, 30}, {2021, 6, 15, 12, 0}, {2021, 0, 31, 23, 59},
                 {2020, 1, 29, 0, 0},  {2021, 2, 29, 12, 0}};
    // The second round asks for the same days again with a new parser on the same thread, so
    // answers kept from the first round are put to the test.
    for (int round = 0; round < 2; ++round) {
        CListingParser parser(nullptr, Server());
        parser.SetCurrentDate(wxDateTime(1, wxDateTime::Dec, 2021));
        for (const auto& t : times) {
            wxString line = wxString::Format(
                wxT("-rw-r--r-- 1 u g 1 %s %d, %d %02d:%02d n"),
                wxDateTime::GetMonthName(static_cast<wxDateTime::Month>(t.month), wxDateTime::Name_Abbr), t.day, t.year,
                t.hour, t.minute);
            ASSERT_TRUE(parser.FeedLine(line));
        }
        CDirListing listing = parser.BuildListing(CServerPath());
        ASSERT_EQ(listing.GetEntryCount(), std::size(times));
        for (size_t i = 0; i < std::size(times); ++i) {
            wxDateTime expected;
            ASSERT_TRUE(VerifyAndSetDate(expected, times[i].year, times[i].month, times[i].day, times[i].hour,
                                         times[i].minute));
            // Compares the instants themselves, so the hour that comes twice in October has to be
            // read the same way as the date routine reads it.
            EXPECT_EQ(listing[static_cast<unsigned int>(i)].time, expected) << "time " << i << ", round " << round;
        }
    }

    CListingParser berlin(nullptr, Server());
    berlin.FeedLine(wxT("-rw-r--r-- 1 u g 1 Jul 15 2004 n"));
    wxLongLong there = berlin.BuildListing(CServerPath())[0].time.GetValue();
    // Changes the zone while the day has just been looked up for Berlin; an answer kept without
    // regard to the zone would make the difference below 0.
    CTimezone tokyo("Asia/Tokyo");
    CListingParser parser(nullptr, Server());
    parser.FeedLine(wxT("-rw-r--r-- 1 u g 1 Jul 15 2004 n"));
    wxLongLong here = parser.BuildListing(CServerPath())[0].time.GetValue();
    // Midnight on 15 July is 22:00 UTC of the day before in Berlin, at UTC+2, and 15:00 UTC in
    // Tokyo, at UTC+9. Berlin's instant is therefore 7 hours later, and GetValue counts in
    // milliseconds.
    EXPECT_EQ(there - here, wxLongLong(7 * 3600 * 1000));
}

} // namespace

} // namespace listingparser_test
