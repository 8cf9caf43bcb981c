/*
 * Breaks remote path text into a prefix and a list of segments, and builds it up again in the
 * syntax of the server type. The traits table describes how the types differ. SetPath and
 * ChangePath both end in DoChangePath, which first deals with the type's absolute form and the
 * file part, then lets Segmentize append the rest. GetPath and FormatFilename go the other way,
 * while GetSafePath and SetSafePath use a length-counted form that does not depend on separators.
 * m_bEmpty marks a path without a value, and a successful parse clears it.
 */
#include "serverpath.h"

#include "sharedstrings.h"

#include <algorithm>

namespace {

struct CServerTypeTraits {
    const wchar_t* separators; // the first one is written
    // With a root, a path of no segments is valid; without one the first segment, such as a DOS
    // drive, is the top.
    bool hasRoot;
    wxChar leftEnclosure;
    wxChar rightEnclosure;
    bool filenameInsideEnclosure;
    int prefixMode; // 0: prefix before the segments, 1: after them
    wxChar separatorEscape;
    bool hasDots;
    // Keeps a separator after the prefix, so the Cygwin prefix / followed by srv reads //srv.
    bool separatorAfterPrefix;
};

// Indexed by ServerTypeId: the rows have to stay in that order, and a new type needs its row here
// before a path can use it.
const CServerTypeTraits traits[SERVERTYPE_MAX] = {
    {L"/", true, 0, 0, false, 0, 0, true, false},         // default
    {L"/", true, 0, 0, false, 0, 0, true, false},         // Unix
    {L".", false, '[', ']', false, 0, '^', false, false}, // VMS
    {L"\\/", false, 0, 0, false, 0, 0, true, false},      // DOS
    {L".", false, '\'', '\'', true, 1, 0, false, false},  // MVS
    {L"/", true, 0, 0, false, 0, 0, true, false},         // VxWorks
    {L"/", true, 0, 0, false, 0, 0, true, false},         // z/VM
    {L".", false, 0, 0, false, 0, 0, false, false},       // HP NonStop
    {L"\\", true, 0, 0, false, 0, 0, true, false},        // DOS-like with virtual paths
    {L"/", true, 0, 0, false, 0, 0, true, true},          // Cygwin
};

// Some servers wrap their MVS working directory in this character.
const wxChar mvsQuote = 0x00DC;

bool IsSeparator(const CServerTypeTraits& t, wxChar c) {
    for (const wchar_t* s = t.separators; *s; ++s) {
        if (*s == c)
            return true;
    }
    return false;
}

// Reads decimal digits up to the next space; false on anything else, on a missing space or past 32767.
bool ReadCount(const wxString& text, size_t& pos, int& value, bool endAllowed, bool& atEnd) {
    value = 0;
    atEnd = false;
    size_t start = pos;
    while (pos < text.length() && text[pos] != ' ') {
        wxChar c = text[pos];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        // Tested after each digit, so value cannot overflow however long the number is.
        if (value > 32767)
            return false;
        ++pos;
    }
    if (pos == start)
        return false;
    // The prefix count is the one allowed to end the text: "1 0" is a Unix root without segments.
    if (pos == text.length()) {
        if (!endAllowed)
            return false;
        atEnd = true;
        return true;
    }
    ++pos; // the space
    return true;
}

} // namespace

CServerPath::CServerPath() = default;

CServerPath::CServerPath(const wxString& path, ServerTypeId type) : m_type(type) {
    SetPath(path);
}

CServerPath::CServerPath(const CServerPath& path, wxString subdir)
    : m_bEmpty(path.m_bEmpty), m_type(path.m_type), m_data(path.m_data) {
    // An empty subdir yields a plain copy; one that cannot be applied yields an empty path and not
    // the parent.
    if (!subdir.empty() && !ChangePath(subdir))
        Clear();
}

void CServerPath::Clear() {
    m_bEmpty = true;
    m_type = DEFAULT;
    m_data = CRefcountObject<CServerPathData>();
}

// Segments read under a concrete type only make sense there, so a change is refused until the path
// is empty again.
bool CServerPath::SetType(ServerTypeId type) {
    if (type < DEFAULT || type >= SERVERTYPE_MAX)
        return false;
    if (!m_bEmpty && m_type != DEFAULT)
        return false;
    m_type = type;
    return true;
}

bool CServerPath::SetPath(wxString newPath) {
    return SetPath(newPath, false);
}

