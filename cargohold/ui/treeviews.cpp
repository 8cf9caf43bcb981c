/*
 * Shows a tab's remote directories as a tree filled from cached listings. State notifications
 * reach ApplyListing, which makes the items of the listed path exist through EnsurePathItems and
 * then updates the children of the last one. User actions go the other way: expanding an item
 * reads the cache, and selecting one asks the state to change directory. A child with empty text
 * is a placeholder that gives its parent an expand button until real children are filled in. Both
 * directions share m_busy, which marks changes made by the tree itself, so that their events start
 * no directory change.
 */
#include "treeviews.h"

#include "directorylisting.h"
#include "filtermanager.h"
#include "tabengine.h"
#include "themeprovider.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/utils.h>

#include <algorithm>
#include <list>
#include <vector>

namespace {

// A top-level item's root path; other items carry none.
class CItemData final : public wxTreeItemData {
public:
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
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR, true);
    state->RegisterHandler(this, STATENOTIFY_REMOTE_DIR_UPDATED, true);
    state->RegisterHandler(this, STATENOTIFY_FILTERS_CHANGED, true);

    AddRoot(wxString());
    BuildImageList();

    Bind(wxEVT_TREE_ITEM_EXPANDING, &CRemoteTreeView::OnItemExpanding, this);
    Bind(wxEVT_TREE_SEL_CHANGED, &CRemoteTreeView::OnSelectionChanged, this);
    Bind(wxEVT_TREE_ITEM_ACTIVATED, &CRemoteTreeView::OnActivateItem, this);
    Bind(wxEVT_KEY_DOWN, &CRemoteTreeView::OnKeyDown, this);

    // Stays disabled until ApplyListing receives a listing.
    Enable(false);
}

CRemoteTreeView::~CRemoteTreeView() {
    // SetImageList passes no ownership, and m_imageList is destroyed before the base tree control,
    // so the control has to let go of the list first.
    SetImageList(nullptr);
}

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

// The second comparison keeps names that differ only in case apart: "Data" and "data" tie in
// CmpNoCase, then Cmp puts "Data" first. MergeChildren relies on this, as it takes 0 to mean the
// same directory.
int CRemoteTreeView::TreeComparisonOrder(const wxString& a, const wxString& b) {
    const int noCase = a.CmpNoCase(b);
    return noCase ? noCase : a.Cmp(b);
}

// Used by SortChildren, so the items get the same order as the names sorted in MergeChildren,
// whose walk needs both lists to agree.
int CRemoteTreeView::OnCompareItems(const wxTreeItemId& item1, const wxTreeItemId& item2) {
    return TreeComparisonOrder(GetItemText(item1), GetItemText(item2));
}

