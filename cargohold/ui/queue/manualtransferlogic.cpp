/*
 * Holds the rules of the manual transfer dialog, working on plain field values instead of
 * controls. ShowServer turns a server record into field texts, and ControlStates derives from the
 * source and logon type what may be edited. On OK, Submit runs the checks in a fixed order and
 * returns the first refusal; for a typed server it goes through ValidateCustomServer, which also
 * normalizes the fields, and then CustomServer, which depends on that. Only when every check has
 * passed is the file queued and committed.
 */
#include "queue/manualtransferlogic.h"

#include "localfilesystem.h"
#include "localpath.h"
#include "queue/queueitems.h"

#include <wx/intl.h>

// The dialog appends its entries in this order but selects and reads them by name, so the order
// affects only the display.
const ProtocolId CManualTransferLogic::protocols[4] = {FTP, SFTP, FTPS, FTPES};

namespace {

// An unknown protocol is shown as FTP, so the text is one that the dialog's choice offers.
wxString ProtocolText(ProtocolId protocol) {
    return CServerRecord::GetProtocolName(protocol == UNKNOWN_PROTOCOL ? FTP : protocol);
}

// The fields carry the displayed name and not the enum value, so types are compared through the
// same name function that filled the choice.
bool IsLogon(const wxString& shown, LogonTypeId type) {
    return shown == CServerRecord::GetLogonTypeName(type);
}

} // namespace

void CManualTransferLogic::ShowServer(const CServerRecord* server, CManualTransferFields& fields) {
    if (!server) {
        fields.host.clear();
        fields.port.clear();
        fields.protocol = ProtocolText(FTP);
        fields.logonType = CServerRecord::GetLogonTypeName(ANONYMOUS);
        fields.user.clear();
        fields.account.clear();
        fields.pass.clear();
        return;
    }
    fields.host = server->FormatHost(true);
    const unsigned int port = server->GetPort();
    // The default port is shown as an empty field: an FTP server on 2121 shows 2121, one on the
    // protocol's default port shows nothing.
    fields.port = port == CServerRecord::GetDefaultPort(server->GetProtocol()) ? wxString()
                                                                                : wxString::Format(L"%d", port);
    fields.protocol = ProtocolText(server->GetProtocol());
    const LogonTypeId logon = server->GetLogonType();
    // Relies on the enum order: types outside the range from NORMAL to ACCOUNT are shown as
    // anonymous.
    fields.logonType = CServerRecord::GetLogonTypeName(logon >= NORMAL && logon <= ACCOUNT ? logon : ANONYMOUS);
    fields.user = server->GetUser();
    fields.account = server->GetAccount();
    fields.pass = server->GetPass();
}

CManualTransferLogic::Enabled CManualTransferLogic::ControlStates(const CManualTransferFields& fields) {
    Enabled enabled;
    const bool custom = fields.source == CManualTransferFields::Source::custom;
    enabled.host = enabled.port = enabled.protocol = enabled.logonType = custom;
    // With a custom server, anonymous enables none of the three, normal enables user and password,
    // account enables all three, and any other type only the user. For the other sources all stay
    // disabled.
    enabled.user = custom && !IsLogon(fields.logonType, ANONYMOUS);
    enabled.pass = custom && (IsLogon(fields.logonType, NORMAL) || IsLogon(fields.logonType, ACCOUNT));
    enabled.account = custom && IsLogon(fields.logonType, ACCOUNT);
    enabled.siteSelect = fields.source == CManualTransferFields::Source::site;
    return enabled;
}

std::optional<CManualTransferLogic::Message> CManualTransferLogic::ValidateCustomServer(
    CManualTransferFields& fields, bool kioskMode) {
    const wxString caption = _("Message");
    if (fields.host.empty())
        return Message{_("You have to enter a hostname."), caption, L"ID_HOST"};
    const LogonTypeId logon = CServerRecord::GetLogonTypeFromName(fields.logonType);
    const ProtocolId protocol = CServerRecord::GetProtocolFromName(fields.protocol);
    if (protocol == SFTP && logon == ACCOUNT)
        return Message{_("'Account' logontype not supported by selected protocol"), caption, L"ID_LOGONTYPE"};
    if (kioskMode && (logon == NORMAL || logon == ACCOUNT))
        return Message{_("Wharfside is running in kiosk mode.\n'Normal' and 'Account' logontypes are not available "
                         "in this mode."),
                       caption, L"ID_LOGONTYPE"};

    // The typed host may be a whole URL, so a scratch record parses it, starting from the chosen
    // protocol. Only host, port and protocol are taken back from it.
    CServerRecord scratch;
    scratch.SetLogonType(logon);
    if (protocol != UNKNOWN_PROTOCOL)
        scratch.SetProtocol(protocol);
    wxString error;
    CServerPath path;
    if (!scratch.ParseUrl(fields.host, fields.port, wxString(), wxString(), error, path))
        return Message{error, caption, L"ID_HOST"};
    fields.host = scratch.FormatHost(true);
    // Written even when the field was empty, because CustomServer would read an empty port as 0.
    fields.port = wxString::Format(L"%d", scratch.GetPort());
    fields.protocol = ProtocolText(scratch.GetProtocol());

    if (logon == NORMAL || logon == ACCOUNT) {
        if (fields.user.empty())
            return Message{_("You have to specify a user name"), caption, L"ID_USER"};
    }
    // Applies to every logon type, but an empty name passes here: two spaces are refused, a name
    // that merely starts with a space is not.
    if (!fields.user.empty() && fields.user.find_first_not_of(L' ') == wxString::npos)
        return Message{_("Username cannot be a series of spaces"), caption, L"ID_USER"};
    if (logon == ACCOUNT && fields.account.empty())
        return Message{_("You have to enter an account name"), caption, L"ID_ACCOUNT"};
    return std::nullopt;
}

