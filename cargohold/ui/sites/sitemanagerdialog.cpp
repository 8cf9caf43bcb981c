/*
 * Runs the site manager window: a tree of folders, sites and bookmarks next to a page with the
 * selected entry's fields. The tree control mirrors m_model: each item carries its node, and
 * m_items maps nodes back to items. Field edits pass through Verify and StoreSelectedItem into the
 * model, while structural changes are made in the model first and Refill then rebuilds the tree.
 * Handlers call SyncExpandedStates before a rebuild, because Refill restores open branches from
 * the nodes. Create has to succeed before the dialog is shown, and Save writes only while the
 * instance lock is held.
 */
#include "sites/sitemanagerdialog.h"

#include "app/conditionaldialog.h"
#include "app/lockfile.h"
#include "app/options.h"
#include "app/requiredcontrols.h"
#include "app/themeprovider.h"
#include "app/windowstatemanager.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"
#include "sites/sitemanagerpagelogic.h"

#include <wx/artprov.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <iostream>

namespace {

// Which model node a tree item shows; the model owns the node.
class CNodeItemData : public wxTreeItemData {
public:
    // The pointer stays usable only while the model keeps the node, so items of deleted nodes have
    // to go with the next Refill.
    explicit CNodeItemData(CSiteTreeNode* node) : m_node(node) {}
    CSiteTreeNode* m_node;
};

// These are indexes into the image list that Create fills. The order of the art names there has to
// match these values.
enum { imageFolderClosed = 0, imageFolder = 1, imageServer = 2, imageBookmark = 3 };

// The format is created on first use rather than during static initialisation, when the toolkit
// may not be ready yet.
const wxDataFormat& SiteManagerFormat() {
    static const wxDataFormat format(L"Wharfside3SiteManagerObject");
    return format;
}

// The drag carries no data: which entry moves is known only to the dialog that started the drag.
class CSiteManagerDialogDataObject : public wxDataObjectSimple {
public:
    CSiteManagerDialogDataObject() : wxDataObjectSimple(SiteManagerFormat()) {}
    // The size has to agree with GetDataHere, which writes exactly one byte into the buffer the
    // toolkit provides.
    size_t GetDataSize() const override { return 1; }
    bool GetDataHere(void* buffer) const override {
        *static_cast<char*>(buffer) = 0;
        return true;
    }
    // Whatever arrives is accepted and ignored, as the drop target asks the dialog for the dragged
    // node.
    bool SetData(size_t, const void*) override { return true; }
};

// Turns drag events over the tree into questions to the model and, at the end, into one DropOnto
// call. While the mouse moves, it keeps at most one row highlighted. The dialog has to outlive it,
// since only a plain pointer is held.
class CSiteManagerDropTarget : public wxDropTarget {
public:
    explicit CSiteManagerDropTarget(CSiteManagerDialog* dialog)
        : wxDropTarget(new CSiteManagerDialogDataObject), m_dialog(dialog) {}

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult def) override { return OnDragOver(x, y, def); }

    // The result tells the toolkit which cursor to show: the proposed action when the model would
    // accept the drop here, otherwise wxDragNone.
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult def) override {
        if (def == wxDragError || def == wxDragNone || def == wxDragCancel) {
            ClearHighlight();
            return def;
        }
        wxTreeItemId item;
        CSiteTreeNode* target = Target(x, y, def == wxDragCopy, item);
        if (!target) {
            ClearHighlight();
            return wxDragNone;
        }
        // The highlight is changed only when the mouse reaches another row. Otherwise each small
        // movement would clear and repaint the same one.
        if (m_highlighted != item) {
            ClearHighlight();
            m_dialog->Tree()->SetItemDropHighlight(item, true);
            m_highlighted = item;
        }
        return def;
    }

    void OnLeave() override { ClearHighlight(); }

    // A first filter before OnData. The final action is not passed in here, so the test asks as
    // for a copy, and OnData repeats it with the real action.
    bool OnDrop(wxCoord x, wxCoord y) override {
        ClearHighlight();
        wxTreeItemId item;
        return Target(x, y, true, item) != nullptr;
    }

    // Does the actual work once OnDrop has agreed. The target is looked up again, because a move
    // may be refused where a copy is allowed.
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult def) override {
        ClearHighlight();
        if (def == wxDragError || def == wxDragNone || def == wxDragCancel)
            return def;
        wxTreeItemId item;
        CSiteTreeNode* target = Target(x, y, def == wxDragCopy, item);
        if (!target)
            return wxDragNone;
        // The toolkit gets the action back only if the model really changed; a refused drop is
        // reported as wxDragNone.
        return m_dialog->DropOnto(target, def == wxDragCopy) ? def : wxDragNone;
    }

private:
    // Finds the node under the mouse and returns it only if the dragged entry may land there. The
    // item is set even when the result is null, so callers have to test the pointer.
    CSiteTreeNode* Target(wxCoord x, wxCoord y, bool copy, wxTreeItemId& item) {
        int flags = 0;
        item = m_dialog->Tree()->HitTest(wxPoint(x, y), flags);
        // HitTest can return an item for points that are not on a row, so hits outside the tree's
        // area or on empty space are turned down by their flags.
        if (!item.IsOk() || (flags & (wxTREE_HITTEST_ABOVE | wxTREE_HITTEST_BELOW | wxTREE_HITTEST_NOWHERE |
                                      wxTREE_HITTEST_TOLEFT | wxTREE_HITTEST_TORIGHT)))
            return nullptr;
        CSiteTreeNode* target = m_dialog->NodeOf(item);
        // The dragged node is null unless this dialog started the drag, so a drag from another
        // window with the same format finds no target.
        CSiteTreeNode* dragged = m_dialog->DraggedNode();
        if (!dragged || !target || !m_dialog->Model().CanDrop(dragged, target, copy))
            return nullptr;
        return target;
    }

    // Forgets the item after removing its highlight, which makes a second call harmless.
    void ClearHighlight() {
        if (m_highlighted.IsOk())
            m_dialog->Tree()->SetItemDropHighlight(m_highlighted, false);
        m_highlighted = wxTreeItemId();
    }

    CSiteManagerDialog* m_dialog;
    wxTreeItemId m_highlighted;
};

} // namespace

// Create checked every control that the dialog's code names (see CreateControls), so none is missing here.
template <typename T> T* CSiteManagerDialog::Control(const char* name) const {
    return dynamic_cast<T*>(FindWindow(XRCID(name)));
}

CSiteManagerDialog::CSiteManagerDialog() = default;

// The window still exists while this body runs, so its position can be stored. There is no window
// state if Create gave up early, and then nothing is remembered.
CSiteManagerDialog::~CSiteManagerDialog() {
    m_instanceLock.reset();
    if (m_windowState) {
        m_windowState->Remember(OPTION_SITEMANAGER_POSITION);
        m_windowState.reset();
    }
}

// Null for an invalid item or one without data. The static cast relies on AddItems and Refill,
// which attach CNodeItemData to the items they create.
CSiteTreeNode* CSiteManagerDialog::NodeOf(const wxTreeItemId& item) const {
    if (!item.IsOk())
        return nullptr;
    auto* data = static_cast<CNodeItemData*>(m_tree->GetItemData(item));
    return data ? data->m_node : nullptr;
}

