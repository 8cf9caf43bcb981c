/*
 * Connects the toolkit's tree control to CLocalTreeLogic, which decides what items exist and
 * reaches them through the CItems adapter. Toolkit events come in through the bound handlers; a
 * user's selection goes to the tab's state, and the state's notifications come back through
 * HandleStateEvent to select an item or re-read the disk. Menu handlers act on m_contextMenuItem,
 * which a context menu or a key press must set first. The program-selection flag separates
 * selections made by code from the user's own. Drops go through CLocalTreeViewDropTarget, which
 * shares the running CDragDropManager with OnBeginDrag.
 */
#include "panes/localtreeview.h"

#include "app/guimessagebox.h"
#include "app/inputdialog.h"
#include "app/messagebox.h"
#include "localfilesystem.h"
#include "panes/dragdropmanager.h"
#include "panes/droppedfiles.h"
#include "panes/localconflictdlg.h"
#include "panes/localfileops.h"
#include "state/queuetarget.h"
#include "panes/remotedataobject.h"

#include <wx/dnd.h>
#include <wx/intl.h>
#include <wx/menu.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

// The data of a placeholder item: the name of one visible sub-directory, checked again on re-syncs.
class CTreeItemData final : public wxTreeItemData {
public:
    explicit CTreeItemData(const wxString& known) : m_known(known) {}
    wxString m_known;
};

// The logic's view of this tree's items. Deletions raise selection events that the tree must not pass to
// the tab, so they run with the program-selection flag set.
class CLocalTreeView::CItems final : public CLocalTreeItems {
public:
    explicit CItems(CLocalTreeView& tree) : m_tree(tree) {}

    static Item I(const wxTreeItemId& id) { return id.GetID(); }
    static wxTreeItemId W(Item item) { return wxTreeItemId(item); }

    Item Root() override { return I(m_tree.GetRootItem()); }
    Item Parent(Item item) override { return I(m_tree.GetItemParent(W(item))); }
    Item FirstChild(Item item) override {
        wxTreeItemIdValue cookie;
        return I(m_tree.GetFirstChild(W(item), cookie));
    }
    Item NextSibling(Item item) override { return I(m_tree.GetNextSibling(W(item))); }
    Item LastChild(Item item) override { return I(m_tree.GetLastChild(W(item))); }
    Item PrevSibling(Item item) override { return I(m_tree.GetPrevSibling(W(item))); }
    wxString Label(Item item) override { return m_tree.GetItemText(W(item)); }
    wxString PlaceholderName(Item item) override {
        // Data is attached by AppendPlaceholder alone, so the cast holds, and an item made by
        // AppendDirectory has none and yields an empty name.
        auto* data = static_cast<CTreeItemData*>(m_tree.GetItemData(W(item)));
        return data ? data->m_known : wxString();
    }
    bool IsExpanded(Item item) override { return m_tree.IsExpanded(W(item)); }
    Item Selection() override { return I(m_tree.GetSelection()); }

    Item AppendDirectory(Item parent, const wxString& name) override {
        // Icon 1 is the normal image and icon 2 the selected one, the same pair the constructor
        // gives the root.
        const int closed = m_tree.GetIconIndex(1);
        const int open = m_tree.GetIconIndex(2);
        return I(m_tree.AppendItem(W(parent), name, closed, open));
    }
    void AppendPlaceholder(Item parent, const wxString& name) override {
        // The tree takes ownership of the item data and frees it with the item. The empty label
        // and the -1 images leave nothing to see but an entry below the parent.
        m_tree.AppendItem(W(parent), wxString(), -1, -1, new CTreeItemData(name));
    }
    void Delete(Item item) override {
        // Deleting the selected item can make the toolkit select another one. With the flag set,
        // OnSelectionChanged passes that event on without changing the tab's directory.
        m_tree.SetProgrammaticSelection(true);
        m_tree.Delete(W(item));
        m_tree.SetProgrammaticSelection(false);
    }
    void DeleteChildren(Item item) override {
        m_tree.SetProgrammaticSelection(true);
        m_tree.DeleteChildren(W(item));
        m_tree.SetProgrammaticSelection(false);
    }
    void SortChildren(Item item) override { m_tree.SortChildren(W(item)); }
    void Select(Item item) override { m_tree.SafeSelectItem(W(item)); }

private:
    CLocalTreeView& m_tree;
};

