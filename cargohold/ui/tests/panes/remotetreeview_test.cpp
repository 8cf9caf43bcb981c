/*
 * Drives the real remote tree and the permissions dialog in live windows, over a tab whose engine
 * is scripted. Listings go into the engine's cache and then to the tab, the tree builds its items
 * from them, and the tests read back items, images and the commands the engine was given. Events
 * are handled only while a test pumps them, so checks follow a Pump or Settle where work is
 * deferred. The engine's default reply decides the tab's state: a command that would block leaves
 * it busy, one that succeeds finishes at once. The dialog tests instead queue their steps into the
 * dialog's own modal loop.
 */
#include "panes/treeviews.h"

#include "app/messagebox.h"
#include "commands.h"
#include "directorylisting.h"
#include "panes/chmoddialog.h"
#include "state/recursiveoperation.h"
#include "tabtestsupport.h"
#include "wxstringprinter.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace remotetreeview_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Handles events until the condition holds or the time is up, and returns whether it held. The
// condition is tested once more after the deadline, so something that came true during the last
// sleep still counts.
bool Pump(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Passing true makes a nested call harmless: if a yield is already running, this one
        // returns instead of raising an assertion.
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        if (condition())
            return true;
        wxMilliSleep(5);
    }
    return condition();
}

// Runs the event loop for a fixed time, for work whose end cannot be observed or to show that
// nothing happens. Pump gets a second more than the wait, so the condition ends the loop and not
// the timeout.
void Settle(std::chrono::milliseconds time = 300ms) {
    const auto until = std::chrono::steady_clock::now() + time;
    Pump([&]() { return std::chrono::steady_clock::now() > until; }, time + 1s);
}

