/*
 * Holds the tree behind the queue list: servers on top, their files, folders and scans below, and
 * a status line under a running file. Each item keeps the number of rows beneath it and a cache
 * from row to child, which lets the virtual list find a row quickly. Server items also sort their
 * files and folders into waiting lists by group and priority, from which the next transfer is
 * picked. Children must come and go through the methods here, because counts, caches and waiting
 * lists have to change together.
 */
#include "queue/queueitems.h"

#include "app/xmlfunctions.h"

#include "notification.h"

#include <tinyxml.h>

#include <algorithm>

namespace {

// Two spaces for each level of depth. GetIndent clamps to this range, so deeper items share the
// last indent.
const wxString indents[] = {L"", L"  ", L"    ", L"      ", L"        "};

// A removal this close to the front only moves the front offset, so that taking items off the head of a long
// list does not move the whole vector each time.
constexpr std::size_t frontShiftLimit = 10;

} // namespace

// Deletes the live children, starting behind the slots already given up at the front. The item
// does not unhook itself from its parent: whoever deletes it has to drop the parent's pointer.
CQueueItem::~CQueueItem() {
    for (std::size_t i = static_cast<std::size_t>(m_removedAtFront); i < m_children.size(); ++i)
        delete m_children[i];
}

// Goes up to the root, because an ancestor's cache covers the rows of its whole subtree and is
// wrong as soon as any level below changes.
void CQueueItem::ClearCaches() {
    for (CQueueItem* item = this; item; item = item->m_parent) {
        item->m_cacheEnd = -1;
        item->m_lookupCache.clear();
    }
}

// Starts at the parent, as the caller has already corrected its own count. The sum is done in
// signed numbers so that a negative delta works: 7 with -3 gives 4.
void CQueueItem::AdjustAncestors(int delta) {
    for (CQueueItem* item = m_parent; item; item = item->m_parent)
        item->m_visibleOffspring = static_cast<unsigned int>(static_cast<int>(item->m_visibleOffspring) + delta);
}

void CQueueItem::SetPriority(int priority) {
    for (CQueueItem* child : Children())
        child->SetPriority(priority);
}

void CQueueItem::AddChild(CQueueItem* item) {
    // The unused slots that EraseSlot left at the front are really erased here, before the vector
    // grows again.
    if (m_removedAtFront) {
        m_children.erase(m_children.begin(), m_children.begin() + m_removedAtFront);
        m_removedAtFront = 0;
    }
    item->m_depth = m_depth + 1;
    m_children.push_back(item);
    // The new child brings its own row and those beneath it: a file that already has a status line
    // adds 2.
    const unsigned int rows = item->m_visibleOffspring + 1;
    m_visibleOffspring += rows;
    AdjustAncestors(static_cast<int>(rows));
    ClearCaches();
}

// Position counts live children from 0. Near the front, the children before it move up one slot
// and the offset grows. With offset 2 and position 1, slot 2 is copied to slot 3, slot 2 becomes
// null and the offset is 3. The child itself is not deleted here.
void CQueueItem::EraseSlot(std::size_t position) {
    const std::size_t slot = static_cast<std::size_t>(m_removedAtFront) + position;
    if (position <= frontShiftLimit) {
        for (std::size_t i = slot; i > static_cast<std::size_t>(m_removedAtFront); --i)
            m_children[i] = m_children[i - 1];
        m_children[static_cast<std::size_t>(m_removedAtFront)] = nullptr;
        ++m_removedAtFront;
    } else
        m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(slot));
}

