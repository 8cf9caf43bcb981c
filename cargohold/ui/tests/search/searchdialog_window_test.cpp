// The remote search dialog under the private Xvfb, run modally on a tab with a scripted engine: the boxes by
// which it refuses to search, to download and to delete, each shown on screen (and saved as a screenshot)
// before it is answered, with its exact text, caption and icon.
#include "commands.h"
#include "notification.h"
#include "search/searchdialog.h"
#include "state/commandqueue.h"
#include "tabtestsupport.h"
#include "windowtestsupport.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Every message box shown while it lives: its texts and style are noted, the screen is saved once the box is
// up, then the box is answered with the answer set for it (GTK's own response, as a click would give).
class CMessageBoxes final : public wxModalDialogHook {
public:
    struct Box {
        wxString message;
        wxString caption;
        long style;
    };
    enum Answer { ok = -5, yes = -8, no = -9 };

    CMessageBoxes() { Register(); }
    ~CMessageBoxes() override { Unregister(); }

    std::vector<Box> boxes;
    Answer answer = ok;

    // The one box shown since the last call; fails when there was none or more than one.
    Box Take() {
        EXPECT_EQ(boxes.size(), 1u) << "boxes since the last look";
        Box box = boxes.empty() ? Box{} : boxes.back();
        boxes.clear();
        return box;
    }
    // Names the screenshot of the next box.
    void Expect(const std::string& screenshot) { m_screenshot = screenshot; }

private:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        if (!box)
            return wxID_NONE;
        boxes.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle()});
        // The box's own window exists once its modal loop runs; it is answered from within that loop.
        auto* timer = new wxTimer;
        const std::string name = m_screenshot.empty() ? "search-box" : m_screenshot;
        const Answer answer = this->answer;
        timer->Bind(wxEVT_TIMER, [timer, box, name, answer](wxTimerEvent&) {
            if (!box->GetHandle())
                return;
            timer->Stop();
            CaptureScreen(name);
            using Respond = void (*)(void*, int);
            auto respond = reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
            ASSERT_TRUE(respond) << "the toolkit's dialogs are no GTK dialogs";
            respond(box->GetHandle(), answer);
            wxTheApp->CallAfter([timer] { delete timer; });
        });
        timer->Start(50);
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}

    std::string m_screenshot;
};

// Runs action on the modal dialog with the title once it shows, outside the handler that found it: that
// handler's timer goes away while the action pumps events.
void WhenShown(const wxString& title, std::function<void(wxDialog&)> action) {
    WhenModalShown(title, [action](wxDialog& dialog) {
        wxDialog* const shown = &dialog;
        wxTheApp->CallAfter([action, shown] { action(*shown); });
    });
}

CDirentry Entry(const wxString& name, bool dir, std::int64_t size = 10) {
    CDirentry entry;
    entry.name = name;
    entry.size = dir ? -1 : size;
    if (dir)
        entry.flags |= CDirentry::flag_dir;
    return entry;
}

