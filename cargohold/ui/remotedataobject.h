#ifndef CARGOHOLD_UI_REMOTEDATAOBJECT_H
#define CARGOHOLD_UI_REMOTEDATAOBJECT_H

#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <vector>

// Remote entries dragged out of the remote views: the server, the directory and the entries' names with
// their directory and link flags. GUI thread only.
class CRemoteDataObject {
public:
    struct t_fileInfo {
        wxString name;
        bool dir = false;
        bool link = false;
    };

    CRemoteDataObject() = default;
    CRemoteDataObject(const CServerRecord& server, const CServerPath& path) : m_server(server), m_path(path) {}

    void AddFile(const wxString& name, bool dir, bool link) { m_files.push_back({name, dir, link}); }

    const CServerRecord& GetServer() const { return m_server; }
    const CServerPath& GetServerPath() const { return m_path; }
    const std::vector<t_fileInfo>& GetFiles() const { return m_files; }

private:
    CServerRecord m_server;
    CServerPath m_path;
    std::vector<t_fileInfo> m_files;
};

#endif
