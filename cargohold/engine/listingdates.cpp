// Month names, dates, times of day and sizes as the listing formats write them.
#include "listingparser.h"

#include <cwctype>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace {

inline bool IsDigit(wxChar c) {
    return c >= '0' && c <= '9';
}

// An empty run passes, so callers test for one first: WholeNumber checks the length and
// ParseCompactDate refuses an empty middle part.
bool AllDigits(const wxChar* p, int length) {
    for (int i = 0; i < length; ++i) {
        if (!IsDigit(p[i]))
            return false;
    }
    return true;
}

// Compared with what NumberAt returns. Being the largest 64-bit value, it also fails upper bounds
// such as hour > 23 or last > 31, so those tests need no separate check for it.
constexpr std::uint64_t numberError = std::numeric_limits<std::uint64_t>::max();

// Decimal value of a run that must consist of digits only (and be non-empty); -1 otherwise.
int WholeNumber(const wxChar* p, int length) {
    // Nine digits reach 999,999,999 at most, which fits an int; a tenth could overflow the sum
    // below.
    if (length <= 0 || length > 9 || !AllDigits(p, length))
        return -1;
    int value = 0;
    for (int i = 0; i < length; ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

// A month number from 1 to 12 with its texts. Unfilled places of the array are null pointers,
// which BuildMonthTable passes over. New texts must be lower case, because LookupMonth folds the
// name it looks for and not the table.
struct CMonthBase {
    int month;
    const wchar_t* texts[15];
};

// Lower-case month names and numbers in the languages servers list in. The Cyrillic and Central European
// entries are single-byte code-page texts read as ISO-8859-1, which is how they reach the parser.
const CMonthBase monthBases[] = {
    {1, {L"jan", L"1", L"01", L"j\u00E4n", L"janv", L"gen", L"ene", L"sty", L"\u00FF\u00ED\u00E2", L"tammi", L"sau"}},
    {2,
     {L"feb", L"2", L"02", L"f\u00E9b", L"f\u00E9v", L"fev", L"f\u00E9vr", L"fevr", L"fbro", L"lut",
      L"\u00F4\u00E5\u00E2", L"helmi", L"vas"}},
    {3,
     {L"mar", L"3", L"03", L"mrz", L"m\u00E4r", L"m\u00E4rz", L"mars", L"mrs", L"mzo", L"\u00EC\u00E0\u00F0", L"mrt",
      L"maalis", L"kov"}},
    {4, {L"apr", L"4", L"04", L"avr", L"ab", L"abr", L"kwi", L"\u00E0\u00EF\u00F0", L"huhti", L"bal"}},
    {5, {L"may", L"5", L"05", L"mai", L"mag", L"maj", L"\u00EC\u00E0\u00E9", L"mei", L"touko", L"ma\u00ED", L"geg"}},
    {6,
     {L"jun", L"june", L"6", L"06", L"juni", L"juin", L"giu", L"cze", L"\u00E8\u00FE\u00ED", L"kes\u00E4", L"j\u00FAn",
      L"bir"}},
    {7,
     {L"jul", L"july", L"7", L"07", L"juli", L"juil", L"jui", L"lug", L"lip", L"\u00E8\u00FE\u00EB", L"hein\u00E4",
      L"j\u00FAl", L"lie"}},
    {8,
     {L"aug", L"8", L"08", L"ao\u00FB", L"ao\u00FBt", L"aout", L"ago", L"agto", L"sie", L"\u00E0\u00E2\u00E3", L"elo",
      L"avg", L"\u00E1g", L"rgp"}},
    {9,
     {L"sep", L"sept", L"9", L"09", L"set", L"sbre", L"obre", L"nbre", L"dbre", L"wrz", L"\u00F1\u00E5\u00ED", L"syys",
      L"rgs"}},
    {10, {L"oct", L"10", L"okt", L"ott", L"pa\x9F", L"\u00EE\u00EA\u00F2", L"out", L"loka", L"spa"}},
    {11, {L"nov", L"11", L"lis", L"\u00ED\u00EE\u00FF", L"marras", L"n\u00F3v", L"lap"}},
    {12, {L"dec", L"12", L"dez", L"d\u00E9c", L"dic", L"gru", L"\u00E4\u00E5\u00EA", L"joulu", L"des", L"grd"}},
};

typedef std::map<std::wstring, int, std::less<>> MonthMap;

// Up to eight characters from 1 to 255 as one number; false for texts that do not fit.
bool Pack(const wchar_t* text, int length, std::uint64_t& key) {
    if (length > 8)
        return false;
    key = 0;
    for (int i = 0; i < length; ++i) {
        // Zero is refused because it would be lost at the front of a key, and characters above
        // 0xFF because they would spill into the neighbouring byte. With both kept out, different
        // texts get different keys: "may" becomes 0x6D6179.
        if (text[i] <= 0 || text[i] > 0xFF)
            return false;
        key = (key << 8) | static_cast<std::uint64_t>(text[i]);
    }
    return true;
}

// Month texts packed into numbers, one byte per character, in an open-addressing table: lookups are on the
// path of every Unix and DOS line. No text packs to 0, which marks a free place.
class CPackedMonths {
public:
    // Linear probing: from its slot the key moves on to the next free place, or to the place that
    // already holds it, where the month is replaced. There is no check for a full table, in which
    // this loop would not end, so capacity has to stay above the number of texts.
    void Insert(std::uint64_t key, int month) {
        unsigned int i = Slot(key);
        while (m_keys[i] && m_keys[i] != key)
            i = (i + 1) & mask;
        m_keys[i] = key;
        m_months[i] = static_cast<std::uint8_t>(month);
    }
    // The month, 0 when the text is none.
    int Find(std::uint64_t key) const {
        // Follows the same path as Insert. A free place ends the search, which is right because
        // entries are not removed once inserted.
        for (unsigned int i = Slot(key);; i = (i + 1) & mask) {
            if (m_keys[i] == key)
                return m_months[i];
            if (!m_keys[i])
                return 0;
        }
    }

    // Room for three times the texts there are, so that most lookups hit at once.
    static constexpr unsigned int bits = 11;
    static constexpr unsigned int capacity = 1u << bits;

private:
    static constexpr unsigned int mask = capacity - 1;
    static unsigned int Slot(std::uint64_t key) {
        // The product wraps modulo 2^64, and its top 11 bits, a value from 0 to 2047, are
        // influenced by low and high bytes of the key alike.
        return static_cast<unsigned int>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }

    std::uint64_t m_keys[capacity]{};
    std::uint8_t m_months[capacity]{};
};

struct CMonthTable {
    MonthMap names;
    CPackedMonths packed; // every month text fits
    // In characters. It also bounds what LookupMonth copies into its buffer of 32, so no month
    // text may grow beyond that.
    size_t longest{};
};

// Works in three steps: the base texts, the derived texts with a number attached, then the packing
// of the whole map. The order matters, since the derived texts start from the base texts alone and
// the last step must see both.
std::unique_ptr<CMonthTable> BuildMonthTable() {
    auto made = std::make_unique<CMonthTable>();
    CMonthTable& table = *made;
    for (const CMonthBase& base : monthBases) {
        for (const wchar_t* text : base.texts) {
            if (text)
                table.names.emplace(text, base.month);
        }
    }

    // Servers also run the month into a day number: each name followed by its own or the previous month's
    // number, in two digits or as the last digit.
    MonthMap derived;
    // The results go to a second map, so that the loop does not meet texts it has just made and
    // attach a number to them again.
    for (const auto& [text, month] : table.names) {
        // For "oct" the four forms are oct10, oct09, oct0 and oct9; for "jan" they are jan01,
        // jan00, jan1 and jan0.
        const int forms[4][2] = {{0, month},
                                 {0, month - 1},
                                 {1, month <= 9 ? month : month % 10},
                                 {1, month <= 10 ? month - 1 : (month - 1) % 10}};
        for (const auto& form : forms) {
            wchar_t suffix[8];
            std::swprintf(suffix, 8, form[0] == 0 ? L"%02d" : L"%d", form[1]);
            // Two pairs can give the same text, and the later one wins: "1" with "00" and "10"
            // with "0" both make "100", which goes to October because "1" sorts before "10".
            derived[text + suffix] = month;
        }
    }
    // insert leaves a text alone that is already there, so base texts keep their month. January's
    // "1" with the suffix 1 makes "11", which must go on meaning November.
    for (const auto& item : derived)
        table.names.insert(item);

    for (const auto& item : table.names) {
        table.longest = std::max(table.longest, item.first.size());
        std::uint64_t key;
        if (Pack(item.first.data(), static_cast<int>(item.first.size()), key))
            table.packed.Insert(key, item.second);
    }
    return made;
}

// The initialisation of a function-local static runs once even when several threads arrive
// together, and the table is read-only afterwards.
const CMonthTable& MonthTable() {
    // Built once, on first use.
    static const std::unique_ptr<CMonthTable> table = BuildMonthTable();
    return *table;
}

} // namespace

size_t CListingParser::GetMonthNameCount() {
    return MonthTable().names.size();
}

// Folds the name to lower case and finds it in the table, first by a quick path for short ASCII
// names, then by up to two attempts that differ in how other characters are folded. month is
// written only when the name is found, so callers may leave it unset until then.
bool CListingParser::LookupMonth(const wxChar* name, int length, int& month) {
    const CMonthTable& table = MonthTable();
    if (length <= 0 || static_cast<size_t>(length) > table.longest)
        return false;

    // Plain ASCII, as most month texts are, is folded and packed in one go.
    if (length <= 8) {
        std::uint64_t key = 0;
        int i = 0;
        for (; i < length; ++i) {
            wxChar c = name[i];
            if (c <= 0 || c >= 0x80)
                break;
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';
            key = (key << 8) | static_cast<std::uint64_t>(c);
        }
        // The whole name was ASCII, so this answer is final: the slower path would arrive at the
        // same key.
        if (i == length) {
            const int found = table.packed.Find(key);
            if (found)
                month = found;
            return found != 0;
        }
    }

    // Lower-cased by the C library, then, failing that, with only A to Z folded.
    wchar_t lower[32];
    bool asciiDiffers = false;
    for (int i = 0; i < length; ++i) {
        wxChar c = name[i];
        wxChar ascii = (c >= 'A' && c <= 'Z') ? static_cast<wxChar>(c + ('a' - 'A')) : c;
        lower[i] = c < 0x80 ? ascii : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        if (ascii != lower[i])
            asciiDiffers = true;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            // The second attempt is for names whose high characters towlower changed although the
            // table holds them as they came. If nothing was changed, it would repeat the first.
            if (!asciiDiffers)
                break;
            for (int i = 0; i < length; ++i) {
                wxChar c = name[i];
                lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<wchar_t>(c + ('a' - 'A')) : c;
            }
        }
        std::uint64_t key;
        if (Pack(lower, length, key)) {
            if (const int found = table.packed.Find(key)) {
                month = found;
                return true;
            }
        } else {
            auto it = table.names.find(std::wstring_view(lower, static_cast<size_t>(length)));
            if (it != table.names.end()) {
                month = it->second;
                return true;
            }
        }
    }
    return false;
}

