#ifndef CARGOHOLD_UI_HEADERLOGIC_H
#define CARGOHOLD_UI_HEADERLOGIC_H

#include <wx/string.h>

#include <deque>
#include <optional>

// The recent directories of a path header: at most 20, oldest first, no duplicates. wxBase only.
class CDirectoryHistory {
public:
    static constexpr size_t maxEntries = 20;

    struct AddResult {
        bool added = false;              // false: the text was there already (only shown again)
        std::optional<wxString> dropped; // the oldest entry, dropped to make room
    };
    AddResult Add(const wxString& text);
    void Clear() { m_entries.clear(); }
    const std::deque<wxString>& Entries() const { return m_entries; }

private:
    std::deque<wxString> m_entries;
};

// The local header's completion of a typed directory name: when the text extends what was typed before and
// exactly one directory of the typed parent begins with the typed name, the rest of its name and a "/".
// Deleting or replacing characters never completes. wxBase only.
class CLocalPathCompleter {
public:
    // Records the text as typed; answers the completion to append, if any.
    std::optional<wxString> OnTextChanged(const wxString& text);
    void Reset() { m_lastTyped.clear(); }

private:
    std::optional<wxString> Complete(const wxString& text) const;

    wxString m_lastTyped;
};

#endif
