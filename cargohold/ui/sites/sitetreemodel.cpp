/*
 * Holds the site manager's tree in memory and moves it between the XML files and the dialog. Load
 * builds the predefined branch first, then "My Sites", by letting XmlHandler turn a walk over
 * "Servers" into nodes; Save writes only "My Sites" back. Each node owns its children and points
 * back to its parent, so paths, branch tests and subtree tests are all walks up the parent chain.
 * Raw pointers such as m_selected refer into that ownership tree and must be redirected before a
 * node is destroyed. MarkConnectedSites searches the loaded tree, so it has to follow Load and
 * precede Save.
 */
#include "sites/sitetreemodel.h"

#include "app/lockfile.h"
#include "app/messagebox.h"
#include "app/options.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"

#include <tinyxml.h>

#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>
#include <deque>

// Takes ownership and returns a raw pointer that stays valid when the vector grows or is sorted,
// since only the owning pointers move, not the node.
CSiteTreeNode* CSiteTreeNode::Add(std::unique_ptr<CSiteTreeNode> child) {
    child->parent = this;
    children.push_back(std::move(child));
    return children.back().get();
}

// Hands ownership to the caller; a caller that drops the result destroys the whole subtree. Null
// when the node is not a direct child.
std::unique_ptr<CSiteTreeNode> CSiteTreeNode::Detach(CSiteTreeNode* child) {
    const int index = IndexOf(child);
    if (index < 0)
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the node.
    std::unique_ptr<CSiteTreeNode> owned = std::move(children[index]);
    children.erase(children.begin() + index);
    owned->parent = nullptr;
    return owned;
}

void CSiteTreeNode::SortChildren() {
    std::stable_sort(children.begin(), children.end(),
                     [](const std::unique_ptr<CSiteTreeNode>& a, const std::unique_ptr<CSiteTreeNode>& b) {
                         // Case counts here, so "Zoo" sorts before "abc", although HasChildNamed
                         // ignores case when it looks for duplicates.
                         return a->name.compare(b->name) < 0;
                     });
}

int CSiteTreeNode::IndexOf(const CSiteTreeNode* child) const {
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i].get() == child)
            return static_cast<int>(i);
    }
    return -1;
}

namespace {

std::unique_ptr<CSiteTreeNode> MakeNode(CSiteTreeNode::Kind kind, const wxString& name) {
    auto node = std::make_unique<CSiteTreeNode>();
    node->kind = kind;
    node->name = name;
    return node;
}

// Sites are tested first because copying one through the base type would lose its server and
// comments. Folders and roots have no data and give null.
std::unique_ptr<CSiteManagerItemData> CopyData(const CSiteTreeNode& node) {
    if (const CSiteManagerItemData_Site* site = node.Site()) {
        auto copy = std::make_unique<CSiteManagerItemData_Site>(*site);
        // A connection tab's record belongs to one site only. A copy starts unattached, so
        // SaveItem fills in no new path for it.
        copy->m_connectedIndex = -1;
        return copy;
    }
    if (node.data)
        return std::make_unique<CSiteManagerItemData>(*node.data);
    return nullptr;
}

} // namespace

// Builds one branch from a walk over "Servers" and selects the entry the remembered names lead to.
class CSiteTreeModel::XmlHandler final : public CSiteManagerXmlHandler {
public:
    // New entries go below start, which must outlive the handler. The names are the remembered
    // selection from the branch's first level down; empty means nothing is to be selected here.
    XmlHandler(CSiteTreeModel& model, CSiteTreeNode* start, std::vector<wxString> names, bool predefined)
        : m_model(model), m_current(start), m_names(std::move(names)), m_predefined(predefined), m_kiosk(OptionNumber(OPTION_DEFAULT_KIOSKMODE)) {}

    // The start node gets no LevelUp of its own in a balanced walk, so its children are sorted and
    // it is expanded here.
    ~XmlHandler() override {
        m_current->SortChildren();
        m_current->expanded = true;
    }