bool CListingParser::LookupMonth(const wxString& name, int& month) {
    return LookupMonth(name.wx_str(), static_cast<int>(name.length()), month);
}

// The first of three parts decides the order: a name or a number up to 12 is the month, a larger
// one or one before a dot the day, four digits the year. yearFirst matters only for one or two
// digits without a dot, and makes 24/03/15 the 15 March 2024. On success entry.time is set and the
// date flag added; other flags stay, so callers clear them beforehand.
bool CListingParser::ParseCompactDate(CListingToken& token, CDirentry& entry, bool yearFirst) {
    static const wxChar separators[] = wxT("-./");
    const wxChar* text = token.GetStart();

    int pos = token.FindAnyOf(separators);
    if (pos <= 0)
        return false;

    int year = -1;
    int month = -1;
    int day = -1;
    bool monthByName = false;

    if (!AllDigits(text, pos)) {
        if (!LookupMonth(text, pos, month))
            return false;
        monthByName = true;
    } else if (pos == 4) {
        year = WholeNumber(text, 4);
        if (year < 1900 || year > 3000)
            return false;
    } else if (pos <= 2) {
        int value = WholeNumber(text, pos);
        if (token[pos] == '.') {
            if (value < 1 || value > 31)
                return false;
            day = value;
        } else if (yearFirst)
            year = value < 50 ? 2000 + value : 1900 + value;
        else if (value < 1)
            return false;
        else if (value <= 12)
            month = value;
        else if (value <= 31)
            day = value;
        else
            return false;
    } else
        return false;

    int pos2 = token.FindAnyOf(separators, pos + 1);
    if (pos2 == -1 || pos2 == pos + 1 || pos2 == token.GetLength() - 1)
        return false;

    const wxChar* middle = text + pos + 1;
    const int middleLength = pos2 - pos - 1;
    const bool middleDigits = AllDigits(middle, middleLength);
    // With the year or the day known, the middle part must be the month. LookupMonth takes numbers
    // as well as names, so 2024-03-15 and 2024-Mar-15 both pass.
    bool needMonthName = year != -1 || day != -1;
    if (month != -1 && !middleDigits) {
        if (monthByName)
            return false;
        // A number first, then a name: the number was the day.
        day = month;
        // In 03-Mar-24 the 3 had been taken for the month; it becomes the day and the name is
        // looked up next.
        month = -1;
        needMonthName = true;
    }
    if (needMonthName) {
        if (!LookupMonth(middle, middleLength, month))
            return false;
    } else {
        day = WholeNumber(middle, middleLength);
        if (day < 1 || day > 31)
            return false;
    }

    std::uint64_t last = token.NumberAt(pos2 + 1);
    if (year != -1) {
        if (last < 1 || last > 31)
            return false;
        day = static_cast<int>(last);
    } else {
        if (last == numberError)
            return false;
        // Years below 50 belong to the 2000s and those from 50 to 999 count from 1900, so 24 gives
        // 2024, 99 gives 1999 and 124 gives 2024.
        if (last < 50)
            year = 2000 + static_cast<int>(last);
        else if (last < 1000)
            year = 1900 + static_cast<int>(last);
        else if (last <= 3000)
            year = static_cast<int>(last);
        else
            return false; // no date routine takes it
    }

    if (month == -1 || day == -1)
        return false;
    if (!SetLocalDate(entry.time, year, month - 1, day))
        return false;
    entry.flags |= CDirentry::flag_has_date;
    return true;
}

