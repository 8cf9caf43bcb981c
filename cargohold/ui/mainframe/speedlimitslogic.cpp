/*
 * Decides whether speed limits are in force and how the three options behind them may change,
 * without touching any window. A limit of 0 means "no limit" throughout, so the switch alone does
 * not make limits active. Toggle flips the switch and leaves the limits as they are, while Store
 * checks typed limits and writes all three options.
 */
#include "mainframe/speedlimitslogic.h"

#include "launchvalues.h"
#include "sizeformatter.h"

#include <wx/intl.h>

namespace {

int Number(const COptionsBase& options, unsigned int id) {
    return options.GetOptionNumber(id);
}

// A limit as the user typed it: decimal digits only, so signs, blanks and empty fields are refused.
bool ParseLimit(const wxString& text, long& value) {
    // The digit test has to come first, because ToLong would accept a sign: "-5" and "+5" both
    // stop here. ToLong then fails on a number too large for a long.
    if (text.empty() || text.find_first_not_of(L"0123456789") != wxString::npos)
        return false;
    return text.ToLong(&value, 10) && value >= 0;
}

wxString LimitText(const COptionsBase& options, int limit, const wxString& withLimit, const wxString& without) {
    if (!limit)
        return without;
    return wxString::Format(withLimit, CSizeFormatter::FormatUnit(options, limit, 1, 1024));
}

} // namespace

bool SpeedLimits::Enabled(const COptionsBase& options) {
    return Number(options, OPTION_SPEEDLIMIT_ENABLE) &&
           (Number(options, OPTION_SPEEDLIMIT_INBOUND) || Number(options, OPTION_SPEEDLIMIT_OUTBOUND));
}

bool SpeedLimits::Configurable() {
    return LaunchLimitSpeed < 1;
}

SpeedLimits::ToggleResult SpeedLimits::Toggle(COptionsBase& options) {
    if (Number(options, OPTION_SPEEDLIMIT_ENABLE)) {
        options.SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, 0);
        return ToggleResult::changed;
    }
    if (Number(options, OPTION_SPEEDLIMIT_INBOUND) || Number(options, OPTION_SPEEDLIMIT_OUTBOUND)) {
        options.SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, 1);
        return ToggleResult::changed;
    }
    // Reached with the switch off and both limits at 0: switching on would limit nothing, so a
    // limit has to be entered first.
    return Configurable() ? ToggleResult::openDialog : ToggleResult::nothing;
}

wxString SpeedLimits::Tooltip(const COptionsBase& options) {
    if (!Enabled(options))
        return _("Speed limits are disabled, click to change.");
    // One of the limits can still be 0 here: inbound 0 with outbound 50 gives "Download limit:
    // none" above the formatted upload limit.
    return _("Speed limits are enabled, click to change.") + L"\n" +
           LimitText(options, Number(options, OPTION_SPEEDLIMIT_INBOUND), _("Download limit: %s/s"),
                     _("Download limit: none")) +
           L"\n" +
           LimitText(options, Number(options, OPTION_SPEEDLIMIT_OUTBOUND), _("Upload limit: %s/s"),
                     _("Upload limit: none"));
}

wxString SpeedLimits::UnitSymbol(const COptionsBase& options) {
    return CSizeFormatter::GetUnit(options, 1, 1024);
}

SpeedLimits::DialogValues SpeedLimits::Read(const COptionsBase& options) {
    DialogValues values;
    values.download = Number(options, OPTION_SPEEDLIMIT_INBOUND);
    values.upload = Number(options, OPTION_SPEEDLIMIT_OUTBOUND);
    // Uses Enabled and not the bare switch, so the box starts clear when both limits are 0, even
    // if the stored switch is 1.
    values.enable = Enabled(options);
    return values;
}

SpeedLimits::StoreResult SpeedLimits::Store(COptionsBase& options, bool enable, const wxString& download,
                                            const wxString& upload) {
    StoreResult result;
    long downloadLimit = 0;
    long uploadLimit = 0;
    // Both texts are parsed ahead of the first write: with "12" and an empty upload field, the 12
    // is not stored either.
    if (!ParseLimit(download, downloadLimit)) {
        result.message =
            wxString::Format(_("Please enter a download speed limit greater or equal to 0 %s/s."), UnitSymbol(options));
        return result;
    }
    if (!ParseLimit(upload, uploadLimit)) {
        result.message =
            wxString::Format(_("Please enter an upload speed limit greater or equal to 0 %s/s."), UnitSymbol(options));
        return result;
    }
    // The store brings a limit above its highest value down to it.
    const int maxLimit = OptionRules::maxSpeedLimit;
    // The comparison is made in long before the cast, so a number beyond the range of int is
    // capped and not cut to a wrong value.
    options.SetOptionNumber(OPTION_SPEEDLIMIT_INBOUND,
                            downloadLimit > maxLimit ? maxLimit : static_cast<int>(downloadLimit));
    options.SetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND,
                            uploadLimit > maxLimit ? maxLimit : static_cast<int>(uploadLimit));
    // Ticked with 0 and 0 stores 0; ticked with 0 and 5 stores 1.
    options.SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, enable && (downloadLimit || uploadLimit) ? 1 : 0);
    result.ok = true;
    return result;
}
