#ifndef CARGOHOLD_UI_LOGINCACHE_H
#define CARGOHOLD_UI_LOGINCACHE_H

#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

class CServerRecord;

// What the password prompt "ID_ENTERPASSWORD" shows: which of its controls stay visible, their texts, and
// where the focus goes. Filled by CLoginCache, applied by the window.
struct CLoginPromptLayout {
    wxString title;    // empty: the resource's own title
    wxString host;     // "ID_HOST"
    wxString name;     // "ID_NAME"; hidden with its label when empty
    wxString challenge; // "ID_CHALLENGE" on the button-face colour; hidden with its label when empty
    wxString oldUser;  // "ID_OLD_USER"
    bool showOldUser = false;  // "ID_OLD_USER_LABEL", "ID_OLD_USER"
    bool showNewUser = false;  // "ID_NEW_USER_LABEL", "ID_NEW_USER"
    bool showPassword = true;  // "ID_PASSWORD_LABEL", "ID_PASSWORD"
    bool showRemember = true;  // "ID_REMEMBER"
    bool showHeaderPass = true; // "ID_HEADER_PASS"
    bool showHeaderUser = true; // "ID_HEADER_USER"
    bool showHeaderBoth = true; // "ID_HEADER_BOTH"
    bool focusNewUser = false;  // else the password field takes the focus
};

// The window side of the password prompt: one dialog, shown again after a refused input with what was typed.
class CLoginPrompt {
public:
    virtual ~CLoginPrompt() = default;
    // Loads and lays the dialog out; false when it cannot be loaded.
    virtual bool Prepare(const CLoginPromptLayout& layout) = 0;
    // Modal; true for OK.
    virtual bool Run() = 0;
    virtual wxString GetNewUser() const = 0;
    virtual wxString GetPassword() const = 0;
    virtual bool GetRemember() const = 0;
};

// Asks for the user name and password of servers that store none (logon types ask and interactive) and keeps
// what was typed for servers of logon type ask, in memory only, so that reconnects and further tabs do not
// ask again. One per process (Get). GUI thread only.
class CLoginCache final {
public:
    static CLoginCache& Get();

    // True when server now carries user and password; false when cancelled or, with cacheOnly, not cached.
    bool QueryPassword(CServerRecord& server, bool cacheOnly, const wxString& name = wxString(),
                       const wxString& challenge = wxString());
    // Forgets the credentials of a server of logon type ask.
    void RemovePassword(const CServerRecord& server);

    // The window side sets the maker of its prompt; without one nothing can be asked (false).
    using PromptFactory = std::function<std::unique_ptr<CLoginPrompt>()>;
    static void SetPromptFactory(PromptFactory factory);

    // Empties the cache (tests).
    void Clear() { m_entries.clear(); }
    size_t GetCount() const { return m_entries.size(); }

    // The layout of the prompt for a server, a site name and a challenge.
    static CLoginPromptLayout MakeLayout(const CServerRecord& server, const wxString& name,
                                         const wxString& challenge);

private:
    struct t_entry {
        wxString host;
        int port;
        wxString user;
        wxString password;
    };

    CLoginCache() = default;
    std::vector<t_entry>::iterator Find(const CServerRecord& server);

    std::vector<t_entry> m_entries;
};

#endif
