// The line formats of the listing parser: machine facts, Unix, DOS, EPLF and other common layouts, then the
// VMS, mainframe and NonStop ones. Each reads one line into the entry and answers whether it recognised it;
// one that gives up may leave fields set, and the next format starts from there.
#include "listingparser.h"

#include <algorithm>
#include <cwchar>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline bool IsDigit(wxChar c) {
    return c >= '0' && c <= '9';
}

inline bool IsHexDigit(wxChar c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline wxChar LowerAscii(wxChar c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<wxChar>(c + ('a' - 'A')) : c;
}

// lowerText must be lower case and end in a zero character. Its end is tested before each
// comparison, so a longer text fails without reading past it, and the final test fails a text that
// is just its beginning.
bool EqualsNoCase(const wxChar* text, int length, const wxChar* lowerText) {
    int i = 0;
    for (; i < length; ++i) {
        if (!lowerText[i] || LowerAscii(text[i]) != lowerText[i])
            return false;
    }
    return !lowerText[i];
}

bool StartsWithNoCase(const wxChar* text, int length, const wxChar* lowerText) {
    int i = 0;
    for (; lowerText[i]; ++i) {
        if (i >= length || LowerAscii(text[i]) != lowerText[i])
            return false;
    }
    return true;
}

void AppendWithBlank(wxString& text, const wxChar* part, size_t length) {
    if (!text.empty())
        text += ' ';
    text.append(part, length);
}

void AppendWithBlank(wxString& text, const wxString& part) {
    if (!text.empty())
        text += ' ';
    text += part;
}

constexpr std::int64_t msPerSecond = 1000;
constexpr std::uint64_t numberError = std::numeric_limits<std::uint64_t>::max();

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned int month, unsigned int day) {
    // Years are counted from March here, so that the leap day comes last: January and February
    // belong to the year before.
    year -= month <= 2;
    // Division rounds towards zero, so a negative year is first moved down by 399 to land in the
    // right block of 400 years.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned int yoe = static_cast<unsigned int>(year - era * 400);
    // Days since 1 March: that day itself gives 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
    // The -3 wraps in unsigned arithmetic and still sums to the right value.
    const unsigned int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 comes out as 0: year 1969 has era 4 and yoe 369, doe is 135080, and 4 * 146097 +
    // 135080 = 719468, which the last term takes away.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

// Reads up to count characters, which the caller must know to be there, and gives -1 at the first
// that is no digit. The callers ask for four digits at most, so the value cannot overflow.
int Digits(const wxChar* p, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (!IsDigit(p[i]))
            return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

// Position of the first c among the length characters from p; length when there is none.
int FindInRange(const wxChar* p, int length, wxChar c) {
    int i = 0;
#if defined(__SSE2__)
    // The vector code compares four lanes of 32 bits, so it is right only for characters of that
    // width.
    static_assert(sizeof(wxChar) == 4, "four-byte wide characters");
    const __m128i needle = _mm_set1_epi32(static_cast<int>(c));
    // Whole groups of four only, so the load never reads beyond length. The plain loop below takes
    // the up to three characters left, or the whole range without SSE2.
    for (; i + 4 <= length; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // One bit for each lane, the lowest for the first character, so counting the trailing
        // zeros gives the first match in the group.
        const int found = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, needle)));
        if (found)
            return i + __builtin_ctz(static_cast<unsigned int>(found));
    }
#endif
    for (; i < length; ++i) {
        if (p[i] == c)
            return i;
    }
    return length;
}

// A fact name of up to ten ASCII characters, one byte each: the first eight in head, the rest in tail.
struct CFactName {
    std::uint64_t head;
    std::uint64_t tail;
    // A name from the line gets 0 when it is too long or not ASCII, which matches no known fact,
    // since those are not empty.
    int length;
};

// text must be lower case, because the names from the line are folded before the comparison. N
// counts the closing zero, hence N - 1 characters. "unix.owner" splits into "unix.own" in head and
// "er" in tail.
template <size_t N> constexpr CFactName FactName(const char (&text)[N]) {
    static_assert(N - 1 <= 10, "fact names have at most ten characters");
    CFactName name{0, 0, static_cast<int>(N - 1)};
    for (size_t i = 0; i + 1 < N; ++i) {
        if (i < 8)
            name.head = (name.head << 8) | static_cast<unsigned char>(text[i]);
        else
            name.tail = (name.tail << 8) | static_cast<unsigned char>(text[i]);
    }
    return name;
}

// A fact time, "YYYYMMDD" optionally followed by "HHMMSS" and anything else, in UTC.
bool ParseFactTime(const wxChar* value, int length, CDirentry& entry) {
    if (length < 8)
        return false;
    int year = Digits(value, 4);
    int month = Digits(value + 4, 2);
    int day = Digits(value + 6, 2);
    // The year is negative only when Digits failed. The month is tested before the day, because
    // DaysInMonth uses it as an index into its table.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    std::int64_t seconds =
        DaysFromCivil(year, static_cast<unsigned int>(month), static_cast<unsigned int>(day)) * 86400;
    bool withTime = length > 8;
    if (withTime) {
        // Once something follows the date, all six digits of the time must be there; what comes
        // after them, such as a fraction, is ignored.
        if (length < 14)
            return false;
        int hour = Digits(value + 8, 2);
        int minute = Digits(value + 10, 2);
        int second = Digits(value + 12, 2);
        // Second 60 is let through for leap seconds and lands on the start of the next minute.
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
            return false;
        seconds += (hour * 60 + minute) * 60 + second;
    }
    entry.time = wxDateTime(wxLongLong(seconds * msPerSecond));
    // Clears the flags of an earlier fact, so that a modify fact without a time does not keep the
    // time flags of a create fact before it.
    entry.flags &= ~CDirentry::flag_timestamp_mask;
    entry.flags |= CDirentry::flag_has_date;
    if (withTime)
        entry.flags |= CDirentry::flag_has_time | CDirentry::flag_has_seconds;
    return true;
}

} // namespace