// Searches the whole subtree, depth first. A child that loses its last own child on the way is
// deleted too, whatever destroy says, but the item the call was made on stays even when it ends up
// empty. Returns false, with nothing changed, when the item is not found.
bool CQueueItem::RemoveChild(CQueueItem* item, bool destroy) {
    const unsigned int before = m_visibleOffspring;
    bool found = false;
    const std::size_t count = m_children.size() - static_cast<std::size_t>(m_removedAtFront);
    for (std::size_t position = 0; position < count && !found; ++position) {
        CQueueItem* const child = m_children[static_cast<std::size_t>(m_removedAtFront) + position];
        if (child == item) {
            m_visibleOffspring -= child->m_visibleOffspring + 1;
            // Called while the child still exists, since a server item reads the child's type and
            // looks for it in its waiting lists.
            OnChildLeaving(child);
            EraseSlot(position);
            if (destroy)
                delete child;
            found = true;
            break;
        }
        const unsigned int childBefore = child->m_visibleOffspring;
        // The child adjusts its own count; its ancestors are adjusted once, below, from this level.
        CQueueItem* const savedParent = child->m_parent;
        child->m_parent = nullptr;
        const bool inside = child->RemoveChild(item, destroy);
        child->m_parent = savedParent;
        if (!inside)
            continue;
        // Takes off the rows the child lost: if it had 3 beneath it and now has 1, that is 2.
        // Should the child be empty afterwards, its own row goes as well.
        m_visibleOffspring -= childBefore - child->m_visibleOffspring;
        // Compared with the offset rather than with 0, because the vector may still hold unused
        // front slots.
        if (child->m_children.size() == static_cast<std::size_t>(child->m_removedAtFront)) {
            m_visibleOffspring -= 1;
            OnChildLeaving(child);
            EraseSlot(position);
            delete child;
        }
        found = true;
    }
    if (!found)
        return false;
    ClearCaches();
    AdjustAncestors(static_cast<int>(m_visibleOffspring) - static_cast<int>(before));
    return true;
}

// Deletes the children that agree to go and keeps the others. Running files and scans refuse, and
// mark themselves for later. The result is true when no child is left, which tells the caller that
// this item may be deleted too.
bool CQueueItem::RequestRemoval() {
    const unsigned int before = m_visibleOffspring;
    std::vector<CQueueItem*> kept;
    unsigned int rows = 0;
    for (CQueueItem* child : Children()) {
        if (child->RequestRemoval()) {
            OnChildLeaving(child);
            delete child;
        } else {
            kept.push_back(child);
            rows += child->m_visibleOffspring + 1;
        }
    }
    m_children = std::move(kept);
    m_removedAtFront = 0;
    m_visibleOffspring = rows;
    ClearCaches();
    AdjustAncestors(static_cast<int>(rows) - static_cast<int>(before));
    return m_children.empty();
}

// A copy of the live children, so callers can add or remove while they walk through it.
std::vector<CQueueItem*> CQueueItem::Children() const {
    return std::vector<CQueueItem*>(m_children.begin() + m_removedAtFront, m_children.end());
}

// Without recursive, index counts direct children. With it, index is a row beneath this item in
// display order, each child followed by its own descendants. Returns null when the index is out of
// range.
CQueueItem* CQueueItem::GetChild(unsigned int index, bool recursive) {
    if (!recursive) {
        const std::size_t slot = static_cast<std::size_t>(m_removedAtFront) + index;
        return slot < m_children.size() ? m_children[slot] : nullptr;
    }
    if (index >= m_visibleOffspring)
        return nullptr;
    const int row = static_cast<int>(index);
    // Each cache entry holds the first row of a child's block and the child's index. If child A
    // has one descendant and child B none, rows 0 and 1 hold (0, 0) and row 2 holds (2, 1). Row 1
    // is then A's descendant 1 - 0 - 1 = 0.
    if (m_cacheEnd >= row) {
        const auto [first, childIndex] = m_lookupCache[static_cast<std::size_t>(row)];
        CQueueItem* const child = m_children[static_cast<std::size_t>(m_removedAtFront + childIndex)];
        if (row == first)
            return child;
        return child->GetChild(static_cast<unsigned int>(row - first - 1));
    }
    int blockStart = 0;
    std::size_t childIndex = 0;
    if (m_cacheEnd < 0)
        m_lookupCache.assign(m_visibleOffspring, std::make_pair(0, 0));
    else {
        // The cache is filled only as far as rows were asked for, and goes on behind the last
        // block it knows. With A cached up to row 1, the search resumes at child 1 and row 2.
        childIndex = static_cast<std::size_t>(m_lookupCache[static_cast<std::size_t>(m_cacheEnd)].second) + 1;
        blockStart = m_cacheEnd + 1;
    }
    const std::size_t count = m_children.size() - static_cast<std::size_t>(m_removedAtFront);
    for (; childIndex < count; ++childIndex) {
        CQueueItem* const child = m_children[static_cast<std::size_t>(m_removedAtFront) + childIndex];
        const int blockEnd = blockStart + static_cast<int>(child->m_visibleOffspring);
        // The end is included, as a block is the child's own row plus the rows beneath it.
        for (int r = blockStart; r <= blockEnd; ++r)
            m_lookupCache[static_cast<std::size_t>(r)] = {blockStart, static_cast<int>(childIndex)};
        m_cacheEnd = blockEnd;
        if (blockEnd >= row) {
            if (row == blockStart)
                return child;
            return child->GetChild(static_cast<unsigned int>(row - blockStart - 1));
        }
        blockStart = blockEnd + 1;
    }
    return nullptr;
}

