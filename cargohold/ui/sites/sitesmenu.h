#ifndef CARGOHOLD_UI_SITESMENU_H
#define CARGOHOLD_UI_SITESMENU_H

#include "sites/sitemanagerstore.h"

#include <wx/string.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

// One entry of the Sites menu: a site with its command id, a folder with its entries, or a disabled text.
struct CSitesMenuEntry {
    wxString name;  // the site's or folder's name, by which entries sort
    wxString label; // the name with each "&" doubled, so that nothing becomes a mnemonic
    int id = -1;
    bool enabled = true;
    std::vector<CSitesMenuEntry> children; // a submenu when not empty
    bool IsSubmenu() const { return !children.empty(); }
};

// Sites and folders of one file, sorted together by name (code-point order, equal names in file order);
// empty folders are left out. GUI thread only.
class CSiteManagerXmlHandler_Menu final : public CSiteManagerXmlHandler {
public:
    using IdMap = std::map<int, std::pair<wxString, std::unique_ptr<CSiteManagerItemData_Site>>>;

    CSiteManagerXmlHandler_Menu(std::vector<CSitesMenuEntry>& menu, IdMap& idMap, const wxString& rootDigit,
                                std::function<int()> newId);

    bool AddFolder(const wxString& name, bool expanded) override;
    bool AddSite(CSiteManagerItemData_Site* site) override;
    bool AddBookmark(const wxString& name, CSiteManagerItemData* bookmark) override;
    bool LevelUp() override;

    static void InsertSorted(std::vector<CSitesMenuEntry>& menu, CSitesMenuEntry entry);

private:
    struct Level {
        std::vector<CSitesMenuEntry> entries;
        wxString name;
        wxString path;
    };

    std::vector<CSitesMenuEntry>& m_root;
    IdMap& m_idMap;
    std::function<int()> m_newId;
    std::vector<Level> m_open; // one per open folder
    wxString m_path;
    bool m_siteOpen = false;

    std::vector<CSitesMenuEntry>& Current() { return m_open.empty() ? m_root : m_open.back().entries; }
};

// The Sites menu of the toolbar's site manager button and of the manual transfer dialog, built afresh each
// time it is shown, and the process-wide map from its command ids to sites. GUI thread only.
class CSitesMenu final {
public:
    // "Predefined Sites" and "My Sites" when both files have sites, else the sites of the one that has them,
    // else the disabled "No sites available". Ids come from newId; the id map is replaced.
    static std::vector<CSitesMenuEntry> Build(const std::function<int()>& newId);

    // The site the id stands for, which the caller owns, and its site path; null for an id of no site. The
    // map is empty afterwards either way.
    static CSiteManagerItemData_Site* TakeSiteForMenuId(int id, wxString& sitePath);
    static void ClearIdMap();

private:
    static CSiteManagerXmlHandler_Menu::IdMap& IdMapStorage();
    static bool BuildPredefined(std::vector<CSitesMenuEntry>& menu, const std::function<int()>& newId);
};

#endif
