/*
 * Translates between stored options and the control values of the connection settings pages,
 * without touching a window. On each page Fill reads the options into values keyed by control
 * name, and Store turns those values into a list of writes that it returns and does not apply
 * itself. Where a page has a Validate, it should pass before Store runs, because Store does not
 * repeat the range and presence checks. Enabled and React derive control states from the current
 * values alone, so they can run again after each change.
 */
#include "settings/connectionpagelogic.h"

#include "enginehelpers.h"

#include <wx/intl.h>

namespace {

// Both bounds are inclusive, and text that does not parse as a number counts as out of range.
bool InRange(const wxString& text, int low, int high) {
    int value = 0;
    return ParsePageNumber(text, value) && value >= low && value <= high;
}

// The position in this array is the number stored in OPTION_FTP_PROXY_TYPE, so reordering the
// entries would change what saved settings mean.
const char* const ftpProxyTypes[] = {"ID_PROXYTYPE_NONE", "ID_PROXYTYPE_USER", "ID_PROXYTYPE_SITE", "ID_PROXYTYPE_OPEN",
                                     "ID_PROXYTYPE_CUSTOM"};

// The search starts at 1 because type 0 is also the answer when no button is set.
int SelectedFtpProxyType(const CPageValues& values) {
    for (int type = 1; type <= 4; ++type)
        if (values.Bool(ftpProxyTypes[type]))
            return type;
    return 0;
}

} // namespace

CPageValues CConnectionPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetText("ID_RETRIES", options.GetOptionText(OPTION_RECONNECTCOUNT));
    values.SetText("ID_RETRYDELAY", options.GetOptionText(OPTION_RECONNECTDELAY));
    values.SetText("ID_TIMEOUT", options.GetOptionText(OPTION_TIMEOUT));
    return values;
}

CPageCheck CConnectionPageLogic::Validate(CPageValues& values) {
    // Checks run in a fixed order and stop at the first failure, which names the control at fault
    // along with its message.
    if (!InRange(values.Text("ID_RETRIES"), 0, 99))
        return CPageCheck::Fail("ID_RETRIES", _("Number of retries has to be between 0 and 99."));
    if (!InRange(values.Text("ID_RETRYDELAY"), 1, 999))
        return CPageCheck::Fail("ID_RETRYDELAY",
                                _("Delay between failed connection attempts has to be between 1 and 999 seconds."));
    const wxString timeout = values.Text("ID_TIMEOUT");
    // Zero is a range of its own because it turns time-outs off: "0" passes the first test, "5"
    // the second, and "3" fails both.
    if (!InRange(timeout, 0, 0) && !InRange(timeout, 5, 9999))
        return CPageCheck::Fail("ID_TIMEOUT",
                                _("Please enter a timeout between 5 and 9999 seconds or 0 to disable timeouts."));
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CConnectionPageLogic::Store(const CPageValues& values) {
    return {COptionWrite::TextAsNumber(OPTION_RECONNECTCOUNT, values.Text("ID_RETRIES")),
            COptionWrite::TextAsNumber(OPTION_RECONNECTDELAY, values.Text("ID_RETRYDELAY")),
            COptionWrite::Text(OPTION_TIMEOUT, values.Text("ID_TIMEOUT"))};
}

CPageValues CConnectionFtpPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    // One option drives two opposite buttons, so exactly one of them is set after filling.
    const bool passive = options.GetOptionNumber(OPTION_USEPASV) != 0;
    values.SetBool("ID_PASSIVE", passive);
    values.SetBool("ID_ACTIVE", !passive);
    values.SetBool("ID_FALLBACK", options.GetOptionNumber(OPTION_ALLOW_TRANSFERMODEFALLBACK) != 0);
    values.SetBool("ID_USEKEEPALIVE", options.GetOptionNumber(OPTION_FTP_SENDKEEPALIVE) != 0);
    return values;
}