// Drops of local files (copied or moved into a folder) and of remote entries of this process's own drag
// (downloaded into it).
class CLocalTreeViewDropTarget final : public wxDropTarget {
public:
    explicit CLocalTreeViewDropTarget(CLocalTreeView* tree)
        : m_tree(tree), m_fileData(new wxFileDataObject), m_remoteData(new CRemoteDataObject),
          m_composite(new wxDataObjectComposite) {
        // The remote format is added as the preferred one. The composite owns both data objects
        // and the drop target owns the composite, so the three raw pointers stay valid as long as
        // the target and need no delete.
        m_composite->Add(m_remoteData, true);
        m_composite->Add(m_fileData);
        SetDataObject(m_composite);
    }

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }

    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override {
        if (def == wxDragError || def == wxDragNone || def == wxDragCancel) {
            ClearHighlight();
            return def;
        }
        const wxTreeItemId hit = Hit(x, y);
        if (!hit) {
            ClearHighlight();
            return wxDragNone;
        }
        // The highlight follows the pointer from item to item; each way out of the drag (leaving,
        // dropping, a refused position) clears it again. A link is offered as a copy, since OnData
        // knows just copying and moving.
        m_tree->SetDropHighlight(hit);
        return def == wxDragLink ? wxDragCopy : def;
    }

    void OnLeave() override { ClearHighlight(); }

    bool OnDrop(wxCoord x, wxCoord y) override {
        ClearHighlight();
        const wxTreeItemId hit = Hit(x, y);
        // Returning false here refuses the drop before its data is fetched: there must be a folder
        // under the pointer and it must be writeable.
        return hit && CLocalPathName(m_tree->ItemPath(hit)).IsWriteable();
    }

    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override {
        if (def == wxDragError || def == wxDragNone || def == wxDragCancel)
            return def;
        // Nothing is carried over from OnDrop, so the folder and its writeability are worked out
        // again from the coordinates.
        const wxTreeItemId hit = Hit(x, y);
        if (!hit)
            return wxDragNone;
        const wxString path = m_tree->ItemPath(hit);
        if (path.empty() || !CLocalPathName(path).IsWriteable())
            return wxDragNone;
        // GetData fills the composite; the received format, the file names and the remote payload
        // can be read only after it succeeded.
        if (!GetData())
            return wxDragError;

        // Marks a drag started in this process as taken by this tree. OnBeginDrag reads the mark
        // once its drag loop ends and then leaves out its own refresh.
        if (CDragDropManager* current = CDragDropManager::Current())
            current->m_targetWindow = m_tree;

        CContextState* state = m_tree->State();
        // File names are handled completely here, copied for wxDragCopy and otherwise moved, with
        // the asker settling name conflicts. What gets past this block is a remote payload.
        if (m_composite->GetReceivedFormat() == wxDataFormat(wxDF_FILENAME)) {
            CLocalConflictDialogAsker asker(m_tree);
            HandleDroppedLocalFiles(*state, m_fileData->GetFilenames(), path, def == wxDragCopy, &asker);
            return def;
        }

        CDragDropManager::RemoteCheck check = CDragDropManager::CheckRemotePayload(*m_remoteData, state->GetServer());
        // A payload can be accepted while the tab has no server; it is then reported as belonging
        // to another server, so the download below starts only with a server present.
        if (check == CDragDropManager::RemoteCheck::accepted && !state->GetServer())
            check = CDragDropManager::RemoteCheck::otherServer;
        if (check != CDragDropManager::RemoteCheck::accepted) {
            ShowMessageBox(CDragDropManager::RemoteCheckMessage(check), _("Message"));
            return wxDragNone;
        }
        return DownloadDroppedFiles(*state, *m_remoteData, path, false) ? def : wxDragNone;
    }

private:
    wxTreeItemId Hit(wxCoord x, wxCoord y) { return m_tree->DropItemAt(wxPoint(x, y)); }

    void ClearHighlight() { m_tree->SetDropHighlight(wxTreeItemId()); }

    CLocalTreeView* m_tree;
    wxFileDataObject* m_fileData;
    CRemoteDataObject* m_remoteData;
    wxDataObjectComposite* m_composite;
};

