/*
 * Performs single renames and directory creations on the local disk, returning the outcome as a
 * bool and leaving any re-read of the list to the caller.
 */
#include "panes/localfileops.h"

#include "app/messagebox.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>

#include <fcntl.h>
#include <stdio.h>

bool RenameLocalEntry(const wxString& directory, const wxString& oldName, const wxString& newName) {
    wxString dir = directory;
    // The names are appended directly, so the directory has to end in a separator: "/tmp" and "a"
    // would otherwise give "/tmpa".
    if (!dir.EndsWith(L"\\") && !dir.EndsWith(L"/"))
        dir += L"/";
    if (newName.find_first_of(L"/*?<>|") != wxString::npos) {
        ShowMessageBox(_("Filenames may not contain any of the following characters: / * ? < > |"),
                       _("Invalid filename"), MessageIcon::warning);
        return false;
    }
    // A plain rename would silently replace an entry of the new name.
    return renameat2(AT_FDCWD, (dir + oldName).fn_str(), AT_FDCWD, (dir + newName).fn_str(), RENAME_NOREPLACE) == 0;
}

bool CreateLocalDirectories(const wxString& shownDirectory, const wxString& typed) {
    wxFileName name = wxFileName::DirName(typed);
    name.Normalize(wxPATH_NORM_ENV_VARS | wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE | wxPATH_NORM_LONG |
                       wxPATH_NORM_SHORTCUT,
                   shownDirectory);
    // Keeps wxWidgets from showing its own log message when Mkdir fails; the caller just gets
    // false.
    wxLogNull silence;
    const wxString path = name.GetPath();
    if (path.empty())
        return false;
    return wxFileName::Mkdir(path, 0777, wxPATH_MKDIR_FULL);
}