// Builds the dialog in a fixed order: instance lock, controls, images, bookmark page, sizes,
// model, tree. False means that the user declined or that a resource is incomplete, and the dialog
// must not be shown then.
bool CSiteManagerDialog::Create(wxWindow* parent, std::vector<CConnectedSite>* connected, const CServerRecord* server) {
    m_instanceLock = std::make_unique<CLockfileMutex>(CLockfileMutex::LockSiteManagerInstance, false);
    // Zero means that the lock is held elsewhere. The question comes before the controls are
    // created, so declining costs nothing.
    if (m_instanceLock->TryLock() == 0) {
        const int answer =
            wxMessageBox(_("The Site Manager is opened in another instance of Wharfside 3.\nDo you want to "
                           "continue? Any changes made in the Site Manager won't be saved then."),
                         _("Site Manager already open"), wxYES_NO | wxICON_QUESTION);
        if (answer != wxYES)
            return false;
        // From here on the missing lock object marks the dialog as unable to save. Editing and
        // connecting still work, and Save checks the pointer.
        m_instanceLock.reset();
    }

    // This also sets m_tree and m_siteNotebook, which the rest of Create uses.
    if (!CreateControls(parent))
        return false;

    const wxSize iconSize = CThemeProvider::GetIconSize(0);
    auto* images = new wxImageList(iconSize.x, iconSize.y);
    // The pictures have to be added in the order of the image enum: closed folder 0, open folder
    // 1, server 2, bookmark 3.
    for (const wchar_t* art : {L"ART_FOLDERCLOSED", L"ART_FOLDER", L"ART_SERVER", L"ART_BOOKMARK"})
        images->Add(wxArtProvider::GetBitmap(art, wxART_OTHER, iconSize));
    // AssignImageList passes ownership to the tree, so the list is not deleted here.
    m_tree->AssignImageList(images);

    // The bookmark page: a notebook of its own beside the site notebook, shown instead of it for bookmarks.
    wxSizer* sizer = m_siteNotebook->GetContainingSizer();
    m_bookmarkNotebook =
        new wxNotebook(m_siteNotebook->GetParent(), wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, L"notebook");
    wxPanel* panel = wxXmlResource::Get()->LoadPanel(m_bookmarkNotebook, L"ID_SITEMANAGER_BOOKMARK_PANEL");
    if (!panel) {
        RequiredControls::ReportMissing(L"sitemanager.xrc", L"ID_SITEMANAGER_BOOKMARK_PANEL");
        return false;
    }
    // The panel is loaded separately from the dialog resource, so its controls can be checked only
    // now. ShowSelectedItem, Verify and StoreSelectedItem use them without a null test.
    if (!RequiredControls::Check(*panel, L"sitemanager.xrc: ID_SITEMANAGER_BOOKMARK_PANEL",
                                 {{"ID_BOOKMARK_LOCALDIR", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_BOOKMARK_REMOTEDIR", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_BOOKMARK_SYNC", wxCLASSINFO(wxCheckBox)},
                                  {"ID_BOOKMARK_BROWSE", nullptr}}))
        return false;
    m_bookmarkNotebook->AddPage(panel, _("Bookmark"));
    // Hidden before the sizes are computed, so that the dialog is laid out with the site notebook
    // alone. ShowSelectedItem swaps the two.
    m_bookmarkNotebook->Hide();
    sizer->Add(m_bookmarkNotebook, 1, wxEXPAND);

    GetSizer()->Fit(this);
    // The sizer's minimum covers the client area only, so the frame is added. With a minimum of
    // 600x400, a window of 616x439 and a client area of 600x400, the result is 616x439.
    SetMinSize(GetSizer()->GetMinSize() + GetSize() - GetClientSize());

    // Loading comes first, as the connected sites are marked on the loaded nodes. Without a
    // remembered selection the user's own root is selected.
    m_model.Load();
    m_model.MarkConnectedSites(connected);
    Refill(m_model.Selected() ? m_model.Selected() : m_model.OwnRoot());
    ShowSelectedItem();

    // Restored after Fit, which would otherwise overwrite the remembered size.
    m_windowState = std::make_unique<CWindowStateManager>(this);
    m_windowState->Restore(OPTION_SITEMANAGER_POSITION);

    // The tree owns the drop target from here on and deletes it.
    m_tree->SetDropTarget(new CSiteManagerDropTarget(this));

    // With a folder or nothing selected the page is disabled, so the keyboard focus goes to the OK
    // button.
    CSiteTreeNode* selected = m_model.Selected();
    if (!selected || !selected->HasData())
        FindWindow(wxID_OK)->SetFocus();

    if (server && Verify()) {
        CSiteTreeNode* added = m_model.AddNewSite(m_model.OwnRoot(), *server, true);
        Refill(added);
        SelectNode(added, true);
    }
    return true;
}