    // Descends into the new folder: entries that follow become its children until LevelUp.
    bool AddFolder(const wxString& name, bool expanded) override {
        auto node = MakeNode(CSiteTreeNode::FOLDER, name);
        node->predefined = m_predefined;
        // Stays collapsed while it is being filled; LevelUp applies the stored flag.
        node->expanded = false;
        m_current = m_current->Add(std::move(node));
        m_expandOnLeaving.push_back(expanded);
        NameTest(m_current);
        return true;
    }

    // Takes ownership of the site at once and descends into it, so that its bookmarks land below
    // it.
    bool AddSite(CSiteManagerItemData_Site* site) override {
        std::unique_ptr<CSiteManagerItemData_Site> data(site);
        // In kiosk mode the user's own sites with a normal logon are switched to ASK and keep only
        // the user name. Save writes the nodes as they are here, so the file then gets this form
        // too. Predefined sites are left alone.
        if (m_kiosk != 0 && !m_predefined && data->m_server.GetLogonType() == NORMAL) {
            const wxString user = data->m_server.GetUser();
            data->m_server.SetLogonType(ASK);
            data->m_server.SetUser(user, wxString());
        }
        auto node = MakeNode(CSiteTreeNode::SITE, data->m_server.GetName());
        node->predefined = m_predefined;
        node->expanded = false;
        node->data = std::move(data);
        m_current = m_current->Add(std::move(node));
        m_expandOnLeaving.push_back(true);
        NameTest(m_current);
        return true;
    }

    // Takes ownership of the bookmark but opens no level: m_current stays on the site, and nothing
    // is pushed that a LevelUp would have to undo.
    bool AddBookmark(const wxString& name, CSiteManagerItemData* bookmark) override {
        auto node = MakeNode(CSiteTreeNode::BOOKMARK, name);
        node->predefined = m_predefined;
        node->data.reset(bookmark);
        CSiteTreeNode* added = m_current->Add(std::move(node));
        // Counts only when every open level matched the remembered names. Clearing the names keeps
        // a later entry of the same name from taking the selection.
        if (m_unmatched == 0 && !m_names.empty() && m_names.front() == name) {
            m_names.clear();
            m_model.m_selected = added;
        }
        return true;
    }

    // Closes the level opened by the last AddFolder or AddSite, undoing its entries in m_unmatched
    // and m_expandOnLeaving. False when there is no parent to return to.
    bool LevelUp() override {
        if (m_unmatched > 0)
            --m_unmatched;
        if (!m_expandOnLeaving.empty()) {
            if (m_expandOnLeaving.back())
                m_current->expanded = true;
            m_expandOnLeaving.pop_back();
        }
        m_current->SortChildren();
        if (!m_current->parent)
            return false;
        m_current = m_current->parent;
        return true;
    }

private:
    // Matches one remembered name per level. With "Work", "Server A" remembered, a folder "Other"
    // raises m_unmatched to 1 and a "Server A" inside it to 2, so that one is not selected; two
    // LevelUps bring it back to 0, and "Work" can still match. The node that uses up the last name
    // becomes the selection.
    void NameTest(CSiteTreeNode* node) {
        if (m_unmatched == 0 && !m_names.empty() && m_names.front() == node->name) {
            m_names.erase(m_names.begin());
            if (m_names.empty())
                m_model.m_selected = node;
        } else
            ++m_unmatched;
    }

    CSiteTreeModel& m_model;
    CSiteTreeNode* m_current;
    std::vector<wxString> m_names;
    // Number of open levels that did not match; names are compared only while it is 0.
    int m_unmatched = 0;
    // One flag per open folder or site, pushed on entering and popped by LevelUp.
    std::vector<bool> m_expandOnLeaving;
    bool m_predefined;
    int m_kiosk;
};

CSiteTreeModel::CSiteTreeModel() {
    m_top = MakeNode(CSiteTreeNode::ROOT, _("My Sites"));
    m_ownRoot = m_top.get();
}

