/*
 * Breaks text into lines for a given width and joins broken lines again. The language chooses the
 * mode: CheckLanguage sets it, and WrapText then works by words or by characters. Both ways
 * measure through the caller's CTextMeasurer, build the new text in a local string and assign it
 * to the caller's text only on success. UnwrapText goes the other way and decides at each line
 * break whether a blank has to take its place.
 */
#include "app/wrapengine.h"

#include "app/currentlanguage.h"

#include <wx/object.h>

namespace {

// No line break is made right before these.
const wchar_t punctuation[] = {L'.', L',', L':', 0x3002, 0xff0c, 0xff1a, 0};

// The text as a menu label shows it: "&x" is "x", "&&" is "&", an accelerator after a tab is dropped.
wxString StripMenuCodes(const wxString& text) {
    wxString result;
    for (auto it = text.begin(); it != text.end(); ++it) {
        wxUniChar c = *it;
        if (c == L'\t')
            break;
        if (c == L'&') {
            auto next = it + 1;
            // A single "&" at the very end marks nothing and is dropped; stopping here also keeps
            // the iterator from being read past the end.
            if (next == text.end())
                break;
            ++it;
            c = *it;
        }
        result += c;
    }
    return result;
}

// The index is tested first because the end of the text is a valid break position but not a valid
// index.
bool IsBreakEnd(size_t i, size_t n, const wxString& text) {
    return i >= n || text[i] == L' ';
}

} // namespace

CWrapEngine::CWrapEngine() {
    CheckLanguage();
}

// Fixes the mode by hand, independent of the current language, until CheckLanguage is called.
CWrapEngine::CWrapEngine(bool charWrap) : m_charWrap(charWrap), m_punctuation(charWrap ? punctuation : nullptr) {}

CWrapEngine::~CWrapEngine() {
    // The engine owns the font; deleting a null pointer does nothing.
    delete m_font;
}

void CWrapEngine::CheckLanguage() {
    m_charWrap = IsCharacterWrapLanguage(GetCurrentLanguageCode());
    // Set together with m_charWrap: without character wrapping the pointer is null and
    // IsPunctuation answers false.
    m_punctuation = m_charWrap ? punctuation : nullptr;
}

bool CWrapEngine::IsPunctuation(wxUniChar c) const {
    if (!m_punctuation)
        return false;
    // The loop relies on the closing 0 of the list.
    for (const wchar_t* p = m_punctuation; *p; ++p)
        if (c == *p)
            return true;
    return false;
}

bool CWrapEngine::WrapText(CTextMeasurer& measurer, wxString& text, unsigned long maxLength) {
    if (m_charWrap)
        return WrapTextByCharacters(measurer, text, maxLength);
    return WrapTextWords(measurer, text, maxLength);
}

// Collects segments into a line until the next one does not fit. With every character and the
// blank 10 wide and a limit of 100, "aaaa bbbb cccc" first has a line width of 40; the second word
// makes 40 + 2 * 10 + 40 = 100, so "aaaa bbbb" is emitted at once and "cccc" is left for the end.
bool CWrapEngine::WrapTextWords(CTextMeasurer& measurer, wxString& text, unsigned long maxLength) {
    const unsigned long space = static_cast<unsigned long>(measurer.GetTextWidth(L" "));
    const size_t n = text.length();
    const size_t none = static_cast<size_t>(-1);
    wxString result;
    size_t lineStart = 0;
    size_t lastBreak = none;
    unsigned long lineWidth = 0;
    bool url = false;

    // A line ends with its breaking character unless that is a blank or the end of the text.
    auto emit = [&](size_t from, size_t to, size_t breakAt) {
        if (!result.empty())
            result += L'\n';
        if (to > from)
            result += text.Mid(from, to - from);
        if (!IsBreakEnd(breakAt, n, text))
            result += text[breakAt];
    };

    // Runs one step past the last character so that the end of the text closes the last segment
    // like a blank does.
    for (size_t i = 0; i <= n; ++i) {
        const bool end = i == n;
        const wxUniChar c = end ? wxUniChar(0) : text[i];
        const wxUniChar next = i + 1 < n ? text[i + 1] : wxUniChar(0);
        // Address mode starts at "://" or at a slash that begins a word, and lasts until the next
        // blank. Only in this mode may a line break inside a word.
        if (!end && ((c == L':' && text.Mid(i + 1, 2) == L"//") || (c == L'/' && (i == 0 || text[i - 1] == L' '))))
            url = true;

        bool segmentEnds = end || c == L' ';
        if (!segmentEnds && url)
            segmentEnds = (c == L'/' && next != L'/') || (c == L'&' && next != L'&') || c == L'?';
        if (!segmentEnds)
            continue;

        size_t segmentStart;
        if (lastBreak == none) {
            segmentStart = lineStart;
            // The first segment of a line has no earlier break, so its own end is used; if it is
            // too wide, the emit below writes the segment itself.
            lastBreak = i;
        } else
            segmentStart = lastBreak + 1;
        // These characters stay at the end of the line and count towards its width, while a blank
        // is dropped at the break.
        const bool keepsChar = !end && (c == L'/' || c == L'?' || c == L'&');
        const size_t segmentLength = i - segmentStart + (keepsChar ? 1 : 0);
        const unsigned long width =
            static_cast<unsigned long>(measurer.GetTextWidth(StripMenuCodes(text.Mid(segmentStart, segmentLength))));

        if (lineWidth + space + width > maxLength) {
            emit(lineStart, lastBreak, lastBreak);
            // The line before has been written. A segment that fits starts the next line; one that
            // does not gets a line to itself, unless it was the line just written.
            if (static_cast<long>(width + space) < static_cast<long>(maxLength)) {
                lineStart = lastBreak + 1;
                lastBreak = i;
                lineWidth = width;
            } else {
                if (lastBreak != i)
                    emit(lastBreak + 1, i, i);
                lineWidth = 0;
                lastBreak = none;
                lineStart = i + 1;
            }
        } else if (lineWidth + 2 * space + width >= maxLength) {
            emit(lineStart, i, i);
            lineWidth = 0;
            lastBreak = none;
            lineStart = i + 1;
        } else {
            lineWidth = lineWidth ? lineWidth + space + width : width;
            lastBreak = i;
        }
        if (c == L' ')
            url = false;
    }
    // Adds the segments collected but not yet emitted. After a line closed at the end of the text
    // lineStart is n + 1, and nothing is added.
    if (lineStart < n) {
        if (!result.empty())
            result += L'\n';
        result += text.Mid(lineStart);
    }
    text = result;
    return true;
}