unsigned int CQueueItem::GetChildrenCount(bool recursive) const {
    if (recursive)
        return m_visibleOffspring;
    return static_cast<unsigned int>(m_children.size() - static_cast<std::size_t>(m_removedAtFront));
}

CQueueItem* CQueueItem::GetTopLevelItem() {
    CQueueItem* item = this;
    while (item->m_parent)
        item = item->m_parent;
    return item;
}

const CQueueItem* CQueueItem::GetTopLevelItem() const {
    const CQueueItem* item = this;
    while (item->m_parent)
        item = item->m_parent;
    return item;
}

// The top item itself gives 0. Each level adds 1 for the parent's row and the full blocks of the
// siblings before. A second child after a sibling with one status line is in row 1 + 2 = 3.
int CQueueItem::GetRowInTopLevelItem() const {
    int row = 0;
    for (const CQueueItem* item = this; item->m_parent; item = item->m_parent) {
        const CQueueItem* const parent = item->m_parent;
        ++row;
        for (std::size_t i = static_cast<std::size_t>(parent->m_removedAtFront); i < parent->m_children.size(); ++i) {
            if (parent->m_children[i] == item)
                break;
            row += static_cast<int>(parent->m_children[i]->m_visibleOffspring) + 1;
        }
    }
    return row;
}

const wxString& CQueueItem::GetIndent() const {
    return indents[std::clamp(m_depth, 0, 4)];
}

// ---- file and folder items

CFileItem::CFileItem(CServerItem* parent, bool queued, bool download, const wxString& sourceFile,
                     const wxString& targetFile, const CLocalPathName& localPath, const CServerPath& remotePath,
                     std::int64_t size)
    : CQueueItem(parent), size(size), m_sourceFile(sourceFile), m_localPath(localPath), m_remotePath(remotePath) {
    flags = (download ? FILEITEM_DOWNLOAD : 0u) | (queued ? FILEITEM_QUEUED : 0u);
    SetTargetFile(targetFile);
}

CFileItem::~CFileItem() = default;

// An empty target name means that it equals the source name. GetLocalFile and GetRemoteFile fall
// back to the source in that case.
void CFileItem::SetTargetFile(const wxString& name) {
    if (name == m_sourceFile)
        m_targetFile.clear();
    else
        m_targetFile = name;
}

void CFileItem::NoteProgress(std::int64_t startOffset, std::int64_t currentOffset) {
    flags |= FILEITEM_MADE_PROGRESS;
    // The offset never goes down, and the start is taken only while it is still negative, so later
    // reports do not move it.
    attemptOffset = std::max(attemptOffset, currentOffset);
    if (attemptStart < 0)
        attemptStart = startOffset;
}

void CFileItem::NoteBrokenAttempt() {
    // An attempt that moved no data leaves the retry action as it was. The mark is cleared below,
    // so the next attempt has to report progress of its own to count.
    if (!(flags & FILEITEM_MADE_PROGRESS))
        return;
    flags &= ~FILEITEM_MADE_PROGRESS;
    // A download that replaces an existing file writes beside it and leaves it alone when it breaks off; every
    // other broken attempt left its bytes in the target (a new file's bytes are kept under its name, a resume
    // appends, an upload writes into the remote file).
    if (Download() && attemptReplacesTarget && attemptStart <= 0)
        retryAction = CFileExistsNotification::overwrite;
    else
        retryAction = CFileExistsNotification::resume;
}