std::vector<COptionWrite> CConnectionFtpPageLogic::Store(const CPageValues& values) {
    // ID_ACTIVE is not read, as it is the opposite of ID_PASSIVE.
    return {COptionWrite::Number(OPTION_USEPASV, values.Bool("ID_PASSIVE") ? 1 : 0),
            COptionWrite::Number(OPTION_ALLOW_TRANSFERMODEFALLBACK, values.Bool("ID_FALLBACK") ? 1 : 0),
            COptionWrite::Number(OPTION_FTP_SENDKEEPALIVE, values.Bool("ID_USEKEEPALIVE") ? 1 : 0)};
}

CPageValues CConnectionActivePageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetBool("ID_LIMITPORTS", options.GetOptionNumber(OPTION_LIMITPORTS) != 0);
    values.SetText("ID_LOWESTPORT", options.GetOptionText(OPTION_LIMITPORTS_LOW));
    values.SetText("ID_HIGHESTPORT", options.GetOptionText(OPTION_LIMITPORTS_HIGH));
    const int mode = options.GetOptionNumber(OPTION_EXTERNALIPMODE);
    // A stored mode other than 1 or 2 selects the first button, so a value of 7 shows as mode 0
    // and is written back as 0 by Store.
    values.SetBool("ID_ACTIVEMODE1", mode != 1 && mode != 2);
    values.SetBool("ID_ACTIVEMODE2", mode == 1);
    values.SetBool("ID_ACTIVEMODE3", mode == 2);
    values.SetText("ID_ACTIVEIP", options.GetOptionText(OPTION_EXTERNALIP));
    values.SetText("ID_ACTIVERESOLVER", options.GetOptionText(OPTION_EXTERNALIPRESOLVER));
    values.SetBool("ID_NOEXTERNALONLOCAL", options.GetOptionNumber(OPTION_NOEXTERNALONLOCAL) != 0);
    return values;
}

