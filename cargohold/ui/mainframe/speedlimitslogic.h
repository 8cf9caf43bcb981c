#ifndef CARGOHOLD_UI_SPEEDLIMITSLOGIC_H
#define CARGOHOLD_UI_SPEEDLIMITSLOGIC_H

#include "optionsbase.h"

#include <wx/string.h>

// The rules behind the speed-limit commands, the status bar's icon and the speed-limits dialog, over the
// options "Enable speed limits", "Speedlimit inbound" and "Speedlimit outbound" (whole KiB/s) as the options
// store answers them. Links wxBase only; GUI thread.
namespace SpeedLimits {

// On only with the switch set and at least one limit entered.
bool Enabled(const COptionsBase& options);

// A speed limit given on the command line fixes the three options: then nothing may open the dialog.
bool Configurable();

enum class ToggleResult {
    changed,    // "Enable speed limits" was written
    openDialog, // no limits entered yet: the caller shows the dialog
    nothing     // no limits and the dialog may not be opened
};
// The menu's and the status bar's enable command: a set switch goes off, else it goes on when a limit exists.
ToggleResult Toggle(COptionsBase& options);

// The icon's tooltip: enabled with both limits (or "none"), or disabled.
wxString Tooltip(const COptionsBase& options);

// The unit the dialog shows beside its fields (KiB as "Size format" writes it).
wxString UnitSymbol(const COptionsBase& options);

// What the dialog shows when it opens.
struct DialogValues {
    bool enable = false; // the check box: switch set and a limit entered
    int download = 0;
    int upload = 0;
};
DialogValues Read(const COptionsBase& options);

struct StoreResult {
    bool ok = false;
    wxString message; // the refusal, shown under the caption "Speed Limits"
};
// Checks both field texts (decimal, 0 or more) before anything is stored: a refused field stores nothing at
// all. On success writes both limits and the switch (set only when enable is ticked and a limit is non-zero).
StoreResult Store(COptionsBase& options, bool enable, const wxString& download, const wxString& upload);

// The longest text the dialog's fields accept.
constexpr int maxFieldLength = 9;

} // namespace SpeedLimits

#endif
