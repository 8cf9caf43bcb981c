#include "queueitems.h"

void CQueuedItems::CountSize(std::int64_t size, int sign) {
    if (size < 0)
        m_unknownSizes += sign;
    else
        m_totalSize += sign * size;
}

CFileItem* CQueuedItems::AddFile(std::unique_ptr<CFileItem> item) {
    CFileItem* const added = item.get();
    CountSize(added->size, 1);
    m_items.push_back(std::move(item));
    return added;
}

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
        if (direction == 0 || (direction == 1) == item->download)
            item->defaultFileExistsAction = action;
    }
}

bool CQueuedItems::RenameFileInTransfer(const CWharfsideEngine* engine, const wxString& newName, bool download) {
    for (t_EngineData& data : m_engineData) {
        if (data.pEngine != engine || !data.pItem || data.pItem->GetType() != CQueueItem::fileItem)
            continue;
        auto* const item = static_cast<CFileItem*>(data.pItem);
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
    CountSize(item->size, -1);
    item->size = size;
    CountSize(size, 1);
    return true;
}
