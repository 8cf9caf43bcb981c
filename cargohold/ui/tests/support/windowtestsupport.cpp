/*
 * Drives real windows from test code by turning the event loop by hand. Pump alternates between
 * handling events and testing a condition, and the screenshot helpers use it to give windows time
 * to paint. WhenModalShown covers the case where ShowModal blocks the test: its timer fires inside
 * the modal loop, looks for the dialog by title and hands it to the action.
 */
#include "windowtestsupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The true argument makes a nested Yield return quietly instead of raising an assertion.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        if (condition())
            return true;
        wxMilliSleep(5);
    }
    return condition();
}

void CaptureScreen(const std::string& name) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    // The condition turns true after 400 ms of event handling; the one-second limit is just a
    // backstop.
    Pump([&]() { return std::chrono::steady_clock::now() > until; }, std::chrono::seconds(1));
    std::filesystem::create_directories(SCREENSHOT_DIR);
    const std::string command = "import -window root '" + std::string(SCREENSHOT_DIR) + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

void SaveScreenshot(wxWindow* window, const std::string& name) {
    window->Show();
    window->Raise();
    CaptureScreen(name);
    window->Hide();
}

void PressEscape(wxWindow* window) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(window);
    window->ProcessWindowEvent(key);
}

wxDialog* FindModalDialog(const wxString& title) {
    for (wxWindow* window : wxTopLevelWindows) {
        // The list also holds frames, which the cast turns into null.
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal() && dialog->IsShown() && dialog->GetTitle() == title)
            return dialog;
    }
    return nullptr;
}

void WhenModalShown(const wxString& title, std::function<void(wxDialog&)> action, std::chrono::milliseconds timeout) {
    // The timer lives until it acted or gave up; it deletes itself from its own handler's next turn.
    auto* timer = new wxTimer;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    timer->Bind(wxEVT_TIMER, [timer, title, action, deadline](wxTimerEvent&) {
        wxDialog* dialog = FindModalDialog(title);
        if (!dialog && std::chrono::steady_clock::now() < deadline)
            return;
        // Stopped before the action runs, so a later tick cannot start it a second time. Giving up
        // records a test failure but does not end the test.
        timer->Stop();
        wxTheApp->CallAfter([timer]() { delete timer; });
        if (dialog)
            action(*dialog);
        else
            ADD_FAILURE() << "no dialog \"" << title << "\" came up";
    });
    timer->Start(20);
}