wxString CFileItem::GetLocalFile() const {
    return Download() && !m_targetFile.empty() ? m_targetFile : m_sourceFile;
}

wxString CFileItem::GetRemoteFile() const {
    return !Download() && !m_targetFile.empty() ? m_targetFile : m_sourceFile;
}

CServerItem* CFileItem::GetServerItem() const {
    CQueueItem* item = m_parent;
    while (item && item->GetType() != QUEUEITEM_SERVER)
        item = item->GetParent();
    return static_cast<CServerItem*>(item);
}

void CFileItem::SetPriority(int priority) {
    if (priority == m_priority)
        return;
    // The server has to move the item before m_priority changes, because MoveToPriority finds the
    // current list by the old value.
    if (CServerItem* const server = GetServerItem())
        server->MoveToPriority(this, priority);
    m_priority = priority;
}

// True lets the caller delete the item right away. A running item is only marked, and stays until
// its transfer has been stopped or has ended.
bool CFileItem::RequestRemoval() {
    if (!IsActive())
        return true;
    flags |= FILEITEM_REMOVE;
    return false;
}

void CFileItem::SetActive(bool active) {
    // Acts only on a real change, so a file never gets a second status line. The status line is a
    // child with a row of its own, so the number of rows in the list changes here as well.
    if (active && !IsActive()) {
        AddChild(new CStatusItem(this));
        flags |= FILEITEM_ACTIVE;
    } else if (!active && IsActive()) {
        if (CQueueItem* const status = GetChild(0, false))
            RemoveChild(status, true);
        flags &= ~FILEITEM_ACTIVE;
    }
}

void CFileItem::WriteXml(TiXmlElement* element) const {
    // Transfers for viewing and editing belong to this run only.
    if (editKind != EDITKIND_NONE)
        return;
    auto* const file = element->LinkEndChild(new TiXmlElement("File"))->ToElement();
    XmlAddTextChild(file, "LocalFile", m_localPath.GetPath() + GetLocalFile());
    XmlAddTextChild(file, "RemoteFile", GetRemoteFile());
    XmlAddTextChild(file, "RemotePath", m_remotePath.GetSafePath());
    XmlAddTextChild(file, "Download", Download() ? L"1" : L"0");
    // Size, error count, priority and overwrite action are left out when they are -1, 0, 2 and -1,
    // so whoever reads the file has to assume these values.
    if (size != -1)
        XmlAddTextChild(file, "Size", wxString::Format(L"%lld", static_cast<long long>(size)));
    if (errorCount)
        XmlAddNumberChild(file, "ErrorCount", errorCount);
    if (m_priority != 2)
        XmlAddNumberChild(file, "Priority", m_priority);
    XmlAddTextChild(file, "DataType", binary ? L"1" : L"0");
    if (defaultFileExistsAction != -1)
        XmlAddNumberChild(file, "OverwriteAction", defaultFileExistsAction);
}

CFolderItem::CFolderItem(CServerItem* parent, bool queued, const CLocalPathName& localPath)
    : CFileItem(parent, queued, true, wxString(), wxString(), localPath, CServerPath(), -1) {}

CFolderItem::CFolderItem(CServerItem* parent, bool queued, const CServerPath& remotePath, const wxString& name)
    : CFileItem(parent, queued, false, wxString(), name, CLocalPathName(), remotePath, -1) {}

// Sets the flag alone. Unlike a file, a running folder item gets no status line, so the row count
// stays the same.
void CFolderItem::SetActive(bool active) {
    if (active)
        flags |= FILEITEM_ACTIVE;
    else
        flags &= ~FILEITEM_ACTIVE;
}

void CFolderItem::WriteXml(TiXmlElement* element) const {
    auto* const folder = element->LinkEndChild(new TiXmlElement("Folder"))->ToElement();
    if (Download())
        XmlAddTextChild(folder, "LocalFile", m_localPath.GetPath() + GetName());
    else {
        XmlAddTextChild(folder, "RemoteFile", GetName());
        XmlAddTextChild(folder, "RemotePath", m_remotePath.GetSafePath());
    }
    XmlAddTextChild(folder, "Download", Download() ? L"1" : L"0");
}

