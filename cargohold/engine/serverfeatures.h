#ifndef CARGOHOLD_ENGINE_SERVERFEATURES_H
#define CARGOHOLD_ENGINE_SERVERFEATURES_H

#include "server.h"

// What a server was found to support; 16 is unused.
enum capabilityNames {
    cap_resume_2gb_bug = 0,
    cap_resume_4gb_bug = 1,
    cap_syst = 2,
    cap_feat = 3,
    cap_clnt = 4,
    cap_utf8 = 5,
    cap_mlsd = 6,
    cap_opts_mlst = 7,
    cap_mfmt = 8,
    cap_pret = 9,
    cap_mdtm = 10,
    cap_size = 11,
    cap_mode_z = 12,
    cap_tvfs = 13,
    cap_list_hidden = 14,
    cap_rest_stream = 15,
    cap_timezone_offset = 17
};

enum CapabilityState { unknown = 0, yes = 1, no = 2 };

// Process-wide memory of server capabilities, so later connections to the same server need not probe again.
// Keyed by the servers' strict ordering; nothing is ever removed. GUI thread only.
class CServerFeatures {
public:
    // The state; for yes, the stored option is copied into the out value when one is given.
    static CapabilityState GetCapability(const CServerRecord& server, int name, wxString* option = nullptr);
    static CapabilityState GetCapability(const CServerRecord& server, int name, int* option);

    static void SetCapability(const CServerRecord& server, int name, CapabilityState state, int option = 0);
    static void SetCapability(const CServerRecord& server, int name, CapabilityState state, const wxString& option);

    // Forgets every server: tests, whose servers come and go on ports the system may hand out again, start
    // from nothing.
    static void Clear();
};

#endif
