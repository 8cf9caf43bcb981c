#include "app/aboutdialog.h"
#include "app/conditionaldialog.h"
#include "app/inputdialog.h"
#include "app/options.h"
#include "app/systemimagelist.h"
#include "app/themeprovider.h"
#include "app/welcomedialog.h"
#include "engine.h"
#include "mainframe/led.h"
#include "mainframe/wharfsideapp.h"
#include "memoryoptions.h"
#include "notification.h"
#include "queue/queue.h"
#include "state/asyncrequestqueue.h"
#include "state/commandqueue.h"
#include "state/powermanagement.h"
#include "state/requestdialogs.h"
#include "state/state.h"
#include "state/statusview.h"
#include "tabtestsupport.h"
#include "uitestsupport.h"
#include "windowtestsupport.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/menu.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xh_all.h>
#include <wx/xrc/xmlres.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The data tree of the build, loaded once for all window tests.
class Resources : public ::testing::Environment {
public:
    void SetUp() override {
        CWharfsideApp::SetResourcesDir(wxString(RESOURCES_DIR) + L"/");
        wxXmlResource::Get()->InitAllHandlers();
        ASSERT_TRUE(wxXmlResource::Get()->Load(wxString(RESOURCES_DIR) + L"/*.xrc"));
        wxArtProvider::Push(new CThemeProvider());
    }
};
::testing::Environment* const resources = ::testing::AddGlobalTestEnvironment(new Resources);

