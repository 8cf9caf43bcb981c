#ifndef CARGOHOLD_UI_NETCONFSETTINGS_H
#define CARGOHOLD_UI_NETCONFSETTINGS_H

#include "optionsbase.h"

#include <wx/string.h>

// The network wizard's settings as its controls hold them: read from the options store when the wizard
// loads, checked when pages 4 and 5 are left, written back on Finish. No window; GUI thread.
struct NetConfSettings {
    bool passive{false};
    bool fallback{false};
    bool passiveFallback2{false};
    int externalMode{0}; // 0 ask the system, 1 the fixed address, 2 the resolver
    wxString externalIp;
    wxString resolver;
    bool noExternalOnLocal{false};
    bool limitPorts{false};
    wxString portMin;
    wxString portMax;

    static NetConfSettings FromOptions(const COptionsBase& options);
    // Writes every setting; the port range only when both ends are numbers from 1024 to 65535.
    void Save(COptionsBase& options) const;
};

// Which control a refused page points the user to.
enum class NetConfField { none, externalIp, resolver, portMin };

struct NetConfCheck {
    bool ok{true};
    wxString message;
    NetConfField field{NetConfField::none};
};

// The external-address page (4) and the port-range page (5), checked when they are left in either direction.
NetConfCheck CheckExternalAddressPage(const NetConfSettings& settings);
NetConfCheck CheckPortRangePage(const NetConfSettings& settings);

#endif