// Adds the time to entry.time instead of setting it, so the entry must hold a bare date: a second
// call would add the hours twice. The entry is not touched until the whole text has been checked.
bool CListingToken::AddTimeOfDay(CDirentry& entry) {
    if (m_length == 0 || m_start[0] == ':')
        return false;
    // At least one character must stand on both sides of the colon, so the token has three or
    // more, and the look at m_length - 2 further down stays inside it.
    int pos = Find(':');
    if (pos == -1 || pos == m_length - 1)
        return false;

    std::uint64_t hour = NumberAt(0, pos);
    if (hour > 23)
        return false;

    std::uint64_t minute;
    std::uint64_t second = 0;
    bool hasSeconds = false;
    int pos2 = Find(':', pos + 1);
    if (pos2 != -1) {
        if (pos2 == pos + 1)
            return false;
        minute = NumberAt(pos + 1, pos2 - pos - 1);
        if (minute > 59)
            return false;
        second = NumberAt(pos2 + 1);
        if (second > 59)
            return false;
        hasSeconds = true;
    } else {
        minute = NumberAt(pos + 1);
        if (minute > 59)
            return false;
    }

    // 12-hour clock: the letter before the last one is the P of PM, in either case.
    if (!HasTrailingDigit()) {
        // 01:15PM becomes 13:15 and 12:30AM becomes 00:30, while 12:30PM stays as written.
        wxChar c = m_start[m_length - 2];
        if (c == 'P' || c == 'p') {
            if (hour < 12)
                hour += 12;
        } else if (hour == 12)
            hour = 0;
    }

    const std::int64_t ms = static_cast<std::int64_t>((hour * 60 + minute) * 60 + second) * 1000;
    entry.time = wxDateTime(entry.time.GetValue() + wxLongLong(ms));
    entry.flags |= CDirentry::flag_has_time;
    if (hasSeconds)
        entry.flags |= CDirentry::flag_has_seconds;
    return true;
}