// Splits the first token into facts at the semicolons, fills the entry as they come and takes the
// rest of the line as the name. skip is for the entries of the listed directory itself and its
// parent, reject for a line that does not fit this format. Fact times are in UTC already, so
// AddTimeOffset is not called here.
CListingParser::MlsdResult CListingParser::ParseMlsdLine(CListingLine& line, CDirentry& entry) {
    CListingToken* facts = line.TokenAt(0);
    if (!facts)
        return MlsdResult::reject;

    entry.size = -1;
    entry.flags = 0;
    entry.ownerGroup.clear();
    entry.permissions.clear();

    // Facts are name=value pairs; a first token without "=" is none, whatever else it holds.
    if (facts->Find('=') == -1)
        return MlsdResult::reject;

    // The permissions text grows in a scratch buffer and reaches the entry on every way out.
    std::wstring& permissions = m_scratch;
    permissions.clear();
    // The returns below all go through this, so a rejected line hands over the permissions read so
    // far as well.
    auto finish = [&](MlsdResult result) {
        if (!permissions.empty())
            entry.permissions.assign(permissions.data(), permissions.size());
        return result;
    };

    const wxChar* p = facts->GetStart();
    const wxChar* const end = p + facts->GetLength();
    // Pointers into the text of the line, kept until all facts are read, because a name is
    // preferred to a number whichever comes first.
    const wxChar *ownerName = nullptr, *ownerNumber = nullptr, *groupName = nullptr, *groupNumber = nullptr;
    int ownerNameLength = 0, ownerNumberLength = 0, groupNameLength = 0, groupNumberLength = 0;

    while (p != end) {
        const int remaining = static_cast<int>(end - p);
        const int factEnd = FindInRange(p, remaining, ';');
        // A closed fact needs three characters or more, as in a=b. The last fact may do without
        // its semicolon.
        if (factEnd < remaining && factEnd <= 2)
            return finish(MlsdResult::reject);
        const int eq = FindInRange(p, factEnd, '=');
        if (eq == 0 || eq >= factEnd)
            return finish(MlsdResult::reject);

        const wxChar* value = p + eq + 1;
        const int valueLength = factEnd - eq - 1;

        // The fact name with A to Z folded, packed for comparing; names longer than any known fact, or with
        // other than ASCII in them, match none.
        CFactName name{0, 0, eq <= 10 ? eq : 0};
        unsigned int notAscii = 0;
        auto pack = [&](std::uint64_t& part, int from, int to) {
            for (int i = from; i < to; ++i) {
                const wxChar c = p[i];
                // Subtracting 1 before the unsigned comparison catches both ends at once: 0 wraps
                // to a huge value and 0x80 gives 0x7F, while 1 to 0x7F pass.
                notAscii |= static_cast<unsigned int>(c - 1) >= 0x7F;
                part = (part << 8) | static_cast<std::uint64_t>(LowerAscii(c) & 0xFF);
            }
        };
        pack(name.head, 0, std::min(name.length, 8));
        pack(name.tail, 8, name.length);
        if (notAscii)
            name.length = 0;
        auto is = [&](const CFactName& known) {
            return name.length == known.length && name.head == known.head && name.tail == known.tail;
        };

        if (is(FactName("type"))) {
            if (EqualsNoCase(value, valueLength, wxT("dir")))
                entry.flags |= CDirentry::flag_dir;
            else if (StartsWithNoCase(value, valueLength, wxT("os.unix=slink"))) {
                // A link is marked as a directory as well. The prefix os.unix=slink has 13
                // characters, so a colon at index 13 means that the target starts at 14.
                entry.flags |= CDirentry::flag_dir | CDirentry::flag_link;
                if (valueLength > 14 && value[13] == ':')
                    entry.target.assign(value + 14, static_cast<size_t>(valueLength - 14));
            } else if (EqualsNoCase(value, valueLength, wxT("cdir")) || EqualsNoCase(value, valueLength, wxT("pdir")))
                return finish(MlsdResult::skip);
        } else if (is(FactName("size"))) {
            std::uint64_t size = 0;
            for (int i = 0; i < valueLength; ++i) {
                if (!IsDigit(value[i]))
                    return finish(MlsdResult::reject);
                // The bound keeps size * 10 + 9 within a signed 64-bit number, so the cast below
                // cannot turn negative.
                if (size > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 9) / 10)
                    return finish(MlsdResult::reject);
                size = size * 10 + static_cast<std::uint64_t>(value[i] - '0');
            }
            entry.size = static_cast<std::int64_t>(size);
        } else if (is(FactName("modify")) || (!entry.has_date() && is(FactName("create")))) {
            // A modify fact replaces a date already set, and a create fact is read only as long as
            // there is none, so modify wins in either order.
            if (!ParseFactTime(value, valueLength, entry))
                return finish(MlsdResult::reject);
        } else if (is(FactName("perm"))) {
            if (valueLength > 0) {
                if (permissions.empty())
                    permissions.assign(value, static_cast<size_t>(valueLength));
                else {
                    // The mode came first. The text is rebuilt with the perm fact in front, so
                    // perm=rw and unix.mode=0644 give "rw (0644)" in either order.
                    std::wstring combined(value, static_cast<size_t>(valueLength));
                    combined += L" (";
                    combined += permissions;
                    combined += L')';
                    permissions.swap(combined);
                }
            }
        } else if (is(FactName("unix.mode"))) {
            if (permissions.empty())
                permissions.assign(value, static_cast<size_t>(valueLength));
            else {
                permissions += L" (";
                permissions.append(value, static_cast<size_t>(valueLength));
                permissions += L')';
            }
        } else if (is(FactName("unix.owner")) || is(FactName("unix.user"))) {
            ownerName = value;
            ownerNameLength = valueLength;
        } else if (is(FactName("unix.group"))) {
            groupName = value;
            groupNameLength = valueLength;
        } else if (is(FactName("unix.uid"))) {
            ownerNumber = value;
            ownerNumberLength = valueLength;
        } else if (is(FactName("unix.gid"))) {
            groupNumber = value;
            groupNumberLength = valueLength;
        }

        p += factEnd;
        if (p != end)
            ++p; // the ";"
    }

    // Needs a buffer of its own: m_scratch still holds the permissions until finish copies them.
    std::wstring& ownerGroup = m_ownerScratch;
    ownerGroup.clear();
    if (ownerNameLength > 0)
        ownerGroup.assign(ownerName, static_cast<size_t>(ownerNameLength));
    else if (ownerNumberLength > 0)
        ownerGroup.assign(ownerNumber, static_cast<size_t>(ownerNumberLength));
    if (groupNameLength > 0) {
        ownerGroup += L' ';
        ownerGroup.append(groupName, static_cast<size_t>(groupNameLength));
    } else if (groupNumberLength > 0) {
        ownerGroup += L' ';
        ownerGroup.append(groupNumber, static_cast<size_t>(groupNumberLength));
    }
    if (!ownerGroup.empty())
        entry.ownerGroup.assign(ownerGroup.data(), ownerGroup.size());

    // The name follows the single blank after the facts and may itself start or end with blanks.
    CListingToken name;
    if (!line.RawTailAt(1, name))
        return finish(MlsdResult::reject);
    entry.name.assign(name.GetStart(), static_cast<size_t>(name.GetLength()));
    return finish(MlsdResult::accept);
}

