/*
 * Shows the server's directories as a tree that follows the tab's listings, runs commands on one
 * directory, and takes part in drag and drop. State notifications reach ApplyListing, which builds
 * the items down to the listed directory and merges its subdirectories, while lower levels are
 * filled from the listing cache when they are expanded. A selection by the user goes the other way
 * and asks the state to change directory. m_busy marks the tree's own changes so that their events
 * do not come back as user actions. Commands work on m_contextItem, which is cleared when its item
 * is deleted.
 */
#include "panes/treeviews.h"

#include "app/inputdialog.h"
#include "app/localnames.h"
#include "app/messagebox.h"
#include "app/themeprovider.h"
#include "commands.h"
#include "directorylisting.h"
#include "filters/filtermanager.h"
#include "panes/chmoddialog.h"
#include "panes/dragdropmanager.h"
#include "panes/droppedfiles.h"
#include "panes/newdirectoryprefill.h"
#include "panes/remotedataobject.h"
#include "panes/remotetreelogic.h"
#include "panes/remoteurl.h"
#include "state/commandqueue.h"
#include "state/recursiveoperation.h"
#include "state/tabengine.h"

#include <wx/artprov.h>
#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/menu.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <list>
#include <vector>

namespace {

// A top-level item's root path; other items carry none.
class CItemData final : public wxTreeItemData {
public:
    // The tree control owns item data and deletes it with the item.
    explicit CItemData(const CServerPath& path) : m_path(path) {}
    CServerPath m_path;
};

// Listing flags that only say files changed: the tree has nothing to do for them.
constexpr std::uint32_t fileOnlyChanges =
    LISTING_FILE_ADDED | LISTING_FILE_REMOVED | LISTING_FILE_CHANGED | LISTING_CHANGED_UNKNOWN;

} // namespace

CRemoteTreeView::CRemoteTreeView(wxWindow* parent, wxWindowID id, CContextState* state, CQueueView*)
    : wxTreeCtrlEx(parent, id, wxDefaultPosition, wxDefaultSize,
                   wxTR_HIDE_ROOT | wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_EDIT_LABELS | wxTAB_TRAVERSAL |
                       wxBORDER_NONE),
      CSystemImageList(16), CStateEventHandler(state) {
    // The handlers for listings and filters end in ApplyListing and ReapplyFilters; see
    // HandleStateEvent.
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, true);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR_UPDATED, true);
    state->RegisterHandler(this, STATENOTIFY_FILTERS_CHANGED, true);

    // The root is hidden and has no label. Server roots hang below it as top-level items, and the
    // rest of the code relies on it being there.
    AddRoot(wxString());
    BuildImageList();

    Bind(wxEVT_TREE_ITEM_EXPANDING, &CRemoteTreeView::OnItemExpanding, this);
    Bind(wxEVT_TREE_SEL_CHANGED, &CRemoteTreeView::OnSelectionChanged, this);
    Bind(wxEVT_TREE_ITEM_ACTIVATED, &CRemoteTreeView::OnActivateItem, this);
    Bind(wxEVT_KEY_DOWN, &CRemoteTreeView::OnKeyDown, this);
    Bind(wxEVT_TREE_BEGIN_DRAG, &CRemoteTreeView::OnBeginDrag, this);
    Bind(wxEVT_TREE_ITEM_MENU, &CRemoteTreeView::OnContextMenu, this);
    Bind(wxEVT_RIGHT_DOWN, &CRemoteTreeView::OnRightDown, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { ChmodContextItem(); }, XRCID("ID_CHMOD"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DownloadContextItem(false); }, XRCID("ID_DOWNLOAD"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DownloadContextItem(true); }, XRCID("ID_ADDTOQUEUE"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { DeleteContextItem(); }, XRCID("ID_DELETE"));
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { RenameContextItem(); }, XRCID("ID_RENAME"));
    Bind(wxEVT_TREE_BEGIN_LABEL_EDIT, &CRemoteTreeView::OnBeginLabelEdit, this);
    Bind(wxEVT_TREE_END_LABEL_EDIT, &CRemoteTreeView::OnEndLabelEdit, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { MkdirInContextItem(); }, XRCID("ID_MKDIR"));
    Bind(wxEVT_CHAR, &CRemoteTreeView::OnChar, this);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { CopyContextItemUrl(); }, XRCID("ID_GETURL"));
    // The base class has a handler for the same event. OnItemDeleted skips the event so that the
    // base class still sees it and drops its highlight.
    Bind(wxEVT_TREE_DELETE_ITEM, &CRemoteTreeView::OnItemDeleted, this);

    // The window takes ownership of the drop target.
    SetDropTarget(new CRemoteTreeViewDropTarget(this));
    // The tree stays disabled until ApplyListing gets a listing.
    Enable(false);
}

CRemoteTreeView::~CRemoteTreeView() {
    // The tree's items go in a base class destructor, whose deletion events must not reach this object.
    Unbind(wxEVT_TREE_DELETE_ITEM, &CRemoteTreeView::OnItemDeleted, this);
    // The control merely borrows the image list that m_imageList owns, and the member is destroyed
    // before the base class runs its destructor.
    SetImageList(nullptr);
}

// Both listing notifications read the same listing. The first means that the tab changed
// directory, so the selection follows; the second is an update, which leaves the selection where
// it is.
void CRemoteTreeView::HandleStateEvent(CContextState* state, t_state_notification kind, const wxString&, const void*) {
    switch (kind) {
    case STATENOTIFY_REMOTE_DIR:
        ApplyListing(state->GetRemoteListing(), false);
        break;
    case STATENOTIFY_REMOTE_DIR_UPDATED:
        ApplyListing(state->GetRemoteListing(), true);
        break;
    case STATENOTIFY_FILTERS_CHANGED:
        ReapplyFilters();
        break;
    default:
        break;
    }
}

