// Measures the main window's hot paths on a display, one mode per process so that each reports its own memory:
//   client-window-bench log-view LINES BURST     the message log, LINES lines in bursts of BURST
//   client-window-bench log-plain LINES BURST    a plain rich text control: AppendText, then SetStyle per line
//   client-window-bench notify COUNT PER_EVENT   COUNT log notifications through the engine event bridge,
//                                                PER_EVENT of them pending at each engine event
//   client-window-bench tabs COUNT 1             the main frame with COUNT connection tabs (a private HOME
//                                                is the caller's business; data from build/share/wharfside)
// Each prints "us_per_item=F" ("ms_per_item=F" for tabs) and "rss_kb=N" (resident memory grown during the run).
#include "app/options.h"
#include "app/themeprovider.h"
#include "mainframe/contextcontrol.h"
#include "mainframe/mainframe.h"
#include "mainframe/wharfsideapp.h"
#include "notification.h"
#include "state/enginebridge.h"
#include "state/mainframeservices.h"
#include "state/state.h"
#include "state/statusview.h"
#include "state/tabengine.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/stdpaths.h>
#include <wx/xrc/xmlres.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

// A line as a burst of a listing or a trace brings it: type and a text of typical length.
wxString LineText(long i) {
    return wxString::Format(L"-rw-r--r--    1 ftp      ftp         %8ld Jan 01 12:00 file-%06ld.dat", i * 37, i);
}

void Pump() {
    wxTheApp->Yield(true);
    wxTheApp->ProcessPendingEvents();
}

// The plain way: append the line, then colour it with a style over its range.
class CPlainLog {
public:
    explicit CPlainLog(wxWindow* parent)
        : m_text(new wxTextCtrl(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2)) {}
    wxTextCtrl* Window() const { return m_text; }
    void Add(int type, const wxString& text) {
        static const wxColour colours[] = {*wxBLACK, *wxRED, wxColour(0, 0, 128), wxColour(0, 128, 0)};
        const long start = m_text->GetLastPosition();
        m_text->AppendText((start ? L"\n" : L"") + wxString(L"Status:\t") + text);
        m_text->SetStyle(start, m_text->GetLastPosition(), wxTextAttr(colours[type % 4]));
    }

private:
    wxTextCtrl* m_text;
};

// A tab engine that holds notifications until the bridge asks for them.
class CBurstEngine : public CTabEngine {
public:
    int Command(const CCommand&) override { return 0; }
    bool IsBusy() const override { return false; }
    bool IsConnected() const override { return true; }
    CNotification* GetNextNotification() override {
        if (pending.empty())
            return nullptr;
        CNotification* next = pending.front();
        pending.pop_front();
        return next;
    }
    int CacheLookup(const CServerPath&, CDirListing&) override { return 2; }
    const wxObject* GetEventSource() const override { return &m_source; }
    CWharfsideEngine* GetEngine() override { return nullptr; }

    std::deque<CNotification*> pending;

private:
    wxObject m_source;
};

// The frame's part for the bridge: log lines go to the message log.
class CLogServices : public CMainFrameServices {
public:
    explicit CLogServices(CStatusView* log) : m_log(log) {}
    void SetFrameTitle(const wxString&) override {}
    void AddToLog(CLogmsgNotification* notification) override {
        m_log->AddToLog(*notification);
        delete notification;
    }
    void HighlightLogPage() override {}
    void FlashLed(int) override {}
    void Bell() override {}
    void QueueViewNotification(CNotification* notification) override { delete notification; }
    wxEvtHandler* GetQueueViewEventHandler() override { return nullptr; }
    bool IsQueueProcessing() override { return false; }
    void AddAsyncRequest(CWharfsideEngine*, CAsyncRequestNotification* notification) override { delete notification; }
    int AskAlreadyConnected(bool, bool&) override { return -1; }
    CContextState* CreateTab() override { return nullptr; }
    void ShowFrame() override {}

private:
    CStatusView* m_log;
};

