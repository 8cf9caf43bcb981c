#ifndef CARGOHOLD_UI_MANUALTRANSFERLOGIC_H
#define CARGOHOLD_UI_MANUALTRANSFERLOGIC_H

#include "server.h"

#include <wx/string.h>

#include <optional>

class CQueueTarget;

// What the manual-transfer dialog's controls hold; the dialog copies them in and out around each call.
struct CManualTransferFields {
    enum class Source { current, site, custom };

    bool download = true;
    bool start = true;
    wxString localFile;
    wxString remotePath;
    wxString remoteFile;
    Source source = Source::custom;
    wxString host;
    wxString port;
    wxString protocol;  // shown protocol description
    wxString logonType; // shown logon type name
    wxString user;
    wxString pass;
    wxString account;
};

// The manual-transfer dialog without its window: the server shown in the custom fields, which fields are
// enabled, the checks of OK with their messages, and the one file it queues. Links wxBase only; GUI thread.
class CManualTransferLogic {
public:
    // A refusal: the text, the box's caption, and the control that takes the focus (may be empty).
    struct Message {
        wxString text;
        wxString caption;
        wxString focus;
    };
    struct Enabled {
        bool host = false;
        bool port = false;
        bool protocol = false;
        bool logonType = false;
        bool user = false;
        bool pass = false;
        bool account = false;
        bool siteSelect = false;
    };

    // The protocols the dialog offers, in the order of its choice.
    static const ProtocolId protocols[4];

    // The server's values in the custom fields; none empties them.
    static void ShowServer(const CServerRecord* server, CManualTransferFields& fields);
    static Enabled ControlStates(const CManualTransferFields& fields);
    // The custom fields' checks; the parsed host, port and protocol go back into the fields.
    static std::optional<Message> ValidateCustomServer(CManualTransferFields& fields, bool kioskMode);
    // The record OK takes from the custom fields (after ValidateCustomServer).
    static CServerRecord CustomServer(const CManualTransferFields& fields);

    // Every check of OK; on success the file is queued and committed (started when the fields ask). server is
    // the dialog's server for the current and the site choice; the custom choice makes its own.
    static std::optional<Message> Submit(CManualTransferFields& fields, const CServerRecord* server,
                                         CQueueTarget& queue, bool kioskMode);
};

#endif
