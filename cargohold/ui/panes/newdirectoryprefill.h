#ifndef CARGOHOLD_UI_NEWDIRECTORYPREFILL_H
#define CARGOHOLD_UI_NEWDIRECTORYPREFILL_H

#include "serverpath.h"

#include <wx/string.h>

#include <optional>

// The text the remote views put into the create-directory dialog: the full path of the new directory in the
// server's own notation, its name part to be selected. A marker segment that no real directory is named is
// appended to the path and, once formatted, replaced by the name, so that the name lands where the notation
// puts the last segment (inside the brackets on VMS). GUI thread only.
struct CNewDirectoryPrefill {
    wxString text;
    int selectFrom = 0;
    int selectTo = 0;
};

extern const wxChar newDirectoryMarker[];

// Nothing when the marker cannot be appended to the path.
std::optional<CNewDirectoryPrefill> MakeNewDirectoryPrefill(const CServerPath& path, const wxString& name);

#endif
