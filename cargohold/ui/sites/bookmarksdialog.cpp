/*
 * Runs two modal dialogs: one creates a single bookmark, the other edits the global and
 * site-specific bookmarks in a tree. In the second the tree is the working copy: the Fill methods
 * load it from the stores, and only OK writes the two branches back. The fields beside the tree
 * show the selected bookmark, so their text has to pass CheckSelectedBookmark and be copied by
 * StoreSelectedBookmark before the selection moves, a bookmark is added or copied, or the branches
 * are written. A site's bookmarks need a stored site, which both dialogs offer to create.
 */
#include "sites/bookmarksdialog.h"

#include "app/themeprovider.h"
#include "sites/bookmarkstore.h"
#include "sites/sitemanagerstore.h"

#include <wx/artprov.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/imaglist.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <memory>

namespace {

// A bookmark's directories and flag; its name is the item's label.
class CBookmarkItemData : public wxTreeItemData {
public:
    wxString localDir;
    CServerPath remoteDir;
    // CheckSelectedBookmark accepts this flag only when both directories are filled in.
    bool syncBrowsing = false;
};

// Gives null when the window has no such control or it is of another type. Callers that use the
// result unchecked rely on the dialog resource containing the control.
template <typename T> T* Find(wxWindow* window, const char* name) {
    return dynamic_cast<T*>(window->FindWindow(XRCID(name)));
}

// A missing field reads as empty text, just as a missing box reads as unchecked in Checked.
wxString Text(wxWindow* window, const char* name) {
    auto* field = Find<wxTextCtrl>(window, name);
    return field ? field->GetValue() : wxString();
}

bool Checked(wxWindow* window, const char* name) {
    auto* box = Find<wxCheckBox>(window, name);
    return box && box->GetValue();
}

} // namespace

CNewBookmarkDialog::CNewBookmarkDialog(wxWindow* parent, wxString& sitePath, const CServerRecord* server)
    : m_parent(parent), m_sitePath(sitePath), m_server(server) {}

// A dialog resource that fails to load gives the same result as a cancelled dialog, so the caller
// needs no separate case.
int CNewBookmarkDialog::Run(const wxString& localDir, const CServerPath& remoteDir) {
    if (!LoadFromResource(m_parent, L"ID_NEWBOOKMARK"))
        return wxID_CANCEL;
    Find<wxTextCtrl>(this, "ID_LOCALPATH")->ChangeValue(localDir);
    if (!remoteDir.IsEmpty())
        Find<wxTextCtrl>(this, "ID_REMOTEPATH")->ChangeValue(remoteDir.GetPath());
    // Without a server there is no site the bookmark could belong to.
    if (!m_server)
        Find<wxRadioButton>(this, "ID_TYPE_SITE")->Disable();
    // OnOK does not skip the event, so the default handling that closes a dialog on OK does not
    // run and a failed check leaves the dialog open.
    Bind(wxEVT_BUTTON, &CNewBookmarkDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CNewBookmarkDialog::OnBrowse, this, XRCID("ID_BROWSE"));
    GetSizer()->Fit(this);
    return ShowModal();
}

void CNewBookmarkDialog::OnBrowse(wxCommandEvent&) {
    auto* field = Find<wxTextCtrl>(this, "ID_LOCALPATH");
    wxDirDialog chooser(this, _("Choose the local directory"), field->GetValue());
    if (chooser.ShowModal() == wxID_OK)
        field->ChangeValue(chooser.GetPath());
}

