/*
 * Keeps a local directory as one normalised text and derives parent, last segment and prefix
 * relation from it by string work alone; only Exists asks the file system. SetPath does the
 * normalising, and ChangePath goes through it after joining a relative path to the current one.
 * The parent and segment methods share ParentSlash, which relies on the closing slash that SetPath
 * leaves.
 */
#include "localpath.h"

#include "sharedstrings.h"

#include <wx/intl.h>

#include <cerrno>
#include <sys/stat.h>
#include <vector>

CLocalPathName::CLocalPathName(const wxString& path, wxString* file) {
    SetPath(path, file);
}

// A path that is not absolute clears the stored one. "/a/./b/../c" becomes "/a/c/", or "/a/" with
// "c" in file when file is given. file is left unchanged when the path ends in a slash, "." or
// "..".
bool CLocalPathName::SetPath(const wxString& path, wxString* file) {
    if (path.empty() || path[0] != '/') {
        m_path.clear();
        return false;
    }

    wxString out = wxT("/");
    out.reserve(path.length() + 1);
    std::vector<size_t> starts{1}; // where each segment of out begins
    // What the current segment holds: 0 nothing yet, 1 ".", 2 "..", 3 anything else.
    int state = 0;

    auto endSegment = [&]() {
        switch (state) {
        case 0:
            break;
        case 1:
            out.resize(starts.back());
            break;
        case 2:
            // The first entry stays, so ".." at the root has no effect. For "/a/b/.." starts holds
            // 1, 3, 5; popping 5 and cutting at 3 leaves "/a/".
            if (starts.size() > 1)
                starts.pop_back();
            out.resize(starts.back());
            break;
        default:
            out += '/';
            starts.push_back(out.length());
            break;
        }
        state = 0;
    };

    for (size_t i = 1; i < path.length(); ++i) {
        wxChar c = path[i];
        if (c == '/') {
            endSegment();
            continue;
        }
        out += c;
        if (c == '.')
            state = state == 0 ? 1 : (state == 1 ? 2 : 3);
        else
            state = 3;
    }

    if (state == 3 && file) {
        *file = out.Mid(starts.back());
        out.resize(starts.back());
    } else
        endSegment();

    CSharedStrings::Share(out);
    m_path = out;
    return true;
}

bool CLocalPathName::ChangePath(const wxString& path) {
    if (path.empty())
        return false;
    if (path[0] == '/')
        return SetPath(path);
    if (m_path.empty())
        return false;
    // The stored path ends in a slash, so joining needs no separator: "/a/" with "../b" gives
    // "/b/".
    return SetPath(m_path + path);
}

size_t CLocalPathName::ParentSlash() const {
    if (m_path.length() < 2)
        return wxString::npos;
    // The search starts before the closing slash: in "/a/b/", length 5, it runs back from index 3
    // and finds the slash at 2.
    return m_path.rfind('/', m_path.length() - 2);
}

bool CLocalPathName::HasParent() const {
    return ParentSlash() != wxString::npos;
}

bool CLocalPathName::MakeParent(wxString* lastSegment) {
    size_t slash = ParentSlash();
    if (slash == wxString::npos)
        return false;
    if (lastSegment)
        *lastSegment = m_path.Mid(slash + 1, m_path.length() - slash - 2);
    m_path = m_path.Left(slash + 1);
    return true;
}

CLocalPathName CLocalPathName::GetParentPath(wxString* lastSegment) const {
    size_t slash = ParentSlash();
    if (slash == wxString::npos)
        return CLocalPathName();
    if (lastSegment)
        *lastSegment = m_path.Mid(slash + 1, m_path.length() - slash - 2);
    return CLocalPathName(m_path.Left(slash + 1));
}

void CLocalPathName::AddSegment(const wxString& segment) {
    if (segment.empty() || m_path.empty())
        return;
    // The text is appended without normalising, so it must be one plain segment, without slashes
    // and not "." or "..".
    m_path += segment + wxT("/");
}

wxString CLocalPathName::GetLastSegment() const {
    size_t slash = ParentSlash();
    if (slash == wxString::npos)
        return wxString();
    return m_path.Mid(slash + 1, m_path.length() - slash - 2);
}

bool CLocalPathName::Exists(wxString* error) const {
    if (m_path.empty())
        return false;
    // With the closing slash, stat would fail on a regular file; without it the call succeeds and
    // the type test decides.
    wxString path = m_path.length() > 1 ? m_path.Left(m_path.length() - 1) : m_path;

    struct stat info;
    int result = stat(path.fn_str(), &info);
    int err = errno;
    if (result == 0 && S_ISDIR(info.st_mode))
        return true;
    if (error) {
        if (result == 0 || err == ENOTDIR)
            *error = wxString::Format(_("'%s' is not a directory."), path);
        else
            *error = wxString::Format(_("'%s' does not exist or cannot be accessed."), path);
    }
    return false;
}

bool CLocalPathName::IsParentOf(const CLocalPathName& other) const {
    // The closing slashes keep the match on segment borders: "/a/" is no prefix of "/ab/".
    return !m_path.empty() && !other.m_path.empty() && other.m_path.StartsWith(m_path);
}

bool CLocalPathName::IsSubdirOf(const CLocalPathName& other) const {
    return other.IsParentOf(*this);
}