// Climbs from the item to the nearest ancestor with a stored path, collecting names on the way,
// then appends them in order. For "user" below "home" below the top-level "/", the segments are
// home, user and the result is /home/user. An invalid item, or a name the path refuses, gives an
// empty path.
CServerPath CRemoteTreeView::ItemPath(const wxTreeItemId& item) const {
    if (!item)
        return CServerPath();
    std::list<wxString> segments;
    wxTreeItemId current = item;
    while (current && current != GetRootItem()) {
        // The cast holds because CItemData is the one kind of data this class attaches to items.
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

// False also when the tab has no state or engine. The listing is to be used only after true.
bool CRemoteTreeView::CacheLookup(const CServerPath& path, CDirListing& listing) const {
    CContextState* const state = State();
    CTabEngine* const engine = state ? state->GetTabEngine() : nullptr;
    return engine && engine->CacheLookup(path, listing) == 0;
}

// Asks the filter about the entry as a directory; callers check is_dir() first.
bool CRemoteTreeView::IsVisible(const CDirListing& listing, unsigned int index, const CFilterManager& filter) const {
    const CDirentry& entry = listing[index];
    return !filter.IsItemFiltered(entry.name, listing.m_path.GetPath(), true, -1, false, 0,
                                  entry.has_date() ? &entry.time : nullptr);
}

// Decides whether an item deserves an expand button. The entries are walked only if there are
// directories and an enabled filter could hide them.
bool CRemoteTreeView::HasVisibleSubdirectories(const CDirListing& listing, const CFilterManager& filter) const {
    if (!listing.HasDirs())
        return false;
    if (!filter.HasEnabledFilters())
        return true;
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        if (listing[i].is_dir() && IsVisible(listing, i, filter))
            return true;
    }
    return false;
}

// Climbs from the selection to the root, so the answer is true for the selected item itself and
// for its ancestors.
bool CRemoteTreeView::HoldsSelection(const wxTreeItemId& item) const {
    for (wxTreeItemId current = GetSelection(); current; current = GetItemParent(current)) {
        if (current == item)
            return true;
    }
    return false;
}

void CRemoteTreeView::DeleteItem(const wxTreeItemId& item) {
    // Deleting the selection moves it; that is the tree's own doing, not the user's.
    const bool busy = m_busy;
    // The old value is put back rather than false, because ApplyListing may already have set the
    // flag and still needs it after this call.
    m_busy = true;
    Delete(item);
    m_busy = busy;
}

// Sets all four icon states together: 0 and 2 for a listed directory, 1 and 3 for an unlisted one.
// An expanded item keeps the plain folder; the opened one marks the selection.
void CRemoteTreeView::SetFolderImages(const wxTreeItemId& item, bool unlisted) {
    const int normal = unlisted ? 1 : 0;
    const int opened = unlisted ? 3 : 2;
    // Skips items that already look right, so a merge over many children does not set their images
    // again.
    if (GetItemImage(item, wxTreeItemIcon_Normal) == normal && GetItemImage(item, wxTreeItemIcon_Expanded) == normal)
        return;
    SetItemImage(item, normal, wxTreeItemIcon_Normal);
    SetItemImage(item, opened, wxTreeItemIcon_Selected);
    SetItemImage(item, normal, wxTreeItemIcon_Expanded);
    SetItemImage(item, opened, wxTreeItemIcon_SelectedExpanded);
}

void CRemoteTreeView::ApplyListing(const std::shared_ptr<CDirListing>& listing, bool updated) {
    const bool select = !updated;
    // Set for the whole update, so that selecting, expanding and deleting below do not run the
    // handlers meant for user actions. Each return path has to clear it.
    m_busy = true;

    if (!listing) {
        // The remembered items are about to be deleted, so their ids must not outlive them.
        m_expandAfterList = wxTreeItemId();
        DeleteAllItems();
        AddRoot(wxString());
        m_busy = false;
        if (HasFocus()) {
            // The focus moves on, as a disabled window cannot keep it.
            wxNavigationKeyEvent* navigation = new wxNavigationKeyEvent;
            navigation->SetDirection(true);
            navigation->SetFromTab(true);
            navigation->SetEventObject(this);
            GetEventHandler()->QueueEvent(navigation);
        }
        Enable(false);
        m_contextItem = wxTreeItemId();
        return;
    }

    Enable(true);
    // Returns early only if at least one flag is set and none lies outside fileOnlyChanges.
    // LISTING_FILE_ADDED alone stops here; together with any other bit, or with no flags at all,
    // the tree is updated.
    if (listing->m_flags && !(listing->m_flags & ~fileOnlyChanges)) {
        m_busy = false;
        return;
    }

    Freeze();
    // From here on the tree is frozen, and both ways out have to thaw it.
    const wxTreeItemId item = EnsurePathItems(listing->m_path, select);
    if (!item) {
        m_busy = false;
        Thaw();
        return;
    }

    // A collapsed directory needs no real children: they are dropped, and a placeholder stands in
    // if there is something to show. They are built again from the cache on expansion. An expanded
    // item, or one the user activated, is merged instead.
    if (!IsExpanded(item) && item != m_expandAfterList) {
        DeleteChildren(item);
        if (HasVisibleSubdirectories(*listing, CFilterManager()))
            AppendItem(item, wxString());
    } else {
        MergeChildren(item, *listing, select);
        if (item == m_expandAfterList)
            Expand(item);
    }
    m_expandAfterList = wxTreeItemId();
    SetFolderImages(item, false);
    Thaw();

    // A new directory moves the selection; an update of the shown one leaves it where it is.
    // m_busy is still set, so this selection does not request the directory again.
    if (select)
        SafeSelectItem(item);
    else
        Refresh();
    m_busy = false;
}

void CRemoteTreeView::ShowSelection() {
    // The selection is looked up when the deferred call runs, not now, so a change made in between
    // is respected.
    CallAfter([this]() {
        const wxTreeItemId selected = GetSelection();
        if (selected.IsOk())
            EnsureVisible(selected);
    });
}

// Walks down from the hidden root and creates what is missing, returning the item of the last
// segment. For /home/user the segments are "/", "home", "user"; the first loop has reduced path to
// "/", and it grows again by one segment per round.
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
        if (child && GetItemText(child).empty())
            DeleteItem(child);
        // Brings the siblings up to date first, which may already create the wanted child. The
        // hidden root has no path and is left out.
        if (parent != GetRootItem())
            FillFromCache(parent);

        for (child = GetFirstChild(parent, cookie); child; child = GetNextChild(parent, cookie)) {
            if (GetItemText(child) == segment)
                break;
        }
        // Still missing when the parent is not cached or a filter hides the directory. It is added
        // anyway, as the path to the shown directory has to exist.
        if (!child) {
            CDirListing cached;
            const bool found = CacheLookup(path, cached);
            // Only top-level items get a stored path; ItemPath derives the others from it.
            child = AppendItem(parent, segment, found ? 0 : 1, found ? 2 : 3, i == 0 ? new CItemData(path) : nullptr);
            SetFolderImages(child, !found);
            SortChildren(parent);
            // The last segment is left empty here because ApplyListing fills it from the listing
            // itself. Without a cached listing an empty one with the right path is used.
            if (i + 1 < segments.size()) {
                if (!found)
                    cached = CDirListing();
                cached.m_path = path;
                FillChildren(child, cached);
            }
        }
        // i > 0 keeps the hidden root from being expanded. The target's own expansion is not
        // touched.
        if (expand && i > 0)
            Expand(parent);

        parent = child;
        if (i + 1 < segments.size())
            path.AddSegment(segments[i + 1]);
    }
    return parent;
}

