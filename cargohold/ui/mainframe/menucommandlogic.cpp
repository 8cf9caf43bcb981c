/*
 * Turns plain values into decisions, URLs and yes-or-no answers; no method keeps state or touches
 * a window, so each result follows from the arguments alone.
 */
#include "mainframe/menucommandlogic.h"

namespace {

// The project's support site; README names it.
const wchar_t supportPage[] = L"https://wharfside.invalid/support.php";

} // namespace

// The characters kept need no escaping in a URL query, which HelpPageUrl relies on. "3.1 beta+2"
// becomes "3.1beta2".
wxString CMenuCommandLogic::FilterVersion(const wxString& versionText) {
    wxString filtered;
    for (const wxUniChar c : versionText) {
        const auto value = c.GetValue();
        if ((value >= 'a' && value <= 'z') || (value >= 'A' && value <= 'Z') || (value >= '0' && value <= '9') ||
            value == '-' || value == '.' || value == '_')
            filtered += c;
    }
    return filtered;
}

// For a bug report with version "3.1" the query ends in mode=bugreport&version=3.1. The custom
// build text is compared before filtering, which would remove its space.
wxString CMenuCommandLogic::HelpPageUrl(bool bugReport, const wxString& versionText) {
    wxString url = wxString(supportPage) + L"?type=client&mode=" + (bugReport ? L"bugreport" : L"help");
    if (versionText != L"custom build")
        url += L"&version=" + FilterVersion(versionText);
    return url;
}

CMenuCommandLogic::SpeedLimitAction CMenuCommandLogic::SpeedLimitToggle(int enabled, int inbound, int outbound,
                                                                        long launchLimitSpeed) {
    // The order decides: the outbound limit matters only when the switch is off and inbound is 0,
    // and the command line's limit only when all three are 0.
    if (enabled || inbound)
        return SpeedLimitAction::flip;
    if (outbound)
        return SpeedLimitAction::enable;
    return launchLimitSpeed > 0 ? SpeedLimitAction::nothing : SpeedLimitAction::showDialog;
}

bool CMenuCommandLogic::StartsWithQuote(const wxString& command) {
    // Only the first five characters count, so "QUOTED" matches too, while a leading space
    // prevents a match.
    return command.Left(5).Lower() == L"quote";
}

bool CMenuCommandLogic::IsSendableRawCommand(const wxString& command) {
    for (const wxUniChar c : command) {
        const auto value = c.GetValue();
        if (value == '\r' || value == '\n' || value == 0)
            return false;
    }
    return true;
}

int CMenuCommandLogic::IconSizeClass(const wxString& optionText) {
    // The comparison is exact, so "32X32" falls to class 0.
    if (optionText == L"32x32")
        return 1;
    if (optionText == L"48x48")
        return 2;
    return 0;
}