// Checks the name, the remote path, that there is at least one path, and the paths needed for
// synchronized browsing, in that order; the first failure shows its message and returns with the
// dialog open. Only then is a store touched.
void CNewBookmarkDialog::OnOK(wxCommandEvent&) {
    const wxString caption = _("New bookmark");
    const bool global = Find<wxRadioButton>(this, "ID_TYPE_GLOBAL")->GetValue();
    const wxString name = Text(this, "ID_NAME");
    if (name.empty()) {
        wxMessageBox(_("You need to enter a name for the bookmark."), caption, wxICON_EXCLAMATION, this);
        return;
    }
    const wxString local = Text(this, "ID_LOCALPATH");
    const wxString remoteText = Text(this, "ID_REMOTEPATH");
    CServerPath remote;
    if (!remoteText.empty()) {
        // A site's path has to suit the type of its server, so the type is set before the text is
        // parsed. A global bookmark belongs to no server and keeps the initial type.
        if (!global && m_server)
            remote.SetType(m_server->GetType());
        if (!remote.SetPath(remoteText)) {
            wxMessageBox(_("Could not parse remote path."), caption, wxICON_EXCLAMATION);
            return;
        }
    }
    if (local.empty() && remoteText.empty()) {
        wxMessageBox(_("You need to enter at least one path, empty bookmarks are not supported."), caption,
                     wxICON_EXCLAMATION, this);
        return;
    }
    const bool sync = Checked(this, "ID_SYNC");
    if (sync && (local.empty() || remoteText.empty())) {
        wxMessageBox(_("You need to enter both a local and a remote path to enable synchronized browsing for this "
                       "bookmark."),
                     caption, wxICON_EXCLAMATION, this);
        return;
    }

    // Closes only if the store took the bookmark; otherwise the typed text stays on screen.
    if (global) {
        if (CBookmarkStore::AddGlobalBookmark(name, local, remote, sync))
            EndModal(wxID_OK);
        return;
    }

    std::vector<wxString> names;
    // An empty path or a failed read both mean that the server is not in the Site Manager, so the
    // user is asked before a site is added.
    if (m_sitePath.empty() || !CSiteManagerStore::ReadSiteBookmarks(m_sitePath, names)) {
        if (wxMessageBox(_("Site-specific bookmarks require the server to be stored in the Site Manager.\nAdd current "
                           "connection to the site manager?"),
                         caption, wxYES_NO | wxICON_QUESTION, this) != wxYES)
            return;
        // AddSite returns the path of the new site; an empty one means failure and ends the dialog
        // as cancelled.
        m_sitePath = m_server ? CSiteManagerStore::AddSite(*m_server) : wxString();
        if (m_sitePath.empty()) {
            wxMessageBox(_("Could not add connection to Site Manager"), caption, wxICON_EXCLAMATION, this);
            EndModal(wxID_CANCEL);
            return;
        }
        // The site is new, so nothing a failed read may have left here may count as a duplicate
        // below.
        names.clear();
    }
    // The comparison is exact: "work" is accepted beside "Work".
    for (const wxString& existing : names) {
        if (existing == name) {
            wxMessageBox(_("A bookmark with the entered name already exists. Please enter an unused name."), caption,
                         wxICON_EXCLAMATION, this);
            return;
        }
    }
    // A store that failed has told why; the dialog stays open so that nothing typed is lost.
    if (CSiteManagerStore::AddSiteBookmark(m_sitePath, name, local, remote, sync) || m_sitePath[0] != '0')
        EndModal(wxID_OK);
}

// This and the two methods below go straight to CBookmarkStore and touch no tree, so they work on
// what is stored and not on unsaved edits.
bool CBookmarksDialog::ReadGlobalBookmarks(std::vector<wxString>& names) {
    return CBookmarkStore::ReadGlobalBookmarks(names);
}

bool CBookmarksDialog::ReadGlobalBookmark(const wxString& name, wxString& localDir, CServerPath& remoteDir,
                                          bool& sync) {
    return CBookmarkStore::ReadGlobalBookmark(name, localDir, remoteDir, sync);
}

bool CBookmarksDialog::AddGlobalBookmark(const wxString& name, const wxString& localDir, const CServerPath& remoteDir,
                                         bool sync) {
    return CBookmarkStore::AddGlobalBookmark(name, localDir, remoteDir, sync);
}