// Remembers in breakAt the last index before which a break is allowed and goes back to it when the
// line gets too wide. With characters 10 wide and a limit of 20, two non-ASCII characters followed
// by a listed punctuation mark break before the second one, so the mark does not start a line.
bool CWrapEngine::WrapTextByCharacters(CTextMeasurer& measurer, wxString& text, unsigned long maxLength) {
    if (text.empty())
        return true;
    const size_t n = text.length();
    const size_t none = static_cast<size_t>(-1);
    wxString result;
    size_t lineStart = 0;
    unsigned long lineWidth = 0;
    size_t breakAt = none;
    bool ampersand = false;

    size_t q = 0;
    while (q < n) {
        const wxUniChar c = text[q];
        // An ampersand that marks an accelerator takes no width; in "&&" the second one is
        // measured as a visible character.
        if (c == L'&' && !ampersand) {
            ampersand = true;
            ++q;
            continue;
        }
        ampersand = false;

        int width;
        // Widths are cached by character and not by measurer, so one engine must be used with one
        // font.
        auto known = m_charWidths.find(c.GetValue());
        if (known != m_charWidths.end())
            width = known->second;
        else {
            width = measurer.GetTextWidth(wxString(c));
            m_charWidths[c.GetValue()] = width;
        }
        // A character that cannot fit on a line of its own makes wrapping impossible; the caller's
        // text stays as it was.
        if (width < 0 || static_cast<unsigned long>(width) > maxLength)
            return false;
        lineWidth += static_cast<unsigned long>(width);

        // A line break already in the text is kept and starts the measuring afresh.
        if (c == L'\n') {
            result += text.Mid(lineStart, q - lineStart + 1);
            lineStart = q + 1;
            lineWidth = 0;
            breakAt = none;
            q = lineStart;
            continue;
        }

        // A break before the line's first character would give an empty line and no progress.
        if (q != lineStart) {
            if (c == L' ')
                breakAt = q;
            else if (c.GetValue() <= 0x7f) {
                // An ASCII run may break before its first character and at its blanks, never inside a word.
                if (text[q - 1].GetValue() > 0x7f && !IsPunctuation(c))
                    breakAt = q;
            } else if (!IsPunctuation(c))
                breakAt = q;
        }

        if (lineWidth > maxLength && breakAt != none) {
            wxString line = text.Mid(lineStart, breakAt - lineStart);
            if (!line.empty() && line.Last() == L' ')
                line.RemoveLast();
            result += line + L"\n";
            lineStart = breakAt + (text[breakAt] == L' ' ? 1 : 0);
            lineWidth = 0;
            breakAt = none;
            // Characters after the break are walked again, since their widths were counted towards
            // the line just ended.
            q = lineStart;
            continue;
        }
        ++q;
    }

    if (lineWidth <= maxLength)
        result += text.Mid(lineStart);
    else if (breakAt == none)
        return false;
    else {
        result += text.Mid(lineStart, breakAt - lineStart) + L"\n";
        lineStart = breakAt + (text[breakAt] == L' ' ? 1 : 0);
        result += text.Mid(lineStart);
    }
    text = result;
    return true;
}

wxString CWrapEngine::UnwrapText(const wxString& text) {
    return UnwrapText(text, IsChineseLanguage(GetCurrentLanguageCode()));
}

wxString CWrapEngine::UnwrapText(const wxString& text, bool chinese) {
    if (!chinese) {
        // Here each line break becomes a blank and carriage returns vanish: "a\r\nb" gives "a b".
        wxString result = text;
        result.Replace(L"\n", L" ");
        result.Replace(L"\r", L"");
        return result;
    }
    wxString result;
    const size_t n = text.length();
    for (size_t i = 0; i < n; ++i) {
        const wxUniChar c = text[i];
        if (c == L'\r')
            continue;
        if (c != L'\n') {
            result += c;
            continue;
        }
        // Nothing before the text counts as a non-ASCII character outside the punctuation list.
        const bool hasPrevious = i > 0;
        const unsigned int previous = hasPrevious ? text[i - 1].GetValue() : 0x80;
        const unsigned int next = i + 1 < n ? text[i + 1].GetValue() : 0;
        // A blank is put in after an ASCII character. After a non-ASCII one, none is needed before
        // another non-ASCII character or before "(&", the start of a bracketed accelerator.
        if (hasPrevious && previous <= 0x7e)
            result += L' ';
        else if (next > 0x7e)
            ;
        else if (next == L'(' && i + 2 < n && text[i + 2] == L'&')
            ;
        else {
            // What follows is ASCII or the end of the text: a blank separates it, unless the
            // character before is in the punctuation list.
            bool inList = false;
            for (const wchar_t* p = punctuation; *p && hasPrevious; ++p)
                if (previous == static_cast<unsigned int>(*p))
                    inList = true;
            if (!inList)
                result += L' ';
        }
    }
    return result;
}
