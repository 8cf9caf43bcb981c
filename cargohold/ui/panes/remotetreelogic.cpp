/*
 * Works out what a command on one directory of the remote tree should do, as plans of paths, names
 * and flags, and carries out none of it. Each function computes its answer from its arguments
 * alone, so no call depends on an earlier one. The tree window queues the command or walk a plan
 * describes, then lists the plan's directories in their order. For a rename or a new directory, a
 * plan left at its defaults tells the window to send nothing.
 */
#include "panes/remotetreelogic.h"

#include <wx/intl.h>


CRemoteTreeMenuStates CRemoteTreeLogic::MenuStates(const CServerPath& path, bool idle, bool localWritable) {
    CRemoteTreeMenuStates states;
    if (!idle || path.IsEmpty())
        return states;
    states.download = localWritable;
    states.mkdir = true;
    states.remove = true;
    states.chmod = true;
    states.getUrl = true;
    // A server root has no name inside a parent, so there is nothing to rename; PlanRename turns
    // such a path down as well.
    states.rename = path.HasParent();
    return states;
}

CRemoteTreeDeletePlan CRemoteTreeLogic::PlanDelete(const CServerPath& path, const CServerPath& selected) {
    CRemoteTreeDeletePlan plan;
    // Deleting "/a/b" gives start "/a" and subdir "b", so the walk starts in a directory that
    // outlives the delete.
    if (path.HasParent()) {
        plan.start = path.GetParent();
        plan.subdir = path.GetLastSegment();
    } else {
        plan.start = path;
        plan.allowParent = true;
    }
    plan.finalDir = selected;
    // The tab must not end in a directory that is gone: with path "/a/b" and selected "/a/b/c",
    // finalDir becomes "/a". An empty selection stays empty here.
    if (!selected.IsEmpty() && (selected == path || path.IsParentOf(selected, false)))
        plan.finalDir = plan.start;
    return plan;
}

CRemoteTreeRenamePlan CRemoteTreeLogic::PlanRename(const CServerPath& path, const wxString& newLabel,
                                                   const CServerPath& current) {
    CRemoteTreeRenamePlan plan;
    if (path.IsEmpty() || !path.HasParent())
        return plan;
    const CServerPath parent = path.GetParent();
    const wxString oldName = path.GetLastSegment();
    if (newLabel == oldName)
        return plan;

    // The text is a path relative to the parent: "x" renames, "../x" or "/a/x" moves.
    CServerPath toPath = parent;
    // ChangePath splits the text: for "/a/b/old" the label "../x" leaves toPath at "/a" and toName
    // at "x".
    wxString toName = newLabel;
    if (newLabel.empty() || !toPath.ChangePath(toName, true) || toName.empty()) {
        plan.bell = true;
        return plan;
    }
    CServerPath newPath = toPath;
    if (!newPath.AddSegment(toName)) {
        plan.bell = true;
        return plan;
    }
    // A detour back to the same place, such as "../b/old" for "/a/b/old", changes nothing and ends
    // without a bell.
    if (newPath == path)
        return plan;
    // A directory cannot go into itself.
    if (path.IsParentOf(newPath, false)) {
        plan.bell = true;
        return plan;
    }
    plan.send = true;
    plan.toPath = toPath;
    plan.toName = toName;
    // "../b/new" typed for "/a/b/old" stays in the same parent, but the typed text is not the bare
    // name, so the label is not kept.
    plan.keepLabel = toPath == parent && toName == newLabel;

    plan.listings.push_back(parent);
    if (current.IsEmpty())
        return plan;
    // The rename does not touch the tab's directory: the parent is listed to show the new name,
    // then the tab goes back. One listing does when the tab stood in the parent.
    if (current != path && !current.IsSubdirOf(path, false)) {
        if (current != parent)
            plan.listings.push_back(current);
        return plan;
    }
    // The tab stood in the renamed directory or below it: the same place under the new name.
    std::vector<wxString> below;
    CServerPath walk = current;
    // Collects the segments between the two paths. With path "/a/old", newPath "/a/new" and
    // current "/a/old/x/y", below becomes x, y and moved ends as "/a/new/x/y".
    while (walk != path) {
        if (!walk.HasParent())
            return plan;
        below.insert(below.begin(), walk.GetLastSegment());
        walk = walk.GetParent();
    }
    CServerPath moved = newPath;
    for (const wxString& segment : below) {
        if (!moved.AddSegment(segment))
            return plan;
    }
    plan.listings.push_back(moved);
    return plan;
}