TEST(WindowResources, EveryResourceAndId) {
    const std::vector<std::pair<const char*, std::vector<const char*>>> table = {
        {"ID_ABOUT",
         {"ID_URL",
          "ID_COPYRIGHT",
          "ID_VERSION",
          "ID_BUILDDATE",
          "ID_COMPILEDWITH",
          "ID_VER_WX",
          "ID_VER_GNUTLS",
          "ID_HOST",
          "ID_HOST_DESC",
          "ID_BUILD",
          "ID_BUILD_DESC",
          "ID_CFLAGS",
          "ID_CFLAGS_DESC",
          "ID_SYSTEM_NAME",
          "ID_SYSTEM_NAME_DESC",
          "ID_SYSTEM_VER",
          "ID_SYSTEM_VER_DESC",
          "ID_SYSTEM_PLATFORM",
          "ID_SYSTEM_PLATFORM_DESC",
          "wxID_OK",
          "ID_COPY"}},
        {"ID_WELCOME",
         {"ID_WHVERSION", "ID_HEADING_NEWS", "ID_LINK_NEWS", "ID_DOCUMENTATION_BASIC", "ID_DOCUMENTATION_NETWORK",
          "ID_DOCUMENTATION_MORE", "ID_SUPPORT_FORUM", "ID_SUPPORT_MORE", "wxID_OK"}},
        {"ID_INPUTDIALOG", {"ID_TEXT", "ID_STRING", "ID_STRING_PW", "wxID_OK", "wxID_CANCEL"}},
        {"ID_ENTERPASSWORD",
         {"ID_HOST", "ID_NAMELABEL", "ID_NAME", "ID_CHALLENGELABEL", "ID_CHALLENGE", "ID_HEADER_PASS",
          "ID_HEADER_USER", "ID_HEADER_BOTH", "ID_OLD_USER_LABEL", "ID_OLD_USER", "ID_NEW_USER_LABEL", "ID_NEW_USER",
          "ID_PASSWORD_LABEL", "ID_PASSWORD", "ID_REMEMBER", "wxID_OK", "wxID_CANCEL"}},
        // The remote list's questions before a link to a directory is deleted and for a file already edited.
        {"ID_DELETE_SYMLINK", {"ID_RECURSE", "wxID_OK", "wxID_CANCEL"}},
        {"ID_EDITEXISTING", {"ID_FILENAME", "ID_REOPEN", "wxID_OK", "wxID_CANCEL"}},
    };
    for (const auto& [name, ids] : table) {
        wxDialog dialog;
        ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, nullptr, name)) << name;
        for (const char* id : ids) {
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
    int innerCount = -1;
    int outerCount = -1;
    int innerResult = 0;
    outer.CallAfter([&]() {
        outerCount = wxDialogEx::s_modalCount;
        CInputDialog inner;
        ASSERT_TRUE(inner.Create(&outer, L"Inner", L"Prompt"));
        inner.CallAfter([&]() {
            innerCount = wxDialogEx::s_modalCount;
            PressEscape(&inner);
        });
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
    EXPECT_TRUE(dialog.SetLabelById(text, L"a rather long label that wraps somewhere", 60));
    EXPECT_NE(dialog.GetLabelById(text).Find(L'\n'), wxNOT_FOUND);
    // Not static texts: refused, unchanged.
    EXPECT_FALSE(dialog.SetLabelById(wxID_OK, L"changed"));
    EXPECT_NE(XRCCTRL(dialog, "wxID_OK", wxButton)->GetLabel(), L"changed");
    EXPECT_FALSE(dialog.SetLabelById(XRCID("ID_STRING"), L"changed"));
    EXPECT_FALSE(dialog.SetLabelById(XRCID("ID_NOSUCH"), L"x"));

    wxWindow* old = XRCCTRL(dialog, "ID_STRING_PW", wxTextCtrl);
    wxStaticText* replacement = new wxStaticText(&dialog, wxID_ANY, L"replacement");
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
    field->ChangeValue(L"a");
    wxCommandEvent typed(wxEVT_TEXT, field->GetId());
    typed.SetEventObject(field);
    field->ProcessWindowEvent(typed);
    EXPECT_TRUE(ok->IsEnabled());
    dialog.SetValue(L"");
    EXPECT_FALSE(ok->IsEnabled());
    dialog.SetValue(L"name");
    EXPECT_TRUE(ok->IsEnabled());
    dialog.AllowEmpty(true);
    dialog.SetValue(L"");
    EXPECT_TRUE(ok->IsEnabled());
    dialog.AllowEmpty(false);
    dialog.SetValue(L"typed before");
    // The prompt is set after the wrapping step and keeps its own line breaks.
    CInputDialog prompted;
    const wxString prompt = L"first line\nsecond line, which is long enough that wrapping would have broken it";
    ASSERT_TRUE(prompted.Create(nullptr, L"Title", prompt));
    EXPECT_EQ(prompted.GetLabelById(XRCID("ID_TEXT")), prompt);
    ASSERT_TRUE(dialog.SetPasswordMode(true));
    EXPECT_EQ(dialog.GetValue(), L"");
    dialog.SetValue(L"secret");
    EXPECT_EQ(dialog.GetValue(), L"secret");
}

class WindowSettings : public CSettingsTest {};

TEST_F(WindowSettings, ConditionalDialogRemembersTheBox) {
    CreateOptions();
    COptions::Instance()->SetOptionText(OPTION_ONETIME_DIALOGS, L"");
    {
        CConditionalDialog dialog(nullptr, CConditionalDialog::ManyFilesSelected, CConditionalDialog::Question);
        dialog.AddText(L"Sure?");
        dialog.CallAfter([&]() {
            dynamic_cast<wxCheckBox*>(dialog.FindWindow(CConditionalDialog::checkId))->SetValue(true);
            dialog.EndModal(wxID_NO);
        });
        EXPECT_FALSE(dialog.Run());
    }
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_ONETIME_DIALOGS), L"000000001");
    CConditionalDialog again(nullptr, CConditionalDialog::ManyFilesSelected, CConditionalDialog::Question);
    bool shown = false;
    again.CallAfter([&]() {
        shown = true;
        again.EndModal(wxID_NO);
    });
    EXPECT_TRUE(again.Run());
    EXPECT_FALSE(shown);
}

