#ifndef CARGOHOLD_UI_UILAUNCHVALUES_H
#define CARGOHOLD_UI_UILAUNCHVALUES_H

#include "launchvalues.h"

#include <wx/string.h>

// Launch values only the client's windows and settings read; the command-line parser writes them once at
// start-up, like the engine's values in launchvalues.h.
extern bool LaunchFullInterface; // "testkey" matched: keep menu bar and quick-connect bar despite a controller id
extern wxString LaunchLanguage;  // "language"; "zh_CN" when not given or given empty

#endif