CFolderScanItem::CFolderScanItem(CServerItem* parent, bool queued, bool download, const wxString& localPath,
                                 const CServerPath& remotePath)
    : CQueueItem(parent), queued(queued), localPath(localPath), remotePath(remotePath), download(download) {}

// Follows the same contract as a file: an idle scan may be deleted at once, an active one is
// marked and kept.
bool CFolderScanItem::RequestRemoval() {
    if (!active)
        return true;
    removeRequested = true;
    return false;
}

// ---- server items

void CServerItem::AddChild(CQueueItem* item) {
    CQueueItem::AddChild(item);
    // Scan items are children but never enter the waiting lists. The list is picked from the
    // item's group and priority at this moment, so a later change of either has to move the item
    // too.
    if (item->GetType() == QUEUEITEM_FILE || item->GetType() == QUEUEITEM_FOLDER) {
        auto* const file = static_cast<CFileItem*>(item);
        m_waiting[ListIndex(file)].push_back(file);
    }
}

bool CServerItem::RemoveChild(CQueueItem* item, bool destroy) {
    return CQueueItem::RemoveChild(item, destroy);
}

// The waiting lists hold plain pointers, so a file or folder must leave them before it is deleted.
void CServerItem::OnChildLeaving(CQueueItem* child) {
    if (child->GetType() == QUEUEITEM_FILE || child->GetType() == QUEUEITEM_FOLDER)
        RemoveFromWaiting(static_cast<CFileItem*>(child));
}

void CServerItem::RemoveFromWaiting(CFileItem* item) {
    // The item sits in the list of its group and priority; search the others only if the flags were changed
    // behind the lists' back.
    auto& expected = m_waiting[ListIndex(item)];
    auto it = std::find(expected.begin(), expected.end(), item);
    if (it != expected.end()) {
        expected.erase(it);
        return;
    }
    for (auto& list : m_waiting)
        list.remove(item);
}

bool CServerItem::RequestRemoval() {
    return CQueueItem::RequestRemoval();
}

// Lists 0 to 4 hold queued items and 5 to 9 immediate ones, each by priority. Going from priority
// 2 to 4 moves a queued item from list 2 to 4, an immediate one from 7 to 9, behind those already
// there. The item's own priority is left to the caller.
void CServerItem::MoveToPriority(CFileItem* item, int priority) {
    const int group = item->Queued() ? 0 : 5;
    auto& from = m_waiting[group + item->GetPriority()];
    auto it = std::find(from.begin(), from.end(), item);
    if (it == from.end())
        return;
    from.erase(it);
    m_waiting[group + priority].push_back(item);
}

void CServerItem::SetPriority(int priority) {
    // Files and folders get the value directly instead of through their SetPriority, which would
    // search the lists once per item. The lists are then joined as a whole below.
    for (CQueueItem* child : Children()) {
        if (child->GetType() == QUEUEITEM_FILE || child->GetType() == QUEUEITEM_FOLDER)
            static_cast<CFileItem*>(child)->m_priority = priority;
        else
            child->SetPriority(priority);
    }
    for (int group : {0, 5}) {
        auto& target = m_waiting[group + priority];
        for (int p = 0; p < 5; ++p) {
            // Splicing moves the entries without copying and leaves the source list empty. Items
            // that already had this priority stay in front.
            if (p != priority)
                target.splice(target.end(), m_waiting[group + p]);
        }
    }
}

// Immediate items come before queued ones, higher priorities before lower, and within a list the
// one added first wins. The item stays in its list, so the caller has to make it active or the
// next call returns it again. Null means nothing fits.
CFileItem* CServerItem::GetIdleChild(bool immediateOnly, TransferDirection direction) {
    for (int group : {5, 0}) {
        if (group == 0 && immediateOnly)
            break;
        for (int priority = 4; priority >= 0; --priority) {
            for (CFileItem* item : m_waiting[group + priority]) {
                if (item->IsActive())
                    continue;
                if (direction == DIRECTION_DOWNLOAD && !item->Download())
                    continue;
                if (direction == DIRECTION_UPLOAD && item->Download())
                    continue;
                return item;
            }
        }
    }
    return nullptr;
}