// Settles first so that pending painting is done, then captures the whole screen with an external
// tool, which needs a display. The name goes into a shell command inside single quotes, so it must
// not contain one. A non-zero exit status fails the test.
void Screenshot(const std::string& name) {
    Settle();
    fs::create_directories(SCREENSHOT_DIR);
    const std::string command = "import -window root '" + std::string(SCREENSHOT_DIR) + "/" + name + ".png'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Sets the name and the directory flag alone. A link to a directory is made by adding flag_link to
// the result.
CDirentry Dir(const wxString& name) {
    CDirentry entry;
    entry.name = name;
    entry.flags = CDirentry::flag_dir;
    return entry;
}

CDirentry File(const wxString& name) {
    CDirentry entry;
    entry.name = name;
    entry.size = 1;
    return entry;
}

CDirListing Listing(const wxString& path, const std::vector<CDirentry>& entries, std::uint32_t flags = 0) {
    CDirListing listing;
    listing.m_path = CServerPath(path);
    listing.Assign(entries);
    // Zero means a plain listing; an update passes a flag that tells what changed, such as
    // LISTING_FILE_ADDED.
    listing.m_flags = flags;
    return listing;
}

// A tab whose scripted engine holds a directory cache, and its remote tree in a frame of its own.
class RemoteTree : public CTabTest {
protected:
    // The order counts: the engine is marked connected and the tab given its server before the
    // tree is created on that tab.
    void SetUp() override {
        CTabTest::SetUp();
        m_state = NewTab();
        m_engine = &EngineOf(m_state);
        m_engine->connected = true;
        // Commands stay pending by default, so the first one a test triggers leaves the tab busy.
        // Tests that need several commands in a row switch this to WH_REPLY_OK.
        m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
        const CServerRecord server = MakeServer();
        m_state->SetServer(&server);
        m_state->SetSuccessfulConnect();

        m_frame = new wxFrame(nullptr, wxID_ANY, L"Remote tree", wxPoint(40, 40), wxSize(360, 420));
        m_tree = new CRemoteTreeView(m_frame, wxID_ANY, m_state, nullptr);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_tree, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_frame->Show();
        // The tree must be on screen before a test expands items or takes a picture. A failed
        // assertion in SetUp skips the test body.
        ASSERT_TRUE(Pump([&]() { return m_frame->IsShownOnScreen(); }));
    }
    // The frame goes first, with its tree, because the tree works on the tab that the base class
    // takes down. Destroying a frame is deferred, so the loop has to run before the base
    // tear-down.
    void TearDown() override {
        if (m_frame)
            m_frame->Destroy();
        Settle(100ms);
        CTabTest::TearDown();
    }

    // Stores the listing under its full path and replaces an earlier one. The tab is not told, so
    // this sets up what the tree may find later, such as the parents of a directory about to be
    // shown.
    void Cache(const CDirListing& listing) { m_engine->cache[listing.m_path.GetPath()] = listing; }
    // The engine delivers a listing: it is cached, then the tab shows it.
    void Show(const CDirListing& listing, bool modified = false) {
        Cache(listing);
        // With modified false the tab enters the directory and the selection follows; with true it
        // is an update of a listing already known.
        m_state->SetRemoteDir(new CDirListing(listing), modified);
        Settle(100ms);
    }

    // The item at a path of labels below the hidden root, e.g. {"/", "a", "b"}; empty when missing.
    wxTreeItemId Item(const std::vector<wxString>& labels) {
        // Starts at the hidden root, so the server root "/" is itself the first label, and an
        // empty list returns the hidden root. Labels are compared exactly, including case, which
        // lets "D" and "d" be told apart.
        wxTreeItemId item = m_tree->GetRootItem();
        for (const wxString& label : labels) {
            wxTreeItemIdValue cookie;
            wxTreeItemId child = m_tree->GetFirstChild(item, cookie);
            while (child && m_tree->GetItemText(child) != label)
                child = m_tree->GetNextChild(item, cookie);
            if (!child)
                return wxTreeItemId();
            item = child;
        }
        return item;
    }
    // The labels of an item's children; a placeholder shows as "".
    std::vector<wxString> Children(const wxTreeItemId& item) {
        // Reads direct children in display order without expanding anything, so the checks also
        // cover sorting and whether a placeholder is still there.
        std::vector<wxString> labels;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = m_tree->GetFirstChild(item, cookie); child;
             child = m_tree->GetNextChild(item, cookie))
            labels.push_back(m_tree->GetItemText(child));
        return labels;
    }

    CContextState* m_state = nullptr;
    // Belongs to the tab and is fetched from it in SetUp; it must not be used once the tab is
    // gone.
    CScriptedEngine* m_engine = nullptr;
    wxFrame* m_frame = nullptr;
    CRemoteTreeView* m_tree = nullptr;
};

// The tab is given "/a/b" alone; the items for "/" and "/a" and their other children must come
// from the cached listings.
TEST_F(RemoteTree, EnteringADirectoryBuildsItsPathFromTheCache) {
    EXPECT_FALSE(m_tree->IsEnabled()) << "no listing yet";
    Cache(Listing(L"/", {Dir(L"a"), Dir(L"C"), File(L"f")}));
    Cache(Listing(L"/a", {Dir(L"b"), Dir(L"x"), File(L"g")}));
    Show(Listing(L"/a/b", {File(L"h")}));

    EXPECT_TRUE(m_tree->IsEnabled());
    const wxTreeItemId root = Item({L"/"}), a = Item({L"/", L"a"}), b = Item({L"/", L"a", L"b"});
    ASSERT_TRUE(root && a && b);
    EXPECT_TRUE(m_tree->IsExpanded(root));
    EXPECT_TRUE(m_tree->IsExpanded(a));
    EXPECT_EQ(m_tree->GetSelection(), b);
    EXPECT_EQ(m_tree->ItemPath(b).GetPath(), L"/a/b");
    // Directories sort without regard to case, so "a" precedes "C", and the file "f" gets no item.
    EXPECT_EQ(Children(root), (std::vector<wxString>{L"a", L"C"}));
    EXPECT_EQ(Children(a), (std::vector<wxString>{L"b", L"x"}));
    EXPECT_TRUE(Children(b).empty()) << "no sub-directories: no expand button";
    // Listed directories show the plain folder, the others the folder with a question mark.
    EXPECT_EQ(m_tree->GetItemImage(root), 0);
    EXPECT_EQ(m_tree->GetItemImage(a), 0);
    EXPECT_EQ(m_tree->GetItemImage(b), 0);
    EXPECT_FALSE(Item({L"/", L"x"}).IsOk());
    EXPECT_EQ(m_tree->GetItemImage(Item({L"/", L"a", L"x"})), 1);
    EXPECT_EQ(m_tree->GetItemImage(Item({L"/", L"C"})), 1);
    EXPECT_EQ(m_tree->GetItemImage(b, wxTreeItemIcon_Selected), 2);
    EXPECT_EQ(m_tree->GetTreeImages()->GetImageCount(), 4);
    EXPECT_TRUE(m_engine->given.empty()) << "the tree never lists by itself";
    Screenshot("remote-tree-path");

    // An uncached directory cannot be expanded.
    m_tree->Expand(Item({L"/", L"C"}));
    EXPECT_FALSE(m_tree->IsExpanded(Item({L"/", L"C"})));
}