namespace {

// The parent directory of a path ending in "/", itself ending in "/"; "/" for the root.
wxString ParentOf(const wxString& path) {
    // For "/home/user/" the trailing slash goes first, the last slash left is at 5, and the first
    // 6 characters give "/home/". For "/home/" that slash is at 0, so the answer is "/"; an empty
    // path has none and gives "/" too.
    wxString trimmed = path;
    if (trimmed.EndsWith(L"/"))
        trimmed.RemoveLast();
    const size_t slash = trimmed.rfind(L'/');
    if (slash == wxString::npos || slash == 0)
        return L"/";
    return trimmed.substr(0, slash + 1);
}

} // namespace

// The header declares m_items before m_logic, so the adapter exists when the logic is given a
// reference to it and is destroyed after the logic. Keep that order.
CLocalTreeView::CLocalTreeView(wxWindow* parent, wxWindowID id, CContextState* state, CQueueTarget* queue)
    : wxTreeCtrlEx(parent, id, wxDefaultPosition, wxDefaultSize,
                   wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxTAB_TRAVERSAL | wxBORDER_NONE),
      CSystemImageList(16), CStateEventHandler(state), m_queue(queue),
      m_items(std::make_unique<CItems>(*this)),
      m_logic(std::make_unique<CLocalTreeLogic>(*m_items, &ShowEncodingWarningOnce)) {
    // SetImageList, unlike AssignImageList, leaves the ownership of the list with the caller.
    SetImageList(GetSystemImageList());
    state->RegisterHandler(this, STATENOTIFY_LOCAL_DIR, true);
    state->RegisterHandler(this, STATENOTIFY_FILTERS_CHANGED, true);

    const wxTreeItemId root = AddRoot(L"/", GetIconIndex(1), GetIconIndex(2));
    // The expanded states get the same two images as the collapsed ones, so the root's icon
    // changes with its selection and not with its expansion.
    SetItemImage(root, GetIconIndex(1), wxTreeItemIcon_Expanded);
    SetItemImage(root, GetIconIndex(2), wxTreeItemIcon_SelectedExpanded);
    // The handlers are bound further down, so this first selection does not pass through
    // OnSelectionChanged and leaves the tab's directory alone.
    m_logic->SelectDirectory(L"/");

    Bind(wxEVT_TREE_ITEM_EXPANDING, &CLocalTreeView::OnItemExpanding, this);
    Bind(wxEVT_TREE_SEL_CHANGED, &CLocalTreeView::OnSelectionChanged, this);
    Bind(wxEVT_TREE_BEGIN_DRAG, &CLocalTreeView::OnBeginDrag, this);
    Bind(wxEVT_KEY_DOWN, &CLocalTreeView::OnKeyDown, this);
    Bind(wxEVT_TREE_ITEM_MENU, &CLocalTreeView::OnContextMenu, this);
    Bind(wxEVT_MENU, &CLocalTreeView::OnMenuUpload, this, XRCID("ID_UPLOAD"));
    // Upload and add-to-queue share one handler, which tells them apart by the event's id.
    Bind(wxEVT_MENU, &CLocalTreeView::OnMenuUpload, this, XRCID("ID_ADDTOQUEUE"));
    Bind(wxEVT_MENU, &CLocalTreeView::OnMenuDelete, this, XRCID("ID_DELETE"));
    Bind(wxEVT_MENU, &CLocalTreeView::OnMenuRename, this, XRCID("ID_RENAME"));
    Bind(wxEVT_MENU, &CLocalTreeView::OnMenuMkdir, this, XRCID("ID_MKDIR"));
    Bind(wxEVT_MENU, &CLocalTreeView::OnMenuOpen, this, XRCID("ID_OPEN"));
    Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &CLocalTreeView::OnBeginLabelEdit, this);
    Bind(wxEVT_TREE_END_LABEL_EDIT, &CLocalTreeView::OnEndLabelEdit, this);
    Bind(wxEVT_CHAR, &CLocalTreeView::OnChar, this);

    // The window takes ownership of the drop target and deletes it.
    SetDropTarget(new CLocalTreeViewDropTarget(this));
}

CLocalTreeView::~CLocalTreeView() {
    // Items go before the logic that knows them; no selection event may reach the tab from here on.
    SetProgrammaticSelection(true);
    DeleteAllItems();
}

void CLocalTreeView::HandleStateEvent(CContextState* state, t_state_notification kind, const wxString&,
                                      const void*) {
    // Two notifications are registered in the constructor, so the other branch stands for changed
    // filters: they alter which directories are visible, and the listed ones are read again.
    if (kind == STATENOTIFY_LOCAL_DIR)
        m_logic->SelectDirectory(state->GetLocalDir().GetPath());
    else
        m_logic->ResyncWithDisk();
}