// Escape ends an information box as OK and a question as No; the box of id 5 starts ticked.
TEST_F(WindowSettings, ConditionalDialogEscapeAndInitialBox) {
    CreateOptions();
    struct Case {
        int id;
        int type;
        bool checked;
        bool expected;
        const wchar_t* stored;
    };
    const Case cases[] = {
        {CConditionalDialog::ForceShowHidden, CConditionalDialog::Information, false, true, L""},
        {CConditionalDialog::RawCommandQuote, CConditionalDialog::Question, false, false, L""},
        {CConditionalDialog::PreserveTimestamps, CConditionalDialog::Information, true, true, L"000001"},
    };
    for (const Case& c : cases) {
        COptions::Instance()->SetOptionText(OPTION_ONETIME_DIALOGS, L"");
        CConditionalDialog dialog(nullptr, c.id, c.type, c.checked);
        dialog.AddText(L"Text");
        dialog.CallAfter([&]() {
            // The toolkit's escape handling: a click on the dialog's escape button.
            wxCommandEvent click(wxEVT_BUTTON, dialog.GetEscapeId());
            click.SetEventObject(&dialog);
            dialog.ProcessWindowEvent(click);
        });
        EXPECT_EQ(dialog.Run(), c.expected) << c.id;
        EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_ONETIME_DIALOGS), c.stored) << c.id;
    }
}

TEST_F(WindowSettings, WelcomeOncePerVersion) {
    CreateOptions();
    COptions::Instance()->SetOptionText(OPTION_GREETINGVERSION, L"3.5.0");
    {
        CWelcomeDialog dialog;
        bool shown = false;
        dialog.CallAfter([&]() {
            shown = true;
            dialog.EndModal(wxID_OK);
        });
        EXPECT_TRUE(dialog.Run(nullptr, false));
        EXPECT_FALSE(shown);
    }
    COptions::Instance()->SetOptionText(OPTION_GREETINGVERSION, L"3.4.9");
    CWelcomeDialog dialog;
    bool shown = false;
    dialog.CallAfter([&]() {
        shown = true;
        EXPECT_TRUE(dialog.FindWindow(XRCID("ID_LINK_NEWS"))->IsShown());
        dialog.EndModal(wxID_OK);
    });
    EXPECT_TRUE(dialog.Run(nullptr, false));
    EXPECT_TRUE(shown);
    EXPECT_EQ(COptions::Instance()->GetOptionText(OPTION_GREETINGVERSION), L"3.5.0");
}

TEST(WrapSizer, WhatCannotShrink) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"sizer");
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* empty = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(frame, wxID_ANY, L"several words that can be wrapped onto more lines"));
    frame->SetSizerAndFit(sizer);
    CWrapEngine engine(false);
    EXPECT_EQ(engine.WrapSizer(sizer, 0), CWrapEngine::WrapFailed);
    EXPECT_EQ(engine.WrapSizer(empty, 100), 0);
    EXPECT_EQ(engine.WrapSizer(sizer, 2000), 0);
    EXPECT_EQ(engine.WrapSizer(sizer, 120), CWrapEngine::WrapApplied);
    engine.UnwrapSizer(sizer);
    sizer->Add(new wxCheckBox(frame, wxID_ANY, L"a check box with a long label that cannot shrink"));
    sizer->Layout();
    EXPECT_TRUE(engine.WrapSizer(sizer, 120) & CWrapEngine::WrapFailed);
    delete empty;
    frame->Destroy();
}

TEST(AboutDialog, CopyText) {
    CAboutDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    const wxString text = dialog.GetCopyText();
    EXPECT_TRUE(text.StartsWith(L"Wharfside Client\n----------------\n\nVersion:          3.5.0\n")) << text;
    EXPECT_NE(text.Find(wxString::Format(L"  wxWidgets:      %d.%d", wxMAJOR_VERSION, wxMINOR_VERSION)), wxNOT_FOUND);
    EXPECT_EQ(text.Find(L"2.8.12"), wxNOT_FOUND);
    EXPECT_FALSE(dialog.FindWindow(XRCID("ID_SYSTEM_PLATFORM"))->IsShown());
}

