#ifndef CARGOHOLD_UI_LOCALFILEOPS_H
#define CARGOHOLD_UI_LOCALFILEOPS_H

#include <wx/string.h>

// Renaming and creating local entries for the local list and tree. GUI thread only.

// Renames directory + oldName to directory + newName. A name with any of / * ? < > | is refused with a message;
// an existing target is never replaced (the rename fails instead). Other failures show nothing.
bool RenameLocalEntry(const wxString& directory, const wxString& oldName, const wxString& newName);

// Creates the directory the user typed, relative to the shown directory unless absolute or starting with "~",
// with every missing level above it (mode 0777 less the umask). False when it could not be made.
bool CreateLocalDirectories(const wxString& shownDirectory, const wxString& typed);

#endif
