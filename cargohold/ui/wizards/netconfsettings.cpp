/*
 * Carries the network settings between the options store and a plain structure, and checks what
 * the user typed. The port ends stay text on the way, so that incomplete input can be held and
 * refused with a message; they become numbers in the checks and in Save. Save tests the port
 * values itself and does not depend on the page check having run.
 */
#include "wizards/netconfsettings.h"

#include "enginehelpers.h"

#include <wx/intl.h>

namespace {

// The whole text has to be a decimal number: "2000" passes, "2000x" and an empty text do not. A
// value such as -5 passes too, so callers test the range.
bool PortNumber(const wxString& text, long& value) {
    return !text.empty() && text.ToLong(&value, 10);
}

} // namespace

NetConfSettings NetConfSettings::FromOptions(const COptionsBase& options) {
    NetConfSettings settings;
    settings.passive = options.GetOptionNumber(OPTION_USEPASV) != 0;
    settings.fallback = options.GetOptionNumber(OPTION_ALLOW_TRANSFERMODEFALLBACK) != 0;
    settings.passiveFallback2 = options.GetOptionNumber(OPTION_PASVREPLYFALLBACKMODE) == 1;
    const int mode = options.GetOptionNumber(OPTION_EXTERNALIPMODE);
    // A stored value outside 0 to 2 becomes 0, which also keeps it usable as an index into the
    // wizard's three mode buttons.
    settings.externalMode = mode == 1 || mode == 2 ? mode : 0;
    settings.limitPorts = options.GetOptionNumber(OPTION_LIMITPORTS) == 1;
    settings.portMin = wxString::Format(L"%d", options.GetOptionNumber(OPTION_LIMITPORTS_LOW));
    settings.portMax = wxString::Format(L"%d", options.GetOptionNumber(OPTION_LIMITPORTS_HIGH));
    settings.externalIp = options.GetOptionText(OPTION_EXTERNALIP);
    settings.resolver = options.GetOptionText(OPTION_EXTERNALIPRESOLVER);
    settings.noExternalOnLocal = options.GetOptionNumber(OPTION_NOEXTERNALONLOCAL) != 0;
    return settings;
}

void NetConfSettings::Save(COptionsBase& options) const {
    options.SetOptionNumber(OPTION_USEPASV, passive ? 1 : 0);
    options.SetOptionNumber(OPTION_ALLOW_TRANSFERMODEFALLBACK, fallback ? 1 : 0);
    options.SetOptionNumber(OPTION_PASVREPLYFALLBACKMODE, passiveFallback2 ? 1 : 0);
    options.SetOptionNumber(OPTION_EXTERNALIPMODE, externalMode);
    options.SetOptionNumber(OPTION_LIMITPORTS, limitPorts ? 1 : 0);
    long low = 0;
    long high = 0;
    // A text that is no port would store whatever its conversion gives; such a range is left as it was.
    if (PortNumber(portMin, low) && PortNumber(portMax, high) && low >= 1024 && low <= 65535 && high >= 1024 &&
        high <= 65535) {
        options.SetOptionNumber(OPTION_LIMITPORTS_LOW, static_cast<int>(low));
        options.SetOptionNumber(OPTION_LIMITPORTS_HIGH, static_cast<int>(high));
    }
    options.SetOptionText(OPTION_EXTERNALIP, externalIp);
    options.SetOptionText(OPTION_EXTERNALIPRESOLVER, resolver);
    options.SetOptionNumber(OPTION_NOEXTERNALONLOCAL, noExternalOnLocal ? 1 : 0);
}

// Mode 0 needs no input and passes. An empty address gets its own message, apart from a malformed
// one.
NetConfCheck CheckExternalAddressPage(const NetConfSettings& settings) {
    NetConfCheck check;
    if (settings.externalMode == 1) {
        if (settings.externalIp.empty())
            check = {false, _("Please enter your external IP address"), NetConfField::externalIp};
        else if (!IsIpAddress(settings.externalIp))
            check = {false, _("You have to enter a valid IP address."), NetConfField::externalIp};
    } else if (settings.externalMode == 2 && settings.resolver.empty())
        check = {false, _("Please enter an URL where to get your external address from"), NetConfField::resolver};
    return check;
}

NetConfCheck CheckPortRangePage(const NetConfSettings& settings) {
    if (!settings.limitPorts)
        return {};
    long low = 0;
    long high = 0;
    // Both ends may be equal: 5000 to 5000 passes, 6000 to 5000 does not. The upper end needs no
    // lower limit of its own, since it may not be below low.
    if (!PortNumber(settings.portMin, low) || !PortNumber(settings.portMax, high) || low < 1024 || high < low ||
        high > 65535)
        return {false, _("Please enter a valid portrange."), NetConfField::portMin};
    return {};
}
