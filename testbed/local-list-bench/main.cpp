// Measures the local pane's list on a display, one mode per process so that each reports its own memory:
//   local-list-bench show DIR             ShowDirectory of DIR in a shown list with its status line
//   local-list-bench update DIR COUNT     DIR shown, then COUNT new files made in it and announced one by one
//                                         (as finished downloads do); the files are removed again
// Each prints "ms=F" (the measured part), "rows=N" and "rss_kb=N" (resident memory grown during it).
#include "app/options.h"
#include "panes/filelistatusbar.h"
#include "panes/locallistview.h"
#include "state/mainframeservices.h"
#include "state/state.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/sizer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void Pump() {
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
}

class CQuietServices final : public CMainFrameServices {
public:
    void SetFrameTitle(const wxString&) override {}
    void AddToLog(CLogmsgNotification*) override {}
    void HighlightLogPage() override {}
    void FlashLed(int) override {}
    void Bell() override {}
    void QueueViewNotification(CNotification*) override {}
    wxEvtHandler* GetQueueViewEventHandler() override { return nullptr; }
    bool IsQueueProcessing() override { return false; }
    void AddAsyncRequest(CWharfsideEngine*, CAsyncRequestNotification*) override {}
    int AskAlreadyConnected(bool, bool&) override { return 0; }
    CContextState* CreateTab() override { return nullptr; }
    void ShowFrame() override {}
};

int Run(const std::string& mode, const wxString& dir, long count) {
    COptions::Create(wxString());
    CQuietServices services;
    CContextState* state = CContextStateRegistry::Get().CreateContext(&services);
    // Start in the root so that the measured read is the first of the folder.
    state->SetLocalDir(L"/");
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(600, 500));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* list = new CLocalListView(frame, state, static_cast<CQueueTarget*>(nullptr));
    auto* status = new CFilelistStatusBar(frame);
    list->SetFilelistStatusBar(status);
    sizer->Add(list, 1, wxEXPAND);
    sizer->Add(status, 0, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    for (int i = 0; i < 20; ++i)
        Pump();

    wxString path = dir;
    if (!path.EndsWith(L"/"))
        path += L"/";
    long before = ResidentKb();
    auto start = std::chrono::steady_clock::now();
    if (!state->SetLocalDir(path)) {
        std::fprintf(stderr, "cannot enter %s\n", static_cast<const char*>(path.utf8_str()));
        return 1;
    }
    Pump();
    if (mode == "update") {
        before = ResidentKb();
        start = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) {
            const wxString name = wxString::Format(L"new-%06ld.part", i);
            std::ofstream(static_cast<const char*>((path + name).fn_str())) << "x";
            state->NotifyHandlers(STATENOTIFY_LOCAL_DIR_ENTRY, name);
        }
        Pump();
    } else if (mode != "show") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    const double millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long grown = ResidentKb() - before;
    std::printf("ms=%.3f\nrows=%ld\nrss_kb=%ld\n", millis, static_cast<long>(list->GetItemCount()), grown);
    std::fflush(stdout);
    if (mode == "update") {
        for (long i = 0; i < count; ++i)
            std::remove(static_cast<const char*>((path + wxString::Format(L"new-%06ld.part", i)).fn_str()));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: local-list-bench show DIR | update DIR COUNT\n");
        return 2;
    }
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char* wxArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit did not start (no display?)\n");
        return 1;
    }
    wxLog::EnableLogging(false);
    const long count = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    const int result = Run(argv[1], wxString::FromUTF8(argv[2]), count);
    _exit(result);
}