bool CListingParser::ParseTimeOfDay(CListingToken& token, CDirentry& entry) {
    if (!entry.has_date())
        return false;
    return token.AddTimeOfDay(entry);
}

// Puts both dates on one scale of month * 31 + day, which orders days within a year but gives no
// real distances. The comparison holds with nowMonth counted from 0, as month counts from 1. On 10
// March the left side is 2 * 31 + 10 + 1 = 73: 11 March is also 73 and stays in this year, 12
// March is 74 and goes to the last.
int CListingParser::YearOfUndatedDay(int month, int day) {
    int nowYear, nowMonth, nowDay;
    GetCurrentDate(nowYear, nowMonth, nowDay);
    if (nowMonth * 31 + nowDay + 1 < (month - 1) * 31 + day)
        return nowYear - 1;
    return nowYear;
}

// index comes in on the token before the date and goes out on the last token of the date, so the
// caller finds the name at index + 1. After a failure both index and the entry may have changed,
// and ParseUnixLine is written to allow for that.
bool CListingParser::ParseUnixDate(CListingLine& line, unsigned int& index, CDirentry& entry) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    // Turned off once the year came first: the token after the day is then left for the name, even
    // if it holds a dot or a dash.
    bool mayHaveTime = true;
    bool yearAndTimeFollow = false;
    bool hasTime = false;

    // The month as written, until it is known.
    const wxChar* monthText = nullptr;
    int monthLength = 0;

    CListingToken* t1 = line.TokenAt(++index);
    if (!t1)
        return false;

    static const wxChar dateSeparators[] = wxT("-/.");
    int pos = t1->FindAnyOf(dateSeparators);
    if (pos != -1) {
        int pos2 = t1->FindAnyOf(dateSeparators, pos + 1);
        if (pos2 != -1) {
            if ((*t1)[pos] != (*t1)[pos2])
                return false;
            if (!ParseCompactDate(*t1, entry, false))
                return false;
            if ((*t1)[pos] == '.')
                return true;
            // Taken apart again so that a time in the next token can be joined to the date by the
            // one SetLocalDate call at the end.
            year = entry.time.GetYear();
            month = static_cast<int>(entry.time.GetMonth()) + 1;
            day = entry.time.GetDay();
        } else if ((*t1)[pos] == '.') {
            monthText = t1->GetStart();
            monthLength = t1->GetLength();
        } else {
            std::uint64_t value = t1->NumberAt(pos + 1);
            if (value < 1 || value > 31)
                return false;
            day = static_cast<int>(value);
            monthText = t1->GetStart();
            monthLength = pos;
        }
    } else if (t1->IsNumeric()) {
        std::int64_t value = t1->ToNumber();
        if (value > 1000 && value < 10000) {
            year = static_cast<int>(value);
            CListingToken* next = line.TokenAt(++index);
            if (!next)
                return false;
            monthText = next->GetStart();
            monthLength = next->GetLength();
            mayHaveTime = false;
        } else {
            monthText = t1->GetStart();
            monthLength = t1->GetLength();
        }
    } else if (t1->HasLeadingDigit() && t1->Last() > 0x7F && t1->ToNumber() > 1000) {
        // A year with a CJK year sign, followed by the month.
        std::int64_t value = t1->ToNumber();
        if (value > 10000)
            return false;
        year = static_cast<int>(value);
        CListingToken* next = line.TokenAt(++index);
        if (!next)
            return false;
        monthText = next->GetStart();
        monthLength = next->GetLength();
        mayHaveTime = false;
    } else {
        monthText = t1->GetStart();
        monthLength = t1->GetLength();
    }

    if (!day) {
        CListingToken* t2 = line.TokenAt(++index);
        if (!t2)
            return false;
        if (!t2->IsNumeric() && !t2->HasLeadingDigit()) {
            // Day first, as in "5. Mai": the first token was the day.
            int digits = monthLength;
            if (digits > 0 && monthText[digits - 1] == '.')
                --digits;
            if (digits == 0 || !AllDigits(monthText, digits))
                return false;
            CListingToken number(monthText, digits);
            // The cap of 1000 keeps the cast to int from cutting a huge number down to a plausible
            // day; 1000 then fails the range test.
            day = static_cast<int>(std::min<std::uint64_t>(number.NumberAt(0), 1000));
            monthText = t2->GetStart();
            monthLength = t2->GetLength();
        } else {
            std::int64_t value = t2->ToNumber();
            day = static_cast<int>(std::min<std::int64_t>(value, 1000));
            if (t2->EndsWith(','))
                yearAndTimeFollow = true;
        }
        if (day < 1 || day > 31)
            return false;
    }

    if (!month) {
        int length = monthLength;
        // "12" followed by the sign keeps both digits, because the last digit is at index 1. With
        // "3" the loop finds no further digit and the length becomes 1.
        if (length >= 2 && IsDigit(monthText[0]) && monthText[length - 1] > 0x7F) {
            // A number with a CJK month sign: keep the digits.
            int lastDigit = -1;
            for (int i = 1; i < length; ++i) {
                if (IsDigit(monthText[i]))
                    lastDigit = i;
            }
            length = lastDigit == -1 ? 1 : lastDigit + 1;
        }
        while (length > 0 && (monthText[length - 1] == ',' || monthText[length - 1] == '.'))
            --length;
        if (!LookupMonth(monthText, length, month))
            return false;
    }

    CListingToken* t3 = line.TokenAt(++index);
    if (!t3)
        return false;
    static const wxChar timeSeparators[] = wxT(":.-");
    // Three readings are tried in turn: a time such as 10:30, then the year if that is still
    // unknown, and otherwise the start of the name, for which index steps back.
    int q = t3->FindAnyOf(timeSeparators);
    if (q != -1 && mayHaveTime) {
        if (q == 0 || q == t3->GetLength() - 1)
            return false;
        hour = WholeNumber(t3->GetStart(), q);
        // The minutes must run to the end of the token: in 10:30:15 the rest "30:15" is not all
        // digits, WholeNumber gives -1 and the date is refused.
        minute = WholeNumber(t3->GetStart() + q + 1, t3->GetLength() - q - 1);
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
            return false;
        if (!year) {
            // No year: this year, unless the date lies more than a day ahead, which makes it last year's.
            year = YearOfUndatedDay(month, day);
        }
        hasTime = true;
    } else if (!year) {
        if (!t3->IsNumeric() && !t3->HasLeadingDigit())
            return false;
        std::int64_t value = t3->ToNumber();
        if (value > 3000)
            return false;
        year = static_cast<int>(value);
        if (year < 1000)
            year += 1900;
        if (yearAndTimeFollow) {
            CListingToken* t4 = line.TokenAt(++index);
            if (!t4)
                return false;
            // The exact form HH:MM is required here. Another token is given back by stepping index
            // down, as it may already be the name.
            if (!t4->StartsWith(':') && t4->Find(':') == 2 && t4->GetLength() == 5 && IsDigit((*t4)[0]) &&
                IsDigit(t4->Last())) {
                hour = WholeNumber(t4->GetStart(), 2);
                minute = WholeNumber(t4->GetStart() + 3, 2);
                if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
                    return false;
                hasTime = true;
            } else
                --index;
        }
    } else
        --index;

    if (!SetLocalDate(entry.time, year, month - 1, day, hour, minute))
        return false;
    entry.flags |= CDirentry::flag_has_date;
    if (hasTime)
        entry.flags |= CDirentry::flag_has_time;
    return true;
}