bool CServerPath::SetPath(wxString& newPath, bool isFile) {
    if (newPath.empty())
        return false;

    // Guesses the type from the shape of the text: DISK:[A.B] is VMS, C:\x is DOS, text wrapped in
    // mvsQuote is MVS, :dev:/x is VxWorks, \x is DOS_VIRTUAL, and the rest is Unix. Cygwin, z/VM,
    // HP NonStop and an MVS name in plain apostrophes are not recognised, so those types have to
    // be set beforehand.
    if (m_type == DEFAULT) {
        const wxString& p = newPath;
        size_t vmsPos = p.find(wxT(":["));
        size_t lastBracket = p.rfind(']');
        if (vmsPos != wxString::npos) {
            bool vms = isFile ? (lastBracket != wxString::npos && lastBracket > vmsPos)
                              : (lastBracket != wxString::npos && lastBracket == p.length() - 1);
            m_type = vms ? VMS : UNIX;
        } else if (p.length() > 2 && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' &&
                   (p[2] == '/' || p[2] == '\\'))
            m_type = DOS;
        else if (p[0] == mvsQuote && p.Last() == mvsQuote)
            m_type = MVS;
        else if (p[0] == ':') {
            size_t second = p.find(':', 1);
            size_t slash = p.find('/');
            if (second != wxString::npos && second > 1 && (slash == wxString::npos || second < slash))
                m_type = VXWORKS;
            else
                m_type = UNIX;
        } else if (p[0] == '\\')
            m_type = DOS_VIRTUAL;
        else
            m_type = UNIX;
    }

    // The old path goes before parsing starts, so relative text finds nothing to build on and a
    // refusal leaves the path empty.
    m_bEmpty = true;
    m_data = CRefcountObject<CServerPathData>();
    return ChangePath(newPath, isFile);
}

bool CServerPath::ChangePath(wxString subdir) {
    return ChangePath(subdir, false);
}

bool CServerPath::ChangePath(wxString& subdir, bool isFile) {
    return DoChangePath(subdir, isFile);
}

// Appends to the segments already there, which is what makes relative changes work; for an
// absolute path DoChangePath clears them first. Empty chunks are skipped, so a//b equals a/b.
bool CServerPath::Segmentize(const wxString& str, std::vector<wxString>& segments) const {
    const CServerTypeTraits& t = traits[m_type];
    wxString pending;
    bool joining = false;

    size_t start = 0;
    while (start <= str.length()) {
        size_t end = start;
        while (end < str.length() && !IsSeparator(t, str[end]))
            ++end;
        wxString chunk = str.substr(start, end - start);
        start = end + 1;

        // For VMS, A^.B.C arrives as A^, B and C: the first leaves "A." pending, B joins it, and
        // the segments are A.B and C.
        if (joining) {
            chunk = pending + chunk;
            joining = false;
        }
        if (chunk.empty())
            continue;
        if (t.separatorEscape && chunk.Last() == t.separatorEscape) {
            // An escaped separator belongs to the name: join the next chunk.
            pending = chunk.Left(chunk.length() - 1) + t.separators[0];
            joining = true;
            continue;
        }
        if (t.hasDots) {
            if (chunk == wxT("."))
                continue;
            if (chunk == wxT("..")) {
                // Climbing above the top is an error and does not stop at the root.
                if (segments.empty())
                    return false;
                segments.pop_back();
                continue;
            }
        }
        segments.push_back(chunk);
    }
    // Text ending in a bare escape sign has nothing left to join and is refused.
    return !joining;
}

// Splits behind the last separator, which stays with dir so that /f still leaves the root to
// parse. Text ending in a separator holds no file name and is refused.
bool CServerPath::ExtractFile(wxString& dir, wxString& file) const {
    const CServerTypeTraits& t = traits[m_type];
    size_t pos = dir.find_last_of(t.separators);
    if (pos == wxString::npos) {
        file = dir;
        dir.clear();
        return true;
    }
    if (pos == dir.length() - 1)
        return false;
    file = dir.Mid(pos + 1);
    dir = dir.Left(pos + 1);
    return true;
}