// Case decides only between names that are otherwise equal, so "a" and "A" stand together yet
// differ. The result is 0 just for identical names, and MergeChildren relies on that to recognise
// an item that stays.
int CRemoteTreeView::TreeComparisonOrder(const wxString& a, const wxString& b) {
    const int noCase = a.CmpNoCase(b);
    return noCase ? noCase : a.Cmp(b);
}

// SortChildren calls this. It has to give the same order as the sorted names in MergeChildren, or
// the merge would pair the wrong items.
int CRemoteTreeView::OnCompareItems(const wxTreeItemId& item1, const wxTreeItemId& item2) {
    return TreeComparisonOrder(GetItemText(item1), GetItemText(item2));
}

// Climbs to the top-level item, collecting labels, and then adds them to the path stored there:
// "b" below "a" below "/" gives "/a/b". The result is empty for no item, for the hidden root, and
// when a label cannot be added as a segment.
CServerPath CRemoteTreeView::ItemPath(const wxTreeItemId& item) const {
    if (!item)
        return CServerPath();
    std::list<wxString> segments;
    wxTreeItemId current = item;
    while (current && current != GetRootItem()) {
        // The cast holds because CItemData is the only kind of data this tree attaches to its
        // items.
        if (auto* data = static_cast<CItemData*>(GetItemData(current))) {
            CServerPath path = data->m_path;
            for (const wxString& segment : segments) {
                if (!path.AddSegment(segment))
                    return CServerPath();
            }
            return path;
        }
        segments.push_front(GetItemText(current));
        current = GetItemParent(current);
    }
    return CServerPath();
}

// False without a state or an engine as well as for a directory that is not cached, so callers
// treat these cases alike.
bool CRemoteTreeView::CacheLookup(const CServerPath& path, CDirListing& listing) const {
    CContextState* const state = State();
    CTabEngine* const engine = state ? state->GetTabEngine() : nullptr;
    return engine && engine->CacheLookup(path, listing) == 0;
}

// Asks the filters about an entry as a directory, so its size is passed as -1, and its time only
// when the listing has one.
bool CRemoteTreeView::IsVisible(const CDirListing& listing, unsigned int index, const CFilterManager& filter) const {
    const CDirentry& entry = listing[index];
    return !filter.IsItemFiltered(entry.name, listing.m_path.GetPath(), true, -1, false, 0,
                                  entry.has_date() ? &entry.time : nullptr);
}

bool CRemoteTreeView::HasVisibleSubdirectories(const CDirListing& listing, const CFilterManager& filter) const {
    if (!listing.HasDirs())
        return false;
    // Without enabled filters one directory is enough, which saves going through the entries.
    if (!filter.HasEnabledFilters())
        return true;
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        if (listing[i].is_dir() && IsVisible(listing, i, filter))
            return true;
    }
    return false;
}

// Climbs from the selection, so the answer is true for the selected item itself and for each item
// above it.
bool CRemoteTreeView::HoldsSelection(const wxTreeItemId& item) const {
    for (wxTreeItemId current = GetSelection(); current; current = GetItemParent(current)) {
        if (current == item)
            return true;
    }
    return false;
}

// Restores the old value of m_busy instead of clearing it: ApplyListing calls this with the flag
// set and still needs it afterwards.
void CRemoteTreeView::DeleteItem(const wxTreeItemId& item) {
    // Deleting the selection moves it; that is the tree's own doing, not the user's.
    const bool busy = m_busy;
    m_busy = true;
    Delete(item);
    m_busy = busy;
}

// The numbers are positions in the list from BuildImageList: 0 and 2 are the closed and open
// folder, 1 and 3 the same with the mark for a directory that has no cached listing.
void CRemoteTreeView::SetFolderImages(const wxTreeItemId& item, bool unlisted) {
    const int normal = unlisted ? 1 : 0;
    const int opened = unlisted ? 3 : 2;
    // AppendItem sets just the normal and the selected image. Testing the expanded one as well
    // makes sure that a new item gets its remaining images.
    if (GetItemImage(item, wxTreeItemIcon_Normal) == normal && GetItemImage(item, wxTreeItemIcon_Expanded) == normal)
        return;
    SetItemImage(item, normal, wxTreeItemIcon_Normal);
    SetItemImage(item, opened, wxTreeItemIcon_Selected);
    SetItemImage(item, normal, wxTreeItemIcon_Expanded);
    SetItemImage(item, opened, wxTreeItemIcon_SelectedExpanded);
}

// Brings the tree in line with a listing, or empties it when there is none. m_busy is set
// throughout, because deleting, expanding and selecting items raise the same events as the user
// does; each way out clears it again.
void CRemoteTreeView::ApplyListing(const std::shared_ptr<CDirListing>& listing, bool updated) {
    const bool select = !updated;
    m_busy = true;

    if (!listing) {
        // The remembered item goes with the others, so its id must not be kept.
        m_expandAfterList = wxTreeItemId();
        DeleteAllItems();
        // The hidden root was deleted too, and EnsurePathItems needs it for the next listing.
        AddRoot(wxString());
        m_busy = false;
        if (HasFocus()) {
            // The focus moves on, as a disabled window cannot keep it.
            wxNavigationKeyEvent* navigation = new wxNavigationKeyEvent;
            navigation->SetDirection(true);
            navigation->SetFromTab(true);
            navigation->SetEventObject(this);
            // QueueEvent takes ownership of the event, and it is handled after this method has
            // returned.
            GetEventHandler()->QueueEvent(navigation);
        }
        Enable(false);
        m_contextItem = wxTreeItemId();
        return;
    }

    Enable(true);
    // Holds when flags are set and none lies outside the file flags: an added file alone ends
    // here, an added file together with a directory change does not. Flags of zero go on.
    if (listing->m_flags && !(listing->m_flags & ~fileOnlyChanges)) {
        m_busy = false;
        return;
    }

    // Each Freeze needs its Thaw, also on the early return below.
    Freeze();
    const wxTreeItemId item = EnsurePathItems(listing->m_path, select);
    if (!item) {
        m_busy = false;
        Thaw();
        return;
    }

    // A collapsed item needs only its expand button. Its old children give way to a placeholder
    // with an empty label, and OnItemExpanding fetches the real ones from the cache. Filters
    // decide whether there is anything to expand to.
    if (!IsExpanded(item) && item != m_expandAfterList) {
        DeleteChildren(item);
        if (HasVisibleSubdirectories(*listing, CFilterManager()))
            AppendItem(item, wxString());
    } else {
        // An open item, or one the user activated, shows its children at once. Expand raises
        // OnItemExpanding, which returns early because of m_busy.
        MergeChildren(item, *listing, select);
        if (item == m_expandAfterList)
            Expand(item);
    }
    // The wish to expand holds for one listing only, and is dropped before the selection below
    // raises its event.
    m_expandAfterList = wxTreeItemId();
    SetFolderImages(item, false);
    Thaw();

    // The selection event must not start another listing of the directory that has just arrived;
    // m_busy and the base class's flag both stop it.
    if (select)
        SafeSelectItem(item);
    else
        Refresh();
    m_busy = false;
}

