/*
 * Turns key presses into a search prefix and finds the row it leads to. A caller passes each key
 * to ClassifyKey and, if it is to be searched, its character to Search, which keeps the prefix and
 * the time of the last key between calls.
 */
#include "panes/prefixsearch.h"

#include <wx/defs.h>

namespace {

bool StartsWithNoCase(const wxString& text, const wxString& prefix) {
    return text.length() >= prefix.length() && text.Left(prefix.length()).CmpNoCase(prefix) == 0;
}

// Visits each row once and wraps around: from 3 of 5 rows the order is 3, 4, 0, 1, 2. No rows give
// -1.
int Scan(int start, int rowCount, const wxString& prefix, const std::function<wxString(int)>& rowText) {
    for (int i = 0; i < rowCount; ++i) {
        const int row = (start + i) % rowCount;
        if (StartsWithNoCase(rowText(row), prefix))
            return row;
    }
    return -1;
}

} // namespace

CPrefixSearch::KeyDecision CPrefixSearch::ClassifyKey(int keyCode, wxUniChar unicode, bool alt, bool control,
                                                      bool shift, bool meta) {
    KeyDecision decision;
    switch (keyCode) {
    case WXK_END:
    case WXK_HOME:
    case WXK_LEFT:
    case WXK_UP:
    case WXK_RIGHT:
    case WXK_DOWN:
        decision.reset = true;
        return decision;
    default:
        break;
    }
    // Alt alone leaves the key to the toolkit. Alt with Ctrl goes on, but only keypad keys can
    // still match.
    if (alt && !control)
        return decision;

    static const struct {
        int code;
        char ch;
    } keypad[] = {{WXK_NUMPAD0, '0'},       {WXK_NUMPAD1, '1'},      {WXK_NUMPAD2, '2'},      {WXK_NUMPAD3, '3'},
                  {WXK_NUMPAD4, '4'},       {WXK_NUMPAD5, '5'},      {WXK_NUMPAD6, '6'},      {WXK_NUMPAD7, '7'},
                  {WXK_NUMPAD8, '8'},       {WXK_NUMPAD9, '9'},      {WXK_NUMPAD_MULTIPLY, '*'}, {WXK_NUMPAD_ADD, '+'},
                  {WXK_NUMPAD_SUBTRACT, '-'}, {WXK_NUMPAD_DIVIDE, '/'}};
    // Keypad codes lie above the range tested below, hence the table. With a modifier the key is
    // searched for and also passed on.
    for (const auto& key : keypad) {
        if (key.code == keyCode) {
            decision.search = true;
            decision.ch = key.ch;
            decision.passOn = alt || control || shift || meta;
            return decision;
        }
    }
    if (keyCode >= 33 && keyCode <= 299 && !control && !alt) {
        decision.search = true;
        decision.passOn = false;
        decision.ch = unicode != WXK_NONE && unicode != 0 ? unicode : wxUniChar(keyCode);
    }
    return decision;
}

int CPrefixSearch::Search(wxUniChar ch, std::int64_t nowMs, int rowCount, int firstSelected,
                          const std::function<wxString(int)>& rowText, bool& bell) {
    bell = false;
    // A negative time means no key yet. A gap of 999 ms still continues the prefix, 1000 ms does
    // not.
    if (m_lastKeyMs < 0 || nowMs - m_lastKeyMs > 999)
        m_prefix.clear();
    m_lastKeyMs = nowMs;

    wxString newPrefix = m_prefix + ch;
    int start = 0;
    if (firstSelected < 0 || firstSelected >= rowCount) {
        firstSelected = -1;
        bell = m_prefix.empty();
    } else {
        // Starting at the selected row itself lets a longer prefix stay on it while it still
        // matches.
        start = firstSelected;
        bell = StartsWithNoCase(rowText(firstSelected), m_prefix);
    }
    int match = rowCount > 0 ? Scan(start, rowCount, newPrefix, rowText) : -1;
    // With "a" typed and an "a" row selected, another "a" first looks for "aa"; failing that, the
    // prefix returns to "a" and the search starts one row further, reaching the selected row last.
    if (match < 0 && m_prefix.length() == 1 && m_prefix[0] == ch && bell && firstSelected >= 0) {
        newPrefix = ch;
        match = Scan((firstSelected + 1) % rowCount, rowCount, newPrefix, rowText);
    }
    // Kept even without a match, so further keys extend the failed prefix. The selected row no
    // longer starts with it, which keeps the bell from sounding for each of them.
    m_prefix = newPrefix;
    if (match >= 0)
        bell = false;
    return match;
}