// Loads the dialog, confirms its controls, fills the choices and connects the handlers. The check
// has to come before the first Control call, whose result is used without a null test. Entries
// listed with a class are fetched as that type; those with nullptr are used only as plain windows
// or by their id.
bool CSiteManagerDialog::CreateControls(wxWindow* parent) {
    if (!LoadFromResource(parent, L"ID_SITEMANAGER")) {
        RequiredControls::ReportMissing(L"sitemanager.xrc", L"ID_SITEMANAGER");
        return false;
    }
    // Every control the code below and the page handlers use; the bookmark page's own are checked with it.
    if (!RequiredControls::Check(*this, L"sitemanager.xrc: ID_SITEMANAGER",
                                 {{"ID_SITETREE", wxCLASSINFO(wxTreeCtrl)},
                                  {"ID_NOTEBOOK", wxCLASSINFO(wxNotebook)},
                                  {"ID_HOST", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_PORT", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_PROTOCOL", wxCLASSINFO(wxChoice)},
                                  {"ID_ENCRYPTION", wxCLASSINFO(wxChoice)},
                                  {"ID_LOGONTYPE", wxCLASSINFO(wxChoice)},
                                  {"ID_USER", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_PASS", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_ACCOUNT", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_COMMENTS", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_SERVERTYPE", wxCLASSINFO(wxChoice)},
                                  {"ID_LOCALDIR", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_REMOTEDIR", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_SYNC", wxCLASSINFO(wxCheckBox)},
                                  {"ID_TIMEZONE_HOURS", wxCLASSINFO(wxSpinCtrl)},
                                  {"ID_TIMEZONE_MINUTES", wxCLASSINFO(wxSpinCtrl)},
                                  {"ID_TRANSFERMODE_ACTIVE", wxCLASSINFO(wxRadioButton)},
                                  {"ID_TRANSFERMODE_PASSIVE", wxCLASSINFO(wxRadioButton)},
                                  {"ID_LIMITMULTIPLE", wxCLASSINFO(wxCheckBox)},
                                  {"ID_MAXMULTIPLE", wxCLASSINFO(wxSpinCtrl)},
                                  {"ID_BYPASSPROXY", wxCLASSINFO(wxCheckBox)},
                                  {"ID_CHARSET_UTF8", wxCLASSINFO(wxRadioButton)},
                                  {"ID_CHARSET_CUSTOM", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ENCODING", wxCLASSINFO(wxTextCtrl)},
                                  {"ID_TRANSFERMODE_DEFAULT", wxCLASSINFO(wxRadioButton)},
                                  {"ID_CHARSET_AUTO", wxCLASSINFO(wxRadioButton)},
                                  {"ID_ENCRYPTION_DESC", nullptr},
                                  {"ID_BROWSE", nullptr},
                                  {"ID_RENAME", nullptr},
                                  {"ID_DELETE", nullptr},
                                  {"ID_NEWFOLDER", nullptr},
                                  {"ID_NEWSITE", nullptr},
                                  {"ID_NEWBOOKMARK", nullptr},
                                  {"ID_COPY", nullptr},
                                  {"ID_CONNECT", nullptr},
                                  {"wxID_OK", nullptr}}))
        return false;
    m_tree = Control<wxTreeCtrl>("ID_SITETREE");
    m_siteNotebook = Control<wxNotebook>("ID_NOTEBOOK");

    // The positions carry meaning: FTP is entry 0 and SFTP entry 1. SetSitePageEnabled and
    // OnProtocolChanged compare with 1, so a new protocol must not be put in between.
    auto* protocol = Control<wxChoice>("ID_PROTOCOL");
    protocol->Append(_("FTP - File Transfer Protocol"));
    protocol->Append(CServerRecord::GetProtocolName(SFTP));
    auto* serverType = Control<wxChoice>("ID_SERVERTYPE");
    // Appended in enum order, so that an entry's position equals its type. WriteSitePage selects
    // by that number.
    for (int type = 0; type < SERVERTYPE_MAX; ++type)
        serverType->Append(CServerRecord::GetServerTypeName(static_cast<ServerTypeId>(type)));
    // Unlike the server type, a logon type is selected and read back by its name, so the names in
    // this list have to differ.
    auto* logonType = Control<wxChoice>("ID_LOGONTYPE");
    for (int type = 0; type < LOGONTYPE_MAX; ++type)
        logonType->Append(CServerRecord::GetLogonTypeName(static_cast<LogonTypeId>(type)));
    auto* encryption = Control<wxChoice>("ID_ENCRYPTION");
    encryption->Append(_("Use plain FTP"));
    encryption->Append(_("Require explicit FTP over TLS"));
    encryption->Append(_("Require implicit FTP over TLS"));
    encryption->SetSelection(0);

    // Button, choice, checkbox and menu events travel up from the control to the dialog, so one
    // Bind here with the id is enough.
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnConnect, this, XRCID("ID_CONNECT"));
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnNewSite, this, XRCID("ID_NEWSITE"));
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnNewFolder, this, XRCID("ID_NEWFOLDER"));
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnNewBookmark, this, XRCID("ID_NEWBOOKMARK"));
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnRename, this, XRCID("ID_RENAME"));
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnDelete, this, XRCID("ID_DELETE"));
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnCopySite, this, XRCID("ID_COPY"));
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnBrowseLocalDir, this, XRCID("ID_BROWSE"));
    // The bookmark panel is not loaded yet. Binding by id works anyway, because the event reaches
    // the dialog from the panel later.
    Bind(wxEVT_BUTTON, &CSiteManagerDialog::OnBrowseBookmarkLocalDir, this, XRCID("ID_BOOKMARK_BROWSE"));
    Bind(wxEVT_CHOICE, &CSiteManagerDialog::OnLogonTypeChanged, this, XRCID("ID_LOGONTYPE"));
    Bind(wxEVT_CHOICE, &CSiteManagerDialog::OnProtocolChanged, this, XRCID("ID_PROTOCOL"));
    Bind(wxEVT_CHECKBOX, &CSiteManagerDialog::OnLimitMultipleChanged, this, XRCID("ID_LIMITMULTIPLE"));
    for (const char* name : {"ID_CHARSET_AUTO", "ID_CHARSET_UTF8", "ID_CHARSET_CUSTOM"})
        Bind(wxEVT_RADIOBUTTON, &CSiteManagerDialog::OnCharsetChanged, this, XRCID(name));
    Bind(wxEVT_MENU, &CSiteManagerDialog::OnExportSelected, this, XRCID("ID_EXPORT"));
    // Tree events are bound on the tree itself and not by id on the dialog.
    m_tree->Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &CSiteManagerDialog::OnBeginLabelEdit, this);
    m_tree->Bind(wxEVT_TREE_END_LABEL_EDIT, &CSiteManagerDialog::OnEndLabelEdit, this);
    m_tree->Bind(wxEVT_TREE_SEL_CHANGING, &CSiteManagerDialog::OnSelChanging, this);
    m_tree->Bind(wxEVT_TREE_SEL_CHANGED, &CSiteManagerDialog::OnSelChanged, this);
    m_tree->Bind(wxEVT_TREE_ITEM_ACTIVATED, &CSiteManagerDialog::OnItemActivated, this);
    m_tree->Bind(wxEVT_TREE_ITEM_EXPANDED, &CSiteManagerDialog::OnItemExpanded, this);
    // Collapsing shares the handler for expanding, which asks the tree for the resulting state
    // instead of relying on the event type.
    m_tree->Bind(wxEVT_TREE_ITEM_COLLAPSED, &CSiteManagerDialog::OnItemExpanded, this);
    m_tree->Bind(wxEVT_TREE_BEGIN_DRAG, &CSiteManagerDialog::OnBeginDrag, this);
    m_tree->Bind(wxEVT_TREE_ITEM_MENU, &CSiteManagerDialog::OnContextMenu, this);
    return true;
}

// Adds the node's children below the parent item, depth first and in model order. Each one is
// recorded in m_items, which Refill cleared before.
void CSiteManagerDialog::AddItems(const wxTreeItemId& parent, CSiteTreeNode* node) {
    for (const auto& child : node->children) {
        CSiteTreeNode* c = child.get();
        int image = imageFolderClosed;
        if (c->kind == CSiteTreeNode::SITE)
            image = imageServer;
        else if (c->kind == CSiteTreeNode::BOOKMARK)
            image = imageBookmark;
        const wxTreeItemId item = m_tree->AppendItem(parent, c->name, image, image, new CNodeItemData(c));
        // The closed picture was set on creation. These two calls add the open one for an expanded
        // folder, selected or not.
        if (c->kind == CSiteTreeNode::FOLDER || c->kind == CSiteTreeNode::ROOT) {
            m_tree->SetItemImage(item, imageFolder, wxTreeItemIcon_Expanded);
            m_tree->SetItemImage(item, imageFolder, wxTreeItemIcon_SelectedExpanded);
        }
        m_items[c] = item;
        AddItems(item, c);
    }
}