class SearchDialogWindow : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        m_state = NewTab();
        m_engine = &EngineOf(m_state);
        m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
    }

    void Connect() {
        m_engine->connected = true;
        const CServerRecord server = MakeServer();
        m_state->SetServer(&server);
        m_state->SetSuccessfulConnect();
    }

    // Runs the dialog modally; steps run inside its modal loop, then the dialog is closed with Escape.
    void RunDialog(const std::function<void(CSearchDialog&)>& steps) {
        CSearchDialog dialog(nullptr, m_state, nullptr);
        ASSERT_TRUE(dialog.Load());
        bool ran = false;
        WhenShown(L"Remote file search", [&](wxDialog&) {
            ran = true;
            Pump([] { return false; }, std::chrono::milliseconds(200));
            steps(dialog);
            PressEscape(&dialog);
        });
        dialog.Run();
        EXPECT_TRUE(ran);
    }

    static wxTextCtrl* Path(wxDialog& dialog) { return XRCCTRL(dialog, "ID_PATH", wxTextCtrl); }
    static void Click(wxDialog& dialog, const char* id) {
        wxButton* button = XRCCTRL(dialog, id, wxButton);
        ASSERT_TRUE(button) << id;
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
        Pump([] { return false; }, std::chrono::milliseconds(50));
    }
    static void Menu(wxDialog& dialog, const char* id) {
        wxCommandEvent event(wxEVT_MENU, XRCID(id));
        event.SetEventObject(&dialog);
        dialog.GetEventHandler()->ProcessEvent(event);
        Pump([] { return false; }, std::chrono::milliseconds(50));
    }

    // The first condition row: its type by name, its operator by index, its value.
    static void SetFirstRow(wxDialog& dialog, const wxString& type, int condition, const wxString& value) {
        wxWindow* list = wxWindow::FindWindowByName(L"scrolledWindow", &dialog);
        ASSERT_TRUE(list);
        std::vector<wxChoice*> choices;
        wxTextCtrl* text = nullptr;
        // The row is built anew for another type: its controls are looked up after each change.
        const auto findControls = [&] {
            choices.clear();
            text = nullptr;
            for (wxWindow* child : list->GetChildren()) {
                if (auto* choice = dynamic_cast<wxChoice*>(child))
                    choices.push_back(choice);
                else if (auto* field = dynamic_cast<wxTextCtrl*>(child); field && !text)
                    text = field;
            }
            std::sort(choices.begin(), choices.end(),
                      [](wxWindow* a, wxWindow* b) { return a->GetPosition().x < b->GetPosition().x; });
        };
        findControls();
        ASSERT_GE(choices.size(), 2u);
        const int index = choices[0]->FindString(type);
        ASSERT_NE(index, wxNOT_FOUND) << type.utf8_str();
        Choose(choices[0], index);
        findControls();
        ASSERT_GE(choices.size(), 2u);
        ASSERT_TRUE(text);
        Choose(choices[1], condition);
        text->ChangeValue(value);
    }
    static void Choose(wxChoice* choice, int index) {
        choice->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(index);
        choice->GetEventHandler()->ProcessEvent(event);
    }

    // Answers the list commands the search gives from the tree until the tab is idle.
    void ServeSearch(const std::map<wxString, std::vector<CDirentry>>& tree) {
        CEngineCommandQueue* const queue = m_state->GetCommandQueue();
        for (int i = 0; i < 50 && Pump([&] { return queue->GetQueuedCount() != 0; }, std::chrono::seconds(2));
             ++i) {
            ASSERT_FALSE(m_engine->given.empty());
            const std::shared_ptr<CCommand> command = m_engine->given.back();
            m_engine->given.clear();
            ASSERT_EQ(command->GetId(), cmd_list);
            const wxString path = static_cast<const CListCommand&>(*command).GetPath().GetPath();
            auto* listing = new CDirListing;
            listing->m_path = CServerPath(path);
            listing->Assign(tree.count(path) ? tree.at(path) : std::vector<CDirentry>());
            m_state->SetRemoteDir(listing);
            queue->OnCommandFinished(new COperationNotification(WH_REPLY_OK, cmd_list));
        }
        Pump([] { return false; }, std::chrono::milliseconds(100));
    }

    static wxListCtrl* Results(wxDialog& dialog) {
        return dynamic_cast<wxListCtrl*>(wxWindow::FindWindowByName(L"listCtrl", &dialog));
    }
    // Selects exactly the result rows with these names.
    static void Select(wxDialog& dialog, const std::vector<wxString>& names) {
        wxListCtrl* list = Results(dialog);
        ASSERT_TRUE(list);
        for (long row = 0; row < list->GetItemCount(); ++row) {
            const bool wanted = std::find(names.begin(), names.end(), list->GetItemText(row)) != names.end();
            list->SetItemState(row, wanted ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        }
        Pump([] { return false; }, std::chrono::milliseconds(50));
    }

    std::vector<int> GivenIds() const {
        std::vector<int> ids;
        for (const auto& command : m_engine->given)
            ids.push_back(command->GetId());
        return ids;
    }

    CContextState* m_state = nullptr;
    CScriptedEngine* m_engine = nullptr;
    CMessageBoxes m_boxes;
};