// Runs later from the event loop, and asks for the selection then, so a change made in between is
// respected.
void CRemoteTreeView::ShowSelection() {
    CallAfter([this]() {
        const wxTreeItemId selected = GetSelection();
        if (selected.IsOk())
            EnsureVisible(selected);
    });
}

// Makes sure that an item exists for each level of path and returns the last one. The first loop
// climbs to the root: "/a/b" gives the segments "/", "a" and "b", and path is left at the root.
// The second loop goes down again, with path following the current level. The caller sets m_busy,
// as items are deleted and expanded on the way.
wxTreeItemId CRemoteTreeView::EnsurePathItems(CServerPath path, bool expand) {
    std::vector<wxString> segments;
    while (path.HasParent()) {
        segments.insert(segments.begin(), path.GetLastSegment());
        path = path.GetParent();
    }
    segments.insert(segments.begin(), path.GetPath());

    wxTreeItemId parent = GetRootItem();
    for (size_t i = 0; i < segments.size(); ++i) {
        const wxString& segment = segments[i];
        wxTreeItemIdValue cookie;
        wxTreeItemId child = GetFirstChild(parent, cookie);
        // The placeholder would otherwise stay beside the real directories.
        if (child && GetItemText(child).empty())
            DeleteItem(child);
        // Shows the neighbours the cache knows, not just the one directory on the way. The hidden
        // root has no path and is left out.
        if (parent != GetRootItem())
            FillFromCache(parent);

        // Starts again with the first child, since filling from the cache may have deleted or
        // added items.
        for (child = GetFirstChild(parent, cookie); child; child = GetNextChild(parent, cookie)) {
            if (GetItemText(child) == segment)
                break;
        }
        if (!child) {
            CDirListing cached;
            const bool found = CacheLookup(path, cached);
            // Added even when the parent's cached listing lacks the directory or a filter hides
            // it, because the tab is there. The first level alone gets the root path as its data.
            child = AppendItem(parent, segment, found ? 0 : 1, found ? 2 : 3, i == 0 ? new CItemData(path) : nullptr);
            SetFolderImages(child, !found);
            SortChildren(parent);
            if (i + 1 < segments.size()) {
                // After a failed lookup the level starts without children, and the next round adds
                // the one on the way.
                if (!found)
                    cached = CDirListing();
                // FillChildren builds the paths of the children from the listing's own path.
                cached.m_path = path;
                FillChildren(child, cached);
            }
        }
        // Expanded once the child exists, since an item without children cannot open. The hidden
        // root is left alone.
        if (expand && i > 0)
            Expand(parent);

        parent = child;
        // Keeps path at the level of the next segment; after the last one it stays at the full
        // path.
        if (i + 1 < segments.size())
            path.AddSegment(segments[i + 1]);
    }
    return parent;
}

// Adds one directory with the images that tell whether it is cached. It gets a placeholder, and so
// an expand button, only when its cached listing has visible subdirectories. The caller has to
// sort afterwards.
void CRemoteTreeView::AppendDirectory(const wxTreeItemId& parent, const CServerPath& parentPath, const wxString& name) {
    CServerPath path = parentPath;
    CDirListing sub;
    const bool found = path.AddSegment(name) && CacheLookup(path, sub);
    const wxTreeItemId child = AppendItem(parent, name, found ? 0 : 1, found ? 2 : 3);
    SetFolderImages(child, !found);
    if (found && HasVisibleSubdirectories(sub, CFilterManager()))
        AppendItem(child, wxString());
}

// Replaces whatever the item had, the placeholder included, with the visible directories of the
// listing, then sorts them into the tree's own order.
void CRemoteTreeView::FillChildren(const wxTreeItemId& item, const CDirListing& listing) {
    DeleteChildren(item);
    const CFilterManager filter;
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        if (listing[i].is_dir() && IsVisible(listing, i, filter))
            AppendDirectory(item, listing.m_path, listing[i].name);
    }
    SortChildren(item);
}

