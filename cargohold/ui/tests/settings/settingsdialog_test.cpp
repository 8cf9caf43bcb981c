/*
 * Drives the real settings dialog through its wxWidgets controls and compares what the user would
 * see with what reaches the options store and the settings file. A test creates the store first,
 * then a dialog on top of it, and sends events to controls it finds by page index and resource
 * name. The fixture replaces the dialog's message boxes with a hook, so a refused value ends up in
 * a list instead of blocking the run. Tests that need OK or Cancel queue their steps and then
 * enter the modal loop. The hooks are static in the dialog class, so they outlast a single dialog
 * and have to be taken out again after use.
 */
#include "app/options.h"
#include "settings/optionspages.h"
#include "settings/settingsdialog.h"
#include "uitestsupport.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace settingsdialog_test {

namespace {

// Keeps the event loop turning for the given time, for effects that arrive through queued or
// window system events, such as focus, painting or a list selection. The deadline is tested before
// each round, so a duration of zero handles nothing, and the last round may run a little past the
// end.
void Pump(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
        // With true, a Yield inside another Yield returns quietly instead of raising an assertion.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        // The short sleep keeps the wait from using a whole processor core.
        wxMilliSleep(5);
    }
}

// One message box as the hook received it; the style flags are dropped because no test compares
// them.
struct Shown {
    wxString text;
    wxString caption;
};

// The dialog's boxes answered by the test: messages recorded, questions answered with `answer`.
class SettingsDialogWindow : public CSettingsTest {
protected:
    // The hook captures this fixture, so it must not stay installed after the fixture is gone;
    // TearDown removes it.
    void SetUp() override {
        CSettingsTest::SetUp();
        CSettingsDialog::SetMessageBoxHook([this](const wxString& text, const wxString& caption, long) {
            shown.push_back({text, caption});
            // Read when a box comes up, not when the hook is installed, so a test may change the
            // answer halfway through.
            return answer;
        });
    }
    // Both hooks may refer to objects of the finished test, the layout preview even to a local
    // vector, so they are cleared before the base class takes down the rest.
    void TearDown() override {
        CSettingsDialog::SetMessageBoxHook(nullptr);
        CSettingsDialog::SetLayoutPreview(nullptr);
        CSettingsTest::TearDown();
    }

