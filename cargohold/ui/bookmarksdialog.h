#ifndef CARGOHOLD_UI_BOOKMARKSDIALOG_H
#define CARGOHOLD_UI_BOOKMARKSDIALOG_H

#include "serverpath.h"

#include <wx/defs.h>
#include <wx/string.h>

#include <vector>

class CServerRecord;
class wxWindow;
struct CSiteBookmarks;

// The global and the site bookmarks. This client keeps no bookmarks yet: there are none to read, and the
// dialogs that add and manage them answer Cancel without showing anything. GUI thread only.
class CBookmarksDialog final {
public:
    CBookmarksDialog(wxWindow*, CSiteBookmarks*, const CServerRecord*) {}

    int Run(const wxString& /*localDir*/, const CServerPath& /*remotePath*/) { return wxID_CANCEL; }

    // The names of all global bookmarks in file order; false when there is no bookmarks file.
    static bool ReadGlobalBookmarks(std::vector<wxString>& names) {
        names.clear();
        return false;
    }
    static bool ReadGlobalBookmark(const wxString& /*name*/, wxString& /*localDir*/, CServerPath& /*remoteDir*/,
                                   bool& /*sync*/) {
        return false;
    }
};

class CNewBookmarkDialog final {
public:
    CNewBookmarkDialog(wxWindow*, CSiteBookmarks*, const CServerRecord*) {}

    int Run(const wxString& /*localDir*/, const CServerPath& /*remotePath*/) { return wxID_CANCEL; }
};

#endif