// Three kinds of listing arrive for "/": entering it, an update about files and an update about
// directories. They must merge into the existing items, as rebuilding would lose expansion and
// item identity.
TEST_F(RemoteTree, AMergeKeepsExpandedItemsAndTheirChildren) {
    Cache(Listing(L"/", {Dir(L"a"), Dir(L"c")}));
    Cache(Listing(L"/a", {Dir(L"b"), Dir(L"x")}));
    Cache(Listing(L"/a/x", {Dir(L"deep")}));
    Show(Listing(L"/a/b", {}));
    // Kept across the next listing, so that comparing ids shows whether the item survived.
    const wxTreeItemId a = Item({L"/", L"a"});
    m_tree->Expand(Item({L"/", L"a", L"x"}));
    ASSERT_TRUE(m_tree->IsExpanded(Item({L"/", L"a", L"x"})));

    // "/" listed again: c went, d and D came (case only differs: an item each, next to each other).
    Show(Listing(L"/", {Dir(L"D"), Dir(L"a"), Dir(L"d"), File(L"z")}));
    EXPECT_EQ(Item({L"/", L"a"}), a) << "the same item, not a rebuilt one";
    EXPECT_TRUE(m_tree->IsExpanded(a));
    EXPECT_TRUE(m_tree->IsExpanded(Item({L"/", L"a", L"x"})));
    EXPECT_EQ(Children(Item({L"/"})), (std::vector<wxString>{L"a", L"D", L"d"}));
    EXPECT_EQ(Children(Item({L"/", L"a", L"x"})), (std::vector<wxString>{L"deep"}));
    EXPECT_EQ(m_tree->GetSelection(), Item({L"/"}));

    // An update that only concerns files leaves the tree alone.
    Show(Listing(L"/", {File(L"new")}, LISTING_FILE_ADDED), true);
    // The listing named no directories at all. The flag says that files were added, so the
    // directories stay; a merge by content would have removed all three.
    EXPECT_EQ(Children(Item({L"/"})), (std::vector<wxString>{L"a", L"D", L"d"}));

    // An updated listing of the current directory merges without moving the selection; a vanished child
    // holding the selection stays.
    m_tree->SafeSelectItem(Item({L"/", L"a", L"x"}));
    Show(Listing(L"/", {Dir(L"d")}, LISTING_DIR_REMOVED), true);
    // The listing names "d" alone. "D" goes, but "a" stays, since the selected "x" lies below it.
    EXPECT_EQ(Children(Item({L"/"})), (std::vector<wxString>{L"a", L"d"}));
    EXPECT_EQ(m_tree->GetSelection(), Item({L"/", L"a", L"x"}));
    Screenshot("remote-tree-merge");
}