// Reads a plain number, or one with a decimal point and a unit. blockSize multiplies a plain
// number, and -1 stands for no blocks: with 512, as ParseVmsLine passes, 10 becomes 5120 while 10K
// is 10,240. size is written only on success.
bool CListingParser::ParseSizeWithUnit(CListingToken& token, std::int64_t& size, std::int64_t blockSize) {
    const int length = token.GetLength();
    if (token.IsNumeric()) {
        std::int64_t value = token.ToNumber();
        if (value == std::numeric_limits<std::int64_t>::max())
            return false; // more digits than any size has
        if (blockSize != -1) {
            if (blockSize > 0 && value > std::numeric_limits<std::int64_t>::max() / blockSize)
                return false;
            value *= blockSize;
        }
        size = value;
        return true;
    }

    wxChar unit = 0;
    int numberEnd;
    wxChar last = token.Last();
    if (last == 'B' || last == 'b') {
        if (length == 1)
            return false;
        wxChar before = token[length - 2];
        if (IsDigit(before))
            numberEnd = length - 1;
        else {
            unit = before;
            numberEnd = length - 2;
        }
    } else if (IsDigit(last))
        numberEnd = length;
    else {
        if (length == 1)
            return false;
        unit = last;
        numberEnd = length - 1;
    }

    // The dot is left out of the number and the decimals are counted instead: 1.5K gives 15 with
    // one decimal, then 15 * 1024 = 15,360, and dividing by 10 once gives 1,536.
    std::uint64_t value = 0;
    int decimals = 0;
    bool dot = false;
    for (int i = 0; i < numberEnd; ++i) {
        wxChar c = token[i];
        if (c == '.') {
            if (dot)
                return false;
            dot = true;
        } else if (IsDigit(c)) {
            // With value at most (max - 9) / 10, ten times it plus a digit up to 9 stays within a
            // signed 64-bit size.
            if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - 9) / 10)
                return false;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (dot)
                ++decimals;
        } else
            return false;
    }

    std::uint64_t factor;
    switch (unit) {
    case 'K':
    case 'k':
        factor = 1ull << 10;
        break;
    case 'M':
    case 'm':
        factor = 1ull << 20;
        break;
    case 'G':
    case 'g':
        factor = 1ull << 30;
        break;
    case 'T':
    case 't':
        factor = 1ull << 40;
        break;
    case 'B':
    case 'b':
        factor = 1;
        break;
    case 0:
        factor = blockSize > 0 ? static_cast<std::uint64_t>(blockSize) : (blockSize == -1 ? 1 : 0);
        break;
    default:
        return false;
    }
    if (factor && value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / factor)
        return false;
    value *= factor;
    for (int i = 0; i < decimals; ++i)
        value /= 10;
    size = static_cast<std::int64_t>(value);
    return true;
}

// Drops the escape character and keeps the one after it as it is, even when that is the escape
// itself: with ^ as the escape, "a^.b" becomes "a.b" and "a^^b" becomes "a^b". An escape at the
// very end is dropped.
wxString CListingParser::RemoveEscapes(const wxString& text, wxChar escape) {
    if (text.Find(escape) == wxNOT_FOUND)
        return text;
    wxString result;
    result.reserve(text.length());
    for (auto it = text.begin(); it != text.end(); ++it) {
        if (*it == escape) {
            ++it;
            if (it == text.end())
                break;
        }
        result += *it;
    }
    return result;
}
