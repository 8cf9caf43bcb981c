#ifndef CARGOHOLD_UI_SITEMANAGERDIALOG_H
#define CARGOHOLD_UI_SITEMANAGERDIALOG_H

#include "app/dialogex.h"
#include "sites/sitemanagerpagelogic.h"
#include "sites/sitetreemodel.h"

#include <wx/treectrl.h>

#include <map>
#include <memory>
#include <vector>

class CLockfileMutex;
class CWindowStateManager;
class wxNotebook;

// The site manager: the tree of the user's folders, sites and site bookmarks beside the pages of the
// selected entry. The tree's rules live in CSiteTreeModel and the pages' in CSiteManagerPageLogic; this
// window mirrors the model in "ID_SITETREE" and moves values between the controls and the model. Marks
// itself open to other client processes with the site manager instance lock. GUI thread only.
class CSiteManagerDialog : public wxDialogEx {
public:
    CSiteManagerDialog();
    ~CSiteManagerDialog() override;

    // False when the user declined to open a second site manager; the caller then destroys the dialog.
    bool Create(wxWindow* parent, std::vector<CConnectedSite>* connected, const CServerRecord* server = nullptr);

    // After Connect (wxID_YES): the site or bookmark chosen, and its site path.
    bool GetSelectedSite(CSiteManagerItemData_Site& site) const;
    wxString GetSelectedSitePath() const;

    // For tests and the drop target.
    CSiteTreeModel& Model() { return m_model; }
    wxTreeCtrl* Tree() const { return m_tree; }
    CSiteTreeNode* NodeOf(const wxTreeItemId& item) const;
    CSiteTreeNode* DraggedNode() const { return m_dragged; }
    bool DropOnto(CSiteTreeNode* target, bool copy);

protected:
    void OnCharHook(wxKeyEvent& event) override;

private:
    // False, after telling the user, when the resource or a control the dialog uses is missing.
    bool CreateControls(wxWindow* parent);
    void Refill(CSiteTreeNode* select);
    void AddItems(const wxTreeItemId& parent, CSiteTreeNode* node);
    void SelectNode(CSiteTreeNode* node, bool edit = false);
    void SyncExpandedStates();

    bool Verify();
    bool StoreSelectedItem();
    void ShowSelectedItem();
    CSitePageValues ReadSitePage() const;
    void WriteSitePage(const CSitePageValues& values);
    void SetSitePageEnabled(bool enabled, const CSitePageValues& values);
    bool Save();

    void OnOK(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    void OnConnect(wxCommandEvent& event);
    void OnNewSite(wxCommandEvent& event);
    void OnNewFolder(wxCommandEvent& event);
    void OnNewBookmark(wxCommandEvent& event);
    void OnRename(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnCopySite(wxCommandEvent& event);
    void OnBeginLabelEdit(wxTreeEvent& event);
    void OnEndLabelEdit(wxTreeEvent& event);
    void OnSelChanging(wxTreeEvent& event);
    void OnSelChanged(wxTreeEvent& event);
    void OnItemActivated(wxTreeEvent& event);
    void OnItemExpanded(wxTreeEvent& event);
    void OnBeginDrag(wxTreeEvent& event);
    void OnContextMenu(wxTreeEvent& event);
    void OnExportSelected(wxCommandEvent& event);
    void OnLogonTypeChanged(wxCommandEvent& event);
    void OnProtocolChanged(wxCommandEvent& event);
    void OnCharsetChanged(wxCommandEvent& event);
    void OnLimitMultipleChanged(wxCommandEvent& event);
    void OnBrowseLocalDir(wxCommandEvent& event);
    void OnBrowseBookmarkLocalDir(wxCommandEvent& event);

    template <typename T> T* Control(const char* name) const;

    CSiteTreeModel m_model;
    std::unique_ptr<CLockfileMutex> m_instanceLock;
    std::unique_ptr<CWindowStateManager> m_windowState;
    wxTreeCtrl* m_tree = nullptr;
    wxNotebook* m_siteNotebook = nullptr;
    wxNotebook* m_bookmarkNotebook = nullptr;
    std::map<CSiteTreeNode*, wxTreeItemId> m_items;
    CSiteTreeNode* m_dragged = nullptr;
    CSiteTreeNode* m_menuNode = nullptr;
    bool m_deleting = false;
    bool m_refilling = false;
};

#endif
