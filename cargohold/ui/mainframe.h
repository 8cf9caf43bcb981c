#ifndef CARGOHOLD_UI_MAINFRAME_H
#define CARGOHOLD_UI_MAINFRAME_H

#include <wx/frame.h>

class CLaunchArguments;
class CLed;
class CStatusBar;
class CThemeProvider;

// The client's one top-level window, 860 by 600 client pixels, centred: its icons, the theme provider and
// the status bar with the two activity lamps. Closing it ends the process at once. GUI thread only.
class CMainFrame : public wxFrame {
public:
    CMainFrame();

    // Flashes lamp 0 (sending) or 1 (receiving).
    void UpdateActivityLed(int index);
    // Opens what the command line asks for.
    void ConnectFromCommandLine(CLaunchArguments* arguments);
    void StartUpdateCheck();

    CStatusBar* GetStatusBarEx() const { return m_statusBar; }
    CLed* GetLed(int index) const { return (index == 0 || index == 1) ? m_leds[index] : nullptr; }

private:
    void OnClose(wxCloseEvent& event);

    CStatusBar* m_statusBar = nullptr;
    CLed* m_leds[2] = {nullptr, nullptr};
    CThemeProvider* m_themeProvider = nullptr;
};

#endif