// Reads permissions, an optional link count, owner tokens, size, date and name. The number of
// owner tokens is not known, so the line is tried with three, then two, one and none. Without
// withDate the name is taken right after the size.
bool CListingParser::ParseUnixLine(CListingLine& line, CDirentry& entry, bool withDate) {
    CListingToken* permissions = line.TokenAt(0);
    if (!permissions)
        return false;
    const wxChar type = (*permissions)[0];
    if (type != 'b' && type != 'c' && type != 'd' && type != 'l' && type != 'p' && type != 's' && type != '-')
        return false;

    entry.permissions.assign(permissions->GetStart(), static_cast<size_t>(permissions->GetLength()));
    entry.flags = 0;
    if (type == 'd' || type == 'l')
        entry.flags |= CDirentry::flag_dir;
    if (type == 'l')
        entry.flags |= CDirentry::flag_link;

    CListingToken* t1 = line.TokenAt(1);
    if (!t1)
        return false;
    unsigned int startIndex;
    // A lone type letter stands apart from its permissions, which are then the second token and
    // are joined to it with a blank.
    if (permissions->GetLength() == 1) {
        entry.permissions += ' ';
        entry.permissions += t1->Text();
        startIndex = 1;
    } else
        startIndex = t1->IsNumeric() ? 1 : 0; // the link count is optional

    // Owner and group take three to no tokens; the first count that leaves a size, a date and a name wins.
    for (int owners = 3; owners >= 0; --owners) {
        // A fresh copy for each try, as ParseUnixDate can move it even when it fails.
        unsigned int index = startIndex;
        for (int i = 0; i < owners; ++i) {
            if (!line.TokenAt(++index))
                return false;
        }
        CListingToken* size = line.TokenAt(++index);
        if (!size)
            return false;
        if (!ParseSizeWithUnit(*size, entry.size)) {
            // Without a digit at the end it is no size, and the next try has one owner token
            // fewer. With one, a group name may have run into the number, as in users1234; the
            // digits are the size and the letters join the owner text further down.
            if (!size->HasTrailingDigit())
                continue;
            entry.size = size->ToNumber();
        }
        const bool groupInSize = !size->IsNumeric() && size->HasTrailingDigit();

        if (withDate) {
            // A failed try may have left a date flag from its own reading of the tokens.
            entry.flags &= ~CDirentry::flag_timestamp_mask;
            if (!ParseUnixDate(line, index, entry))
                continue;
        }

        CListingToken* name = line.TailAt(index + 1);
        if (!name) {
            // A size and a date and nothing after them: the name was blanks, which the tail leaves out. Fewer
            // owner tokens, or a reader without dates, would only make a name of the date.
            if (withDate) {
                line.MarkUnreadable();
                return false;
            }
            continue;
        }

        // Joined in a scratch buffer first, so that the entry's text is allocated once.
        std::wstring& ownerGroup = m_scratch;
        ownerGroup.clear();
        for (int i = 0; i < owners; ++i) {
            const CListingToken* owner = line.TokenAt(startIndex + 1 + static_cast<unsigned int>(i));
            if (i)
                ownerGroup += L' ';
            ownerGroup.append(owner->GetStart(), static_cast<size_t>(owner->GetLength()));
        }
        if (groupInSize) {
            const wxString& group = size->TextWithoutTrailingDigits();
            if (!ownerGroup.empty())
                ownerGroup += L' ';
            ownerGroup.append(group.wx_str(), group.length());
        }
        entry.ownerGroup.assign(ownerGroup.data(), ownerGroup.size());

        int nameLength = name->GetLength();
        const wxChar last = name->Last();
        // A single type mark at the end of the name is cut off, so docs/ becomes docs.
        if (last == '/' || last == '|' || last == '*')
            --nameLength;
        entry.name.assign(name->GetStart(), static_cast<size_t>(nameLength));
        entry.target.clear();
        if (entry.is_link()) {
            // Split at the first arrow: "a -> b" gives the name a and the target b, which starts
            // after the four characters of the arrow and its blanks. On lines that are no link the
            // arrow stays part of the name.
            size_t arrow = entry.name.find(wxT(" -> "));
            if (arrow != wxString::npos) {
                entry.target = entry.name.Mid(arrow + 4);
                entry.name.Truncate(arrow);
            }
        }
        AddTimeOffset(entry);
        return true;
    }
    return false;
}

