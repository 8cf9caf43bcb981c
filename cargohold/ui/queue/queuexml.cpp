/*
 * Writes the queue as XML and builds queue items back from such XML. Writing lets each server item
 * add its own subtree under one "Queue" element. Reading goes server by server: the server item is
 * found or made, then the files and after them the folders are checked and added beneath it. An
 * entry that fails a check is skipped alone and its neighbours still load. Changes reach the queue
 * through AddQueueItem and become final with CommitChanges, run per server or once at the end.
 */
#include "queue/queuexml.h"

#include "app/xmlfunctions.h"
#include "queue/queuelistmodel.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdint>

namespace {

// An absolute local path without "." or ".." segments or doubled separators: an imported file names exactly
// one place, and nothing in the file can lead a transfer elsewhere.
bool IsNormalisedAbsolute(const wxString& path) {
    if (path.empty() || path[0] != '/')
        return false;
    if (path.Find(L"//") != wxNOT_FOUND)
        return false;
    wxString rest = path.Mid(1);
    // BeforeFirst returns the whole rest when no slash is left and AfterFirst then returns an
    // empty string, which ends the loop. So "/a/../b" fails at its second segment, while "/" and
    // "/a/b/" pass: a trailing slash is allowed, as folder paths carry one.
    while (!rest.empty()) {
        const wxString segment = rest.BeforeFirst('/');
        if (segment == L"." || segment == L"..")
            return false;
        rest = rest.AfterFirst('/');
    }
    return true;
}

} // namespace

void WriteQueueXml(const CQueueListModel& queue, TiXmlElement* element) {
    TiXmlElement* queueElement = element->FirstChildElement("Queue");
    // LinkEndChild hands the new node to the tree, which deletes it together with its parent; it
    // must not be deleted here.
    if (!queueElement)
        queueElement = element->LinkEndChild(new TiXmlElement("Queue"))->ToElement();
    for (const CServerItem* server : queue.ServerItems())
        server->WriteXml(queueElement);
}

int ImportQueueXml(CQueueListModel& queue, const TiXmlElement* queueElement, bool commitPerServer) {
    int added = 0;
    if (!queueElement)
        return 0;
    for (const TiXmlElement* serverElement = queueElement->FirstChildElement("Server"); serverElement;
         serverElement = serverElement->NextSiblingElement("Server")) {
        CServerRecord server;
        if (!XmlReadServer(serverElement, server))
            continue;
        queue.DropPendingInsertion();
        // Asked before CreateServerItem, since afterwards the server has its item either way. The
        // answer decides below whether a server left without children may be discarded.
        const bool existed = queue.GetServerItem(server) != nullptr;
        CServerItem* const serverItem = queue.CreateServerItem(server);

        for (const TiXmlElement* file = serverElement->FirstChildElement("File"); file;
             file = file->NextSiblingElement("File")) {
            const wxString localFile = XmlGetChildText(file, "LocalFile");
            const wxString remoteFile = XmlGetChildText(file, "RemoteFile");
            const wxString safeRemotePath = XmlGetChildText(file, "RemotePath");
            const bool download = XmlGetChildInt(file, "Download", 0) != 0;
            const std::int64_t size = XmlGetChildInt64(file, "Size", -1);
            const int errorCount = XmlGetChildInt(file, "ErrorCount", 0);
            const int priority = XmlGetChildInt(file, "Priority", 2);
            // A missing "Size" reads as -1 and passes, while -2 does not; a missing "Priority"
            // reads as 2, within the accepted 0 to 4. The checks on a file all come before the
            // item is allocated, so a skipped one leaves nothing to free.
            if (localFile.empty() || remoteFile.empty() || size < -1 || priority < 0 || priority > 4)
                continue;
            CServerPath remotePath;
            if (!remotePath.SetSafePath(safeRemotePath) || !IsNormalisedAbsolute(localFile))
                continue;
            // Empty when the path ends in a slash, which IsNormalisedAbsolute lets through but
            // which names no file.
            const wxString localName = localFile.AfterLast('/');
            if (localName.empty())
                continue;
            // BeforeLast drops the slash, so it is put back: "/home/a.txt" gives "/home/", and
            // "/a.txt" gives "/" rather than an empty path.
            const CLocalPathName localDir(localFile.BeforeLast('/') + L"/");
            wxString target;
            // The target is set only when the two names differ. With remote "a.txt" and local
            // "/d/b.txt" a download has source "a.txt" and target "b.txt", an upload the reverse.
            if (remoteFile != localName)
                target = download ? localName : remoteFile;
            const wxString source = download ? remoteFile : localName;
            auto* const item = new CFileItem(serverItem, true, download, source, target, localDir, remotePath, size);
            // Every transfer is binary, an imported "DataType" 0 or "TransferMode" 0 included. A file-exists
            // action is never taken from the file: an imported download asks before it replaces a local file.
            item->binary = true;
            item->SetPriorityRaw(priority);
            item->errorCount = std::max(0, errorCount);
            queue.AddQueueItem(serverItem, item);
            ++added;
        }

        for (const TiXmlElement* folder = serverElement->FirstChildElement("Folder"); folder;
             folder = folder->NextSiblingElement("Folder")) {
            CFolderItem* item = nullptr;
            if (XmlGetChildInt(folder, "Download", 0) != 0) {
                wxString localFile = XmlGetChildText(folder, "LocalFile");
                if (!localFile.empty() && !localFile.EndsWith(L"/"))
                    localFile += L"/";
                // A missing local path is still empty here and fails this check, as does one that
                // ends in two slashes.
                if (!IsNormalisedAbsolute(localFile))
                    continue;
                item = new CFolderItem(serverItem, true, CLocalPathName(localFile));
            } else {
                CServerPath remotePath;
                const wxString safe = XmlGetChildText(folder, "RemotePath");
                if (safe.empty() || !remotePath.SetSafePath(safe))
                    continue;
                item = new CFolderItem(serverItem, true, remotePath, XmlGetChildText(folder, "RemoteFile"));
            }
            const int priority = XmlGetChildInt(folder, "Priority", 2);
            if (priority < 0 || priority > 4) {
                // The item has not been handed to the queue yet, so it is freed here.
                delete item;
                continue;
            }
            item->SetPriorityRaw(priority);
            queue.AddQueueItem(serverItem, item);
            ++added;
        }

        // A server item made above whose entries were all skipped would stay in the queue empty,
        // so it is discarded. One that existed before is kept even when it has no children.
        if (!serverItem->GetChildrenCount(false)) {
            if (!existed)
                queue.DiscardServerItem(serverItem);
            queue.DropPendingInsertion();
        } else if (commitPerServer)
            queue.CommitChanges();
    }
    if (commitPerServer)
        queue.RepaintRows(true);
    else {
        queue.DropPendingInsertion();
        queue.CommitChanges();
    }
    return added;
}
