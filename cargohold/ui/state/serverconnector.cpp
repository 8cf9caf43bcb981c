/*
 * Connects the current tab from a command line, a site or the tab's last server. The paths meet in
 * ConnectToServer, which settles with the user which tab to use and then calls the state's
 * Connect. A password that must be asked for is obtained before that, so a cancelled question
 * leaves the existing connection alone.
 */
#include "state/serverconnector.h"

#include "app/commandline.h"
#include "app/messagebox.h"
#include "app/options.h"
#include "server.h"
#include "serverpath.h"
#include "sites/sitemanagerstore.h"
#include "state/logincache.h"
#include "state/mainframeservices.h"
#include "state/state.h"

#include <wx/intl.h>

#include <memory>

namespace {

bool NeedsPassword(const CServerRecord& server) {
    return server.GetLogonType() == ASK || (server.GetLogonType() == INTERACTIVE && server.GetUser().empty());
}

} // namespace

void CServerConnector::ConnectFromCommandLine(const CLaunchArguments* arguments) {
    if (!arguments)
        return;
    // The site manager switch wins over a site option, but a URL parameter is still handled after
    // either of them.
    if (arguments->HasSwitch(LAUNCH_SWITCH_SITEMANAGER)) {
        m_frame.ShowFrame();
        m_frame.OpenSiteManager(nullptr);
    } else {
        wxString const sitePath = arguments->GetOptionValue(LAUNCH_OPTION_SITE);
        if (!sitePath.empty()) {
            std::unique_ptr<CSiteManagerItemData_Site> site(CSiteManagerStore::LoadSiteByPath(sitePath));
            if (site && ConnectToSite(*site))
                m_frame.SetCurrentSitePath(CSiteManagerStore::GetSitePathOfEntry(sitePath));
        }
    }

    wxString url = arguments->GetParameter();
    if (url.empty())
        return;

    CServerRecord server;
    wxString const logonType = arguments->GetOptionValue(LAUNCH_OPTION_LOGONTYPE);
    if (logonType == L"ask")
        server.SetLogonType(ASK);
    else if (logonType == L"interactive")
        server.SetLogonType(INTERACTIVE);

    wxString user;
    wxString pass;
    wxString error;
    CServerPath path;
    if (!server.ParseUrl(url, 0, user, pass, error, path)) {
        // A half-filled record would connect somewhere the user did not name: nothing connects.
        ShowMessageBox(_("Parameter not a valid URL") + L"\n" + error, _("Syntax error in command line"),
                       MessageIcon::error);
        return;
    }

    if (NeedsPassword(server) && !CLoginCache::Get().QueryPassword(server, false))
        return;

    if (CContextStateRegistry::Get().GetCurrentContext())
        ConnectToServer(server, path);
}

// A zero answer gives up. A positive one may open a new tab and is remembered as the next default:
// a new tab stores 0, which makes preselectOld false next time. A negative answer goes on in the
// present tab and stores nothing.
bool CServerConnector::ConnectToServer(const CServerRecord& server, const CServerPath& path) {
    CContextState* state = CContextStateRegistry::Get().GetCurrentContext();
    if (!state)
        return false;

    if (state->IsRemoteConnected() || !state->IsRemoteIdle()) {
        COptions* const options = COptions::Instance();
        bool const preselectOld = options && options->GetOptionNumber(OPTION_ALREADYCONNECTED_CHOICE) != 0;
        bool newTab = !preselectOld;
        int const answer = m_frame.AskAlreadyConnected(preselectOld, newTab);
        if (answer == 0)
            return false;
        if (answer > 0) {
            if (newTab) {
                m_frame.CreateTab();
                // Fetched again because the connection must go to the tab just created, not to the
                // busy one.
                state = CContextStateRegistry::Get().GetCurrentContext();
                if (!state)
                    return false;
            }
            if (options)
                options->SetOptionNumber(OPTION_ALREADYCONNECTED_CHOICE, newTab ? 0 : 1);
        }
    }
    return state->Connect(server, path);
}

// The local directory is a follow-up: if it cannot be set, the result is still true, but
// synchronized browsing stays off.
bool CServerConnector::ConnectToSite(CSiteManagerItemData_Site& site) {
    if (NeedsPassword(site.m_server) && !CLoginCache::Get().QueryPassword(site.m_server, false, site.m_server.GetName()))
        return false;
    if (!ConnectToServer(site.m_server, site.m_remoteDir))
        return false;
    if (!site.m_localDir.empty()) {
        // The current context is looked up anew, since ConnectToServer may have opened another
        // tab. SetLocalDir has to come before SetSyncBrowse, which takes the tab's local directory
        // as its local root.
        if (CContextState* state = CContextStateRegistry::Get().GetCurrentContext()) {
            if (state->SetLocalDir(site.m_localDir) && site.m_sync)
                state->SetSyncBrowse(true, site.m_remoteDir);
        }
    }
    return true;
}

void CServerConnector::Reconnect() {
    CContextState* const state = CContextStateRegistry::Get().GetCurrentContext();
    if (!state || state->IsRemoteConnected() || !state->IsRemoteIdle())
        return;
    // Server and path are copies, because the connect runs through SetServer, which can overwrite
    // the last server and clear the last path.
    CServerRecord server = state->GetLastServer();
    CServerPath const path = state->GetLastPath();
    // A tab that never had a server has nothing to reconnect to.
    if (server.GetHost().empty())
        return;
    if (server.GetLogonType() == ASK && !CLoginCache::Get().QueryPassword(server, false))
        return;
    ConnectToServer(server, path);
}