CBookmarksDialog::CBookmarksDialog(wxWindow* parent, wxString& sitePath, const CServerRecord* server)
    : m_parent(parent), m_sitePath(sitePath), m_server(server) {}

// Builds the tree and the page beside it, then runs the dialog. It returns wxID_CANCEL if the
// resource does not load and 0 if it has no tree.
int CBookmarksDialog::Run() {
    if (!LoadFromResource(m_parent, L"ID_BOOKMARKS"))
        return wxID_CANCEL;
    m_tree = Find<wxTreeCtrl>(this, "ID_TREE");
    if (!m_tree)
        return 0;

    const wxSize iconSize = CThemeProvider::GetIconSize(0);
    auto* images = new wxImageList(iconSize.x, iconSize.y);
    // The order fixes the image numbers used for the tree items: 0 is the folder of a branch, 1 a
    // bookmark.
    images->Add(wxArtProvider::GetBitmap(L"ART_FOLDER", wxART_OTHER, iconSize));
    images->Add(wxArtProvider::GetBitmap(L"ART_BOOKMARK", wxART_OTHER, iconSize));
    // The tree takes ownership of the list and deletes it; SetImageList would leave that to the
    // dialog.
    m_tree->AssignImageList(images);

    const wxTreeItemId root = m_tree->AddRoot(wxString());
    m_globalBranch = m_tree->AppendItem(root, _("Global bookmarks"), 0);
    FillGlobalBranch();
    m_tree->Expand(m_globalBranch);
    // Without a server the branch id stays invalid, which ServerOf and WriteSiteBranch test for.
    if (m_server) {
        m_siteBranch = m_tree->AppendItem(root, _("Site-specific bookmarks"), 0);
        FillSiteBranch();
        m_tree->Expand(m_siteBranch);
    }

    // The page is added before the dialog is fitted, so that its size counts in the layout.
    auto* notebook = Find<wxNotebook>(this, "ID_NOTEBOOK");
    wxPanel* panel = wxXmlResource::Get()->LoadPanel(notebook, L"ID_SITEMANAGER_BOOKMARK_PANEL");
    if (panel)
        notebook->AddPage(panel, _("Bookmark"));
    if (wxWindow* local = FindWindow(XRCID("ID_BOOKMARK_LOCALDIR")))
        local->SetMinSize(wxSize(200, -1));
    GetSizer()->Fit(this);
    // The sizer's minimum covers only the client area, so the border and title bar are added. With
    // a minimum of 400x300, a window of 416x339 and a client area of 400x300, the result is
    // 416x339.
    SetMinSize(GetSizer()->GetMinSize() + GetSize() - GetClientSize());

    Bind(wxEVT_BUTTON, &CBookmarksDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CBookmarksDialog::OnBrowse, this, XRCID("ID_BOOKMARK_BROWSE"));
    Bind(wxEVT_BUTTON, &CBookmarksDialog::OnNew, this, XRCID("ID_NEW"));
    Bind(wxEVT_BUTTON, &CBookmarksDialog::OnRename, this, XRCID("ID_RENAME"));
    Bind(wxEVT_BUTTON, &CBookmarksDialog::OnDelete, this, XRCID("ID_DELETE"));
    Bind(wxEVT_BUTTON, &CBookmarksDialog::OnCopy, this, XRCID("ID_COPY"));
    m_tree->Bind(wxEVT_TREE_SEL_CHANGING, &CBookmarksDialog::OnSelChanging, this);
    m_tree->Bind(wxEVT_TREE_SEL_CHANGED, &CBookmarksDialog::OnSelChanged, this);
    m_tree->Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &CBookmarksDialog::OnBeginLabelEdit, this);
    m_tree->Bind(wxEVT_TREE_END_LABEL_EDIT, &CBookmarksDialog::OnEndLabelEdit, this);

    m_tree->SelectItem(m_globalBranch);
    // Puts the buttons and fields into the state for a branch, whether or not selecting it raised
    // a change event.
    ShowSelectedBookmark();
    return ShowModal();
}

