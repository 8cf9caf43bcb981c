/*
 * Works out what a delete, a rename or a permission change on selected remote entries has to do,
 * and returns it as plain data. CollectRemoteEntries reduces the selected rows to entry pointers;
 * PlanRemoteDelete builds on it, and SplitRemoteDelete sorts that plan into names and directories.
 * The pointers refer to the caller's entries, which must live until the last step has copied the
 * names out.
 */
#include "panes/remotelistops.h"

// A parent row or a row without a record refuses the whole selection, while fillers are skipped,
// so true can come with an empty result. On false, entries may hold the rows before the refusal.
bool CollectRemoteEntries(const std::vector<CRemoteSelectedRow>& rows, bool refuseDirectories,
                          std::vector<const CDirentry*>& entries) {
    entries.clear();
    for (const CRemoteSelectedRow& row : rows) {
        if (row.parentRow || !row.hasRecord)
            return false;
        if (row.filler || !row.entry)
            continue;
        if (refuseDirectories && row.entry->is_dir())
            return false;
        entries.push_back(row.entry);
    }
    return true;
}

bool PlanRemoteDelete(const std::vector<CRemoteSelectedRow>& rows, CRemoteDeletePlan& plan) {
    plan = CRemoteDeletePlan();
    if (!CollectRemoteEntries(rows, false, plan.entries))
        return false;
    for (const CDirentry* entry : plan.entries) {
        if (!entry->is_dir()) {
            ++plan.files;
            continue;
        }
        ++plan.directories;
        plan.directoryLink = plan.directoryLink || entry->is_link();
    }
    return true;
}

CRemoteDeleteWork SplitRemoteDelete(const CRemoteDeletePlan& plan, const CServerPath& path, bool recurseIntoLinks) {
    CRemoteDeleteWork work;
    for (const CDirentry* entry : plan.entries) {
        // A directory link that is not to be followed goes with the plain names, so its contents
        // are left out of the recursion.
        if (!entry->is_dir() || (entry->is_link() && !recurseIntoLinks)) {
            work.names.push_back(entry->name);
            continue;
        }
        // The extended copy only tests the name: a directory whose name the path does not accept
        // is not queued.
        CServerPath sub = path;
        if (sub.AddSegment(entry->name))
            work.directories.push_back({entry->name, entry->is_link()});
    }
    return work;
}

CRemoteRenamePlan PlanRemoteRename(const CDirListing& shown, const wxString& oldName, const wxString& newText,
                                   const RemoteNameExists& exists) {
    CRemoteRenamePlan plan;
    // ChangePath works on copies of path and text, so the shown path and newText stay available
    // for comparison.
    CServerPath target = shown.m_path;
    wxString name = newText;
    if (newText.empty() || !target.ChangePath(name, true) || name.empty())
        return plan;
    plan.targetPath = target;
    plan.targetName = name;
    if (target == shown.m_path) {
        // Has to come before FindName, which would find the entry itself and cause a question
        // about overwriting it.
        if (name == oldName) {
            plan.verdict = RemoteRenameVerdict::unchanged;
            return plan;
        }
        plan.verdict = shown.FindName(name) != -1 ? RemoteRenameVerdict::ask : RemoteRenameVerdict::rename;
        return plan;
    }
    // A move onto an existing name in another directory overwrites it on most servers: asked the same way.
    plan.verdict = exists && exists(target, name) ? RemoteRenameVerdict::ask : RemoteRenameVerdict::rename;
    return plan;
}

CRemoteChmodStart MergeRemotePermissions(const std::vector<const CDirentry*>& entries,
                                         const std::function<bool(const wxString&, CChmodChoice::States&)>& read) {
    CRemoteChmodStart start;
    for (const CDirentry* entry : entries) {
        if (entry->is_dir())
            ++start.directories;
        else
            ++start.files;
        start.name = entry->name;
        CChmodChoice::States own{};
        // Unreadable permissions leave the merged states alone, though the entry has already been
        // counted.
        if (!read(entry->permissions, own))
            continue;
        for (std::size_t i = 0; i < own.size(); ++i) {
            // 0 means nothing merged yet and -1 that entries differ. Values 1, 2, 1 for one state
            // give 1, then -1, and it stays -1.
            if (start.states[i] == 0 || start.states[i] == own[i])
                start.states[i] = own[i];
            else
                start.states[i] = -1;
        }
    }
    return start;
}

CRemoteChmodWork PlanRemoteChmod(const std::vector<const CDirentry*>& entries, const CChmodChoice& choice,
                                 bool recursive) {
    CRemoteChmodWork work;
    const int scope = choice.GetApplyScope();
    for (const CDirentry* entry : entries) {
        const bool dir = entry->is_dir();
        // Scope 0 takes every entry, 1 only files and 2 only directories.
        if (scope == 0 || (scope == 1 && !dir) || (scope == 2 && dir)) {
            CChmodChoice::States previous{};
            const bool known = choice.ReadPermissions(entry->permissions, previous);
            work.changes.push_back({entry->name, choice.ComposePermissionText(known ? &previous : nullptr, dir)});
        }
        // Independent of the scope: with scope 1 a directory is not changed itself but is still
        // entered for the files below it.
        if (recursive && dir)
            work.directories.push_back(entry->name);
    }
    return work;
}

// Copies the names, so the result does not depend on how long the entries live.
std::vector<wxString> RemoteEntryNames(const std::vector<const CDirentry*>& entries) {
    std::vector<wxString> names;
    for (const CDirentry* entry : entries)
        names.push_back(entry->name);
    return names;
}
