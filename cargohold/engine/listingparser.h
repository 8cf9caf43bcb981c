#ifndef CARGOHOLD_ENGINE_LISTINGPARSER_H
#define CARGOHOLD_ENGINE_LISTINGPARSER_H

#include "directorylisting.h"
#include "server.h"

#include <wx/string.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// What the parser needs of the connection it parses for: the conversion of received bytes and a log. The FTP
// and SFTP control sockets implement it with their ConvToLocal and LogMessageRaw (kinds LogListing and LogError);
// tests and tools pass their own. Called on the engine's thread.
class CListingParserHost {
public:
    virtual ~CListingParserHost() = default;

    // The bytes of one line as text; an empty text when they do not convert (the line is then dropped).
    virtual wxString ConvertListingBytes(const char* bytes, size_t length) = 0;
    // One received line as it was converted (the raw-listing kind of the log).
    virtual void LogRawListing(const wxString& text) = 0;
    // An error the listing met (the error kind of the log).
    virtual void LogListingError(const wxString& text) = 0;
    // A line left out because it could not be read whole (the debug log).
    virtual void LogListingDebug(const wxString&) {}
    // True when ConvertListingBytes gives ASCII bytes as the same characters and no raw line is logged: the
    // parser then widens ASCII lines itself and hands the host only the others. Asked once per feed.
    virtual bool TakesAsciiAsIs() { return false; }
};

// A run of characters inside a CListingLine, with its classifications and texts worked out on first use,
// because the formats tried on one line ask the same questions of the same tokens. It points into the line's
// text and must not outlive the line.
class CListingToken {
public:
    CListingToken() = default;
    CListingToken(const wxChar* start, int length) { Set(start, length); }
    CListingToken(const CListingToken&) = default;
    CListingToken& operator=(const CListingToken&) = default;

    const wxChar* GetStart() const { return m_start; }
    int GetLength() const { return m_length; }
    wxChar operator[](int index) const { return m_start[index]; } // index below the length
    wxChar Last() const { return m_start[m_length - 1]; }         // non-empty tokens only

    // Every character is a digit; an empty token counts as numeric.
    bool IsNumeric() {
        if (m_numeric == unknown)
            ClassifyNumeric();
        return m_numeric == yes;
    }
    // At least two characters and the first (last) one is a digit.
    bool HasLeadingDigit() { return m_length >= 2 && m_start[0] >= '0' && m_start[0] <= '9'; }
    bool HasTrailingDigit() { return m_length >= 2 && m_start[m_length - 1] >= '0' && m_start[m_length - 1] <= '9'; }
    // The value of a numeric token, else of its leading, else of its trailing run of digits; -1 without one.
    std::int64_t ToNumber();
    // The whole token read as hexadecimal; -1 on any other character, 0 when empty.
    std::int64_t ToHexNumber() const;
    // The decimal digits from start, up to the first non-digit or the end of the range (length -1: up to the
    // end of the token). All ones when the range is empty or too long or does not start with a digit.
    std::uint64_t NumberAt(int start, int length = -1) const;

    const wxString& Text();
    // Without the trailing (leading) run of digits; empty unless the token has one and is not numeric.
    const wxString& TextWithoutTrailingDigits();
    const wxString& TextWithoutLeadingDigits();

    // Position of the first of the characters at or after from, -1 when none.
    int Find(wxChar c, int from = 0) const;
    int FindAnyOf(const wxChar* chars, int from = 0) const;
    bool Equals(const wxChar* text) const;
    // Compares with letters A to Z folded; text is given in lower case.
    bool EqualsNoCase(const wxChar* lowerText) const;
    bool StartsWith(wxChar c) const { return m_length > 0 && m_start[0] == c; }
    bool EndsWith(wxChar c) const { return m_length > 0 && m_start[m_length - 1] == c; }
    wxString Sub(int start, int length = -1) const;