// The label is the bookmark's name, and the tree owns the data object and deletes it with the
// item. With edit set, the new item is also sorted in, selected and opened for renaming.
void CBookmarksDialog::AddBookmarkItem(const wxTreeItemId& parent, const wxString& label, const CBookmark& bookmark,
                                       bool edit) {
    auto* data = new CBookmarkItemData;
    data->localDir = bookmark.localDir;
    data->remoteDir = bookmark.remoteDir;
    data->syncBrowsing = bookmark.sync;
    const wxTreeItemId item = m_tree->AppendItem(parent, label, 1, 1, data);
    if (edit) {
        m_tree->SortChildren(parent);
        // Selecting raises OnSelChanging for the previous bookmark, which is why OnNew and OnCopy
        // check and store it first. It must come before EditLabel: OnBeginLabelEdit does not check
        // the paths of the selected item, so a new bookmark can be named while its paths are still
        // empty.
        m_tree->SelectItem(item);
        m_tree->EditLabel(item);
    }
}

void CBookmarksDialog::FillGlobalBranch() {
    std::vector<CBookmark> bookmarks;
    CBookmarkStore::ReadAll(bookmarks);
    for (const CBookmark& bookmark : bookmarks)
        AddBookmarkItem(m_globalBranch, bookmark.name, bookmark, false);
    m_tree->SortChildren(m_globalBranch);
}

// The branch stays empty when the server has no stored site yet.
void CBookmarksDialog::FillSiteBranch() {
    std::vector<wxString> names;
    if (m_sitePath.empty() || !CSiteManagerStore::ReadSiteBookmarks(m_sitePath, names))
        return;
    for (const wxString& name : names) {
        // The name becomes one segment of a path, so it is escaped; a slash in it would otherwise
        // read as a further level. The record belongs to this loop and is deleted after each pass.
        std::unique_ptr<CSiteManagerItemData_Site> site(
            CSiteManagerStore::LoadSiteByPath(m_sitePath + L"/" + CSiteManagerStore::EscapeSegment(name)));
        if (!site)
            continue;
        CBookmark bookmark{name, site->m_localDir, site->m_remoteDir, site->m_sync};
        AddBookmarkItem(m_siteBranch, name, bookmark, false);
    }
    m_tree->SortChildren(m_siteBranch);
}

namespace {

// Collects a branch in tree order, with each item's label as the name. It sees only what is stored
// in the items, so text still in the fields must have been copied by StoreSelectedBookmark.
std::vector<CBookmark> BranchBookmarks(wxTreeCtrl* tree, const wxTreeItemId& branch) {
    std::vector<CBookmark> bookmarks;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(branch, cookie); child.IsOk();
         child = tree->GetNextChild(branch, cookie)) {
        auto* data = static_cast<CBookmarkItemData*>(tree->GetItemData(child));
        if (data)
            bookmarks.push_back({tree->GetItemText(child), data->localDir, data->remoteDir, data->syncBrowsing});
    }
    return bookmarks;
}

} // namespace

bool CBookmarksDialog::WriteGlobalBranch() {
    return CBookmarkStore::WriteAll(BranchBookmarks(m_tree, m_globalBranch));
}

// Having no stored site or no site branch counts as success, as there is nothing to write.
// Otherwise the whole set is replaced, so a deleted or renamed bookmark disappears from the store
// by being absent from the tree.
bool CBookmarksDialog::WriteSiteBranch() {
    if (m_sitePath.empty() || !m_siteBranch.IsOk())
        return true;
    return CSiteManagerStore::ReplaceSiteBookmarks(m_sitePath, BranchBookmarks(m_tree, m_siteBranch));
}

// Item data is what marks a bookmark: AddBookmarkItem attaches it, while the root and the two
// branches have none. The casts to CBookmarkItemData rely on this.
bool CBookmarksDialog::IsBookmark(const wxTreeItemId& item) const {
    return item.IsOk() && m_tree->GetItemData(item) != nullptr;
}

