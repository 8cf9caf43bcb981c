#ifndef CARGOHOLD_UI_TESTS_WINDOWTESTSUPPORT_H
#define CARGOHOLD_UI_TESTS_WINDOWTESTSUPPORT_H

#include <wx/string.h>

#include <chrono>
#include <functional>
#include <string>

class wxDialog;
class wxWindow;

// Runs the event loop until the condition holds or the time is up.
bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
// Shows the window, lets it paint and saves the screen as SCREENSHOT_DIR/name.png for a person to look at.
void SaveScreenshot(wxWindow* window, const std::string& name);
// Lets what is on screen paint and saves it, leaving windows as they are (a modal dialog stays open).
void CaptureScreen(const std::string& name);
void PressEscape(wxWindow* window);
// Runs action on the first modal dialog with the title once it is shown, from within its modal loop; gives
// up after the timeout.
void WhenModalShown(const wxString& title, std::function<void(wxDialog&)> action,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
// The modal dialog with the title now shown, or null.
wxDialog* FindModalDialog(const wxString& title);

#endif
