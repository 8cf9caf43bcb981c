/*
 * Drives the real login dialog through the password cache. QueryPassword blocks in the dialog's
 * modal loop, so each test first queues an action with WhenOpen; that action runs inside the loop,
 * notes what the dialog shows, fills it in and presses a button, which lets the query return.
 * Findings go into local variables and are checked afterwards. A running wxWidgets application and
 * the dialog's resources are required.
 */
#include "server.h"
#include "state/logincache.h"
#include "state/loginprompt.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <functional>
#include <memory>

namespace loginprompt_test {

namespace {

// The modal dialog that is open now, or null.
wxDialog* OpenDialog() {
    // The list also holds frames and dialogs that are not modal, so both the type and the modal
    // state are checked.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal())
            return dialog;
    }
    return nullptr;
}

// Runs action on the modal dialog once it is open and has settled.
void WhenOpen(std::function<void(wxDialog&)> action) {
    // After ten seconds the polling stops and the action is dropped, so a dialog that does not
    // open cannot keep the event queue busy forever.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [action, deadline, weak = std::weak_ptr<std::function<void()>>(poll)]() {
        if (wxDialog* dialog = OpenDialog())
            action(*dialog);
        else if (std::chrono::steady_clock::now() < deadline) {
            // A short pause between tries, so that waiting does not spin at full speed.
            wxMilliSleep(10);
            if (auto again = weak.lock())
                wxTheApp->CallAfter([again]() { (*again)(); });
        }
    };
    // The queued call holds the poller; each retry hands it on.
    wxTheApp->CallAfter([poll]() { (*poll)(); });
}

bool Shown(wxDialog& dialog, const char* name) {
    // A control that does not exist counts as not shown, so a negated check also passes when the
    // name is missing from the dialog.
    wxWindow* window = dialog.FindWindow(XRCID(name));
    return window && window->IsShown();
}

void Press(wxDialog& dialog, int id) {
    // The event is processed at once and, being a command event, can travel from the button up to
    // the dialog's handlers as a real click does.
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(dialog.FindWindow(id));
    dialog.FindWindow(id)->GetEventHandler()->ProcessEvent(click);
}

class LoginPromptWindow : public ::testing::Test {
protected:
    void SetUp() override { CLoginPromptDialog::Install(); }
    void TearDown() override {
        // The cache is shared by the whole process, so a password kept by one test would answer
        // the query of the next without a dialog.
        CLoginCache::Get().Clear();
        CLoginCache::SetPromptFactory({});
    }
};

TEST_F(LoginPromptWindow, KnownUserTypesThePasswordAndItIsKept) {
    CServerRecord server(FTP, DEFAULT, L"ftp.test", 2121, L"user", wxString());
    server.SetLogonType(ASK);
    // Both flags start as false, so the test also fails if the action did not run.
    bool passwordFocused = false;
    bool layoutRight = false;
    // Capturing by reference works because the action runs while QueryPassword below is still on
    // the stack.
    WhenOpen([&](wxDialog& dialog) {
        passwordFocused = wxWindow::FindFocus() == dialog.FindWindow(XRCID("ID_PASSWORD"));
        layoutRight = Shown(dialog, "ID_OLD_USER") && !Shown(dialog, "ID_NEW_USER") && Shown(dialog, "ID_PASSWORD") &&
                      Shown(dialog, "ID_REMEMBER") && !Shown(dialog, "ID_NAME") && !Shown(dialog, "ID_CHALLENGE");
        static_cast<wxTextCtrl*>(dialog.FindWindow(XRCID("ID_PASSWORD")))->ChangeValue(L"typed-pw");
        Press(dialog, wxID_OK);
    });
    ASSERT_TRUE(CLoginCache::Get().QueryPassword(server, false));
    EXPECT_TRUE(layoutRight);
    EXPECT_TRUE(passwordFocused);
    EXPECT_EQ(server.GetPass(), L"typed-pw");
    EXPECT_EQ(CLoginCache::Get().GetCount(), 1u) << "remember is ticked by default";
}

// Neither the record nor the cache may change the outcome of a cancelled dialog: the query reports
// failure and nothing is stored.
TEST_F(LoginPromptWindow, UnknownUserIsAskedForBothAndCancelConnectsNothing) {
    CServerRecord server(FTP, DEFAULT, L"ftp.test", 21, wxString(), wxString());
    server.SetLogonType(ASK);
    wxString title;
    bool userFocused = false;
    WhenOpen([&](wxDialog& dialog) {
        title = dialog.GetTitle();
        userFocused = wxWindow::FindFocus() == dialog.FindWindow(XRCID("ID_NEW_USER"));
        Press(dialog, wxID_CANCEL);
    });
    EXPECT_FALSE(CLoginCache::Get().QueryPassword(server, false, L"My site"));
    EXPECT_EQ(title, L"Enter username and password");
    EXPECT_TRUE(userFocused);
    EXPECT_EQ(CLoginCache::Get().GetCount(), 0u);
}

} // namespace

} // namespace loginprompt_test