// Gives the server only for direct children of the site branch; null means that a path is not
// bound to a server type.
const CServerRecord* CBookmarksDialog::ServerOf(const wxTreeItemId& item) const {
    return (item.IsOk() && m_siteBranch.IsOk() && m_tree->GetItemParent(item) == m_siteBranch) ? m_server : nullptr;
}

// Tests the text in the fields, not the stored item, and changes neither. With no bookmark
// selected there is nothing to test and it succeeds. On failure the user has been told, and the
// caller must stop what it was doing.
bool CBookmarksDialog::CheckSelectedBookmark() {
    const wxTreeItemId item = m_tree->GetSelection();
    if (!IsBookmark(item))
        return true;
    const CServerRecord* server = ServerOf(item);
    const wxString remoteText = Text(this, "ID_BOOKMARK_REMOTEDIR");
    if (!remoteText.empty()) {
        CServerPath path;
        if (server)
            path.SetType(server->GetType());
        if (!path.SetPath(remoteText)) {
            FindWindow(XRCID("ID_BOOKMARK_REMOTEDIR"))->SetFocus();
            // The server type is named only if it is a specific one; DEFAULT would tell the user
            // nothing about the expected form.
            if (server && server->GetType() != DEFAULT)
                wxMessageBox(
                    wxString::Format(_("Remote path cannot be parsed. Make sure it is a valid absolute path and "
                                       "is supported by the current site's servertype (%s)."),
                                     CServerRecord::GetServerTypeName(server->GetType())));
            else
                wxMessageBox(_("Remote path cannot be parsed. Make sure it is a valid absolute path."));
            return false;
        }
    }
    const wxString localText = Text(this, "ID_BOOKMARK_LOCALDIR");
    if (localText.empty() && remoteText.empty()) {
        FindWindow(XRCID("ID_BOOKMARK_LOCALDIR"))->SetFocus();
        wxMessageBox(_("You need to enter at least one path, empty bookmarks are not supported."));
        return false;
    }
    if (Checked(this, "ID_BOOKMARK_SYNC") && (localText.empty() || remoteText.empty())) {
        wxMessageBox(_("You need to enter both a local and a remote path to enable synchronized browsing for this "
                       "bookmark."),
                     _("New bookmark"), wxICON_EXCLAMATION, this);
        return false;
    }
    return true;
}

// Copies the fields into the selected item without reporting a bad path, so CheckSelectedBookmark
// has to succeed first.
void CBookmarksDialog::StoreSelectedBookmark() {
    const wxTreeItemId item = m_tree->GetSelection();
    if (!IsBookmark(item))
        return;
    auto* data = static_cast<CBookmarkItemData*>(m_tree->GetItemData(item));
    const CServerRecord* server = ServerOf(item);
    const wxString remoteText = Text(this, "ID_BOOKMARK_REMOTEDIR");
    if (!remoteText.empty()) {
        if (server)
            data->remoteDir.SetType(server->GetType());
        data->remoteDir.SetPath(remoteText);
    } else
        data->remoteDir.Clear();
    data->localDir = Text(this, "ID_BOOKMARK_LOCALDIR");
    data->syncBrowsing = Checked(this, "ID_BOOKMARK_SYNC");
}

// Brings the buttons and fields in line with the selection. For a branch they are disabled and
// both paths emptied, so no text of the previous bookmark remains.
void CBookmarksDialog::ShowSelectedBookmark() {
    const wxTreeItemId item = m_tree->GetSelection();
    const bool bookmark = IsBookmark(item);
    for (const char* name : {"ID_DELETE", "ID_RENAME", "ID_COPY", "ID_NOTEBOOK"}) {
        if (wxWindow* window = FindWindow(XRCID(name)))
            window->Enable(bookmark);
    }
    auto* local = Find<wxTextCtrl>(this, "ID_BOOKMARK_LOCALDIR");
    auto* remote = Find<wxTextCtrl>(this, "ID_BOOKMARK_REMOTEDIR");
    if (!local || !remote)
        return;
    if (!bookmark) {
        local->ChangeValue(wxString());
        remote->ChangeValue(wxString());
        return;
    }
    auto* data = static_cast<CBookmarkItemData*>(m_tree->GetItemData(item));
    remote->ChangeValue(data->remoteDir.IsEmpty() ? wxString() : data->remoteDir.GetPath());
    local->ChangeValue(data->localDir);
    Find<wxCheckBox>(this, "ID_BOOKMARK_SYNC")->SetValue(data->syncBrowsing);
}

