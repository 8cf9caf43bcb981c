/*
 * Converts between stored site or bookmark records and the plain values shown on the site
 * manager's pages, and checks those values before they are stored. ShowSite and ShowBookmark fill
 * the page values from a record, the Verify methods return the first problem with the control to
 * focus, and StoreSite and StoreBookmark write the values back. The Store methods check nothing
 * themselves, so Verify has to succeed first; VerifySite also rewrites host, port and protocol
 * into the form StoreSite expects. The methods work only on their arguments, so the caller owns
 * all the data and moves it to and from the controls.
 */
#include "sites/sitemanagerpagelogic.h"

#include <wx/intl.h>

namespace {

CSiteManagerPageLogic::Check Fail(const char* focus, const wxString& message) {
    CSiteManagerPageLogic::Check check;
    check.ok = false;
    check.focus = focus;
    check.message = message;
    return check;
}

// Leading decimal digits as a number; 0 without any.
unsigned int LeadingNumber(const wxString& text) {
    // The value is capped after each digit, so the 64-bit product cannot overflow however long the
    // text is. "22abc" gives 22 and "99999999999" gives 4294967295.
    unsigned long long value = 0;
    for (wxUniChar c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c.GetValue() - '0');
        if (value > 0xffffffffULL)
            value = 0xffffffffULL;
    }
    return static_cast<unsigned int>(value);
}

// The type is set before the path so that the text is judged by that server type's syntax.
bool ParsesAs(const wxString& text, ServerTypeId type) {
    CServerPath path;
    path.SetType(type);
    return path.SetPath(text);
}

} // namespace

// For SFTP encryptionEntry is left untouched, so the caller must pass in an initialised value. FTP
// and any protocol not named here end up as entries 0 and 0.
void CSiteManagerPageLogic::ShowProtocol(ProtocolId protocol, int& protocolEntry, int& encryptionEntry) {
    protocolEntry = 0;
    if (protocol == SFTP)
        protocolEntry = 1; // the encryption choice keeps its selection, disabled
    else if (protocol == FTPS)
        encryptionEntry = 2;
    else if (protocol == FTPES)
        encryptionEntry = 1;
    else
        encryptionEntry = 0;
}

// Inverse of ShowProtocol. The encryption entry is ignored when the protocol entry is 1, so a
// selection left over from FTP does no harm; entries 0 and 2 give FTPS.
ProtocolId CSiteManagerPageLogic::ReadProtocol(int protocolEntry, int encryptionEntry) {
    if (protocolEntry == 1)
        return SFTP;
    if (encryptionEntry == 1)
        return FTPES;
    if (encryptionEntry == 2)
        return FTPS;
    return FTP;
}

CSitePageValues CSiteManagerPageLogic::ShowSite(const CSiteManagerItemData_Site& site) {
    const CServerRecord& server = site.m_server;
    CSitePageValues values;
    values.host = server.FormatHost(true);
    // The port stays empty when it is the protocol's default, so only a deviating port is shown.
    if (server.GetPort() != CServerRecord::GetDefaultPort(server.GetProtocol()))
        values.port = wxString::Format(L"%u", server.GetPort());
    ShowProtocol(server.GetProtocol(), values.protocolEntry, values.encryptionEntry);
    values.bypassProxy = server.GetBypassProxy();
    values.logonType = server.GetLogonType();
    values.user = server.GetUser();
    values.pass = server.GetPass();
    values.account = server.GetAccount();
    values.comments = site.m_comments;
    values.serverType = server.GetType();
    values.localDir = site.m_localDir;
    values.remoteDir = site.m_remoteDir.IsEmpty() ? wxString() : site.m_remoteDir.GetPath();
    values.sync = site.m_sync;
    // Division and remainder both truncate toward zero, so the two parts share a sign: 330 becomes
    // 5 and 30, -210 becomes -3 and -30. StoreSite's hours * 60 + minutes restores either one
    // exactly.
    values.timezoneHours = server.GetTimezoneOffset() / 60;
    values.timezoneMinutes = server.GetTimezoneOffset() % 60;
    // The mode's numeric value is used directly as the entry number. StoreSite maps 1 to
    // MODE_ACTIVE and 2 to MODE_PASSIVE, so the enum values must agree with that for a mode to
    // survive the round trip.
    values.transferMode = server.GetPasvMode();
    values.limitMultiple = server.GetMaximumMultipleConnections() != 0;
    // A stored 0 means no limit; the number then shows 1 as a starting value, and StoreSite writes
    // 0 again while the limit is off.
    values.maxMultiple = values.limitMultiple ? server.GetMaximumMultipleConnections() : 1;
    const CharsetEncoding encoding = server.GetEncodingType();
    values.charset = encoding == ENCODING_UTF8 ? 1 : (encoding == ENCODING_CUSTOM ? 2 : 0);
    values.encoding = server.GetCustomEncoding();
    return values;
}

