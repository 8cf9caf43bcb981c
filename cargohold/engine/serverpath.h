#ifndef CARGOHOLD_ENGINE_SERVERPATH_H
#define CARGOHOLD_ENGINE_SERVERPATH_H

#include "refcount.h"

#include <wx/string.h>

#include <vector>

// Path syntaxes of the servers the client knows.
enum ServerTypeId {
    DEFAULT = 0, // detected from the first path set
    UNIX = 1,
    VMS = 2,
    DOS = 3,
    MVS = 4,
    VXWORKS = 5,
    ZVM = 6,
    HPNONSTOP = 7,
    DOS_VIRTUAL = 8, // DOS-like with virtual paths
    CYGWIN = 9,
    SERVERTYPE_MAX = 10
};

class CServerPathData {
public:
    std::vector<wxString> m_segments;
    wxString m_prefix;

    bool operator==(const CServerPathData& other) const {
        return m_prefix == other.m_prefix && m_segments == other.m_segments;
    }
};

// A directory on a remote server in the server's own syntax: a server type, an optional prefix (device,
// drive-less marker, MVS partial-name marker) and segments. Copies share their data until one is changed.
// Bad input gives false and, for SetSafePath, an empty path. GUI thread only (plain reference counts).
class CServerPath {
public:
    CServerPath();
    explicit CServerPath(const wxString& path, ServerTypeId type = DEFAULT);
    CServerPath(const CServerPath& path, wxString subdir);
    CServerPath(const CServerPath& other) = default;
    CServerPath& operator=(const CServerPath& other) = default;
    virtual ~CServerPath() = default;

    void Clear();
    bool IsEmpty() const { return m_bEmpty; }

    bool SetType(ServerTypeId type);
    ServerTypeId GetType() const { return m_type; }

    bool SetPath(wxString newPath);
    bool SetPath(wxString& newPath, bool isFile);
    bool ChangePath(wxString subdir);
    bool ChangePath(wxString& subdir, bool isFile);
    bool AddSegment(const wxString& segment);

    wxString GetPath() const;
    wxString FormatFilename(const wxString& filename, bool omitPath = false) const;
    static wxString EscapeSeparators(ServerTypeId type, const wxString& subdir);

    bool HasParent() const;
    CServerPath GetParent() const;
    wxString GetLastSegment() const;
    CServerPath GetCommonParent(const CServerPath& path) const;

    bool IsSubdirOf(const CServerPath& path, bool cmpNoCase) const;
    bool IsParentOf(const CServerPath& path, bool cmpNoCase) const;

    bool operator==(const CServerPath& op) const;
    bool operator!=(const CServerPath& op) const { return !(*this == op); }
    bool operator<(const CServerPath& op) const;
    int CmpNoCase(const CServerPath& op) const;

    // The type-preserving text form the client's XML files store.
    wxString GetSafePath() const;
    bool SetSafePath(const wxString& path, bool shareStrings = false);
    // Routes prefix and segments through the shared-string pool.
    void ShareStrings();

    size_t GetSegmentCount() const { return m_data->m_segments.size(); }
    const std::vector<wxString>& GetSegments() const { return m_data->m_segments; }
    const wxString& GetPrefix() const { return m_data->m_prefix; }

private:
    bool DoChangePath(wxString& subdir, bool isFile);
    bool Segmentize(const wxString& str, std::vector<wxString>& segments) const;
    bool ExtractFile(wxString& dir, wxString& file) const;

    bool m_bEmpty{true};
    ServerTypeId m_type{DEFAULT};
    CRefcountObject<CServerPathData> m_data;
};

#endif