namespace {

// The names the remembered selection leads to below the branch of the digit; selectBranch when it names
// the branch itself.
std::vector<wxString> LastSelectedNames(wxChar digit, bool& selectBranch) {
    selectBranch = false;
    std::vector<wxString> names;
    COptions* const options = COptions::Instance();
    const wxString value = options ? options->GetOptionText(OPTION_SITEMANAGER_LASTSELECTED) : wxString();
    // The first character tells the branch, "0" for the user's sites and "1" for the predefined
    // ones, so at most one of the two loads finds names.
    if (value.empty() || value[0] != digit)
        return names;
    // A lone digit, such as "0", stands for the branch's root, which the handler does not see as
    // an entry.
    if (value.size() == 1) {
        selectBranch = true;
        return names;
    }
    if (!CSiteManagerStore::SplitSitePath(value.Mid(1), names))
        names.clear();
    return names;
}

} // namespace

// Each false return comes before m_top is touched, so Load can then build the tree with "My Sites"
// as its top.
bool CSiteTreeModel::LoadPredefinedSites() {
    const wxString& dir = CSiteManagerStore::GetDefaultsDir();
    if (dir.empty())
        return false;
    const wxFileName name(dir, L"baysetting.xml");
    if (!name.FileExists())
        return false;
    CXmlFile file(name);
    TiXmlElement* root = file.Load(wxFileName(), false);
    TiXmlElement* servers = root ? root->FirstChildElement("Servers") : nullptr;
    if (!servers)
        return false;

    // With two branches a nameless root is needed above them; Load adds "My Sites" as its second
    // child.
    m_top = MakeNode(CSiteTreeNode::ROOT, wxString());
    auto predefined = MakeNode(CSiteTreeNode::ROOT, _("Predefined Sites"));
    predefined->predefined = true;
    m_predefinedRoot = m_top->Add(std::move(predefined));

    bool selectBranch = false;
    std::vector<wxString> names = LastSelectedNames('1', selectBranch);
    if (selectBranch)
        m_selected = m_predefinedRoot;
    XmlHandler handler(*this, m_predefinedRoot, std::move(names), true);
    CSiteManagerStore::Walk(servers, handler);
    return true;
}

bool CSiteTreeModel::Load() {
    // Declared before the lock and so destroyed after it, which lets messages raised below wait
    // until the lock object is gone.
    CDeferredMessages deferred;
    // Destroys all former nodes, so the pointers into them are cleared with it, and node pointers
    // a caller kept from before are no longer valid.
    m_top.reset();
    m_ownRoot = m_predefinedRoot = m_selected = nullptr;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);

    if (LoadPredefinedSites())
        m_ownRoot = m_top->Add(MakeNode(CSiteTreeNode::ROOT, _("My Sites")));
    else {
        m_top = MakeNode(CSiteTreeNode::ROOT, _("My Sites"));
        m_ownRoot = m_top.get();
    }

    CXmlFile file(wxString(L"sitemanager"));
    TiXmlElement* root = file.Load(wxFileName(), true);
    if (!root) {
        ShowMessageBox(file.GetError() + L"\n" +
                           _("Any changes made in the Site Manager will not be saved unless you repair the file."),
                       _("Error loading xml file"), MessageIcon::error);
        // A selection already made in the predefined branch is kept even though the user's file
        // failed to load; "My Sites" exists but is empty.
        if (!m_selected)
            m_selected = m_ownRoot;
        return false;
    }
    TiXmlElement* servers = root->FirstChildElement("Servers");
    if (!servers) {
        if (!m_selected)
            m_selected = m_ownRoot;
        return true;
    }

    bool selectBranch = false;
    std::vector<wxString> names = LastSelectedNames('0', selectBranch);
    if (selectBranch)
        m_selected = m_ownRoot;
    bool walked = false;
    {
        // The inner scope ends the handler before the root is finished below, as its destructor
        // still sorts and expands the node it stands on.
        XmlHandler handler(*this, m_ownRoot, std::move(names), false);
        walked = CSiteManagerStore::Walk(servers, handler);
    }
    // A walk that stops early leaves the handler on a deeper node, so its destructor does not
    // cover the root in that case.
    m_ownRoot->SortChildren();
    m_ownRoot->expanded = true;
    if (!m_selected)
        m_selected = m_ownRoot;
    return walked;
}

