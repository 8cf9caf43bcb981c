/*
 * Fills in a server's user and password, from an in-memory list or from a prompt made by the
 * installed factory. QueryPassword tries the list first, for logon type ASK only, then has
 * MakeLayout decide what the prompt shows and runs it until a user name is present. The result is
 * written into the caller's server, and is also stored when an ASK server's remember box was
 * offered and ticked.
 */
#include "state/logincache.h"

#include "app/messagebox.h"
#include "server.h"

#include <wx/intl.h>

namespace {
CLoginCache::PromptFactory& Factory() {
    static CLoginCache::PromptFactory factory;
    return factory;
}
} // namespace

CLoginCache& CLoginCache::Get() {
    static CLoginCache cache;
    return cache;
}

void CLoginCache::SetPromptFactory(PromptFactory factory) {
    Factory() = std::move(factory);
}

std::vector<CLoginCache::t_entry>::iterator CLoginCache::Find(const CServerRecord& server) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        // The user is part of the key, so two accounts on one host and port keep separate
        // passwords.
        if (it->host == server.GetHost() && it->port == static_cast<int>(server.GetPort()) &&
            it->user == server.GetUser())
            return it;
    }
    return m_entries.end();
}

CLoginPromptLayout CLoginCache::MakeLayout(const CServerRecord& server, const wxString& name,
                                           const wxString& challenge) {
    CLoginPromptLayout layout;
    layout.host = server.FormatHost();
    layout.name = name;
    layout.challenge = challenge;
    // Without the remember box QueryPassword stores nothing, so an answer to a challenge is not
    // kept.
    if (!challenge.empty())
        layout.showRemember = false;
    // Exactly one of the three headers stays shown: the user one for INTERACTIVE without a user,
    // the one for both with other logon types without a user, the password one when the user is
    // known.
    if (server.GetUser().empty()) {
        layout.title = _("Enter username and password");
        layout.showOldUser = false;
        layout.showNewUser = true;
        layout.showHeaderPass = false;
        if (server.GetLogonType() == INTERACTIVE) {
            layout.showPassword = false;
            layout.showRemember = false;
            layout.showHeaderBoth = false;
        } else
            layout.showHeaderUser = false;
        layout.focusNewUser = true;
    } else {
        layout.oldUser = server.GetUser();
        layout.showOldUser = true;
        layout.showNewUser = false;
        layout.showHeaderUser = false;
        layout.showHeaderBoth = false;
    }
    return layout;
}

bool CLoginCache::QueryPassword(CServerRecord& server, bool cacheOnly, const wxString& name,
                                const wxString& challenge) {
    if (server.GetLogonType() == ASK) {
        auto const it = Find(server);
        if (it != m_entries.end()) {
            server.SetUser(it->user, it->password);
            return true;
        }
    }
    if (cacheOnly || !Factory())
        return false;

    std::unique_ptr<CLoginPrompt> prompt = Factory()();
    CLoginPromptLayout const layout = MakeLayout(server, name, challenge);
    if (!prompt || !prompt->Prepare(layout))
        return false;

    wxString user;
    // An empty name runs the same prompt again; only a cancel or a name ends the loop.
    for (;;) {
        if (!prompt->Run())
            return false;
        user = layout.showOldUser ? server.GetUser() : prompt->GetNewUser();
        if (!user.empty())
            break;
        ShowMessageBox(_("No username given."), _("Invalid input"), MessageIcon::warning);
    }

    // SetUser has to come first because the entry stored below is read back from server.
    server.SetUser(user, prompt->GetPassword());
    if (server.GetLogonType() == ASK && layout.showRemember && prompt->GetRemember())
        m_entries.push_back({server.GetHost(), static_cast<int>(server.GetPort()), server.GetUser(),
                             server.GetPass()});
    return true;
}

void CLoginCache::RemovePassword(const CServerRecord& server) {
    if (server.GetLogonType() != ASK)
        return;
    auto const it = Find(server);
    if (it != m_entries.end())
        m_entries.erase(it);
}