// Rebuilds the whole tree from the model and selects the given node, which may be null. Items held
// from before are invalid afterwards. Only the tree and the model's selection change; the page
// fields are not touched.
void CSiteManagerDialog::Refill(CSiteTreeNode* select) {
    // Deleting, expanding and selecting items below can raise tree events. While this is set, the
    // handlers ignore them, so the page is not stored into a wrong node and expanded flags are not
    // overwritten.
    m_refilling = true;
    m_tree->DeleteAllItems();
    m_items.clear();
    CSiteTreeNode* top = m_model.TopNode();
    // With predefined sites the top node merely holds several roots together, so its row is
    // hidden. Otherwise the top node is shown as the visible root.
    const bool hidden = m_model.PredefinedRoot() != nullptr;
    m_tree->SetWindowStyle(hidden ? (m_tree->GetWindowStyle() | wxTR_HIDE_ROOT)
                                  : (m_tree->GetWindowStyle() & ~static_cast<long>(wxTR_HIDE_ROOT)));
    const wxTreeItemId root = m_tree->AddRoot(top->name, imageFolderClosed, imageFolderClosed, new CNodeItemData(top));
    m_tree->SetItemImage(root, imageFolder, wxTreeItemIcon_Expanded);
    m_tree->SetItemImage(root, imageFolder, wxTreeItemIcon_SelectedExpanded);
    m_items[top] = root;
    AddItems(root, top);
    // Expand from the top down so that a closed parent hides an open child's items, as it does in the model.
    std::vector<CSiteTreeNode*> pending{top};
    while (!pending.empty()) {
        CSiteTreeNode* node = pending.back();
        pending.pop_back();
        // Nodes without children are skipped, as there is nothing to open, and so is a hidden top
        // node.
        if (node->expanded && !node->children.empty() && (node != top || !hidden))
            m_tree->Expand(m_items[node]);
        for (const auto& child : node->children)
            pending.push_back(child.get());
    }
    if (hidden)
        m_tree->Expand(root);
    // A node that is not in the new tree is not selected there. The lookup uses count, because
    // operator[] would add an empty item for it.
    if (select && m_items.count(select)) {
        m_tree->SelectItem(m_items[select]);
        m_tree->EnsureVisible(m_items[select]);
    }
    // Set directly, because OnSelChanged ignores the selection made above.
    m_model.Select(select);
    m_refilling = false;
}

// Copies the open or closed state from the tree into the nodes. It has to run while m_items still
// matches the tree and its nodes exist, that is, before entries are deleted. Nodes without
// children keep their flag, since the tree would report them as closed.
void CSiteManagerDialog::SyncExpandedStates() {
    for (auto& [node, item] : m_items) {
        if (!node->children.empty() && node != m_model.TopNode())
            node->expanded = m_tree->IsExpanded(item);
    }
}

// Scrolls to the node's item and selects it, then optionally starts editing its label. This can
// raise the selection events, and a node without an item is ignored.
void CSiteManagerDialog::SelectNode(CSiteTreeNode* node, bool edit) {
    auto found = m_items.find(node);
    if (found == m_items.end())
        return;
    m_tree->EnsureVisible(found->second);
    m_tree->SelectItem(found->second);
    if (edit)
        m_tree->EditLabel(found->second);
}

// Called by the drop target while OnBeginDrag is still inside DoDragDrop, so m_dragged is set.
// True means that the model has changed, although the tree shows it only after the deferred
// rebuild.
bool CSiteManagerDialog::DropOnto(CSiteTreeNode* target, bool copy) {
    // Saved before the move, so that the later Refill opens the same branches again.
    SyncExpandedStates();
    CSiteTreeNode* moved = nullptr;
    switch (m_model.MoveItems(m_dragged, target, copy, &moved)) {
    case CSiteTreeModel::MoveResult::ok:
        // Rebuilding the tree inside the drag would pull the items from under the toolkit.
        CallAfter([this, moved] {
            Refill(moved);
            ShowSelectedItem();
        });
        return true;
    // A name clash is the one refusal explained to the user. Others end silently as a rejected
    // drop.
    case CSiteTreeModel::MoveResult::duplicate:
        wxMessageBox(_("An item with the same name as the dragged item already exists at the target location."),
                     _("Failed to copy or move sites"), wxICON_INFORMATION);
        return false;
    default:
        return false;
    }
}

// Collects the raw contents of the site page without judging them. Verify checks such a copy and
// StoreSelectedItem writes one into the site.
CSitePageValues CSiteManagerDialog::ReadSitePage() const {
    CSitePageValues values;
    values.host = Control<wxTextCtrl>("ID_HOST")->GetValue();
    values.port = Control<wxTextCtrl>("ID_PORT")->GetValue();
    values.protocolEntry = Control<wxChoice>("ID_PROTOCOL")->GetSelection();
    values.encryptionEntry = Control<wxChoice>("ID_ENCRYPTION")->GetSelection();
    values.bypassProxy = Control<wxCheckBox>("ID_BYPASSPROXY")->GetValue();
    values.logonType = CServerRecord::GetLogonTypeFromName(Control<wxChoice>("ID_LOGONTYPE")->GetStringSelection());
    values.user = Control<wxTextCtrl>("ID_USER")->GetValue();
    values.pass = Control<wxTextCtrl>("ID_PASS")->GetValue();
    values.account = Control<wxTextCtrl>("ID_ACCOUNT")->GetValue();
    values.comments = Control<wxTextCtrl>("ID_COMMENTS")->GetValue();
    values.serverType = CServerRecord::GetServerTypeFromName(Control<wxChoice>("ID_SERVERTYPE")->GetStringSelection());
    values.localDir = Control<wxTextCtrl>("ID_LOCALDIR")->GetValue();
    values.remoteDir = Control<wxTextCtrl>("ID_REMOTEDIR")->GetValue();
    values.sync = Control<wxCheckBox>("ID_SYNC")->GetValue();
    values.timezoneHours = Control<wxSpinCtrl>("ID_TIMEZONE_HOURS")->GetValue();
    values.timezoneMinutes = Control<wxSpinCtrl>("ID_TIMEZONE_MINUTES")->GetValue();
    // Three radio buttons become one number: active is 1, passive is 2, and neither gives 0 for
    // the default. WriteSitePage maps the numbers back the same way.
    values.transferMode = Control<wxRadioButton>("ID_TRANSFERMODE_ACTIVE")->GetValue()
                              ? 1
                              : (Control<wxRadioButton>("ID_TRANSFERMODE_PASSIVE")->GetValue() ? 2 : 0);
    values.limitMultiple = Control<wxCheckBox>("ID_LIMITMULTIPLE")->GetValue();
    values.maxMultiple = Control<wxSpinCtrl>("ID_MAXMULTIPLE")->GetValue();
    // The same scheme as above: UTF-8 is 1, custom is 2, and automatic is the remaining 0.
    values.charset = Control<wxRadioButton>("ID_CHARSET_UTF8")->GetValue()
                         ? 1
                         : (Control<wxRadioButton>("ID_CHARSET_CUSTOM")->GetValue() ? 2 : 0);
    values.encoding = Control<wxTextCtrl>("ID_ENCODING")->GetValue();
    return values;
}

