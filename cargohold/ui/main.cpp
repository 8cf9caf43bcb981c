// The client's entry: sets the C locale from the user's language before the toolkit starts, so the toolkit
// comes up with a matching character encoding, then runs the application.
#include "startuplocale.h"
#include "wharfsideapp.h"

wxIMPLEMENT_APP_NO_MAIN(CWharfsideApp);

int main(int argc, char** argv) {
    const std::string language = CStartupLocale::GetLanguage();
    if (!language.empty() && !CStartupLocale::SetLocale(language))
        StartupLocaleFailed = true;
    const int result = wxEntry(argc, argv);
    const int startupStatus = CWharfsideApp::GetStartupExitStatus();
    return startupStatus >= 0 ? startupStatus : result;
}
