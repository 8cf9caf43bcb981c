#ifndef CARGOHOLD_UI_LOCALTREELOGIC_H
#define CARGOHOLD_UI_LOCALTREELOGIC_H

#include <wx/datetime.h>
#include <wx/string.h>

#include <functional>
#include <vector>

// The items of a local directory tree as the tree logic sees them: labelled nodes under one root, where a
// placeholder is a child with an empty label that remembers one sub-directory name. The window implements it
// over its tree control; tests over plain nodes. Items are opaque non-null handles.
class CLocalTreeItems {
public:
    using Item = void*;
    virtual ~CLocalTreeItems() = default;

    virtual Item Root() = 0;
    virtual Item Parent(Item item) = 0;
    virtual Item FirstChild(Item item) = 0;
    virtual Item NextSibling(Item item) = 0;
    virtual Item LastChild(Item item) = 0;
    virtual Item PrevSibling(Item item) = 0;
    virtual wxString Label(Item item) = 0;
    // The remembered name of a placeholder; empty for other items.
    virtual wxString PlaceholderName(Item item) = 0;
    virtual bool IsExpanded(Item item) = 0;
    // Null when nothing is selected.
    virtual Item Selection() = 0;

    virtual Item AppendDirectory(Item parent, const wxString& name) = 0;
    virtual void AppendPlaceholder(Item parent, const wxString& rememberedName) = 0;
    // Deleting never sends a selection change back to the tab.
    virtual void Delete(Item item) = 0;
    virtual void DeleteChildren(Item item) = 0;
    // Sorts the children with CLocalTreeLogic::CompareNames.
    virtual void SortChildren(Item item) = 0;
    // Selects as the program, making the item visible.
    virtual void Select(Item item) = 0;
};

// Which entries of the tree's context menu apply to a directory.
struct CLocalTreeMenuStates {
    bool upload = false; // also "add to queue"
    bool mkdir = false;
    bool deleteOrRename = false;
};

// What the local tree does with its items: the path of an item, lazy listing with placeholders, building the
// items of a path, following the tab's directory and bringing listed items in line with the disk. Every
// directory read hides what the filter store hides for the local side. GUI thread only.
class CLocalTreeLogic {
public:
    using Item = CLocalTreeItems::Item;

    // encodingWarning runs for every name that cannot be decoded (the application shows it once a run).
    explicit CLocalTreeLogic(CLocalTreeItems& items, std::function<void()> encodingWarning = {});

    // remoteShown: the tab is connected and shows a remote directory. The root can take new directories
    // only.
    static CLocalTreeMenuStates MenuStates(const wxString& path, bool remoteShown);

    // Plain code-point order, case-sensitive, shorter prefix first.
    static int CompareNames(const wxString& a, const wxString& b);

    // "/" and each label below the root followed by "/"; "/" for the root and for no item.
    wxString ItemPath(Item item);
    Item FindChildByName(Item parent, const wxString& name);
    // The deepest item along path (ending in "/"); path then holds the part that has no item yet.
    Item FindDeepestItem(wxString& path);

    // Makes the directory's item exist and selects it; the same directory again only re-syncs.
    void SelectDirectory(const wxString& path);
    // Brings every listed item in line with the disk, keeping expanded items and the selection.
    void ResyncWithDisk();
    // An item that is expanded for the first time lists its sub-directories.
    void OnExpanding(Item item);
    // Fills parent with the sub-directories of path; knownName is shown even when hidden or unreadable.
    void ListChildren(Item parent, const wxString& path, const wxString& knownName = wxString());

    const wxString& CurrentDirectory() const { return m_currentDir; }

    // True when the item is ancestor of, or equal to, the selected item.
    bool HoldsSelection(Item item);

private:
    wxString FirstVisibleSubdirectory(const wxString& path);
    bool UpdatePlaceholder(Item item, const wxString& path);
    Item AddDirectoryItem(Item parent, const wxString& path, const wxString& name);
    Item BuildPathItems(Item parent, wxString parentPath, const wxString& remaining);
    // The visible sub-directories of path in enumeration order; false when it cannot be opened.
    bool ReadDirectory(const wxString& path, std::vector<wxString>& names, bool firstOnly,
                       const wxString& knownName = wxString(), bool* knownMet = nullptr);
    bool IsVisible(const wxString& path, const wxString& name, int mode, const wxDateTime* time);

    CLocalTreeItems& m_items;
    std::function<void()> m_encodingWarning;
    wxString m_currentDir;
};

#endif