    // Advances the entry's time, which must hold a date, by the time of day this token gives.
    bool AddTimeOfDay(CDirentry& entry);

private:
    friend class CListingLine;
    void Set(const wxChar* start, int length);
    void ClassifyNumeric();

    enum : std::uint8_t { unknown = 0, yes = 1, no = 2 };

    const wxChar* m_start{};
    int m_length{};
    std::uint8_t m_numeric{unknown};
    std::uint8_t m_textsMade{}; // bit set of the cached number and texts below
    std::int64_t m_number{-1};
    wxString m_text;
    wxString m_textWithoutTrailingDigits;
    wxString m_textWithoutLeadingDigits;
};

// One line of a listing, split into blank-separated tokens only as far as a format asks. Tokens and tails stay
// with the line, so pointers to them are valid until the line is changed or deleted.
class CListingLine {
public:
    CListingLine() = default;
    CListingLine(const wxChar* text, int length, int trailingBlanks) { Assign(text, length, trailingBlanks); }
    CListingLine(const CListingLine&) = delete;
    CListingLine& operator=(const CListingLine&) = delete;

    // Replaces the text; all tokens are dropped. trailingBlanks is how many blanks and tabs end the text that
    // tails leave out.
    void Assign(const wxChar* text, int length, int trailingBlanks);
    // Previous text, one blank, then this text; the trailing blanks are those of next.
    void AssignJoined(const CListingLine& previous, const CListingLine& next);

    // The n-th token, counting from 0; null when the line has fewer.
    CListingToken* TokenAt(unsigned int n) {
        if (n < m_tokens.Count())
            return &m_tokens[n].token;
        return SplitTo(n);
    }
    // From the start of token n to the end of the text without its trailing blanks; null without token n.
    CListingToken* TailAt(unsigned int n);
    // For n >= 1: from one character after the end of token n-1 to the very end of the text, trailing blanks
    // included. False without token n-1 or when nothing follows it.
    bool RawTailAt(unsigned int n, CListingToken& token);

    // The text to fill before Prepare; tokens must be split only after Prepare.
    std::wstring& TextBuffer() { return m_text; }
    void Prepare(int trailingBlanks);