// Recurses through sites and folders. Each new element is linked to its parent at once, and the
// parent then owns it. Anything that is neither a site nor a bookmark with data is written as a
// folder.
void CSiteTreeModel::SaveItem(TiXmlElement* parent, const CSiteTreeNode* node) {
    if (const CSiteManagerItemData_Site* site = node->Site()) {
        auto* element = new TiXmlElement("Server");
        parent->LinkEndChild(element);
        XmlWriteServer(element, site->m_server);
        XmlAddTextChild(element, "Comments", site->m_comments);
        XmlAddTextChild(element, "LocalDir", site->m_localDir);
        XmlAddTextChild(element, "RemoteDir",
                        site->m_remoteDir.IsEmpty() ? wxString() : site->m_remoteDir.GetSafePath());
        XmlAddTextChildUtf8(element, "SyncBrowsing", site->m_sync ? "1" : "0");
        element->LinkEndChild(new TiXmlText(XmlToUtf8(node->name).c_str()));
        for (const auto& child : node->children)
            SaveItem(element, child.get());

        // The index is checked against the current size because the vector belongs to the caller
        // and may have changed since the sites were marked.
        if (m_connected && site->m_connectedIndex >= 0 &&
            site->m_connectedIndex < static_cast<int>(m_connected->size())) {
            CConnectedSite& record = (*m_connected)[site->m_connectedIndex];
            // The new path is given only while the site still has the server the tab was opened
            // with; after an edit of the server the record is left as it was.
            if (record.server == site->m_server) {
                record.newPath = GetSitePath(node);
                record.server = site->m_server;
            }
        }
    } else if (node->kind == CSiteTreeNode::BOOKMARK && node->data) {
        auto* element = new TiXmlElement("Bookmark");
        parent->LinkEndChild(element);
        XmlAddTextChild(element, "Name", node->name);
        XmlAddTextChild(element, "LocalDir", node->data->m_localDir);
        XmlAddTextChild(element, "RemoteDir",
                        node->data->m_remoteDir.IsEmpty() ? wxString() : node->data->m_remoteDir.GetSafePath());
        XmlAddTextChildUtf8(element, "SyncBrowsing", node->data->m_sync ? "1" : "0");
    } else {
        auto* element = new TiXmlElement("Folder");
        parent->LinkEndChild(element);
        element->SetAttribute("expanded", node->expanded ? "1" : "0");
        element->LinkEndChild(new TiXmlText(XmlToUtf8(node->name).c_str()));
        for (const auto& child : node->children)
            SaveItem(element, child.get());
    }
}

// Loads the file again under the lock, so the root's other children are written back as they stand
// on disk now, not as they were at Load.
bool CSiteTreeModel::Save() {
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    CXmlFile file(wxString(L"sitemanager"));
    TiXmlElement* root = file.Load(wxFileName(), true);
    if (!root) {
        ShowMessageBox(file.GetError() + L"\n" + _("Any changes made in the Site Manager could not be saved."),
                       _("Error loading xml file"), MessageIcon::error);
        return false;
    }
    // Removes every "Servers" element, not just the first, so that exactly one remains after the
    // new one is linked.
    while (TiXmlElement* servers = root->FirstChildElement("Servers"))
        root->RemoveChild(servers);
    auto* servers = new TiXmlElement("Servers");
    root->LinkEndChild(servers);
    // Starts at the root's children: "My Sites" itself gets no element, and the predefined branch
    // is not written.
    for (const auto& child : m_ownRoot->children)
        SaveItem(servers, child.get());

    wxString error;
    if (!file.Save(&error)) {
        CSiteManagerStore::ReportWriteFailure(file.GetFileName().GetFullPath(), error);
        return false;
    }
    return true;
}

// Goes by position in the tree, not by the node's predefined flag; the root of the branch counts
// as well. Without a predefined branch the walk ends at null and gives false.
bool CSiteTreeModel::IsPredefined(const CSiteTreeNode* node) const {
    for (; node; node = node->parent) {
        if (node == m_predefinedRoot)
            return true;
    }
    return false;
}

