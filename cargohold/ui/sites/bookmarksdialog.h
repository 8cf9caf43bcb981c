#ifndef CARGOHOLD_UI_BOOKMARKSDIALOG_H
#define CARGOHOLD_UI_BOOKMARKSDIALOG_H

#include "app/dialogex.h"
#include "server.h"

#include <wx/treectrl.h>

#include <vector>

// Turns the current place of a tab into a global or site-specific bookmark. The caller's site path is
// replaced when the dialog stores the connection as a new site. GUI thread only.
class CNewBookmarkDialog : public wxDialogEx {
public:
    CNewBookmarkDialog(wxWindow* parent, wxString& sitePath, const CServerRecord* server);

    // wxID_OK when a bookmark was stored, else wxID_CANCEL.
    virtual int Run(const wxString& localDir, const CServerPath& remoteDir);

private:
    void OnOK(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);

    wxWindow* m_parent;
    wxString& m_sitePath;
    const CServerRecord* m_server;
};

// The bookmark manager: the global bookmarks and, with a server, the current site's, edited in a tree and
// written to both stores on OK. GUI thread only.
class CBookmarksDialog : public wxDialogEx {
public:
    CBookmarksDialog(wxWindow* parent, wxString& sitePath, const CServerRecord* server);

    virtual int Run();

    // The global bookmarks file, for the Bookmarks menu and the new-bookmark dialog (bookmarkstore.h).
    static bool ReadGlobalBookmarks(std::vector<wxString>& names);
    static bool ReadGlobalBookmark(const wxString& name, wxString& localDir, CServerPath& remoteDir, bool& sync);
    static bool AddGlobalBookmark(const wxString& name, const wxString& localDir, const CServerPath& remoteDir,
                                  bool sync);

private:
    void FillGlobalBranch();
    void FillSiteBranch();
    bool WriteGlobalBranch();
    bool WriteSiteBranch();
    bool CheckSelectedBookmark();
    void StoreSelectedBookmark();
    void ShowSelectedBookmark();
    bool IsBookmark(const wxTreeItemId& item) const;
    bool HasSiblingLabel(const wxTreeItemId& parent, const wxString& label, const wxTreeItemId& except) const;
    const CServerRecord* ServerOf(const wxTreeItemId& item) const;
    void AddBookmarkItem(const wxTreeItemId& parent, const wxString& label, const struct CBookmark& bookmark,
                         bool edit);

    void OnSelChanging(wxTreeEvent& event);
    void OnSelChanged(wxTreeEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnNew(wxCommandEvent& event);
    void OnRename(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnCopy(wxCommandEvent& event);
    void OnBeginLabelEdit(wxTreeEvent& event);
    void OnEndLabelEdit(wxTreeEvent& event);

    wxWindow* m_parent;
    wxString& m_sitePath;
    const CServerRecord* m_server;
    wxTreeCtrl* m_tree = nullptr;
    wxTreeItemId m_globalBranch;
    wxTreeItemId m_siteBranch;
};

#endif
