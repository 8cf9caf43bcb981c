#ifndef CARGOHOLD_UI_REMOTEDATAPAYLOAD_H
#define CARGOHOLD_UI_REMOTEDATAPAYLOAD_H

#include "app/xmlfile.h"
#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// One dragged remote entry.
struct CRemoteDataEntry {
    wxString name;
    bool isDirectory = false;
    std::int64_t size = -1; // -1: not known
    bool isLink = false;
};

// What a drag of remote entries carries: the sending process, the server, the directory holding the entries
// and the entries, as one XML document followed by a NUL byte. The document goes onto the X selection while the
// drag runs, so it never holds the server's password or account: targets take those from their own record of
// the drag (CDragDropManager). Without windows, so that the queue and the tab state can take it. GUI thread only.
class CRemoteDataPayload {
public:
    CRemoteDataPayload();
    CRemoteDataPayload(const CServerRecord& server, const CServerPath& path);
    virtual ~CRemoteDataPayload() = default;
    CRemoteDataPayload(const CRemoteDataPayload&) = delete;
    CRemoteDataPayload& operator=(const CRemoteDataPayload&) = delete;

    void AddEntry(const wxString& name, bool isDirectory, std::int64_t size, bool isLink);
    // Prints the members into the document; a source calls it after its last AddEntry.
    void BuildPayload();

    // The bytes of the document and its closing NUL; 0 before BuildPayload.
    std::size_t GetPayloadSize();
    bool CopyPayload(void* buffer) const;
    // Parses and checks received bytes; on false the members may be partly overwritten and mean nothing.
    bool ReadPayload(std::size_t length, const void* buffer);

    const CServerRecord& GetServer() const { return m_server; }
    const CServerPath& GetSourcePath() const { return m_path; }
    int GetSenderProcessId() const { return m_processId; }
    const std::vector<CRemoteDataEntry>& GetEntries() const { return m_entries; }

private:
    CServerRecord m_server;
    CServerPath m_path;
    CXmlFile m_document;
    int m_processId;
    std::vector<CRemoteDataEntry> m_entries;
    std::size_t m_printedSize = 0;
    bool m_printed = false;
};

#endif
