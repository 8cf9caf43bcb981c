#ifndef CARGOHOLD_UI_QUEUEITEMS_H
#define CARGOHOLD_UI_QUEUEITEMS_H

#include "localpath.h"
#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <cstdint>
#include <memory>
#include <vector>

class CRemoteDataPayload;
class CWharfsideEngine;

// One queued transfer of a file, or a local folder waiting to be scanned for uploads.
class CQueueItem {
public:
    enum Type { fileItem = 1, folderScanItem = 2 };
    // Bit of the flags word: the transfer made progress.
    static constexpr int flagMadeProgress = 0x4;

    virtual ~CQueueItem() = default;
    virtual int GetType() const = 0;

    CServerRecord server;
    bool download = false;
    bool queueOnly = false;
    int flags = 0;
    int defaultFileExistsAction = -1;
};

class CFileItem final : public CQueueItem {
public:
    int GetType() const override { return fileItem; }

    CLocalPathName localPath;
    wxString localFile;
    wxString remoteFile;
    CServerPath remotePath;
    std::int64_t size = -1; // -1 while open
};

class CFolderScanItem final : public CQueueItem {
public:
    int GetType() const override { return folderScanItem; }

    CLocalPathName localPath;
    CServerPath remotePath;
};

// One transfer engine of the queue: the engine, its state (1 waiting for a cancel, 2 disconnecting from
// the previous server, 3 connecting, else transferring), its current item and its server.
struct t_EngineData {
    CWharfsideEngine* pEngine = nullptr;
    int state = 0;
    CQueueItem* pItem = nullptr;
    CServerRecord lastServer;
};

// What the tabs put into the transfer queue (dropped files, downloads of remote entries).
class CQueueTarget {
public:
    virtual ~CQueueTarget() = default;
    // remoteFile empty: the local name.
    virtual void QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                           const CLocalPathName& localPath, const CServerPath& remotePath,
                           const CServerRecord& server, std::int64_t size) = 0;
    // A local folder whose files are uploaded into remotePath.
    virtual void QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath,
                             const CServerPath& remotePath, const CServerRecord& server) = 0;
    // The data object's files (not its directories) for download into localPath.
    virtual void QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) = 0;
    // Ends a series of queued items; starts processing when asked.
    virtual void CommitQueuedItems(bool startProcessing) = 0;
    // A name the local file system takes.
    virtual wxString ReplaceInvalidCharacters(const wxString& name) = 0;
};

// The items of the queued-files page and their totals: items are listed and keep their file-exists codes,
// names and sizes, but nothing transfers them yet. GUI thread only.
class CQueuedItems : public CQueueTarget {
public:
    void QueueFile(bool queueOnly, bool download, const wxString& localFile, const wxString& remoteFile,
                   const CLocalPathName& localPath, const CServerPath& remotePath, const CServerRecord& server,
                   std::int64_t size) override;
    void QueueFolder(bool queueOnly, bool download, const CLocalPathName& localPath, const CServerPath& remotePath,
                     const CServerRecord& server) override;
    void QueueFiles(bool queueOnly, const CLocalPathName& localPath, const CRemoteDataPayload& data) override;
    // Counts the commits; the least queue has nothing to start.
    void CommitQueuedItems(bool startProcessing) override;
    wxString ReplaceInvalidCharacters(const wxString& name) override;
    int CommitCount() const { return m_commits; }

    CFileItem* AddFile(std::unique_ptr<CFileItem> item);
    CFolderScanItem* AddFolder(std::unique_ptr<CFolderScanItem> item);

    // direction: 0 all, 1 downloads, 2 uploads. Folder scans (uploads) take it too unless direction is 1.
    void SetDefaultFileExistsAction(int action, int direction);
    // The item the engine is transferring takes the new target name; false without such an item.
    bool RenameFileInTransfer(const CWharfsideEngine* engine, const wxString& newName, bool download);
    // Replaces the item's size in the totals; false when unchanged.
    bool UpdateItemSize(CFileItem* item, std::int64_t size);

    std::size_t Count() const { return m_items.size(); }
    std::size_t FileCount() const;
    CQueueItem* Item(std::size_t index) const { return m_items[index].get(); }
    // Bytes of the items with a size, and how many have none.
    std::int64_t TotalSize() const { return m_totalSize; }
    int UnknownSizeCount() const { return m_unknownSizes; }

    std::vector<t_EngineData>& EngineData() { return m_engineData; }

private:
    void CountSize(std::int64_t size, int sign);

    std::vector<std::unique_ptr<CQueueItem>> m_items;
    std::vector<t_EngineData> m_engineData;
    std::int64_t m_totalSize = 0;
    int m_unknownSizes = 0;
    int m_commits = 0;
};

#endif