// Moves the item and sets its flag together, so that flag and list keep matching: with priority 2
// it goes from list 7 to list 2. Items already queued are left alone.
void CServerItem::QueueImmediateFile(CFileItem* item) {
    if (item->Queued())
        return;
    auto& from = m_waiting[5 + item->GetPriority()];
    auto it = std::find(from.begin(), from.end(), item);
    if (it == from.end())
        return;
    from.erase(it);
    item->flags |= FILEITEM_QUEUED;
    m_waiting[item->GetPriority()].push_back(item);
}

void CServerItem::QueueImmediateFiles() {
    for (int priority = 0; priority < 5; ++priority) {
        auto& from = m_waiting[5 + priority];
        for (auto it = from.begin(); it != from.end();) {
            CFileItem* const item = *it;
            // Running items stay in the immediate group. For the others, erase returns the next
            // position, so the iterator is not advanced a second time.
            if (item->IsActive()) {
                ++it;
                continue;
            }
            it = from.erase(it);
            item->flags |= FILEITEM_QUEUED;
            m_waiting[priority].push_back(item);
        }
    }
}

void CServerItem::SetDefaultFileExistsAction(int action, TransferDirection direction) {
    for (CQueueItem* child : Children()) {
        if (child->GetType() == QUEUEITEM_FILE) {
            auto* const file = static_cast<CFileItem*>(child);
            // For one direction, the comparison is true when the file goes the same way: with
            // upload the left side is false, which matches files that are not downloads. Scan
            // items count as uploads.
            if (direction == DIRECTION_BOTH || (direction == DIRECTION_DOWNLOAD) == file->Download())
                file->defaultFileExistsAction = action;
        } else if (child->GetType() == QUEUEITEM_FOLDERSCAN && direction != DIRECTION_DOWNLOAD)
            static_cast<CFolderScanItem*>(child)->defaultFileExistsAction = action;
    }
}

// Adds to the three counters without resetting them, so a caller can sum over several servers but
// must start them at 0. Sizes of 100, -1 and 50 return 150 and one unknown size. Running items are
// still in the waiting lists and count with their full size.
std::int64_t CServerItem::CountQueuedFiles(int& unknownSizeCount, int& fileCount, int& folderScanCount) const {
    std::int64_t total = 0;
    for (const auto& list : m_waiting) {
        for (const CFileItem* item : list) {
            if (item->size < 0)
                ++unknownSizeCount;
            else
                total += item->size;
        }
    }
    for (const CQueueItem* child : Children()) {
        if (child->GetType() == QUEUEITEM_FILE || child->GetType() == QUEUEITEM_FOLDER)
            ++fileCount;
        else if (child->GetType() == QUEUEITEM_FOLDERSCAN)
            ++folderScanCount;
    }
    return total;
}

// Lets go of the children without deleting them. The caller must have taken the pointers
// beforehand and owns them from then on. Their parent pointers still lead here.
void CServerItem::DetachChildren() {
    m_children.clear();
    m_visibleOffspring = 0;
    m_removedAtFront = 0;
    ClearCaches();
    for (auto& list : m_waiting)
        list.clear();
}

// Gives the list index, 0 to 4 for queued and 5 to 9 for immediate items, or -1 when the item is
// in none.
int CServerItem::WaitingListOf(const CFileItem* item) const {
    for (int i = 0; i < 10; ++i) {
        if (std::find(m_waiting[i].begin(), m_waiting[i].end(), item) != m_waiting[i].end())
            return i;
    }
    return -1;
}

void CServerItem::WriteXml(TiXmlElement* element) const {
    auto* const server = element->LinkEndChild(new TiXmlElement("Server"))->ToElement();
    XmlWriteServer(server, m_server);
    // Children are written in display order. Each decides for itself what to write, and a file
    // transferred for viewing or editing adds nothing.
    for (const CQueueItem* child : Children())
        child->WriteXml(server);
}