// Date, time, then the directory mark or a size, then the name. The flags are cleared first
// because the date and time readers add theirs to what is there, and ParseTimeOfDay needs the date
// flag that ParseCompactDate sets.
bool CListingParser::ParseDosLine(CListingLine& line, CDirentry& entry) {
    entry.flags = 0;
    CListingToken* date = line.TokenAt(0);
    if (!date || !ParseCompactDate(*date, entry, false))
        return false;
    CListingToken* time = line.TokenAt(1);
    if (!time || !ParseTimeOfDay(*time, entry))
        return false;

    CListingToken* size = line.TokenAt(2);
    if (!size)
        return false;
    if (size->Equals(wxT("<DIR>"))) {
        entry.flags |= CDirentry::flag_dir;
        entry.size = -1;
    } else {
        if (!size->IsNumeric() && !size->HasLeadingDigit())
            return false;
        std::uint64_t value = 0;
        // Commas and dots are taken for thousands separators and skipped, so 1,234,567 and
        // 1.234.567 both give 1234567.
        for (int i = 0; i < size->GetLength(); ++i) {
            wxChar c = (*size)[i];
            if (IsDigit(c)) {
                if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 9) / 10)
                    return false;
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
            } else if (c != ',' && c != '.')
                return false;
        }
        entry.size = static_cast<std::int64_t>(value);
    }

    CListingToken* name = line.TailAt(3);
    if (!name)
        return false;
    entry.name = name->Text();
    entry.target.clear();
    entry.ownerGroup.clear();
    entry.permissions.clear();
    AddTimeOffset(entry);
    return true;
}

// A plus sign, facts separated by commas, a tab and the name: +s1024,m86400,/ before the tab is a
// directory with size 1024 and the time 2 January 1970 in UTC. The first character of a fact tells
// its kind, and unknown kinds are passed over.
bool CListingParser::ParseEplfLine(CListingLine& line, CDirentry& entry) {
    CListingToken* text = line.TailAt(0);
    if (!text || !text->StartsWith('+'))
        return false;
    int tab = text->Find('\t', 1);
    if (tab == -1 || tab == text->GetLength() - 1)
        return false;

    entry.name = text->Sub(tab + 1);
    entry.flags = 0;
    entry.ownerGroup.clear();
    entry.permissions.clear();
    entry.size = -1;

    int pos = 1;
    while (pos < tab) {
        int end = text->Find(',', pos);
        // A comma behind the tab belongs to the name, so the last fact ends at the tab.
        if (end == -1 || end > tab)
            end = tab;
        if (end > pos) {
            const wxChar kind = (*text)[pos];
            CListingToken fact(text->GetStart() + pos, end - pos);
            if (kind == '/')
                entry.flags |= CDirentry::flag_dir;
            else if (kind == 's')
                entry.size = static_cast<std::int64_t>(fact.NumberAt(1));
            else if (kind == 'm') {
                std::uint64_t seconds = fact.NumberAt(1);
                // Up to 2^40 seconds, the multiplication by 1000 stays far within 64 bits.
                if (seconds == numberError || seconds > static_cast<std::uint64_t>(1) << 40)
                    return false;
                entry.time = wxDateTime(wxLongLong(static_cast<std::int64_t>(seconds) * msPerSecond));
                entry.flags |= CDirentry::flag_has_date | CDirentry::flag_has_time | CDirentry::flag_has_seconds;
            } else if (kind == 'u' && end - pos > 2 && fact[1] == 'p')
                entry.permissions = fact.Sub(2);
        }
        pos = end + 1;
    }
    return true;
}

