/*
 * Turns escaped site paths into elements of the two site files, and reads, adds or replaces sites
 * and bookmarks there. A path operation checks the root digit, takes the site file lock, loads the
 * document through OpenFileOfRoot, splits the path into names and descends from "Servers" one name
 * per level. Writers change the loaded tree in memory and store it with SaveSiteFile, so a return
 * before the save drops their changes. ReadServerElement and ReadDirectories build the records for
 * single lookups and for Walk alike. The defaults directory outlives the calls and must be set
 * before predefined sites can be found.
 */
#include "sites/sitemanagerstore.h"

#include "app/lockfile.h"
#include "app/messagebox.h"
#include "app/options.h"
#include "app/passwordcrypt.h"
#include "app/xmlfile.h"
#include "app/xmlfunctions.h"
#include "sites/bookmarkstore.h"

#include <tinyxml.h>

#include <wx/filename.h>
#include <wx/intl.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A function-local static is constructed on first use, so the order in which static objects are
// initialised does not matter. It is empty until SetDefaultsDir runs.
wxString& DefaultsDirStorage() {
    static wxString dir;
    return dir;
}

void InvalidPath(const wxString& text) {
    ShowMessageBox(text, _("Invalid site path"), MessageIcon::information);
}

void LoadFailure(const CXmlFile& file, const wxString& addition = wxString()) {
    wxString text = file.GetError();
    if (!addition.empty())
        text += L"\n" + addition;
    ShowMessageBox(text, _("Error loading xml file"), MessageIcon::error);
}

// A child's name for path lookups: its "Name" child, else its own text, both trimmed.
wxString ElementName(const TiXmlElement* element) {
    wxString name = XmlGetChildTextTrimmed(element, "Name");
    if (name.empty())
        name = XmlGetElementTextTrimmed(element);
    return name;
}

bool IsNamed(const TiXmlElement* element, const char* value) {
    return std::strcmp(element->Value(), value) == 0;
}

// The directories of a "Server" or "Bookmark" element; sync is read only when both are set.
void ReadDirectories(const TiXmlElement* element, CSiteManagerItemData& data) {
    // All three fields are overwritten, so a record that was already filled, as in LoadSiteByPath,
    // keeps no remote directory or sync flag from before.
    data.m_localDir = XmlGetChildText(element, "LocalDir");
    data.m_remoteDir = CServerPath();
    const wxString remote = XmlGetChildText(element, "RemoteDir");
    // A remote path that does not parse counts as not set, which also keeps sync off.
    if (!remote.empty() && !data.m_remoteDir.SetSafePath(remote))
        data.m_remoteDir = CServerPath();
    data.m_sync = !data.m_localDir.empty() && !data.m_remoteDir.IsEmpty() && XmlGetChildBool(element, "SyncBrowsing");
}

// A site file that is open, found and loaded under the site file lock for one operation.
struct OpenSiteFile {
    // Load of this object hands out root, and servers is looked up below it. Each operation
    // therefore keeps the whole struct alive until it is done with the elements.
    std::unique_ptr<CXmlFile> file;
    TiXmlElement* root = nullptr;
    TiXmlElement* servers = nullptr;
};

// The caller has to report noFile itself if the user should hear of it, while failed has already
// been reported.
enum class OpenResult { loaded, noFile, failed };

// Loads the file of the root digit: the user's file, created when missing, or the defaults file, which is
// never created (noFile without a defaults directory or file). A load failure is reported with the addition.
OpenResult OpenFileOfRoot(wxChar digit, OpenSiteFile& open, const wxString& addition) {
    // Any digit other than "0" selects the defaults file, so callers check the digit before they
    // come here.
    if (digit == '0') {
        open.file = std::make_unique<CXmlFile>(wxString(L"sitemanager"));
        open.root = open.file->Load(wxFileName(), true);
    } else {
        const wxString& dir = CSiteManagerStore::GetDefaultsDir();
        if (dir.empty())
            return OpenResult::noFile;
        const wxFileName name(dir, L"baysetting.xml");
        if (!name.FileExists())
            return OpenResult::noFile;
        open.file = std::make_unique<CXmlFile>(name);
        open.root = open.file->Load(wxFileName(), false);
    }
    if (!open.root) {
        LoadFailure(*open.file, addition);
        return OpenResult::failed;
    }
    // May be null although the result is loaded: a document without "Servers" is no load failure,
    // and callers test for it separately.
    open.servers = open.root->FirstChildElement("Servers");
    return OpenResult::loaded;
}