// Changes the children to match the listing while keeping the items that stay, with their expanded
// state and their own children. select says that the caller moves the selection afterwards, so
// items holding it may go too.
void CRemoteTreeView::MergeChildren(const wxTreeItemId& item, const CDirListing& listing, bool select) {
    SetFolderImages(item, false);
    wxTreeItemIdValue cookie;
    wxTreeItemId child = GetFirstChild(item, cookie);
    // With no children, or just the placeholder, there is nothing to keep.
    if (!child || GetItemText(child).empty()) {
        FillChildren(item, listing);
        return;
    }

    const CFilterManager filter;
    std::vector<wxString> names;
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        if (listing[i].is_dir() && IsVisible(listing, i, filter))
            names.push_back(listing[i].name);
    }
    // The walk below needs names and items in the same order, so this uses the comparison of
    // OnCompareItems.
    std::sort(names.begin(), names.end(),
              [](const wxString& a, const wxString& b) { return TreeComparisonOrder(a, b) < 0; });

    // Both lists run from their ends, so that items that stay are never touched.
    auto name = names.rbegin();
    // Items a, c, d against names a, b, d: d stays, c is greater than b and goes, a is less than b
    // so b is appended, and then a stays.
    bool inserted = false;
    child = GetLastChild(item);
    while (child) {
        // Once the names run out, each remaining item counts as too many.
        const int order = name == names.rend() ? 1 : TreeComparisonOrder(GetItemText(child), *name);
        if (order > 0) {
            // Fetched before the deletion, as the deleted item has no neighbours to ask.
            const wxTreeItemId previous = GetPrevSibling(child);
            // During a mere update an item holding the selection stays, even if the listing no
            // longer has it, so that the selection does not jump.
            if (select || !HoldsSelection(child))
                DeleteItem(child);
            child = previous;
        } else if (order == 0) {
            CServerPath path = listing.m_path;
            CDirListing sub;
            if (path.AddSegment(*name) && CacheLookup(path, sub)) {
                // A child that had no expand button gets one when the cache now knows visible
                // subdirectories below it.
                if (!ItemHasChildren(child) && HasVisibleSubdirectories(sub, filter))
                    AppendItem(child, wxString());
                SetFolderImages(child, false);
            } else {
                SetFolderImages(child, true);
            }
            child = GetPrevSibling(child);
            ++name;
        } else {
            // The new item goes to the end, behind the part still to be walked, so the walk is not
            // disturbed; the sort at the end puts it in place.
            AppendDirectory(item, listing.m_path, *name);
            inserted = true;
            ++name;
        }
    }
    // What is left sorts before each item that was compared.
    for (; name != names.rend(); ++name) {
        AppendDirectory(item, listing.m_path, *name);
        inserted = true;
    }
    if (inserted)
        SortChildren(item);
}

// Refreshes an item's children from the cache and tells whether the item may open. A directory
// that is not cached is marked as such and may still open if it has real children from earlier; a
// placeholder alone does not count.
bool CRemoteTreeView::FillFromCache(const wxTreeItemId& item) {
    const CServerPath path = ItemPath(item);
    if (path.IsEmpty())
        return false;
    CDirListing listing;
    if (CacheLookup(path, listing)) {
        MergeChildren(item, listing, false);
        return true;
    }
    SetFolderImages(item, true);
    const wxTreeItemId last = GetLastChild(item);
    return last && !GetItemText(last).empty();
}

// Applies changed filters to the whole tree, using the cache without asking the server. The list
// of work replaces recursion. An item is put on it only after its parent has been dealt with, so a
// later round does not delete an item still waiting there.
void CRemoteTreeView::ReapplyFilters() {
    std::vector<std::pair<wxTreeItemId, CServerPath>> work;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId top = GetFirstChild(GetRootItem(), cookie); top; top = GetNextChild(GetRootItem(), cookie)) {
        const CServerPath path = ItemPath(top);
        if (!path.IsEmpty())
            work.emplace_back(top, path);
    }

    const CFilterManager filter;
    Freeze();
    while (!work.empty()) {
        const auto [item, path] = work.back();
        work.pop_back();
        CDirListing listing;
        const bool cached = CacheLookup(path, listing);
        // A cached listing gives the visible directories afresh, so those a filter had hidden come
        // back too. Passing false protects the selection.
        if (cached)
            MergeChildren(item, listing, false);
        // Without a cached listing the existing items are all there is to go by: their labels are
        // filtered below, and hidden ones cannot be brought back.
        const bool filtering = !cached && filter.HasEnabledFilters();
        wxTreeItemIdValue childCookie;
        wxTreeItemId child = GetFirstChild(item, childCookie);
        while (child) {
            // Taken before the child may be deleted.
            const wxTreeItemId next = GetNextSibling(child);
            const CServerPath childPath = ItemPath(child);
            // Placeholders stand for no directory and are passed over.
            if (!childPath.IsEmpty() && !GetItemText(child).empty()) {
                // No date is known for an uncached entry, hence the null pointer.
                const bool hidden = filtering && filter.IsItemFiltered(GetItemText(child), childPath.GetPath(), true,
                                                                       -1, false, 0, nullptr);
                // A hidden directory stays as long as the selection is in it or below it.
                if (hidden && !HoldsSelection(child))
                    DeleteItem(child);
                else
                    work.emplace_back(child, childPath);
            }
            child = next;
        }
    }
    Thaw();
}

void CRemoteTreeView::OnItemExpanding(wxTreeEvent& event) {
    const wxTreeItemId item = event.GetItem();
    // While the tree opens items itself, their children have already been prepared.
    if (m_busy || !item)
        return;
    // The veto keeps an item closed that has nothing but its placeholder to show.
    if (!FillFromCache(item)) {
        event.Veto();
        return;
    }
    Refresh(false);
}

// Remembers the item so that ApplyListing opens it when its listing arrives.
void CRemoteTreeView::OnActivateItem(wxTreeEvent& event) {
    m_expandAfterList = GetSelection();
    event.Skip();
}

void CRemoteTreeView::OnSelectionChanged(wxTreeEvent& event) {
    // Selecting another item cancels the pending expansion. This stands before the checks below,
    // so it also holds for selections made by code.
    if (event.GetItem() != m_expandAfterList)
        m_expandAfterList = wxTreeItemId();
    // Without this a listing would select its item, and the selection would ask for the listing
    // again.
    if (m_busy || InProgrammaticSelection())
        return;
    CContextState* const state = State();
    if (!state)
        return;
    // A busy tab does not queue the change; the bell tells the user that the click led to no
    // listing.
    if (!state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    const CServerPath path = ItemPath(event.GetItem());
    if (!path.IsEmpty())
        state->ChangeRemoteDir(path, wxString(), 0, false);
}

// Tab moves the focus to the next or previous window; other keys go on to the tree.
void CRemoteTreeView::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
}