// The counterpart of ReadSitePage: a field added to one has to be added to the other, or its value
// is lost when an entry is shown and stored. Text is set with ChangeValue, which raises no text
// event.
void CSiteManagerDialog::WriteSitePage(const CSitePageValues& values) {
    Control<wxTextCtrl>("ID_HOST")->ChangeValue(values.host);
    Control<wxTextCtrl>("ID_PORT")->ChangeValue(values.port);
    Control<wxChoice>("ID_PROTOCOL")->SetSelection(values.protocolEntry);
    Control<wxChoice>("ID_ENCRYPTION")->SetSelection(values.encryptionEntry);
    Control<wxCheckBox>("ID_BYPASSPROXY")->SetValue(values.bypassProxy);
    Control<wxChoice>("ID_LOGONTYPE")->SetStringSelection(CServerRecord::GetLogonTypeName(values.logonType));
    Control<wxTextCtrl>("ID_USER")->ChangeValue(values.user);
    Control<wxTextCtrl>("ID_PASS")->ChangeValue(values.pass);
    Control<wxTextCtrl>("ID_ACCOUNT")->ChangeValue(values.account);
    Control<wxTextCtrl>("ID_COMMENTS")->ChangeValue(values.comments);
    Control<wxChoice>("ID_SERVERTYPE")->SetSelection(values.serverType);
    Control<wxTextCtrl>("ID_LOCALDIR")->ChangeValue(values.localDir);
    Control<wxTextCtrl>("ID_REMOTEDIR")->ChangeValue(values.remoteDir);
    Control<wxCheckBox>("ID_SYNC")->SetValue(values.sync);
    Control<wxSpinCtrl>("ID_TIMEZONE_HOURS")->SetValue(values.timezoneHours);
    Control<wxSpinCtrl>("ID_TIMEZONE_MINUTES")->SetValue(values.timezoneMinutes);
    const char* mode = values.transferMode == 1   ? "ID_TRANSFERMODE_ACTIVE"
                       : values.transferMode == 2 ? "ID_TRANSFERMODE_PASSIVE"
                                                  : "ID_TRANSFERMODE_DEFAULT";
    // Only the chosen button is set; the toolkit clears the others of the same radio group. An
    // unknown number falls back to the default button.
    Control<wxRadioButton>(mode)->SetValue(true);
    Control<wxCheckBox>("ID_LIMITMULTIPLE")->SetValue(values.limitMultiple);
    Control<wxSpinCtrl>("ID_MAXMULTIPLE")->SetValue(values.maxMultiple);
    const char* charset =
        values.charset == 1 ? "ID_CHARSET_UTF8" : (values.charset == 2 ? "ID_CHARSET_CUSTOM" : "ID_CHARSET_AUTO");
    Control<wxRadioButton>(charset)->SetValue(true);
    Control<wxTextCtrl>("ID_ENCODING")->ChangeValue(values.encoding);
}

// Enables the page for an editable site or disables it for a predefined one or a folder. Fields
// that depend on another field are left out of the list and decided below from the values.
void CSiteManagerDialog::SetSitePageEnabled(bool enabled, const CSitePageValues& values) {
    for (const char* name : {"ID_HOST",
                             "ID_PORT",
                             "ID_PROTOCOL",
                             "ID_ENCRYPTION",
                             "ID_LOGONTYPE",
                             "ID_COMMENTS",
                             "ID_SERVERTYPE",
                             "ID_LOCALDIR",
                             "ID_REMOTEDIR",
                             "ID_SYNC",
                             "ID_TIMEZONE_HOURS",
                             "ID_TIMEZONE_MINUTES",
                             "ID_TRANSFERMODE_DEFAULT",
                             "ID_TRANSFERMODE_ACTIVE",
                             "ID_TRANSFERMODE_PASSIVE",
                             "ID_LIMITMULTIPLE",
                             "ID_CHARSET_AUTO",
                             "ID_CHARSET_UTF8",
                             "ID_CHARSET_CUSTOM",
                             "ID_BYPASSPROXY",
                             "ID_BROWSE"})
        FindWindow(XRCID(name))->Enable(enabled);
    // Dependent fields need both the page and their own condition. For a normal logon the user and
    // password are open while the account stays closed; an anonymous logon closes all three.
    Control<wxSpinCtrl>("ID_MAXMULTIPLE")->Enable(enabled && values.limitMultiple);
    Control<wxTextCtrl>("ID_USER")->Enable(enabled && values.logonType != ANONYMOUS);
    Control<wxTextCtrl>("ID_PASS")->Enable(enabled && (values.logonType == NORMAL || values.logonType == ACCOUNT));
    Control<wxTextCtrl>("ID_ACCOUNT")->Enable(enabled && values.logonType == ACCOUNT);
    Control<wxTextCtrl>("ID_ENCODING")->Enable(enabled && values.charset == 2);
    // Entry 1 is SFTP, for which the FTP encryption choice has no meaning. This overrides what the
    // loop above set for it.
    const bool sftp = values.protocolEntry == 1;
    Control<wxChoice>("ID_ENCRYPTION")->Enable(enabled && !sftp);
    FindWindow(XRCID("ID_ENCRYPTION_DESC"))->Enable(enabled && !sftp);
}

// Brings the notebooks, buttons and fields in line with the model's selection. It overwrites the
// fields, so edits worth keeping have to be stored first. There is one branch each for a bookmark,
// a site, and a folder or nothing.
void CSiteManagerDialog::ShowSelectedItem() {
    CSiteTreeNode* node = m_model.Selected();
    const bool predefined = node && m_model.IsPredefined(node);
    auto enable = [this](const char* name, bool on) { FindWindow(XRCID(name))->Enable(on); };

    if (node && node->kind == CSiteTreeNode::BOOKMARK) {
        m_siteNotebook->Hide();
        m_bookmarkNotebook->Show();
        // Hiding and showing does not move anything by itself; the layout gives the visible
        // notebook the space.
        m_siteNotebook->GetContainingSizer()->Layout();
        for (const char* name : {"ID_RENAME", "ID_DELETE", "ID_NEWFOLDER", "ID_NEWSITE", "ID_NEWBOOKMARK"})
            enable(name, !predefined);
        enable("ID_COPY", !predefined);
        enable("ID_CONNECT", true);
        const CBookmarkPageValues values = CSiteManagerPageLogic::ShowBookmark(*node->data);
        Control<wxTextCtrl>("ID_BOOKMARK_LOCALDIR")->ChangeValue(values.localDir);
        Control<wxTextCtrl>("ID_BOOKMARK_REMOTEDIR")->ChangeValue(values.remoteDir);
        Control<wxCheckBox>("ID_BOOKMARK_SYNC")->SetValue(values.sync);
        for (const char* name :
             {"ID_BOOKMARK_LOCALDIR", "ID_BOOKMARK_REMOTEDIR", "ID_BOOKMARK_SYNC", "ID_BOOKMARK_BROWSE"})
            enable(name, !predefined);
    } else if (node && node->kind == CSiteTreeNode::SITE) {
        m_bookmarkNotebook->Hide();
        m_siteNotebook->Show();
        m_siteNotebook->GetContainingSizer()->Layout();
        for (const char* name : {"ID_RENAME", "ID_DELETE", "ID_NEWFOLDER", "ID_NEWSITE", "ID_NEWBOOKMARK"})
            enable(name, !predefined);
        // Unlike for a bookmark, copying is offered for a predefined site too. The entry itself
        // stays unchanged by it.
        enable("ID_COPY", true);
        enable("ID_CONNECT", true);
        // The folder branch disables the whole notebook, so it has to be enabled again before
        // single fields can take effect.
        m_siteNotebook->Enable();
        const CSitePageValues values = CSiteManagerPageLogic::ShowSite(*node->Site());
        WriteSitePage(values);
        SetSitePageEnabled(!predefined, values);
        SetDefaultItem(FindWindow(XRCID("ID_CONNECT")));
    } else {
        m_bookmarkNotebook->Hide();
        m_siteNotebook->Show();
        m_siteNotebook->GetContainingSizer()->Layout();
        // Roots and predefined folders can be neither renamed nor deleted. New entries are still
        // allowed in the user's own root, as that depends on predefined alone.
        const bool fixed = !node || m_model.IsRootItem(node) || predefined;
        enable("ID_RENAME", !fixed);
        enable("ID_DELETE", !fixed);
        enable("ID_COPY", false);
        enable("ID_NEWFOLDER", node && !predefined);
        enable("ID_NEWSITE", node && !predefined);
        enable("ID_NEWBOOKMARK", false);
        enable("ID_CONNECT", false);
        // Default values clear the page, so that a folder does not show the fields of the site
        // selected before.
        CSitePageValues empty;
        WriteSitePage(empty);
        SetSitePageEnabled(false, empty);
        m_siteNotebook->Enable(false);
        SetDefaultItem(FindWindow(wxID_OK));
    }
    // A control that was just disabled would keep the focus and swallow the keyboard input. Focus
    // in other windows is left alone.
    wxWindow* focus = FindFocus();
    if (focus && !focus->IsEnabled() && wxGetTopLevelParent(focus) == this)
        FindWindow(wxID_OK)->SetFocus();
}