wxString CLocalTreeView::ItemPath(const wxTreeItemId& item) { return m_logic->ItemPath(item.GetID()); }

wxTreeItemId CLocalTreeView::FindItem(const wxString& path) {
    // The search works on a copy because it uses up the part of the path it finds items for. A
    // remainder means that the tree shows only an ancestor of the directory, and the result is
    // then an invalid id.
    wxString left = path;
    CLocalTreeItems::Item item = m_logic->FindDeepestItem(left);
    return left.empty() ? wxTreeItemId(item) : wxTreeItemId();
}

void CLocalTreeView::ResyncWithDisk() { m_logic->ResyncWithDisk(); }

void CLocalTreeView::ShowSelection() {
    CallAfter([this]() {
        // The selection is read when the deferred call runs, not when it is queued, as items may
        // be replaced in between.
        const wxTreeItemId selected = GetSelection();
        if (selected.IsOk())
            EnsureVisible(selected);
    });
}

int CLocalTreeView::OnCompareItems(const wxTreeItemId& item1, const wxTreeItemId& item2) {
    // The toolkit calls this while sorting, which CItems::SortChildren starts, so the shown order
    // is the logic's own order of names.
    return CLocalTreeLogic::CompareNames(GetItemText(item1), GetItemText(item2));
}

bool CLocalTreeView::HoldsSelection(const wxTreeItemId& item) { return m_logic->HoldsSelection(item.GetID()); }

// This event comes before the item opens, which gives the logic the chance to list the directory
// in time.
void CLocalTreeView::OnItemExpanding(wxTreeEvent& event) {
    const wxTreeItemId item = event.GetItem();
    if (item)
        m_logic->OnExpanding(item.GetID());
}

void CLocalTreeView::OnSelectionChanged(wxTreeEvent& event) {
    // Selections made by code, and those caused by deletions, stop here: they follow the tab's
    // state or the disk and must not change the directory in turn.
    if (InProgrammaticSelection()) {
        event.Skip();
        return;
    }
    const wxTreeItemId item = event.GetItem();
    if (!item)
        return;
    wxString error;
    if (State()->SetLocalDir(ItemPath(item), &error))
        return;
    if (!error.empty())
        ShowMessageBox(error, _("Failed to change directory"));
    else
        wxBell();
    // The tab stayed where it was, so the selection goes back to the item it had before, with a
    // message if SetLocalDir gave a reason and the bell if it gave none.
    SafeSelectItem(event.GetOldItem());
}

void CLocalTreeView::OnContextMenu(wxTreeEvent& event) {
    // The commands of the menu act on this item, which need not be the selected one.
    m_contextMenuItem = event.GetItem();
    if (!m_contextMenuItem)
        return;
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_LOCALTREE"));
    if (!menu)
        return;
    const bool remoteShown = State()->IsRemoteConnected() && !State()->GetRemotePath().IsEmpty();
    const CLocalTreeMenuStates states = CLocalTreeLogic::MenuStates(ItemPath(m_contextMenuItem), remoteShown);
    menu->Enable(XRCID("ID_UPLOAD"), states.upload);
    menu->Enable(XRCID("ID_ADDTOQUEUE"), states.upload);
    menu->Enable(XRCID("ID_MKDIR"), states.mkdir);
    menu->Enable(XRCID("ID_DELETE"), states.deleteOrRename);
    menu->Enable(XRCID("ID_RENAME"), states.deleteOrRename);
    // PopupMenu returns once the menu is closed, so the menu may be freed at the end of this
    // scope.
    PopupMenu(menu.get());
}

void CLocalTreeView::OnMenuOpen(wxCommandEvent&) {
    if (!m_contextMenuItem)
        return;
    const wxString url = LocalPathToUrl(ItemPath(m_contextMenuItem));
    if (!url.empty())
        wxLaunchDefaultBrowser(url, 0);
}

// Only opens the label editor; the renaming itself happens in OnEndLabelEdit when the edit is
// finished.
void CLocalTreeView::OnMenuRename(wxCommandEvent&) {
    if (!m_contextMenuItem)
        return;
    const CLocalPathName path(ItemPath(m_contextMenuItem));
    if (path.HasParent() && path.IsWriteable())
        EditLabel(m_contextMenuItem);
    else
        wxBell();
}