// The switch decides by type whether the text is absolute and, if so, drops the old segments or,
// for a DOS path without a drive, all but the first; what remains in dir is then appended. With
// isFile the last part is a file name, which replaces subdir once all checks have passed.
bool CServerPath::DoChangePath(wxString& subdir, bool isFile) {
    const CServerTypeTraits& t = traits[m_type];
    wxString dir = subdir;
    wxString file;

    if (dir.empty())
        return !isFile && !m_bEmpty;

    CServerPathData& data = m_data.Get();

    switch (m_type) {
    // With brackets the text is absolute: DISK:[A.B]C.TXT gives the prefix DISK:, the segments A
    // and B and the file C.TXT. Without them it is a relative directory, or with isFile the whole
    // text is a name in the current directory. A missing device keeps the old prefix.
    case VMS: {
        size_t open = dir.find('[');
        if (open != wxString::npos) {
            size_t close = dir.rfind(']');
            if (close == wxString::npos || close <= open + 1)
                return false;
            if (isFile) {
                if (close == dir.length() - 1)
                    return false;
                file = dir.Mid(close + 1);
            } else if (close != dir.length() - 1)
                return false;
            if (open > 0)
                data.m_prefix = dir.Left(open);
            data.m_segments.clear();
            dir = dir.Mid(open + 1, close - open - 1);
        } else {
            if (dir.find(']') != wxString::npos)
                return false;
            if (isFile) {
                if (m_bEmpty)
                    return false;
                file = dir;
                dir.clear();
            }
        }
        break;
    }
    // The prefix tells two kinds of path apart: "." marks a level under which data sets are named,
    // as in 'A.B.', and an empty one marks a data set itself, as in 'A.B', whose members go in
    // parentheses. GetPath writes this prefix behind the segments.
    case MVS: {
        size_t first = 0;
        while (first < dir.length() && dir[first] == mvsQuote)
            ++first;
        size_t last = dir.length();
        while (last > first && dir[last - 1] == mvsQuote)
            --last;
        dir = dir.substr(first, last - first);
        if (dir.empty())
            return false;

        if (dir[0] == '\'') {
            if (dir.length() < 3 || dir.Last() != '\'')
                return false;
            dir = dir.Mid(1, dir.length() - 2);
            data.m_segments.clear();
        } else if (dir.Last() == '\'' || m_bEmpty)
            return false;

        if (dir.Last() == ')') {
            // A member of a partitioned data set.
            size_t open = dir.find('(');
            if (!isFile || open == wxString::npos)
                return false;
            file = dir.Mid(open + 1, dir.length() - open - 2);
            dir = dir.Left(open);
            // From a data set only its own members can be named, so "(M)" passes and "X(M)" does
            // not.
            if (!m_bEmpty && data.m_prefix.empty() && !dir.empty())
                return false;
            data.m_prefix.clear();
        } else if (m_bEmpty || !data.m_prefix.empty()) {
            // As a file, 'A.B.C' leaves the level 'A.B.' and the file C; as a directory, a
            // trailing dot decides between level and data set.
            if (isFile) {
                if (dir.Last() == '.' || !ExtractFile(dir, file))
                    return false;
                data.m_prefix = wxT(".");
            } else if (dir.Last() == '.')
                data.m_prefix = wxT(".");
            else
                data.m_prefix.clear();
        } else {
            if (!isFile || dir.find('.') != wxString::npos)
                return false;
            file = dir;
            dir.clear();
            data.m_prefix = wxT(".");
        }
        break;
    }
    case VXWORKS:
        if (dir[0] == ':') {
            size_t second = dir.find(':', 1);
            if (second == wxString::npos || second == 1)
                return false;
            data.m_prefix = dir.Left(second + 1);
            dir = dir.Mid(second + 1);
            data.m_segments.clear();
        } else if (m_bEmpty)
            return false;
        break;
    case HPNONSTOP:
        if (dir[0] == '\\')
            data.m_segments.clear();
        break;
    case DOS: {
        size_t sep = dir.find_first_of(wxT("\\/"));
        if (sep == wxString::npos)
            sep = dir.length();
        // A first part ending in a colon is a drive and starts afresh. A leading slash keeps just
        // the drive, so \x from C:\a\b leads to C:\x.
        if (sep >= 2 && dir[sep - 1] == ':')
            data.m_segments.clear();
        else if (dir[0] == '\\' || dir[0] == '/') {
            if (data.m_segments.empty())
                return false;
            data.m_segments.resize(1);
            dir = dir.Mid(1);
        }
        break;
    }
    case CYGWIN:
        if (dir[0] == '/') {
            data.m_segments.clear();
            data.m_prefix.clear();
            // One of the two slashes becomes the prefix and the other stays in dir as the root, so
            // GetPath can write both again.
            if (dir.length() > 1 && dir[1] == '/') {
                data.m_prefix = wxT("/");
                dir = dir.Mid(1);
            }
        } else if (m_bEmpty)
            return false;
        break;
    default:
        if (IsSeparator(t, dir[0]))
            data.m_segments.clear();
        else if (m_bEmpty)
            return false;
        break;
    }

    if (isFile && m_type != VMS && m_type != MVS) {
        if (!ExtractFile(dir, file))
            return false;
    }

    if (!Segmentize(dir, data.m_segments))
        return false;
    // Catches DOS text such as C:\.. that climbs off its drive.
    if (!t.hasRoot && data.m_segments.empty())
        return false;
    if (isFile && t.hasDots && (file == wxT(".") || file == wxT("..")))
        return false;

    m_bEmpty = false;
    if (isFile)
        subdir = file;
    return true;
}