// Checks the page of the selected entry and reports the first problem. Folders and an empty
// selection pass, as they have no page. It may rewrite host, port, protocol and encryption on the
// page, but it does not store anything in the model; StoreSelectedItem does that.
bool CSiteManagerDialog::Verify() {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || !node->HasData())
        return true;
    CSiteManagerPageLogic::Check check;
    if (node->kind == CSiteTreeNode::SITE) {
        CSitePageValues values = ReadSitePage();
        check = CSiteManagerPageLogic::VerifySite(values, m_model.IsPredefined(node), OptionNumber(OPTION_DEFAULT_KIOSKMODE));
        // Once the host parsed, the page shows it as parsed: host, port and protocol.
        const std::string focus = check.focus;
        // When the check failed at the host or the logon type, the fields stay as typed for the
        // user to correct.
        if (check.ok || (focus != "ID_HOST" && focus != "ID_LOGONTYPE")) {
            Control<wxTextCtrl>("ID_HOST")->ChangeValue(values.host);
            Control<wxTextCtrl>("ID_PORT")->ChangeValue(values.port);
            Control<wxChoice>("ID_PROTOCOL")->SetSelection(values.protocolEntry);
            Control<wxChoice>("ID_ENCRYPTION")->SetSelection(values.encryptionEntry);
        }
    } else {
        // A bookmark's remote path is checked by the server type of its site, the parent node.
        // Without a site the check fails without a message.
        const CSiteManagerItemData_Site* site = node->parent ? node->parent->Site() : nullptr;
        if (!site)
            return false;
        CBookmarkPageValues values;
        values.localDir = Control<wxTextCtrl>("ID_BOOKMARK_LOCALDIR")->GetValue();
        values.remoteDir = Control<wxTextCtrl>("ID_BOOKMARK_REMOTEDIR")->GetValue();
        values.sync = Control<wxCheckBox>("ID_BOOKMARK_SYNC")->GetValue();
        check = CSiteManagerPageLogic::VerifyBookmark(values, site->m_server.GetType());
    }
    if (check.ok)
        return true;
    // The focus is set before the message box opens, so that the user returns to the field in
    // question after closing it.
    if (wxWindow* focus = FindWindow(XRCID(check.focus)))
        focus->SetFocus();
    wxMessageBox(check.message, _("Site Manager - Invalid data"), wxICON_EXCLAMATION, this);
    return false;
}

// Writes the page into the selected node. It does not validate, so Verify has to succeed first.
// False means that there was nothing to store into: no selection, a folder, or a bookmark without
// a site.
bool CSiteManagerDialog::StoreSelectedItem() {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || !node->HasData())
        return false;
    // Predefined entries are never changed. True is still returned, because OnCopySite continues
    // only then and may copy such an entry.
    if (m_model.IsPredefined(node))
        return true;
    if (node->kind == CSiteTreeNode::SITE) {
        CSiteManagerPageLogic::StoreSite(ReadSitePage(), *node->Site(), node->name);
        return true;
    }
    const CSiteManagerItemData_Site* site = node->parent ? node->parent->Site() : nullptr;
    if (!site)
        return false;
    CBookmarkPageValues values;
    values.localDir = Control<wxTextCtrl>("ID_BOOKMARK_LOCALDIR")->GetValue();
    values.remoteDir = Control<wxTextCtrl>("ID_BOOKMARK_REMOTEDIR")->GetValue();
    values.sync = Control<wxCheckBox>("ID_BOOKMARK_SYNC")->GetValue();
    CSiteManagerPageLogic::StoreBookmark(values, site->m_server.GetType(), *node->data);
    return true;
}

// True also covers the case where nothing was written on purpose, so it does not prove that the
// file changed.
bool CSiteManagerDialog::Save() {
    // Without the instance lock another site manager owns the file: this one writes nothing.
    if (!m_instanceLock)
        return true;
    // The expanded flags belong to the nodes, so they are updated before the model is written.
    SyncExpandedStates();
    return m_model.Save();
}

// Invalid input keeps the dialog open. Otherwise the order is store, save, remember, close, so
// that the file includes the last page edits.
void CSiteManagerDialog::OnOK(wxCommandEvent&) {
    if (!Verify())
        return;
    StoreSelectedItem();
    // A file that could not be written was reported by name; the dialog closes all the same.
    Save();
    m_model.RememberLastSelected();
    EndModal(wxID_OK);
}

// No check and no save: changes that are only in the model are left unwritten.
void CSiteManagerDialog::OnCancel(wxCommandEvent&) {
    EndModal(wxID_CANCEL);
}

// Works like OnOK but ends with wxID_YES, by which the caller can tell connecting from merely
// closing. A folder or an invalid page only sounds the bell.
void CSiteManagerDialog::OnConnect(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node)
        return;
    if (!node->HasData() || !Verify()) {
        wxBell();
        return;
    }
    StoreSelectedItem();
    Save();
    m_model.RememberLastSelected();
    EndModal(wxID_YES);
}