// Entering "/a" leaves it collapsed. One child with an empty label stands in for "b", which is
// enough to show the expand button; expanding replaces it with the real children.
TEST_F(RemoteTree, ACollapsedListedDirectoryKeepsOnlyAPlaceholder) {
    Cache(Listing(L"/", {Dir(L"a")}));
    Show(Listing(L"/a", {Dir(L"b")}));
    const wxTreeItemId a = Item({L"/", L"a"});
    EXPECT_EQ(Children(a), (std::vector<wxString>{L""})) << "an expand button and nothing else";
    // Expanding fills it from the cache; b was never listed.
    m_tree->Expand(a);
    EXPECT_TRUE(m_tree->IsExpanded(a));
    EXPECT_EQ(Children(a), (std::vector<wxString>{L"b"}));
    EXPECT_EQ(m_tree->GetItemImage(Item({L"/", L"a", L"b"})), 1);
}

TEST_F(RemoteTree, ChoosingAnItemListsItUnlessTheTabIsBusy) {
    Cache(Listing(L"/", {Dir(L"a"), Dir(L"b")}));
    Show(Listing(L"/", {Dir(L"a"), Dir(L"b")}));
    // Entering "/" leaves it collapsed with a placeholder, so "a" and "b" have no items until it
    // is expanded.
    m_tree->Expand(Item({L"/"}));
    ASSERT_TRUE(Item({L"/", L"b"}).IsOk());
    m_tree->SelectItem(Item({L"/", L"b"}));
    // The command may be given from a later event, so the test waits for it instead of checking at
    // once.
    ASSERT_TRUE(Pump([&] { return !m_engine->given.empty(); }, 10s));
    ASSERT_EQ(m_engine->given.size(), 1u);
    EXPECT_EQ(m_engine->listPaths.back(), L"/b");

    // The list command is still running: the remote side is busy.
    m_tree->SelectItem(Item({L"/", L"a"}));
    // Gives a command that should not come the time to show up; checking straight away could pass
    // too early.
    Settle(100ms);
    EXPECT_EQ(m_engine->given.size(), 1u);

    // The connection ends: the tree empties and is disabled.
    m_state->SetRemoteDir(nullptr);
    EXPECT_FALSE(m_tree->IsEnabled());
    EXPECT_TRUE(Children(m_tree->GetRootItem()).empty());
}

// Every question answered Yes; messages recorded.
class CYesAnswers final : public CMessageBoxReporter {
public:
    void ShowMessageBox(const wxString& text, const wxString&, MessageIcon) override { messages.push_back(text); }
    bool AskYesNo(const wxString& text, const wxString&) override {
        questions.push_back(text);
        return true;
    }
    std::vector<wxString> messages;
    std::vector<wxString> questions;
};

// The commands the engine was given, as "rename /a b -> / x", "list /a", "delete / l", "list / a" (with a
// sub-directory).
std::vector<std::string> Given(const CScriptedEngine& engine) {
    auto text = [](const wxString& s) { return s.ToStdString(wxConvUTF8); };
    std::vector<std::string> lines;
    for (const std::shared_ptr<CCommand>& command : engine.given) {
        // A command of another type is shown by its id, so an unexpected one still breaks the
        // comparison instead of vanishing. For a delete the first file name is shown; at(0) throws
        // if the list is empty.
        if (auto* rename = dynamic_cast<const CRenameCommand*>(command.get()))
            lines.push_back("rename " + text(rename->GetFromPath().GetPath()) + " " + text(rename->GetFromFile()) +
                            " -> " + text(rename->GetToPath().GetPath()) + " " + text(rename->GetToFile()));
        else if (auto* list = dynamic_cast<const CListCommand*>(command.get()))
            lines.push_back("list " + text(list->GetPath().GetPath()) +
                            (list->GetSubDir().empty() ? "" : " " + text(list->GetSubDir())));
        else if (auto* remove = dynamic_cast<const CDeleteCommand*>(command.get()))
            lines.push_back("delete " + text(remove->GetPath().GetPath()) + " " + text(remove->GetFiles().at(0)));
        else
            lines.push_back("command " + std::to_string(command->GetId()));
    }
    return lines;
}