// The toolkit can start an edit by itself, for example by a click on the selected label, without
// passing OnMenuRename. The same conditions are therefore checked here: the root and directories
// that are not writeable keep their names.
void CLocalTreeView::OnBeginLabelEdit(wxTreeEvent& event) {
    const CLocalPathName path(ItemPath(event.GetItem()));
    if (!path.HasParent() || !path.IsWriteable()) {
        wxBell();
        event.Veto();
    }
}

void CLocalTreeView::OnEndLabelEdit(wxTreeEvent& event) {
    if (event.IsEditCancelled()) {
        event.Veto();
        return;
    }
    const wxTreeItemId item = event.GetItem();
    const wxString itemPath = ItemPath(item);
    const CLocalPathName path(itemPath);
    if (!path.HasParent() || !path.IsWriteable()) {
        wxBell();
        event.Veto();
        return;
    }
    // The path, the parent and the old name are taken while the item still has its old label.
    const wxString parentDir = ParentOf(itemPath);
    const wxString oldName = GetItemText(item);
    const wxString newName = event.GetLabel();
    if (newName.empty()) {
        wxBell();
        event.Veto();
        return;
    }
    if (newName == oldName)
        return;
    if (!RenameLocalEntry(parentDir, oldName, newName)) {
        event.Veto();
        return;
    }
    // The event is vetoed although the renaming worked: the label is set here, and the toolkit
    // must not set it a second time after the handler returns.
    event.Veto();
    SetItemText(item, newName);

    // The tab follows once the edit control is gone: changing the directory can rebuild items.
    wxString selectedPath;
    // Four cases follow. Without a selection the path stays empty and the tree is re-read; if the
    // renamed item is selected, the tab moves to its new path; if a directory below it is
    // selected, the tab moves to that one's new path; a selection elsewhere is unaffected and
    // needs nothing.
    const wxTreeItemId selection = GetSelection();
    if (!selection)
        selectedPath.clear();
    else if (selection == item)
        selectedPath = parentDir + newName;
    else if (HoldsSelection(item)) {
        // Collects the labels from the selection up to the renamed item, putting each in front.
        // With "/a/b/d" selected and "b" renamed to "c", rest becomes "/d" and the path "/a/" +
        // "c" + "/d", that is "/a/c/d".
        wxString rest;
        for (wxTreeItemId walk = selection; walk && walk != item; walk = GetItemParent(walk))
            rest = L"/" + GetItemText(walk) + rest;
        selectedPath = parentDir + newName + rest;
    } else
        return;
    CallAfter([this, selectedPath] {
        if (selectedPath.empty())
            m_logic->ResyncWithDisk();
        else
            State()->SetLocalDir(selectedPath);
    });
}

void CLocalTreeView::OnMenuMkdir(wxCommandEvent&) {
    if (!m_contextMenuItem)
        return;
    wxString dir = ItemPath(m_contextMenuItem);
    if (!dir.EndsWith(L"/"))
        dir += L"/";
    if (!CLocalPathName(dir).IsWriteable()) {
        wxBell();
        return;
    }
    CInputDialog dialog;
    if (!dialog.Create(this, _("Create directory"),
                       _("Please enter the name of the directory which should be created:")))
        return;
    const wxString newName = _("New directory");
    dialog.SetValue(dir + newName);
    // Selects the name part alone, so typing replaces it and keeps the parent. For "/home/" and
    // the untranslated "New directory" the range is 6 to 19.
    dialog.SelectText(static_cast<int>(dir.length()), static_cast<int>(dir.length() + newName.length()));
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (!CreateLocalDirectories(dir, dialog.GetValue()))
        wxBell();
    // Both also run after a failed creation, so the views show what is on the disk in either case.
    m_logic->ResyncWithDisk();
    State()->RefreshLocal();
}

