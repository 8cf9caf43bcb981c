/*
 * Declares the accepted options, parses them, and publishes the values other parts of the client
 * need as launch globals. The constructor has to finish its declarations before Parse runs, and
 * the query methods answer from the parser's state after that. Parse first stores the launch
 * values and then checks which options may appear together, so a failed check still leaves those
 * values set. The test key takes its own path: the given text is compared with a file that must
 * belong to root before the full interface is enabled.
 */
#include "app/commandline.h"

#include "app/messagebox.h"
#include "app/uilaunchvalues.h"
#include "launchvalues.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read during Parse, so SetTestKeyFile has to be called before it to have an effect.
wxString testKeyFile = L"/etc/bayhold/testkey";

void SyntaxError(const wxString& message) {
    ShowMessageBox(message, _("Syntax error in command line"), MessageIcon::error);
}

// The key file's bytes, read only when it is root's regular file and not writable by group or others.
bool ReadKeyFile(const wxString& path, std::string& content) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    const int fd = open(path.fn_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Checks the opened descriptor rather than the path, so the file examined is the same one that
    // is read below, even if the path is replaced in between.
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
              !(info.st_mode & (S_IWGRP | S_IWOTH)) && info.st_size < 4096;
    if (ok) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof(buffer))) > 0)
            content.append(buffer, static_cast<size_t>(n));
        // read returns 0 at the end of the file and a negative value on an error. After an error
        // content may hold part of the file, so callers must go by the result.
        ok = n == 0;
    }
    close(fd);
    return ok;
}

} // namespace

bool MatchesTestKey(const wxString& value, const wxString& keyFile) {
    std::string key;
    // An empty value is refused before the file is opened, so a start without the testkey option
    // never matches.
    if (value.empty() || !ReadKeyFile(keyFile, key))
        return false;
    // The line feed has to go before the carriage return: "abc\r\n" loses both and becomes "abc".
    // Only one line break is removed, and other blanks remain part of the key.
    if (!key.empty() && key.back() == '\n')
        key.pop_back();
    if (!key.empty() && key.back() == '\r')
        key.pop_back();
    // A file with nothing but a line break leaves no key, and no value may match that.
    if (key.empty())
        return false;
    const wxScopedCharBuffer given = value.utf8_str();
    const size_t givenLength = given.length();
    // Every byte of the longer text is looked at, whatever matched before.
    unsigned int difference = givenLength != key.size();
    // The shorter text is read as if padded with zero bytes. The length comparison that starts the
    // difference is therefore needed: without it a key ending in zero bytes would equal the same
    // text without them.
    const size_t length = givenLength > key.size() ? givenLength : key.size();
    for (size_t i = 0; i < length; ++i) {
        const unsigned char a = i < givenLength ? static_cast<unsigned char>(given.data()[i]) : 0;
        const unsigned char b = i < key.size() ? static_cast<unsigned char>(key[i]) : 0;
        difference |= static_cast<unsigned int>(a ^ b);
    }
    return difference == 0;
}

void CLaunchArguments::SetTestKeyFile(const wxString& path) {
    testKeyFile = path;
}