class RemoteTreeCommands : public RemoteTree {
protected:
    void SetUp() override {
        RemoteTree::SetUp();
        // The reporter is a member of this fixture, so TearDown must unregister it before the
        // fixture dies.
        SetMessageReporter(&m_answers);
    }
    void TearDown() override {
        SetMessageReporter(nullptr);
        RemoteTree::TearDown();
    }

    // Ends a label edit of the item with the text; whether the toolkit may keep the new text.
    bool EndEdit(const wxTreeItemId& item, const wxString& label) {
        // Sends the event the tree control raises when an edit ends, without opening an editor. A
        // veto by the handler shows as "not allowed", meaning the old label stays.
        wxTreeEvent event(wxEVT_TREE_END_LABEL_EDIT, m_tree, item);
        event.SetLabel(label);
        m_tree->GetEventHandler()->ProcessEvent(event);
        // Lets follow-up listings reach the engine before the caller reads what it was given.
        Settle(100ms);
        return event.IsAllowed();
    }

    CYesAnswers m_answers;
};

TEST_F(RemoteTreeCommands, LabelEditsRenameOrMoveAndTheTabFollows) {
    Cache(Listing(L"/", {Dir(L"a")}));
    Cache(Listing(L"/a", {Dir(L"b"), Dir(L"other")}));
    Show(Listing(L"/a/b", {Dir(L"c")}));
    // Every command finishes at once, so that each one given is recorded.
    m_engine->defaultReply = WH_REPLY_OK;
    const wxTreeItemId b = Item({L"/", L"a", L"b"});
    ASSERT_TRUE(b.IsOk());

    // A move: the old label stays until a listing; the tab goes to the same place under the new path.
    EXPECT_FALSE(EndEdit(b, L"../x"));
    // "../x" is resolved from "/a", the item's parent, and gives "/x". The tab stands in "/a/b"
    // itself, so it follows to "/x" after the old parent has been listed.
    EXPECT_EQ(Given(*m_engine), (std::vector<std::string>{"rename /a b -> / x", "list /a", "list /x"}));

    // The record grows until it is cleared, so it is emptied before each new expectation. No new
    // listing was shown, so the item and the tab still stand at "/a/b" for the next edit.
    m_engine->given.clear();
    EXPECT_TRUE(EndEdit(b, L"B")) << "a rename in place keeps the typed text";
    EXPECT_EQ(Given(*m_engine), (std::vector<std::string>{"rename /a b -> /a B", "list /a", "list /a/B"}));

    m_engine->given.clear();
    EXPECT_FALSE(EndEdit(b, L"b"));
    EXPECT_FALSE(EndEdit(Item({L"/"}), L"root")) << "a server root keeps its name";
    EXPECT_FALSE(EndEdit(b, L"b/inside")) << "not into itself";
    // The streamed part is evaluated only when the check fails; front() on the empty list of a
    // passing check would be undefined.
    EXPECT_TRUE(m_engine->given.empty()) << Given(*m_engine).front();

    // A busy tab takes no edit.
    m_engine->defaultReply = WH_REPLY_WOULDBLOCK;
    m_state->ChangeRemoteDir(CServerPath(L"/a"));
    // Removes the listing just requested from the record. It is still pending, so the tab stays
    // busy and the edit must be refused.
    m_engine->given.clear();
    EXPECT_FALSE(EndEdit(b, L"later"));
    EXPECT_TRUE(m_engine->given.empty());
}

