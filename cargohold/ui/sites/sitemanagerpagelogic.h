#ifndef CARGOHOLD_UI_SITEMANAGERPAGELOGIC_H
#define CARGOHOLD_UI_SITEMANAGERPAGELOGIC_H

#include "sites/sitemanagerstore.h"

#include <wx/string.h>

// What the site manager's site page shows of a site, control by control.
struct CSitePageValues {
    wxString host;
    wxString port;
    int protocolEntry = 0;   // "ID_PROTOCOL": 0 FTP, 1 SFTP
    int encryptionEntry = 0; // "ID_ENCRYPTION": 0 plain, 1 explicit TLS, 2 implicit TLS
    bool bypassProxy = false;
    LogonTypeId logonType = ANONYMOUS;
    wxString user;
    wxString pass;
    wxString account;
    wxString comments;
    int serverType = 0;
    wxString localDir;
    wxString remoteDir;
    bool sync = false;
    int timezoneHours = 0;
    int timezoneMinutes = 0;
    int transferMode = 0; // 0 default, 1 active, 2 passive
    bool limitMultiple = false;
    int maxMultiple = 1;
    int charset = 0; // 0 automatic, 1 UTF-8, 2 custom
    wxString encoding;
};

// The bookmark page.
struct CBookmarkPageValues {
    wxString localDir;
    wxString remoteDir;
    bool sync = false;
};

// The site manager's pages without windows: what a site shows, how the page is stored back and the checks
// before the selection moves or the dialog closes. GUI thread only.
class CSiteManagerPageLogic final {
public:
    struct Check {
        bool ok = true;
        const char* focus = ""; // the XRC name of the control to correct
        wxString message;
    };

    static CSitePageValues ShowSite(const CSiteManagerItemData_Site& site);
    static CBookmarkPageValues ShowBookmark(const CSiteManagerItemData& bookmark);
    static void ShowProtocol(ProtocolId protocol, int& protocolEntry, int& encryptionEntry);
    // The user and password fields after the logon type became type. The anonymous user and password that the
    // page shows for the anonymous type are no text of the user's: a type that takes a user replaces them by
    // the record's own user and password (empty for a new site). Anything else in the fields stays.
    static void ChangeLogonType(CSitePageValues& values, LogonTypeId type, const CServerRecord& record);
    static ProtocolId ReadProtocol(int protocolEntry, int encryptionEntry);

    // In the order of the checks; on success the host, port and protocol fields take the parsed values.
    static Check VerifySite(CSitePageValues& values, bool predefined, int kioskMode);
    static Check VerifyBookmark(const CBookmarkPageValues& values, ServerTypeId siteType);

    static void StoreSite(const CSitePageValues& values, CSiteManagerItemData_Site& site, const wxString& name);
    static void StoreBookmark(const CBookmarkPageValues& values, ServerTypeId siteType, CSiteManagerItemData& bookmark);
};

#endif