CPageCheck CConnectionActivePageLogic::Validate(CPageValues& values) {
    // The port fields matter only while the limit is on, which is also when Enabled lets the user
    // edit them.
    if (values.Bool("ID_LIMITPORTS")) {
        int low = 0;
        int high = 0;
        if (!ParsePageNumber(values.Text("ID_LOWESTPORT"), low) || low < 1024 || low > 65535)
            return CPageCheck::Fail("ID_LOWESTPORT",
                                    _("Lowest available port has to be a number between 1024 and 65535."));
        if (!ParsePageNumber(values.Text("ID_HIGHESTPORT"), high) || high < 1024 || high > 65535)
            return CPageCheck::Fail("ID_HIGHESTPORT",
                                    _("Highest available port has to be a number between 1024 and 65535."));
        // Equal ports pass and give a range of one port. With 5000 as lowest and 4000 as highest
        // the check fails on the lowest field.
        if (high < low)
            return CPageCheck::Fail(
                "ID_LOWESTPORT",
                _("The lowest available port has to be less or equal than the highest available port."));
    }
    // The address is required only in the second mode, the one that stores it.
    if (!values.Bool("ID_ACTIVEMODE1") && values.Bool("ID_ACTIVEMODE2") && !IsIpAddress(values.Text("ID_ACTIVEIP")))
        return CPageCheck::Fail("ID_ACTIVEIP", _("You have to enter a valid IP address."));
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CConnectionActivePageLogic::Store(const CPageValues& values) {
    std::vector<COptionWrite> writes = {
        COptionWrite::Number(OPTION_LIMITPORTS, values.Bool("ID_LIMITPORTS") ? 1 : 0),
        COptionWrite::TextAsNumber(OPTION_LIMITPORTS_LOW, values.Text("ID_LOWESTPORT")),
        COptionWrite::TextAsNumber(OPTION_LIMITPORTS_HIGH, values.Text("ID_HIGHESTPORT"))};
    // Only the text belonging to the chosen mode is written. Switching from a fixed address to the
    // resolver therefore leaves the stored address as it was, ready for a later switch back.
    if (values.Bool("ID_ACTIVEMODE1"))
        writes.push_back(COptionWrite::Number(OPTION_EXTERNALIPMODE, 0));
    else if (values.Bool("ID_ACTIVEMODE2")) {
        writes.push_back(COptionWrite::Number(OPTION_EXTERNALIPMODE, 1));
        writes.push_back(COptionWrite::Text(OPTION_EXTERNALIP, values.Text("ID_ACTIVEIP")));
    } else {
        writes.push_back(COptionWrite::Number(OPTION_EXTERNALIPMODE, 2));
        writes.push_back(COptionWrite::Text(OPTION_EXTERNALIPRESOLVER, values.Text("ID_ACTIVERESOLVER")));
    }
    writes.push_back(COptionWrite::Number(OPTION_NOEXTERNALONLOCAL, values.Bool("ID_NOEXTERNALONLOCAL") ? 1 : 0));
    return writes;
}

// The two port fields follow the limit box, while the mode buttons decide the other three
// controls. The modes are tested in the same order as in Store, so the field left editable is the
// one that gets saved.
std::map<std::string, bool> CConnectionActivePageLogic::Enabled(const CPageValues& values) const {
    const bool limit = values.Bool("ID_LIMITPORTS");
    std::map<std::string, bool> enabled = {{"ID_LOWESTPORT", limit}, {"ID_HIGHESTPORT", limit}};
    if (values.Bool("ID_ACTIVEMODE1")) {
        enabled["ID_ACTIVEIP"] = false;
        enabled["ID_ACTIVERESOLVER"] = false;
        enabled["ID_NOEXTERNALONLOCAL"] = false;
    } else if (values.Bool("ID_ACTIVEMODE2")) {
        enabled["ID_ACTIVEIP"] = true;
        enabled["ID_ACTIVERESOLVER"] = false;
        enabled["ID_NOEXTERNALONLOCAL"] = true;
    } else {
        enabled["ID_ACTIVEIP"] = false;
        enabled["ID_ACTIVERESOLVER"] = true;
        enabled["ID_NOEXTERNALONLOCAL"] = true;
    }
    return enabled;
}

CPageValues CConnectionPassivePageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    const bool fallback = options.GetOptionNumber(OPTION_PASVREPLYFALLBACKMODE) != 0;
    values.SetBool("ID_PASSIVE_FALLBACK1", !fallback);
    values.SetBool("ID_PASSIVE_FALLBACK2", fallback);
    return values;
}

std::vector<COptionWrite> CConnectionPassivePageLogic::Store(const CPageValues& values) {
    // The sense is inverted here: the first button stands for 0, and anything else is written as
    // 1, matching Fill.
    return {COptionWrite::Number(OPTION_PASVREPLYFALLBACKMODE, values.Bool("ID_PASSIVE_FALLBACK1") ? 0 : 1)};
}

CPageValues CConnectionSftpPageLogic::Fill(const COptionsBase& options) {
    std::vector<wxString> files;
    wxString rest = options.GetOptionText(OPTION_SFTP_KEYFILES);
    // Each pass takes one line off the front, so the loop ends once the text is used up. Blank
    // lines are dropped: "a\n\nb" gives the rows a and b.
    while (!rest.empty()) {
        const wxString file = rest.BeforeFirst(L'\n');
        rest = rest.Find(L'\n') == wxNOT_FOUND ? wxString() : rest.AfterFirst(L'\n');
        if (!file.empty())
            files.push_back(file);
    }
    CPageValues values;
    values.SetList("ID_KEYS", files);
    return values;
}

std::vector<COptionWrite> CConnectionSftpPageLogic::Store(const CPageValues& values) {
    // An empty list of writes leaves the stored option alone, unlike an empty text, which would
    // replace the stored key files with nothing.
    if (m_keepStored)
        return {};
    wxString joined;
    // The separator goes in front of every file but the first, so a and b become "a\nb" without a
    // trailing newline, the form Fill splits again.
    for (const wxString& file : values.List("ID_KEYS"))
        joined += (joined.empty() ? L"" : L"\n") + file;
    return {COptionWrite::Text(OPTION_SFTP_KEYFILES, joined)};
}