TEST(Led, ShortBurstLightsTwoTicks) {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"led");
    CLed* led = new CLed(frame, 1);
    frame->Show();
    ASSERT_TRUE(led->IsLoaded());
    CWharfsideEnginePrivate::IsActive(1);
    CWharfsideEnginePrivate::IsActive(1); // flag clear
    const auto start = std::chrono::steady_clock::now();
    led->Flash();
    EXPECT_TRUE(led->IsLit());
    ASSERT_TRUE(Pump([&]() { return !led->IsLit(); }, std::chrono::seconds(3)));
    const auto lit = std::chrono::steady_clock::now() - start;
    EXPECT_GE(lit, std::chrono::milliseconds(95));

    // A burst just before the flash: the first tick still sees it, the second turns the lamp dark.
    wxEvtHandler owner;
    CMemoryOptions options;
    CWharfsideEngine engine;
    engine.Init(&owner, &options);
    engine.SetActive(1);
    const auto burst = std::chrono::steady_clock::now();
    led->Flash();
    led->Flash(); // does not restart the timer
    ASSERT_TRUE(Pump([&]() { return !led->IsLit(); }, std::chrono::seconds(3)));
    const auto litAfterBurst = std::chrono::steady_clock::now() - burst;
    EXPECT_GE(litAfterBurst, std::chrono::milliseconds(190));
    EXPECT_LT(litAfterBurst, std::chrono::milliseconds(1000));
    frame->Destroy();
}

TEST(ThemeProvider, FindsIconsAcrossSizes) {
    for (const wchar_t* id : {L"ART_FILE", L"ART_FOLDERCLOSED", L"ART_SYMLINK", L"ART_WHARFSIDE"}) {
        for (int size : {16, 22, 32, 48}) {
            const wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_OTHER, wxSize(size, size));
            ASSERT_TRUE(bitmap.IsOk()) << id << " " << size;
            EXPECT_EQ(bitmap.GetWidth(), size);
        }
    }
    EXPECT_EQ(CThemeProvider::GetIconBundle(L"ART_WHARFSIDE").GetIconCount(), 3u);
    EXPECT_EQ(CThemeProvider::GetIconBundle(L"wxART_FILE_OPEN").GetIconCount(), 0u);

    CSystemImageList list(16);
    EXPECT_EQ(list.GetSystemImageList()->GetImageCount(), 6);
    EXPECT_EQ(list.GetIconIndex(1, L"dir", true), 4);
}

// A dialog of one long explanation and a button, as resource dialogs are before wrapping.
class CLongTextDialog : public wxDialogEx {
public:
    CLongTextDialog() {
        Create(nullptr, wxID_ANY, L"Long");
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        m_text = new wxStaticText(this, wxID_ANY,
                                  L"This explanation is written on one line in the resource file and is far too "
                                  L"long to be shown like that, so the dialog wraps it into a pleasant shape.");
        sizer->Add(m_text, 0, wxALL, 5);
        sizer->Add(new wxButton(this, wxID_OK, L"OK"), 0, wxALL, 5);
        // Fitted with size hints, as a dialog loaded from a resource is.
        SetSizerAndFit(sizer);
    }
    wxStaticText* m_text;
};

class WrapWindows : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        CWrapEngine::ResetUseCache();
        ASSERT_TRUE(CWrapEngine::LoadCache());
    }
};

