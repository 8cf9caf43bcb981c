#include "mainframe.h"

#include "led.h"
#include "options.h"
#include "powermanagement.h"
#include "statusbar.h"
#include "themeprovider.h"
#include "wharfsideapp.h"

#include <wx/tokenzr.h>

namespace {

// "Window position and size": maximized flag, x, y, client width and height.
wxSize ClientSizeFromOption() {
    wxSize size(860, 600);
    COptions* options = COptions::Instance();
    if (!options)
        return size;
    wxStringTokenizer tokens(options->GetOptionText(OPTION_MAINWINDOW_POSITION), L" ");
    long values[5];
    for (long& value : values)
        if (!tokens.HasMoreTokens() || !tokens.GetNextToken().ToLong(&value))
            return size;
    if (values[3] > 0 && values[4] > 0)
        size = wxSize(static_cast<int>(values[3]), static_cast<int>(values[4]));
    return size;
}

} // namespace

CMainFrame::CMainFrame() {
    if (COptions* options = COptions::Instance()) {
        options->SetOptionNumber(OPTION_SHOW_MESSAGELOG, 0);
        options->SetOptionNumber(OPTION_SHOW_QUICKCONNECT, 0);
        options->SetOptionNumber(OPTION_SHOW_TREE_LOCAL, 0);
        options->SetOptionNumber(OPTION_SHOW_TREE_REMOTE, 0);
        options->SetOptionNumber(OPTION_SHOW_QUEUE, 1);
    }

    Create(nullptr, wxID_ANY, L"Wharfside", wxDefaultPosition, wxSize(900, 750), wxDEFAULT_FRAME_STYLE, L"frame");
    SetSizeHints(250, 250);
    SetIcons(CThemeProvider::GetIconBundle(L"ART_WHARFSIDE", wxART_OTHER));

    m_themeProvider = new CThemeProvider();
    CPowerManagement::Create(this);

    m_statusBar = new CStatusBar(this);
    m_leds[0] = new CLed(m_statusBar, 0);
    m_leds[1] = new CLed(m_statusBar, 1);
    m_statusBar->AddChild(CStatusBar::fieldControls, 1, m_leds[1]);
    m_statusBar->AddChild(CStatusBar::fieldControls, 0, m_leds[0]);
    SetStatusBar(m_statusBar);

    SetClientSize(ClientSizeFromOption());
    Centre();

    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
}

void CMainFrame::UpdateActivityLed(int index) {
    if (CLed* led = GetLed(index))
        led->Flash();
}

void CMainFrame::ConnectFromCommandLine(CLaunchArguments*) {
    // The connection tabs arrive with the main window's panes.
}

void CMainFrame::StartUpdateCheck() {
    // No automatic update check runs in this client.
}

void CMainFrame::OnClose(wxCloseEvent&) {
    // Ends the process at once: no window state or queue is written on this path, only pending options.
    CWharfsideApp::SaveAndExit();
}