CServerRecord CManualTransferLogic::CustomServer(const CManualTransferFields& fields) {
    CServerRecord server;
    unsigned long port = 0;
    // Text that is not wholly a number, such as 12x, counts as port 0.
    if (!fields.port.ToULong(&port))
        port = 0;
    // For [::1], five characters long, Mid(1, 3) leaves ::1. The length test keeps size() - 2 from
    // wrapping around on a lone bracket.
    wxString host = fields.host;
    // An IPv6 address in brackets is kept without them.
    if (host.StartsWith(L"[") && host.size() >= 2)
        host = host.Mid(1, host.size() - 2);
    server.SetHost(host, static_cast<unsigned int>(port));
    const ProtocolId protocol = CServerRecord::GetProtocolFromName(fields.protocol);
    server.SetProtocol(protocol == UNKNOWN_PROTOCOL ? FTP : protocol);
    server.SetLogonType(CServerRecord::GetLogonTypeFromName(fields.logonType));
    server.SetUser(fields.user, fields.pass);
    server.SetAccount(fields.account);
    return server;
}

std::optional<CManualTransferLogic::Message> CManualTransferLogic::Submit(CManualTransferFields& fields,
                                                                          const CServerRecord* server,
                                                                          CQueueTarget& queue, bool kioskMode) {
    // Declared outside the block because server points to it until the file is queued.
    CServerRecord custom;
    if (fields.source == CManualTransferFields::Source::custom) {
        if (auto message = ValidateCustomServer(fields, kioskMode))
            return message;
        custom = CustomServer(fields);
        server = &custom;
    }
    // Differs from the caption of the custom server checks, and the dialog picks its message box
    // style by that difference.
    const wxString caption = _("Manual transfer");
    const auto refuse = [&caption](const wxString& text, const wxString& focus = wxString()) {
        return std::optional<Message>(Message{text, caption, focus});
    };
    if (!server)
        return refuse(_("You need to specify a server."));
    if (fields.localFile.empty())
        return refuse(_("You need to specify a local file."), L"ID_LOCALFILE");
    // A directory is refused in both directions. A missing file is refused only for an upload that
    // starts at once; for a download it is the normal case.
    const CLocalFileSystem::LocalFileType type = CLocalFileSystem::GetFileType(fields.localFile);
    if (type == CLocalFileSystem::TypeDir)
        return refuse(_("Local file is a directory instead of a regular file."), L"ID_LOCALFILE");
    // A file that is only queued for upload may come into being before the queue runs.
    if (fields.start && !fields.download && type != CLocalFileSystem::TypeFile)
        return refuse(_("Local file does not exist."), L"ID_LOCALFILE");
    if (fields.remoteFile.empty())
        return refuse(_("You need to specify a remote file."), L"ID_REMOTEFILE");
    if (fields.remotePath.empty())
        return refuse(_("You need to specify a remote path."), L"ID_REMOTEPATH");
    // Parsed by the rules of the server's type, which is why the server has to be settled before
    // this check.
    const CServerPath remotePath(fields.remotePath, server->GetType());
    if (remotePath.IsEmpty())
        return refuse(_("Remote path could not be parsed."), L"ID_REMOTEPATH");
    wxString localName;
    // Splits the full path into directory and file name, and both parts are needed:
    // /home/data/a.txt gives a.txt in /home/data.
    const CLocalPathName localDir(fields.localFile, &localName);
    if (localName.empty() || localDir.IsEmpty())
        return refuse(_("Local file is not a valid filename."), L"ID_LOCALFILE");

    // Every transfer is binary; the dialog's type choice changes no setting.
    queue.QueueFile(!fields.start, fields.download, localName,
                    localName == fields.remoteFile ? wxString() : fields.remoteFile, localDir, remotePath, *server,
                    -1);
    // The item was added with an empty remote name when both names agree: a.txt to a.txt passes
    // none, a.txt to b.txt passes b.txt. The same start flag, inverted, told QueueFile whether the
    // item is only queued.
    queue.CommitQueuedItems(fields.start);
    return std::nullopt;
}
