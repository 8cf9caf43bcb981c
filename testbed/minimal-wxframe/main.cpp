// One frame with a status bar, the same title and client size as the client's main window, and nothing else:
// what any program built on the toolkit pays to show a window.
#include <wx/app.h>
#include <wx/frame.h>

#include <csignal>
#include <unistd.h>

namespace {

void OnTerminate(int) {
    _exit(0);
}

} // namespace

// Outside the anonymous namespace: the toolkit's macro defines wxGetApp() for it, used or not.
class CMinimalApp : public wxApp {
public:
    bool OnInit() override {
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"Wharfside");
        frame->CreateStatusBar(3);
        frame->SetClientSize(860, 600);
        frame->Centre();
        frame->Show();
        SetSignalHandler(SIGTERM, OnTerminate);
        return true;
    }
};

wxIMPLEMENT_APP(CMinimalApp);
