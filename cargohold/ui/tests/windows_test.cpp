/*
 * Tests the client's dialogs, its activity light and its icon lookup against the real resource
 * files. A global test environment loads those resources and registers the theme provider before
 * the first test runs. Modal dialogs block the test that opens them, so their checks are queued
 * with CallAfter beforehand and run inside the modal loop, where they also close the dialog. Pump
 * and PressEscape supply the events a user and the main loop would otherwise deliver. The test
 * that needs an options store builds on CSettingsTest, which keeps its settings in a private HOME.
 */
#include "aboutdialog.h"
#include "conditionaldialog.h"
#include "engineprivate.h"
#include "inputdialog.h"
#include "led.h"
#include "options.h"
#include "systemimagelist.h"
#include "themeprovider.h"
#include "uitestsupport.h"
#include "wharfsideapp.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xh_all.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <functional>

namespace {

// Runs the event loop until the condition holds or the time is up.
bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        if (condition())
            return true;
        wxMilliSleep(5);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

void PressEscape(wxWindow* window) {
    // The event goes straight to the window's handlers, so the test depends on neither keyboard
    // focus nor a window manager.
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(window);
    window->ProcessWindowEvent(key);
}

// The data tree of the build, loaded once for all window tests.
class Resources : public ::testing::Environment {
public:
    void SetUp() override {
        // The directory is set first, before the theme provider exists and can be asked for icons.
        // wxArtProvider owns the provider once it is pushed, so nothing here deletes it.
        CWharfsideApp::SetResourcesDir(wxString(RESOURCES_DIR) + L"/");
        wxXmlResource::Get()->InitAllHandlers();
        ASSERT_TRUE(wxXmlResource::Get()->Load(wxString(RESOURCES_DIR) + L"/*.xrc"));
        wxArtProvider::Push(new CThemeProvider());
    }
};
::testing::Environment* const resources = ::testing::AddGlobalTestEnvironment(new Resources);

// Loads each listed dialog from the resources and looks up its controls by id. A dialog that fails
// to load ends the test, while a missing control is just recorded, so one run lists the missing
// ids of a dialog together.
TEST(WindowResources, EveryResourceAndId) {
    const std::vector<std::pair<const char*, std::vector<const char*>>> table = {
        {"ID_ABOUT",
         {"ID_URL", "ID_COPYRIGHT", "ID_VERSION", "ID_BUILDDATE", "ID_COMPILEDWITH", "ID_VER_WX", "ID_VER_GNUTLS",
          "ID_HOST", "ID_HOST_DESC", "ID_BUILD", "ID_BUILD_DESC", "ID_CFLAGS", "ID_CFLAGS_DESC", "ID_SYSTEM_NAME",
          "ID_SYSTEM_NAME_DESC", "ID_SYSTEM_VER", "ID_SYSTEM_VER_DESC", "ID_SYSTEM_PLATFORM",
          "ID_SYSTEM_PLATFORM_DESC", "wxID_OK", "ID_COPY"}},
        {"ID_WELCOME",
         {"ID_WHVERSION", "ID_HEADING_NEWS", "ID_LINK_NEWS", "ID_DOCUMENTATION_BASIC", "ID_DOCUMENTATION_NETWORK",
          "ID_DOCUMENTATION_MORE", "ID_SUPPORT_FORUM", "ID_SUPPORT_MORE", "wxID_OK"}},
        {"ID_INPUTDIALOG", {"ID_TEXT", "ID_STRING", "ID_STRING_PW", "wxID_OK", "wxID_CANCEL"}},
    };
    for (const auto& [name, ids] : table) {
        wxDialog dialog;
        ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, nullptr, name)) << name;
        for (const char* id : ids) {
            // The two stock buttons have fixed wx constants; the other names get their numbers
            // from the resource system.
            const int number = std::string(id) == "wxID_OK"       ? wxID_OK
                               : std::string(id) == "wxID_CANCEL" ? wxID_CANCEL
                                                                  : wxXmlResource::GetXRCID(id);
            EXPECT_NE(dialog.FindWindow(number), nullptr) << name << " lacks " << id;
        }
    }
}