// A name with a version after the semicolon, then owner, size, date, time and protection. The
// owner may come before the size or later, and the size before the date or after it, so gotSize
// records whether the size is still to come.
bool CListingParser::ParseVmsLine(CListingLine& line, CDirentry& entry) {
    CListingToken* t0 = line.TokenAt(0);
    if (!t0)
        return false;
    const int semicolon = t0->Find(';');
    if (semicolon == -1)
        return false;

    entry.flags = 0;
    const wxChar* text = t0->GetStart();
    // semicolon >= 5 leaves at least one character in front of .DIR.
    if (semicolon >= 5 && text[semicolon - 4] == '.' && text[semicolon - 3] == 'D' && text[semicolon - 2] == 'I' &&
        text[semicolon - 1] == 'R') {
        entry.flags |= CDirentry::flag_dir;
        wxString name(text, static_cast<size_t>(semicolon - 4));
        // Version 1 is dropped from a directory name and others are kept: DOCS.DIR;1 becomes DOCS
        // and DOCS.DIR;2 becomes DOCS;2. Files keep their version in either case.
        if (!(t0->GetLength() - semicolon == 2 && text[semicolon + 1] == '1'))
            name.append(text + semicolon, static_cast<size_t>(t0->GetLength() - semicolon));
        entry.name = RemoveEscapes(name, '^');
    } else
        entry.name = RemoveEscapes(t0->Text(), '^');

    unsigned int index = 1;
    CListingToken* token = line.TokenAt(index);
    if (!token)
        return false;
    entry.ownerGroup.clear();
    if (!token->IsNumeric() && !token->HasLeadingDigit()) {
        if (token->GetLength() < 3 || !token->StartsWith('[') || !token->EndsWith(']'))
            return false;
        entry.ownerGroup = token->Sub(1, token->GetLength() - 2);
        token = line.TokenAt(++index);
        if (!token || (!token->IsNumeric() && !token->HasLeadingDigit()))
            return false;
    }

    // Size, as used/allocated blocks, or already the date.
    if (token->StartsWith('/'))
        return false;
    bool gotSize = false;
    const int slash = token->Find('/');
    // One slash separates used from allocated blocks, and two make a date such as 3/15/2024. Of
    // 10/12 the part before the slash counts: 10 blocks of 512 bytes, 5120.
    if ((slash == -1 && token->IsNumeric()) || (slash != -1 && token->Find('/', slash + 1) == -1)) {
        CListingToken sizeText = slash == -1 ? *token : CListingToken(token->GetStart(), slash);
        if (!ParseSizeWithUnit(sizeText, entry.size, 512))
            return false;
        token = line.TokenAt(++index);
        if (!token)
            return false;
        gotSize = true;
    } else if (slash == -1) {
        // No slash and not a plain number: either a size with a unit, or a date such as
        // 15-MAR-2024, which ParseSizeWithUnit refuses. The token then stays for the date.
        if (ParseSizeWithUnit(*token, entry.size, 512)) {
            token = line.TokenAt(++index);
            if (!token)
                return false;
            gotSize = true;
        }
    }

    if (!ParseCompactDate(*token, entry, false))
        return false;

    token = line.TokenAt(++index);
    if (!token)
        return true;

    // The time is optional. If the token is none, it must not be half of a bracketed text.
    if (entry.has_date() && ParseTimeOfDay(*token, entry))
        token = line.TokenAt(++index);
    else if ((token->StartsWith('[') && !token->EndsWith(']')) || (token->StartsWith('(') && !token->EndsWith(')')) ||
             (token->EndsWith(']') && !token->StartsWith('[')) || (token->EndsWith(')') && !token->StartsWith('(')))
        return false;

    // The size after the date is read like the one before it, with the part from the slash on left
    // out.
    if (!gotSize) {
        if (!token || (!token->IsNumeric() && !token->HasLeadingDigit()) || token->StartsWith('/'))
            return false;
        int sizeSlash = token->Find('/');
        CListingToken sizeText = sizeSlash == -1 ? *token : CListingToken(token->GetStart(), sizeSlash);
        if (!ParseSizeWithUnit(sizeText, entry.size, 512))
            return false;
        token = line.TokenAt(++index);
    }

    entry.permissions.clear();
    // What is left is sorted by its brackets: (RWED,RE) goes to the permissions, [SYSTEM] and bare
    // words to the owner, with a blank between several.
    for (; token; token = line.TokenAt(++index)) {
        const int length = token->GetLength();
        if (length > 2 && token->StartsWith('(') && token->EndsWith(')'))
            AppendWithBlank(entry.permissions, token->GetStart() + 1, static_cast<size_t>(length - 2));
        else if (length > 2 && token->StartsWith('[') && token->EndsWith(']'))
            AppendWithBlank(entry.ownerGroup, token->GetStart() + 1, static_cast<size_t>(length - 2));
        else
            AppendWithBlank(entry.ownerGroup, token->Text());
    }
    AddTimeOffset(entry);
    return true;
}