TEST_F(SearchDialogWindow, StartRefusesWithoutConnectionPathOrValidConditions) {
    // No server: the path stays empty, Start is offered (an unconnected tab is idle) and refuses.
    RunDialog([&](CSearchDialog& dialog) {
        EXPECT_TRUE(Path(dialog)->GetValue().empty());
        EXPECT_TRUE(XRCCTRL(dialog, "ID_START", wxButton)->IsEnabled());
        Path(dialog)->ChangeValue(L"/");
        m_boxes.Expect("search-refused-no-connection");
        Click(dialog, "ID_START");
        const CMessageBoxes::Box box = m_boxes.Take();
        EXPECT_EQ(box.message, L"Connection to server lost.");
        EXPECT_EQ(box.caption, L"Remote file search");
        EXPECT_TRUE(box.style & wxICON_EXCLAMATION);
    });

    Connect();
    const std::string longPattern(1001, 'a');
    const struct {
        const char* what;
        const wchar_t* path;
        const wchar_t* type;
        int condition;
        wxString value;
        wxString message;
    } cases[] = {
        {"empty-path", L"", L"Filename", 0, L"x", L"Need to enter valid remote path"},
        {"relative-path", L"not/absolute", L"Filename", 0, L"x", L"Need to enter valid remote path"},
        {"bad-size", L"/", L"Filesize", 0, L"12abc", L"Invalid search conditions: Invalid size in condition"},
        {"bad-date", L"/", L"Date", 0, L"18.07.2010",
         L"Invalid search conditions: Please enter a date of the form YYYY-MM-DD such as for example 2010-07-18."},
        {"bad-pattern", L"/", L"Filename", 4, L"(unclosed", L"Invalid regular expression in search conditions."},
        {"long-pattern", L"/", L"Path", 4, wxString(longPattern), L"Invalid regular expression in search conditions."},
    };
    RunDialog([&](CSearchDialog& dialog) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            Path(dialog)->ChangeValue(c.path);
            SetFirstRow(dialog, c.type, c.condition, c.value);
            m_boxes.Expect(std::string("search-refused-") + c.what);
            Click(dialog, "ID_START");
            const CMessageBoxes::Box box = m_boxes.Take();
            EXPECT_EQ(box.message, c.message);
            EXPECT_EQ(box.caption, L"Remote file search");
            EXPECT_TRUE(box.style & wxICON_EXCLAMATION);
            EXPECT_TRUE(m_engine->given.empty()) << "nothing is listed after a refusal";
            EXPECT_TRUE(m_state->IsRemoteIdle());
        }
    });
}