    const wxChar* GetText() const { return m_text.data(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    int GetTrailingBlanks() const { return m_trailingBlanks; }
    // Whether any token was split off the text.
    bool HasTokens() { return TokenAt(0) != nullptr; }
    // A format found the line to be an entry it cannot read whole (a date and no name after it): no other
    // format may read it, and it is left out.
    void MarkUnreadable() { m_unreadable = true; }
    bool IsUnreadable() const { return m_unreadable; }

private:
    CListingToken* SplitTo(unsigned int n);
    // One bit for each of the 64 characters from word * 64 on, set for blanks and tabs and past the end.
    std::uint64_t BlankBits(size_t word) const;

    // Token n and the tail that starts with it. Slots live in fixed blocks so that growing never moves them.
    struct CSlot {
        CListingToken token;
        CListingToken tail;
        bool tailMade{};
    };
    static constexpr unsigned int blockSize = 16;
    class CSlotStore {
    public:
        CSlot& Add() {
            if (m_count == m_blocks.size() * blockSize)
                m_blocks.push_back(std::make_unique<CSlot[]>(blockSize));
            return (*this)[m_count++];
        }
        CSlot& operator[](unsigned int n) { return m_blocks[n / blockSize][n % blockSize]; }
        unsigned int Count() const { return m_count; }
        void Clear() { m_count = 0; }

    private:
        std::vector<std::unique_ptr<CSlot[]>> m_blocks;
        unsigned int m_count{};
    };

    std::wstring m_text;
    int m_trailingBlanks{};
    int m_parsePosition{};
    bool m_unreadable{};
    CSlotStore m_tokens;
};

// Turns the text of one remote directory listing into its CDirListing. FTP feeds it the bytes of the data
// connection chunk by chunk (FeedBytes), SFTP the helper's lines (FeedLine); BuildListing gives the result.
// No format is announced: each line goes through a fixed sequence of format readers, an unread line is tried
// once more joined to the next, and single words make a names-only listing. One object per listing
// operation, used on the engine's thread.
class CListingParser {
public:
    static constexpr int maxLineLength = 10000;
    // A listing with more entries or more text than this fails: an endless listing would take all memory.
    static constexpr size_t maxEntries = size_t{1} << 20;
    static constexpr size_t maxTextLength = size_t{256} << 20;

    // host converts received bytes and takes the log lines; it must outlive the parser.
    CListingParser(CListingParserHost* host, const CServerRecord& server);
    // Without a connection: UTF-8, else the local character set, else ISO-8859-1; nothing is logged.
    explicit CListingParser(const CServerRecord& server);
    ~CListingParser();
    CListingParser(const CListingParser&) = delete;
    CListingParser& operator=(const CListingParser&) = delete;

    // The server clock offset some formats add to the times they read.
    void SetTimeOffset(std::int64_t milliseconds) { m_timeOffset = milliseconds; }
    // The directory listed, named in the log line of a skipped entry.
    void SetListingPath(const wxString& path) { m_listingPath = path; }
    // Fixes the local date against which dates without a year are placed; by default the date the parser
    // first needs it.
    void SetCurrentDate(const wxDateTime& today);

    // Takes the buffer and parses every complete line. False once a line longer than maxLineLength bytes was
    // met; the data transfer then fails.
    bool FeedBytes(std::unique_ptr<char[]> buffer, int length);
    // One line that arrived as text. False when it is blank. No joining and no length limit.
    bool FeedLine(const wxString& text);
    // Parses what is pending, the last unterminated line included, and gives the listing of path.
    CDirListing BuildListing(const CServerPath& path);
    // Forgets all lines and entries for a second listing command; the time offset stays.
    void Reset();
    // Lower limits than maxEntries and maxTextLength (tests).
    void SetLimits(size_t entries, size_t textLength) {
        m_maxEntries = entries;
        m_maxTextLength = textLength;
    }
    // Whether the listing went past a limit; FeedBytes has then returned false and BuildListing fails.
    bool Overflowed() const { return m_overflowed; }
    // Plain "ls -l" lines are read straight from their bytes when they leave no doubt, and otherwise by the
    // format readers; both give the same entries. Off sends every line through the readers (tests and
    // measurements compare the two). The count is of lines the direct read accepted.
    void SetDirectUnixLines(bool on) { m_directUnixLines = on; }
    size_t DirectUnixLineCount() const { return m_directUnixLineCount; }
    // Long listings have their plain Unix lines read ahead on a thread of the parser's own while more bytes
    // arrive; the entries, their order and every log line stay as without it. Off reads every line on the
    // calling thread; afterLines is how many lines are cut before the threads start, threads how many read
    // (0: as many as the cores call for; tests).
    static constexpr size_t readAheadAfterLines = 2048;
    void SetReadAhead(bool on, size_t afterLines = readAheadAfterLines, unsigned int threads = 0) {
        m_readAheadAllowed = on;
        m_readAheadAfterLines = afterLines;
        m_readAheadThreads = threads;
    }

    // Field readers the formats share.
    // Month 1 to 12 from any of the known month names and their numbered forms.
    static bool LookupMonth(const wxChar* name, int length, int& month);
    static bool LookupMonth(const wxString& name, int& month);
    // Number of texts the month table knows.
    static size_t GetMonthNameCount();
    // A date of three fields in one token, such as 2004-07-15 or 15.07.04; sets the date at midnight.
    bool ParseCompactDate(CListingToken& token, CDirentry& entry, bool yearFirst = false);
    // A time of day added to the date the entry already has.
    bool ParseTimeOfDay(CListingToken& token, CDirentry& entry);
    // The date and time or year after the size of a Unix-style line; index is the size token on entry and the
    // last token used on return.
    bool ParseUnixDate(CListingLine& line, unsigned int& index, CDirentry& entry);
    // A size with an optional unit letter; blockSize -1 for none.
    static bool ParseSizeWithUnit(CListingToken& token, std::int64_t& size, std::int64_t blockSize = -1);
    // Drops each escape character and keeps the character after it.
    static wxString RemoveEscapes(const wxString& text, wxChar escape);

private:
    // The complete lines of one received chunk, cut in arrival order. Its first line may have begun in earlier
    // chunks and is then held in spanned. With readAhead a reader thread fills made and accepted for the
    // direct lines; the engine's thread takes the lines in order from next on once done is set.
    struct CLineSpan {
        const char* bytes;
        int length;
        bool direct;
    };
    struct CBatch {
        std::unique_ptr<char[]> data;
        std::vector<char> spanned;
        std::vector<CLineSpan> lines;
        std::vector<CDirListing::CMadeEntry> made; // the entries of the lines read
        std::vector<char> accepted; // 0: left to the readers, 1: read, 2: read, and the name is plain
        size_t next{};
        bool readAhead{};
        bool done{};     // guarded by m_readMutex while readAhead
        bool overlong{}; // the line after these is longer than maxLineLength
    };

    enum class MlsdResult { reject, accept, skip };

    // Holds the bytes until the listing shows how its lines end, then cuts them.
    void SplitOrHold(std::unique_ptr<char[]> buffer, int length, bool final);
    // Cuts the complete lines of a chunk into a batch (with final set, also the last unterminated line).
    void SplitLines(std::unique_ptr<char[]> buffer, int length, bool final);
    // Takes the lines of the batches in order; drain waits for lines still being read ahead.
    bool ParsePending(bool waitForMore, bool drain);
    // Drops every batch and the line begun, after stopping the reader thread.
    void DropPending();
    void RecycleBatch(std::unique_ptr<CBatch> batch);
    void StopReadAhead();
    void ReadAheadLoop();
    // Checks the limits, logging the first time one is passed.
    bool CheckLimits();
    // A plain Unix line read from its bytes into entry; false when in doubt, with nothing kept but a time that
    // was reset. Touches no other state, so the reader thread runs it too (with a scratch text of its own).
    bool ReadPlainUnixFields(const char* bytes, int length, CDirentry& entry, std::wstring& scratch);
    // The bookkeeping of a directly read line and the acceptance of its entry (the pending one).
    // nameHasNoSlash: the name was found free of slashes (and NUL) already.
    void TakePlainUnixEntry(CDirentry& entry, bool nameHasNoSlash = false);
    // The bookkeeping of a directly read line, before its entry is taken.
    void NoteDirectUnixLine();
    // "." or "..", which a listing never keeps.
    static bool IsDotName(const wxString& name);
    // The text with its control characters written as escapes (\r, \n, \t, \xNN), for the log.
    static wxString EscapeControls(const wxString& text);
    // The same for an entry a reader thread made; plainName: the name holds no slash and is no "." or "..".
    void TakeMadeEntry(CDirListing::CMadeEntry made, bool plainName);
    std::unique_ptr<CListingLine> MakeLine();
    void RecycleLine(std::unique_ptr<CListingLine> line);
    bool ConvertLine(const char* bytes, int length, std::wstring& text);
    bool ParseListingLine(CListingLine& line, ServerTypeId type, bool joined);
    void AcceptEntry(CDirentry& entry, ServerTypeId type, bool nameHasNoSlash = false);
    bool IsStorableName(const wxString& name, ServerTypeId type);

    MlsdResult ParseMlsdLine(CListingLine& line, CDirentry& entry);
    bool ParseUnixLine(CListingLine& line, CDirentry& entry, bool withDate);
    bool ParseDosLine(CListingLine& line, CDirentry& entry);
    bool ParseEplfLine(CListingLine& line, CDirentry& entry);
    bool ParseVmsLine(CListingLine& line, CDirentry& entry);
    bool ParseNumericFirstLine(CListingLine& line, CDirentry& entry);
    bool ParseOwnerTypeLine(CListingLine& line, CDirentry& entry);
    bool ParseNameSizeDateLine(CListingLine& line, CDirentry& entry);
    bool ParseDottedOwnerLine(CListingLine& line, CDirentry& entry);
    bool ParseMvsDatasetLine(CListingLine& line, CDirentry& entry);
    bool ParseMvsMemberLine(CListingLine& line, CDirentry& entry);
    bool ParseMvsMigratedLine(CListingLine& line, CDirentry& entry);
    bool ParseMvsMemberHexLine(CListingLine& line, CDirentry& entry);
    bool ParseMvsTapeLine(CListingLine& line, CDirentry& entry);
    bool ParseZvmLine(CListingLine& line, CDirentry& entry);
    bool ParseNonStopLine(CListingLine& line, CDirentry& entry);

    void AddTimeOffset(CDirentry& entry) const;
    // VerifyAndSetDate through a cache of local midnights.
    static void CheckDateCache();
    bool SetLocalDate(wxDateTime& time, int year, int month, int day, int hour = 0, int minute = 0);
    // The year of a date given without one (month 1 to 12): this year, unless it lies more than a day ahead.
    int YearOfUndatedDay(int month, int day);
    void GetCurrentDate(int& year, int& month, int& day);

    CListingParserHost* m_host;
    wxString m_listingPath;
    bool m_hostTakesAscii{};
    std::deque<std::unique_ptr<CBatch>> m_batches;
    std::vector<std::unique_ptr<CBatch>> m_spareBatches;
    size_t m_pendingLines{}; // not yet taken from the batches
    size_t m_splitLines{};
    std::vector<char> m_partial; // the line begun in the chunks so far
    // Line feeds end the lines (a carriage return before one is part of the end, others part of the line), or,
    // in a listing without line feeds, carriage returns end them too; unknown until the first line feed.
    enum class LineEnds { unknown, lf, cr };
    LineEnds m_lineEnds{LineEnds::unknown};
    std::vector<char> m_held; // the bytes received while the line ends are unknown
    bool m_splitFailed{};
    bool m_readAheadAllowed{true};
    size_t m_readAheadAfterLines{readAheadAfterLines};
    unsigned int m_readAheadThreads{};
    std::vector<std::thread> m_readers;
    std::mutex m_readMutex;
    std::condition_variable m_readWake;
    std::condition_variable m_readDone;
    std::deque<CBatch*> m_readQueue; // guarded by m_readMutex
    bool m_readStop{};               // guarded by m_readMutex
    static constexpr size_t readSetCount = 8;
    static constexpr size_t batchesAhead = 16;
    std::vector<std::vector<CDirListing::CMadeEntry>> m_readSets; // guarded by m_readMutex
    size_t m_readSetsMade{};                                       // guarded by m_readMutex
    // Parsed entries until BuildListing: each line is read straight into the slot of the next entry.
    CDirListing::CEntryBuilder m_entries;
    CDirListing::CMakerBlocks m_makerBlocks; // where the reader threads make their entries
    std::unique_ptr<CListingLine> m_previousLine;
    std::vector<std::unique_ptr<CListingLine>> m_spareLines;
    CServerRecord m_server;
    bool m_namesOnlyCandidate{true};
    std::vector<wxString> m_names;
    bool m_maybeMultilineVms{};
    std::int64_t m_timeOffset{};

    bool m_haveToday{};
    int m_todayYear{};
    int m_todayMonth{}; // 0 to 11
    int m_todayDay{};

    bool m_overlongLogged{};
    size_t m_maxEntries{maxEntries};
    size_t m_maxTextLength{maxTextLength};
    size_t m_textLength{};
    bool m_overflowed{};
    std::wstring m_scratch;
    std::wstring m_ownerScratch;
    bool m_directUnixLines{true};
    size_t m_directUnixLineCount{};
};

#endif
