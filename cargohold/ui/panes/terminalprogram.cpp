/*
 * Decides whether a program has to be started inside a terminal, and lists the folders where
 * desktop entries are looked up. IsTerminalProgram goes from the cheap test to the costly one: the
 * name, the file a link leads to, then the desktop entries below each data folder. The first match
 * ends the search, and a program that matches nothing counts as having its own window.
 */
#include "panes/terminalprogram.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/textfile.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <climits>
#include <cstdlib>

namespace {

// Editors, pagers and browsers that run only inside a terminal.
const wchar_t* const consolePrograms[] = {
    L"vi",   L"vim",  L"vim.basic", L"vim.tiny", L"vim.nox", L"nvim", L"view",  L"rvim",  L"rview", L"ex",
    L"ed",   L"red",  L"nano",      L"pico",     L"rnano",   L"joe",  L"jed",   L"jstar", L"jmacs", L"mcedit",
    L"micro", L"ne",  L"mg",        L"kak",      L"hx",      L"vis",  L"zile",  L"le",    L"emacs-nox",
    L"less", L"more", L"most",      L"w3m",      L"lynx",    L"elinks", L"links", L"mutt"};

wxString BaseName(const wxString& path) {
    const int slash = path.Find(L'/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
}

// The comparison is exact and respects case, so "vim" matches while "gvim" does not.
bool IsConsoleName(const wxString& name) {
    for (const wchar_t* known : consolePrograms) {
        if (name == known)
            return true;
    }
    return false;
}

// The first word of an Exec or TryExec value, its quotes taken off.
wxString FirstWord(wxString value) {
    // The value "\"/opt/my app/run\" %f" gives "/opt/my app/run", and "vim %F" gives "vim". A
    // quote that is not closed takes the rest of the value.
    value.Trim(false);
    if (value.StartsWith(L"\"")) {
        const size_t end = value.find(L'"', 1);
        return end == wxString::npos ? value.Mid(1) : value.Mid(1, end - 1);
    }
    return value.BeforeFirst(L' ');
}

// Whether the desktop entry starts this program (by its path or its name) and says it needs a terminal.
bool EntryNeedsTerminal(const wxString& file, const wxString& program) {
    wxTextFile entry;
    // An entry that cannot be opened or decoded counts as no match, and the search goes on with
    // the next file.
    if (!entry.Open(file, wxConvUTF8))
        return false;
    bool inMain = false;
    bool terminal = false;
    bool matches = false;
    for (wxString line = entry.GetFirstLine(); !entry.Eof(); line = entry.GetNextLine()) {
        line.Trim(true).Trim(false);
        if (line.StartsWith(L"[")) {
            // Other groups, such as the desktop actions, can have Exec lines of their own, which
            // must not count.
            inMain = line == L"[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        const wxString key = line.BeforeFirst(L'=').Trim(true);
        const wxString value = line.AfterFirst(L'=').Trim(false);
        if (key == L"Terminal")
            terminal = value == L"true";
        else if (key == L"Exec" || key == L"TryExec") {
            const wxString word = FirstWord(value);
            // For "/usr/bin/foo" an Exec word "foo" matches by name, but "/opt/bin/foo" does not,
            // as a word with a slash must equal the whole program.
            if (!word.empty() && (word == program || (word.Find(L'/') == wxNOT_FOUND && word == BaseName(program))))
                matches = true;
        }
    }
    // Decided after the last line, because the keys may stand in either order.
    return terminal && matches;
}

} // namespace

bool IsTerminalProgram(const wxString& program, const std::vector<wxString>& dataDirs) {
    if (program.empty())
        return false;
    if (IsConsoleName(BaseName(program)))
        return true;
    // A link such as the system's "editor" alternative counts as the program it leads to.
    char resolved[PATH_MAX];
    // A bare name is not resolved, as realpath would look for it in the working directory. When
    // resolving fails, the desktop entries still decide.
    if (program.StartsWith(L"/") && ::realpath(program.utf8_str(), resolved)) {
        const wxString target = wxString::FromUTF8(resolved);
        if (IsConsoleName(BaseName(target)))
            return true;
    }
    for (const wxString& dir : dataDirs) {
        const wxString applications = dir + L"/applications";
        if (!wxDir::Exists(applications))
            continue;
        wxArrayString entries;
        // GetAllFiles also descends into subfolders of "applications".
        wxDir::GetAllFiles(applications, &entries, L"*.desktop");
        for (const wxString& file : entries) {
            if (EntryNeedsTerminal(file, program))
                return true;
        }
    }
    return false;
}

std::vector<wxString> DesktopDataDirs() {
    std::vector<wxString> dirs;
    wxString home;
    // A variable that is set but empty counts as unset, here and for the list below.
    if (wxGetEnv(L"XDG_DATA_HOME", &home) && !home.empty())
        dirs.push_back(home);
    else
        dirs.push_back(wxGetHomeDir() + L"/.local/share");
    wxString list;
    if (!wxGetEnv(L"XDG_DATA_DIRS", &list) || list.empty())
        list = L"/usr/local/share:/usr/share";
    wxStringTokenizer tokens(list, L":");
    while (tokens.HasMoreTokens()) {
        const wxString dir = tokens.GetNextToken();
        // A list such as "/a::/b" yields an empty token, which would otherwise make the search
        // look in "/applications".
        if (!dir.empty())
            dirs.push_back(dir);
    }
    return dirs;
}