// A null node would equal m_predefinedRoot when there is no such branch, so callers test for null
// first.
bool CSiteTreeModel::IsRootItem(const CSiteTreeNode* node) const {
    return node == m_top.get() || node == m_ownRoot || node == m_predefinedRoot;
}

// Builds the path from the leaf upwards: for a site "A/B" in "Work" first "A\/B", then
// "Work/A\/B", and last the prefix "0/". The walk stops on a branch root, which decides the digit.
wxString CSiteTreeModel::GetSitePath(const CSiteTreeNode* node) const {
    if (!node || !node->data)
        return wxString();
    if (node->kind == CSiteTreeNode::BOOKMARK)
        node = node->parent;
    wxString path;
    for (; node && !IsRootItem(node); node = node->parent)
        path = CSiteManagerStore::EscapeSegment(node->name) + (path.empty() ? wxString() : L"/" + path);
    return (node == m_predefinedRoot ? L"1/" : L"0/") + path;
}

// Unlike GetSitePath this keeps a bookmark's own name, accepts folders and roots, puts no slash
// after the digit and ends each name with one. LastSelectedNames reads this form back.
wxString CSiteTreeModel::GetLastSelectedPath(const CSiteTreeNode* node) const {
    wxString path;
    for (; node && !IsRootItem(node); node = node->parent)
        path = CSiteManagerStore::EscapeSegment(node->name) + L"/" + path;
    return (node == m_predefinedRoot ? L"1" : L"0") + path;
}

void CSiteTreeModel::RememberLastSelected() const {
    COptions* const options = COptions::Instance();
    if (m_selected && options)
        options->SetOptionText(OPTION_SITEMANAGER_LASTSELECTED, GetLastSelectedPath(m_selected));
}

// Keeps the caller's vector without owning it, so it must outlive its use here; null detaches it.
void CSiteTreeModel::MarkConnectedSites(std::vector<CConnectedSite>* connected) {
    m_connected = connected;
    if (!m_connected)
        return;
    for (size_t i = 0; i < m_connected->size(); ++i)
        MarkConnectedSite(static_cast<int>(i));
}

// Needs a vector set by MarkConnectedSites and an index within it, as neither is checked.
void CSiteTreeModel::MarkConnectedSite(int index) {
    CConnectedSite& record = (*m_connected)[index];
    if (record.oldPath.empty())
        return;
    // Predefined sites cannot be renamed, moved or deleted here, so their path stays the same and
    // no node is looked up.
    if (record.oldPath[0] == '1') {
        record.newPath = record.oldPath;
        return;
    }
    if (record.oldPath[0] != '0')
        return;
    std::vector<wxString> names;
    if (!CSiteManagerStore::SplitSitePath(record.oldPath.Mid(1), names))
        return;
    CSiteTreeNode* node = m_ownRoot;
    // Follows the names level by level with exact case, taking the first match. A missing name
    // leaves the record without a site, as does a path that ends at a folder.
    for (const wxString& name : names) {
        CSiteTreeNode* next = nullptr;
        for (const auto& child : node->children) {
            if (child->name == name) {
                next = child.get();
                break;
            }
        }
        if (!next)
            return;
        node = next;
    }
    if (CSiteManagerItemData_Site* site = node->Site())
        site->m_connectedIndex = index;
}

// Rename passes the node itself as except, so that changing only the case of its name, "work" to
// "Work", is no duplicate.
bool CSiteTreeModel::HasChildNamed(const CSiteTreeNode* parent, const wxString& name, const CSiteTreeNode* except) {
    for (const auto& child : parent->children) {
        if (child.get() != except && child->name.CmpNoCase(name) == 0)
            return true;
    }
    return false;
}

wxString CSiteTreeModel::FindFirstFreeName(const CSiteTreeNode* parent, const wxString& name) {
    wxString candidate = name;
    for (int counter = 3; HasChildNamed(parent, candidate); ++counter)
        candidate = name + wxString::Format(L" %d", counter);
    return candidate;
}

