// The main frame's part in stored sites: opening the site manager and remembering which site a tab came from.
#include "mainframe/mainframe.h"

#include "app/options.h"
#include "mainframe/contextcontrol.h"
#include "mainframe/menubar.h"
#include "mainframe/quickconnectbar.h"
#include "settings/sitetransferdialogs.h"
#include "sites/sitemanagerdialog.h"
#include "sites/sitemanagerstore.h"
#include "sites/sitesmenu.h"
#include "state/serverconnector.h"

#include <wx/menu.h>

#include <memory>

namespace {

void AppendEntries(wxMenu* menu, const std::vector<CSitesMenuEntry>& entries) {
    for (const CSitesMenuEntry& entry : entries) {
        if (entry.IsSubmenu()) {
            auto* submenu = new wxMenu;
            AppendEntries(submenu, entry.children);
            menu->AppendSubMenu(submenu, entry.label);
        } else {
            menu->Append(entry.id, entry.label, wxString());
            if (!entry.enabled)
                menu->Enable(entry.id, false);
        }
    }
}

// The Sites menu of stored sites; the chosen entry's id comes back as a menu command, which
// CSiteManagerStore::TakeSiteForMenuId turns into its site.
std::unique_ptr<wxMenu> BuildSitesMenu() {
    auto menu = std::make_unique<wxMenu>();
    AppendEntries(menu.get(), CSitesMenu::Build([] { return wxWindow::NewControlId(); }));
    return menu;
}

} // namespace

void CMainFrame::ShowSitesMenu() {
    std::unique_ptr<wxMenu> menu = BuildSitesMenu();
    PopupMenu(menu.get());
}

void CMainFrame::ClearPrivateData() {
    // The dialog may outlive this call while a tab it cancelled finishes; it destroys itself then.
    auto* dialog = new CClearPrivateDataDialog(
        this,
        [this] {
            if (m_quickconnectBar)
                m_quickconnectBar->ClearFields();
        },
        m_queueView);
    dialog->Run();
    dialog->Dispose();
}

void CMainFrame::ExportOrImport(bool exporting) {
    if (exporting) {
        CExportDialog dialog(this, m_queueView);
        dialog.Run();
    } else {
        CImportDialog dialog(this, m_queueView);
        dialog.Run();
    }
}

void CMainFrame::OpenSiteManager(const CServerRecord* server) {
    std::shared_ptr<CServerRecord> copy = server ? std::make_shared<CServerRecord>(*server) : nullptr;
    // Runs once the main loop does, so that the dialog never runs inside start-up.
    CallAfter([this, copy] { RunSiteManager(copy.get()); });
}

void CMainFrame::RunSiteManager(const CServerRecord* server) {
    std::vector<CConnectedSite> connected;
    if (server)
        connected.push_back({*server, wxString(), wxString()});
    std::vector<CTabControls*> tabs;
    for (int i = 0; m_contextControl && i < m_contextControl->TabCount(); ++i) {
        CTabControls* tab = m_contextControl->FindTabControlsByTab(i);
        if (!tab || !tab->site_bookmarks || tab->site_bookmarks->sitePath.empty() || !tab->pState)
            continue;
        tabs.push_back(tab);
        const wxString& path = tab->site_bookmarks->sitePath;
        bool known = false;
        for (const CConnectedSite& site : connected)
            known = known || site.oldPath == path;
        const CServerRecord* tabServer = tab->pState->GetServer();
        if (!known && tabServer)
            connected.push_back({*tabServer, path, wxString()});
    }

    CSiteManagerDialog dialog;
    if (!dialog.Create(this, &connected, server))
        return;
    const int result = dialog.ShowModal();
    if (result == wxID_OK || result == wxID_YES) {
        for (CTabControls* tab : tabs) {
            for (const CConnectedSite& site : connected) {
                if (!site.oldPath.empty() && site.oldPath == tab->site_bookmarks->sitePath) {
                    auto moved = std::make_shared<CSiteBookmarks>();
                    moved->sitePath = site.newPath;
                    if (!moved->sitePath.empty())
                        CSiteManagerStore::ReadSiteBookmarks(moved->sitePath, moved->bookmarks);
                    tab->site_bookmarks = moved;
                    break;
                }
            }
        }
    }
    if (result == wxID_YES) {
        CSiteManagerItemData_Site site;
        if (dialog.GetSelectedSite(site) && m_serverConnector->ConnectToSite(site))
            SetCurrentSitePath(dialog.GetSelectedSitePath());
    }
}

void CMainFrame::SetCurrentSitePath(const wxString& sitePath) {
    CTabControls* tab = m_contextControl ? m_contextControl->CurrentTabControls() : nullptr;
    if (!tab)
        return;
    auto site = std::make_shared<CSiteBookmarks>();
    site->sitePath = sitePath;
    if (!sitePath.empty())
        CSiteManagerStore::ReadSiteBookmarks(sitePath, site->bookmarks);
    tab->site_bookmarks = site;
    if (COptions* options = COptions::Instance())
        options->SetOptionText(OPTION_LAST_CONNECTED_SITE, sitePath);
    if (m_menuBar)
        m_menuBar->RebuildBookmarkItems();
}