// Keeps its own copy of the arguments and builds a null-terminated argv whose entries point into
// those strings. m_args must therefore not be changed afterwards, and a copied object would hold
// pointers into the original's strings.
CLaunchArguments::CLaunchArguments(const std::vector<wxString>& args) : m_args(args) {
    std::vector<wchar_t*> argv;
    for (wxString& arg : m_args)
        m_argv.push_back(const_cast<wchar_t*>(arg.wc_str()));
    m_argv.push_back(nullptr);
    m_parser.SetCmdLine(static_cast<int>(m_args.size()), m_argv.data());
    // Only a dash introduces an option, so an argument starting with a slash is taken as the
    // parameter.
    m_parser.SetSwitchChars(L"-");

    // The help flag makes the parser stop and return -1, which Parse tells apart from errors.
    m_parser.AddSwitch(L"h", L"help", _("Shows this help dialog"), wxCMD_LINE_OPTION_HELP);
    m_parser.AddSwitch(L"s", L"site-manager", _("Start with opened Site Manager"));
    m_parser.AddOption(L"c", L"site", _("Connect to specified Site Manager site"));
    m_parser.AddOption(L"l", L"logontype",
                       wxString::Format(_("Logontype, can only be used together with FTP URL. Argument has to be "
                                          "either '%s' or '%s'"),
                                        L"ask", L"interactive"));
    m_parser.AddSwitch(wxString(), L"verbose", _("Verbose log messages from wxWidgets"));
    m_parser.AddSwitch(L"v", L"version", _("Print version information to stdout and exit"));
    m_parser.AddOption(L"p", L"mainport", _("ftp server main port"));
    m_parser.AddOption(L"i", L"controllerid", _("parent controllerid"));
    m_parser.AddOption(L"d", L"forcedataorigin", _("forcedataorigin"));
    m_parser.AddOption(L"n", L"testkey", _("testkey"));
    m_parser.AddOption(L"m", L"limitspeed", _("limitspeed"));
    m_parser.AddOption(L"t", L"timeout", _("timeout in seconds"));
    m_parser.AddOption(L"language", L"language", _("en or zh_CN"));
    // One optional parameter is declared, so a second one is a syntax error for the parser.
    m_parser.AddParam(L"<" + _("FTP URL") + L">", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
}

bool CLaunchArguments::Found(const wxString& name) const {
    return m_parser.Found(name);
}

// An option that was not given and one given with an empty text both come back empty; callers that
// need the difference have to ask Found. The name may be the short or the long one, but it must
// have been declared in the constructor.
wxString CLaunchArguments::Value(const wxString& name) const {
    wxString value;
    if (!m_parser.Found(name, &value))
        return wxString();
    return value;
}

bool CLaunchArguments::Parse() {
    m_helpRequested = false;
    // With false the parser does not show the usage text by itself; that is left to the caller
    // through Usage.
    const int result = m_parser.Parse(false);
    if (result != 0) {
        // A result of -1 means help was asked for, while a positive one counts syntax errors.
        m_helpRequested = result == -1;
        return false;
    }

    LaunchMainPort = static_cast<std::int64_t>(ParseWideNumber(Value(L"mainport")));
    LaunchControllerId = static_cast<std::int64_t>(ParseWideNumber(Value(L"controllerid")));
    LaunchForceDataOrigin = static_cast<std::int64_t>(ParseWideNumber(Value(L"forcedataorigin")));
    // The code that keeps the full interface lives in a file of root's, never in the program.
    LaunchFullInterface = MatchesTestKey(Value(L"testkey"), testKeyFile);
    // A signed long, as strtol reads it (saturated beyond its range); the options store clamps what it answers.
    LaunchLimitSpeed = std::strtol(Value(L"limitspeed").mb_str(), nullptr, 10);
    // An absent option gives an empty text, which strtol reads as 0. It also stops at the first
    // character that is not a digit, so "30s" gives 30.
    LaunchTimeout = std::strtol(Value(L"timeout").mb_str(), nullptr, 10);
    LaunchLanguage = Value(L"language");
    if (LaunchLanguage.empty())
        LaunchLanguage = L"zh_CN";

    // Above 65535 the port would be cut to its low bits and reach some other port.
    if (LaunchMainPort > 65535) {
        SyntaxError(_("The main port has to be a value from 1 to 65535."));
        return false;
    }

    // The Site Manager switch, a named site and a URL are three ways to choose a start, and the
    // checks below refuse each pair of them. An empty site name counts as none.
    const bool siteManager = Found(L"s");
    const bool site = !Value(L"c").empty();
    const bool url = m_parser.GetParamCount() > 0;
    if (siteManager && site) {
        SyntaxError(_("-s and -c cannot be present at the same time."));
        return false;
    }
    if (siteManager && url) {
        SyntaxError(_("-s cannot be used together with an FTP URL."));
        return false;
    }
    if (site && url) {
        SyntaxError(_("-c cannot be used together with an FTP URL."));
        return false;
    }
    const wxString logonType = Value(L"l");
    if (!logonType.empty()) {
        // Tested before the value itself, so a wrong logon type without a URL is reported as the
        // missing URL.
        if (!url) {
            SyntaxError(_("-l can only be used together with an FTP URL."));
            return false;
        }
        if (logonType != L"ask" && logonType != L"interactive") {
            SyntaxError(_("Logontype has to be either 'ask' or 'interactive' (without the quotes)."));
            return false;
        }
    }

    // Reached only when every check has passed, so a rejected command line leaves the logging
    // level alone.
    if (Found(L"verbose"))
        wxLog::SetVerbose(true);
    return true;
}

bool CLaunchArguments::HasSwitch(t_launch_switch sw) const {
    switch (sw) {
    case LAUNCH_SWITCH_SITEMANAGER:
        return Found(L"s");
    case LAUNCH_SWITCH_VERSION:
        return Found(L"v");
    }
    return false;
}

wxString CLaunchArguments::GetOptionValue(t_launch_option option) const {
    switch (option) {
    case LAUNCH_OPTION_LOGONTYPE:
        return Value(L"l");
    case LAUNCH_OPTION_SITE:
        return Value(L"c");
    }
    return wxString();
}

wxString CLaunchArguments::GetParameter() const {
    // The parser asserts on an index without a parameter, so the count is tested first.
    if (m_parser.GetParamCount() == 0)
        return wxString();
    return m_parser.GetParam(0);
}

void CLaunchArguments::Usage() {
    m_parser.Usage();
}
