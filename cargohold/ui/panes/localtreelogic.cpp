/*
 * Mirrors the local directory hierarchy in a tree of items, reading directories only as far as the
 * tree has been opened. A directory not listed yet holds one empty-labelled child remembering a
 * sub-directory's name, which is enough to make it expandable. Expanding replaces that placeholder
 * with the real children. Selecting a path walks the existing items first and lists only the
 * levels still missing. A re-sync merges sorted disk names with the items in place, so it relies
 * on siblings staying in CompareNames order.
 */
#include "panes/localtreelogic.h"

#include "filters/filtermanager.h"
#include "localfilesystem.h"
#include "localpath.h"

#include <wx/log.h>

#include <algorithm>
#include <deque>

namespace {

// Callers pass directories with or without a trailing slash: "/srv" and "/srv/" joined with "a"
// both give "/srv/a".
wxString Join(const wxString& path, const wxString& name) {
    return path.EndsWith(L"/") ? path + name : path + L"/" + name;
}

} // namespace

CLocalTreeLogic::CLocalTreeLogic(CLocalTreeItems& items, std::function<void()> encodingWarning)
    : m_items(items), m_encodingWarning(std::move(encodingWarning)) {}

// The root has no parent, so at most creating a directory is offered there, and only if it is
// writable.
CLocalTreeMenuStates CLocalTreeLogic::MenuStates(const wxString& path, bool remoteShown) {
    const CLocalPathName directory(path);
    const bool hasParent = directory.HasParent();
    const bool writable = directory.IsWriteable();
    CLocalTreeMenuStates states;
    states.upload = remoteShown && hasParent;
    states.mkdir = writable;
    states.deleteOrRename = hasParent && writable;
    return states;
}

// ResyncWithDisk needs SortChildren to use this same order; a different one would make its merge
// delete and re-add items that still exist.
int CLocalTreeLogic::CompareNames(const wxString& a, const wxString& b) {
    // wxString holds UTF-32 here, so this is code-point order without locale or case folding.
    return a.compare(b);
}

// Builds the path from the item upwards, so "b" below "a" gives "/a/b/". The root's own label is
// left out.
wxString CLocalTreeLogic::ItemPath(Item item) {
    if (!item)
        return L"/";
    wxString path;
    const Item root = m_items.Root();
    for (Item walk = item; walk && walk != root; walk = m_items.Parent(walk))
        path = m_items.Label(walk) + L"/" + path;
    return L"/" + path;
}

CLocalTreeLogic::Item CLocalTreeLogic::FindChildByName(Item parent, const wxString& name) {
    for (Item child = m_items.FirstChild(parent); child; child = m_items.NextSibling(child))
        if (m_items.Label(child) == name)
            return child;
    return nullptr;
}

// With only "a" listed, "/a/b/c/" returns the item of "a" and leaves "b/c/" in path. An empty path
// afterwards means the whole path has items.
CLocalTreeLogic::Item CLocalTreeLogic::FindDeepestItem(wxString& path) {
    if (path.StartsWith(L"/"))
        path.erase(0, 1);
    Item item = m_items.Root();
    while (!path.empty()) {
        const size_t slash = path.find(L'/');
        const wxString segment = path.substr(0, slash);
        Item child = FindChildByName(item, segment);
        if (!child)
            break;
        item = child;
        path = slash == wxString::npos ? wxString() : path.substr(slash + 1);
    }
    return item;
}

bool CLocalTreeLogic::IsVisible(const wxString& path, const wxString& name, int mode, const wxDateTime* time) {
    // A fresh object per read: the store may have changed since the last one.
    CFilterManager filters;
    return !filters.IsItemFiltered(name, path, true, -1, true, mode, time && time->IsValid() ? time : nullptr);
}