TEST(DialogEx, EscapeAndNestedModalCounts) {
    CInputDialog outer;
    ASSERT_TRUE(outer.Create(nullptr, L"Outer", L"Prompt"));
    // Start values that no passing run can produce, so a callback that never ran shows up as a
    // failure.
    int innerCount = -1;
    int outerCount = -1;
    int innerResult = 0;
    // Queued before ShowModal and run by its event loop. The count is 1 inside the outer dialog, 2
    // inside the inner one and 0 after both have closed.
    outer.CallAfter([&]() {
        outerCount = wxDialogEx::s_modalCount;
        CInputDialog inner;
        ASSERT_TRUE(inner.Create(&outer, L"Inner", L"Prompt"));
        inner.CallAfter([&]() {
            innerCount = wxDialogEx::s_modalCount;
            PressEscape(&inner);
        });
        // Blocks until the inner dialog has ended, so the second Escape reaches the outer dialog
        // when it is the innermost one again.
        innerResult = inner.ShowModal();
        PressEscape(&outer);
    });
    EXPECT_EQ(outer.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(innerResult, wxID_CANCEL);
    EXPECT_EQ(outerCount, 1);
    EXPECT_EQ(innerCount, 2);
    EXPECT_EQ(wxDialogEx::s_modalCount, 0);
}

TEST(DialogEx, LabelsAndReplacedControls) {
    CInputDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr, L"Title", L"Prompt"));
    const int text = XRCID("ID_TEXT");
    EXPECT_TRUE(dialog.SetLabelById(text, L"two\nlines"));
    EXPECT_EQ(dialog.GetLabelById(text), L"two\nlines");
    // With 60 as the width limit the label has to be wrapped. The test asks for some line break,
    // not for its place, since that depends on the font.
    EXPECT_TRUE(dialog.SetLabelById(text, L"a rather long label that wraps somewhere", 60));
    EXPECT_NE(dialog.GetLabelById(text).Find(L'\n'), wxNOT_FOUND);
    // Not static texts: refused, unchanged.
    EXPECT_FALSE(dialog.SetLabelById(wxID_OK, L"changed"));
    EXPECT_NE(XRCCTRL(dialog, "wxID_OK", wxButton)->GetLabel(), L"changed");
    EXPECT_FALSE(dialog.SetLabelById(XRCID("ID_STRING"), L"changed"));
    EXPECT_FALSE(dialog.SetLabelById(XRCID("ID_NOSUCH"), L"x"));

    wxWindow* old = XRCCTRL(dialog, "ID_STRING_PW", wxTextCtrl);
    wxStaticText* replacement = new wxStaticText(&dialog, wxID_ANY, L"replacement");
    // The old control must be gone from the dialog afterwards, and the new one must sit in a
    // sizer.
    EXPECT_TRUE(dialog.ReplaceControl(old, replacement));
    EXPECT_EQ(dialog.FindWindow(XRCID("ID_STRING_PW")), nullptr);
    EXPECT_EQ(replacement->GetContainingSizer() != nullptr, true);
    // A child no sizer manages is neither replaced nor destroyed.
    wxStaticText* loose = new wxStaticText(&dialog, wxID_ANY, L"loose");
    wxStaticText* other = new wxStaticText(&dialog, wxID_ANY, L"other");
    EXPECT_FALSE(dialog.ReplaceControl(loose, other));
    EXPECT_EQ(loose->GetParent(), &dialog);
}

TEST(InputDialog, OkFollowsTheField) {
    CInputDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr, L"Title", L"Prompt"));
    wxWindow* ok = dialog.FindWindow(wxID_OK);
    EXPECT_FALSE(ok->IsEnabled());
    wxTextCtrl* field = XRCCTRL(dialog, "ID_STRING", wxTextCtrl);
    // ChangeValue sends no text event, unlike typing, so the test builds the event and delivers it
    // itself.
    field->ChangeValue(L"a");
    wxCommandEvent typed(wxEVT_TEXT, field->GetId());
    typed.SetEventObject(field);
    field->ProcessWindowEvent(typed);
    EXPECT_TRUE(ok->IsEnabled());
    // Here no event is sent by the test: the dialog's own SetValue has to bring the button up to
    // date.
    dialog.SetValue(L"");
    EXPECT_FALSE(ok->IsEnabled());
    dialog.SetValue(L"name");
    EXPECT_TRUE(ok->IsEnabled());
    // With empty input allowed, the same empty value that disabled the button above leaves it
    // enabled.
    dialog.AllowEmpty(true);
    dialog.SetValue(L"");
    EXPECT_TRUE(ok->IsEnabled());
    dialog.AllowEmpty(false);
    dialog.SetValue(L"typed before");
    ASSERT_TRUE(dialog.SetPasswordMode(true));
    // Text entered before the switch does not carry over to password mode; values set afterwards
    // are read back as usual.
    EXPECT_EQ(dialog.GetValue(), L"");
    dialog.SetValue(L"secret");
    EXPECT_EQ(dialog.GetValue(), L"secret");
}