void CLocalTreeView::OnMenuDelete(wxCommandEvent&) {
    if (!m_contextMenuItem)
        return;
    const wxString itemPath = ItemPath(m_contextMenuItem);
    const CLocalPathName path(itemPath);
    // HasParent also makes the code below sound for the path: what RemoveLast cuts off is the
    // trailing slash of a real sub-directory, not the root itself.
    if (!path.HasParent() || !path.IsWriteable())
        return;

    CMessageReporter* reporter = GetMessageReporter();
    // Without a reporter the question cannot be asked, and nothing is deleted.
    if (reporter &&
        reporter->AskYesNo(_("Really delete all selected files and/or directories?"), _("Confirmation needed"))) {
        wxString target = itemPath;
        target.RemoveLast();
        std::vector<wxString> remaining;
        if (!CLocalFileSystem::RecursiveDelete(target, nullptr, &remaining))
            ShowMessageBox(wxString::Format(_("Could not delete \"%s\" completely."), target), _("Deleting failed"),
                           MessageIcon::error);
    }

    // The tab moves out of the directory whatever the answer was.
    const wxTreeItemId deleted = m_contextMenuItem;
    // If the selection was the directory or lay below it, the tab goes to the parent: with
    // "/a/b/c/" selected and "/a/b/" deleted, to "/a/". If the parent itself is selected, the
    // tab's local directory is refreshed; otherwise re-reading the tree is enough. The item must
    // not be used after a re-read, which can remove it.
    if (HoldsSelection(deleted)) {
        State()->SetLocalDir(ParentOf(itemPath));
        m_logic->ResyncWithDisk();
    } else if (GetSelection() == GetItemParent(deleted))
        State()->RefreshLocal();
    else
        m_logic->ResyncWithDisk();
}

void CLocalTreeView::OnMenuUpload(wxCommandEvent& event) {
    if (!m_contextMenuItem)
        return;
    const CLocalPathName path(ItemPath(m_contextMenuItem));
    // Checked here as well as when the menu is built, because the connection can change in
    // between. The root is refused.
    if (!path.HasParent() || !State()->IsRemoteConnected() || !State()->GetServer() || !m_queue)
        return;
    const CServerRecord server = *State()->GetServer();
    // A copy, so that stepping into the sub-directory named like the local folder leaves the tab's
    // own remote directory alone.
    CServerPath remotePath = State()->GetRemotePath();
    if (remotePath.IsEmpty() || !remotePath.ChangePath(GetItemText(m_contextMenuItem)))
        return;
    // The first argument is true for add-to-queue and false for upload.
    m_queue->QueueFolder(event.GetId() == XRCID("ID_ADDTOQUEUE"), false, path, remotePath, server);
}

void CLocalTreeView::OnChar(wxKeyEvent& event) {
    // Keys act on the selection by way of the menu handlers, which read their item from this
    // member. The two handlers called here ignore their event, so an empty one will do.
    m_contextMenuItem = GetSelection();
    wxCommandEvent command;
    switch (event.GetKeyCode()) {
    case WXK_F2:
        OnMenuRename(command);
        break;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
        OnMenuDelete(command);
        break;
    default:
        event.Skip();
    }
}

void CLocalTreeView::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    // The tree keeps Tab for itself otherwise; the frame's navigation handler moves the focus on.
    wxNavigationKeyEvent navigation;
    // Tab moves forward and Shift+Tab back; with Ctrl the event asks for a change of window or
    // page instead of control.
    navigation.SetDirection(!event.ShiftDown());
    navigation.SetWindowChange(event.ControlDown());
    navigation.SetFromTab(true);
    navigation.SetEventObject(this);
    navigation.SetCurrentFocus(this);
    GetEventHandler()->ProcessEvent(navigation);
}

void CLocalTreeView::OnBeginDrag(wxTreeEvent& event) {
    const wxTreeItemId item = event.GetItem();
    if (!item)
        return;
    wxString path = ItemPath(item);
    // ItemPath gives "/" for the root and for an unknown item; neither is dragged.
    if (path == L"/")
        return;
    path.RemoveLast();

    CDragDropManager* manager = CDragDropManager::Start();
    manager->m_sourceWindow = this;
    // The drop source only refers to the data object, which must therefore live until DoDragDrop
    // returns.
    wxFileDataObject data;
    data.AddFile(path);
    wxDropSource source(this);
    source.SetData(data);
    const wxDragResult result = source.DoDragDrop(wxDrag_AllowMove);
    // DoDragDrop runs until the drop is over, and a target in this process has left its mark by
    // then. The mark must be read before Finish ends the drag.
    const bool hadTarget = CDragDropManager::Current() && CDragDropManager::Current()->m_targetWindow;
    CDragDropManager::Finish();
    // No target of this process took the directory, so another program may have moved it away, and
    // the tab's listing is read again.
    if (!hadTarget && (result == wxDragCopy || result == wxDragMove))
        State()->RefreshLocal();
}
