#ifndef CARGOHOLD_UI_SITEMANAGERSTORE_H
#define CARGOHOLD_UI_SITEMANAGERSTORE_H

#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <vector>

class TiXmlElement;
struct CBookmark;

// A stored site or site bookmark as it travels between the site store, the Sites menu, the site manager and
// the main frame; whoever receives one owns it. A bookmark's name travels beside it.
class CSiteManagerItemData {
public:
    enum Type { SITE = 0, BOOKMARK = 1 };

    explicit CSiteManagerItemData(Type type = BOOKMARK) : m_type(type) {}
    virtual ~CSiteManagerItemData() = default;

    wxString m_localDir;
    CServerPath m_remoteDir;
    Type m_type;
    bool m_sync = false;
};

// A stored site: its server (whose name is the site's name), comments, directories and the index of the
// connection tab it is attached to in the site manager (-1 for none).
class CSiteManagerItemData_Site : public CSiteManagerItemData {
public:
    CSiteManagerItemData_Site() : CSiteManagerItemData(SITE) {}

    CServerRecord m_server;
    wxString m_comments;
    int m_connectedIndex = -1;
};

// What a walk over a "Servers" element tells its visitor, in document order. Records handed over belong to
// the visitor.
class CSiteManagerXmlHandler {
public:
    virtual ~CSiteManagerXmlHandler() = default;

    // A folder begins; false ends the walk.
    virtual bool AddFolder(const wxString& name, bool expanded) = 0;
    // A site begins; its bookmarks follow.
    virtual bool AddSite(CSiteManagerItemData_Site* site) = 0;
    virtual bool AddBookmark(const wxString& name, CSiteManagerItemData* bookmark) = 0;
    // The current folder, or the current site after its bookmarks, ends; false ends the walk.
    virtual bool LevelUp() = 0;
};

// The user's sites in "sitemanager.xml" and the predefined ones in the "Servers" of the defaults file
// "baysetting.xml" (never written), named by site paths: a root digit, "0" for the user's file and "1" for
// the predefined sites, then each level's escaped name behind a "/" ("0/Work/Host\/Port"). Nothing is kept
// between calls: every operation opens the file anew under the site file lock. Problems are shown in
// message boxes; callers see only the result. GUI thread only.
class CSiteManagerStore final {
public:
    // Doubles each backslash, then puts a backslash before each "/".
    static wxString EscapeSegment(const wxString& segment);
    // The names of the part behind the root digit; false when malformed (a trailing lone backslash) or empty.
    static bool SplitSitePath(const wxString& path, std::vector<wxString>& segments);
    // The "Server", "Folder" or "Bookmark" element at the path below "Servers", or null.
    static TiXmlElement* GetElementByPath(TiXmlElement* servers, const std::vector<wxString>& segments);
    static CSiteManagerItemData_Site* ReadServerElement(const TiXmlElement* element);
    static bool Walk(const TiXmlElement* element, CSiteManagerXmlHandler& handler);

    // The site, or for a bookmark path the site with the bookmark's directories; null after a message.
    static CSiteManagerItemData_Site* LoadSiteByPath(const wxString& sitePath);
    static bool ReadSiteBookmarks(const wxString& sitePath, std::vector<wxString>& bookmarks);
    // The path of the site itself when the path names one of its bookmarks; else the path unchanged.
    static wxString GetSitePathOfEntry(const wxString& path);
    // The server, named with the first free "New site", appended as a top-level site; its site path or empty.
    static wxString AddSite(CServerRecord server);
    // Both false when the file could not be written.
    static bool ClearSiteBookmarks(const wxString& sitePath);
    static bool AddSiteBookmark(const wxString& sitePath, const wxString& name, const wxString& localDir,
                                const CServerPath& remoteDir, bool sync);

    // The site's bookmarks replaced by these, in this order, in one load-change-save: for the bookmarks
    // dialog, so that another process never sees the site without its bookmarks. False after a message.
    static bool ReplaceSiteBookmarks(const wxString& sitePath, const std::vector<CBookmark>& bookmarks);

    // The site a command of the last Sites menu stands for, which the caller owns (sitesmenu.h).
    static CSiteManagerItemData_Site* TakeSiteForMenuId(int id, wxString& sitePath);

    // Where start-up found the defaults file; empty when it found none (no predefined sites).
    static void SetDefaultsDir(const wxString& dir);
    static const wxString& GetDefaultsDir();

    // The "Could not write ..." message of a failed save of the site file, unless kiosk mode 2 hides it.
    static void ReportWriteFailure(const wxString& fileName, const wxString& error);
};

#endif