bool CLocalTreeLogic::ReadDirectory(const wxString& path, std::vector<wxString>& names, bool firstOnly,
                                    const wxString& knownName, bool* knownMet) {
    // Silences wxWidgets logging until the function returns, so an unreadable directory is
    // reported only by the result.
    wxLogNull noLog;
    CLocalFileSystem fs;
    if (!fs.BeginFindFiles(path, true))
        return false;
    wxString name;
    bool isLink = false;
    bool isDir = false;
    wxDateTime time;
    int mode = -1;
    while (fs.GetNextFile(name, isLink, isDir, nullptr, &time, &mode)) {
        // A name that cannot be decoded arrives empty. It must not become an item, because an
        // empty label marks a placeholder.
        if (name.empty()) {
            if (m_encodingWarning)
                m_encodingWarning();
            continue;
        }
        // The known name bypasses the filters, so a directory on the way to the selected one gets
        // its item even when hidden.
        if (!knownName.empty() && name == knownName) {
            if (knownMet)
                *knownMet = true;
            names.push_back(name);
        } else if (IsVisible(path, name, mode, &time)) {
            names.push_back(name);
            if (firstOnly)
                break;
        }
    }
    fs.EndFindFiles();
    return true;
}

// An unreadable directory and one without visible sub-directories both give an empty name, so
// neither gets a placeholder.
wxString CLocalTreeLogic::FirstVisibleSubdirectory(const wxString& path) {
    std::vector<wxString> names;
    if (!ReadDirectory(path, names, true) || names.empty())
        return wxString();
    return names.front();
}

// Returns false, changing nothing, when real children are already listed; ResyncWithDisk takes
// that as the sign to descend. True means the item is unlisted and its placeholder is now current,
// or absent if there is nothing to show.
bool CLocalTreeLogic::UpdatePlaceholder(Item item, const wxString& path) {
    Item first = m_items.FirstChild(item);
    if (first && !m_items.Label(first).empty())
        return false;

    const wxString remembered = first ? m_items.PlaceholderName(first) : wxString();
    // Checking the one remembered directory avoids enumerating the parent while that directory
    // still exists and is visible.
    if (!remembered.empty()) {
        const wxString full = Join(path, remembered);
        bool isLink = false;
        wxDateTime time;
        int mode = -1;
        wxLogNull noLog;
        if (CLocalFileSystem::GetFileInfo(full, isLink, nullptr, &time, &mode) == CLocalFileSystem::TypeDir &&
            IsVisible(path, remembered, mode, &time))
            return true;
    }

    const wxString name = FirstVisibleSubdirectory(path);
    // A stale placeholder goes, so that repeated re-syncs never pile placeholders up under one item.
    if (first)
        m_items.Delete(first);
    if (!name.empty())
        m_items.AppendPlaceholder(item, name);
    return true;
}

// Appends at the end, leaving the sorting to the caller, and looks one level further down to
// decide whether the new item can be expanded.
CLocalTreeLogic::Item CLocalTreeLogic::AddDirectoryItem(Item parent, const wxString& path, const wxString& name) {
    Item item = m_items.AppendDirectory(parent, name);
    UpdatePlaceholder(item, Join(path, name));
    return item;
}

void CLocalTreeLogic::ListChildren(Item parent, const wxString& path, const wxString& knownName) {
    std::vector<wxString> names;
    bool knownMet = false;
    // Without a known name an unreadable directory loses its children, placeholder included. With
    // one, the existing children stay and the known item is added only if missing.
    if (!ReadDirectory(path, names, false, knownName, &knownMet)) {
        if (knownName.empty())
            m_items.DeleteChildren(parent);
        else if (!FindChildByName(parent, knownName))
            AddDirectoryItem(parent, path, knownName);
        return;
    }

    // Rebuilding invalidates handles to anything below parent, which is why BuildPathItems looks
    // its child up again after the call.
    m_items.DeleteChildren(parent);
    for (const wxString& name : names)
        AddDirectoryItem(parent, path, name);
    if (!knownName.empty() && !knownMet)
        AddDirectoryItem(parent, path, knownName);
    m_items.SortChildren(parent);
}

// From parentPath "/a/" and remaining "b/c/" it lists "/a/" with "b" known, then "/a/b/" with "c"
// known, and returns the item of "c". parentPath must end in "/".
CLocalTreeLogic::Item CLocalTreeLogic::BuildPathItems(Item parent, wxString parentPath, const wxString& remaining) {
    wxString rest = remaining;
    while (!rest.empty()) {
        const size_t slash = rest.find(L'/');
        const wxString segment = rest.substr(0, slash);
        rest = slash == wxString::npos ? wxString() : rest.substr(slash + 1);
        if (segment.empty())
            continue;
        ListChildren(parent, parentPath, segment);
        Item child = FindChildByName(parent, segment);
        if (!child)
            return nullptr;
        parentPath += segment + L"/";
        parent = child;
    }
    return parent;
}