void CRemoteTreeView::BuildImageList() {
    const int size = CThemeProvider::GetIconSize(0).GetWidth();
    m_imageList = std::make_unique<wxImageList>(size, size, true, 4);
    const int folder = GetIconIndex(1);
    const int opened = GetIconIndex(2);
    // The order of these four calls fixes the image numbers that SetFolderImages and AppendItem
    // use.
    m_imageList->Add(ComposeFolderBitmap(folder, wxString()));
    m_imageList->Add(ComposeFolderBitmap(folder, L"ART_UNKNOWN"));
    m_imageList->Add(ComposeFolderBitmap(opened, wxString()));
    m_imageList->Add(ComposeFolderBitmap(opened, L"ART_UNKNOWN"));
    // SetImageList does not take ownership, so the member has to keep the list alive.
    SetImageList(m_imageList.get());
}

// Draws one tree image: background, folder icon, then the optional mark. The bitmap has 24 bits
// and no alpha channel, so the tree's background colour has to be painted in first.
wxBitmap CRemoteTreeView::ComposeFolderBitmap(int systemIndex, const wxString& overlay) const {
    const int size = CThemeProvider::GetIconSize(0).GetWidth();
    wxBitmap bitmap(size, size, 24);
    wxMemoryDC dc(bitmap);
    const wxColour background = GetBackgroundColour();
    dc.SetBrush(wxBrush(background));
    dc.SetPen(wxPen(background));
    dc.DrawRectangle(0, 0, size, size);
    wxImageListEx* const system = const_cast<CRemoteTreeView*>(this)->GetSystemImageList();
    // Without a system icon the image stays plain background, but it still takes up its place in
    // the list.
    if (system && systemIndex >= 0)
        system->Draw(systemIndex, dc, 0, 0, wxIMAGELIST_DRAW_TRANSPARENT);
    if (!overlay.empty()) {
        const wxBitmap art = wxArtProvider::GetBitmap(overlay, wxART_OTHER, wxSize(size, size));
        if (art.IsOk()) {
            wxImage image = art.ConvertToImage();
            // InitAlpha turns a mask, if there is one, into transparency, so the mark does not
            // cover the folder with a solid square.
            if (!image.HasAlpha())
                image.InitAlpha();
            dc.DrawBitmap(wxBitmap(image), 0, 0, true);
        }
    }
    // The bitmap must be released from the device context before others use it.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

// ---- Commands on one directory

bool CRemoteTreeView::IsIdle() const {
    // No state counts as busy, which turns the commands off.
    CContextState* const state = State();
    return state && state->IsRemoteIdle();
}

// Answers from the cached listing of the parent alone; a root, or a parent that is not cached,
// gives false.
bool CRemoteTreeView::IsLinkInParent(const CServerPath& path) const {
    CDirListing parent;
    if (!path.HasParent() || !CacheLookup(path.GetParent(), parent))
        return false;
    const int index = parent.FindName(path.GetLastSegment());
    return index != -1 && parent[index].is_link();
}

// The common precondition of the commands: an empty path stands for a busy tab, no context item,
// or an item without a path, and the command then ends quietly.
CServerPath CRemoteTreeView::IdleContextPath() const {
    if (!IsIdle() || !m_contextItem)
        return CServerPath();
    return ItemPath(m_contextItem);
}

// Asks the state for the directory in the same way as a click in the tree does.
void CRemoteTreeView::ListDirectory(const CServerPath& path) {
    if (CContextState* const state = State())
        state->ChangeRemoteDir(path, wxString(), 0, false);
}

void CRemoteTreeView::OnItemDeleted(wxTreeEvent& event) {
    // Listings rebuild items at any time, also while a dialog of a command is open.
    const wxTreeItemId item = event.GetItem();
    // A kept id would refer to a freed item. ChmodContextItem tests for the cleared one after its
    // dialog.
    if (item == m_contextItem)
        m_contextItem = wxTreeItemId();
    event.Skip();
}

void CRemoteTreeView::OnRightDown(wxMouseEvent& event) {
    int flags = 0;
    const wxTreeItemId item = HitTest(event.GetPosition(), flags);
    if (!item || (flags & (wxTREE_HITTEST_ABOVE | wxTREE_HITTEST_BELOW | wxTREE_HITTEST_NOWHERE |
                           wxTREE_HITTEST_TOLEFT | wxTREE_HITTEST_TORIGHT))) {
        // Clicks beside the items keep the toolkit's own handling.
        event.Skip();
        return;
    }
    // The toolkit's tree would first select the item, and the tab, busy listing it, would get a menu with
    // every command off.
    SetFocus();
    ShowContextMenu(item);
}

// Covers menu requests that do not come through OnRightDown, such as the menu key.
void CRemoteTreeView::OnContextMenu(wxTreeEvent& event) {
    ShowContextMenu(event.GetItem());
}

void CRemoteTreeView::ShowContextMenu(const wxTreeItemId& item) {
    // Set before the menu opens, as the handlers of its entries read the directory from here.
    m_contextItem = item;
    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_REMOTETREE"));
    if (!menu)
        return;
    CContextState* const state = State();
    const CServerPath path = ItemPath(m_contextItem);
    const CRemoteTreeMenuStates states =
        CRemoteTreeLogic::MenuStates(path, IsIdle(), state && state->GetLocalDir().IsWriteable());
    // Download and "add to queue" share one state, since both need a writable local directory.
    const std::pair<const char*, bool> entries[] = {
        {"ID_DOWNLOAD", states.download}, {"ID_ADDTOQUEUE", states.download}, {"ID_MKDIR", states.mkdir},
        {"ID_DELETE", states.remove},     {"ID_CHMOD", states.chmod},         {"ID_RENAME", states.rename},
        {"ID_GETURL", states.getUrl},
    };
    for (const auto& [id, on] : entries) {
        if (menu->FindItem(XRCID(id)))
            menu->Enable(XRCID(id), on);
    }
    // PopupMenu returns once the menu is closed, so the menu may be freed at the end of this
    // method.
    PopupMenu(menu.get());
}

// Keys have no clicked item, so the selection becomes the context item and the same commands as in
// the menu can be used.
void CRemoteTreeView::OnChar(wxKeyEvent& event) {
    m_contextItem = GetSelection();
    switch (event.GetKeyCode()) {
    case WXK_F2:
        RenameContextItem();
        break;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
        DeleteContextItem();
        break;
    default:
        event.Skip();
    }
}

// Starts a recursive download of the directory, or just adds its files to the queue. The contents
// go into a local directory of the same name below the tab's local one.
void CRemoteTreeView::DownloadContextItem(bool queueOnly) {
    CContextState* const state = State();
    if (!state)
        return;
    CLocalPathName local = state->GetLocalDir();
    if (!local.IsWriteable()) {
        wxBell();
        return;
    }
    const CServerPath path = IdleContextPath();
    if (path.IsEmpty())
        return;
    // The label is the server's name of the directory; the local directory of the same name stays below the
    // tab's local directory.
    const wxString name = ReplaceInvalidCharacters(GetItemText(m_contextItem));
    // The name comes from the server. One that is still unusable after the replacement is refused
    // before it becomes part of a local path.
    if (!IsUsableLocalName(name)) {
        wxBell();
        return;
    }
    local.AddSegment(name);
    CRecursiveOperation* const recursion = state->GetRecursiveOperation();
    if (!recursion)
        return;
    recursion->QueueDirectory(path, wxString(), local, IsLinkInParent(path));
    // Uses the directory queued above. The selected path is handed over as the directory for the
    // tab to end in.
    recursion->StartOperation(queueOnly ? RECURSE_ADD_TO_QUEUE : RECURSE_DOWNLOAD, path,
                              CFilterManager().CollectActiveFilters(false), true, ItemPath(GetSelection()));
}

// Deletes the directory after a question. The path is taken before the question opens, so the
// command stays with the directory the user chose even if the items are rebuilt meanwhile.
void CRemoteTreeView::DeleteContextItem() {
    CContextState* const state = State();
    const CServerPath path = IdleContextPath();
    if (!state || path.IsEmpty())
        return;
    CMessageReporter* const reporter = GetMessageReporter();
    if (!reporter ||
        !reporter->AskYesNo(_("Really delete all selected files and/or directories?"), _("Confirmation needed")))
        return;
    // The answer came from a modal loop: the tab may have moved on meanwhile.
    if (!IsIdle())
        return;
    // The selection is read after the question, because the tab may have changed directory while
    // it was open.
    const CRemoteTreeDeletePlan plan = CRemoteTreeLogic::PlanDelete(path, ItemPath(GetSelection()));
    CRecursiveOperation* const recursion = state->GetRecursiveOperation();
    if (!recursion)
        return;
    if (IsLinkInParent(path)) {
        // A link to a directory is deleted as the link: a walk would follow it and empty what it points at.
        if (CEngineCommandQueue* const commands = state->GetCommandQueue()) {
            // A link was found in its parent's listing, so the path has a parent and subdir is its
            // name.
            commands->QueueCommand(new CDeleteCommand(plan.start, {plan.subdir}));
            // With nothing selected there is no final directory, and the parent is listed instead.
            ListDirectory(plan.finalDir.IsEmpty() ? plan.start : plan.finalDir);
        }
        return;
    }
    // A delete has no local side, hence the empty local path.
    recursion->QueueDirectory(plan.start, plan.subdir, CLocalPathName(), false);
    recursion->StartOperation(RECURSE_DELETE, plan.start, CFilterManager().CollectActiveFilters(false),
                              plan.allowParent, plan.finalDir);
}

// Only opens the label editor; OnEndLabelEdit sends the rename.
void CRemoteTreeView::RenameContextItem() {
    const CServerPath path = IdleContextPath();
    if (path.IsEmpty() || !path.HasParent())
        return;
    EditLabel(m_contextItem);
}

void CRemoteTreeView::OnBeginLabelEdit(wxTreeEvent& event) {
    // The tree can also open the editor by itself, by a click on a selected label, so the checks
    // of RenameContextItem are repeated here.
    const CServerPath path = ItemPath(event.GetItem());
    if (!IsIdle() || path.IsEmpty() || !path.HasParent())
        event.Veto();
}

void CRemoteTreeView::OnEndLabelEdit(wxTreeEvent& event) {
    const wxTreeItemId item = event.GetItem();
    CContextState* const state = State();
    CEngineCommandQueue* const commands = state ? state->GetCommandQueue() : nullptr;
    // The tab may have become busy while the editor was open, so this is tested again. Items with
    // data are server roots, which cannot be renamed.
    if (event.IsEditCancelled() || !IsIdle() || !commands || !item || GetItemData(item)) {
        event.Veto();
        return;
    }
    // The item still has its old label during this event, so this is the path before the rename.
    const CServerPath path = ItemPath(item);
    const CRemoteTreeRenamePlan plan = CRemoteTreeLogic::PlanRename(path, event.GetLabel(), ItemPath(GetSelection()));
    if (!plan.send) {
        if (plan.bell)
            wxBell();
        event.Veto();
        return;
    }
    // A move keeps the old label: the item goes with the next listing of its parent.
    if (!plan.keepLabel)
        event.Veto();
    // Queued before the listings, so that they show the directory under its new name.
    commands->QueueCommand(new CRenameCommand(path.GetParent(), path.GetLastSegment(), plan.toPath, plan.toName));
    // The lambda runs after this method has returned and needs a list of its own.
    const std::vector<CServerPath> listings = plan.listings;
    // The listings rebuild items; the edit control must be gone first.
    CallAfter([this, listings]() {
        for (const CServerPath& listed : listings)
            ListDirectory(listed);
    });
}

// Asks for a name or path and creates it below the context directory. The path is taken before the
// dialog opens, so a rebuilt tree does not change where the directory goes.
void CRemoteTreeView::MkdirInContextItem() {
    CContextState* const state = State();
    const CServerPath path = IdleContextPath();
    if (!state || path.IsEmpty())
        return;
    CInputDialog dialog;
    if (!dialog.Create(this, _("Create directory"),
                       _("Please enter the name of the directory which should be created:")))
        return;
    // The suggestion is optional; without one the field starts empty.
    if (const std::optional<CNewDirectoryPrefill> prefill = MakeNewDirectoryPrefill(path, _("New directory"))) {
        dialog.SetValue(prefill->text);
        dialog.SelectText(prefill->selectFrom, prefill->selectTo);
    }
    if (dialog.ShowModal() != wxID_OK)
        return;
    CEngineCommandQueue* const commands = state->GetCommandQueue();
    const CRemoteTreeMkdirPlan plan = CRemoteTreeLogic::PlanMkdir(path, dialog.GetValue(), ItemPath(GetSelection()));
    // The bell sounds when the entry does not make a path, and also when there is no command
    // queue.
    if (!plan.ok || !commands) {
        wxBell();
        return;
    }
    // The command goes ahead of the listings, which then already show the new directory.
    commands->QueueCommand(new CMkdirCommand(plan.newPath));
    for (const CServerPath& listed : plan.listings)
        ListDirectory(listed);
}

// Changes permissions by a single command, a recursive walk, or both, as PlanChmod decides. The
// dialog starts with the permissions from the parent's cached listing, and with unset states when
// that listing or the entry is not there.
void CRemoteTreeView::ChmodContextItem() {
    CContextState* const state = State();
    const CServerPath path = IdleContextPath();
    if (!state || path.IsEmpty())
        return;
    const wxString name = GetItemText(m_contextItem);

    CChmodDialog::States states{};
    CDirListing parentListing;
    const bool cached = path.HasParent() && CacheLookup(path.GetParent(), parentListing);
    if (cached) {
        const int index = parentListing.FindName(name);
        if (index != -1)
            CChmodDialog::ParsePermissionText(parentListing[index].permissions, states);
    }

    // Lives on the heap, since a walk goes on using it after this method has returned. Each way
    // out without a walk destroys it.
    auto* dialog = new CChmodDialog;
    // The dialog runs its own event loop. Meanwhile the item may have been deleted, which clears
    // m_contextItem, and the tab may have disconnected or become busy.
    if (!dialog->Create(this, 0, 1, name, states) || dialog->ShowModal() != wxID_OK || !m_contextItem ||
        !state->IsRemoteConnected() || !state->IsRemoteIdle()) {
        dialog->Destroy();
        return;
    }

    const CServerPath selected = ItemPath(GetSelection());
    const CRemoteTreeChmodPlan plan =
        CRemoteTreeLogic::PlanChmod(path, name, cached, dialog->GetApplyScope(), dialog->IsRecursive());
    // Changes the directory itself, by its name in the parent; a walk queued below deals with what
    // lies inside.
    if (plan.command) {
        if (CEngineCommandQueue* const commands = state->GetCommandQueue())
            commands->QueueCommand(
                new CChmodCommand(path.GetParent(), name, dialog->ComposePermissionText(&states, true)));
    }
    CRecursiveOperation* const recursion = state->GetRecursiveOperation();
    if (plan.walk == CRemoteTreeChmodPlan::Walk::none || !recursion) {
        dialog->Destroy();
        // Without a walk, listing the selected directory again brings the tree up to date.
        if (plan.listSelected && !selected.IsEmpty())
            ListDirectory(selected);
        return;
    }
    // The parent's listing was cached, so the walk can go straight into the directory; otherwise
    // it has to find the entry in its parent first.
    if (plan.walk == CRemoteTreeChmodPlan::Walk::directory)
        recursion->QueueDirectory(path, wxString(), CLocalPathName(), false);
    else
        recursion->QueueRestrictedDirectory(plan.restrictDir, plan.restrictName, plan.recurse);
    // The walk takes its permissions from the dialog, so from here on this method must not destroy
    // it.
    recursion->SetPermissionsDialog(dialog);
    recursion->StartOperation(RECURSE_CHMOD, plan.start, CFilterManager().CollectActiveFilters(false),
                              plan.allowParent, selected);
}

// Does not ask whether the tab is idle, as the URL is made from the path and the server record and
// no command is sent.
void CRemoteTreeView::CopyContextItemUrl() {
    CContextState* const state = State();
    if (!state || !m_contextItem)
        return;
    const CServerPath path = ItemPath(m_contextItem);
    const CServerRecord* const server = state->GetServer();
    if (path.IsEmpty() || !server) {
        wxBell();
        return;
    }
    if (!wxTheClipboard->Open()) {
        ShowMessageBox(_("Could not open clipboard"), _("Could not copy URLs"), MessageIcon::warning);
        return;
    }
    // The clipboard takes ownership of the data object.
    wxTheClipboard->SetData(new wxURLDataObject(RemoteUrl(*server, path)));
    // The text outlives the program.
    wxTheClipboard->Flush();
    // Each successful Open needs its Close, or other programs cannot use the clipboard.
    wxTheClipboard->Close();
}

// Runs the drag itself instead of allowing the tree's own one, which would need a call of Allow on
// the event. The payload names the directory as an entry of its parent, the same form that dragged
// list entries have, so a root cannot be dragged.
void CRemoteTreeView::OnBeginDrag(wxTreeEvent& event) {
    CContextState* const state = State();
    if (!state)
        return;
    if (!state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    const wxTreeItemId item = event.GetItem();
    if (!item)
        return;
    const CServerPath path = ItemPath(item);
    if (path.IsEmpty() || !path.HasParent())
        return;
    const CServerPath parent = path.GetParent();
    const wxString name = path.GetLastSegment();
    const CServerRecord* const server = state->GetServer();
    if (name.empty() || !server)
        return;

    auto* remote = new CRemoteDataObject(*server, parent);
    remote->AddEntry(name, true, -1, false);
    // The entry has to be added before the payload is built from it.
    remote->BuildPayload();
    wxDataObjectComposite composite;
    // The composite now owns the remote object.
    composite.Add(remote, true);

    // Filled in before the drag starts, so that a drop target in this program can see where the
    // drag comes from.
    CDragDropManager* const manager = CDragDropManager::Start();
    manager->m_sourceWindow = this;
    manager->m_server = *server;
    manager->m_remoteDirectory = parent;
    wxDropSource source(composite, this);
    // Returns when the drag is over, so Finish cannot come too early. Only copying is offered, so
    // there is no move after which the source would have to delete.
    source.DoDragDrop(wxDrag_CopyOnly);
    CDragDropManager::Finish();
}

// ---- Drop target

CRemoteTreeViewDropTarget::CRemoteTreeViewDropTarget(CRemoteTreeView* tree)
    : m_tree(tree), m_files(new wxFileDataObject), m_remote(new CRemoteDataObject),
      m_composite(new wxDataObjectComposite) {
    // The composite owns both objects, and the target owns the composite; the members are kept to
    // read the data after a drop. The remote format is the preferred one.
    m_composite->Add(m_remote, true);
    m_composite->Add(m_files);
    SetDataObject(m_composite);
}

// The path of the directory under the pointer, empty beside the items. The item itself is handed
// out only when the caller asks for it.
CServerPath CRemoteTreeViewDropTarget::TargetPath(wxCoord x, wxCoord y, wxTreeItemId* item) const {
    const wxTreeItemId hit = m_tree->DropItemAt(wxPoint(x, y));
    if (!hit)
        return CServerPath();
    if (item)
        *item = hit;
    return m_tree->ItemPath(hit);
}

// Moves the highlight with the pointer and tells the source whether a drop is possible here.
wxDragResult CRemoteTreeViewDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult def) {
    if (def == wxDragError || def == wxDragNone || def == wxDragCancel) {
        m_tree->SetDropHighlight(wxTreeItemId());
        return def;
    }
    wxTreeItemId hit;
    const bool onDirectory = !TargetPath(x, y, &hit).IsEmpty();
    m_tree->SetDropHighlight(onDirectory ? hit : wxTreeItemId());
    if (!onDirectory)
        return wxDragNone;
    // A link is reported as a copy, since a drop here makes no links.
    return def == wxDragLink ? wxDragCopy : def;
}

void CRemoteTreeViewDropTarget::OnLeave() {
    m_tree->SetDropHighlight(wxTreeItemId());
}

bool CRemoteTreeViewDropTarget::OnDrop(wxCoord x, wxCoord y) {
    m_tree->SetDropHighlight(wxTreeItemId());
    // Returning false keeps OnData from being called, so a drop beside the items ends here.
    return !TargetPath(x, y).IsEmpty();
}

wxDragResult CRemoteTreeViewDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult def) {
    if (def == wxDragError || def == wxDragNone || def == wxDragCancel)
        return def;
    // Looked up again from the coordinates, as OnDrop keeps no path.
    const CServerPath target = TargetPath(x, y);
    if (target.IsEmpty())
        return wxDragNone;
    // Fills the composite; before this call the data objects hold nothing from this drop.
    if (!GetData())
        return wxDragError;
    // Tells the side that started the drag where it ended. There is no manager when the drag did
    // not start in this program.
    if (CDragDropManager* const manager = CDragDropManager::Current())
        manager->m_targetWindow = m_tree;

    CContextState* const state = m_tree->State();
    if (!state)
        return wxDragNone;
    // Files from the desktop or another program become an upload into the directory; what follows
    // handles remote entries.
    if (m_composite->GetReceivedFormat() == m_files->GetFormat()) {
        UploadDroppedFiles(*state, m_files->GetFilenames(), target, false);
        return def;
    }

    const CServerRecord* const server = state->GetServer();
    CDragDropManager::RemoteCheck check = CDragDropManager::CheckRemotePayload(*m_remote, server);
    // Without a connected server the entries cannot belong to this one, and the server is needed
    // as their common ground.
    if (check == CDragDropManager::RemoteCheck::accepted && !server)
        check = CDragDropManager::RemoteCheck::otherServer;
    if (check != CDragDropManager::RemoteCheck::accepted) {
        ShowMessageBox(CDragDropManager::RemoteCheckMessage(check), L"Message");
        return wxDragNone;
    }
    // The payload is from this server, so the paths can be compared: dropping "b" from "/a" onto
    // "/a" or "/a/b" is refused with a message.
    const RemoteTreeDropRefusal refusal =
        CRemoteTreeLogic::CheckRemoteDrop(m_remote->GetSourcePath(), m_remote->GetEntries(), target);
    if (refusal != RemoteTreeDropRefusal::none) {
        ShowMessageBox(CRemoteTreeLogic::DropRefusalMessage(refusal), L"Message");
        return wxDragNone;
    }
    CEngineCommandQueue* const commands = state->GetCommandQueue();
    if (!commands)
        return wxDragNone;
    // Renaming moves an entry on the server without a transfer: "b" from "/a" dropped on "/c"
    // becomes "/c/b".
    for (const CRemoteDataEntry& entry : m_remote->GetEntries())
        commands->QueueCommand(new CRenameCommand(m_remote->GetSourcePath(), entry.name, target, entry.name));
    // The source must not delete anything: the entries moved on the server.
    return wxDragNone;
}
