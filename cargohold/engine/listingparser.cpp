#include "listingparser.h"

#include "enginehelpers.h"

#include <wx/intl.h>
#include <wx/strconv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline bool IsDigit(wxChar c) {
    return c >= '0' && c <= '9';
}

inline bool IsBlankOrTab(wxChar c) {
    return c == ' ' || c == '\t';
}

enum : std::uint8_t { made_text = 0x01, made_without_trailing = 0x02, made_without_leading = 0x04, made_number = 0x08 };

constexpr std::uint64_t numberError = std::numeric_limits<std::uint64_t>::max();
// Runs of digits too long for 64 bits stop growing here instead of wrapping round.
constexpr std::uint64_t numberCeiling = std::numeric_limits<std::int64_t>::max();

std::uint64_t ReadLongDigits(const wxChar* p, const wxChar* end) {
    std::uint64_t value = 0;
    for (; p != end && IsDigit(*p); ++p) {
        if (value > (numberCeiling - 9) / 10)
            value = numberCeiling;
        else
            value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    return value;
}

inline std::uint64_t ReadDigits(const wxChar* p, const wxChar* end) {
    // Eighteen digits cannot overflow; only longer runs need the ceiling.
    if (end - p > 18)
        return ReadLongDigits(p, end);
    std::uint64_t value = 0;
    for (; p != end && IsDigit(*p); ++p)
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    return value;
}

// Server types whose paths use "/" as a separator: a name with "/" there would name another file locally.
bool UsesSlashSeparator(ServerTypeId type) {
    switch (type) {
    case DEFAULT:
    case UNIX:
    case DOS:
    case VXWORKS:
    case ZVM:
    case CYGWIN:
        return true;
    default:
        return false;
    }
}

// Copies ASCII bytes to wide characters; false, with out partly written, when a byte is not ASCII.
bool WidenAscii(const char* bytes, int length, wchar_t* out) {
    int i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(wchar_t) == 4, "four-byte wide characters");
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(v))
            return false;
        const __m128i low = _mm_unpacklo_epi8(v, zero);
        const __m128i high = _mm_unpackhi_epi8(v, zero);
        __m128i* to = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
        _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(high, zero));
        _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(high, zero));
    }
#endif
    unsigned char high = 0;
    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        high |= c;
        out[i] = static_cast<wchar_t>(c);
    }
    return !(high & 0x80);
}

} // namespace

// ---- CListingToken ----

void CListingToken::Set(const wxChar* start, int length) {
    m_start = start;
    m_length = length;
    m_numeric = unknown;
    m_textsMade = 0;
    m_number = -1;
}