// Covers two layouts that begin with a number; the second token tells them apart. If that is
// numeric too, the first is a file mode. Otherwise the first is the size and a date follows, with
// the month by name or in compact form.
bool CListingParser::ParseNumericFirstLine(CListingLine& line, CDirentry& entry) {
    CListingToken* t0 = line.TokenAt(0);
    if (!t0 || !t0->IsNumeric())
        return false;
    CListingToken* t1 = line.TokenAt(1);
    if (!t1)
        return false;
    entry.flags = 0;

    if (t1->IsNumeric()) {
        // Numeric Unix form: mode, uid, gid, size, seconds since the epoch, name.
        entry.permissions = t0->Text();
        // In a mode such as 040755 the second digit 4 stands for a directory, while 100644 has 0
        // there.
        if (t0->GetLength() >= 2 && (*t0)[1] == '4')
            entry.flags |= CDirentry::flag_dir;
        CListingToken* t2 = line.TokenAt(2);
        if (!t2)
            return false;
        entry.ownerGroup = t1->Text() + wxT(" ") + t2->Text();
        CListingToken* t3 = line.TokenAt(3);
        if (!t3 || !t3->IsNumeric())
            return false;
        entry.size = t3->ToNumber();
        CListingToken* t4 = line.TokenAt(4);
        if (!t4)
            return false;
        std::int64_t seconds = t4->ToNumber();
        // The same limit as in ParseEplfLine. Seconds since the epoch are UTC, so this branch
        // returns without AddTimeOffset.
        if (seconds < 0 || seconds > static_cast<std::int64_t>(1) << 40)
            return false;
        entry.time = wxDateTime(wxLongLong(seconds * msPerSecond));
        entry.flags |= CDirentry::flag_has_date | CDirentry::flag_has_time | CDirentry::flag_has_seconds;
        CListingToken* name = line.TailAt(5);
        if (!name)
            return false;
        entry.name = name->Text();
        entry.target.clear();
        return true;
    }

    // Size first. A VMS name alone on the line before makes this its detail line instead.
    if (m_maybeMultilineVms)
        return false;
    entry.size = t0->ToNumber();

    int month;
    if (LookupMonth(t1->GetStart(), t1->GetLength(), month)) {
        CListingToken* t2 = line.TokenAt(2);
        if (!t2 || (!t2->IsNumeric() && !t2->HasLeadingDigit()))
            return false;
        std::int64_t day = t2->ToNumber();
        if (day < 0 || day > 31)
            return false;
        CListingToken* t3 = line.TokenAt(3);
        if (!t3 || !t3->IsNumeric())
            return false;
        std::int64_t year = t3->ToNumber();
        // 24 gives 2024, 99 gives 1999 and 124 gives 2024; four digits are taken as they are.
        if (year < 50)
            year += 2000;
        else if (year < 1000)
            year += 1900;
        if (year > 3000 || !SetLocalDate(entry.time, static_cast<int>(year), month - 1, static_cast<int>(day)))
            return false;
        entry.flags |= CDirentry::flag_has_date;
        CListingToken* t4 = line.TokenAt(4);
        if (!t4 || !ParseTimeOfDay(*t4, entry))
            return false;
        CListingToken* name = line.TailAt(5);
        if (!name)
            return false;
        entry.name = name->Text();
        const wxChar last = entry.name.Last();
        // A slash or backslash at the end marks a directory and is not part of the name.
        if (last == '/' || last == '\\') {
            entry.name.RemoveLast();
            entry.flags |= CDirentry::flag_dir;
        }
    } else {
        unsigned int index = 1;
        CListingToken* date = t1;
        // Tokens between the size and the date are passed over, except that DIR marks a directory.
        // The first token with a date separator ends the search.
        for (;;) {
            if (date->Equals(wxT("DIR")))
                entry.flags |= CDirentry::flag_dir;
            else if (date->FindAnyOf(wxT("-/.")) != -1)
                break;
            date = line.TokenAt(++index);
            if (!date)
                return false;
        }
        const unsigned int dateIndex = index;
        if (!ParseCompactDate(*date, entry, false))
            return false;
        CListingToken* time = line.TokenAt(++index);
        if (!time || !ParseTimeOfDay(*time, entry))
            return false;
        CListingToken* name = line.TailAt(++index);
        if (!name)
            return false;
        entry.name = name->Text();
        // The mark is looked for at the end of the name only if the date came right after the
        // size. It is cut off with its five characters, and then the blanks before it go too.
        if (dateIndex == 1 && entry.name.length() >= 5) {
            wxString end = entry.name.Right(5);
            end.MakeLower();
            if (end == wxT("<dir>")) {
                entry.flags |= CDirentry::flag_dir;
                entry.name.RemoveLast(5);
                while (entry.name.EndsWith(wxT(" ")))
                    entry.name.RemoveLast();
            }
        }
    }
    entry.target.clear();
    entry.ownerGroup.clear();
    entry.permissions.clear();
    AddTimeOffset(entry);
    return true;
}

bool CListingParser::ParseOwnerTypeLine(CListingLine& line, CDirentry& entry) {
    CListingToken* owner = line.TokenAt(0);
    if (!owner)
        return false;
    entry.ownerGroup = owner->Text();
    CListingToken* size = line.TokenAt(1);
    if (!size || !size->IsNumeric())
        return false;
    entry.size = size->ToNumber();
    entry.flags = 0;
    CListingToken* date = line.TokenAt(2);
    if (!date || !ParseCompactDate(*date, entry, false))
        return false;
    CListingToken* time = line.TokenAt(3);
    if (!time || !ParseTimeOfDay(*time, entry))
        return false;
    // Token 4 is passed over; a slash at the end of the name is what marks a directory.
    CListingToken* name = line.TailAt(5);
    if (!name)
        return false;
    entry.name = name->Text();
    if (entry.name.Last() == '/') {
        entry.name.RemoveLast();
        entry.flags |= CDirentry::flag_dir;
    }
    AddTimeOffset(entry);
    return true;
}

bool CListingParser::ParseNameSizeDateLine(CListingLine& line, CDirentry& entry) {
    CListingToken* name = line.TokenAt(0);
    if (!name)
        return false;
    entry.name = name->Text();
    CListingToken* size = line.TokenAt(1);
    if (!size || !size->IsNumeric())
        return false;
    entry.size = size->ToNumber();
    entry.flags = 0;
    CListingToken* date = line.TokenAt(2);
    if (!date || !ParseCompactDate(*date, entry, false))
        return false;
    CListingToken* weekday = line.TokenAt(3);
    // Only the dot at the end is checked, not the weekday itself.
    if (!weekday || !weekday->EndsWith('.'))
        return false;
    CListingToken* time = line.TailAt(4);
    if (!time || !ParseTimeOfDay(*time, entry))
        return false;
    entry.ownerGroup.clear();
    entry.permissions.clear();
    AddTimeOffset(entry);
    return true;
}