// Swaps the credentials only when the page still holds the anonymous ones; anything else in either
// field counts as the user's input and is kept. Switching to ANONYMOUS changes the type alone.
void CSiteManagerPageLogic::ChangeLogonType(CSitePageValues& values, LogonTypeId type, const CServerRecord& record) {
    values.logonType = type;
    if (type == ANONYMOUS)
        return;
    CServerRecord anonymous;
    anonymous.SetLogonType(ANONYMOUS);
    if (values.user != anonymous.GetUser() || values.pass != anonymous.GetPass())
        return;
    // Works on a copy, so the stored record keeps its logon type until the page is saved.
    CServerRecord own(record);
    own.SetLogonType(type);
    values.user = own.GetUser();
    values.pass = own.GetPass();
}

CBookmarkPageValues CSiteManagerPageLogic::ShowBookmark(const CSiteManagerItemData& bookmark) {
    CBookmarkPageValues values;
    values.localDir = bookmark.m_localDir;
    values.remoteDir = bookmark.m_remoteDir.IsEmpty() ? wxString() : bookmark.m_remoteDir.GetPath();
    values.sync = bookmark.m_sync;
    return values;
}

// Checks run in order and stop at the first failure. The values are modified once the host has
// parsed, so a later failure still leaves them normalised.
CSiteManagerPageLogic::Check CSiteManagerPageLogic::VerifySite(CSitePageValues& values, bool predefined,
                                                               int kioskMode) {
    if (values.host.empty())
        return Fail("ID_HOST", _("You have to enter a hostname."));
    const ProtocolId protocol = ReadProtocol(values.protocolEntry, values.encryptionEntry);
    const LogonTypeId logon = values.logonType;
    if (protocol == SFTP && logon == ACCOUNT)
        return Fail("ID_LOGONTYPE", _("'Account' logontype not supported by selected protocol"));
    if (kioskMode != 0 && !predefined && (logon == NORMAL || logon == ACCOUNT))
        return Fail("ID_LOGONTYPE", _("Wharfside is running in kiosk mode.\n'Normal' and 'Account' logontypes are not "
                                      "available in this mode."));

    CServerRecord parsed;
    parsed.SetLogonType(logon);
    parsed.SetProtocol(protocol);
    wxString error;
    CServerPath ignoredPath;
    if (!parsed.ParseUrl(values.host, values.port, wxString(), wxString(), error, ignoredPath))
        return Fail("ID_HOST", error);
    // The parsed result replaces the input because the host text may be a URL carrying its own
    // port or protocol. The port is now always filled in, even when it is the default; StoreSite
    // would read an empty one as 0.
    values.host = parsed.FormatHost(true);
    values.port = wxString::Format(L"%u", parsed.GetPort());
    ShowProtocol(parsed.GetProtocol(), values.protocolEntry, values.encryptionEntry);

    if (values.charset == 2 && values.encoding.empty())
        return Fail("ID_ENCODING", _("Need to specify a character encoding"));
    if (values.user.empty() && (logon == NORMAL || logon == ACCOUNT))
        return Fail("ID_USER", _("You have to specify a user name"));
    // The emptiness test is needed because an empty name also yields npos, and it is allowed for
    // logon types other than NORMAL and ACCOUNT.
    if (!values.user.empty() && values.user.find_first_not_of(L' ') == wxString::npos)
        return Fail("ID_USER", _("Username cannot be a series of spaces"));
    if (logon == ACCOUNT && values.account.empty())
        return Fail("ID_ACCOUNT", _("You have to enter an account name"));
    if (!values.remoteDir.empty() && !ParsesAs(values.remoteDir, static_cast<ServerTypeId>(values.serverType)))
        return Fail("ID_REMOTEDIR", _("Default remote path cannot be parsed. Make sure it is a valid absolute path for "
                                      "the selected server type."));
    if (values.sync && (values.localDir.empty() || values.remoteDir.empty()))
        return Fail("ID_SYNC", _("You need to enter both a local and a remote path to enable synchronized browsing "
                                 "for this site."));
    return Check();
}