// Runs while the old item is still selected, the last moment at which the fields belong to it. A
// veto keeps that item selected, so the user can correct its paths.
void CBookmarksDialog::OnSelChanging(wxTreeEvent& event) {
    if (!CheckSelectedBookmark()) {
        event.Veto();
        return;
    }
    StoreSelectedBookmark();
}

void CBookmarksDialog::OnSelChanged(wxTreeEvent&) {
    ShowSelectedBookmark();
}

// Pressing OK does not change the selection, so the bookmark being edited has not passed through
// OnSelChanging; it is checked and stored here before the branches are written.
void CBookmarksDialog::OnOK(wxCommandEvent&) {
    if (!CheckSelectedBookmark())
        return;
    StoreSelectedBookmark();
    // Each store reports its own failure, naming the file; the dialog closes all the same.
    WriteGlobalBranch();
    WriteSiteBranch();
    EndModal(wxID_OK);
}

// The chosen directory goes into the field only; the item receives it with the next
// StoreSelectedBookmark.
void CBookmarksDialog::OnBrowse(wxCommandEvent&) {
    if (!IsBookmark(m_tree->GetSelection()))
        return;
    auto* field = Find<wxTextCtrl>(this, "ID_BOOKMARK_LOCALDIR");
    wxDirDialog chooser(this, _("Choose the local directory"), field->GetValue());
    if (chooser.ShowModal() == wxID_OK)
        field->ChangeValue(chooser.GetPath());
}

// Ignores case, so "work" collides with "Work". The item passed as except is left out, which lets
// a rename skip the item itself; an invalid id leaves out none.
bool CBookmarksDialog::HasSiblingLabel(const wxTreeItemId& parent, const wxString& label,
                                       const wxTreeItemId& except) const {
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_tree->GetFirstChild(parent, cookie); child.IsOk();
         child = m_tree->GetNextChild(parent, cookie)) {
        if (child != except && m_tree->GetItemText(child).CmpNoCase(label) == 0)
            return true;
    }
    return false;
}

// The new bookmark goes into the branch of the selected item, or into the global one if the
// selection is in neither branch.
void CBookmarksDialog::OnNew(wxCommandEvent&) {
    if (!CheckSelectedBookmark())
        return;
    StoreSelectedBookmark();
    wxTreeItemId parent = m_tree->GetSelection();
    if (!parent.IsOk())
        parent = m_globalBranch;
    if (IsBookmark(parent))
        parent = m_tree->GetItemParent(parent);
    if (parent != m_globalBranch && parent != m_siteBranch)
        parent = m_globalBranch;
    // The site has to exist before the item is added, because WriteSiteBranch writes nothing while
    // the site path is empty. Declining or failing leaves the tree as it was.
    if (parent == m_siteBranch) {
        std::vector<wxString> scratch;
        if (m_sitePath.empty() || !CSiteManagerStore::ReadSiteBookmarks(m_sitePath, scratch)) {
            if (wxMessageBox(_("Site-specific bookmarks require the server to be stored in the Site Manager.\nAdd "
                               "current connection to the site manager?"),
                             _("New bookmark"), wxYES_NO | wxICON_QUESTION, this) != wxYES)
                return;
            m_sitePath = m_server ? CSiteManagerStore::AddSite(*m_server) : wxString();
            if (m_sitePath.empty()) {
                wxMessageBox(_("Could not add connection to Site Manager"), _("New bookmark"), wxICON_EXCLAMATION,
                             this);
                return;
            }
        }
    }
    const wxString base = _("New bookmark");
    wxString label = base;
    // Counts up until the label is free: if "New bookmark" and "New bookmark 2" exist, n = 2 gives
    // a taken label and n = 3 gives "New bookmark 3".
    for (int n = 2; HasSiblingLabel(parent, label, wxTreeItemId()); ++n)
        label = base + wxString::Format(_(" %d"), n);
    AddBookmarkItem(parent, label, CBookmark(), true);
}