CRemoteTreeMkdirPlan CRemoteTreeLogic::PlanMkdir(const CServerPath& path, const wxString& entered,
                                                 const CServerPath& current) {
    CRemoteTreeMkdirPlan plan;
    CServerPath newPath = path;
    // The change is made on a copy of path. In "/a" the entry "b/c" gives newPath "/a/b/c", whose
    // listed parent is "/a/b" and not "/a".
    if (path.IsEmpty() || entered.empty() || !newPath.ChangePath(entered))
        return plan;
    plan.ok = true;
    plan.newPath = newPath;
    CServerPath listed;
    if (newPath.HasParent()) {
        listed = newPath.GetParent();
        plan.listings.push_back(listed);
    }
    // Listing current last brings the tab back to where it stood; the comparison avoids listing
    // the same directory twice.
    if (!current.IsEmpty() && current != listed)
        plan.listings.push_back(current);
    return plan;
}

CRemoteTreeChmodPlan CRemoteTreeLogic::PlanChmod(const CServerPath& path, const wxString& name, bool cached, int scope,
                                                 bool recursive) {
    CRemoteTreeChmodPlan plan;
    const bool hasParent = path.HasParent();
    plan.start = hasParent ? path.GetParent() : path;
    // With the parent's listing at hand the directory gets its own chmod command, unless the scope
    // is files only. A recursive change then walks the directory itself.
    if (cached && hasParent) {
        plan.command = scope == 0 || scope == 2;
        if (recursive)
            plan.walk = CRemoteTreeChmodPlan::Walk::directory;
        else
            plan.listSelected = true;
        return plan;
    }
    // Otherwise the walk begins by listing the parent and picks out the one name; a root has no
    // name, so the restriction stays empty.
    plan.walk = CRemoteTreeChmodPlan::Walk::restricted;
    plan.restrictDir = plan.start;
    plan.restrictName = hasParent ? name : wxString();
    plan.recurse = recursive;
    plan.allowParent = true;
    return plan;
}

RemoteTreeDropRefusal CRemoteTreeLogic::CheckRemoteDrop(const CServerPath& source,
                                                        const std::vector<CRemoteDataEntry>& entries,
                                                        const CServerPath& target) {
    if (target == source)
        return RemoteTreeDropRefusal::identical;
    for (const CRemoteDataEntry& entry : entries) {
        if (!entry.isDirectory)
            continue;
        // Files cannot contain the target, so just directories are tested. Dragging "b" out of
        // "/a" is refused on "/a/b" itself and on "/a/b/c".
        CServerPath dir = source;
        if (dir.AddSegment(entry.name) && (dir == target || dir.IsParentOf(target, false)))
            return RemoteTreeDropRefusal::intoSubdirectory;
    }
    return RemoteTreeDropRefusal::none;
}

wxString CRemoteTreeLogic::DropRefusalMessage(RemoteTreeDropRefusal refusal) {
    switch (refusal) {
    case RemoteTreeDropRefusal::identical:
        return _("Source and path of the drop operation are identical");
    case RemoteTreeDropRefusal::intoSubdirectory:
        return _("A directory cannot be dragged into one of its subdirectories.");
    case RemoteTreeDropRefusal::none:
        break;
    }
    return wxString();
}