CSiteManagerPageLogic::Check CSiteManagerPageLogic::VerifyBookmark(const CBookmarkPageValues& values,
                                                                   ServerTypeId siteType) {
    if (!values.remoteDir.empty() && !ParsesAs(values.remoteDir, siteType)) {
        // The server type is named in the message only if the parent site has a specific one.
        if (siteType != DEFAULT)
            return Fail("ID_BOOKMARK_REMOTEDIR",
                        wxString::Format(_("Remote path cannot be parsed. Make sure it is a valid absolute path and is "
                                           "supported by the servertype (%s) selected on the parent site."),
                                         CServerRecord::GetServerTypeName(siteType)));
        return Fail("ID_BOOKMARK_REMOTEDIR", _("Remote path cannot be parsed. Make sure it is a valid absolute path."));
    }
    if (values.localDir.empty() && values.remoteDir.empty())
        return Fail("ID_BOOKMARK_LOCALDIR",
                    _("You need to enter at least one path, empty bookmarks are not supported."));
    // At least one path is present by now, so this catches synchronized browsing with just one of
    // the two.
    if (values.sync && (values.localDir.empty() || values.remoteDir.empty()))
        return Fail("ID_BOOKMARK_SYNC", _("You need to enter both a local and a remote path to enable synchronized "
                                          "browsing for this bookmark."));
    return Check();
}

void CSiteManagerPageLogic::StoreSite(const CSitePageValues& values, CSiteManagerItemData_Site& site,
                                      const wxString& name) {
    CServerRecord& server = site.m_server;
    wxString host = values.host;
    // The record takes the host without the brackets of an IPv6 literal: "[::1]" becomes "::1".
    // The size test leaves a lone "[" as it is.
    if (host.StartsWith(L"[") && host.size() >= 2)
        host = host.Mid(1, host.size() - 2);
    server.SetHost(host, LeadingNumber(values.port));
    server.SetProtocol(ReadProtocol(values.protocolEntry, values.encryptionEntry));
    server.SetLogonType(values.logonType);
    server.SetUser(values.user, values.pass);
    server.SetAccount(values.account);
    site.m_comments = values.comments;
    server.SetType(static_cast<ServerTypeId>(values.serverType));
    site.m_localDir = values.localDir;
    // Starting from a fresh path makes an emptied field clear the old directory. The type comes
    // from the server, so SetType above has to run first, and it must precede SetPath, whose
    // result is not checked because VerifySite has already parsed the same text.
    site.m_remoteDir = CServerPath();
    site.m_remoteDir.SetType(server.GetType());
    if (!values.remoteDir.empty())
        site.m_remoteDir.SetPath(values.remoteDir);
    site.m_sync = values.sync;
    server.SetTimezoneOffset(values.timezoneHours * 60 + values.timezoneMinutes);
    server.SetPasvMode(values.transferMode == 1 ? MODE_ACTIVE
                                                : (values.transferMode == 2 ? MODE_PASSIVE : MODE_DEFAULT));
    server.SetMaximumMultipleConnections(values.limitMultiple ? values.maxMultiple : 0);
    if (values.charset == 1)
        server.SetEncodingType(ENCODING_UTF8);
    else if (values.charset == 2)
        server.SetEncodingType(ENCODING_CUSTOM, values.encoding);
    else
        server.SetEncodingType(ENCODING_AUTO);
    server.SetBypassProxy(values.bypassProxy);
    server.SetName(name);
}

// siteType must be the parent site's type, the same one given to VerifyBookmark, or a path that
// passed there might not parse here.
void CSiteManagerPageLogic::StoreBookmark(const CBookmarkPageValues& values, ServerTypeId siteType,
                                          CSiteManagerItemData& bookmark) {
    bookmark.m_localDir = values.localDir;
    bookmark.m_remoteDir = CServerPath();
    bookmark.m_remoteDir.SetType(siteType);
    if (!values.remoteDir.empty())
        bookmark.m_remoteDir.SetPath(values.remoteDir);
    bookmark.m_sync = values.sync;
}