// With firstNumber 3, copies of "Work" are named "Copy of Work", "Copy (3) of Work", "Copy (4) of
// Work".
wxString CSiteTreeModel::FindCopyName(const CSiteTreeNode* parent, const wxString& name, int firstNumber) {
    wxString candidate = wxString::Format(_("Copy of %s"), name);
    for (int n = firstNumber; HasChildNamed(parent, candidate); ++n)
        candidate = wxString::Format(_("Copy (%d) of %s"), n, name);
    return candidate;
}

// A bookmark yields its parent site with the bookmark's non-empty directories laid over it. The
// result is left untouched when false is returned.
bool CSiteTreeModel::GetSelectedSite(const CSiteTreeNode* node, CSiteManagerItemData_Site& result) const {
    if (!node || !node->data)
        return false;
    if (node->kind == CSiteTreeNode::SITE) {
        result = *node->Site();
        return true;
    }
    const CSiteManagerItemData_Site* site = node->parent ? node->parent->Site() : nullptr;
    if (!site)
        return false;
    result = *site;
    if (!node->data->m_localDir.empty())
        result.m_localDir = node->data->m_localDir;
    if (!node->data->m_remoteDir.IsEmpty())
        result.m_remoteDir = node->data->m_remoteDir;
    // The bookmark's flag replaces the site's, and counts only if both directories are set after
    // merging. A bookmark with just a remote directory can still sync when its site supplies the
    // local one.
    result.m_sync = !result.m_localDir.empty() && !result.m_remoteDir.IsEmpty() && node->data->m_sync;
    return true;
}

CSiteTreeNode* CSiteTreeModel::AddNewSite(CSiteTreeNode* parent, const CServerRecord& server, bool connected) {
    auto node = MakeNode(CSiteTreeNode::SITE, FindFirstFreeName(parent, _("New site")));
    auto data = std::make_unique<CSiteManagerItemData_Site>();
    data->m_server = server;
    // A connected new site is tied to the first record, index 0, which SaveItem then gives the
    // site's path.
    data->m_connectedIndex = connected ? 0 : -1;
    node->data = std::move(data);
    CSiteTreeNode* added = parent->Add(std::move(node));
    parent->SortChildren();
    return added;
}

CSiteTreeNode* CSiteTreeModel::AddNewFolder(CSiteTreeNode* parent) {
    CSiteTreeNode* added = parent->Add(MakeNode(CSiteTreeNode::FOLDER, FindFirstFreeName(parent, _("New folder"))));
    parent->SortChildren();
    return added;
}

CSiteTreeNode* CSiteTreeModel::AddNewBookmark(CSiteTreeNode* site) {
    auto node = MakeNode(CSiteTreeNode::BOOKMARK, FindFirstFreeName(site, _("New bookmark")));
    node->data = std::make_unique<CSiteManagerItemData>(CSiteManagerItemData::BOOKMARK);
    CSiteTreeNode* added = site->Add(std::move(node));
    site->SortChildren();
    return added;
}

// A root is copied as a folder, so the predefined branch can be dropped into "My Sites" as one.
// Copied nodes keep the default predefined = false, and their sites are unattached.
std::unique_ptr<CSiteTreeNode> CSiteTreeModel::CopySubtree(const CSiteTreeNode* node) {
    auto copy = MakeNode(node->kind == CSiteTreeNode::ROOT ? CSiteTreeNode::FOLDER : node->kind, node->name);
    copy->expanded = node->expanded;
    copy->data = CopyData(*node);
    for (const auto& child : node->children)
        copy->Add(CopySubtree(child.get()));
    return copy;
}

// The copy goes beside the original, or directly below "My Sites" when that is predefined,
// whatever folder it came from. Only the top node gets a new name; its bookmarks keep theirs.
CSiteTreeNode* CSiteTreeModel::CopyEntry(CSiteTreeNode* node) {
    if (!node || !node->data)
        return nullptr;
    CSiteTreeNode* parent = node->parent;
    if (IsPredefined(node)) {
        // A bookmark needs a site to lie under; "My Sites" holds none.
        if (node->kind == CSiteTreeNode::BOOKMARK)
            return nullptr;
        parent = m_ownRoot;
    }
    auto copy = CopySubtree(node);
    copy->name = FindCopyName(parent, node->name, 3);
    CSiteTreeNode* added = parent->Add(std::move(copy));
    parent->SortChildren();
    return added;
}