// False means the message has been left to ReportWriteFailure; callers just pass the failure on.
bool SaveSiteFile(CXmlFile& file) {
    wxString error;
    if (file.Save(&error))
        return true;
    CSiteManagerStore::ReportWriteFailure(file.GetFileName().GetFullPath(), error);
    return false;
}

// The site element of a path of the user's file for the bookmark operations; null after the message.
TiXmlElement* FindUserSite(TiXmlElement* servers, const wxString& sitePath) {
    // Mid(1) drops the root digit, which the callers have already checked to be "0" on a path that
    // is not empty.
    std::vector<wxString> segments;
    if (!CSiteManagerStore::SplitSitePath(sitePath.Mid(1), segments)) {
        InvalidPath(_("Site path is malformed."));
        return nullptr;
    }
    TiXmlElement* site = CSiteManagerStore::GetElementByPath(servers, segments);
    // A path to a folder or a bookmark is refused as well, since bookmarks can be changed on a
    // "Server" element alone.
    if (!site || !IsNamed(site, "Server")) {
        InvalidPath(_("Site does not exist."));
        return nullptr;
    }
    return site;
}

} // namespace

void CSiteManagerStore::SetDefaultsDir(const wxString& dir) {
    DefaultsDirStorage() = dir;
}

const wxString& CSiteManagerStore::GetDefaultsDir() {
    return DefaultsDirStorage();
}

void CSiteManagerStore::ReportWriteFailure(const wxString& fileName, const wxString& error) {
    COptions* const options = COptions::Instance();
    // Without an options object the message is shown.
    if (options && options->GetOptionNumber(OPTION_DEFAULT_KIOSKMODE) == 2)
        return;
    ShowMessageBox(wxString::Format(_("Could not write \"%s\", any changes to the Site Manager could not be saved: %s"),
                                    fileName, error),
                   _("Error writing xml file"), MessageIcon::error);
}

// Works in one pass over the characters, so a backslash added before a "/" is not doubled in turn.
// For example, a\b/c becomes a\\b\/c, which SplitSitePath reads back as the one name a\b/c.
wxString CSiteManagerStore::EscapeSegment(const wxString& segment) {
    wxString result;
    result.reserve(segment.size() + 4);
    for (wxUniChar c : segment) {
        if (c == '\\')
            result += L"\\\\";
        else if (c == '/')
            result += L"\\/";
        else
            result += c;
    }
    return result;
}

// Reads character by character, with escaped telling whether a backslash is pending. For
// "/Work/Host\/Port" the first "/" finds an empty segment and adds nothing, the second stores
// "Work", and the one behind the backslash joins the name, giving "Work" and "Host/Port". Repeated
// separators collapse in the same way, so no segment is ever empty. On false, segments may hold
// the names read so far.
bool CSiteManagerStore::SplitSitePath(const wxString& path, std::vector<wxString>& segments) {
    segments.clear();
    wxString segment;
    bool escaped = false;
    for (wxUniChar c : path) {
        // The second backslash of a pair is added and ends the escape; the first one just sets the
        // flag.
        if (c == '\\') {
            if (escaped)
                segment += c;
            escaped = !escaped;
        } else if (c == '/') {
            if (escaped)
                segment += c;
            else if (!segment.empty()) {
                segments.push_back(segment);
                segment.clear();
            }
            escaped = false;
        } else {
            // A backslash before any other character is never written: it is dropped, and the escape
            // carries over to the next backslash or "/".
            segment += c;
        }
    }
    if (escaped)
        return false;
    if (!segment.empty())
        segments.push_back(segment);
    return !segments.empty();
}

// Descends one level per segment and compares whole names, case included. Among siblings of the
// same name the first in document order wins, whatever its kind, so a later duplicate cannot be
// reached by path. With no segments the result is servers itself, which must not be null.
TiXmlElement* CSiteManagerStore::GetElementByPath(TiXmlElement* servers, const std::vector<wxString>& segments) {
    TiXmlElement* current = servers;
    for (const wxString& segment : segments) {
        TiXmlElement* match = nullptr;
        for (TiXmlElement* child = current->FirstChildElement(); child; child = child->NextSiblingElement()) {
            if (!IsNamed(child, "Server") && !IsNamed(child, "Folder") && !IsNamed(child, "Bookmark"))
                continue;
            const wxString name = ElementName(child);
            if (!name.empty() && name == segment) {
                match = child;
                break;
            }
        }
        if (!match)
            return nullptr;
        current = match;
    }
    return current;
}