void CListingToken::ClassifyNumeric() {
    // Numeric tokens are mostly asked for their value next, so it is read in the same pass.
    std::uint64_t value = 0;
    for (int i = 0; i < m_length; ++i) {
        const wxChar c = m_start[i];
        if (!IsDigit(c)) {
            m_numeric = no;
            return;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    m_numeric = yes;
    // Runs too long for 64 bits are read again with the ceiling.
    m_number = static_cast<std::int64_t>(m_length > 18 ? ReadLongDigits(m_start, m_start + m_length) : value);
    m_textsMade |= made_number;
}

std::int64_t CListingToken::ToNumber() {
    if (!(m_textsMade & made_number)) {
        m_textsMade |= made_number;
        const wxChar* end = m_start + m_length;
        if (IsNumeric())
            m_number = static_cast<std::int64_t>(ReadDigits(m_start, end));
        else if (HasLeadingDigit())
            m_number = static_cast<std::int64_t>(ReadDigits(m_start, end));
        else if (HasTrailingDigit()) {
            const wxChar* p = end;
            while (p != m_start && IsDigit(p[-1]))
                --p;
            m_number = static_cast<std::int64_t>(ReadDigits(p, end));
        } else
            m_number = -1;
    }
    return m_number;
}

std::int64_t CListingToken::ToHexNumber() const {
    std::uint64_t value = 0;
    for (int i = 0; i < m_length; ++i) {
        wxChar c = m_start[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        if (value > (numberCeiling >> 4))
            value = numberCeiling;
        else
            value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return static_cast<std::int64_t>(value);
}

std::uint64_t CListingToken::NumberAt(int start, int length) const {
    if (length == -1)
        length = m_length - start;
    if (length <= 0 || start < 0 || start + length > m_length || !IsDigit(m_start[start]))
        return numberError;
    return ReadDigits(m_start + start, m_start + start + length);
}

const wxString& CListingToken::Text() {
    if (!(m_textsMade & made_text)) {
        m_textsMade |= made_text;
        m_text.assign(m_start, static_cast<size_t>(m_length));
    }
    return m_text;
}

const wxString& CListingToken::TextWithoutTrailingDigits() {
    if (!(m_textsMade & made_without_trailing)) {
        m_textsMade |= made_without_trailing;
        m_textWithoutTrailingDigits.clear();
        if (HasTrailingDigit() && !IsNumeric()) {
            int end = m_length;
            while (end > 0 && IsDigit(m_start[end - 1]))
                --end;
            m_textWithoutTrailingDigits.assign(m_start, static_cast<size_t>(end));
        }
    }
    return m_textWithoutTrailingDigits;
}

const wxString& CListingToken::TextWithoutLeadingDigits() {
    if (!(m_textsMade & made_without_leading)) {
        m_textsMade |= made_without_leading;
        m_textWithoutLeadingDigits.clear();
        if (HasLeadingDigit() && !IsNumeric()) {
            int start = 0;
            while (start < m_length && IsDigit(m_start[start]))
                ++start;
            m_textWithoutLeadingDigits.assign(m_start + start, static_cast<size_t>(m_length - start));
        }
    }
    return m_textWithoutLeadingDigits;
}

int CListingToken::Find(wxChar c, int from) const {
    for (int i = from; i < m_length; ++i) {
        if (m_start[i] == c)
            return i;
    }
    return -1;
}

int CListingToken::FindAnyOf(const wxChar* chars, int from) const {
    // The callers look for at most three characters.
    const wxChar a = chars[0];
    const wxChar b = a ? chars[1] : 0;
    const wxChar c = b ? chars[2] : 0;
    if (c && chars[3]) {
        for (int i = from; i < m_length; ++i) {
            for (const wxChar* p = chars; *p; ++p) {
                if (m_start[i] == *p)
                    return i;
            }
        }
        return -1;
    }
    for (int i = from; i < m_length; ++i) {
        const wxChar x = m_start[i];
        if (x == a || (b && x == b) || (c && x == c))
            return i;
    }
    return -1;
}

bool CListingToken::Equals(const wxChar* text) const {
    int i = 0;
    for (; i < m_length; ++i) {
        if (!text[i] || text[i] != m_start[i])
            return false;
    }
    return !text[i];
}

bool CListingToken::EqualsNoCase(const wxChar* lowerText) const {
    int i = 0;
    for (; i < m_length; ++i) {
        wxChar c = m_start[i];
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (!lowerText[i] || lowerText[i] != c)
            return false;
    }
    return !lowerText[i];
}

wxString CListingToken::Sub(int start, int length) const {
    if (start < 0 || start > m_length)
        return wxString();
    if (length < 0 || start + length > m_length)
        length = m_length - start;
    return wxString(m_start + start, static_cast<size_t>(length));
}

// ---- CListingLine ----

void CListingLine::Assign(const wxChar* text, int length, int trailingBlanks) {
    m_text.assign(text, static_cast<size_t>(length));
    Prepare(trailingBlanks);
}

void CListingLine::Prepare(int trailingBlanks) {
    m_trailingBlanks = trailingBlanks;
    m_parsePosition = 0;
    m_unreadable = false;
    m_tokens.Clear();
}

void CListingLine::AssignJoined(const CListingLine& previous, const CListingLine& next) {
    m_text.reserve(previous.m_text.size() + 1 + next.m_text.size());
    m_text.assign(previous.m_text);
    m_text += L' ';
    m_text += next.m_text;
    Prepare(next.m_trailingBlanks);
}

std::uint64_t CListingLine::BlankBits(size_t word) const {
    const size_t base = word * 64;
    const size_t count = std::min<size_t>(64, m_text.size() - base);
    const wxChar* const text = m_text.data() + base;
    std::uint64_t bits = count < 64 ? ~std::uint64_t{0} << count : 0;
    size_t i = 0;
#if defined(__SSE2__)
    static_assert(sizeof(wxChar) == 4, "four-byte wide characters");
    const __m128i space = _mm_set1_epi32(' ');
    const __m128i tab = _mm_set1_epi32('\t');
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i blank = _mm_or_si128(_mm_cmpeq_epi32(v, space), _mm_cmpeq_epi32(v, tab));
        bits |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(blank))) << i;
    }
#endif
    for (; i < count; ++i) {
        if (IsBlankOrTab(text[i]))
            bits |= std::uint64_t{1} << i;
    }
    return bits;
}

CListingToken* CListingLine::SplitTo(unsigned int n) {
    const wxChar* const text = m_text.data();
    const size_t length = m_text.size();
    // Splitting goes on to the end of the token block, since the formats that ask for one token mostly ask
    // for the next ones as well; the line's tokens do not depend on how far they were split. Tokens are runs
    // of anything but blanks and tabs: a NUL or control character inside the text belongs to its token.
    const unsigned int target = (n / blockSize + 1) * blockSize - 1;
    // Token starts and ends come from the blank bits of a whole word at a time, so that finding one token
    // does not wait for the one before.
    size_t word = static_cast<size_t>(m_parsePosition) / 64;
    int start = -1;
    while (word * 64 < length && m_tokens.Count() <= target) {
        const size_t first = word * 64;
        const std::uint64_t inToken = ~BlankBits(word);
        // Whether the characters just before and after the word are in a token.
        const std::uint64_t before = first > 0 && !IsBlankOrTab(text[first - 1]) ? 1 : 0;
        const std::uint64_t after = first + 64 < length && !IsBlankOrTab(text[first + 64]) ? std::uint64_t{1} << 63 : 0;
        const int base = static_cast<int>(first);
        // Only what lies past the tokens already split.
        const int skip = m_parsePosition - base;
        const std::uint64_t from = skip > 0 ? ~std::uint64_t{0} << skip : ~std::uint64_t{0};
        std::uint64_t starts = inToken & ~((inToken << 1) | before) & from;
        std::uint64_t ends = inToken & ~((inToken >> 1) | after) & from;
        for (;;) {
            if (start < 0) {
                if (!starts)
                    break;
                start = base + __builtin_ctzll(starts);
                starts &= starts - 1;
            }
            if (!ends)
                break; // the token goes on in the next word
            const int end = base + __builtin_ctzll(ends) + 1;
            ends &= ends - 1;
            CSlot& slot = m_tokens.Add();
            slot.token.Set(text + start, end - start);
            slot.tailMade = false;
            start = -1;
            m_parsePosition = end;
            if (m_tokens.Count() > target)
                break;
        }
        if (m_tokens.Count() <= target) {
            ++word;
            if (start < 0)
                m_parsePosition = static_cast<int>(std::min(word * 64, length));
        }
    }
    return n < m_tokens.Count() ? &m_tokens[n].token : nullptr;
}

CListingToken* CListingLine::TailAt(unsigned int n) {
    if (!TokenAt(n))
        return nullptr;
    CSlot& slot = m_tokens[n];
    if (!slot.tailMade) {
        slot.tailMade = true;
        const wxChar* end = m_text.data() + m_text.size() - m_trailingBlanks;
        int length = static_cast<int>(end - slot.token.GetStart());
        // A trailing-blank count that overlaps the token cannot come from this text; keep the token whole.
        if (length < slot.token.GetLength())
            length = static_cast<int>(m_text.data() + m_text.size() - slot.token.GetStart());
        slot.tail.Set(slot.token.GetStart(), length);
    }
    return &slot.tail;
}

bool CListingLine::RawTailAt(unsigned int n, CListingToken& token) {
    if (n < 1)
        return false;
    CListingToken* previous = TokenAt(n - 1);
    if (!previous)
        return false;
    int pos = static_cast<int>(previous->GetStart() + previous->GetLength() - m_text.data());
    const int length = static_cast<int>(m_text.size());
    if (pos >= length)
        return false;
    token.Set(m_text.data() + pos + 1, length - pos - 1);
    return true;
}

// ---- CListingParser ----

CListingParser::CListingParser(CListingParserHost* host, const CServerRecord& server) : m_host(host), m_server(server) {
    // Builds the process-wide month table on first use.
    GetMonthNameCount();
    CheckDateCache();
}

CListingParser::CListingParser(const CServerRecord& server) : CListingParser(nullptr, server) {}

CListingParser::~CListingParser() {
    StopReadAhead();
}

void CListingParser::SetCurrentDate(const wxDateTime& today) {
    m_haveToday = true;
    m_todayYear = today.GetYear();
    m_todayMonth = static_cast<int>(today.GetMonth());
    m_todayDay = today.GetDay();
}

void CListingParser::GetCurrentDate(int& year, int& month, int& day) {
    if (!m_haveToday)
        SetCurrentDate(wxDateTime::Now());
    year = m_todayYear;
    month = m_todayMonth;
    day = m_todayDay;
}

bool CListingParser::FeedBytes(std::unique_ptr<char[]> buffer, int length) {
    m_hostTakesAscii = m_host && m_host->TakesAsciiAsIs();
    if (buffer && length > 0) {
        // Lines that arrived before are all taken before the text limit is passed, as they would have been
        // had each chunk been parsed at once.
        if (m_textLength + static_cast<size_t>(length) > m_maxTextLength && !ParsePending(true, true))
            return false;
        m_textLength += static_cast<size_t>(length);
        if (!m_overflowed && !m_splitFailed)
            SplitOrHold(std::move(buffer), length, false);
    }
    // Lines that may pass the entry limit, or that end at an overlong line, are taken at once, so that the
    // failure comes with the chunk that holds them.
    const bool drain = (!m_batches.empty() && m_batches.back()->overlong) ||
                       std::max(m_entries.Size(), m_names.size()) + m_pendingLines > m_maxEntries;
    return ParsePending(true, drain);
}

bool CListingParser::CheckLimits() {
    if (m_overflowed)
        return false;
    if (m_textLength <= m_maxTextLength && std::max(m_entries.Size(), m_names.size()) <= m_maxEntries)
        return true;
    m_overflowed = true;
    DropPending();
    if (m_host)
        m_host->LogListingError(
            wxString::Format(_("The directory listing is longer than %llu entries or %llu bytes, aborting."),
                             static_cast<unsigned long long>(m_maxEntries),
                             static_cast<unsigned long long>(m_maxTextLength)));
    return false;
}

bool CListingParser::FeedLine(const wxString& text) {
    m_textLength += text.length();
    if (!CheckLimits())
        return false;
    if (m_host)
        m_host->LogRawListing(text);

    const wxChar* p = text.wx_str();
    const wxChar* end = p + text.length();
    while (p != end && IsBlankOrTab(*p))
        ++p;
    if (p == end)
        return false;

    std::unique_ptr<CListingLine> line = MakeLine();
    line->Assign(p, static_cast<int>(end - p), 0);
    ParseListingLine(*line, m_server.GetType(), false);
    RecycleLine(std::move(line));
    return true;
}

void CListingParser::Reset() {
    DropPending();
    m_splitFailed = false;
    m_previousLine.reset();
    m_entries.Clear();
    m_names.clear();
    m_namesOnlyCandidate = true;
    m_maybeMultilineVms = false;
    m_overlongLogged = false;
    m_textLength = 0;
    m_overflowed = false;
}

CDirListing CListingParser::BuildListing(const CServerPath& path) {
    CDirListing listing;
    listing.m_path = path;
    listing.m_firstListTime = CSeqTime::Now();

    m_hostTakesAscii = m_host && m_host->TakesAsciiAsIs();
    if (!m_overflowed && !m_splitFailed)
        SplitOrHold(nullptr, 0, true);
    if (!ParsePending(false, true)) {
        listing.m_failed = true;
        return listing;
    }

    if (!m_names.empty()) {
        CDirListing::CEntryBuilder entries;
        for (const wxString& name : m_names) {
            // Name lists (NLST) often hold the directory itself and its parent; as entries they would send
            // recursive operations up the tree.
            if (name == wxT(".") || name == wxT("..") || !IsStorableName(name, m_server.GetType()))
                continue;
            CDirentry& entry = entries.Next();
            entry.name = name;
            entry.size = -1;
            entries.Commit();
        }
        listing.Assign(entries);
        m_entries.Clear();
    } else
        listing.Assign(m_entries);
    return listing;
}

std::unique_ptr<CListingLine> CListingParser::MakeLine() {
    if (m_spareLines.empty())
        return std::make_unique<CListingLine>();
    std::unique_ptr<CListingLine> line = std::move(m_spareLines.back());
    m_spareLines.pop_back();
    return line;
}

void CListingParser::RecycleLine(std::unique_ptr<CListingLine> line) {
    // Keeping a few lines spares their text and token storage for the next ones.
    if (line && m_spareLines.size() < 4)
        m_spareLines.push_back(std::move(line));
}

bool CListingParser::ConvertLine(const char* bytes, int length, std::wstring& text) {
    // The text ends at the first NUL byte, as a C string would.
    if (const void* nul = std::memchr(bytes, 0, static_cast<size_t>(length)))
        length = static_cast<int>(static_cast<const char*>(nul) - bytes);
    if (length <= 0)
        return false;

    // Most listings are plain ASCII, which every candidate character set reads the same way: widened while
    // checked, and converted properly only when a byte is not ASCII.
    if (!m_host || m_hostTakesAscii) {
        text.resize(static_cast<size_t>(length));
        if (WidenAscii(bytes, length, &text[0]))
            return true;
    }

    if (m_host) {
        wxString converted = m_host->ConvertListingBytes(bytes, static_cast<size_t>(length));
        m_host->LogRawListing(converted);
        if (converted.empty())
            return false;
        text = converted.ToStdWstring();
        return true;
    }

    const wxMBConv* conversions[] = {&wxConvUTF8, &wxConvLocal, &wxConvISO8859_1};
    for (const wxMBConv* conv : conversions) {
        size_t needed = conv->ToWChar(nullptr, 0, bytes, static_cast<size_t>(length));
        if (needed == wxCONV_FAILED || needed == 0)
            continue;
        text.resize(needed);
        if (conv->ToWChar(&text[0], needed, bytes, static_cast<size_t>(length)) == wxCONV_FAILED)
            continue;
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        if (!text.empty())
            return true;
    }
    return false;
}

void CListingParser::SplitOrHold(std::unique_ptr<char[]> buffer, int length, bool final) {
    if (m_lineEnds == LineEnds::unknown) {
        // Line feeds end the lines (and a carriage return elsewhere is part of a name) when the listing has one
        // within the length of its first line; otherwise carriage returns end lines as well. Until that is
        // known the bytes wait, so that the lines are the same however the bytes were split.
        const size_t window = static_cast<size_t>(maxLineLength) + 2;
        auto lfWithin = [&](const char* bytes, size_t count) {
            return count > 0 && std::memchr(bytes, '\n', std::min(count, window)) != nullptr;
        };
        if (m_held.empty() && lfWithin(buffer.get(), static_cast<size_t>(std::max(length, 0)))) {
            m_lineEnds = LineEnds::lf;
        } else {
            if (length > 0)
                m_held.insert(m_held.end(), buffer.get(), buffer.get() + length);
            const size_t held = m_held.size();
            if (lfWithin(m_held.data(), held))
                m_lineEnds = LineEnds::lf;
            else if (final || held >= window ||
                     (held > static_cast<size_t>(maxLineLength) && !std::memchr(m_held.data(), '\r', held)))
                m_lineEnds = LineEnds::cr; // the last case: a line too long however lines end
            else
                return;
            length = static_cast<int>(held);
            buffer.reset(new char[held ? held : 1]);
            if (held)
                std::memcpy(buffer.get(), m_held.data(), held);
            m_held.clear();
            m_held.shrink_to_fit();
        }
    }
    SplitLines(std::move(buffer), length, final);
}

void CListingParser::SplitLines(std::unique_ptr<char[]> buffer, int length, bool final) {
    const ServerTypeId type = m_server.GetType();
    // Only where ASCII lines are widened as they stand and the server type has no readers of its own first.
    const bool direct = m_directUnixLines && (!m_host || m_hostTakesAscii) && type != ZVM && type != HPNONSTOP;
    if (!m_batches.empty() && m_batches.back()->overlong)
        return;
    std::unique_ptr<CBatch> batch;
    if (m_spareBatches.empty())
        batch = std::make_unique<CBatch>();
    else {
        batch = std::move(m_spareBatches.back());
        m_spareBatches.pop_back();
    }
    batch->data = std::move(buffer);
    const char* const data = batch->data.get();
    const bool lfEnds = m_lineEnds == LineEnds::lf;
    // A line ends before the first line feed, or in a listing without line feeds before the first carriage
    // return too.
    auto lineEnd = [&](int from) {
        const size_t available = static_cast<size_t>(length - from);
        const char* lf = static_cast<const char*>(std::memchr(data + from, '\n', available));
        size_t scan = lf ? static_cast<size_t>(lf - (data + from)) : available;
        if (!lfEnds) {
            if (const char* cr = static_cast<const char*>(std::memchr(data + from, '\r', scan)))
                scan = static_cast<size_t>(cr - (data + from));
        }
        return from + static_cast<int>(scan);
    };
    // Where line feeds end the lines, a carriage return right before one belongs to the line end and any
    // other is part of the line.
    auto withoutCr = [&](const char* start, int lineLength) {
        return lfEnds && lineLength > 0 && start[lineLength - 1] == '\r' ? lineLength - 1 : lineLength;
    };
    // The line begun in earlier chunks, complete now, becomes the batch's first line.
    auto takePartial = [&] {
        batch->spanned.swap(m_partial);
        m_partial.clear();
        batch->lines.push_back(CLineSpan{batch->spanned.data(),
                                         withoutCr(batch->spanned.data(), static_cast<int>(batch->spanned.size())),
                                         direct});
    };
    int pos = 0;
    if (!m_partial.empty() && length > 0) {
        const int end = lineEnd(0);
        if (m_partial.size() + static_cast<size_t>(end) > static_cast<size_t>(maxLineLength))
            batch->overlong = true;
        else {
            m_partial.insert(m_partial.end(), data, data + end);
            pos = end;
            if (end < length)
                takePartial();
        }
    }
    while (!batch->overlong && pos < length) {
        // Blanks, tabs and line ends before a line produce nothing.
        while (pos < length && (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n'))
            ++pos;
        if (pos == length)
            break;
        const int end = lineEnd(pos);
        if (end - pos > maxLineLength) {
            batch->overlong = true;
            break;
        }
        if (end == length) {
            m_partial.assign(data + pos, data + length);
            break;
        }
        batch->lines.push_back(CLineSpan{data + pos, withoutCr(data + pos, end - pos), direct});
        pos = end;
    }
    if (final && !batch->overlong && !m_partial.empty())
        takePartial();
    if (batch->lines.empty() && !batch->overlong)
        return;
    m_pendingLines += batch->lines.size();
    m_splitLines += batch->lines.size();

    // Long listings are read ahead; a short one is not worth a thread.
    if (!final && direct && m_readAheadAllowed && m_splitLines > m_readAheadAfterLines) {
        if (m_readers.empty()) {
            // The date against which dates without a year are placed is fixed before the threads read any.
            int year, month, day;
            GetCurrentDate(year, month, day);
            // Room for as many entries as a listing may have: the pages of the room are taken only as
            // entries fill them, and a growing listing is never copied to a larger place.
            m_entries.Reserve(m_maxEntries + 1);
            m_readStop = false;
            // A listing that comes in one burst (servers that sort it first) is read as fast as it arrives by
            // four readers where eight cores are, by two where four are, by one where cores are few.
            unsigned int readers = m_readAheadThreads;
            if (readers == 0) {
                const unsigned int cores = std::thread::hardware_concurrency();
                readers = cores >= 8 ? 4u : cores >= 4 ? 2u : 1u;
            }
            try {
                for (unsigned int i = 0; i < readers; ++i)
                    m_readers.emplace_back(&CListingParser::ReadAheadLoop, this);
            } catch (const std::system_error&) {
                // Without a thread the lines are read here.
            }
        }
        if (m_readers.empty()) {
            m_batches.push_back(std::move(batch));
            return;
        }
        batch->readAhead = true;
        std::lock_guard<std::mutex> lock(m_readMutex);
        m_readQueue.push_back(batch.get());
        m_batches.push_back(std::move(batch));
        m_readWake.notify_one();
        return;
    }
    m_batches.push_back(std::move(batch));
}

void CListingParser::ReadAheadLoop() {
    CheckDateCache();
    std::wstring scratch;
    // The entries are made here and the engine's thread only appends them.
    CDirListing::CEntryMaker maker(m_makerBlocks);
    for (;;) {
        CBatch* batch;
        {
            std::unique_lock<std::mutex> lock(m_readMutex);
            // The entries read ahead wait in a few sets, so that they stay few: the thread goes on once the
            // engine's thread has taken the lines of an earlier batch.
            m_readWake.wait(lock, [this] {
                return m_readStop || (!m_readQueue.empty() && (!m_readSets.empty() || m_readSetsMade < readSetCount));
            });
            if (m_readStop)
                return;
            batch = m_readQueue.front();
            m_readQueue.pop_front();
            if (m_readSets.empty())
                ++m_readSetsMade;
            else {
                batch->made.swap(m_readSets.back());
                m_readSets.pop_back();
            }
        }
        const size_t count = batch->lines.size();
        if (batch->made.size() < count)
            batch->made.resize(count);
        batch->accepted.assign(count, 0);
        for (size_t i = 0; i < count; ++i) {
            const CLineSpan& line = batch->lines[i];
            if (!line.direct)
                continue;
            // A line in doubt leaves its entry to the next line.
            CDirentry& entry = maker.Next();
            if (!ReadPlainUnixFields(line.bytes, line.length, entry, scratch))
                continue;
            // Directly read names are printable ASCII, so without a slash they hold no character the
            // engine's thread would refuse; it still drops "." and "..".
            const wxString& name = entry.name;
            batch->accepted[i] = IsDotName(name) || std::wmemchr(name.wx_str(), L'/', name.length()) ? 1 : 2;
            batch->made[i] = maker.Take();
        }
        {
            std::lock_guard<std::mutex> lock(m_readMutex);
            batch->done = true;
        }
        m_readDone.notify_all();
    }
}

void CListingParser::StopReadAhead() {
    if (m_readers.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_readMutex);
        m_readStop = true;
        m_readQueue.clear();
    }
    m_readWake.notify_all();
    for (std::thread& reader : m_readers)
        reader.join();
    m_readers.clear();
    m_readStop = false;
    m_readQueue.clear();
    m_readSets.clear();
    m_readSetsMade = 0;
}

void CListingParser::RecycleBatch(std::unique_ptr<CBatch> batch) {
    // A batch kept keeps its vectors' room for the next lines.
    if (m_spareBatches.size() >= 4)
        return;
    batch->data.reset();
    batch->spanned.clear();
    batch->lines.clear();
    batch->next = 0;
    batch->readAhead = batch->done = batch->overlong = false;
    m_spareBatches.push_back(std::move(batch));
}

void CListingParser::DropPending() {
    StopReadAhead();
    m_batches.clear();
    m_pendingLines = 0;
    m_splitLines = 0;
    m_partial.clear();
    m_held.clear();
    m_lineEnds = LineEnds::unknown;
}

namespace {

// Whether every byte is printable ASCII (blank to tilde). Also sets one bit in blanks for each blank among
// the first 128 bytes, and every bit from the length on.
bool IsPrintableAscii(const unsigned char* p, int length, std::uint64_t (&blanks)[2]) {
    blanks[0] = 0;
    blanks[1] = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i blank = _mm_set1_epi8(' ');
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Bytes from 0x80 are negative as signed bytes, so the one comparison finds them with the controls.
        const __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del));
        if (_mm_movemask_epi8(bad))
            return false;
        if (i < 128) {
            const auto bits = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
            blanks[i >> 6] |= bits << (i & 63);
        }
    }
#endif
    for (; i < length; ++i) {
        if (p[i] < 0x20 || p[i] >= 0x7F)
            return false;
        if (i < 128 && p[i] == ' ')
            blanks[i >> 6] |= std::uint64_t{1} << (i & 63);
    }
    for (int w = 0; w < 2; ++w) {
        const int from = length - w * 64;
        if (from <= 0)
            blanks[w] = ~std::uint64_t{0};
        else if (from < 64)
            blanks[w] |= ~std::uint64_t{0} << from;
    }
    return true;
}

