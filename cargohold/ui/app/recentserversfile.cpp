/*
 * Keeps the recent servers in a function-local static list, mirrored by one shared XML file
 * object. GetServers reloads the list only when the file is unread or changed on disk, and
 * AddServer runs it first so that its rewrite starts from what other processes saved. Reading,
 * changing and saving happen under one lock in AddServer; otherwise two clients could overwrite
 * each other's entries.
 */
#include "app/recentserversfile.h"

#include "app/lockfile.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"

#include <memory>

namespace {

std::list<CServerRecord>& Servers() {
    static std::list<CServerRecord> servers;
    return servers;
}

std::unique_ptr<CXmlFile>& FileHolder() {
    static std::unique_ptr<CXmlFile> file;
    return file;
}

CXmlFile& File() {
    auto& file = FileHolder();
    if (!file)
        file = std::make_unique<CXmlFile>();
    return *file;
}

const wchar_t* const baseName = L"recentservers";

} // namespace

// AddServer passes false because it already holds the lock.
std::list<CServerRecord> CRecentServersFile::GetServers(bool lock) {
    CLockfileMutex mutex(CLockfileMutex::LockRecentServers, false);
    if (lock)
        mutex.Lock();

    CXmlFile& file = File();
    std::list<CServerRecord>& servers = Servers();
    if (file.GetFileName().IsOk() && !file.ChangedOnDisk())
        return servers;

    TiXmlElement* root = file.LoadFromSettingsDir(baseName, true);
    TiXmlElement* element = root ? root->FirstChildElement("RecentServers") : nullptr;
    if (!element)
        return servers;

    servers.clear();
    bool modified = false;
    TiXmlElement* next = nullptr;
    for (TiXmlElement* server = element->FirstChildElement("Server"); server; server = next) {
        // Fetched before the element is handled, since RemoveChild deletes it along with its
        // sibling link.
        next = server->NextSiblingElement("Server");
        CServerRecord record;
        // Unreadable entries and those met once the list is full are also dropped from the file.
        // Duplicates are merely left out of the list.
        if (!XmlReadServer(server, record) || servers.size() >= maxServers) {
            element->RemoveChild(server);
            modified = true;
            continue;
        }
        bool known = false;
        for (const auto& existing : servers)
            known = known || existing == record;
        if (!known)
            servers.push_back(record);
    }
    if (modified) {
        wxString error;
        file.Save(&error);
    }
    return servers;
}

void CRecentServersFile::AddServer(const CServerRecord& server) {
    CLockfileMutex mutex(CLockfileMutex::LockRecentServers, true);
    GetServers(false);

    std::list<CServerRecord>& servers = Servers();
    bool replaced = false;
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        if (it->EqualsNoPass(server)) {
            servers.erase(it);
            replaced = true;
            break;
        }
    }
    servers.push_front(server);
    // A replacement keeps the count, so only a new server can push it past the limit: with 10
    // stored, the eleventh drops the oldest at the back.
    if (!replaced && servers.size() > maxServers)
        servers.pop_back();

    CXmlFile& file = File();
    TiXmlElement* root = file.GetRootElement();
    if (!root)
        return;
    TiXmlElement* element = root->FirstChildElement("RecentServers");
    if (!element) {
        element = new TiXmlElement("RecentServers");
        root->LinkEndChild(element);
    }
    element->Clear();
    for (const auto& record : servers) {
        auto* child = new TiXmlElement("Server");
        // The parent owns the child from here on, so nothing is deleted by hand.
        element->LinkEndChild(child);
        XmlWriteServer(child, record);
    }
    wxString error;
    file.Save(&error);
}

void CRecentServersFile::Clear() {
    Servers().clear();
    CLockfileMutex mutex(CLockfileMutex::LockRecentServers, true);
    CXmlFile& file = File();
    // Without an earlier load the file object has no name yet, and Save needs one.
    if (!file.GetFileName().IsOk())
        file.SetFileName(baseName);
    file.CreateEmptyDocument();
    wxString error;
    file.Save(&error);
}

void CRecentServersFile::Reset() {
    Servers().clear();
    FileHolder().reset();
}
