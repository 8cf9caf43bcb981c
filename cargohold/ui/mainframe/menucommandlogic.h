#ifndef CARGOHOLD_UI_MENUCOMMANDLOGIC_H
#define CARGOHOLD_UI_MENUCOMMANDLOGIC_H

#include <wx/string.h>

// The decisions behind a few main-window commands, kept apart from the window so they can be checked by
// tables: the help pages' address, the speed-limit switch, raw commands and the toolbar's icon-size class.
class CMenuCommandLogic final {
public:
    // The support page for "help" or "bugreport", with the version's safe characters unless it is a custom
    // build.
    static wxString HelpPageUrl(bool bugReport, const wxString& versionText);
    // The letters, digits, '-', '.' and '_' of the version text; everything else is left out.
    static wxString FilterVersion(const wxString& versionText);

    enum class SpeedLimitAction { flip, enable, showDialog, nothing };
    // What the speed-limit menu entry does with "Enable speed limits" (enabled), the two limits and the
    // command line's limit.
    static SpeedLimitAction SpeedLimitToggle(int enabled, int inbound, int outbound, long launchLimitSpeed);

    // Text that begins with "quote" in any letter case.
    static bool StartsWithQuote(const wxString& command);
    // A raw command may not hold a line break or NUL: the server would read a second command after it.
    static bool IsSendableRawCommand(const wxString& command);

    // "Theme icon size": "32x32" is class 1, "48x48" class 2, anything else class 0.
    static int IconSizeClass(const wxString& optionText);
};

#endif