// The data tree beside the program, as the client finds it: bin/../share/wharfside/resources.
bool LoadClientResources() {
    wxFileName dir(wxStandardPaths::Get().GetExecutablePath());
    dir.RemoveLastDir();
    dir.AppendDir(L"share");
    dir.AppendDir(L"wharfside");
    dir.AppendDir(L"resources");
    CWharfsideApp::SetResourcesDir(dir.GetPath(wxPATH_GET_SEPARATOR));
    wxImage::AddHandler(new wxPNGHandler);
    wxXmlResource::Get()->InitAllHandlers();
    return wxXmlResource::Get()->Load(dir.GetPath(wxPATH_GET_SEPARATOR) + L"*.xrc");
}

// Milliseconds for the frame and its first tab, and for each further tab, until everything is painted.
int RunTabs(long count) {
    COptions::Create(wxString());
    if (!COptions::Instance() || !LoadClientResources()) {
        std::fprintf(stderr, "no settings or no resources\n");
        return 1;
    }
    for (int i = 0; i < 20; ++i)
        Pump();
    const long before = ResidentKb();
    const auto start = std::chrono::steady_clock::now();
    CMainFrame* frame = new CMainFrame();
    frame->Show();
    Pump();
    for (long i = 1; i < count; ++i) {
        frame->GetContextControl()->CreateTab();
        Pump();
    }
    for (int i = 0; i < 5; ++i)
        Pump();
    const double millis = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (frame->GetContextControl()->TabCount() != count) {
        std::fprintf(stderr, "%d tabs, not %ld\n", frame->GetContextControl()->TabCount(), count);
        return 1;
    }
    std::printf("ms_per_item=%.3f\nrss_kb=%ld\n", millis / static_cast<double>(count), ResidentKb() - before);
    std::fflush(stdout);
    return 0;
}

int Run(const std::string& mode, long count, long burst) {
    if (mode == "tabs")
        return RunTabs(count);
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(860, 300));
    CStatusView* view = nullptr;
    CPlainLog* plain = nullptr;
    if (mode == "log-plain") {
        plain = new CPlainLog(frame);
    } else {
        view = new CStatusView(frame, wxID_ANY);
    }
    frame->Show();
    for (int i = 0; i < 20; ++i)
        Pump();

    const long before = ResidentKb();
    const auto start = std::chrono::steady_clock::now();
    if (mode == "log-view" || mode == "log-plain") {
        const wxDateTime now = wxDateTime::Now();
        for (long i = 0; i < count; ++i) {
            if (view)
                view->AddToLog(static_cast<int>(i % 4), LineText(i), now);
            else
                plain->Add(static_cast<int>(i % 4), LineText(i));
            if ((i + 1) % burst == 0)
                Pump();
        }
        Pump();
    } else if (mode == "notify") {
        // As in the frame at start: the log's page is not in front, so its lines wait.
        view->Show(false);
        CLogServices services(view);
        CBurstEngine* engine = nullptr;
        CContextState::SetEngineFactory([&](CContextState&) {
            auto made = std::make_unique<CBurstEngine>();
            engine = made.get();
            return made;
        });
        CContextState* state = CContextStateRegistry::Get().CreateContext(&services);
        state->CreateEngine();
        std::FILE* sink = std::fopen("/dev/null", "w");
        CEngineEventBridge bridge(services, sink);
        // The engine posts one event when its queue goes non-empty; the handler drains what is there.
        wxEvtHandler receiver;
        receiver.Bind(wxEVT_IDLE, [&](wxIdleEvent&) { bridge.OnEngineEvent(engine->GetEventSource()); });
        for (long done = 0; done < count; done += burst) {
            for (long i = done; i < done + burst && i < count; ++i)
                engine->pending.push_back(new CLogmsgNotification(static_cast<int>(i % 4), LineText(i)));
            wxQueueEvent(&receiver, new wxIdleEvent());
            wxTheApp->ProcessPendingEvents();
        }
        std::fclose(sink);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("us_per_item=%.3f\nrss_kb=%ld\n", micros / static_cast<double>(count), ResidentKb() - before);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: client-window-bench log-view|log-plain|notify COUNT BURST\n");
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
    const long count = std::strtol(argv[2], nullptr, 10);
    const long burst = std::strtol(argv[3], nullptr, 10);
    if (count <= 0 || burst <= 0)
        return 2;
    const int result = Run(argv[1], count, burst);
    // Like the client, end without tearing the toolkit down.
    _exit(result);
}