void CLocalTreeLogic::SelectDirectory(const wxString& path) {
    if (path == m_currentDir) {
        ResyncWithDisk();
        return;
    }
    // Paths starting with two backslashes have no place in this tree. Clearing the current
    // directory makes a later return to the previous one select it again instead of only
    // re-syncing.
    if (path.StartsWith(L"\\\\")) {
        m_currentDir.clear();
        return;
    }
    m_currentDir = path;

    wxString left = path;
    Item found = FindDeepestItem(left);
    if (left.empty()) {
        m_items.Select(found);
        return;
    }
    // For "/a/b/c/" with "b/c/" left, the first 7 - 4 = 3 characters, "/a/", are the part that
    // already has items.
    const wxString existing = path.substr(0, path.length() - left.length());
    if (Item item = BuildPathItems(found, existing, left))
        m_items.Select(item);
}

// Climbs from the selection rather than searching below the item, so the cost is only the depth of
// the selection.
bool CLocalTreeLogic::HoldsSelection(Item item) {
    for (Item walk = m_items.Selection(); walk; walk = m_items.Parent(walk))
        if (walk == item)
            return true;
    return false;
}

void CLocalTreeLogic::OnExpanding(Item item) {
    Item first = m_items.FirstChild(item);
    // Only a placeholder triggers a listing; children listed earlier are kept when the item is
    // expanded again.
    if (first && m_items.Label(first).empty())
        ListChildren(item, ItemPath(item));
}

void CLocalTreeLogic::ResyncWithDisk() {
    wxLogNull noLog;
    std::deque<std::pair<wxString, Item>> work{{L"/", m_items.Root()}};
    while (!work.empty()) {
        const wxString path = work.front().first;
        const Item item = work.front().second;
        work.pop_front();

        std::vector<wxString> names;
        if (!ReadDirectory(path, names, false)) {
            // A directory that cannot be read keeps its items, and each child is then checked on
            // its own.
            for (Item child = m_items.FirstChild(item); child; child = m_items.NextSibling(child))
                work.emplace_back(path + m_items.Label(child) + L"/", child);
            continue;
        }
        std::sort(names.begin(), names.end(),
                  [](const wxString& a, const wxString& b) { return CompareNames(a, b) < 0; });

        bool inserted = false;
        // Deleting an ancestor of the selected item would take the selection with it, so such
        // items stay even when gone from disk.
        auto removeUnlessSelected = [&](Item child) {
            if (!HoldsSelection(child))
                m_items.Delete(child);
        };
        auto addName = [&](const wxString& name) {
            Item added = m_items.AppendDirectory(item, name);
            UpdatePlaceholder(added, path + name + L"/");
            inserted = true;
        };

        // Merges from the end backwards, because new items are appended last and so are not met by
        // the walk. With items a, c, d and names a, b, d: d matches, c sorts after b and is
        // removed, a sorts before b so b is added, then a matches.
        Item child = m_items.LastChild(item);
        auto name = names.rbegin();
        while (child && name != names.rend()) {
            const wxString label = m_items.Label(child);
            const int order = CompareNames(label, *name);
            if (order == 0) {
                const wxString childPath = path + *name + L"/";
                // Expanded or already listed children get a full pass of their own; for the rest,
                // refreshing the placeholder is enough.
                if (m_items.IsExpanded(child) || !UpdatePlaceholder(child, childPath))
                    work.emplace_front(childPath, child);
                child = m_items.PrevSibling(child);
                ++name;
            } else if (order < 0) {
                addName(*name);
                ++name;
            } else {
                // The neighbour is fetched first, since the child's handle may be gone after the
                // removal.
                Item previous = m_items.PrevSibling(child);
                removeUnlessSelected(child);
                child = previous;
            }
        }
        // Children left once the names run out have no match on disk. A leftover placeholder also
        // ends here, as its empty label sorts before any name.
        while (child) {
            Item previous = m_items.PrevSibling(child);
            removeUnlessSelected(child);
            child = previous;
        }
        for (; name != names.rend(); ++name)
            addName(*name);
        // Removals keep the order, so only appended items make a sort necessary.
        if (inserted)
            m_items.SortChildren(item);
    }
}