// Takes the name as it is, with no splitting and no dot handling, so pass a single name.
bool CServerPath::AddSegment(const wxString& segment) {
    if (m_bEmpty)
        return false;
    m_data.Get().m_segments.push_back(segment);
    return true;
}

// Inverse of the joining in Segmentize: A.B becomes A^.B for VMS, and types without an escape get
// the text back unchanged.
wxString CServerPath::EscapeSeparators(ServerTypeId type, const wxString& subdir) {
    const CServerTypeTraits& t = traits[type];
    if (!t.separatorEscape)
        return subdir;
    wxString result;
    result.reserve(subdir.length());
    for (wxChar c : subdir) {
        if (IsSeparator(t, c)) {
            result += t.separatorEscape;
            result += t.separators[0];
        } else
            result += c;
    }
    return result;
}

wxString CServerPath::GetPath() const {
    if (m_bEmpty)
        return wxString();
    const CServerTypeTraits& t = traits[m_type];
    const CServerPathData& data = *m_data;

    wxString path;
    if (t.prefixMode == 0)
        path = data.m_prefix;
    if (t.leftEnclosure)
        path += t.leftEnclosure;
    // A path without segments needs its root written: / for Unix, // for Cygwin with a prefix, but
    // just :dev: for VxWorks.
    if (data.m_segments.empty() && (!t.hasRoot || data.m_prefix.empty() || t.separatorAfterPrefix))
        path += t.separators[0];

    bool first = true;
    for (const wxString& segment : data.m_segments) {
        // The first segment follows directly when there is no root, as in [A.B], or when a prefix
        // stands in for the root, as in :dev:a/b.
        bool skipSeparator = first && (!t.hasRoot || (!data.m_prefix.empty() && !t.separatorAfterPrefix));
        if (!skipSeparator)
            path += t.separators[0];
        path += t.separatorEscape ? EscapeSeparators(m_type, segment) : segment;
        first = false;
    }

    if (t.prefixMode == 1)
        path += data.m_prefix;
    if (t.rightEnclosure)
        path += t.rightEnclosure;
    if (m_type == DOS && data.m_segments.size() == 1)
        path += wxT("\\");
    return path;
}

wxString CServerPath::FormatFilename(const wxString& filename, bool omitPath) const {
    if (m_bEmpty)
        return filename;
    if (filename.empty())
        return wxString();

    const CServerTypeTraits& t = traits[m_type];
    const CServerPathData& data = *m_data;
    // The bare name will do unless the path is an MVS data set, whose members need the full
    // 'A.B(M)' form.
    if (omitPath && (t.prefixMode == 0 || data.m_prefix == wxT(".")))
        return filename;

    wxString result = GetPath();
    if (t.filenameInsideEnclosure && !result.empty())
        result.RemoveLast();

    switch (m_type) {
    case VMS:
    case MVS:
        break;
    case VXWORKS:
        if ((result.empty() || result.Last() != '/') && !data.m_segments.empty())
            result += wxT("/");
        break;
    default:
        // At the root GetPath already ends in a separator, so a second one is avoided.
        if (result.empty() || !IsSeparator(t, result.Last()))
            result += t.separators[0];
        break;
    }

    if (t.prefixMode == 1 && data.m_prefix.empty())
        result += wxT("(") + filename + wxT(")");
    else
        result += filename;

    if (t.filenameInsideEnclosure)
        result += t.rightEnclosure;
    return result;
}

