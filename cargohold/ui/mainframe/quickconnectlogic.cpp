/*
 * Parses the four quickconnect fields into a server and path, and rewrites the fields in a form
 * that gives the same server when parsed again. It also builds the menu labels of recent servers.
 */
#include "mainframe/quickconnectlogic.h"

#include <wx/intl.h>

// The outcome tells the caller which parts of the result to use: after a syntax error the fields
// are still those typed, while for connect and refusedProtocol they are rewritten.
CQuickconnectResult ParseQuickconnectFields(const CQuickconnectFields& typed) {
    CQuickconnectResult result;
    result.fields = typed;

    wxString error;
    if (!result.server.ParseUrl(typed.host, typed.port, typed.user, typed.pass, error, result.path)) {
        result.outcome = CQuickconnectResult::syntaxError;
        result.message = _("Could not parse server address:") + L"\n" + error;
        return result;
    }

    const CServerRecord& server = result.server;
    const ProtocolId protocol = server.GetProtocol();
    wxString host = server.FormatHost(true);
    if (protocol != UNKNOWN_PROTOCOL && protocol != FTP) {
        const wxString prefix = CServerRecord::GetPrefixFromProtocol(protocol);
        if (!prefix.empty())
            host = prefix + L"://" + host;
    } else {
        // Without the prefix the port would choose its own protocol the next time.
        const ProtocolId byPort = CServerRecord::GetProtocolFromPort(server.GetPort(), true);
        if (byPort != UNKNOWN_PROTOCOL && byPort != FTP)
            host = L"ftp://" + host;
    }
    result.fields.host = host;
    // A default port is left blank: FTP on 21 shows nothing, on 2121 it shows "2121".
    result.fields.port = server.GetPort() == CServerRecord::GetDefaultPort(protocol)
                             ? wxString()
                             : wxString::Format(L"%d", static_cast<int>(server.GetPort()));
    result.fields.user = server.GetUser();
    result.fields.pass = server.GetPass();

    // The address parses, but this bar does not connect over HTTP. The check comes last so that
    // the rewritten fields are returned along with the message.
    if (protocol == HTTP || protocol == HTTPS) {
        result.outcome = CQuickconnectResult::refusedProtocol;
        result.message = _("Invalid protocol specified. Valid protocols are:\nftp:// for normal FTP,\nsftp:// for SSH "
                           "file transfer protocol,\nftps:// for FTP over SSL (implicit) and\nftpes:// for FTP over "
                           "SSL (explicit).");
        return result;
    }
    result.outcome = CQuickconnectResult::connect;
    return result;
}

wxString RecentServerMenuLabel(const CServerRecord& server) {
    wxString label = server.FormatServer(false);
    // Doubles ampersands so the menu shows them instead of taking them as access keys: "R&D" is
    // passed as "R&&D".
    label.Replace(L"&", L"&&");
    return label;
}
