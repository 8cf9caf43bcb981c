#ifndef CARGOHOLD_UI_COMMANDLINE_H
#define CARGOHOLD_UI_COMMANDLINE_H

#include <wx/cmdline.h>
#include <wx/string.h>

#include <vector>

enum t_launch_switch { LAUNCH_SWITCH_SITEMANAGER, LAUNCH_SWITCH_VERSION };
enum t_launch_option { LAUNCH_OPTION_LOGONTYPE, LAUNCH_OPTION_SITE };

// The client's command line: the user's switches (help, site manager, site, logon type, verbose, version,
// one FTP URL) and the values with which the remote-assistance service binds the client to its relay. Parse
// stores those once as the launch values (launchvalues.h, uilaunchvalues.h). Owned by the application for
// the whole run, because the main frame reads the site, logon type and URL after start-up. GUI thread.
class CLaunchArguments {
public:
    // args[0] is the program's name.
    explicit CLaunchArguments(const std::vector<wxString>& args);
    CLaunchArguments(const CLaunchArguments&) = delete;
    CLaunchArguments& operator=(const CLaunchArguments&) = delete;

    // Parses, stores the launch values and checks the combinations; false on any error (each shown in a
    // message box "Syntax error in command line", or printed by the parser on standard error) and for help.
    bool Parse();

    bool HasSwitch(t_launch_switch sw) const;
    wxString GetOptionValue(t_launch_option option) const;
    // The FTP URL, or empty.
    wxString GetParameter() const;
    // Writes the usage text (to standard error on this platform).
    void Usage();

    // Whether the last Parse stopped for the help switch rather than an error.
    bool HelpRequested() const { return m_helpRequested; }

    // The file whose content is the full-interface code: "/etc/bayhold/testkey" unless a test sets another.
    // It counts only when it is a regular file of root's that nobody else may write.
    static void SetTestKeyFile(const wxString& path);

private:
    bool Found(const wxString& name) const;
    wxString Value(const wxString& name) const;

    std::vector<wxString> m_args;
    std::vector<wchar_t*> m_argv;
    wxCmdLineParser m_parser;
    bool m_helpRequested = false;
};

// Whether the text equals the content of the test-key file (one trailing line break ignored); compared in
// time that does not depend on where the two first differ. False when the file is missing, empty or unsafe.
bool MatchesTestKey(const wxString& value, const wxString& keyFile);

#endif