// Roots are refused first, which also ensures that node->parent is there for the duplicate test
// and the sort.
CSiteTreeModel::RenameResult CSiteTreeModel::Rename(CSiteTreeNode* node, const wxString& name) {
    if (!node || IsRootItem(node) || IsPredefined(node))
        return RenameResult::refused;
    if (name.empty())
        return RenameResult::empty;
    if (HasChildNamed(node->parent, name, node))
        return RenameResult::duplicate;
    node->name = name;
    node->parent->SortChildren();
    return RenameResult::ok;
}

bool CSiteTreeModel::Delete(CSiteTreeNode* node) {
    if (!node || IsRootItem(node) || IsPredefined(node))
        return false;
    CSiteTreeNode* parent = node->parent;
    // The parent is about to lose its last child, so it is marked collapsed.
    if (parent->children.size() == 1)
        parent->expanded = false;
    if (m_selected && IsInSubtree(m_selected, node))
        m_selected = parent;
    // The returned owner is dropped at once, which destroys the subtree; pointers into it are
    // invalid from here on.
    parent->Detach(node);
    m_selected = parent;
    return true;
}

// The root counts as part of its own subtree.
bool CSiteTreeModel::IsInSubtree(const CSiteTreeNode* node, const CSiteTreeNode* root) {
    for (; node; node = node->parent) {
        if (node == root)
            return true;
    }
    return false;
}

// Checks kinds and positions only; names are compared later, in MoveItems. Predefined entries may
// be copied out but not moved, and nothing may be dropped among them.
bool CSiteTreeModel::CanDrop(const CSiteTreeNode* dragged, const CSiteTreeNode* target, bool copy) const {
    if (!dragged || !target || dragged == target || IsPredefined(target))
        return false;
    if (dragged == m_top.get() || dragged == m_ownRoot)
        return false;
    if (!copy && IsPredefined(dragged))
        return false;
    if (target->kind == CSiteTreeNode::BOOKMARK)
        return false;
    if (target->kind == CSiteTreeNode::SITE && dragged->kind != CSiteTreeNode::BOOKMARK)
        return false;
    if (target->kind != CSiteTreeNode::SITE && dragged->kind == CSiteTreeNode::BOOKMARK)
        return false;
    // Moving a folder into its own subtree would detach the target along with it; copying there is
    // refused too.
    if (IsInSubtree(target, dragged))
        return false;
    // A copy onto its own parent passes here, but MoveItems then finds the original under the same
    // name and reports a duplicate.
    if (!copy && dragged->parent == target)
        return false;
    return true;
}

// Moves by copying and then detaching the original, so pointers to the dragged nodes are invalid
// after a move, and moved is the way to reach the new node. It is set only on ok.
CSiteTreeModel::MoveResult CSiteTreeModel::MoveItems(CSiteTreeNode* dragged, CSiteTreeNode* target, bool copy,
                                                     CSiteTreeNode** moved) {
    if (!CanDrop(dragged, target, copy))
        return MoveResult::refused;
    if (HasChildNamed(target, dragged->name))
        return MoveResult::duplicate;
    auto copyNode = CopySubtree(dragged);
    copyNode->predefined = false;
    CSiteTreeNode* added = target->Add(std::move(copyNode));
    target->SortChildren();
    if (!copy) {
        CSiteTreeNode* parent = dragged->parent;
        if (parent->children.size() == 1)
            parent->expanded = false;
        // The selection must leave the old subtree before it is destroyed. It goes to the top of
        // the moved copy, even if a deeper entry was selected.
        if (m_selected && IsInSubtree(m_selected, dragged))
            m_selected = added;
        parent->Detach(dragged);
    }
    target->expanded = true;
    if (moved)
        *moved = added;
    return MoveResult::ok;
}