bool CListingParser::ParseDottedOwnerLine(CListingLine& line, CDirentry& entry) {
    CListingToken* owner = line.TokenAt(0);
    if (!owner || owner->StartsWith('.'))
        return false;
    const int dot = owner->Find('.');
    if (dot == -1 || dot == owner->GetLength() - 1)
        return false;
    // Digits around a single dot, as in 100.20: a second dot is not at index dot and so fails the
    // digit test.
    for (int i = 0; i < owner->GetLength(); ++i) {
        if (i != dot && !IsDigit((*owner)[i]))
            return false;
    }
    entry.ownerGroup = owner->Text();
    entry.flags = 0;

    CListingToken* date = line.TokenAt(1);
    // The year comes first in this layout, so 24/03/15 is 15 March 2024.
    if (!date || !ParseCompactDate(*date, entry, true))
        return false;
    // This token and the fifth must be there but are not kept.
    if (!line.TokenAt(2))
        return false;
    CListingToken* permissions = line.TokenAt(3);
    if (!permissions)
        return false;
    entry.permissions = permissions->Text();
    if (permissions->StartsWith('d'))
        entry.flags |= CDirentry::flag_dir;
    if (!line.TokenAt(4))
        return false;
    CListingToken* size = line.TokenAt(5);
    if (!size || !size->IsNumeric())
        return false;
    entry.size = size->ToNumber();
    CListingToken* name = line.TailAt(6);
    if (!name)
        return false;
    entry.name = name->Text();
    return true;
}

bool CListingParser::ParseMvsDatasetLine(CListingLine& line, CDirentry& entry) {
    // Volume, unit, referred date, extents, used, record format, record length, block size, organisation.
    if (!line.TokenAt(0) || !line.TokenAt(1))
        return false;
    CListingToken* referred = line.TokenAt(2);
    if (!referred)
        return false;
    entry.flags = 0;

    // **NONE** leaves the entry without a date. A token that is neither this nor a date must be
    // VSAM, after which the name is the next token.
    if (!referred->Equals(wxT("**NONE**")) && !ParseCompactDate(*referred, entry, false)) {
        if (!referred->Equals(wxT("VSAM")))
            return false;
        CListingToken* name = line.TokenAt(3);
        if (!name)
            return false;
        entry.name = name->Text();
        entry.size = -1;
        entry.ownerGroup.clear();
        entry.permissions.clear();
        return true;
    }

    CListingToken* extents = line.TokenAt(3);
    if (!extents || !extents->IsNumeric())
        return false;
    unsigned int index;
    CListingToken* used = line.TokenAt(4);
    if (!used)
        return false;
    // The used field is checked but not kept. The record format follows it and must not be
    // numeric.
    if (used->IsNumeric() || used->Equals(wxT("????"))) {
        CListingToken* format = line.TokenAt(5);
        if (!format || format->IsNumeric())
            return false;
        index = 6;
    } else {
        // Wide extents run into the used field, which is then missing.
        if (extents->GetLength() < 6)
            return false;
        // One token fewer than usual: token 4 is the record format here, so the record length is
        // token 5.
        index = 5;
    }

    CListingToken* recordLength = line.TokenAt(index);
    if (!recordLength || !recordLength->IsNumeric())
        return false;
    CListingToken* blockSize = line.TokenAt(++index);
    if (!blockSize || !blockSize->IsNumeric())
        return false;
    CListingToken* organisation = line.TokenAt(++index);
    if (!organisation)
        return false;
    // These organisations hold members and are entered as directories. The others get the fixed
    // size 100, which is not worked out from the columns.
    if (organisation->Equals(wxT("PO")) || organisation->Equals(wxT("PO-E"))) {
        entry.flags |= CDirentry::flag_dir;
        entry.size = -1;
    } else
        entry.size = 100;

    CListingToken* name = line.TailAt(++index);
    if (!name)
        return false;
    entry.name = name->Text();
    entry.ownerGroup.clear();
    entry.permissions.clear();
    return true;
}

bool CListingParser::ParseMvsMemberLine(CListingLine& line, CDirentry& entry) {
    CListingToken* name = line.TokenAt(0);
    if (!name)
        return false;
    entry.name = name->Text();
    if (!line.TokenAt(1))
        return false;
    entry.flags = 0;

    CListingToken* created = line.TokenAt(2);
    if (!created || !ParseCompactDate(*created, entry, false))
        return false;
    // Both dates must be readable, but the second replaces the first in entry.time, so the entry
    // carries the date of the change and the time below is added to that.
    CListingToken* changed = line.TokenAt(3);
    if (!changed || !ParseCompactDate(*changed, entry, false))
        return false;
    CListingToken* time = line.TokenAt(4);
    if (!time || !ParseTimeOfDay(*time, entry))
        return false;
    CListingToken* size = line.TokenAt(5);
    if (!size || !size->IsNumeric())
        return false;
    entry.size = size->ToNumber();
    // Two more counts have to be numeric and something has to follow them; they confirm the layout
    // and are not kept.
    for (unsigned int i = 6; i <= 7; ++i) {
        CListingToken* count = line.TokenAt(i);
        if (!count || !count->IsNumeric())
            return false;
    }
    if (!line.TailAt(8))
        return false;
    entry.ownerGroup.clear();
    entry.permissions.clear();
    AddTimeOffset(entry);
    return true;
}

bool CListingParser::ParseMvsMigratedLine(CListingLine& line, CDirentry& entry) {
    CListingToken* t0 = line.TokenAt(0);
    if (!t0 || !t0->EqualsNoCase(wxT("migrated")))
        return false;
    CListingToken* name = line.TokenAt(1);
    if (!name)
        return false;
    entry.name = name->Text();
    entry.flags = 0;
    entry.ownerGroup.clear();
    entry.permissions.clear();
    entry.size = -1;
    // Just the two tokens are allowed. The entry is filled in by then, so the caller must go by
    // the result.
    return !line.TokenAt(2);
}

