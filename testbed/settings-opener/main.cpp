// The client as its program starts, with the settings dialog opened at once over the main window, as the Edit
// menu's "Settings..." opens it. Ending the dialog ends the program the way closing the window does: pending
// settings are written first. The end-to-end tests drive the real dialog through it.
#include "settingsdialog.h"
#include "startuplocale.h"
#include "wharfsideapp.h"

#include <cstdio>

namespace {

class CSettingsOpenerApp : public CWharfsideApp {
public:
    bool OnInit() override {
        if (!CWharfsideApp::OnInit())
            return false;
        CallAfter([this] {
            const CSettingsOutcome outcome = CSettingsDialog::Open(GetTopWindow());
            std::printf("settings-opener: %s\n", outcome.ok ? "ok" : "cancelled");
            SaveAndExit();
        });
        return true;
    }
};

wxAppConsole* CreateApp() {
    return new CSettingsOpenerApp;
}

wxAppInitializer initializer(CreateApp);

} // namespace

CWharfsideApp& wxGetApp() {
    return *static_cast<CWharfsideApp*>(wxApp::GetInstance());
}

int main(int argc, char** argv) {
    const std::string language = CStartupLocale::GetLanguage();
    if (!language.empty() && !CStartupLocale::SetLocale(language))
        StartupLocaleFailed = true;
    const int result = wxEntry(argc, argv);
    const int startupStatus = CWharfsideApp::GetStartupExitStatus();
    return startupStatus >= 0 ? startupStatus : result;
}