TEST_F(WrapWindows, SearchThenCachedReopening) {
    int searchedWidth = 0;
    {
        CLongTextDialog dialog;
        const int before = dialog.GetSize().x;
        dialog.WrapWindow(&dialog, "LongText", wxSize(0, 0), wxSize(0, 0), 1.5);
        searchedWidth = CWrapEngine::LoadCachedWidth("LongText");
        EXPECT_GT(searchedWidth, 0);
        EXPECT_LT(dialog.GetSize().x, before);
        EXPECT_NE(dialog.m_text->GetLabel().Find(L'\n'), wxNOT_FOUND);
    }
    // A width planted in the cache is used as it stands: no search replaces it.
    CWrapEngine::SaveCachedWidth("LongText", 150);
    CLongTextDialog again;
    again.WrapWindow(&again, "LongText", wxSize(0, 0), wxSize(0, 0), 1.5);
    EXPECT_EQ(CWrapEngine::LoadCachedWidth("LongText"), 150);
    EXPECT_LE(again.m_text->GetSize().x, 150);
    SaveScreenshot(&again, "wrapped-150");

    // Narrow enough already: nothing wrapped, nothing stored.
    CLongTextDialog wide;
    wide.WrapWindow(&wide, "Wide", wxSize(0, 0), wxSize(0, 0), 100.0);
    EXPECT_EQ(wide.m_text->GetLabel().Find(L'\n'), wxNOT_FOUND);
    EXPECT_EQ(CWrapEngine::LoadCachedWidth("Wide"), 0);
    EXPECT_EQ(XmllintCount(SettingsDir() + "/layout.xml", "//Dialog[@name='LongText']"), 1);
}

TEST(AboutDialog, CopiesToTheClipboard) {
    CAboutDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    wxCommandEvent click(wxEVT_BUTTON, XRCID("ID_COPY"));
    click.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(click);
    // This process owns the selection, so it must keep answering while xclip reads it.
    std::string pasted;
    bool done = false;
    std::thread reader([&]() {
        if (FILE* pipe = popen("xclip -o -selection clipboard 2>/dev/null", "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                pasted.append(buffer, n);
            pclose(pipe);
        }
        done = true;
    });
    Pump([&]() { return done; }, std::chrono::seconds(10));
    reader.join();
    EXPECT_EQ(pasted.rfind("Wharfside Client\n", 0), 0u) << pasted;
    EXPECT_EQ(wxString::FromUTF8(pasted), dialog.GetCopyText());
    SaveScreenshot(&dialog, "about");
}

// A resources folder with a theme that has some icons in one size only.
class FixtureTheme : public ::testing::Test {
protected:
    void SetUp() override {
        m_saved = CWharfsideApp::GetResourcesDir();
        const std::string base = m_temp.Path() + "/resources/";
        const std::string source = std::string(RESOURCES_DIR) + "/opencrystal/";
        std::filesystem::create_directories(base + "opencrystal/32x32");
        std::filesystem::create_directories(base + "16x16");
        std::filesystem::copy_file(source + "theme.xml", base + "opencrystal/theme.xml");
        std::filesystem::copy_file(source + "32x32/folderclosed.png", base + "opencrystal/32x32/folderclosed.png");
        std::filesystem::copy_file(source + "16x16/lock.png", base + "16x16/lock.png");
        CWharfsideApp::SetResourcesDir(wxString::FromUTF8(base));
        m_provider = new CThemeProvider();
    }
    void TearDown() override {
        wxArtProvider::Delete(m_provider);
        CWharfsideApp::SetResourcesDir(m_saved);
    }
    CTempDir m_temp;
    wxString m_saved;
    CThemeProvider* m_provider = nullptr;
};

TEST_F(FixtureTheme, OtherSizesAndTheResourcesFolder) {
    const wxBitmap scaled = wxArtProvider::GetBitmap(L"ART_FOLDERCLOSED", wxART_OTHER, wxSize(16, 16));
    ASSERT_TRUE(scaled.IsOk());
    EXPECT_EQ(scaled.GetSize(), wxSize(16, 16));
    const wxBitmap outside = wxArtProvider::GetBitmap(L"ART_LOCK", wxART_OTHER, wxSize(48, 48));
    ASSERT_TRUE(outside.IsOk());
    EXPECT_EQ(outside.GetSize(), wxSize(48, 48));
    EXPECT_EQ(CThemeProvider::GetThemeIcons(L"opencrystal/", wxSize(24, 24)).size(), 1u);
}

TEST_F(WindowSettings, PowerManagementNeedsTheOption) {
    CreateOptions();
    CPowerManagement::Create(nullptr);
    CPowerManagement* first = CPowerManagement::Instance();
    CPowerManagement::Create(nullptr);
    EXPECT_EQ(CPowerManagement::Instance(), first);
    EXPECT_FALSE(CPowerManagement::IsSupported());
    COptions::Instance()->SetOptionNumber(OPTION_PREVENT_IDLESLEEP, 0);
    first->HandleStateEvent(true);
    EXPECT_FALSE(first->IsBusy());
    COptions::Instance()->SetOptionNumber(OPTION_PREVENT_IDLESLEEP, 1);
    first->HandleStateEvent(true);
    EXPECT_TRUE(first->IsBusy());
    // Turning the option off while busy keeps busy until everything is idle.
    COptions::Instance()->SetOptionNumber(OPTION_PREVENT_IDLESLEEP, 0);
    first->HandleStateEvent(true);
    EXPECT_TRUE(first->IsBusy());
    first->HandleStateEvent(false);
    EXPECT_FALSE(first->IsBusy());
    CPowerManagement::Destroy();
}

TEST(WindowResources, EnterPasswordAndLogMenu) {
    wxDialog dialog;
    ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dialog, nullptr, L"ID_ENTERPASSWORD"));
    EXPECT_EQ(dialog.GetTitle(), L"Enter password");
    // A prompt for a known user waits in the password field.
    dialog.Show();
    wxWindow* password = dialog.FindWindow(XRCID("ID_PASSWORD"));
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(Pump([&]() { return wxWindow::FindFocus() == password; }, std::chrono::seconds(5)));
    EXPECT_TRUE(password->HasFlag(wxTE_PASSWORD));
    dialog.Hide();

    std::unique_ptr<wxMenu> menu(wxXmlResource::Get()->LoadMenu(L"ID_MENU_LOG"));
    ASSERT_TRUE(menu);
    EXPECT_NE(menu->FindItem(XRCID("ID_COPYTOCLIPBOARD")), nullptr);
    EXPECT_NE(menu->FindItem(XRCID("ID_CLEARALL")), nullptr);
}