inline bool IsPermissionChar(unsigned char c) {
    return c == 'r' || c == 'w' || c == 'x' || c == '-' || c == 's' || c == 'S' || c == 't' || c == 'T';
}

// Month 1 to 12 of an English three-letter abbreviation as ls writes it; 0 for anything else.
int PlainMonth(const unsigned char* p) {
    static const char names[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int m = 0; m < 12; ++m) {
        if (p[0] == names[m * 3] && p[1] == names[m * 3 + 1] && p[2] == names[m * 3 + 2])
            return m + 1;
    }
    return 0;
}

inline bool IsDigitByte(unsigned char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool CListingParser::ReadPlainUnixFields(const char* bytes, int length, CDirentry& entry, std::wstring& scratch) {
    // Taken only in the form where the format readers are known to give one answer: permissions of a file,
    // directory or link, link count, owner, group, a size of digits, "Mon DD HH:MM" or "Mon DD YYYY", and a
    // name after exactly one blank. Printable ASCII only, blanks (no tabs) between fields, no blank at the
    // end and no name ending in a type mark. Anything else goes to the readers.
    const unsigned char* const p = reinterpret_cast<const unsigned char*>(bytes);
    const int n = length;
    if (n < 30 || p[n - 1] == ' ')
        return false;
    const unsigned char type = p[0];
    if ((type != '-' && type != 'd' && type != 'l') || p[10] != ' ')
        return false;
    for (int i = 1; i < 10; ++i) {
        if (!IsPermissionChar(p[i]))
            return false;
    }
    std::uint64_t blankBits[2];
    if (!IsPrintableAscii(p, n, blankBits))
        return false;

    // Past the run of blanks (blanks true) or of other characters from from: through the bits in the first
    // 128 bytes, byte by byte after them.
    auto skip = [&](int from, bool blanks) {
        int i = from;
        while (i < 128) {
            const std::uint64_t word = blanks ? ~blankBits[i >> 6] : blankBits[i >> 6];
            const std::uint64_t left = word & (~std::uint64_t{0} << (i & 63));
            if (left)
                return std::min(n, (i & ~63) + __builtin_ctzll(left));
            i = (i & ~63) + 64;
        }
        while (i < n && (p[i] == ' ') == blanks)
            ++i;
        return std::min(i, n);
    };
    int pos = 10;
    // One field: blanks, then a run of other characters; false at the end of the line.
    auto field = [&](int& start, int& end) {
        start = skip(pos, true);
        end = skip(start, false);
        pos = end;
        return end > start && pos < n;
    };
    auto allDigits = [&](int start, int end) {
        for (int i = start; i < end; ++i) {
            if (!IsDigitByte(p[i]))
                return false;
        }
        return true;
    };

    int linksStart, linksEnd, ownerStart, ownerEnd, groupStart, groupEnd, sizeStart, sizeEnd;
    if (!field(linksStart, linksEnd) || !allDigits(linksStart, linksEnd) || !field(ownerStart, ownerEnd) ||
        !field(groupStart, groupEnd) || !field(sizeStart, sizeEnd) || sizeEnd - sizeStart > 18 ||
        !allDigits(sizeStart, sizeEnd))
        return false;

    int monthStart, monthEnd, dayStart, dayEnd, whenStart, whenEnd;
    if (!field(monthStart, monthEnd) || monthEnd - monthStart != 3 || !field(dayStart, dayEnd) ||
        dayEnd - dayStart > 2 || !allDigits(dayStart, dayEnd) || !field(whenStart, whenEnd))
        return false;
    const int month = PlainMonth(p + monthStart);
    int day = p[dayStart] - '0';
    if (dayEnd - dayStart == 2)
        day = day * 10 + (p[dayStart + 1] - '0');
    if (!month || day < 1 || day > 31)
        return false;

    int year;
    int hour = 0;
    int minute = 0;
    const unsigned char* when = p + whenStart;
    const bool hasTime = whenEnd - whenStart == 5;
    if (hasTime) {
        if (!IsDigitByte(when[0]) || !IsDigitByte(when[1]) || when[2] != ':' || !IsDigitByte(when[3]) ||
            !IsDigitByte(when[4]))
            return false;
        hour = (when[0] - '0') * 10 + (when[1] - '0');
        minute = (when[3] - '0') * 10 + (when[4] - '0');
        if (hour > 23 || minute > 59)
            return false;
        year = YearOfUndatedDay(month, day);
    } else {
        if (whenEnd - whenStart != 4 || !allDigits(whenStart, whenEnd))
            return false;
        year = ((when[0] - '0') * 10 + (when[1] - '0')) * 100 + (when[2] - '0') * 10 + (when[3] - '0');
        if (year < 1000 || year > 3000)
            return false;
    }

    // Exactly one blank before the name: more would be dropped as leading blanks by the readers too, but
    // such names are left to them.
    const int nameStart = whenEnd + 1;
    if (nameStart >= n || p[nameStart] == ' ')
        return false;
    const unsigned char last = p[n - 1];
    if (last == '/' || last == '|' || last == '*')
        return false;

    if (!SetLocalDate(entry.time, year, month - 1, day, hour, minute)) {
        entry.time = wxDateTime();
        return false;
    }
    entry.flags = CDirentry::flag_has_date;
    if (hasTime)
        entry.flags |= CDirentry::flag_has_time;
    if (type == 'd' || type == 'l')
        entry.flags |= CDirentry::flag_dir;
    if (type == 'l')
        entry.flags |= CDirentry::flag_link;

    std::int64_t size = 0;
    for (int i = sizeStart; i < sizeEnd; ++i)
        size = size * 10 + (p[i] - '0');
    entry.size = size;

    // The whole line widened once, the owner and group joined behind it; the fields are copied from there.
    std::wstring& text = scratch;
    const int ownerLength = ownerEnd - ownerStart;
    const int groupLength = groupEnd - groupStart;
    const size_t needed = static_cast<size_t>(n + ownerLength + 1 + groupLength);
    if (text.size() < needed)
        text.resize(needed);
    wchar_t* const wide = &text[0];
    WidenAscii(bytes, n, wide);
    entry.permissions.assign(wide, 10);
    if (groupStart == ownerEnd + 1)
        entry.ownerGroup.assign(wide + ownerStart, static_cast<size_t>(ownerLength + 1 + groupLength));
    else {
        wchar_t* const joined = wide + n;
        std::wmemcpy(joined, wide + ownerStart, static_cast<size_t>(ownerLength));
        joined[ownerLength] = L' ';
        std::wmemcpy(joined + ownerLength + 1, wide + groupStart, static_cast<size_t>(groupLength));
        entry.ownerGroup.assign(joined, static_cast<size_t>(ownerLength + 1 + groupLength));
    }

    int nameEnd = n;
    entry.target.clear();
    if (type == 'l') {
        // The first " -> " parts name and target.
        for (int i = nameStart; i + 4 <= n; ++i) {
            if (p[i] == ' ' && p[i + 1] == '-' && p[i + 2] == '>' && p[i + 3] == ' ') {
                entry.target.assign(wide + i + 4, static_cast<size_t>(n - i - 4));
                nameEnd = i;
                break;
            }
        }
    }
    entry.name.assign(wide + nameStart, static_cast<size_t>(nameEnd - nameStart));
    AddTimeOffset(entry);
    return true;
}

void CListingParser::NoteDirectUnixLine() {
    ++m_directUnixLineCount;
    m_maybeMultilineVms = false;
    m_names.clear();
    m_namesOnlyCandidate = false;
}

void CListingParser::TakePlainUnixEntry(CDirentry& entry, bool nameHasNoSlash) {
    NoteDirectUnixLine();
    AcceptEntry(entry, m_server.GetType(), nameHasNoSlash);
}

void CListingParser::TakeMadeEntry(CDirListing::CMadeEntry made, bool plainName) {
    const ServerTypeId type = m_server.GetType();
    if (!plainName || type == VMS || m_server.GetTimezoneOffset() != 0) {
        TakePlainUnixEntry(m_entries.Next(std::move(made)), plainName);
        return;
    }
    // Nothing left to check or change in the entry: it is appended as the reader left it, so that this
    // thread does not read the memory another core wrote.
    NoteDirectUnixLine();
    m_entries.Commit(std::move(made));
}

bool CListingParser::ParsePending(bool waitForMore, bool drain) {
    const ServerTypeId type = m_server.GetType();
    for (;;) {
        if (!CheckLimits())
            return false;
        if (m_splitFailed || m_batches.empty())
            return !m_splitFailed;
        CBatch& batch = *m_batches.front();
        if (batch.next == batch.lines.size()) {
            if (batch.overlong) {
                if (!m_overlongLogged && m_host)
                    m_host->LogListingError(_("Received a line exceeding 10000 characters, aborting."));
                m_overlongLogged = true;
                m_splitFailed = true;
                return false;
            }
            if (batch.readAhead) {
                {
                    std::lock_guard<std::mutex> lock(m_readMutex);
                    m_readSets.emplace_back();
                    m_readSets.back().swap(batch.made);
                }
                m_readWake.notify_one();
            }
            RecycleBatch(std::move(m_batches.front()));
            m_batches.pop_front();
            continue;
        }
        if (batch.readAhead && batch.next == 0) {
            std::unique_lock<std::mutex> lock(m_readMutex);
            if (!batch.done) {
                // Beyond a few batches ahead the received bytes wait in the socket rather than in memory.
                if (waitForMore && !drain && m_batches.size() <= batchesAhead)
                    return true;
                m_readDone.wait(lock, [&batch] { return batch.done; });
            }
        }
        const size_t index = batch.next++;
        --m_pendingLines;
        const CLineSpan& span = batch.lines[index];
        if (span.direct) {
            bool handled;
            if (batch.readAhead) {
                handled = batch.accepted[index] != 0;
                if (handled)
                    TakeMadeEntry(std::move(batch.made[index]), batch.accepted[index] == 2);
            } else {
                CDirentry& entry = m_entries.Next();
                handled = ReadPlainUnixFields(span.bytes, span.length, entry, m_scratch);
                if (handled)
                    TakePlainUnixEntry(entry);
            }
            if (handled) {
                // As for any accepted line: a rejected line before it stays unjoined.
                RecycleLine(std::move(m_previousLine));
                continue;
            }
        }

        std::unique_ptr<CListingLine> line = MakeLine();
        std::wstring& text = line->TextBuffer();
        if (!ConvertLine(span.bytes, span.length, text)) {
            RecycleLine(std::move(line));
            continue;
        }
        int trailing = 0;
        for (size_t i = text.size(); i > 0 && IsBlankOrTab(text[i - 1]); --i)
            ++trailing;
        line->Prepare(trailing);

        if (ParseListingLine(*line, type, false) || line->IsUnreadable()) {
            // An unreadable line is left out whole: joined to a neighbour, its date would become a name.
            RecycleLine(std::move(line));
            RecycleLine(std::move(m_previousLine));
            continue;
        }
        if (!m_previousLine) {
            m_previousLine = std::move(line);
            continue;
        }

        // Some servers break one entry over two lines; the rejected line may end what the previous began.
        std::unique_ptr<CListingLine> joined = MakeLine();
        joined->AssignJoined(*m_previousLine, *line);
        bool accepted = ParseListingLine(*joined, type, true);
        RecycleLine(std::move(joined));
        RecycleLine(std::move(m_previousLine));
        if (accepted)
            RecycleLine(std::move(line));
        else
            m_previousLine = std::move(line);
    }
}

bool CListingParser::ParseListingLine(CListingLine& line, ServerTypeId type, bool joined) {
    // Each line is read straight into the slot of the next entry, which only an accepted line keeps.
    CDirentry& entry = m_entries.Next();
    entry.name.clear();
    entry.size = 0;
    entry.permissions.clear();
    entry.ownerGroup.clear();
    entry.flags = 0;
    entry.target.clear();
    entry.time = wxDateTime();

    bool accepted = false;
    if (type == ZVM)
        accepted = ParseZvmLine(line, entry);
    else if (type == HPNONSTOP)
        accepted = ParseNonStopLine(line, entry);

    if (!accepted) {
        MlsdResult result = ParseMlsdLine(line, entry);
        if (result == MlsdResult::skip) {
            m_maybeMultilineVms = false;
            m_names.clear();
            m_namesOnlyCandidate = false;
            return true;
        }
        accepted = result == MlsdResult::accept;
    }
    accepted = accepted || ParseUnixLine(line, entry, true);
    if (!accepted && line.IsUnreadable()) {
        // It ends the names-only collection as any rejected line with blanks does.
        m_maybeMultilineVms = false;
        m_names.clear();
        m_namesOnlyCandidate = false;
        if (m_host && !joined)
            m_host->LogListingDebug(
                wxString::Format(wxT("Skipped listing line \"%s\": it has no name after its date"),
                                 EscapeControls(wxString(line.GetText(), static_cast<size_t>(line.GetLength())))));
        return false;
    }
    accepted = accepted || ParseDosLine(line, entry) ||
               ParseEplfLine(line, entry) || ParseVmsLine(line, entry) || ParseNumericFirstLine(line, entry) ||
               ParseOwnerTypeLine(line, entry) || ParseNameSizeDateLine(line, entry) ||
               ParseMvsDatasetLine(line, entry) || ParseMvsMemberLine(line, entry) || ParseDottedOwnerLine(line, entry);
    if (!accepted && type == MVS) {
        accepted =
            ParseMvsMigratedLine(line, entry) || ParseMvsMemberHexLine(line, entry) || ParseMvsTapeLine(line, entry);
    }
    accepted = accepted || ParseUnixLine(line, entry, false);

    if (accepted) {
        m_maybeMultilineVms = false;
        m_names.clear();
        m_namesOnlyCandidate = false;
        AcceptEntry(entry, type);
        return true;
    }

    if (joined) {
        m_maybeMultilineVms = false;
        return false;
    }

    CListingToken* word = line.TailAt(0);
    if (!word || word->Find(' ') != -1) {
        m_maybeMultilineVms = false;
        m_names.clear();
        m_namesOnlyCandidate = false;
    } else {
        m_maybeMultilineVms = word->Find(';') != -1;
        if (m_namesOnlyCandidate)
            m_names.push_back(word->Text());
    }
    return false;
}

void CListingParser::AcceptEntry(CDirentry& entry, ServerTypeId type, bool nameHasNoSlash) {
    if (IsDotName(entry.name))
        return;

    if (type == VMS && entry.is_dir()) {
        // The version number of a directory is no part of the name to change into.
        int pos = entry.name.Find(';', true);
        if (pos > 0)
            entry.name.Truncate(static_cast<size_t>(pos));
    }

    // A name without a slash or NUL is storable; the readers' names are checked here.
    if (!nameHasNoSlash && !IsStorableName(entry.name, type))
        return;

    if (m_server.GetTimezoneOffset() != 0 && entry.has_time())
        entry.time = wxDateTime(entry.time.GetValue() + wxLongLong(m_server.GetTimezoneOffset()) * 60000);

    m_entries.Commit();
}

wxString CListingParser::EscapeControls(const wxString& text) {
    wxString shown;
    for (const wxUniChar c : text) {
        if (c == L'\n')
            shown += wxT("\\n");
        else if (c == L'\r')
            shown += wxT("\\r");
        else if (c == L'\t')
            shown += wxT("\\t");
        else if (c < 0x20 || c == 0x7f)
            shown += wxString::Format(wxT("\\x%02x"), static_cast<unsigned int>(c.GetValue()));
        else
            shown += c;
    }
    return shown;
}

bool CListingParser::IsDotName(const wxString& name) {
    const size_t length = name.length();
    return length && length <= 2 && name[0] == '.' && name[length - 1] == '.';
}

bool CListingParser::IsStorableName(const wxString& name, ServerTypeId type) {
    const wchar_t* p = name.wx_str();
    const size_t length = name.length();
    if (UsesSlashSeparator(type) && (std::wmemchr(p, L'/', length) || std::wmemchr(p, L'\0', length))) {
        if (m_host) {
            wxString shown = name;
            shown.Replace(wxString(wxChar(0)), wxT("\\0"));
            m_host->LogListingError(
                wxString::Format(_("Skipped listing entry \"%s\": a name must not contain \"/\" or NUL."), shown));
        }
        return false;
    }
    // A control character would go into a local name (an escape sequence that a terminal obeys when the name is
    // shown, a bell, a line break); such an entry is left out, as the SFTP helper leaves it out.
    bool control = false;
    for (size_t i = 0; i < length && !control; ++i)
        control = p[i] < 0x20 || p[i] == 0x7f;
    if (!control)
        return true;
    if (m_host) {
        const wxString shown = EscapeControls(name);
        if (m_listingPath.empty())
            m_host->LogListingError(wxString::Format(_("Skipped \"%s\": the name holds control characters"), shown));
        else
            m_host->LogListingError(wxString::Format(_("Skipped \"%s\" in %s: the name holds control characters"),
                                                     shown, m_listingPath));
    }
    return false;
}

void CListingParser::AddTimeOffset(CDirentry& entry) const {
    if (m_timeOffset != 0 && entry.has_time())
        entry.time = wxDateTime(entry.time.GetValue() + wxLongLong(m_timeOffset));
}

namespace {

// Local midnights of recent months and days. Converting a local date costs a time-zone lookup, and listings
// repeat dates a lot, so each thread keeps what it worked out, for as long as the time zone stays the same.
struct CDateCache {
    // A month with at most one clock change: a time on any other day is the first midnight plus whole days,
    // plus the shift of the change on days after it, plus the time of day.
    struct CMonthSlot {
        int key{-1};
        bool regular{};
        int days{};
        int changeDay{}; // the day the clock changes on, 0 for none; its times go through the day slots
        wxLongLong firstMidnight;
        wxLongLong shift;
    };
    struct CDaySlot {
        int key{-1};
        bool valid{};
        bool uniform{}; // no clock change that day: a time is midnight plus the time of day
        wxLongLong midnight;
    };
    static constexpr unsigned int monthSlots = 512;
    static constexpr unsigned int daySlots = 256;

    std::string timezone{"\x01"}; // the TZ variable the slots were worked out with; never a real value
    CMonthSlot months[monthSlots];
    CDaySlot days[daySlots];
};

thread_local CDateCache dateCache;

} // namespace

void CListingParser::CheckDateCache() {
    const char* tz = std::getenv("TZ");
    std::string current = tz ? std::string("=") + tz : std::string();
    if (current != dateCache.timezone) {
        for (auto& slot : dateCache.months)
            slot.key = -1;
        for (auto& slot : dateCache.days)
            slot.key = -1;
        dateCache.timezone = current;
    }
}

bool CListingParser::SetLocalDate(wxDateTime& time, int year, int month, int day, int hour, int minute) {
    if (year < 1900 || year > 3000 || month < 0 || month > 11 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59)
        return VerifyAndSetDate(time, year, month, day, hour, minute);

    const int monthKey = year * 12 + month;
    CDateCache::CMonthSlot& monthSlot = dateCache.months[static_cast<unsigned int>(monthKey) % CDateCache::monthSlots];
    if (monthSlot.key != monthKey) {
        monthSlot.key = monthKey;
        monthSlot.days = wxDateTime::GetNumberOfDays(static_cast<wxDateTime::Month>(month), year);
        monthSlot.changeDay = 0;
        monthSlot.shift = 0;
        wxDateTime first;
        monthSlot.regular = VerifyAndSetDate(first, year, month, 1);
        monthSlot.firstMidnight = first.GetValue();
        // Where a midnight stops lying whole days from the first, the clock changed during the day before.
        for (int d = 2; monthSlot.regular && d <= monthSlot.days; ++d) {
            wxDateTime midnight;
            monthSlot.regular = VerifyAndSetDate(midnight, year, month, d);
            const wxLongLong off = midnight.GetValue() - monthSlot.firstMidnight - wxLongLong(d - 1) * 86400000;
            if (monthSlot.regular && off != monthSlot.shift) {
                monthSlot.regular = !monthSlot.changeDay;
                monthSlot.changeDay = d - 1;
                monthSlot.shift = off;
            }
        }
        // The last minute of the month tells whether its last day has a change.
        wxDateTime last;
        if (monthSlot.regular && VerifyAndSetDate(last, year, month, monthSlot.days, 23, 59)) {
            if (last.GetValue() - monthSlot.firstMidnight !=
                wxLongLong(monthSlot.days - 1) * 86400000 + monthSlot.shift + (23 * 60 + 59) * 60000) {
                monthSlot.regular = !monthSlot.changeDay;
                monthSlot.changeDay = monthSlot.days;
            }
        } else
            monthSlot.regular = false;
    }
    if (day > monthSlot.days)
        return false;
    if (monthSlot.regular && day != monthSlot.changeDay) {
        wxLongLong value =
            monthSlot.firstMidnight + wxLongLong(day - 1) * 86400000 + wxLongLong((hour * 60 + minute) * 60000);
        if (monthSlot.changeDay && day > monthSlot.changeDay)
            value += monthSlot.shift;
        time = wxDateTime(value);
        return true;
    }

    const int key = monthKey * 32 + day;
    CDateCache::CDaySlot& slot = dateCache.days[static_cast<unsigned int>(key) % CDateCache::daySlots];
    if (slot.key != key) {
        wxDateTime midnight;
        slot.key = key;
        slot.valid = VerifyAndSetDate(midnight, year, month, day);
        if (slot.valid) {
            wxDateTime late;
            slot.midnight = midnight.GetValue();
            slot.uniform = VerifyAndSetDate(late, year, month, day, 23, 59) &&
                           late.GetValue() - slot.midnight == wxLongLong((23 * 60 + 59) * 60000);
        }
    }
    if (!slot.valid)
        return false;
    if (!slot.uniform)
        return VerifyAndSetDate(time, year, month, day, hour, minute);
    time = wxDateTime(slot.midnight + wxLongLong((hour * 60 + minute) * 60000));
    return true;
}