// A name that cannot be added to the path is treated like a directory that is not cached.
void CRemoteTreeView::AppendDirectory(const wxTreeItemId& parent, const CServerPath& parentPath, const wxString& name) {
    CServerPath path = parentPath;
    CDirListing sub;
    const bool found = path.AddSegment(name) && CacheLookup(path, sub);
    const wxTreeItemId child = AppendItem(parent, name, found ? 0 : 1, found ? 2 : 3);
    SetFolderImages(child, !found);
    if (found && HasVisibleSubdirectories(sub, CFilterManager()))
        AppendItem(child, wxString());
}

// Starts from nothing, so a placeholder goes as well. The order comes from one sort at the end.
void CRemoteTreeView::FillChildren(const wxTreeItemId& item, const CDirListing& listing) {
    DeleteChildren(item);
    const CFilterManager filter;
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        if (listing[i].is_dir() && IsVisible(listing, i, filter))
            AppendDirectory(item, listing.m_path, listing[i].name);
    }
    SortChildren(item);
}

// Turns the existing children into the visible directories of the listing while keeping matching
// items, with their expansion and subtrees. The children must already be in TreeComparisonOrder.
// With children a, c and names a, b, c: c matches, a sorts before b so b is appended, then a
// matches, and the final sort moves b into place.
void CRemoteTreeView::MergeChildren(const wxTreeItemId& item, const CDirListing& listing, bool select) {
    SetFolderImages(item, false);
    wxTreeItemIdValue cookie;
    wxTreeItemId child = GetFirstChild(item, cookie);
    // No children, or just the placeholder: there is nothing to keep.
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
    std::sort(names.begin(), names.end(),
              [](const wxString& a, const wxString& b) { return TreeComparisonOrder(a, b) < 0; });

    // Both lists run from their ends, so that items that stay are never touched.
    auto name = names.rbegin();
    bool inserted = false;
    child = GetLastChild(item);
    while (child) {
        // A child that sorts after the current name is not in the listing. Once the names run out,
        // 1 marks the remaining children as gone too.
        const int order = name == names.rend() ? 1 : TreeComparisonOrder(GetItemText(child), *name);
        if (order > 0) {
            const wxTreeItemId previous = GetPrevSibling(child);
            // The branch with the selection survives unless the caller is about to select another
            // item anyway. The previous sibling is fetched above, before the child may be deleted.
            if (select || !HoldsSelection(child))
                DeleteItem(child);
            child = previous;
        } else if (order == 0) {
            CServerPath path = listing.m_path;
            CDirListing sub;
            if (path.AddSegment(*name) && CacheLookup(path, sub)) {
                // A directory that has gained its first visible sub-directory since then gets an
                // expand button.
                if (!ItemHasChildren(child) && HasVisibleSubdirectories(sub, filter))
                    AppendItem(child, wxString());
                SetFolderImages(child, false);
            } else {
                SetFolderImages(child, true);
            }
            child = GetPrevSibling(child);
            ++name;
        } else {
            AppendDirectory(item, listing.m_path, *name);
            inserted = true;
            ++name;
        }
    }
    // The names left over sort before the first child that was there.
    for (; name != names.rend(); ++name) {
        AppendDirectory(item, listing.m_path, *name);
        inserted = true;
    }
    if (inserted)
        SortChildren(item);
}

// Tells whether the item may be expanded. Without a cached listing it is marked as unlisted, and
// real children from earlier are still good enough, while a lone placeholder is not.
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

