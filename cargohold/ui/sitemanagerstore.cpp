/*
 * Answers every lookup as not found and empties the caller's output, so no earlier path or
 * bookmark name survives; only LoadSiteByPath tells the user.
 */
#include "sitemanagerstore.h"

#include "messagebox.h"

#include <wx/intl.h>

CSiteManagerItemData_Site* CSiteManagerStore::LoadSiteByPath(const wxString&) {
    ShowMessageBox(_("Site does not exist."), _("Invalid data"), MessageIcon::error);
    return nullptr;
}

bool CSiteManagerStore::ReadSiteBookmarks(const wxString&, std::vector<wxString>& bookmarks) {
    bookmarks.clear();
    return false;
}

CSiteManagerItemData_Site* CSiteManagerStore::TakeSiteForMenuId(int, wxString& sitePath) {
    sitePath.clear();
    return nullptr;
}