class WindowSettings : public CSettingsTest {};

TEST_F(WindowSettings, ConditionalDialogRemembersTheBox) {
    CreateOptions();
    // Starts with nothing remembered, so the first dialog is certain to be shown.
    COptions::Instance()->SetOptionText(OPTION_ONETIME_DIALOGS, L"");
    {
        CConditionalDialog dialog(nullptr, CConditionalDialog::ManyFilesSelected, CConditionalDialog::Question);
        dialog.AddText(L"Sure?");
        // Ticks the box and then answers No: the choice is remembered even though Run returns
        // false.
        dialog.CallAfter([&]() {
            wxDynamicCast(dialog.FindWindow(CConditionalDialog::checkId), wxCheckBox)->SetValue(true);
            dialog.EndModal(wxID_NO);
        });
        EXPECT_FALSE(dialog.Run());
    }
    // One digit is 1 and the other eight stay 0, so just this dialog has been silenced.
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_ONETIME_DIALOGS), L"000000001");
    CConditionalDialog again(nullptr, CConditionalDialog::ManyFilesSelected, CConditionalDialog::Question);
    bool shown = false;
    again.CallAfter([&]() { shown = true; again.EndModal(wxID_NO); });
    // The remembered choice makes Run return true at once. The queued callback would set shown if
    // a modal loop had started.
    EXPECT_TRUE(again.Run());
    EXPECT_FALSE(shown);
}

TEST(AboutDialog, CopyText) {
    CAboutDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    const wxString text = dialog.GetCopyText();
    EXPECT_TRUE(text.StartsWith(L"Wharfside Client\n----------------\n\nVersion:          3.5.0\n")) << text;
    // Built from the version macros of the toolkit headers, so the expectation moves along with
    // the toolkit in use.
    EXPECT_NE(text.Find(wxString::Format(L"  wxWidgets:      %d.%d", wxMAJOR_VERSION, wxMINOR_VERSION)), wxNOT_FOUND);
    EXPECT_EQ(text.Find(L"2.8.12"), wxNOT_FOUND);
    // The control exists in the resources but has to be hidden here.
    EXPECT_FALSE(dialog.FindWindow(XRCID("ID_SYSTEM_PLATFORM"))->IsShown());
}

TEST(Led, ShortBurstLightsTwoTicks) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"led");
    CLed* led = new CLed(frame, 1);
    frame->Show();
    ASSERT_TRUE(led->IsLoaded());
    // The results are ignored; the calls matter for their effect on the flag of index 1, the
    // number the light was created with.
    CWharfsideEnginePrivate::IsActive(1);
    CWharfsideEnginePrivate::IsActive(1); // flag clear
    const auto start = std::chrono::steady_clock::now();
    led->Flash();
    EXPECT_TRUE(led->IsLit());
    // Three seconds is the limit for giving up, not an expected duration. The real check is the
    // lower bound of 95 ms below.
    ASSERT_TRUE(Pump([&]() { return !led->IsLit(); }, std::chrono::seconds(3)));
    const auto lit = std::chrono::steady_clock::now() - start;
    EXPECT_GE(lit, std::chrono::milliseconds(95));
    // wx windows are freed through Destroy rather than delete, which is why the frame is allocated
    // on the heap.
    frame->Destroy();
}

TEST(ThemeProvider, FindsIconsAcrossSizes) {
    for (const wxString& id : {L"ART_FILE", L"ART_FOLDERCLOSED", L"ART_SYMLINK", L"ART_WHARFSIDE"}) {
        // Four names at four sizes give 16 lookups, and each bitmap must have exactly the
        // requested width, not a near one.
        for (int size : {16, 22, 32, 48}) {
            const wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(size, size));
            ASSERT_TRUE(bitmap.IsOk()) << id << " " << size;
            EXPECT_EQ(bitmap.GetWidth(), size);
        }
    }
    EXPECT_EQ(CThemeProvider::GetIconBundle(L"ART_WHARFSIDE").GetIconCount(), 3u);
    // A name the provider has no icons for gives an empty bundle rather than an error.
    EXPECT_EQ(CThemeProvider::GetIconBundle(L"wxART_FILE_OPEN").GetIconCount(), 0u);

    CSystemImageList list(16);
    EXPECT_EQ(list.GetSystemImageList()->GetImageCount(), 6);
    // Index 4 lies within the six images counted above, which are numbered 0 to 5.
    EXPECT_EQ(list.GetIconIndex(1, L"dir", true), 4);
}

} // namespace
