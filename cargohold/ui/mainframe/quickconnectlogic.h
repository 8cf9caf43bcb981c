#ifndef CARGOHOLD_UI_QUICKCONNECTLOGIC_H
#define CARGOHOLD_UI_QUICKCONNECTLOGIC_H

#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

// The four texts of the quick-connect bar, as typed or as written back.
struct CQuickconnectFields {
    wxString host;
    wxString user;
    wxString pass;
    wxString port;
};

// What the quick-connect bar makes of its fields: a server to connect, or the message that refuses them.
struct CQuickconnectResult {
    enum Outcome {
        connect,        // server and path are ready; fields holds the normalised texts
        syntaxError,    // the parser refused the fields; they stay as typed
        refusedProtocol // HTTP or HTTPS: fields holds the normalised texts, nothing connects
    };
    Outcome outcome = syntaxError;
    CServerRecord server;
    CServerPath path;
    CQuickconnectFields fields;
    wxString message; // shown under the caption "Syntax error" unless the outcome is connect
};

// Turns the bar's fields into a server record with the address parser and writes the values back in the form
// that gives the same server again: a protocol prefix where the port alone would pick another protocol, the
// port only when it is not the protocol's default. Links wxBase only; GUI thread.
CQuickconnectResult ParseQuickconnectFields(const CQuickconnectFields& typed);

// The label of a recent server in the bar's drop-down menu: its display form with "&" doubled, so that the
// menu shows no mnemonic.
wxString RecentServerMenuLabel(const CServerRecord& server);

#endif