// The caller owns the new record. Null means that the server could not be read or has no name,
// without a message, so that Walk can skip it quietly.
CSiteManagerItemData_Site* CSiteManagerStore::ReadServerElement(const TiXmlElement* element) {
    CServerRecord server;
    if (!XmlReadServer(element, server) || server.GetName().empty())
        return nullptr;

    // A password protected under another installation's key cannot be used: the site asks for it instead of
    // logging in with an empty one.
    if (server.GetLogonType() == NORMAL || server.GetLogonType() == ACCOUNT) {
        const TiXmlElement* pass = element->FirstChildElement("Pass");
        const char* marker = pass ? pass->Attribute(CPasswordCrypt::markerAttribute) : nullptr;
        const char* text =
            pass && pass->FirstChild() && pass->FirstChild()->ToText() ? pass->FirstChild()->Value() : nullptr;
        wxString password;
        // The tests run from left to right, so Unprotect sees only marked text that is not empty.
        // An unmarked or empty password stays as XmlReadServer delivered it.
        if (marker && !std::strcmp(marker, CPasswordCrypt::markerValue) && text && *text &&
            !CPasswordCrypt::Unprotect(text, password)) {
            // Copied before the logon type changes, so that the user name can be set again
            // together with an empty password.
            const wxString user = server.GetUser();
            server.SetLogonType(ASK);
            server.SetUser(user, wxString());
        }
    }

    auto* site = new CSiteManagerItemData_Site;
    site->m_server = server;
    site->m_comments = XmlGetChildText(element, "Comments");
    ReadDirectories(element, *site);
    return site;
}

// Goes through the children depth first. A successful AddFolder or an AddSite is followed by one
// LevelUp after its contents, so a visitor can track its position with a stack. "Bookmark"
// elements count only directly below a "Server".
bool CSiteManagerStore::Walk(const TiXmlElement* element, CSiteManagerXmlHandler& handler) {
    for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        if (IsNamed(child, "Folder")) {
            const wxString name = XmlGetElementTextTrimmed(child);
            // A folder without a name has no path segment, so it is skipped along with everything
            // inside it.
            if (name.empty())
                continue;
            const char* expanded = child->Attribute("expanded");
            // Only the exact value "0" means collapsed; a missing attribute or any other value
            // means expanded.
            if (!handler.AddFolder(name, !expanded || std::strcmp(expanded, "0") != 0))
                return false;
            Walk(child, handler);
            if (!handler.LevelUp())
                return false;
        } else if (IsNamed(child, "Server")) {
            CSiteManagerItemData_Site* site = ReadServerElement(child);
            if (!site)
                continue;
            handler.AddSite(site);
            for (const TiXmlElement* bookmark = child->FirstChildElement("Bookmark"); bookmark;
                 bookmark = bookmark->NextSiblingElement("Bookmark")) {
                const wxString name = XmlGetChildTextTrimmed(bookmark, "Name");
                if (name.empty())
                    continue;
                auto data = std::make_unique<CSiteManagerItemData>(CSiteManagerItemData::BOOKMARK);
                ReadDirectories(bookmark, *data);
                // A bookmark without either directory would lead nowhere. ReadSiteBookmarks
                // applies the same two tests, so both report the same bookmarks.
                if (data->m_localDir.empty() && data->m_remoteDir.IsEmpty())
                    continue;
                // release() hands the record to the visitor, which must delete or keep it. The
                // skipped ones above are freed by the unique_ptr.
                handler.AddBookmark(name, data.release());
            }
            if (!handler.LevelUp())
                return false;
        }
    }
    return true;
}

CSiteManagerItemData_Site* CSiteManagerStore::LoadSiteByPath(const wxString& sitePath) {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the lock is
    // released before the deferral ends. The other operations keep this order too.
    CDeferredMessages deferred;
    if (sitePath.empty() || (sitePath[0] != '0' && sitePath[0] != '1')) {
        InvalidPath(_("Site path has to begin with 0 or 1."));
        return nullptr;
    }
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    OpenSiteFile open;
    const OpenResult opened = OpenFileOfRoot(sitePath[0], open, wxString());
    // No further message here, because OpenFileOfRoot has reported the load failure.
    if (opened == OpenResult::failed)
        return nullptr;
    if (opened == OpenResult::noFile || !open.servers) {
        InvalidPath(_("Site does not exist."));
        return nullptr;
    }
    std::vector<wxString> segments;
    if (!SplitSitePath(sitePath.Mid(1), segments)) {
        InvalidPath(_("Site path is malformed."));
        return nullptr;
    }
    TiXmlElement* element = GetElementByPath(open.servers, segments);
    if (!element) {
        InvalidPath(_("Site does not exist."));
        return nullptr;
    }
    const TiXmlElement* bookmark = nullptr;
    if (IsNamed(element, "Bookmark")) {
        bookmark = element;
        // A bookmark holds no server of its own, so the server comes from the "Server" element
        // around it.
        element = element->Parent() ? element->Parent()->ToElement() : nullptr;
    }
    CSiteManagerItemData_Site* site = element ? ReadServerElement(element) : nullptr;
    if (!site) {
        InvalidPath(_("Could not read server item."));
        return nullptr;
    }
    // Runs after the site's own directories were read and replaces them; a remote directory
    // missing from the bookmark stays empty and is not inherited from the site.
    if (bookmark)
        ReadDirectories(bookmark, *site);
    return site;
}

