/*
 * Builds the Sites menu as a tree of entries and remembers which site each command id stands for.
 * Build walks the defaults file and then the user's file, with one handler each; the handler
 * follows the walk with a stack of open folders and a growing site path. Both handlers fill one
 * static id map, which owns the site records until TakeSiteForMenuId hands one out and drops the
 * rest. A menu's ids are therefore good for one lookup and end with the next Build.
 */
#include "sites/sitesmenu.h"

#include "app/lockfile.h"
#include "app/messagebox.h"
#include "app/xmlfile.h"

#include <tinyxml.h>

#include <wx/filename.h>
#include <wx/intl.h>

namespace {

// A single "&" in a menu label marks the shortcut letter, so "R&D" has to become "R&&D" to be
// shown as written.
wxString MenuLabel(const wxString& name) {
    wxString label = name;
    label.Replace(L"&", L"&&");
    return label;
}

} // namespace

CSiteManagerXmlHandler_Menu::CSiteManagerXmlHandler_Menu(std::vector<CSitesMenuEntry>& menu, IdMap& idMap,
                                                         const wxString& rootDigit, std::function<int()> newId)
    : m_root(menu), m_idMap(idMap), m_newId(std::move(newId)), m_path(rootDigit) {}

// Stops at the first entry with a greater name, so equal names stay in the order in which they
// arrived.
void CSiteManagerXmlHandler_Menu::InsertSorted(std::vector<CSitesMenuEntry>& menu, CSitesMenuEntry entry) {
    auto position = menu.begin();
    while (position != menu.end() && !(position->name > entry.name))
        ++position;
    menu.insert(position, std::move(entry));
}

bool CSiteManagerXmlHandler_Menu::AddFolder(const wxString& name, bool) {
    Level level;
    level.name = name;
    // Keeps the path of the enclosing level, which LevelUp restores: inside "Work" the path grows
    // from "0" to "0/Work".
    level.path = m_path;
    m_open.push_back(std::move(level));
    m_path += L"/" + CSiteManagerStore::EscapeSegment(name);
    return true;
}

bool CSiteManagerXmlHandler_Menu::AddSite(CSiteManagerItemData_Site* site) {
    // Takes ownership at once, so the record is freed if anything below throws.
    std::unique_ptr<CSiteManagerItemData_Site> owned(site);
    const wxString name = site->m_server.GetName();
    CSitesMenuEntry entry;
    entry.name = name;
    entry.label = MenuLabel(name);
    entry.id = m_newId();
    m_idMap[entry.id] = {m_path + L"/" + CSiteManagerStore::EscapeSegment(name), std::move(owned)};
    InsertSorted(Current(), std::move(entry));
    // Tells the next LevelUp that it closes this site, which opened no level on the stack.
    m_siteOpen = true;
    return true;
}

bool CSiteManagerXmlHandler_Menu::AddBookmark(const wxString&, CSiteManagerItemData* bookmark) {
    // Bookmarks do not appear in the menu, but the walk has handed over the record, so it must be
    // freed here.
    delete bookmark;
    return true;
}

bool CSiteManagerXmlHandler_Menu::LevelUp() {
    if (m_siteOpen) {
        m_siteOpen = false;
        return true;
    }
    if (m_open.empty())
        return false;
    Level finished = std::move(m_open.back());
    // Popped before the entry is inserted, so that the folder lands in the list around it and not
    // in its own.
    m_open.pop_back();
    m_path = finished.path;
    // A folder without entries is left out, and so is a folder that holds nothing but such
    // folders.
    if (!finished.entries.empty()) {
        CSitesMenuEntry entry;
        entry.name = finished.name;
        entry.label = MenuLabel(finished.name);
        entry.id = m_newId();
        entry.children = std::move(finished.entries);
        InsertSorted(Current(), std::move(entry));
    }
    return true;
}