// The message log in a frame of its own; the options store is absent, so no timestamps.
class MessageLog : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, L"log", wxDefaultPosition, wxSize(600, 300));
        log = new CStatusView(frame, wxID_ANY);
        frame->Show();
    }
    void TearDown() override { frame->Destroy(); }

    wxString Text() const { return log->GetTextCtrl()->GetValue(); }
    wxColour ColourAt(long position) const {
        wxTextAttr style;
        log->GetTextCtrl()->GetStyle(position, style);
        return style.GetTextColour();
    }

    wxFrame* frame = nullptr;
    CStatusView* log = nullptr;
};

TEST_F(MessageLog, LinesColoursAndTheCap) {
    log->AddToLog(0, L"Connecting to 127.0.0.2:21...", wxDateTime::Now());
    log->AddToLog(2, L"USER anonymous", wxDateTime::Now());
    log->AddToLog(1, L"Connection refused", wxDateTime::Now());
    EXPECT_EQ(Text(), L"Status:\tConnecting to 127.0.0.2:21...\nCommand:\tUSER anonymous\nError:\tConnection refused");
    // Xvfb's desktop is light: commands navy, errors red.
    const long command = Text().Find(L"USER");
    EXPECT_EQ(ColourAt(command), wxColour(0, 0, 128));
    EXPECT_EQ(ColourAt(Text().Find(L"refused")), wxColour(255, 0, 0));
    SaveScreenshot(frame, "message-log");

    // Lines with characters beyond the basic plane keep the control's positions and the lengths in step.
    for (int i = 0; i < 1003; ++i)
        log->AddToLog(i % 9, wxString::Format(L"line %d \U0001F600 \u00e9", i), wxDateTime::Now());
    const wxString text = Text();
    EXPECT_EQ(log->GetModel().GetLineCount(), 1000);
    // The three first lines and the loop's first three are gone.
    EXPECT_TRUE(text.StartsWith(L"Response:\tline 3 ")) << text.Left(40);
    EXPECT_TRUE(text.EndsWith(L"line 1002 \U0001F600 \u00e9"));
    EXPECT_EQ(text.Freq(L'\n'), 999u);
}