bool CServerPath::HasParent() const {
    if (m_bEmpty)
        return false;
    if (traits[m_type].hasRoot)
        return !m_data->m_segments.empty();
    return m_data->m_segments.size() > 1;
}

CServerPath CServerPath::GetParent() const {
    if (!HasParent())
        return CServerPath();
    CServerPath parent(*this);
    CServerPathData& data = parent.m_data.Get();
    data.m_segments.pop_back();
    // Above a data set lies a level, so the parent of 'A.B.C' is 'A.B.'.
    if (m_type == MVS)
        data.m_prefix = wxT(".");
    return parent;
}

wxString CServerPath::GetLastSegment() const {
    if (!HasParent())
        return wxString();
    return m_data->m_segments.back();
}

CServerPath CServerPath::GetCommonParent(const CServerPath& path) const {
    if (m_bEmpty == path.m_bEmpty && m_type == path.m_type) {
        if (m_bEmpty)
            return CServerPath();
        if (m_data.SameObject(path.m_data) || *m_data == *path.m_data)
            return *this;
    } else if (m_bEmpty)
        return CServerPath();

    const CServerTypeTraits& t = traits[m_type];
    if (path.m_bEmpty || path.m_type != m_type)
        return CServerPath();
    if (t.prefixMode == 0 && m_data->m_prefix != path.m_data->m_prefix)
        return CServerPath();

    // With both paths below the top, their shared leading segments form the answer: /a/b/c and
    // /a/d give /a, while C:\a and D:\a share nothing and give an empty path.
    if (HasParent() && path.HasParent()) {
        CServerPath parent;
        parent.m_type = m_type;
        parent.m_bEmpty = false;
        CServerPathData& data = parent.m_data.Get();

        const std::vector<wxString>& mine = m_data->m_segments;
        const std::vector<wxString>& theirs = path.m_data->m_segments;
        size_t myCount = mine.size();
        size_t theirCount = theirs.size();
        if (t.prefixMode == 1) {
            data.m_prefix = wxT(".");
            // The last segment of a data set names the data set itself, not a level above it.
            if (m_data->m_prefix.empty())
                --myCount;
            if (path.m_data->m_prefix.empty())
                --theirCount;
        } else
            data.m_prefix = m_data->m_prefix;

        for (size_t i = 0; i < myCount && i < theirCount && mine[i] == theirs[i]; ++i)
            data.m_segments.push_back(mine[i]);
        if (!t.hasRoot && data.m_segments.empty())
            return CServerPath();
        return parent;
    }

    // At least one of the two is at the top here, so the answer is one of the paths themselves or
    // nothing.
    if (IsSubdirOf(path, false))
        return path;
    if (path.IsSubdirOf(*this, false))
        return *this;
    return CServerPath();
}

// True at any depth but not for equal paths: /a/b/c lies below /a, and /a does not lie below
// itself.
bool CServerPath::IsSubdirOf(const CServerPath& path, bool cmpNoCase) const {
    if (m_bEmpty || path.m_bEmpty)
        return false;
    if (m_type != path.m_type)
        return false;
    if (!HasParent())
        return false;

    if (traits[m_type].prefixMode == 1) {
        // An MVS data set holds members and no further levels, so nothing counts as below it.
        if (path.m_data->m_prefix.empty())
            return false;
    } else if (cmpNoCase ? m_data->m_prefix.CmpNoCase(path.m_data->m_prefix) != 0
                         : m_data->m_prefix != path.m_data->m_prefix)
        return false;

    const std::vector<wxString>& mine = m_data->m_segments;
    const std::vector<wxString>& theirs = path.m_data->m_segments;
    if (theirs.size() >= mine.size())
        return false;
    for (size_t i = 0; i < theirs.size(); ++i) {
        if (cmpNoCase ? mine[i].CmpNoCase(theirs[i]) != 0 : mine[i] != theirs[i])
            return false;
    }
    return true;
}

bool CServerPath::IsParentOf(const CServerPath& path, bool cmpNoCase) const {
    return path.IsSubdirOf(*this, cmpNoCase);
}

bool CServerPath::operator==(const CServerPath& op) const {
    if (m_bEmpty != op.m_bEmpty || m_type != op.m_type)
        return false;
    return m_data.SameObject(op.m_data) || *m_data == *op.m_data;
}