// Both files share this map, so newId must not repeat an id within one Build: a second site under
// the same id would replace the first.
CSiteManagerXmlHandler_Menu::IdMap& CSitesMenu::IdMapStorage() {
    static CSiteManagerXmlHandler_Menu::IdMap map;
    return map;
}

void CSitesMenu::ClearIdMap() {
    IdMapStorage().clear();
}

// Expects the caller to hold the site file lock. False means no predefined sites to show, with
// menu left empty and no message of its own.
bool CSitesMenu::BuildPredefined(std::vector<CSitesMenuEntry>& menu, const std::function<int()>& newId) {
    const wxString& dir = CSiteManagerStore::GetDefaultsDir();
    if (dir.empty())
        return false;
    const wxFileName name(dir, L"baysetting.xml");
    if (!name.FileExists())
        return false;
    CXmlFile file(name);
    TiXmlElement* root = file.Load(wxFileName(), false);
    TiXmlElement* servers = root ? root->FirstChildElement("Servers") : nullptr;
    if (!servers)
        return false;
    CSiteManagerXmlHandler_Menu handler(menu, IdMapStorage(), L"1", newId);
    if (!CSiteManagerStore::Walk(servers, handler) || menu.empty()) {
        menu.clear();
        return false;
    }
    return true;
}

std::vector<CSitesMenuEntry> CSitesMenu::Build(const std::function<int()>& newId) {
    // Frees the records of the previous menu, whose ids no longer lead to a site.
    ClearIdMap();
    CDeferredMessages deferred;
    CLockfileMutexLocker lock(CLockfileMutex::LockSiteManager);

    std::vector<CSitesMenuEntry> predefined;
    const bool hasPredefined = BuildPredefined(predefined, newId);

    CXmlFile file(wxString(L"sitemanager"));
    TiXmlElement* root = file.Load(wxFileName(), true);
    // Does not return here: the predefined sites can still be shown when the user's file fails to
    // load.
    if (!root)
        ShowMessageBox(file.GetError(), _("Error loading xml file"), MessageIcon::error);
    TiXmlElement* servers = root ? root->FirstChildElement("Servers") : nullptr;
    if (servers) {
        std::vector<CSitesMenuEntry> own;
        CSiteManagerXmlHandler_Menu handler(own, IdMapStorage(), L"0", newId);
        if (CSiteManagerStore::Walk(servers, handler) && !own.empty()) {
            if (!hasPredefined)
                return own;
            // The two submenus appear only when both sources have sites; a single source is shown
            // directly at the top level.
            std::vector<CSitesMenuEntry> both(2);
            both[0].name = both[0].label = _("Predefined Sites");
            both[0].id = newId();
            both[0].children = std::move(predefined);
            both[1].name = both[1].label = _("My Sites");
            both[1].id = newId();
            both[1].children = std::move(own);
            return both;
        }
    }
    if (hasPredefined)
        return predefined;
    // Keeps the menu from being empty; the entry is disabled and has no site in the id map.
    std::vector<CSitesMenuEntry> none(1);
    none[0].name = none[0].label = _("No sites available");
    none[0].id = newId();
    none[0].enabled = false;
    return none;
}

CSiteManagerItemData_Site* CSiteManagerStore::TakeSiteForMenuId(int id, wxString& sitePath) {
    return CSitesMenu::TakeSiteForMenuId(id, sitePath);
}

// An unknown id gives null and leaves sitePath alone, but still empties the map.
CSiteManagerItemData_Site* CSitesMenu::TakeSiteForMenuId(int id, wxString& sitePath) {
    auto& map = IdMapStorage();
    auto found = map.find(id);
    CSiteManagerItemData_Site* site = nullptr;
    if (found != map.end()) {
        sitePath = found->second.first;
        // Released before the map is cleared, which would otherwise delete the record that the
        // caller is about to own.
        site = found->second.second.release();
    }
    ClearIdMap();
    return site;
}