void CBookmarksDialog::OnCopy(wxCommandEvent&) {
    const wxTreeItemId item = m_tree->GetSelection();
    if (!item.IsOk() || !CheckSelectedBookmark() || !IsBookmark(item))
        return;
    // The fields are stored first, so the copy contains what the user sees, including edits not
    // yet in the item.
    StoreSelectedBookmark();
    const wxTreeItemId parent = m_tree->GetItemParent(item);
    const wxString old = m_tree->GetItemText(item);
    wxString label = wxString::Format(_("Copy of %s"), old);
    // The first copy of A is "Copy of A", the next one "Copy (2) of A".
    for (int n = 2; HasSiblingLabel(parent, label, wxTreeItemId()); ++n)
        label = wxString::Format(_("Copy (%d) of %s"), n, old);
    auto* data = static_cast<CBookmarkItemData*>(m_tree->GetItemData(item));
    CBookmark copy{label, data->localDir, data->remoteDir, data->syncBrowsing};
    AddBookmarkItem(parent, label, copy, true);
}

// Only opens the label for editing; the new name is checked in OnEndLabelEdit.
void CBookmarksDialog::OnRename(wxCommandEvent&) {
    const wxTreeItemId item = m_tree->GetSelection();
    if (IsBookmark(item))
        m_tree->EditLabel(item);
}

void CBookmarksDialog::OnDelete(wxCommandEvent&) {
    const wxTreeItemId item = m_tree->GetSelection();
    if (!IsBookmark(item))
        return;
    const wxTreeItemId parent = m_tree->GetItemParent(item);
    // The parent is fetched before this because the item id is invalid afterwards. Selecting the
    // parent first would run the path check on the bookmark being removed, and an incomplete one
    // could then not be deleted.
    m_tree->Delete(item);
    m_tree->SelectItem(parent);
    ShowSelectedBookmark();
}

// Branches cannot be renamed. Editing another item's label is refused while the selected bookmark
// has invalid paths.
void CBookmarksDialog::OnBeginLabelEdit(wxTreeEvent& event) {
    const wxTreeItemId item = event.GetItem();
    if ((item != m_tree->GetSelection() && !CheckSelectedBookmark()) || !IsBookmark(item))
        event.Veto();
}

void CBookmarksDialog::OnEndLabelEdit(wxTreeEvent& event) {
    if (event.IsEditCancelled())
        return;
    const wxTreeItemId item = event.GetItem();
    if ((item != m_tree->GetSelection() && !CheckSelectedBookmark()) || !IsBookmark(item)) {
        event.Veto();
        return;
    }
    // An unnamed bookmark would be dropped by every reader: refused like a duplicate.
    if (event.GetLabel().empty()) {
        event.Veto();
        return;
    }
    const wxTreeItemId parent = m_tree->GetItemParent(item);
    // The item itself is left out, so changing only the case of its name, "work" to "Work", is
    // allowed.
    if (HasSiblingLabel(parent, event.GetLabel(), item)) {
        wxMessageBox(_("Name already exists"), _("Cannot rename entry"), wxICON_EXCLAMATION, this);
        event.Veto();
        return;
    }
    // The tree takes over the new label only after this handler returns, so sorting here would
    // still use the old one; the call is put off until the event is done.
    CallAfter([this, parent] { m_tree->SortChildren(parent); });
}