// The three sequences share their opening and closing lines and differ in how the target is named.
// Type 1 puts user and host into one USER command, while types 2 and 3 send the host first, with
// SITE or OPEN, and the user after it. Types 0 and 4 have no fixed sequence and fall to the
// default.
wxString CFtpProxyPageLogic::LoginSequence(int type) {
    const wxString logon = L"USER %s\nPASS %w\n";
    const wxString target = L"PASS %p\nACCT %a";
    switch (type) {
    case 1:
        return logon + L"USER %u@%h\n" + target;
    case 2:
        return logon + L"SITE %h\n" + L"USER %u\n" + target;
    case 3:
        return logon + L"OPEN %h\n" + L"USER %u\n" + target;
    default:
        return wxString();
    }
}

CPageValues CFtpProxyPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetText("ID_PROXY_HOST", options.GetOptionText(OPTION_FTP_PROXY_HOST));
    values.SetText("ID_PROXY_USER", options.GetOptionText(OPTION_FTP_PROXY_USER));
    values.SetText("ID_PROXY_PASS", options.GetOptionText(OPTION_FTP_PROXY_PASS));
    int type = options.GetOptionNumber(OPTION_FTP_PROXY_TYPE);
    // The type indexes ftpProxyTypes below, so a stored value outside 1 to 4 has to become 0
    // before that.
    if (type < 1 || type > 4)
        type = 0;
    for (int i = 0; i <= 4; ++i)
        values.SetBool(ftpProxyTypes[i], i == type);
    values.SetText("ID_LOGINSEQUENCE",
                   type == 4 ? options.GetOptionText(OPTION_FTP_PROXY_CUSTOMLOGINSEQUENCE) : wxString());
    // React completes the sequence field just as a click on the button would: types 1 to 3 get
    // their fixed text, type 0 an empty one, and type 4 keeps the stored text set above. The
    // buttons must be set before this call, since React reads them.
    React(values, ftpProxyTypes[type]);
    return values;
}

void CFtpProxyPageLogic::React(CPageValues& values, const std::string& control) {
    // Typing moves the selection to type 4 and leaves the typed text as it is.
    if (control == "ID_LOGINSEQUENCE") {
        for (int i = 0; i <= 4; ++i)
            values.SetBool(ftpProxyTypes[i], i == 4);
        return;
    }
    // The choice is read from the buttons and not from the control name, so the values must
    // already hold the new selection. Choosing the custom type changes nothing here: coming from
    // type 2, its SITE sequence stays in the field as a starting point for editing.
    if (values.Bool("ID_PROXYTYPE_NONE"))
        values.SetText("ID_LOGINSEQUENCE", wxString());
    else if (!values.Bool("ID_PROXYTYPE_CUSTOM"))
        values.SetText("ID_LOGINSEQUENCE", LoginSequence(SelectedFtpProxyType(values)));
}

// The sequence field stays enabled for types 1 to 3 as well, because typing into it is a way to
// reach the custom type.
std::map<std::string, bool> CFtpProxyPageLogic::Enabled(const CPageValues& values) const {
    const bool on = !values.Bool("ID_PROXYTYPE_NONE");
    return {{"ID_LOGINSEQUENCE", on}, {"ID_PROXY_HOST", on}, {"ID_PROXY_USER", on}, {"ID_PROXY_PASS", on}};
}

