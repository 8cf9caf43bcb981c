#ifndef CARGOHOLD_ENGINE_LAUNCHVALUES_H
#define CARGOHOLD_ENGINE_LAUNCHVALUES_H

#include <wx/string.h>

#include <cstdint>

// Values the command line sets once at start-up, before any engine exists, when the remote-assistance
// service starts the client; read-only afterwards. An option missing from the command line leaves 0.
extern std::int64_t LaunchMainPort;        // "mainport": control connections go to 127.0.0.1 on it
extern std::int64_t LaunchControllerId;    // "controllerid": above 0, connections send the relay token
extern std::int64_t LaunchForceDataOrigin; // 1: passive data connections go where the server says
extern long LaunchLimitSpeed;              // "limitspeed": overrides the speed-limit settings when non-zero
extern long LaunchTimeout;                 // "timeout": seconds without data before a connection fails, above 0

// The unsigned decimal number at the start of the text, leading white space skipped, as a wide stream reads
// it; 0 when the text does not begin with a number. Reports no failure.
std::uint64_t ParseWideNumber(const wxString& text);

#endif
