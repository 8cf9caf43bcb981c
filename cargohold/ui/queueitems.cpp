/*
 * Holds the queued items and keeps two running totals beside them: the bytes of files with a known
 * size and the number of files without one. Whatever enters through QueueFile or QueueFiles ends
 * in AddFile, and folders end in AddFolder, so that the totals are kept in one place. A size must
 * be changed through UpdateItemSize, or the totals no longer match the items.
 */
#include "queueitems.h"

#include "options.h"
#include "remotedatapayload.h"

// sign is 1 to add a size and -1 to take it out. A negative size counts as unknown and never
// reaches the byte total.
void CQueuedItems::CountSize(std::int64_t size, int sign) {
    if (size < 0)
        m_unknownSizes += sign;
    else
        m_totalSize += sign * size;
}

// The item must not be null. The returned pointer is taken before the move and stays valid while
// the queue holds the item, since growing the vector moves only the owning pointers.
CFileItem* CQueuedItems::AddFile(std::unique_ptr<CFileItem> item) {
    CFileItem* const added = item.get();
    CountSize(added->size, 1);
    m_items.push_back(std::move(item));
    return added;
}

// Folders have no size and leave both totals untouched.
CFolderScanItem* CQueuedItems::AddFolder(std::unique_ptr<CFolderScanItem> item) {
    CFolderScanItem* const added = item.get();
    m_items.push_back(std::move(item));
    return added;
}

std::size_t CQueuedItems::FileCount() const {
    std::size_t count = 0;
    for (const auto& item : m_items)
        count += item->GetType() == CQueueItem::fileItem ? 1 : 0;
    return count;
}

void CQueuedItems::SetDefaultFileExistsAction(int action, int direction) {
    for (const auto& item : m_items) {
        if (item->GetType() == CQueueItem::folderScanItem) {
            if (direction != 1)
                item->defaultFileExistsAction = action;
            continue;
        }
        // For direction 1 this picks the downloads, for 2 the items that are not downloads.
        if (direction == 0 || (direction == 1) == item->download)
            item->defaultFileExistsAction = action;
    }
}

bool CQueuedItems::RenameFileInTransfer(const CWharfsideEngine* engine, const wxString& newName, bool download) {
    for (t_EngineData& data : m_engineData) {
        // The type check is what makes the cast below valid, as an engine may also hold a folder
        // scan.
        if (data.pEngine != engine || !data.pItem || data.pItem->GetType() != CQueueItem::fileItem)
            continue;
        auto* const item = static_cast<CFileItem*>(data.pItem);
        // The target is the local side of a download and the remote side of an upload.
        if (download)
            item->localFile = newName;
        else
            item->remoteFile = newName;
        return true;
    }
    return false;
}

bool CQueuedItems::UpdateItemSize(CFileItem* item, std::int64_t size) {
    if (!item || item->size == size)
        return false;
    // The old size is taken out before it is overwritten. Going from -1 to 500 lowers the unknown
    // count by one and adds 500 bytes.
    CountSize(item->size, -1);
    item->size = size;
    CountSize(size, 1);
    return true;
}

void CQueuedItems::QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                             const CLocalPathName& localPath, const CServerPath& remotePath,
                             const CServerRecord& server, std::int64_t size) {
    auto item = std::make_unique<CFileItem>();
    item->queueOnly = queueOnly;
    item->download = download;
    item->localFile = localFile;
    // From here on the item carries both names, so nobody has to check for an empty remote name
    // again.
    item->remoteFile = remoteFile.empty() ? localFile : remoteFile;
    item->localPath = localPath;
    item->remotePath = remotePath;
    item->server = server;
    item->size = size;
    AddFile(std::move(item));
}

void CQueuedItems::QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath,
                               const CServerPath& remotePath, const CServerRecord& server) {
    auto item = std::make_unique<CFolderScanItem>();
    item->queueOnly = queueOnly;
    item->download = download;
    item->localPath = localPath;
    item->remotePath = remotePath;
    item->server = server;
    AddFolder(std::move(item));
}

void CQueuedItems::QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) {
    for (const auto& file : data.GetEntries()) {
        if (file.isDirectory)
            continue;
        // Only the local name is cleaned; the remote name stays as listed, since the server knows
        // the file by it.
        QueueFile(queueOnly, true, ReplaceInvalidCharacters(file.name), file.name, localPath, data.GetSourcePath(),
                  data.GetServer(), file.size);
    }
}

void CQueuedItems::CommitQueuedItems(bool) {
    ++m_commits;
}

// With the fallback "_", the name "a/b" becomes "a_b".
wxString CQueuedItems::ReplaceInvalidCharacters(const wxString& name) {
    // The only character a local name cannot hold is the separator; it is replaced even with the filter off,
    // since a name from a server must never lead into another directory.
    COptions* options = COptions::Instance();
    wxString replacement = options ? options->GetOptionText(OPTION_INVALID_CHAR_REPLACE) : wxString(L"_");
    // The replacement itself must not be a separator.
    if (replacement.empty() || replacement == L"/")
        replacement = L"_";
    wxString result = name;
    result.Replace(L"/", replacement);
    return result;
}