TEST_F(MessageLog, HiddenLinesAndCopyAll) {
    log->AddToLog(0, L"before", wxDateTime::Now());
    log->Hide();
    for (int i = 0; i < 10; ++i)
        log->AddToLog(3, wxString::Format(L"200 reply %d", i), wxDateTime::Now());
    EXPECT_EQ(Text(), L"Status:\tbefore");
    log->Show();
    EXPECT_EQ(Text().Freq(L'\n'), 10u);
    EXPECT_TRUE(Text().EndsWith(L"Response:\t200 reply 9"));

    // Copy with nothing selected takes the whole log and leaves the caret where it was.
    log->GetTextCtrl()->SetInsertionPoint(3);
    wxCommandEvent copy(wxEVT_MENU, XRCID("ID_COPYTOCLIPBOARD"));
    copy.SetEventObject(log);
    log->ProcessWindowEvent(copy);
    std::string pasted;
    bool done = false;
    std::thread reader([&]() {
        if (FILE* pipe = popen("xclip -o -selection clipboard 2>/dev/null", "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
                pasted.append(buffer, n);
            pclose(pipe);
        }
        done = true;
    });
    Pump([&]() { return done; }, std::chrono::seconds(10));
    reader.join();
    EXPECT_EQ(wxString::FromUTF8(pasted), Text());
    long from = -1;
    long to = -1;
    log->GetTextCtrl()->GetSelection(&from, &to);
    EXPECT_EQ(from, to);
    EXPECT_EQ(log->GetTextCtrl()->GetInsertionPoint(), 3);

    // Clearing empties the log; the next line starts without a line feed.
    wxCommandEvent clear(wxEVT_MENU, XRCID("ID_CLEARALL"));
    clear.SetEventObject(log);
    log->ProcessWindowEvent(clear);
    log->AddToLog(1, L"after", wxDateTime::Now());
    EXPECT_EQ(Text(), L"Error:\tafter");
}

TEST_F(MessageLog, TabMovesOnAndTextEventsStayInside) {
    int textEvents = 0;
    frame->Bind(wxEVT_TEXT, [&](wxCommandEvent&) { ++textEvents; });
    std::vector<bool> directions;
    log->Bind(wxEVT_NAVIGATION_KEY, [&](wxNavigationKeyEvent& event) {
        EXPECT_EQ(event.GetEventObject(), log);
        EXPECT_TRUE(event.IsFromTab());
        directions.push_back(event.GetDirection());
    });
    for (int i = 0; i < 20; ++i)
        log->AddToLog(8, L"drwxr-xr-x 2 ftp ftp 4096 Jan 01 12:00 dir", wxDateTime::Now());
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(textEvents, 0);

    for (bool shift : {false, true}) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = WXK_TAB;
        key.m_shiftDown = shift;
        key.SetEventObject(log->GetTextCtrl());
        log->GetTextCtrl()->ProcessWindowEvent(key);
    }
    EXPECT_EQ(directions, (std::vector<bool>{true, false}));
}

// Counts what the registry tells its global observers.
class KindRecorder : public CStateEventHandler {
public:
    KindRecorder() : CStateEventHandler(nullptr) {}
    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString&, const void*) override {
        kinds.push_back(kind);
        states.push_back(state);
    }
    std::vector<int> kinds;
    std::vector<CContextState*> states;
};

