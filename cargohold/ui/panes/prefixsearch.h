#ifndef CARGOHOLD_UI_PREFIXSEARCH_H
#define CARGOHOLD_UI_PREFIXSEARCH_H

#include <wx/string.h>

#include <cstdint>
#include <functional>

// Type-to-find of the lists: which keys it takes, and the search for the typed prefix over the rows' first
// column (ignoring case, cyclic from the current row; the same letter again steps to the next match). Keys more
// than 999 ms apart start a new prefix. GUI thread only.
class CPrefixSearch {
public:
    struct KeyDecision {
        bool search = false; // the character is searched for
        bool passOn = true;  // the key also goes on to the toolkit
        bool reset = false;  // the prefix is emptied first
        wxUniChar ch;
    };
    // Space, Tab, Backspace and Enter (codes below 33) never reach the search: they keep the list's meaning,
    // also while a name is being typed.
    static KeyDecision ClassifyKey(int keyCode, wxUniChar unicode, bool alt, bool control, bool shift, bool meta);

    // The row to select, or -1 (bell then tells whether the bell sounds). firstSelected is -1 without selection.
    int Search(wxUniChar ch, std::int64_t nowMs, int rowCount, int firstSelected,
               const std::function<wxString(int row)>& rowText, bool& bell);

    void Reset() { m_prefix.clear(); }
    const wxString& Prefix() const { return m_prefix; }

private:
    wxString m_prefix;
    std::int64_t m_lastKeyMs = -1;
};

#endif