// True with an empty list means that the site exists but has no usable bookmarks. A missing file
// or site gives false without a message, whereas a malformed path or a load failure is reported.
bool CSiteManagerStore::ReadSiteBookmarks(const wxString& sitePath, std::vector<wxString>& bookmarks) {
    CDeferredMessages deferred;
    bookmarks.clear();
    if (sitePath.empty() || (sitePath[0] != '0' && sitePath[0] != '1'))
        return false;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    OpenSiteFile open;
    if (OpenFileOfRoot(sitePath[0], open, wxString()) != OpenResult::loaded || !open.servers)
        return false;
    std::vector<wxString> segments;
    if (!SplitSitePath(sitePath.Mid(1), segments)) {
        InvalidPath(_("Site path is malformed."));
        return false;
    }
    TiXmlElement* site = GetElementByPath(open.servers, segments);
    if (!site || !IsNamed(site, "Server"))
        return false;
    for (const TiXmlElement* bookmark = site->FirstChildElement("Bookmark"); bookmark;
         bookmark = bookmark->NextSiblingElement("Bookmark")) {
        const wxString name = XmlGetChildTextTrimmed(bookmark, "Name");
        if (name.empty())
            continue;
        CSiteManagerItemData data;
        ReadDirectories(bookmark, data);
        if (data.m_localDir.empty() && data.m_remoteDir.IsEmpty())
            continue;
        bookmarks.push_back(name);
    }
    return true;
}

// Opens the file because the text of a path does not tell a bookmark from a site. Whatever fails
// on the way, the caller gets its own path back.
wxString CSiteManagerStore::GetSitePathOfEntry(const wxString& path) {
    if (path.empty() || (path[0] != '0' && path[0] != '1'))
        return path;
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    OpenSiteFile open;
    std::vector<wxString> segments;
    if (OpenFileOfRoot(path[0], open, wxString()) != OpenResult::loaded || !open.servers ||
        !SplitSitePath(path.Mid(1), segments))
        return path;
    TiXmlElement* element = GetElementByPath(open.servers, segments);
    if (!element || !IsNamed(element, "Bookmark"))
        return path;
    // Rebuilt from the names and not cut at the last "/", which may be an escaped one inside a
    // name. "0/Work/Host\/Port/Logs" loses "Logs" and becomes "0/Work/Host\/Port" again.
    segments.pop_back();
    wxString site(path[0]);
    for (const wxString& segment : segments)
        site += L"/" + EscapeSegment(segment);
    return site;
}

wxString CSiteManagerStore::AddSite(CServerRecord server) {
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    OpenSiteFile open;
    if (OpenFileOfRoot('0', open, _("The server could not be added.")) != OpenResult::loaded || !open.servers)
        return wxString();

    // Gathers the names of the top-level sites, the level where the new one goes; sites inside
    // folders have other paths and do not matter.
    std::vector<wxString> names;
    for (const TiXmlElement* child = open.servers->FirstChildElement("Server"); child;
         child = child->NextSiblingElement("Server")) {
        const wxString name = XmlGetChildText(child, "Name");
        if (!name.empty())
            names.push_back(name);
    }
    const wxString base = _("New site");
    wxString name = base;
    // The first candidate has no number and counting starts at 2: if "New site" and "New site 2"
    // are taken, the result is "New site 3" in the untranslated form.
    for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
        name = base + wxString::Format(_(" %d"), n);
    // server is a parameter by value, so the caller's record keeps its name.
    server.SetName(name);

    auto* element = new TiXmlElement("Server");
    // LinkEndChild makes the tree the owner of the element, so nothing here deletes it, even when
    // the save fails.
    open.servers->LinkEndChild(element);
    XmlWriteServer(element, server);
    // The name also becomes the element's own text, which is where ElementName looks when there is
    // no "Name" child.
    element->LinkEndChild(new TiXmlText(XmlToUtf8(name).c_str()));

    if (!SaveSiteFile(*open.file))
        return wxString();
    return L"0/" + EscapeSegment(name);
}

