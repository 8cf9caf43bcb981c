/*
 * Picks the destination for one dropped item by looking at the disk and, on a clash, at an asker's
 * answer. Resolve first settles the cases that need no question: a free target, an item dropped
 * onto itself, a folder to merge. What remains is described in a CLocalConflict and answered by
 * the remembered action or the asker. Nothing is created or reserved here, so a name found free is
 * known to be free only at the moment of the check.
 */
#include "state/localconflict.h"

#include <sys/stat.h>

namespace {

enum class Kind { none, file, dir };

Kind KindOf(const wxString& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link, even a dangling one, occupies its name and
    // counts as a file.
    if (lstat(path.fn_str(), &st) != 0)
        return Kind::none;
    if (S_ISDIR(st.st_mode))
        return Kind::dir;
    return Kind::file;
}

bool SameFile(const wxString& a, const wxString& b) {
    if (a == b)
        return true;
    // stat follows links, so a link and the file it leads to are the same here; device and inode
    // together identify a file.
    struct stat first {};
    struct stat second {};
    if (stat(a.fn_str(), &first) != 0 || stat(b.fn_str(), &second) != 0)
        return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

wxString FolderOf(const wxString& path) {
    const int slash = path.Find(L'/', true);
    return slash == wxNOT_FOUND ? wxString() : path.Left(static_cast<std::size_t>(slash) + 1);
}

} // namespace

bool CLocalConflictResolver::IsUsableNewName(const wxString& name) {
    return !name.empty() && name != L"." && name != L".." && name.Find(L'/') == wxNOT_FOUND;
}

wxString CLocalConflictResolver::FreeName(const wxString& target) {
    const wxString folder = FolderOf(target);
    const wxString name = target.Mid(folder.length());
    wxString stem = name;
    wxString extension;
    const int dot = name.Find(L'.', true);
    // A leading dot starts no extension: ".profile" gives ".profile (1)", while "a.tar.gz" gives
    // "a.tar (1).gz".
    if (dot > 0) {
        stem = name.Left(static_cast<std::size_t>(dot));
        extension = name.Mid(static_cast<std::size_t>(dot));
    }
    for (int i = 1;; ++i) {
        const wxString candidate = folder + wxString::Format(L"%s (%d)%s", stem, i, extension);
        if (KindOf(candidate) == Kind::none)
            return candidate;
    }
}

CLocalConflictResolver::Decision CLocalConflictResolver::Resolve(const wxString& source, const wxString& target,
                                                                 bool sourceIsDir, bool copyInto) {
    const Kind existing = KindOf(target);
    if (existing == Kind::none)
        return {target, false};
    if (SameFile(source, target))
        return {};
    if (sourceIsDir && copyInto && existing == Kind::dir)
        return {target, false};

    CLocalConflict conflict;
    conflict.source = source;
    conflict.target = target;
    conflict.sourceIsDir = sourceIsDir;
    conflict.targetIsDir = existing == Kind::dir;
    conflict.canOverwrite = !sourceIsDir && existing == Kind::file;

    CLocalConflictAsker::Answer answer;
    if (m_always) {
        answer.action = *m_always;
        // A remembered rename takes free names of its own; a remembered overwrite is no answer where
        // overwriting is impossible, so that one is asked.
        if (answer.action == CLocalConflictAsker::overwrite && !conflict.canOverwrite) {
            if (!m_asker)
                return {};
            // This answer is not remembered, so the stored overwrite still applies to later files.
            answer = m_asker->Ask(conflict);
        }
    } else {
        if (!m_asker)
            return {};
        answer = m_asker->Ask(conflict);
        if (answer.always)
            m_always = answer.action;
    }

    switch (answer.action) {
    case CLocalConflictAsker::overwrite:
        if (!conflict.canOverwrite)
            return {};
        return {target, true};
    case CLocalConflictAsker::rename: {
        // A typed name that is unusable or taken falls back to a numbered one, as does a
        // remembered rename, whose newName is empty.
        if (IsUsableNewName(answer.newName)) {
            const wxString renamed = FolderOf(target) + answer.newName;
            if (KindOf(renamed) == Kind::none)
                return {renamed, false};
        }
        return {FreeName(target), false};
    }
    case CLocalConflictAsker::skip:
    default:
        return {};
    }
}
