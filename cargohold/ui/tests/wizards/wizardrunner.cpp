// Opens one wizard of the client directly, for the end-to-end tests: "wizard-runner update|netconf
// RESOURCES_DIR". The settings store is the user's (HOME); when the wizard closes, the program prints
// "closed result=R" and, for the network wizard, the connection options it left, then exits.
#include "app/options.h"
#include "app/startupdirs.h"
#include "wizards/netconfwizard.h"
#include "wizards/updatewizard.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <unistd.h>

namespace {

class CWizardRunner : public wxApp {
public:
    bool OnInit() override {
        // Returning false from OnInit makes wxEntry end the program without starting the event
        // loop.
        if (argc != 3) {
            std::fprintf(stderr, "usage: wizard-runner update|netconf RESOURCES_DIR\n");
            return false;
        }
        m_which = argv[1];
        // With logging on, wx would show its errors in message boxes that wait for a click.
        wxLog::EnableLogging(false);
        // PNG images named by the resources can be decoded only once this handler is registered.
        wxImage::AddHandler(new wxPNGHandler);
        CStartupDirs::SetResourcesDir(argv[2] + L"/");
        wxXmlResource::Get()->InitAllHandlers();
        if (!wxXmlResource::Get()->Load(argv[2] + L"/*.xrc"))
            return false;
        COptions::Create();
        // The event loop starts only after OnInit returns, so the wizard is queued to open from
        // there.
        CallAfter([this]() { RunWizard(); });
        return true;
    }

private:
    // Each page shown, named by its resource, so the test knows where the wizard is.
    static void TracePages(wxWizard& wizard) {
        wizard.Bind(wxEVT_WIZARD_PAGE_CHANGED, [](wxWizardEvent& event) {
            const wxWindowList& children = event.GetPage()->GetChildren();
            // The name of the page's first child stands for the page; one without children prints
            // a question mark.
            std::printf("page %s\n",
                        children.empty() ? "?" : static_cast<const char*>(children.front()->GetName().utf8_str()));
            // Output to a pipe is buffered, so without the flush the test would not see the page
            // while the wizard waits on it.
            std::fflush(stdout);
            // Lets other handlers of the same event run as well.
            event.Skip();
        });
    }

    void RunWizard() {
        // Stays 0 both when the wizard fails to load and when it is cancelled; finishing it gives
        // 1.
        int result = 0;
        if (m_which == L"update") {
            CUpdateWizard wizard(nullptr);
            if (wizard.Load()) {
                // Bound before Run, so that the first page is reported too.
                TracePages(wizard);
                result = wizard.Run() ? 1 : 0;
            }
            std::printf("state=%d package=%s\n", static_cast<int>(wizard.State()),
                        static_cast<const char*>(wizard.PackageFile().utf8_str()));
        } else {
            CNetConfWizard wizard(nullptr, *COptions::Instance());
            if (wizard.Load()) {
                TracePages(wizard);
                result = wizard.Run() ? 1 : 0;
            }
            std::printf("probe=%d\n", static_cast<int>(wizard.Result()));
            for (const wxString& text : wizard.Summary())
                std::printf("summary %s\n", static_cast<const char*>(text.utf8_str()));
        }
        COptions& options = *COptions::Instance();
        std::printf("closed result=%d\n", result);
        if (m_which == L"netconf") {
            for (unsigned int id : {OPTION_USEPASV, OPTION_LIMITPORTS, OPTION_LIMITPORTS_LOW, OPTION_LIMITPORTS_HIGH,
                                    OPTION_EXTERNALIPMODE, OPTION_ALLOW_TRANSFERMODEFALLBACK})
                std::printf("option %u=%d\n", id, options.GetOptionNumber(id));
            std::printf("option %u=%s\n", static_cast<unsigned int>(OPTION_EXTERNALIP),
                        static_cast<const char*>(options.GetOptionText(OPTION_EXTERNALIP).utf8_str()));
        }
        // _exit runs no destructors or exit handlers and flushes no streams, so the settings must
        // be saved and the output flushed before it.
        options.SaveIfNeeded();
        std::fflush(nullptr);
        _exit(0);
    }

    wxString m_which;
};

} // namespace

int main(int argc, char** argv) {
    // wxEntry uses the application object set here and calls its OnInit.
    wxApp::SetInstance(new CWizardRunner);
    return wxEntry(argc, argv);
}
