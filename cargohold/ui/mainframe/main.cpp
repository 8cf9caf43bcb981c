// The client's entry: sets the C locale from the user's language before the toolkit starts, so the toolkit
// comes up with a matching character encoding, then runs the application.
#include "app/commandline.h"
#include "app/startuplocale.h"
#include "mainframe/wharfsideapp.h"

#include <wx/msgout.h>

#include <cstring>

wxIMPLEMENT_APP_NO_MAIN(CWharfsideApp);

namespace {

// The version and help switches are answered before the toolkit starts, so they need no display. A command
// line that does not parse is left to the application, which shows the error.
bool AnswerWithoutToolkit(int argc, char** argv, int& status) {
    bool asked = false;
    for (int i = 1; i < argc; ++i)
        for (const char* name : {"-v", "--version", "-h", "--help"})
            if (!std::strcmp(argv[i], name))
                asked = true;
    if (!asked)
        return false;
    std::vector<wxString> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(wxString(argv[i]));
    CLaunchArguments arguments(args);
    if (!arguments.Parse()) {
        if (!arguments.HelpRequested())
            return false;
        delete wxMessageOutput::Set(new wxMessageOutputStderr);
        arguments.Usage();
        status = 0;
        return true;
    }
    if (!arguments.HasSwitch(LAUNCH_SWITCH_VERSION))
        return false;
    PrintVersionLine();
    status = 0;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string language = CStartupLocale::GetLanguage();
    if (!language.empty() && !CStartupLocale::SetLocale(language))
        StartupLocaleFailed = true;
    int status = 0;
    if (AnswerWithoutToolkit(argc, argv, status))
        return status;
    const int result = wxEntry(argc, argv);
    const int startupStatus = CWharfsideApp::GetStartupExitStatus();
    return startupStatus >= 0 ? startupStatus : result;
}
