#ifndef CARGOHOLD_UI_SITETREEMODEL_H
#define CARGOHOLD_UI_SITETREEMODEL_H

#include "sites/sitemanagerstore.h"

#include <wx/string.h>

#include <memory>
#include <vector>

class TiXmlElement;

// One entry of the site manager's tree: a root or folder (no data), a site or a bookmark (with data).
class CSiteTreeNode {
public:
    enum Kind { ROOT, FOLDER, SITE, BOOKMARK };

    Kind kind = FOLDER;
    wxString name;
    bool expanded = true;
    bool predefined = false;
    std::unique_ptr<CSiteManagerItemData> data; // a CSiteManagerItemData_Site for sites
    CSiteTreeNode* parent = nullptr;
    std::vector<std::unique_ptr<CSiteTreeNode>> children;

    CSiteManagerItemData_Site* Site() const {
        return kind == SITE ? static_cast<CSiteManagerItemData_Site*>(data.get()) : nullptr;
    }
    bool HasData() const { return data != nullptr; }
    CSiteTreeNode* Add(std::unique_ptr<CSiteTreeNode> child);
    std::unique_ptr<CSiteTreeNode> Detach(CSiteTreeNode* child);
    // Children in name order (case-sensitive, code points), equal names keeping their order.
    void SortChildren();
    int IndexOf(const CSiteTreeNode* child) const;
};

// The site manager's connection tabs: the server of a tab and the site path it was opened under; the site's
// path after the dialog saved, empty when it was deleted, moved or its server changed.
struct CConnectedSite {
    CServerRecord server;
    wxString oldPath;
    wxString newPath;
};

// The site manager's tree without windows: loads the user's and the predefined sites, writes the user's back
// whole, and decides names, site paths, the remembered selection, connected sites, copies and moves. The
// dialog mirrors it in its tree control. GUI thread only.
class CSiteTreeModel {
public:
    CSiteTreeModel();

    // Builds both trees from the files and selects the entry named by the remembered selection (option
    // "Sitemanager last selected"), else "My Sites". False when the user's file could not be loaded (shown).
    bool Load();
    // Rewrites "Servers" of the user's file from "My Sites" under the site file lock, keeping the root's
    // other children; fills the new paths of connected sites. False, after a message, when it failed.
    bool Save();
    // The node with its subtree as a child element of parent, as the whole-tree writer writes it.
    void SaveItem(TiXmlElement* parent, const CSiteTreeNode* node);

    CSiteTreeNode* OwnRoot() const { return m_ownRoot; }
    CSiteTreeNode* PredefinedRoot() const { return m_predefinedRoot; }
    // The invisible root above both branches when predefined sites exist; else "My Sites" itself.
    CSiteTreeNode* TopNode() const { return m_top.get(); }
    CSiteTreeNode* Selected() const { return m_selected; }
    void Select(CSiteTreeNode* node) { m_selected = node; }

    bool IsPredefined(const CSiteTreeNode* node) const;
    bool IsRootItem(const CSiteTreeNode* node) const; // the hidden root, "My Sites" or "Predefined Sites"
    // "0/Work/A\/B" for a site or a bookmark's site; empty for folders and roots.
    wxString GetSitePath(const CSiteTreeNode* node) const;
    // "0Work/Server A/Docs/", "0" for "My Sites", "1" for "Predefined Sites".
    wxString GetLastSelectedPath(const CSiteTreeNode* node) const;
    void RememberLastSelected() const;

    // Attaches the connection tabs' records to the loaded sites.
    void MarkConnectedSites(std::vector<CConnectedSite>* connected);
    void MarkConnectedSite(int index);

    // The name, or the name followed by " 3", " 4", ... when a child has it (ignoring case).
    static wxString FindFirstFreeName(const CSiteTreeNode* parent, const wxString& name);
    // "Copy of %s", else "Copy (%d) of %s" from firstNumber on.
    static wxString FindCopyName(const CSiteTreeNode* parent, const wxString& name, int firstNumber);
    static bool HasChildNamed(const CSiteTreeNode* parent, const wxString& name, const CSiteTreeNode* except = nullptr);

    // The site to connect to for a site or bookmark node; false for folders and roots.
    bool GetSelectedSite(const CSiteTreeNode* node, CSiteManagerItemData_Site& result) const;

    // New entries, appended to their parent with the parent's children sorted; the new node.
    CSiteTreeNode* AddNewSite(CSiteTreeNode* parent, const CServerRecord& server, bool connected);
    CSiteTreeNode* AddNewFolder(CSiteTreeNode* parent);
    CSiteTreeNode* AddNewBookmark(CSiteTreeNode* site);
    // A copy of a site (with its bookmarks) or bookmark under the original's parent, or "My Sites" for a
    // predefined one; null for folders and roots.
    CSiteTreeNode* CopyEntry(CSiteTreeNode* node);
    // False when the node may not be renamed or a sibling has the name (ignoring case); empty names refused.
    enum class RenameResult { ok, refused, duplicate, empty };
    RenameResult Rename(CSiteTreeNode* node, const wxString& name);
    // Deletes the node with its subtree and selects its parent; false for roots and predefined entries.
    bool Delete(CSiteTreeNode* node);

    // Whether the target takes the dragged node (kinds, own subtree, predefined, a move onto its own parent).
    bool CanDrop(const CSiteTreeNode* dragged, const CSiteTreeNode* target, bool copy) const;
    enum class MoveResult { ok, refused, duplicate };
    // Copies the dragged subtree below the target and, for a move, removes the original. The moved or copied
    // node through moved.
    MoveResult MoveItems(CSiteTreeNode* dragged, CSiteTreeNode* target, bool copy, CSiteTreeNode** moved = nullptr);

    std::vector<CConnectedSite>* ConnectedSites() const { return m_connected; }

private:
    class XmlHandler;

    bool LoadPredefinedSites();
    static bool IsInSubtree(const CSiteTreeNode* node, const CSiteTreeNode* root);
    std::unique_ptr<CSiteTreeNode> CopySubtree(const CSiteTreeNode* node);

    std::unique_ptr<CSiteTreeNode> m_top;
    CSiteTreeNode* m_ownRoot = nullptr;
    CSiteTreeNode* m_predefinedRoot = nullptr;
    CSiteTreeNode* m_selected = nullptr;
    std::vector<CConnectedSite>* m_connected = nullptr;
};

#endif
