// Measures the remote pane's list on a display, one mode per process so that each reports its own memory:
//   remote-list-bench parse FILE    the engine's listing parser over FILE's bytes (a LIST reply)
//   remote-list-bench show FILE     FILE parsed once, then SetDirectoryListing of it into a shown list with its
//                                   status line, until the rows are ready
//   remote-list-bench append FILE   FILE shown, then one appended file given in place (TryFastUpdate)
//   remote-list-bench rebuild FILE  FILE shown, then the same listing with one appended file as a full rebuild
// Each prints "ms=F" (the measured part), "rows=N" and "rss_kb=N" (resident memory grown during it).
#include "app/options.h"
#include "listingparser.h"
#include "panes/filelistatusbar.h"
#include "panes/remotelistview.h"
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
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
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

CDirListing Parse(const std::string& bytes) {
    CListingParser parser(CServerRecord(FTP, DEFAULT, wxT("127.0.0.1"), 21));
    for (size_t pos = 0; pos < bytes.size(); pos += 4096) {
        const size_t length = std::min<size_t>(4096, bytes.size() - pos);
        std::unique_ptr<char[]> buffer(new char[length]);
        std::memcpy(buffer.get(), bytes.data() + pos, length);
        parser.FeedBytes(std::move(buffer), static_cast<int>(length));
    }
    return parser.BuildListing(CServerPath(wxT("/big"), UNIX));
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int Run(const std::string& mode, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    if (mode == "parse") {
        const long before = ResidentKb();
        const auto start = std::chrono::steady_clock::now();
        const CDirListing listing = Parse(bytes);
        const double millis = Since(start);
        std::printf("ms=%.3f\nrows=%u\nrss_kb=%ld\n", millis, listing.GetEntryCount(), ResidentKb() - before);
        std::fflush(stdout);
        return 0;
    }

    COptions::Create(wxString());
    CQuietServices services;
    CContextState* state = CContextStateRegistry::Get().CreateContext(&services);
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"bench", wxDefaultPosition, wxSize(700, 500));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* list = new CRemoteListView(frame, state, static_cast<CQueueTarget*>(nullptr));
    auto* status = new CFilelistStatusBar(frame);
    list->SetFilelistStatusBar(status);
    sizer->Add(list, 1, wxEXPAND);
    sizer->Add(status, 0, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    for (int i = 0; i < 20; ++i)
        Pump();

    auto listing = std::make_shared<CDirListing>(Parse(bytes));
    listing->m_firstListTime = CSeqTime::Now();
    long before = ResidentKb();
    auto start = std::chrono::steady_clock::now();
    list->SetDirectoryListing(listing);
    Pump();
    if (mode == "append" || mode == "rebuild") {
        // The cache's in-place change: the same listing and retrieval time with one file appended.
        auto changed = std::make_shared<CDirListing>(*listing);
        std::vector<CDirentry> entries;
        for (unsigned int i = 0; i < listing->GetEntryCount(); ++i)
            entries.push_back((*listing)[i]);
        CDirentry added;
        added.name = L"appended-by-the-bench.dat";
        added.size = 1234;
        entries.push_back(added);
        changed->Assign(entries);
        changed->m_flags = LISTING_FILE_ADDED;
        if (mode == "rebuild") {
            // Another retrieval time: SetDirectoryListing rebuilds, as for a fresh listing of the directory.
            changed->m_firstListTime = CSeqTime(wxDateTime::Now() + wxTimeSpan::Minutes(1), 1);
        }
        // Some selected rows, which both ways must carry.
        for (long row = 1; row < list->GetItemCount(); row += 1000)
            list->SetSelection(row, true);
        before = ResidentKb();
        start = std::chrono::steady_clock::now();
        list->SetDirectoryListing(changed);
        Pump();
    } else if (mode != "show") {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    const double millis = Since(start);
    const long grown = ResidentKb() - before;
    std::printf("ms=%.3f\nrows=%ld\nrss_kb=%ld\n", millis, static_cast<long>(list->GetItemCount()), grown);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: remote-list-bench parse|show|append|rebuild FILE\n");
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
    const int result = Run(argv[1], argv[2]);
    _exit(result);
}
