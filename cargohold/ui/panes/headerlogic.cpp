/*
 * Keeps a header's recent directories and works out completions for a typed path; both classes
 * only return results and touch no control.
 */
#include "panes/headerlogic.h"

#include <wx/dir.h>
#include <wx/log.h>

#include <algorithm>

CDirectoryHistory::AddResult CDirectoryHistory::Add(const wxString& text) {
    AddResult result;
    if (std::find(m_entries.begin(), m_entries.end(), text) != m_entries.end())
        return result;
    if (m_entries.size() >= maxEntries) {
        result.dropped = m_entries.front();
        m_entries.pop_front();
    }
    m_entries.push_back(text);
    result.added = true;
    return result;
}

std::optional<wxString> CLocalPathCompleter::OnTextChanged(const wxString& text) {
    std::optional<wxString> completion;
    // "/ho" followed by "/hom" extends the text; "/hom" followed by "/ho" does not.
    const bool extends = text.length() > m_lastTyped.length() && text.StartsWith(m_lastTyped);
    if (!text.empty() && !text.EndsWith(L"/") && extends)
        completion = Complete(text);
    m_lastTyped = text;
    return completion;
}

std::optional<wxString> CLocalPathCompleter::Complete(const wxString& text) const {
    const size_t slash = text.rfind(L'/');
    if (slash == wxString::npos)
        return std::nullopt;
    const wxString directory = text.substr(0, slash + 1);
    const wxString name = text.substr(slash + 1);
    if (directory.empty() || name.empty())
        return std::nullopt;

    // Keeps the toolkit from reporting an unreadable directory while the user is still typing.
    wxLogNull noLog;
    wxDir dir(directory);
    if (!dir.IsOpened())
        return std::nullopt;
    wxString found;
    int matches = 0;
    wxString entry;
    // Two matches already make the name ambiguous, so the search stops there.
    for (bool more = dir.GetFirst(&entry, name + L"*", wxDIR_DIRS | wxDIR_HIDDEN); more && matches < 2;
         more = dir.GetNext(&entry)) {
        found = entry;
        ++matches;
    }
    // A typed "*" or "?" acts as a wildcard in the search, so the match must also begin with the
    // literal text.
    if (matches != 1 || !found.StartsWith(name))
        return std::nullopt;
    // If "alice" is the only match for "al", the answer is "ice/".
    return found.substr(name.length()) + L"/";
}
