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
        // Disconnected tabs too: their site may be renamed or deleted while they wait for a reconnect.
        if (!known)
            connected.push_back({tab->pState->GetLastServer(), path, wxString()});
    }

    CSiteManagerDialog dialog;
    if (!dialog.Create(this, &connected, server))
        return;
    const int result = dialog.ShowModal();
    if (result == wxID_OK || result == wxID_YES) {
        // Where each holder goes, decided on the old paths before any holder changes; tabs of one site share
        // their holder, so all of them follow.
        std::vector<std::pair<CSiteBookmarks*, wxString>> moves;
        for (CTabControls* tab : tabs) {
            CSiteBookmarks* const holder = tab->site_bookmarks.get();
            bool seen = false;
            for (const auto& move : moves)
                seen = seen || move.first == holder;
            if (seen)
                continue;
            for (const CConnectedSite& site : connected) {
                if (!site.oldPath.empty() && site.oldPath == holder->sitePath) {
                    moves.emplace_back(holder, site.newPath);
                    break;
                }
            }
        }
        for (const auto& [holder, newPath] : moves) {
            holder->sitePath = newPath;
            holder->bookmarks.clear();
            if (!newPath.empty())
                CSiteManagerStore::ReadSiteBookmarks(newPath, holder->bookmarks);
        }
    }
    if (result == wxID_YES) {
        CSiteManagerItemData_Site site;
        if (!dialog.GetSelectedSite(site))
            return;
        if (m_serverConnector->ConnectToSite(site))
            SetCurrentSitePath(dialog.GetSelectedSitePath());
    }
    // Bookmarks added, renamed or deleted in the dialog show at once, connected or not.
    if ((result == wxID_OK || result == wxID_YES) && m_menuBar)
        m_menuBar->RebuildBookmarkItems();
}

void CMainFrame::SetCurrentSitePath(const wxString& sitePath) {
    CTabControls* tab = m_contextControl ? m_contextControl->CurrentTabControls() : nullptr;
    if (!tab)
        return;
    // Tabs of one site share one holder: another tab's holder of this path is taken, and read again.
    std::shared_ptr<CSiteBookmarks> site;
    for (int i = 0; !sitePath.empty() && i < m_contextControl->TabCount(); ++i) {
        CTabControls* other = m_contextControl->FindTabControlsByTab(i);
        if (other && other != tab && other->site_bookmarks && other->site_bookmarks->sitePath == sitePath) {
            site = other->site_bookmarks;
            break;
        }
    }
    if (!site) {
        site = std::make_shared<CSiteBookmarks>();
        site->sitePath = sitePath;
    }
    site->bookmarks.clear();
    if (!sitePath.empty())
        CSiteManagerStore::ReadSiteBookmarks(sitePath, site->bookmarks);
    tab->site_bookmarks = site;
    if (COptions* options = COptions::Instance())
        options->SetOptionText(OPTION_LAST_CONNECTED_SITE, sitePath);
    if (m_menuBar)
        m_menuBar->RebuildBookmarkItems();
}