bool CServerPath::operator<(const CServerPath& op) const {
    // Puts empty paths behind all others; after that prefix, type and segments decide in turn.
    if (m_bEmpty != op.m_bEmpty)
        return !m_bEmpty;
    int prefix = m_data->m_prefix.compare(op.m_data->m_prefix);
    if (prefix != 0)
        return prefix < 0;
    if (m_type != op.m_type)
        return m_type < op.m_type;
    const std::vector<wxString>& mine = m_data->m_segments;
    const std::vector<wxString>& theirs = op.m_data->m_segments;
    return std::lexicographical_compare(mine.begin(), mine.end(), theirs.begin(), theirs.end(),
                                        [](const wxString& a, const wxString& b) { return a.compare(b) < 0; });
}

// Case is ignored in the segments but not in the prefix. Fewer segments sort first whatever the
// names, and a differing prefix, type or emptiness gives 1 from either side, which says unequal
// and not which comes first.
int CServerPath::CmpNoCase(const CServerPath& op) const {
    if (m_bEmpty != op.m_bEmpty)
        return 1;
    if (m_data->m_prefix != op.m_data->m_prefix)
        return 1;
    if (m_type != op.m_type)
        return 1;
    const std::vector<wxString>& mine = m_data->m_segments;
    const std::vector<wxString>& theirs = op.m_data->m_segments;
    if (mine.size() < theirs.size())
        return -1;
    if (mine.size() > theirs.size())
        return 1;
    for (size_t i = 0; i < mine.size(); ++i) {
        int result = mine[i].CmpNoCase(theirs[i]);
        if (result)
            return result;
    }
    return 0;
}

// Writes type, prefix length, prefix and then each segment behind its length. A Unix /home/joe
// becomes "1 0 4 home 3 joe"; the lengths let names hold spaces and separators.
wxString CServerPath::GetSafePath() const {
    if (m_bEmpty)
        return wxString();
    const CServerPathData& data = *m_data;
    wxString safe = wxString::Format(wxT("%d %d"), static_cast<int>(m_type), static_cast<int>(data.m_prefix.length()));
    if (!data.m_prefix.empty())
        safe += wxT(" ") + data.m_prefix;
    for (const wxString& segment : data.m_segments)
        safe += wxString::Format(wxT(" %d "), static_cast<int>(segment.length())) + segment;
    return safe;
}

// Reads what GetSafePath wrote. In "1 0 4 home 3 joe" the type moves pos to 2 and the prefix count
// to 4; the count 4 moves it to 6, home is copied and pos jumps to 11. After joe it stands at 17,
// past the length of 16, which ends the loop.
bool CServerPath::SetSafePath(const wxString& path, bool shareStrings) {
    m_bEmpty = true;
    m_data = CRefcountObject<CServerPathData>();

    size_t pos = 0;
    int type = 0;
    bool atEnd = false;
    if (!ReadCount(path, pos, type, false, atEnd) || type >= SERVERTYPE_MAX)
        return false;
    m_type = static_cast<ServerTypeId>(type);

    // Filled apart from m_data, so text that fails halfway leaves the path empty and not half
    // read.
    CServerPathData data;
    int prefixLength = 0;
    if (!ReadCount(path, pos, prefixLength, true, atEnd))
        return false;
    if (atEnd) {
        if (prefixLength != 0)
            return false;
    } else if (prefixLength > 0) {
        if (pos + prefixLength > path.length())
            return false;
        data.m_prefix = path.substr(pos, prefixLength);
        pos += prefixLength + 1; // the character after the prefix
    }

    while (pos < path.length()) {
        int segmentLength = 0;
        if (!ReadCount(path, pos, segmentLength, false, atEnd) || segmentLength == 0)
            return false;
        // Tested before the copy, because substr would quietly return a shorter name at the end of
        // the text.
        if (pos + segmentLength > path.length())
            return false;
        data.m_segments.push_back(path.substr(pos, segmentLength));
        pos += segmentLength + 1; // the character after the segment
    }

    m_data.Get() = data;
    m_bEmpty = false;
    if (shareStrings)
        ShareStrings();
    return true;
}

void CServerPath::ShareStrings() {
    CServerPathData& data = m_data.Get();
    CSharedStrings::Share(data.m_prefix);
    for (wxString& segment : data.m_segments)
        CSharedStrings::Share(segment);
}