bool CSiteManagerStore::ClearSiteBookmarks(const wxString& sitePath) {
    if (sitePath.empty() || sitePath[0] != '0')
        return false;
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    OpenSiteFile open;
    if (OpenFileOfRoot('0', open, _("The bookmarks could not be cleared.")) != OpenResult::loaded || !open.servers)
        return false;
    TiXmlElement* site = FindUserSite(open.servers, sitePath);
    if (!site)
        return false;
    // RemoveChild deletes the element, so the loop asks for the first remaining bookmark each time
    // and never steps on from a deleted one.
    while (TiXmlElement* bookmark = site->FirstChildElement("Bookmark"))
        site->RemoveChild(bookmark);
    return SaveSiteFile(*open.file);
}

bool CSiteManagerStore::AddSiteBookmark(const wxString& sitePath, const wxString& name, const wxString& localDir,
                                        const CServerPath& remoteDir, bool sync) {
    // A bookmark needs at least one directory, since the readers skip one without. This refusal
    // shows no message.
    if ((localDir.empty() && remoteDir.IsEmpty()) || sitePath.empty() || sitePath[0] != '0')
        return false;
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    OpenSiteFile open;
    if (OpenFileOfRoot('0', open, _("The bookmark could not be added.")) != OpenResult::loaded || !open.servers)
        return false;
    TiXmlElement* site = FindUserSite(open.servers, sitePath);
    if (!site)
        return false;

    // Finds the first bookmark whose name sorts behind the new one: with "B" and "D" present, "C"
    // goes before "D". Existing bookmarks are not reordered. The loop runs to the end even after
    // the place is found, because a duplicate may still follow in a list that is not sorted.
    TiXmlElement* insertBefore = nullptr;
    for (TiXmlElement* bookmark = site->FirstChildElement("Bookmark"); bookmark;
         bookmark = bookmark->NextSiblingElement("Bookmark")) {
        const wxString existing = XmlGetChildTextTrimmed(bookmark, "Name");
        if (existing.empty())
            continue;
        if (existing == name) {
            ShowMessageBox(_("Name of bookmark already exists."), _("New bookmark"), MessageIcon::warning);
            return false;
        }
        if (!insertBefore && existing > name)
            insertBefore = bookmark;
    }

    // Can live on the stack because InsertBeforeChild and InsertEndChild put a copy into the tree;
    // it must be complete before it is inserted.
    TiXmlElement element("Bookmark");
    XmlAddTextChild(&element, "Name", name);
    if (!localDir.empty())
        XmlAddTextChild(&element, "LocalDir", localDir);
    if (!remoteDir.IsEmpty())
        XmlAddTextChild(&element, "RemoteDir", remoteDir.GetSafePath());
    if (sync)
        XmlAddTextChildUtf8(&element, "SyncBrowsing", "1");
    if (insertBefore)
        site->InsertBeforeChild(insertBefore, element);
    else
        site->InsertEndChild(element);

    return SaveSiteFile(*open.file);
}

bool CSiteManagerStore::ReplaceSiteBookmarks(const wxString& sitePath, const std::vector<CBookmark>& bookmarks) {
    if (sitePath.empty() || sitePath[0] != '0')
        return false;
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);
    OpenSiteFile open;
    if (OpenFileOfRoot('0', open, _("The bookmarks could not be cleared.")) != OpenResult::loaded || !open.servers)
        return false;
    TiXmlElement* site = FindUserSite(open.servers, sitePath);
    if (!site)
        return false;
    // The removal touches the loaded tree alone; the file changes with the single save at the end,
    // after the new bookmarks are in place.
    while (TiXmlElement* bookmark = site->FirstChildElement("Bookmark"))
        site->RemoveChild(bookmark);
    for (const CBookmark& bookmark : bookmarks) {
        // Entries that the readers would skip anyway are not written.
        if (bookmark.name.empty() || (bookmark.localDir.empty() && bookmark.remoteDir.IsEmpty()))
            continue;
        auto* element = new TiXmlElement("Bookmark");
        site->LinkEndChild(element);
        CBookmarkStore::WriteBookmarkElement(element, bookmark);
    }
    return SaveSiteFile(*open.file);
}
