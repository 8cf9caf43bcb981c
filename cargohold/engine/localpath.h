#ifndef CARGOHOLD_ENGINE_LOCALPATH_H
#define CARGOHOLD_ENGINE_LOCALPATH_H

#include <wx/string.h>

// A local directory in normal form: absolute, ending in "/", without empty, "." or ".." segments, so equal
// directories compare equal as texts. Empty until a path is set.
class CLocalPathName {
public:
    CLocalPathName() = default;
    explicit CLocalPathName(const wxString& path, wxString* file = nullptr);

    // Normalises an absolute path. With file given, a last segment without trailing slash is split off into it.
    bool SetPath(const wxString& path, wxString* file = nullptr);
    // An absolute path, or one relative to the current path.
    bool ChangePath(const wxString& path);
    const wxString& GetPath() const { return m_path; }

    bool IsEmpty() const { return m_path.empty(); }
    void Clear() { m_path.clear(); }
    bool IsWriteable() const { return !m_path.empty(); }
    bool HasParent() const;
    bool HasLogicalParent() const { return HasParent(); }
    bool MakeParent(wxString* lastSegment = nullptr);
    CLocalPathName GetParentPath(wxString* lastSegment = nullptr) const;
    void AddSegment(const wxString& segment);
    wxString GetLastSegment() const;
    // Whether the directory exists; error tells why not.
    bool Exists(wxString* error = nullptr) const;

    // Plain prefix tests on the texts; both hold for equal paths.
    bool IsParentOf(const CLocalPathName& other) const;
    bool IsSubdirOf(const CLocalPathName& other) const;

    bool operator==(const CLocalPathName& op) const { return m_path == op.m_path; }
    bool operator!=(const CLocalPathName& op) const { return m_path != op.m_path; }
    bool operator<(const CLocalPathName& op) const { return m_path.compare(op.m_path) < 0; }

private:
    // Position of the slash before the last segment, or npos at the root and for an empty path.
    size_t ParentSlash() const;

    wxString m_path;
};

#endif