// A link to a directory appears in the tree like a directory. Walking into it would delete the
// contents of its target, so it must be removed by one delete command in its parent.
TEST_F(RemoteTreeCommands, DeletingALinkDeletesTheLinkAndNotWhatItPointsAt) {
    CDirentry link = Dir(L"l");
    link.flags |= CDirentry::flag_link;
    Show(Listing(L"/", {Dir(L"a"), link}));
    m_tree->Expand(Item({L"/"}));
    ASSERT_TRUE(Item({L"/", L"l"}).IsOk());
    m_engine->defaultReply = WH_REPLY_OK;

    // Sets the context item directly, in place of opening the menu over it.
    m_tree->SetContextItem(Item({L"/", L"l"}));
    m_tree->DeleteContextItem();
    ASSERT_EQ(m_answers.questions.size(), 1u);
    EXPECT_EQ(m_answers.questions[0], L"Really delete all selected files and/or directories?");
    EXPECT_EQ(Given(*m_engine), (std::vector<std::string>{"delete / l", "list /"}));
    EXPECT_EQ(m_state->GetRecursiveOperation()->GetMode(), RECURSE_NONE);

    // A plain directory goes through the walk, which starts by listing it below its parent.
    m_engine->given.clear();
    m_tree->SetContextItem(Item({L"/", L"a"}));
    m_tree->DeleteContextItem();
    EXPECT_EQ(m_state->GetRecursiveOperation()->GetMode(), RECURSE_DELETE);
    // The walk waits here: no listing is delivered for "/a", so no delete can follow yet.
    EXPECT_EQ(Given(*m_engine), (std::vector<std::string>{"list / a"}));
    // Ends the waiting walk so that it is not still active when the tab is taken down.
    m_state->GetRecursiveOperation()->StopOperation();
}

// The permissions dialog, driven while it runs modally.
class ChmodWindow : public CTabTest {
protected:
    class CAnswers final : public CMessageBoxReporter {
    public:
        void ShowMessageBox(const wxString& text, const wxString&, MessageIcon) override { messages.push_back(text); }
        bool AskYesNo(const wxString&, const wxString&) override { return false; }
        std::vector<wxString> messages;
    };
    void SetUp() override {
        CTabTest::SetUp();
        SetMessageReporter(&m_answers);
    }
    void TearDown() override {
        SetMessageReporter(nullptr);
        CTabTest::TearDown();
    }

    // Runs the dialog; the steps run one after another inside its modal loop.
    int Run(CChmodDialog& dialog, std::vector<std::function<void()>> steps) {
        m_steps = std::move(steps);
        m_step = 0;
        dialog.CallAfter([this, &dialog] { Step(dialog); });
        return dialog.ShowModal();
    }
    void Step(CChmodDialog& dialog) {
        if (m_step >= m_steps.size())
            return;
        // The index moves on before the step runs, and the next step is queued after it returns. A
        // step that pumps events itself, as a screenshot does, therefore cannot start its
        // successor early.
        m_steps[m_step++]();
        // A step may have closed the dialog; nothing more is queued for it then.
        if (dialog.IsModal())
            dialog.CallAfter([this, &dialog] { Step(dialog); });
    }
    // Setting a check box from code raises no event, so the handler is reached by sending one. The
    // caller sets the value first, as the event carries the box's current state.
    static void Click(wxWindow* window, wxEventType type) {
        wxCommandEvent event(type, window->GetId());
        event.SetEventObject(window);
        if (type == wxEVT_CHECKBOX)
            event.SetInt(static_cast<wxCheckBox*>(window)->GetValue());
        window->GetEventHandler()->ProcessEvent(event);
    }

    CAnswers m_answers;
    std::vector<std::function<void()>> m_steps;
    size_t m_step = 0;
};