TEST(QueueNotebook, PagesProcessingAndTheLogPage) {
    EXPECT_EQ(CQueueViewBase::FormatCaption(L"Queued files", 0, 0), L"Queued files");
    EXPECT_EQ(CQueueViewBase::FormatCaption(L"Queued files", 3, 0), L"Queued files (3)");
    EXPECT_EQ(CQueueViewBase::FormatCaption(L"Queued files", 3, 1), L"Queued files (3+)");
    EXPECT_EQ(CQueueViewBase::FormatCaption(L"Queued files", 0, 2), L"Queued files (0+)");

    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"queue", wxDefaultPosition, wxSize(700, 300));
    CAsyncRequestQueue requests(nullptr);
    CQueue* queue = new CQueue(frame, nullptr, &requests);
    ASSERT_EQ(queue->GetPageCount(), 3u);
    EXPECT_EQ(queue->GetPageText(0), L"Queued files");
    EXPECT_EQ(queue->GetPageText(1), L"Failed transfers");
    EXPECT_EQ(queue->GetPageText(2), L"Successful transfers");
    EXPECT_EQ(queue->GetPage(0), queue->GetQueueView());
    EXPECT_EQ(queue->GetQueueView()->GetColumnCount(), 6);
    EXPECT_EQ(queue->GetQueueViewFailed()->GetColumnCount(), 7);
    EXPECT_EQ(queue->GetQueueViewSuccessful()->GetColumnCount(), 6);

    // The log as the fourth, unselected page holds its lines back until its page is selected.
    CStatusView* log = new CStatusView(queue, wxID_ANY);
    queue->AddPage(log, L"Message log", false);
    frame->Show();
    log->AddToLog(3, L"230 Login successful.", wxDateTime::Now());
    EXPECT_EQ(log->GetTextCtrl()->GetValue(), wxString());
    EXPECT_EQ(log->GetModel().GetHiddenCount(), 1u);

    // Right arrow walks to the next page, but not beyond the last; Left not before the first.
    auto press = [&](int code) {
        wxKeyEvent key(wxEVT_CHAR);
        key.m_keyCode = code;
        wxWindow* page = queue->GetCurrentPage();
        key.SetEventObject(page);
        page->ProcessWindowEvent(key);
    };
    press(WXK_LEFT);
    EXPECT_EQ(queue->GetSelection(), 0);
    press(WXK_RIGHT);
    press(WXK_RIGHT);
    EXPECT_EQ(queue->GetSelection(), 2);
    queue->SetSelection(3);
    EXPECT_EQ(log->GetTextCtrl()->GetValue(), L"Response:\t230 Login successful.");
    SaveScreenshot(frame, "queue-notebook");

    // Processing an empty queue ends at once; each switch tells the global observers; notifications of no
    // running transfer are dropped.
    KindRecorder recorder;
    CContextStateRegistry::Get().RegisterHandler(&recorder, STATENOTIFY_QUEUE_PROCESSING, false, false);
    CQueueView* view = queue->GetQueueView();
    EXPECT_TRUE(view->SetActive(true));
    EXPECT_FALSE(view->IsActive()) << "nothing to transfer";
    EXPECT_TRUE(view->SetActive(false));
    EXPECT_FALSE(view->IsActive());
    EXPECT_EQ(recorder.kinds, (std::vector<int>(3, STATENOTIFY_QUEUE_PROCESSING)));
    EXPECT_EQ(recorder.states, (std::vector<CContextState*>(3, nullptr)));
    view->OnEngineNotification(new CLogmsgNotification(0, L"not for the queue"));
    frame->Destroy();
}

TEST_F(WindowSettings, QueueViewGivesALentEngineBack) {
    CreateOptions();
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, L"queue");
    CRecordingFrame services;
    CRequestDialogs dialogs(frame);
    CAsyncRequestQueue requests(&dialogs);
    CQueue* queue = new CQueue(frame, &services, &requests);
    services.queueView = queue->GetQueueView();
    // A real engine: only a real one can be lent.
    CContextState::SetEngineFactory({});
    CContextState* state = CContextStateRegistry::Get().CreateContext(&services);
    ASSERT_TRUE(state->CreateEngine());
    CEngineCommandQueue* commands = state->GetCommandQueue();
    commands->AskExclusiveEngine(true);
    EXPECT_FALSE(commands->IsIdle());
    // No transfer of the queue wants it, so the grant comes straight back and the tab's queue is free again.
    EXPECT_TRUE(Pump([&]() { return commands->IsIdle(); }, std::chrono::seconds(5)));
    CContextStateRegistry::Get().DestroyContext(state);
    frame->Destroy();
}

} // namespace