// A double click or Enter on a site or bookmark connects. For a folder the event is passed on, so
// that the tree can do its default action.
void CSiteManagerDialog::OnItemActivated(wxTreeEvent& event) {
    CSiteTreeNode* node = m_model.Selected();
    if (node && node->HasData()) {
        // OnConnect ignores its argument, so an empty event is enough.
        wxCommandEvent command;
        OnConnect(command);
    } else
        event.Skip();
}

void CSiteManagerDialog::OnItemExpanded(wxTreeEvent& event) {
    // Events raised by Refill are ignored, since the nodes are the source there and must not be
    // changed by half-built items.
    if (CSiteTreeNode* node = NodeOf(event.GetItem()); node && !m_refilling)
        node->expanded = m_tree->IsExpanded(event.GetItem());
}

// The last moment at which the page still belongs to the old selection. Invalid input vetoes the
// change; valid input is stored before OnSelChanged replaces the page.
void CSiteManagerDialog::OnSelChanging(wxTreeEvent& event) {
    // During a rebuild or a deletion the old node may be gone, so its page must be neither checked
    // nor stored.
    if (m_refilling || m_deleting)
        return;
    if (!Verify()) {
        event.Veto();
        return;
    }
    StoreSelectedItem();
}

// The model follows the tree first, because ShowSelectedItem reads the selection from the model.
void CSiteManagerDialog::OnSelChanged(wxTreeEvent& event) {
    if (m_refilling)
        return;
    m_model.Select(NodeOf(event.GetItem()));
    ShowSelectedItem();
}

// F2 starts renaming as the button does and is consumed. Other keys are passed on, or typing in
// the fields would stop working.
void CSiteManagerDialog::OnCharHook(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_F2) {
        wxCommandEvent command;
        OnRename(command);
        return;
    }
    event.Skip();
}

namespace {

// Climbs from a bookmark over its site to the folder or root that holds it. A folder is returned
// as it is, and null stays null.
CSiteTreeNode* NearestFolder(CSiteTreeNode* node) {
    while (node && node->HasData())
        node = node->parent;
    return node;
}

} // namespace

// The new site goes into the folder nearest to the selection. The current page is checked and
// stored first, because Refill and ShowSelectedItem replace it.
void CSiteManagerDialog::OnNewSite(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || m_model.IsPredefined(node) || !Verify())
        return;
    StoreSelectedItem();
    // The expanded states are taken before the node is added, while tree and model still match.
    SyncExpandedStates();
    CSiteTreeNode* added = m_model.AddNewSite(NearestFolder(node), CServerRecord(), false);
    Refill(added);
    // Refill suppresses the selection events, so the page has to be refreshed by hand before the
    // label is opened for editing.
    ShowSelectedItem();
    SelectNode(added, true);
}

// Follows the same steps as OnNewSite. With a site or bookmark selected, the folder is created
// beside that site and not inside it.
void CSiteManagerDialog::OnNewFolder(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || m_model.IsPredefined(node) || !Verify())
        return;
    StoreSelectedItem();
    SyncExpandedStates();
    CSiteTreeNode* added = m_model.AddNewFolder(NearestFolder(node));
    Refill(added);
    ShowSelectedItem();
    SelectNode(added, true);
}

// Needs a selected site or one of its bookmarks; a folder has nowhere to put a bookmark.
void CSiteManagerDialog::OnNewBookmark(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || m_model.IsPredefined(node) || !node->HasData() || !Verify())
        return;
    StoreSelectedItem();
    SyncExpandedStates();
    // With a bookmark selected, the new one becomes its sibling under the same site.
    CSiteTreeNode* site = node->kind == CSiteTreeNode::BOOKMARK ? node->parent : node;
    // Set after SyncExpandedStates, which would overwrite the flag with a closed tree state.
    // Refill then opens the site and the new bookmark is visible.
    site->expanded = true;
    CSiteTreeNode* added = m_model.AddNewBookmark(site);
    Refill(added);
    ShowSelectedItem();
    SelectNode(added, true);
}

// Only opens the label for editing; the new name is handled in OnEndLabelEdit.
void CSiteManagerDialog::OnRename(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || m_model.IsRootItem(node) || m_model.IsPredefined(node))
        return;
    SelectNode(node, true);
}

// The tree can also start an edit by itself, by a click on a label, so the limits of OnRename are
// repeated here.
void CSiteManagerDialog::OnBeginLabelEdit(wxTreeEvent& event) {
    CSiteTreeNode* node = NodeOf(event.GetItem());
    // Editing another item than the selected one would leave the current page, so that page has to
    // be valid first.
    if (node != m_model.Selected() && !Verify()) {
        event.Veto();
        return;
    }
    if (!node || m_model.IsRootItem(node) || m_model.IsPredefined(node))
        event.Veto();
}

// Passes the typed name to the model, which decides whether it is acceptable. A cancelled edit
// changes nothing.
void CSiteManagerDialog::OnEndLabelEdit(wxTreeEvent& event) {
    if (event.IsEditCancelled())
        return;
    CSiteTreeNode* node = NodeOf(event.GetItem());
    if (node != m_model.Selected() && !Verify()) {
        event.Veto();
        return;
    }
    // The tree takes the new label only after this handler; the model is changed and the tree rebuilt later.
    event.Veto();
    switch (m_model.Rename(node, event.GetLabel())) {
    case CSiteTreeModel::RenameResult::ok:
        // Runs after the tree has finished the edit, when its items may be deleted. The expanded
        // states are read there, just before the rebuild.
        CallAfter([this, node] {
            SyncExpandedStates();
            Refill(node);
            ShowSelectedItem();
        });
        break;
    case CSiteTreeModel::RenameResult::duplicate:
        wxMessageBox(_("Name already exists"), _("Cannot rename entry"), wxICON_EXCLAMATION, this);
        break;
    case CSiteTreeModel::RenameResult::empty:
        wxMessageBox(_("The name of an entry cannot be empty."), _("Cannot rename entry"), wxICON_EXCLAMATION, this);
        break;
    default:
        break;
    }
}

// Removes the selected entry after a confirmation. The page is neither checked nor stored, so an
// entry with invalid fields can be deleted too.
void CSiteManagerDialog::OnDelete(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || m_model.IsRootItem(node) || m_model.IsPredefined(node))
        return;
    CConditionalDialog question(this, CConditionalDialog::SiteManagerDelete, CConditionalDialog::Question);
    question.SetTitle(_("Delete Site Manager entry"));
    question.AddText(_("Do you really want to delete selected entry?"));
    if (!question.Run())
        return;
    // Has to come before the deletion, because m_items still points to the node that is about to
    // go.
    SyncExpandedStates();
    // Keeps OnSelChanging from checking and storing the page of the deleted entry until the tree
    // is rebuilt.
    m_deleting = true;
    m_model.Delete(node);
    // The node pointer is no longer usable here, so the selection is asked from the model again.
    Refill(m_model.Selected());
    m_deleting = false;
    ShowSelectedItem();
}

// The page is stored first, so that the copy contains the latest edits. For a predefined entry
// nothing is stored, yet the copy goes ahead.
void CSiteManagerDialog::OnCopySite(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || !node->HasData() || !Verify() || !StoreSelectedItem())
        return;
    SyncExpandedStates();
    // The model may refuse by returning null; the tree then stays as it is.
    CSiteTreeNode* copy = m_model.CopyEntry(node);
    if (!copy)
        return;
    Refill(copy);
    ShowSelectedItem();
    SelectNode(copy, true);
}