CPageCheck CFtpProxyPageLogic::Validate(CPageValues& values) {
    if (!values.Bool("ID_PROXYTYPE_NONE") && values.Text("ID_PROXY_HOST").empty())
        return CPageCheck::Fail("ID_PROXY_HOST", _("You need to enter a proxy host."));
    // Only the custom type needs this check, since the other types take their sequence from
    // LoginSequence.
    if (values.Bool("ID_PROXYTYPE_CUSTOM") && values.Text("ID_LOGINSEQUENCE").empty())
        return CPageCheck::Fail("ID_LOGINSEQUENCE", _("The custom login sequence cannot be empty."));
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CFtpProxyPageLogic::Store(const CPageValues& values) {
    std::vector<COptionWrite> writes = {COptionWrite::Text(OPTION_FTP_PROXY_HOST, values.Text("ID_PROXY_HOST")),
                                        COptionWrite::Text(OPTION_FTP_PROXY_USER, values.Text("ID_PROXY_USER")),
                                        COptionWrite::Text(OPTION_FTP_PROXY_PASS, values.Text("ID_PROXY_PASS"))};
    const int type = SelectedFtpProxyType(values);
    // For other types the field shows generated text or nothing, and saving that would overwrite
    // the user's stored custom sequence.
    if (type == 4)
        writes.push_back(COptionWrite::Text(OPTION_FTP_PROXY_CUSTOMLOGINSEQUENCE, values.Text("ID_LOGINSEQUENCE")));
    writes.push_back(COptionWrite::Number(OPTION_FTP_PROXY_TYPE, type));
    return writes;
}

CPageValues CProxyPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetText("ID_PROXY_HOST", options.GetOptionText(OPTION_PROXY_HOST));
    values.SetText("ID_PROXY_PORT", options.GetOptionText(OPTION_PROXY_PORT));
    values.SetText("ID_PROXY_USER", options.GetOptionText(OPTION_PROXY_USER));
    values.SetText("ID_PROXY_PASS", options.GetOptionText(OPTION_PROXY_PASS));
    const int type = options.GetOptionNumber(OPTION_PROXY_TYPE);
    values.SetBool("ID_PROXYTYPE_HTTP", type == 1);
    values.SetBool("ID_PROXYTYPE_SOCKS5", type == 2);
    // An unknown stored type shows as no proxy, so one of the three buttons is always set.
    values.SetBool("ID_PROXYTYPE_NONE", type != 1 && type != 2);
    return values;
}

std::map<std::string, bool> CProxyPageLogic::Enabled(const CPageValues& values) const {
    const bool on = !values.Bool("ID_PROXYTYPE_NONE");
    return {{"ID_PROXY_HOST", on}, {"ID_PROXY_PORT", on}, {"ID_PROXY_USER", on}, {"ID_PROXY_PASS", on}};
}

CPageCheck CProxyPageLogic::Validate(CPageValues& values) {
    // Without a proxy the remaining fields are not checked, so an empty host or port does not
    // block the page.
    if (values.Bool("ID_PROXYTYPE_NONE"))
        return CPageCheck::Pass();
    if (values.Text("ID_PROXY_HOST").empty())
        return CPageCheck::Fail("ID_PROXY_HOST", _("You need to enter a proxy host."));
    int port = 0;
    // The limits are inclusive: 1 and 65535 pass, while 0, 65536 and text that does not parse are
    // refused.
    if (!ParseUnsignedPageNumber(values.Text("ID_PROXY_PORT"), port) || port < 1 || port > 65535)
        return CPageCheck::Fail("ID_PROXY_PORT", _("You need to enter a proxy port in the range from 1 to 65535"));
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CProxyPageLogic::Store(const CPageValues& values) {
    // These numbers mirror the ones Fill tests, 1 for HTTP and 2 for SOCKS5, and both sides have
    // to change together. The host, port and login are written even for type 0, so they reappear
    // in the page when a proxy is chosen again.
    const int type = values.Bool("ID_PROXYTYPE_HTTP") ? 1 : values.Bool("ID_PROXYTYPE_SOCKS5") ? 2 : 0;
    return {COptionWrite::Text(OPTION_PROXY_HOST, values.Text("ID_PROXY_HOST")),
            COptionWrite::Text(OPTION_PROXY_PORT, values.Text("ID_PROXY_PORT")),
            COptionWrite::Text(OPTION_PROXY_USER, values.Text("ID_PROXY_USER")),
            COptionWrite::Text(OPTION_PROXY_PASS, values.Text("ID_PROXY_PASS")),
            COptionWrite::Number(OPTION_PROXY_TYPE, type)};
}