// Goes through the whole tree with a work list instead of recursion. A directory's children are
// queued after its own merge, and later merges only touch what lies below them, so queued items
// stay valid.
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
        if (cached)
            MergeChildren(item, listing, false);
        // A cached directory was filtered by MergeChildren already. Without a listing the children
        // are judged here, with no date to give the filter.
        const bool filtering = !cached && filter.HasEnabledFilters();
        wxTreeItemIdValue childCookie;
        wxTreeItemId child = GetFirstChild(item, childCookie);
        while (child) {
            // Fetched first, since the child may be deleted below.
            const wxTreeItemId next = GetNextSibling(child);
            const CServerPath childPath = ItemPath(child);
            if (!childPath.IsEmpty() && !GetItemText(child).empty()) {
                const bool hidden = filtering && filter.IsItemFiltered(GetItemText(child), childPath.GetPath(), true,
                                                                       -1, false, 0, nullptr);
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
    // While the tree updates itself, expansion goes ahead without a cache lookup, as the caller
    // has prepared the children.
    if (m_busy || !item)
        return;
    if (!FillFromCache(item)) {
        event.Veto();
        return;
    }
    Refresh(false);
}

void CRemoteTreeView::OnActivateItem(wxTreeEvent& event) {
    // ApplyListing merges and expands this item when its listing arrives, instead of leaving it
    // collapsed.
    m_expandAfterList = GetSelection();
    event.Skip();
}

void CRemoteTreeView::OnSelectionChanged(wxTreeEvent& event) {
    // Runs before the m_busy check, so that a selection made by the tree also cancels an expansion
    // waiting for another item.
    if (event.GetItem() != m_expandAfterList)
        m_expandAfterList = wxTreeItemId();
    if (m_busy || InProgrammaticSelection())
        return;
    CContextState* const state = State();
    if (!state)
        return;
    // While the remote side is busy, the click is answered with a sound and no directory change is
    // requested.
    if (!state->IsRemoteIdle()) {
        wxBell();
        return;
    }
    const CServerPath path = ItemPath(event.GetItem());
    if (!path.IsEmpty())
        state->ChangeRemoteDir(path, wxString(), 0, false);
}

void CRemoteTreeView::OnKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    // The tab key is not skipped, so that it moves the focus and does not reach the tree as well.
    Navigate(event.ShiftDown() ? wxNavigationKeyEvent::IsBackward : wxNavigationKeyEvent::IsForward);
}

void CRemoteTreeView::BuildImageList() {
    const int size = CThemeProvider::GetIconSize(0).GetWidth();
    m_imageList = std::make_unique<wxImageList>(size, size, true, 4);
    const int folder = GetIconIndex(1);
    const int opened = GetIconIndex(2);
    // The order of these four calls defines the indexes used by SetFolderImages.
    m_imageList->Add(ComposeFolderBitmap(folder, wxString()));
    m_imageList->Add(ComposeFolderBitmap(folder, L"ART_UNKNOWN"));
    m_imageList->Add(ComposeFolderBitmap(opened, wxString()));
    m_imageList->Add(ComposeFolderBitmap(opened, L"ART_UNKNOWN"));
    SetImageList(m_imageList.get());
}

wxBitmap CRemoteTreeView::ComposeFolderBitmap(int systemIndex, const wxString& overlay) const {
    const int size = CThemeProvider::GetIconSize(0).GetWidth();
    // A 24-bit bitmap has no transparency, so the tree's background colour is painted beneath the
    // icon.
    wxBitmap bitmap(size, size, 24);
    wxMemoryDC dc(bitmap);
    const wxColour background = GetBackgroundColour();
    dc.SetBrush(wxBrush(background));
    dc.SetPen(wxPen(background));
    dc.DrawRectangle(0, 0, size, size);
    wxImageListEx* const system = const_cast<CRemoteTreeView*>(this)->GetSystemImageList();
    if (system && systemIndex >= 0)
        system->Draw(systemIndex, dc, 0, 0, wxIMAGELIST_DRAW_TRANSPARENT);
    if (!overlay.empty()) {
        const wxBitmap art = wxArtProvider::GetBitmap(overlay, wxART_OTHER, wxSize(size, size));
        if (art.IsOk()) {
            wxImage image = art.ConvertToImage();
            // Adds an alpha channel, converting a mask if there is one, so that the overlay blends
            // with the folder.
            if (!image.HasAlpha())
                image.InitAlpha();
            dc.DrawBitmap(wxBitmap(image), 0, 0, true);
        }
    }
    // The bitmap has to be released from the device context before it is returned and used
    // elsewhere.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