    // The cast makes the expectation fail for a name that belongs to another kind of control, not
    // just for a missing one.
    template <typename T> static T* Control(COptionsPage* page, const char* name) {
        T* control = dynamic_cast<T*>(page->FindControl(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // Changes a control as the user would, with its change event.
    static void Type(COptionsPage* page, const char* name, const wxString& text) {
        // SetValue sends the text event by itself, unlike ChangeValue, so no event is built by
        // hand here.
        wxTextCtrl* field = Control<wxTextCtrl>(page, name);
        field->SetValue(text);
    }
    // Setting a radio button from code sends no event, so the page would not notice the new mode.
    // The event is therefore built here and sent to the button, from where it travels up to the
    // parents like a real click.
    static void Select(COptionsPage* page, const char* name) {
        wxRadioButton* radio = Control<wxRadioButton>(page, name);
        radio->SetValue(true);
        wxCommandEvent event(wxEVT_RADIOBUTTON, radio->GetId());
        event.SetEventObject(radio);
        // A radio event carries 1 for a checked button, which is what IsChecked reads.
        event.SetInt(1);
        radio->ProcessWindowEvent(event);
    }
    // SetSelection is silent too, so the event follows by hand and carries the new index as a real
    // choice would.
    static void Choose(COptionsPage* page, const char* name, int index) {
        wxChoice* choice = Control<wxChoice>(page, name);
        choice->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(index);
        choice->ProcessWindowEvent(event);
    }
    // Accepts the dialog or a page, because the button is looked up by id among the descendants of
    // the given window. The event starts at the button and propagates upwards, so a handler on a
    // parent is reached as well.
    static void Press(wxWindow* dialog, int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        event.SetEventObject(dialog->FindWindow(id));
        dialog->FindWindow(id)->ProcessWindowEvent(event);
    }
    static wxTreeCtrl* Tree(CSettingsDialog& dialog) { return XRCCTRL(dialog, "ID_TREE", wxTreeCtrl); }

    // Runs the dialog modally; steps runs inside the modal run and must end it.
    int RunModal(CSettingsDialog& dialog, const std::function<void()>& steps) {
        // ShowModal blocks until the dialog ends, so the steps have to be queued before it; the
        // modal loop then runs them as a pending event. The result is the code the dialog was
        // ended with, such as wxID_OK.
        dialog.CallAfter(steps);
        return dialog.ShowModal();
    }

    // Kept in the order the boxes came up. A test with several scenes clears it in between, so
    // that its counts start again at zero.
    std::vector<Shown> shown;
    int answer = wxOK;
};

// The expected tree labels by page index. The same indexes are used as plain numbers in the tests
// below: 0 is Connection, 7 Transfers, 10 Interface, 18 Update Check and 20 Debug. A page inserted
// in the middle shifts all those after it.
const char* const treeLabels[] = {"Connection",
                                  "FTP",
                                  "Active mode",
                                  "Passive mode",
                                  "FTP Proxy",
                                  "SFTP",
                                  "Generic proxy",
                                  "Transfers",
                                  "File Types",
                                  "File exists action",
                                  "Interface",
                                  "Themes",
                                  "Date/time format",
                                  "Filesize format",
                                  "File lists",
                                  "Language",
                                  "File editing",
                                  "Filetype associations",
                                  "Update Check",
                                  "Logging",
                                  "Debug"};

TEST_F(SettingsDialogWindow, PagesFocusAndEveryPageOnScreen) {
    CreateOptions();
    CSettingsDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_EQ(dialog.GetTitle(), L"Settings");
    const std::vector<COptionsPage*> pages = dialog.Pages();
    // Has to stop the test, because the loop below uses the page index on the label array, which
    // has 21 entries.
    ASSERT_EQ(pages.size(), 21u);
    wxTreeCtrl* tree = Tree(dialog);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(tree->GetItemText(dialog.PageItem(i)), treeLabels[i]);
    EXPECT_EQ(tree->GetItemParent(dialog.PageItem(2)), dialog.PageItem(1)); // Active mode below FTP
    // Filetype associations, index 17, hangs below File editing, index 16.
    EXPECT_EQ(tree->GetItemParent(dialog.PageItem(17)), dialog.PageItem(16));
    EXPECT_EQ(dialog.CurrentPage(), pages[0]);
    EXPECT_EQ(tree->GetSelection(), dialog.PageItem(0));
    // The default item is what Enter triggers, so it has to be the OK button.
    auto* ok = dynamic_cast<wxButton*>(dialog.GetDefaultItem());
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->GetId(), wxID_OK);
    // Covers the hidden pages as well as the current one; a page with another offset would jump
    // sideways when it is selected.
    for (COptionsPage* page : pages)
        EXPECT_EQ(page->GetPosition().x, 1) << page->PanelName();

    // Shown without a modal loop, so the test keeps control and handles events itself through
    // Pump. Raising matters for the pictures, which take the whole screen and not just the dialog.
    dialog.Show();
    dialog.Raise();
    Pump(std::chrono::milliseconds(300));
    // Keyboard focus starts in the tree, not in the first control of the page.
    EXPECT_EQ(wxWindow::FindFocus(), tree);
    // A picture of every page for a person to look at.
    const std::string dir = std::string(SCREENSHOT_DIR) + "/settings";
    // Succeeds without complaint when the directory is left over from an earlier run.
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < pages.size(); ++i) {
        // Selecting the item triggers the page change just as a click would; the wait gives the
        // new page time to be painted before the picture is taken.
        tree->SelectItem(dialog.PageItem(i));
        Pump(std::chrono::milliseconds(150));
        EXPECT_EQ(dialog.CurrentPage(), pages[i]);
        EXPECT_TRUE(pages[i]->IsShown());
        char name[32];
        // Two digits, counted from 1, make the pictures sort in tree order. For index 18 the panel
        // name ID_SETTINGS_UPDATECHECK is lowered and loses its first three characters, which
        // gives 19-settings_updatecheck.png.
        std::snprintf(name, sizeof(name), "%02zu", i + 1);
        const std::string command = "import -window root '" + dir + "/" + name + "-" +
                                    pages[i]->PanelName().Lower().Mid(3).ToStdString() + ".png'";
        // Needs ImageMagick's import on the path and a running X display; a non-zero exit status
        // fails the page but lets the others go on.
        EXPECT_EQ(std::system(command.c_str()), 0);
    }
    // Leaving a page validates it, so the walk also proves that the default values pass on the
    // pages it leaves.
    EXPECT_TRUE(shown.empty());
    dialog.Hide();
}

// An entry in the defaults file removes one page, and the pages after it move up by one: Logging
// has index 19 in the full dialog and 18 here. Code that finds a page by a fixed index has to
// allow for that.
TEST_F(SettingsDialogWindow, NoUpdateCheckPageWhenTheDefaultsFileDisablesIt) {
    const std::string defaults = m_temp.Path() + "/defaults";
    // Must be written before the options are created, since the store is given its path at that
    // point.
    WriteDefaultsFile(defaults, {{"Disable update check", "1"}});
    CreateOptions(defaults);
    CSettingsDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_EQ(dialog.Pages().size(), 20u);
    for (size_t i = 0; i < dialog.Pages().size(); ++i)
        EXPECT_NE(dialog.Pages()[i]->PanelName(), L"ID_SETTINGS_UPDATECHECK");
    EXPECT_EQ(Tree(dialog)->GetItemText(dialog.PageItem(18)), L"Logging");
}

// OK may write only options whose control differs from what was filled in. Passive mode is the
// hard case: the store holds 1 but answers 0, so writing every control back would replace the
// stored 1.
TEST_F(SettingsDialogWindow, OkStoresTheChangedControlOnly) {
    CreateOptions();
    COptions::Instance()->SetOptionNumber(OPTION_USEPASV, 1);
    COptions::Instance()->SetOptionNumber(OPTION_FILEPANE_LAYOUT, 2);
    // Saving here clears the pending flag, so that a pending save later on can come only from the
    // dialog.
    COptions::Instance()->SaveIfNeeded();
    CSettingsDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    std::vector<std::vector<int>> previews;
    // Receives the layout, the swap flag and the message log position on each change. The vector
    // is a local captured by reference.
    CSettingsDialog::SetLayoutPreview([&](int layout, int swap, int log) { previews.push_back({layout, swap, log}); });
    const int result = RunModal(dialog, [&] {
        Type(dialog.Pages()[0], "ID_RETRIES", L"7");
        // The layout is previewed at once, but not stored unless it ends up changed.
        Choose(dialog.Pages()[10], "ID_FILEPANELAYOUT", 1);
        // Back to the stored 2, so the choice causes a second preview but no change to store.
        Choose(dialog.Pages()[10], "ID_FILEPANELAYOUT", 2);
        Press(&dialog, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(shown.empty());
    // Only the layout differs between the two calls, 1 and then 2; the swap flag and log position
    // come from controls nobody touched. OK adds no third preview.
    EXPECT_EQ(previews, (std::vector<std::vector<int>>{{1, 0, 2}, {2, 0, 2}}));
    EXPECT_TRUE(COptions::Instance()->IsSavePending());
    COptions::Instance()->SaveIfNeeded();
    const std::string saved = ReadFileText(SettingsFile());
    EXPECT_NE(saved.find("<Setting name=\"Reconnect count\">7</Setting>"), std::string::npos);
    // Would read 0 if the dialog had written back the answer it was given for this option.
    EXPECT_NE(saved.find("<Setting name=\"Use Pasv mode\">1</Setting>"), std::string::npos);
    EXPECT_NE(saved.find("<Setting name=\"File Pane Layout\">2</Setting>"), std::string::npos);

    // A restart reads it back, and opening and closing with OK writes nothing.
    RestartOptions();
    EXPECT_EQ(COptions::Instance()->GetOptionNumber(OPTION_RECONNECTCOUNT), 7);
    CSettingsDialog again;
    ASSERT_TRUE(again.Create(nullptr));
    EXPECT_EQ(Control<wxTextCtrl>(again.Pages()[0], "ID_RETRIES")->GetValue(), L"7");
    // The second dialog is confirmed untouched. If any control were filled with a value that
    // compares as changed, a save would be pending afterwards.
    EXPECT_EQ(RunModal(again, [&] { Press(&again, wxID_OK); }), wxID_OK);
    EXPECT_FALSE(COptions::Instance()->IsSavePending());
}

// Validation covers all pages before anything is stored, so one bad timeout also holds back the
// valid number of transfers entered on another page. The timeout accepts 0 or 5 to 9999, which
// makes 3 a bad value.
TEST_F(SettingsDialogWindow, InvalidPageElsewhereIsShownAndNothingStored) {
    CreateOptions();
    const std::string before = ReadFileText(SettingsFile());
    CSettingsDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    std::vector<COptionsPage*> pages = dialog.Pages();
    wxTreeItemId selectedAfterOk;
    const int result = RunModal(dialog, [&] {
        Type(pages[0], "ID_TIMEOUT", L"3");
        Type(pages[7], "ID_NUMTRANSFERS", L"4");
        // Leaving the invalid page is refused.
        Tree(dialog)->SelectItem(dialog.PageItem(20));
        // The tree was asked for page 20, but the failing check keeps page 0 current and shows the
        // first box.
        EXPECT_EQ(dialog.CurrentPage(), pages[0]);
        ASSERT_EQ(shown.size(), 1u);
        // A valid page shown, the invalid one elsewhere: OK shows the error and moves there.
        Type(pages[0], "ID_TIMEOUT", L"20");
        Tree(dialog)->SelectItem(dialog.PageItem(20));
        EXPECT_EQ(dialog.CurrentPage(), pages[20]);
        // Types into page 0 while page 20 is on screen, which leaves the bad value on a page the
        // user does not see.
        Type(pages[0], "ID_TIMEOUT", L"3");
        Press(&dialog, wxID_OK);
        // Taken before Cancel, to catch the move that the refused OK made in the tree.
        selectedAfterOk = Tree(dialog)->GetSelection();
        // The refused OK leaves the dialog open, so the run needs this to end, and the result is
        // Cancel.
        Press(&dialog, wxID_CANCEL);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // One box from the refused page change and one from the refused OK; both carry the same text.
    ASSERT_EQ(shown.size(), 2u);
    for (const Shown& box : shown) {
        EXPECT_EQ(box.caption, L"Failed to validate settings");
        EXPECT_EQ(box.text, L"Please enter a timeout between 5 and 9999 seconds or 0 to disable timeouts.");
    }
    EXPECT_EQ(selectedAfterOk, dialog.PageItem(0));
    EXPECT_EQ(dialog.CurrentPage(), pages[0]);
    EXPECT_FALSE(COptions::Instance()->IsSavePending());
    COptions::Instance()->SaveIfNeeded();
    // Comparing the whole file also catches a write to an option that the test does not name.
    EXPECT_EQ(ReadFileText(SettingsFile()), before);
}

// The dialog is never shown; the events alone have to update the enabled states, the sequences and
// the lists.
TEST_F(SettingsDialogWindow, ControlsFollowTheirRules) {
    CreateOptions();
    CSettingsDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    std::vector<COptionsPage*> pages = dialog.Pages();
    // Active mode: the address fields follow the mode buttons.
    COptionsPage* active = pages[2];
    // The first mode is the default and uses neither field; the second enables the address, the
    // third the resolver.
    EXPECT_FALSE(active->FindControl("ID_ACTIVEIP")->IsEnabled());
    Select(active, "ID_ACTIVEMODE2");
    EXPECT_TRUE(active->FindControl("ID_ACTIVEIP")->IsEnabled());
    EXPECT_FALSE(active->FindControl("ID_ACTIVERESOLVER")->IsEnabled());
    Select(active, "ID_ACTIVEMODE3");
    EXPECT_FALSE(active->FindControl("ID_ACTIVEIP")->IsEnabled());
    EXPECT_TRUE(active->FindControl("ID_ACTIVERESOLVER")->IsEnabled());
    // FTP proxy: a type shows its sequence; typing makes it custom.
    COptionsPage* proxy = pages[4];
    EXPECT_FALSE(proxy->FindControl("ID_LOGINSEQUENCE")->IsEnabled());
    Select(proxy, "ID_PROXYTYPE_OPEN");
    EXPECT_EQ(Control<wxTextCtrl>(proxy, "ID_LOGINSEQUENCE")->GetValue(),
              L"USER %s\nPASS %w\nOPEN %h\nUSER %u\nPASS %p\nACCT %a");
    // The text event of this edit moves the type from the preset to custom.
    Type(proxy, "ID_LOGINSEQUENCE", L"USER %u");
    EXPECT_TRUE(Control<wxRadioButton>(proxy, "ID_PROXYTYPE_CUSTOM")->GetValue());
    // Both proxy password fields hide what is typed.
    EXPECT_TRUE(proxy->FindControl("ID_PROXY_PASS")->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(pages[6]->FindControl("ID_PROXY_PASS")->HasFlag(wxTE_PASSWORD));
    // Transfers: the unit labels are formatted once; the speed fields follow the box.
    EXPECT_EQ(Control<wxStaticText>(pages[7], "ID_DOWNLOADLIMIT_UNIT")->GetLabel(), L"(in KB/s)");
    // Fills the pages a second time, over labels whose unit has already been put in; the text must
    // come out unchanged.
    EXPECT_TRUE(dialog.FillAllPages());
    EXPECT_EQ(Control<wxStaticText>(pages[7], "ID_DOWNLOADLIMIT_UNIT")->GetLabel(), L"(in KB/s)");
    EXPECT_EQ(Control<wxStaticText>(pages[7], "ID_REPLACED")->GetLabel(),
              L"The following character will be replaced: /");
    EXPECT_FALSE(pages[7]->FindControl("ID_DOWNLOADLIMIT")->IsEnabled());
    // File types: add refuses a duplicate, remove follows the selection.
    COptionsPage* types = pages[8];
    wxListCtrl* extensions = Control<wxListCtrl>(types, "ID_EXTENSIONS");
    // The length of the default list is not fixed here, so later counts are relative to this one.
    const int rows = extensions->GetItemCount();
    EXPECT_GT(rows, 10);
    EXPECT_FALSE(types->FindControl("ID_ADD")->IsEnabled());
    Type(types, "ID_EXTENSION", L"txt");
    EXPECT_TRUE(types->FindControl("ID_ADD")->IsEnabled());
    // Press searches by numeric id, and XRCID turns the resource name into that id.
    Press(types, XRCID("ID_ADD"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, L"The extension 'txt' does already exist in the list");
    Type(types, "ID_EXTENSION", L"log");
    Press(types, XRCID("ID_ADD"));
    // One more row, not two: the refused txt left no row behind, and log was new.
    EXPECT_EQ(extensions->GetItemCount(), rows + 1);
    // The hidden idle-sleep box and a theme list on first show.
    EXPECT_FALSE(pages[10]->FindControl("ID_PREVENT_IDLESLEEP")->IsShown());
    EXPECT_TRUE(pages[10]->FindControl("ID_SPEED_DISPLAY")->IsEnabled());
    EXPECT_TRUE(pages[10]->FindControl("ID_DONT_SAVE_PASSWORDS")->IsEnabled());
    // The theme list is filled when the page first appears, so the page has to be selected before
    // its entries are counted.
    Tree(dialog)->SelectItem(dialog.PageItem(11));
    EXPECT_EQ(dialog.CurrentPage(), pages[11]);
    EXPECT_GE(Control<wxChoice>(pages[11], "ID_THEME")->GetCount(), 1u);
}

// The keyboard visits a page's controls in the order of its option table.
TEST_F(SettingsDialogWindow, TabOrderFollowsTheOptionTables) {
    CreateOptions();
    CSettingsDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    // Entries go by page index, and names such as ID_PROXY_HOST occur on two pages, so each is
    // looked up within its own page. A row may leave out controls, because only the relative order
    // of the listed ones is compared.
    const std::vector<std::vector<const char*>> orders = {
        {"ID_RETRIES", "ID_RETRYDELAY", "ID_TIMEOUT", "ID_RUNWIZARD"},
        {"ID_PASSIVE", "ID_ACTIVE", "ID_FALLBACK", "ID_USEKEEPALIVE"},
        {"ID_LIMITPORTS", "ID_LOWESTPORT", "ID_HIGHESTPORT", "ID_ACTIVEMODE1", "ID_ACTIVEMODE2", "ID_ACTIVEMODE3",
         "ID_ACTIVEIP", "ID_ACTIVERESOLVER", "ID_NOEXTERNALONLOCAL"},
        {"ID_PASSIVE_FALLBACK1", "ID_PASSIVE_FALLBACK2"},
        {"ID_PROXYTYPE_NONE", "ID_PROXYTYPE_USER", "ID_PROXYTYPE_SITE", "ID_PROXYTYPE_OPEN", "ID_PROXYTYPE_CUSTOM",
         "ID_PROXY_HOST", "ID_PROXY_USER", "ID_PROXY_PASS", "ID_LOGINSEQUENCE"},
        {"ID_KEYS", "ID_ADDKEY", "ID_REMOVEKEY"},
        {"ID_PROXYTYPE_NONE", "ID_PROXYTYPE_HTTP", "ID_PROXYTYPE_SOCKS5", "ID_PROXY_HOST", "ID_PROXY_PORT",
         "ID_PROXY_USER", "ID_PROXY_PASS"},
        {"ID_ENABLE_SPEEDLIMITS", "ID_DOWNLOADLIMIT", "ID_UPLOADLIMIT", "ID_BURSTTOLERANCE", "ID_NUMTRANSFERS",
         "ID_NUMDOWNLOADS", "ID_NUMUPLOADS", "ID_ENABLE_REPLACE", "ID_REPLACE"},
        {"ID_TYPE_AUTO", "ID_TYPE_ASCII", "ID_TYPE_BINARY", "ID_EXTENSIONS", "ID_ASCIIWITHOUT", "ID_ASCIIDOTFILE"},
        {"ID_DOWNLOAD_ACTION", "ID_UPLOAD_ACTION", "ID_ASCIIRESUME"},
        {"ID_FILEPANESWAP", "ID_FILEPANELAYOUT", "ID_MESSAGELOGPOS", "ID_MINIMIZE_TRAY", "ID_PREVENT_IDLESLEEP",
         "ID_SPEED_DISPLAY", "ID_DONT_SAVE_PASSWORDS"},
        {"ID_THEME", "ID_PREVIEW"},
        {"ID_DATEFORMAT_DEFAULT", "ID_DATEFORMAT_ISO", "ID_DATEFORMAT_CUSTOM", "ID_CUSTOM_DATEFORMAT",
         "ID_TIMEFORMAT_DEFAULT", "ID_TIMEFORMAT_ISO", "ID_TIMEFORMAT_CUSTOM", "ID_CUSTOM_TIMEFORMAT"},
        {"ID_SIZEFORMAT_BYTES", "ID_SIZEFORMAT_IEC", "ID_SIZEFORMAT_SI_BINARY", "ID_SIZEFORMAT_SI_DECIMAL",
         "ID_SIZEFORMAT_SEPARATE_THOUTHANDS", "ID_SIZEFORMAT_DECIMALPLACES"},
        {"ID_SORTMODE", "ID_COMPARISON_THRESHOLD", "ID_DOUBLECLICK_FILE", "ID_DOUBLECLICK_DIRECTORY"},
        {"ID_LANGUAGES"},
        {"ID_DEFAULT_NONE", "ID_DEFAULT_TEXT", "ID_DEFAULT_CUSTOM", "ID_EDITOR", "ID_BROWSE", "ID_USEDEFAULT",
         "ID_USEASSOCIATIONS", "ID_EDIT_TRACK_LOCAL"},
        {"ID_INHERIT", "ID_ASSOCIATIONS"},
        {"ID_UPDATECHECK", "ID_CHECKBETA", "ID_DAYS", "ID_RUNUPDATECHECK"},
        {"ID_TIMESTAMPS", "ID_LOGFILE", "ID_FILENAME", "ID_BROWSE", "ID_DOLIMIT", "ID_LIMIT"},
        {"ID_DEBUGMENU", "ID_RAWLISTING", "ID_DEBUGLEVEL"},
    };
    ASSERT_EQ(orders.size(), dialog.Pages().size());
    for (size_t i = 0; i < orders.size(); ++i) {
        COptionsPage* page = dialog.Pages()[i];
        // Depth-first creation order, which is the order of keyboard traversal.
        std::vector<wxWindow*> visit;
        // A named std::function, because a lambda cannot call itself by name. A window is added
        // before its children, which gives the depth-first order.
        std::function<void(wxWindow*)> walk = [&](wxWindow* window) {
            for (wxWindow* child : window->GetChildren()) {
                visit.push_back(child);
                walk(child);
            }
        };
        walk(page);
        // Starts below the first valid index, so a control at position 0 passes.
        long previous = -1;
        for (const char* name : orders[i]) {
            wxWindow* control = page->FindControl(name);
            ASSERT_NE(control, nullptr) << page->PanelName() << " " << name;
            // Gaps are fine: positions 4, 6, 9 pass, while 4, 9, 6 fail at the third control.
            const long position = std::find(visit.begin(), visit.end(), control) - visit.begin();
            EXPECT_GT(position, previous) << page->PanelName() << ": " << name;
            previous = position;
        }
    }
}

// The key files on the SFTP page, with the key helper stand-in beside the SFTP helper.
TEST_F(SettingsDialogWindow, SftpPageChecksStoredKeys) {
    CreateOptions();
    const std::string bin = m_temp.Path() + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VADADIVIRI_PATH, bin + "/vadadiviri");
    const std::string key = m_temp.Path() + "/id_ed25519";
    // Creates a real key without a passphrase; its comment, laptop, is expected in the second
    // column of the list.
    ASSERT_EQ(std::system(("/usr/bin/ssh-keygen -q -t ed25519 -N '' -C laptop -f '" + key + "'").c_str()), 0);
    // Two names separated by a line feed, of which the first points to a file that does not exist.
    const wxString stored = wxString::FromUTF8(m_temp.Path() + "/gone\n" + key);

    COptions* options = COptions::Instance();
    options->SetOptionText(OPTION_SFTP_KEYFILES, stored);
    // No file called zuzozi is placed in bin; the path just leads to the directory where the key
    // helper lies.
    options->SetOptionText(OPTION_ZUZOZI_PATH, wxString::FromUTF8(bin + "/zuzozi"));
    {
        CSettingsDialog dialog;
        ASSERT_TRUE(dialog.Create(nullptr));
        auto* page = dynamic_cast<COptionsPageConnectionSFTP*>(dialog.Pages()[5]);
        ASSERT_NE(page, nullptr);
        wxListCtrl* keys = page->KeyList();
        // The missing file gets no row and, as the box count below shows, no message either.
        ASSERT_EQ(keys->GetItemCount(), 1);
        EXPECT_EQ(keys->GetItemText(0, 0), wxString::FromUTF8(key));
        EXPECT_EQ(keys->GetItemText(0, 1), L"laptop");
        // Only the start is compared, since a new key has another fingerprint on each run.
        EXPECT_TRUE(keys->GetItemText(0, 2).StartsWith(L"ssh-ed25519 SHA256:"));
        EXPECT_FALSE(page->FindControl("ID_REMOVEKEY")->IsEnabled());
        keys->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        Pump(std::chrono::milliseconds(50));
        EXPECT_TRUE(page->FindControl("ID_REMOVEKEY")->IsEnabled());
        // The same file again.
        EXPECT_FALSE(page->AddKeyFile(wxString::FromUTF8(key), false));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, L"Selected file is already loaded");
        EXPECT_EQ(RunModal(dialog, [&] { Press(&dialog, wxID_OK); }), wxID_OK);
    }
    // OK stored the list as it was shown, so the name of the missing file is gone from the option.
    EXPECT_EQ(options->GetOptionText(OPTION_SFTP_KEYFILES), wxString::FromUTF8(key));

    // A helper that cannot start: one message, an empty list, and OK keeps the option.
    options->SetOptionText(OPTION_SFTP_KEYFILES, stored);
    // A bare name gives no directory in which the key helper could be found.
    options->SetOptionText(OPTION_ZUZOZI_PATH, L"zuzozi");
    // The box about the duplicate key is still in the list and would spoil the count below.
    shown.clear();
    CSettingsDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_EQ(dynamic_cast<COptionsPageConnectionSFTP*>(dialog.Pages()[5])->KeyList()->GetItemCount(), 0);
    // Two key names are stored, yet the failed start is reported once and not per key.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, L"Error starting program");
    EXPECT_EQ(RunModal(dialog, [&] { Press(&dialog, wxID_OK); }), wxID_OK);
    // Here an empty list means the keys could not be read, not that the user removed them, so both
    // names have to survive OK.
    EXPECT_EQ(options->GetOptionText(OPTION_SFTP_KEYFILES), stored);
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(SettingsDialogWindow, MissingPanelFailsTheCreation) {
    CreateOptions();
    // A resource set without the page panels: the dialog loads but its pages do not.
    wxXmlResource resources;
    // A new resource object knows no control classes; without the handlers it could not build even
    // the dialog.
    resources.InitAllHandlers();
    const std::string file = m_temp.Path() + "/only-dialog.xrc";
    const std::string full = ReadFileText(std::string(RESOURCES_DIR) + "/settings.xrc");
    const size_t firstPanel = full.find("<object class=\"wxPanel\" name=\"ID_SETTINGS_CONNECTION\"");
    ASSERT_NE(firstPanel, std::string::npos);
    // Keeps everything before the first panel and closes the root element again, so the result is
    // still well-formed XML. This relies on the dialog standing before the panels in settings.xrc.
    WriteFileText(file, full.substr(0, firstPanel) + "</resource>\n");
    ASSERT_TRUE(resources.Load(wxString::FromUTF8(file)));
    // Replaces the global resource object with a local one, so the previous one has to be put back
    // before the local goes out of scope.
    wxXmlResource* previous = wxXmlResource::Set(&resources);
    {
        CSettingsDialog* dialog = new CSettingsDialog;
        EXPECT_FALSE(dialog->Create(nullptr));
        // Destroy frees the window itself, which is why the dialog is created on the heap here.
        dialog->Destroy();
    }
    wxXmlResource::Set(previous);
    EXPECT_TRUE(shown.empty());
}

} // namespace

// The starters take the place of the real wizards. The network starter reports whether its run was
// completed, and only a completed run makes the pages load their values again.
TEST_F(SettingsDialogWindow, WizardButtonsRunTheWizardsAndACompletedRunReloadsThePages) {
    CreateOptions();
    CSettingsDialog dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    COptionsPage* connection = dialog.Pages()[0];
    COptionsPage* update = dialog.Pages()[18];
    // Index 18 is the update page only while that page exists, so its name is confirmed first.
    ASSERT_EQ(update->PanelName(), L"ID_SETTINGS_UPDATECHECK");
    std::vector<std::string> ran;
    bool completes = false;
    CSettingsDialog::SetWizardStarters(
        [&](wxWindow* parent) {
            // The two wizards get different parents: the network wizard the parent of the page,
            // the update check the page itself.
            ran.push_back(parent == connection->GetParent() ? "network" : "network, other parent");
            // The wizard saves on its own; the pages then show what it saved.
            COptions::Instance()->SetOptionNumber(OPTION_RECONNECTCOUNT, 9);
            return completes;
        },
        [&](wxWindow* parent) { ran.push_back(parent == update ? "update" : "update, other parent"); });
    // This run already puts 9 in the store but reports a cancel, so the field keeps its old 2. The
    // second run reports completion, and the field then shows 9.
    Press(connection, XRCID("ID_RUNWIZARD"));
    EXPECT_EQ(Control<wxTextCtrl>(connection, "ID_RETRIES")->GetValue(), L"2") << "a cancelled run changes nothing";
    completes = true;
    Press(connection, XRCID("ID_RUNWIZARD"));
    EXPECT_EQ(Control<wxTextCtrl>(connection, "ID_RETRIES")->GetValue(), L"9");
    Press(update, XRCID("ID_RUNUPDATECHECK"));
    EXPECT_EQ(ran, (std::vector<std::string>{"network", "network", "update"}));
    // The starters capture locals of this test, and TearDown does not reset them.
    CSettingsDialog::SetWizardStarters(nullptr, nullptr);
}

} // namespace settingsdialog_test