// A lone token is accepted as a name of unknown size, so this layout says yes to any line of one
// word. With more tokens, the hexadecimal size and the columns after it must fit.
bool CListingParser::ParseMvsMemberHexLine(CListingLine& line, CDirentry& entry) {
    CListingToken* name = line.TokenAt(0);
    if (!name)
        return false;
    entry.name = name->Text();
    entry.flags = 0;
    entry.ownerGroup.clear();
    entry.permissions.clear();
    entry.size = -1;

    CListingToken* size = line.TokenAt(1);
    if (!size)
        return true;
    // Hexadecimal, so 1F4 is 500 bytes; -1 is how the conversion reports failure.
    entry.size = size->ToHexNumber();
    if (entry.size == -1)
        return false;
    CListingToken* t2 = line.TokenAt(2);
    if (!t2)
        return false;
    for (int i = 0; i < t2->GetLength(); ++i) {
        if (!IsHexDigit((*t2)[i]))
            return false;
    }
    CListingToken* t3 = line.TokenAt(3);
    if (!t3 || !t3->IsNumeric())
        return false;

    // The number of columns varies, so they are counted first and the last two are checked from
    // the end.
    unsigned int count = 4;
    while (line.TokenAt(count))
        ++count;
    // At least six tokens, so that the last two do not overlap the four fixed ones.
    if (count < 6)
        return false;
    for (unsigned int i = count - 2; i < count; ++i) {
        CListingToken* token = line.TokenAt(i);
        if (!token->IsNumeric() && !token->Equals(wxT("ANY")))
            return false;
    }
    for (unsigned int i = 4; i + 2 < count; ++i) {
        CListingToken* token = line.TokenAt(i);
        for (int j = 0; j < token->GetLength(); ++j) {
            if ((*token)[j] < 'A' || (*token)[j] > 'Z')
                return false;
        }
    }
    return true;
}

bool CListingParser::ParseMvsTapeLine(CListingLine& line, CDirentry& entry) {
    // The first token is not looked at. The word tape in second place tells the layout, and
    // exactly one more token, the name, may follow.
    CListingToken* t1 = line.TokenAt(1);
    if (!t1 || !t1->EqualsNoCase(wxT("tape")))
        return false;
    CListingToken* name = line.TokenAt(2);
    if (!name)
        return false;
    entry.name = name->Text();
    entry.flags = 0;
    entry.ownerGroup.clear();
    entry.permissions.clear();
    entry.size = -1;
    return !line.TokenAt(3);
}

bool CListingParser::ParseZvmLine(CListingLine& line, CDirentry& entry) {
    CListingToken* fileName = line.TokenAt(0);
    CListingToken* fileType = line.TokenAt(1);
    if (!fileName || !fileType)
        return false;
    // File name and type are joined with a dot: PROFILE and EXEC become PROFILE.EXEC.
    entry.name = fileName->Text() + wxT(".") + fileType->Text();

    CListingToken* format = line.TokenAt(2);
    if (!format || !(format->Equals(wxT("F")) || format->Equals(wxT("V"))))
        return false;
    CListingToken* recordLength = line.TokenAt(3);
    if (!recordLength || !recordLength->IsNumeric())
        return false;
    CListingToken* records = line.TokenAt(4);
    if (!records || !records->IsNumeric())
        return false;
    const std::int64_t length = recordLength->ToNumber();
    const std::int64_t count = records->ToNumber();
    // Tests the product by division before it is formed, and lets a length of 0 through first to
    // avoid dividing by it. Records of 80 bytes and a count of 25 give a size of 2000.
    if (length && count > std::numeric_limits<std::int64_t>::max() / length)
        return false;
    entry.size = length * count;
    CListingToken* blocks = line.TokenAt(5);
    if (!blocks || !blocks->IsNumeric())
        return false;
    entry.flags = 0;

    CListingToken* date = line.TokenAt(6);
    if (!date || !ParseCompactDate(*date, entry, true))
        return false;
    CListingToken* time = line.TokenAt(7);
    if (!time || !ParseTimeOfDay(*time, entry))
        return false;
    CListingToken* owner = line.TokenAt(8);
    if (!owner)
        return false;
    entry.ownerGroup = owner->Text();
    // The owner must be the last token; a tenth one rejects the line.
    if (line.TokenAt(9))
        return false;
    entry.permissions.clear();
    entry.target.clear();
    AddTimeOffset(entry);
    return true;
}

bool CListingParser::ParseNonStopLine(CListingLine& line, CDirentry& entry) {
    CListingToken* name = line.TokenAt(0);
    if (!name)
        return false;
    entry.name = name->Text();
    CListingToken* code = line.TokenAt(1);
    if (!code || !code->IsNumeric())
        return false;
    CListingToken* size = line.TokenAt(2);
    if (!size || !size->IsNumeric())
        return false;
    entry.size = size->ToNumber();
    entry.flags = 0;

    CListingToken* date = line.TokenAt(3);
    if (!date || !ParseCompactDate(*date, entry, false))
        return false;
    CListingToken* time = line.TokenAt(4);
    if (!time || !ParseTimeOfDay(*time, entry))
        return false;

    unsigned int index = 5;
    CListingToken* owner = line.TokenAt(index);
    if (!owner)
        return false;
    entry.ownerGroup = owner->Text();
    // The owner may be written in two parts with a blank after the comma: "8," and "255" become
    // "8, 255". The index moves on, so that the permissions are still the next token.
    if (owner->EndsWith(',')) {
        CListingToken* more = line.TokenAt(++index);
        if (!more)
            return false;
        entry.ownerGroup += ' ';
        entry.ownerGroup += more->Text();
    }
    CListingToken* permissions = line.TokenAt(++index);
    if (!permissions)
        return false;
    entry.permissions = permissions->Text();
    // Nothing may follow the permissions; a further token means that the line does not fit this
    // layout.
    return !line.TokenAt(++index);
}