TEST_F(SearchDialogWindow, DownloadAndDeleteRefusals) {
    Connect();
    char pattern[] = "/tmp/search-window-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    const std::string scratch = pattern;
    std::ofstream(scratch + "/plain") << "a file";

    const std::map<wxString, std::vector<CDirentry>> tree{
        {L"/", {Entry(L"d1", true), Entry(L"d2", true), Entry(L"f.txt", false)}},
        {L"/d1", {Entry(L"g.txt", false)}},
    };
    RunDialog([&](CSearchDialog& dialog) {
        Path(dialog)->ChangeValue(L"/");
        SetFirstRow(dialog, L"Filename", 0, L"");
        Click(dialog, "ID_START");
        ASSERT_FALSE(m_state->IsRemoteIdle());
        EXPECT_FALSE(XRCCTRL(dialog, "ID_START", wxButton)->IsEnabled());
        // Start while the search runs only rings the bell.
        Click(dialog, "ID_START");
        EXPECT_TRUE(m_boxes.boxes.empty());
        ServeSearch(tree);
        ASSERT_TRUE(m_state->IsRemoteIdle());
        ASSERT_EQ(Results(dialog)->GetItemCount(), 4);
        CaptureScreen("search-window-results");

        // Two directories that do not contain each other.
        Select(dialog, {L"d1", L"d2"});
        const struct {
            const char* menu;
            const char* screenshot;
            const wchar_t* message;
            const wchar_t* caption;
        } unrelated[] = {
            {"ID_MENU_SEARCH_DOWNLOAD", "search-refused-download-directories",
             L"Downloading multiple unrelated directories is not yet supported", L"Downloading search results"},
            {"ID_MENU_SEARCH_DELETE", "search-refused-delete-directories",
             L"Deleting multiple unrelated directories is not yet supported", L"Deleting directories"},
        };
        for (const auto& c : unrelated) {
            m_boxes.Expect(c.screenshot);
            Menu(dialog, c.menu);
            const CMessageBoxes::Box refusal = m_boxes.Take();
            EXPECT_EQ(refusal.message, c.message);
            EXPECT_EQ(refusal.caption, c.caption);
            EXPECT_TRUE(refusal.style & wxICON_EXCLAMATION);
        }
        EXPECT_TRUE(m_engine->given.empty());

        // A file and a directory: the question names both; No queues nothing.
        m_engine->given.clear();
        Select(dialog, {L"d1", L"f.txt"});
        m_boxes.answer = CMessageBoxes::no;
        m_boxes.Expect("search-delete-question");
        Menu(dialog, "ID_MENU_SEARCH_DELETE");
        const CMessageBoxes::Box box = m_boxes.Take();
        EXPECT_EQ(box.message, L"Really delete 1 file and 1 directory with its contents?");
        EXPECT_EQ(box.caption, L"Confirm deletion");
        EXPECT_TRUE(box.style & wxICON_QUESTION);
        EXPECT_TRUE(box.style & wxYES_NO);
        EXPECT_TRUE(m_engine->given.empty());
        EXPECT_TRUE(m_state->IsRemoteIdle());
        m_boxes.answer = CMessageBoxes::ok;

        // The target dialog keeps asking while its directory is empty or cannot take files.
        Select(dialog, {L"f.txt"});
        std::vector<CMessageBoxes::Box> targetBoxes;
        wxString description;
        WhenShown(L"Download search results", [&](wxDialog& target) {
            description = XRCCTRL(target, "ID_DESC", wxStaticText)->GetLabel();
            wxTextCtrl* path = XRCCTRL(target, "ID_LOCALPATH", wxTextCtrl);
            const struct {
                wxString path;
                const char* screenshot;
            } targets[] = {
                {L"", "search-target-empty"},
                {wxString::FromUTF8(scratch + "/plain/below"), "search-target-under-a-file"},
                {wxString::FromUTF8(scratch + "/plain"), "search-target-a-file"},
            };
            for (const auto& t : targets) {
                path->ChangeValue(t.path);
                m_boxes.Expect(t.screenshot);
                Click(target, "wxID_OK");
                EXPECT_TRUE(target.IsModal()) << "the dialog stays open";
                targetBoxes.push_back(m_boxes.Take());
            }
            target.EndModal(wxID_CANCEL);
        });
        Menu(dialog, "ID_MENU_SEARCH_DOWNLOAD");
        EXPECT_EQ(description, L"Selected 1 file for transfer.");
        ASSERT_EQ(targetBoxes.size(), 3u);
        EXPECT_EQ(targetBoxes[0].message, L"You have to enter a local directory.");
        EXPECT_EQ(targetBoxes[1].message, L"You have to enter a writable local directory.");
        EXPECT_EQ(targetBoxes[2].message, L"You have to enter a writable local directory.");
        for (const CMessageBoxes::Box& b : targetBoxes) {
            EXPECT_EQ(b.caption, L"Download search results");
            EXPECT_TRUE(b.style & wxICON_EXCLAMATION);
        }
        EXPECT_TRUE(m_boxes.boxes.empty()) << "cancelling the target dialog shows nothing more";
        EXPECT_TRUE(m_engine->given.empty());
    });
    std::filesystem::remove_all(scratch);
}

} // namespace
