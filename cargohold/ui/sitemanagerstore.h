#ifndef CARGOHOLD_UI_SITEMANAGERSTORE_H
#define CARGOHOLD_UI_SITEMANAGERSTORE_H

#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <vector>

// One stored site: its server, local and remote directory, and whether the two are browsed together.
class CSiteManagerItemData_Site {
public:
    virtual ~CSiteManagerItemData_Site() = default;

    CServerRecord m_server;
    wxString m_localDir;
    CServerPath m_remoteDir;
    bool m_sync = false;
};

// The user's and the predefined sites, by site path. This client stores no sites yet: every path is
// unknown. GUI thread only.
class CSiteManagerStore final {
public:
    // A new record the caller deletes, or null after telling the user "Site does not exist.".
    static CSiteManagerItemData_Site* LoadSiteByPath(const wxString& sitePath);
    static bool ReadSiteBookmarks(const wxString& sitePath, std::vector<wxString>& bookmarks);
    // The site behind an entry of the sites menu (a new record, with its path), or null for any other id.
    static CSiteManagerItemData_Site* TakeSiteForMenuId(int id, wxString& sitePath);
};

#endif