void CSiteManagerDialog::OnContextMenu(wxTreeEvent& event) {
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_SITEMANAGER"));
    if (!menu)
        return;
    // The menu acts on the clicked entry, which need not be the selected one. It is remembered
    // because the menu event carries no tree item.
    m_menuNode = NodeOf(event.GetItem());
    PopupMenu(menu.get());
}

// Writes the entry under the context menu into a new file chosen by the user. The site manager's
// own file and the instance lock are not involved, so this works without the lock too.
void CSiteManagerDialog::OnExportSelected(wxCommandEvent&) {
    if (!m_menuNode)
        return;
    wxFileDialog chooser(this, _("Select file for exported sites"), wxString(), L"sites.xml",
                         L"XML files (*.xml)|*.xml", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() != wxID_OK)
        return;
    SyncExpandedStates();
    CXmlFile file{wxFileName(chooser.GetPath())};
    // The document starts empty, so an existing file is replaced and not merged; the chooser asks
    // before overwriting. The entries go below a "Servers" element, which the document owns after
    // linking.
    TiXmlElement* root = file.CreateEmptyDocument();
    auto* servers = new TiXmlElement("Servers");
    root->LinkEndChild(servers);
    m_model.SaveItem(servers, m_menuNode);
    wxString error;
    if (!file.Save(&error))
        wxMessageBox(wxString::Format(_("Could not write \"%s\", the selected sites could not be exported: %s"),
                                      file.GetFileName().GetFullPath(), error),
                     _("Error writing xml file"), wxICON_ERROR, this);
}

// Runs the whole drag with its own drop source instead of allowing the tree's built-in one, so the
// event is not accepted here.
void CSiteManagerDialog::OnBeginDrag(wxTreeEvent& event) {
    CSiteTreeNode* node = NodeOf(event.GetItem());
    // The page has to be valid before entries move. The top node and the user's own root cannot be
    // dragged.
    if (!Verify() || !node || node == m_model.TopNode() || node == m_model.OwnRoot())
        return;
    StoreSelectedItem();
    // The drop target asks for this node during the drag, as the data object does not name it.
    m_dragged = node;
    CSiteManagerDialogDataObject object;
    wxDropSource source(this);
    source.SetData(object);
    // Blocks until the drag ends, with DropOnto called from inside. Predefined entries can only be
    // copied, while others move unless the user asks for a copy.
    source.DoDragDrop(m_model.IsPredefined(node) ? wxDrag_CopyOnly : wxDrag_DefaultMove);
    // Cleared at once, so that a later drag from elsewhere is not taken for this one.
    m_dragged = nullptr;
}

// Adjusts the user and password fields to the new logon type while the site is still being edited.
// The model is not changed until the page is stored.
void CSiteManagerDialog::OnLogonTypeChanged(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || !node->HasData())
        return;
    const LogonTypeId type =
        CServerRecord::GetLogonTypeFromName(Control<wxChoice>("ID_LOGONTYPE")->GetStringSelection());
    if (const CSiteManagerItemData_Site* site = node->Site()) {
        // Only user and password are filled in and written back; the other values keep their
        // defaults and are not used for the page.
        CSitePageValues values;
        values.user = Control<wxTextCtrl>("ID_USER")->GetValue();
        values.pass = Control<wxTextCtrl>("ID_PASS")->GetValue();
        CSiteManagerPageLogic::ChangeLogonType(values, type, site->m_server);
        Control<wxTextCtrl>("ID_USER")->ChangeValue(values.user);
        Control<wxTextCtrl>("ID_PASS")->ChangeValue(values.pass);
    }
    // The same conditions as in SetSitePageEnabled, and both places have to change together.
    // Predefined sites do not get here, as their choice is disabled.
    Control<wxTextCtrl>("ID_USER")->Enable(type != ANONYMOUS);
    Control<wxTextCtrl>("ID_PASS")->Enable(type == NORMAL || type == ACCOUNT);
    Control<wxTextCtrl>("ID_ACCOUNT")->Enable(type == ACCOUNT);
}

// Keeps the encryption fields in step with the protocol, as SetSitePageEnabled does when a site is
// shown. The chosen encryption entry is kept, so switching back to FTP finds it again.
void CSiteManagerDialog::OnProtocolChanged(wxCommandEvent&) {
    const bool sftp = Control<wxChoice>("ID_PROTOCOL")->GetSelection() == 1;
    Control<wxChoice>("ID_ENCRYPTION")->Enable(!sftp);
    FindWindow(XRCID("ID_ENCRYPTION_DESC"))->Enable(!sftp);
}

// All three charset buttons lead here, and the state is read from the custom button. Its text is
// kept while disabled.
void CSiteManagerDialog::OnCharsetChanged(wxCommandEvent&) {
    Control<wxTextCtrl>("ID_ENCODING")->Enable(Control<wxRadioButton>("ID_CHARSET_CUSTOM")->GetValue());
}

// The number stays in the field when the limit is switched off; only editing it is blocked.
void CSiteManagerDialog::OnLimitMultipleChanged(wxCommandEvent&) {
    Control<wxSpinCtrl>("ID_MAXMULTIPLE")->Enable(Control<wxCheckBox>("ID_LIMITMULTIPLE")->GetValue());
}

// The chooser starts at the directory now in the field. The result goes into the field only and
// reaches the site with the next StoreSelectedItem.
void CSiteManagerDialog::OnBrowseLocalDir(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || !node->HasData())
        return;
    auto* field = Control<wxTextCtrl>("ID_LOCALDIR");
    wxDirDialog chooser(this, _("Choose the default local directory"), field->GetValue());
    if (chooser.ShowModal() == wxID_OK)
        field->ChangeValue(chooser.GetPath());
}

// Works like OnBrowseLocalDir on the bookmark page, and only while a bookmark is selected, since
// the field is hidden otherwise.
void CSiteManagerDialog::OnBrowseBookmarkLocalDir(wxCommandEvent&) {
    CSiteTreeNode* node = m_model.Selected();
    if (!node || node->kind != CSiteTreeNode::BOOKMARK)
        return;
    auto* field = Control<wxTextCtrl>("ID_BOOKMARK_LOCALDIR");
    wxDirDialog chooser(this, _("Choose the local directory"), field->GetValue());
    if (chooser.ShowModal() == wxID_OK)
        field->ChangeValue(chooser.GetPath());
}

// Reads from the model and not from the page, so it gives the values as last stored. OnConnect
// stores the page before it closes the dialog.
bool CSiteManagerDialog::GetSelectedSite(CSiteManagerItemData_Site& site) const {
    return m_model.GetSelectedSite(m_model.Selected(), site);
}

// Depends on the model's selection, which remains after the dialog has closed, for as long as the
// dialog object exists.
wxString CSiteManagerDialog::GetSelectedSitePath() const {
    return m_model.GetSitePath(m_model.Selected());
}