TEST_F(ChmodWindow, TheScopeOutlivesUntickingRecursionAndABadNumberKeepsItOpen) {
    CChmodDialog* dialog = new CChmodDialog;
    // Nine states, read, write and execute for owner, group and others: 2 is set, 1 is clear and
    // -1 is undecided. Each group has an undecided execute here, so no digit is known and the
    // number reads "xxx".
    CChmodLogic::States states{2, 2, -1, 2, 1, -1, 2, 1, -1};
    ASSERT_TRUE(dialog->Create(nullptr, 2, 1, L"d", states));
    auto* numeric = XRCCTRL(*dialog, "ID_NUMERIC", wxTextCtrl);
    auto* recurse = XRCCTRL(*dialog, "ID_RECURSE", wxCheckBox);
    auto* files = XRCCTRL(*dialog, "ID_APPLYFILES", wxRadioButton);
    EXPECT_EQ(numeric->GetValue(), L"xxx");
    EXPECT_EQ(XRCCTRL(*dialog, "ID_OWNEREXECUTE", wxCheckBox)->Get3StateValue(), wxCHK_UNDETERMINED);
    EXPECT_FALSE(files->IsEnabled());

    const int result =
        Run(*dialog, {
                         [&] {
                             recurse->SetValue(true);
                             Click(recurse, wxEVT_CHECKBOX);
                             EXPECT_TRUE(files->IsEnabled());
                             // Chosen while recursion is on, because the scope buttons are
                             // disabled without it. Switching recursion off again must not reset
                             // the choice.
                             files->SetValue(true);
                             recurse->SetValue(false);
                             Click(recurse, wxEVT_CHECKBOX);
                             // Unlike a check box, a text control raises its change event on
                             // SetValue, so the boxes update without a Click. Group read began as
                             // set, the fourth state being 2, and 789 clears it.
                             numeric->SetValue(L"789");
                             EXPECT_EQ(XRCCTRL(*dialog, "ID_GROUPREAD", wxCheckBox)->Get3StateValue(), wxCHK_UNCHECKED);
                             Click(dialog->FindWindow(wxID_OK), wxEVT_BUTTON);
                         },
                         [&] {
                             EXPECT_TRUE(dialog->IsModal()) << "789 is refused and the dialog stays";
                             EXPECT_EQ(m_answers.messages.size(), 1u);
                             Screenshot("chmod-dialog");
                             // A leading fourth digit is accepted, and this step closes the dialog
                             // with OK, which ends the modal loop.
                             numeric->SetValue(L"4755");
                             Click(dialog->FindWindow(wxID_OK), wxEVT_BUTTON);
                         },
                     });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_FALSE(dialog->IsRecursive());
    EXPECT_EQ(dialog->GetApplyScope(), 1) << "files only was chosen, then recursion switched off: still files only";
    CChmodLogic::States previous{};
    ASSERT_TRUE(CChmodDialog::ParsePermissionText(L"-rw-------", previous));
    // The number has no undecided digit left to fill from the file's previous rw-------, so it
    // comes back as typed.
    EXPECT_EQ(dialog->ComposePermissionText(&previous, false), L"4755");
    dialog->Destroy();

    // One file: the description names it and the recursion controls are hidden.
    dialog = new CChmodDialog;
    ASSERT_TRUE(dialog->Create(nullptr, 1, 0, L"a.txt", CChmodLogic::States{2, 2, 1, 2, 1, 1, 2, 1, 1}));
    EXPECT_FALSE(XRCCTRL(*dialog, "ID_RECURSE", wxCheckBox)->IsShown());
    // Read and write for the owner give 6, and read alone gives 4 for group and others. With no
    // undecided state the number is complete.
    EXPECT_EQ(XRCCTRL(*dialog, "ID_NUMERIC", wxTextCtrl)->GetValue(), L"644");
    EXPECT_NE(XRCCTRL(*dialog, "ID_DESC", wxStaticText)->GetLabel().Find(L"\"a.txt\""), wxNOT_FOUND);
    // A single step presses Cancel, which is enough to end the modal loop.
    EXPECT_EQ(Run(*dialog, {[&] { Click(dialog->FindWindow(wxID_CANCEL), wxEVT_BUTTON); }}), wxID_CANCEL);
    dialog->Destroy();
}

} // namespace

} // namespace remotetreeview_test
