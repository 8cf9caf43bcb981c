/*
 * Translates between the stored options and the named values of the logging, debug and
 * update-check pages. Fill turns options into values keyed by control name, and Store turns such
 * values back into a list of option writes without touching the options itself. Store checks no
 * ranges, so on the logging and update-check pages Validate comes first. Nothing is kept between
 * calls; the key strings tie the methods together and have to match in all of them.
 */
#include "settings/loggingpagelogic.h"

#include "app/optiontable.h"

#include <wx/filename.h>
#include <wx/intl.h>

CPageValues CLoggingPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetBool("ID_TIMESTAMPS", options.GetOptionNumber(OPTION_MESSAGELOG_TIMESTAMP) != 0);
    const wxString file = options.GetOptionText(OPTION_LOGGING_FILE);
    values.SetBool("ID_LOGFILE", !file.empty());
    values.SetText("ID_FILENAME", file);
    // Only 1 to 2000 counts as a limit. A stored 500 gives a ticked box and the text 500; a stored
    // 0 or 2001 gives an unticked box and an empty field.
    const int limit = options.GetOptionNumber(OPTION_LOGGING_FILE_SIZELIMIT);
    const bool limited = limit >= 1 && limit <= 2000;
    values.SetBool("ID_DOLIMIT", limited);
    values.SetText("ID_LIMIT", limited ? wxString::Format(L"%d", limit) : wxString());
    return values;
}

// The limit field needs both boxes ticked, so turning the file box off disables it even while the
// limit box stays ticked.
std::map<std::string, bool> CLoggingPageLogic::Enabled(const CPageValues& values) const {
    const bool file = values.Bool("ID_LOGFILE");
    return {{"ID_FILENAME", file},
            {"ID_BROWSE", file},
            {"ID_DOLIMIT", file},
            {"ID_LIMIT", file && values.Bool("ID_DOLIMIT")}};
}

CPageCheck CLoggingPageLogic::Validate(CPageValues& values) {
    if (!values.Bool("ID_LOGFILE"))
        return CPageCheck::Pass();
    const wxString file = values.Text("ID_FILENAME");
    if (file.empty())
        return CPageCheck::Fail("ID_FILENAME", _("You need to enter a name for the log file."));
    const wxFileName name(file);
    // The directory has to exist, the file need not. A bare name such as app.log fails because its
    // path is empty, and a path ending in a separator fails because its file name is empty.
    if (!name.IsOk() || name.GetFullName().empty() || name.GetPath().empty() || !wxFileName::DirExists(name.GetPath()))
        return CPageCheck::Fail("ID_FILENAME",
                                _("Directory containing the logfile does not exist or filename is invalid."));
    if (values.Bool("ID_DOLIMIT")) {
        int limit = 0;
        // The parser takes digits alone, so an empty field, a sign or a blank fails before the
        // range is tested. 2000 passes, 0 and 2001 do not.
        if (!ParseUnsignedPageNumber(values.Text("ID_LIMIT"), limit) || limit < 1 || limit > 2000)
            return CPageCheck::Fail("ID_LIMIT", _("The limit needs to be between 1 and 2000 MiB"));
    }
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CLoggingPageLogic::Store(const CPageValues& values) {
    // An unticked file box is stored as an empty file name, which is how Fill recognises it again.
    // An unticked limit box is stored as 0 for the same reason.
    return {
        COptionWrite::Number(OPTION_MESSAGELOG_TIMESTAMP, values.Bool("ID_TIMESTAMPS") ? 1 : 0),
        COptionWrite::Text(OPTION_LOGGING_FILE, values.Bool("ID_LOGFILE") ? values.Text("ID_FILENAME") : wxString()),
        values.Bool("ID_DOLIMIT") ? COptionWrite::Text(OPTION_LOGGING_FILE_SIZELIMIT, values.Text("ID_LIMIT"))
                                  : COptionWrite::Number(OPTION_LOGGING_FILE_SIZELIMIT, 0)};
}

CPageValues CDebugPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    // Any nonzero option counts as on, while Store writes back just 0 or 1.
    values.SetBool("ID_DEBUGMENU", options.GetOptionNumber(OPTION_DEBUG_MENU) != 0);
    values.SetBool("ID_RAWLISTING", options.GetOptionNumber(OPTION_LOGGING_RAWLISTING) != 0);
    values.SetInt("ID_DEBUGLEVEL", options.GetOptionNumber(OPTION_LOGGING_DEBUGLEVEL));
    return values;
}

std::vector<COptionWrite> CDebugPageLogic::Store(const CPageValues& values) {
    return {COptionWrite::Number(OPTION_DEBUG_MENU, values.Bool("ID_DEBUGMENU") ? 1 : 0),
            COptionWrite::Number(OPTION_LOGGING_RAWLISTING, values.Bool("ID_RAWLISTING") ? 1 : 0),
            COptionWrite::Number(OPTION_LOGGING_DEBUGLEVEL, values.Int("ID_DEBUGLEVEL"))};
}

CPageValues CUpdateCheckPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetBool("ID_UPDATECHECK", options.GetOptionNumber(OPTION_UPDATECHECK) != 0);
    values.SetBool("ID_CHECKBETA", options.GetOptionNumber(OPTION_UPDATECHECK_CHECKBETA) != 0);
    values.SetText("ID_DAYS", options.GetOptionText(OPTION_UPDATECHECK_INTERVAL));
    return values;
}

CPageCheck CUpdateCheckPageLogic::Validate(CPageValues& values) {
    int days = 0;
    // Text that is not plain digits gets the same message as a number that is too small: 6, -10
    // and an empty field all stop here, and 7 is the lowest value accepted.
    if (!ParseUnsignedPageNumber(values.Text("ID_DAYS"), days) || days < 7)
        return CPageCheck::Fail("ID_DAYS", _("Please enter an update interval of at least 7 days"));
    // The store keeps the interval within 7..9999 and would silently make a larger one 7.
    if (days > 9999)
        return CPageCheck::Fail("ID_DAYS", _("Please enter an update interval of at most 9999 days"));
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CUpdateCheckPageLogic::Store(const CPageValues& values) {
    // The interval is written even when the check itself is switched off, so the entered number is
    // not lost.
    return {COptionWrite::Number(OPTION_UPDATECHECK, values.Bool("ID_UPDATECHECK") ? 1 : 0),
            COptionWrite::Number(OPTION_UPDATECHECK_CHECKBETA, values.Bool("ID_CHECKBETA") ? 1 : 0),
            COptionWrite::Text(OPTION_UPDATECHECK_INTERVAL, values.Text("ID_DAYS"))};
}
