/*
 * Reads and writes the global bookmarks as "Bookmark" elements directly below the root of one XML
 * file. ReadBookmarkElement and WriteBookmarkElement convert between an element and a CBookmark,
 * and the other methods build on them. The file methods share one sequence: set up deferred
 * messages, take the bookmarks lock, load, work on the elements, and save if something changed. No
 * state is kept between calls, so a caller sees what other instances have written since.
 */
#include "sites/bookmarkstore.h"

#include "app/lockfile.h"
#include "app/messagebox.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"

#include <tinyxml.h>

#include <wx/intl.h>

namespace {

// The file's own error text comes first. The addition, when given, follows after a blank line and
// tells the user which action was given up.
void ReportLoadError(const CXmlFile& file, const wxString& addition = wxString()) {
    wxString text = file.GetError();
    if (!addition.empty())
        text += L"\n\n" + addition;
    ShowMessageBox(text, _("Error loading xml file"), MessageIcon::error);
}

} // namespace

// The bookmark is reset first, so nothing from an earlier element survives in it. On false it may
// be partly filled and must not be used.
bool CBookmarkStore::ReadBookmarkElement(const TiXmlElement* element, CBookmark& bookmark) {
    bookmark = CBookmark();
    bookmark.name = XmlGetChildText(element, "Name");
    if (bookmark.name.empty())
        return false;
    bookmark.localDir = XmlGetChildText(element, "LocalDir");
    const wxString remote = XmlGetChildText(element, "RemoteDir");
    // An empty or absent remote directory is allowed here; only text that SetSafePath rejects
    // makes the element invalid.
    if (!remote.empty() && !bookmark.remoteDir.SetSafePath(remote))
        return false;
    if (bookmark.localDir.empty() && bookmark.remoteDir.IsEmpty())
        return false;
    // The flag in the file counts only when both directories are present. An element with
    // SyncBrowsing 1 but only a LocalDir is read with sync false.
    bookmark.sync =
        !bookmark.localDir.empty() && !bookmark.remoteDir.IsEmpty() && XmlGetChildBool(element, "SyncBrowsing", false);
    return true;
}

// Empty directories and a false sync flag are left out, which ReadBookmarkElement reads back as
// the same defaults. The caller passes a bookmark that is already valid, as nothing is checked
// here.
void CBookmarkStore::WriteBookmarkElement(TiXmlElement* element, const CBookmark& bookmark) {
    XmlAddTextChild(element, "Name", bookmark.name);
    if (!bookmark.localDir.empty())
        XmlAddTextChild(element, "LocalDir", bookmark.localDir);
    if (!bookmark.remoteDir.IsEmpty())
        XmlAddTextChild(element, "RemoteDir", bookmark.remoteDir.GetSafePath());
    if (bookmark.sync)
        XmlAddTextChildUtf8(element, "SyncBrowsing", "1");
}

// Names are appended to what the caller passed in; after a load error the list is untouched.
bool CBookmarkStore::ReadGlobalBookmarks(std::vector<wxString>& names) {
    std::vector<CBookmark> bookmarks;
    if (!ReadAll(bookmarks))
        return false;
    for (const CBookmark& bookmark : bookmarks)
        names.push_back(bookmark.name);
    return true;
}

bool CBookmarkStore::ReadAll(std::vector<CBookmark>& bookmarks) {
    // Declared before the lock and therefore destroyed after it, when the file and the lock are
    // already gone. The other file methods keep the same order.
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockBookmarks);
    CXmlFile file;
    TiXmlElement* root = file.LoadFromSettingsDir(L"bookmarks", true);
    if (!root) {
        ReportLoadError(file);
        return false;
    }
    for (const TiXmlElement* element = root->FirstChildElement("Bookmark"); element;
         element = element->NextSiblingElement("Bookmark")) {
        CBookmark bookmark;
        if (ReadBookmarkElement(element, bookmark))
            bookmarks.push_back(bookmark);
    }
    return true;
}

bool CBookmarkStore::ReadGlobalBookmark(const wxString& name, wxString& localDir, CServerPath& remoteDir, bool& sync) {
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockBookmarks);
    CXmlFile file;
    TiXmlElement* root = file.LoadFromSettingsDir(L"bookmarks", true);
    if (!root) {
        ReportLoadError(file);
        return false;
    }
    for (const TiXmlElement* element = root->FirstChildElement("Bookmark"); element;
         element = element->NextSiblingElement("Bookmark")) {
        if (XmlGetChildText(element, "Name") != name)
            continue;
        localDir = XmlGetChildText(element, "LocalDir");
        CBookmark bookmark;
        if (!ReadBookmarkElement(element, bookmark))
            return false;
        if (!bookmark.remoteDir.IsEmpty())
            remoteDir = bookmark.remoteDir;
        sync = bookmark.sync;
        return true;
    }
    return false;
}

bool CBookmarkStore::AddGlobalBookmark(const wxString& name, const wxString& localDir, const CServerPath& remoteDir,
                                       bool sync) {
    // A bookmark needs a name and at least one directory, and sync needs both. With only a remote
    // directory, sync false passes and sync true is refused.
    if ((localDir.empty() && (remoteDir.IsEmpty() || sync)) || (remoteDir.IsEmpty() && sync) || name.empty())
        return false;
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockBookmarks);
    CXmlFile file;
    TiXmlElement* root = file.LoadFromSettingsDir(L"bookmarks", true);
    if (!root) {
        ReportLoadError(file, _("The bookmark could not be added."));
        return false;
    }
    TiXmlElement* insertBefore = nullptr;
    for (TiXmlElement* element = root->FirstChildElement("Bookmark"); element;
         element = element->NextSiblingElement("Bookmark")) {
        const wxString existing = XmlGetChildText(element, "Name");
        // The scan runs to the end even after the insert position is found, because a duplicate
        // differing only in case may come later.
        if (existing.Lower() == name.Lower()) {
            ShowMessageBox(_("Name of bookmark already exists."), _("New bookmark"), MessageIcon::warning);
            return false;
        }
        // This comparison respects case, unlike the duplicate test. Adding "Delta" to "Alpha",
        // "beta", "Gamma" stops at "beta", since capitals sort before small letters.
        if (!insertBefore && existing.compare(name) > 0)
            insertBefore = element;
    }
    // The insert calls below store a copy, so the element can live on the stack but must be
    // complete before it is inserted.
    TiXmlElement element("Bookmark");
    CBookmark bookmark{name, localDir, remoteDir, sync};
    WriteBookmarkElement(&element, bookmark);
    if (insertBefore)
        root->InsertBeforeChild(insertBefore, element);
    else
        root->InsertEndChild(element);

    wxString error;
    if (!file.Save(&error)) {
        ShowMessageBox(wxString::Format(_("Could not write \"%s\", the bookmark could not be added: %s"),
                                        file.GetFileName().GetFullPath(), error),
                       _("Error writing xml file"), MessageIcon::error);
        return false;
    }
    return true;
}

bool CBookmarkStore::WriteAll(const std::vector<CBookmark>& bookmarks) {
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockBookmarks);
    CXmlFile file;
    TiXmlElement* root = file.LoadFromSettingsDir(L"bookmarks", true);
    if (!root) {
        ReportLoadError(file, _("The global bookmarks could not be saved."));
        return false;
    }
    // The list replaces every bookmark of the file; entries the readers could not use (no name, no directory, a
    // remote directory that is not a stored path) were never offered anywhere and go with them. Other
    // elements stay.
    while (TiXmlElement* element = root->FirstChildElement("Bookmark"))
        root->RemoveChild(element);
    for (const CBookmark& bookmark : bookmarks) {
        // LinkEndChild hands the new element over to the document, which deletes it; it must not
        // be deleted here.
        auto* element = new TiXmlElement("Bookmark");
        root->LinkEndChild(element);
        WriteBookmarkElement(element, bookmark);
    }
    wxString error;
    // The elements were changed only in memory so far. When the save fails, these changes are
    // dropped together with the file object.
    if (!file.Save(&error)) {
        ShowMessageBox(wxString::Format(_("Could not write \"%s\", the global bookmarks could no be saved: %s"),
                                        file.GetFileName().GetFullPath(), error),
                       _("Error writing xml file"), MessageIcon::error);
        return false;
    }
    return true;
}
