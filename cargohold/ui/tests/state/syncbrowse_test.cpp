/*
 * Checks synchronized browsing in a tab's state, where a directory change on one side is carried
 * over to the other. The fixture builds a local tree, installs a reporter that answers questions
 * with a preset value, and opens a connected tab on a scripted engine. A change that can be
 * followed is left pending: the test sees the requested path in the engine's listPaths, then
 * delivers a listing through SetRemoteDir or ends the wait with ListingFailed. Changes that cannot
 * be followed lead to a question or a message, which the reporter records.
 */
#include "app/messagebox.h"
#include "commands.h"
#include "state/commandqueue.h"
#include "state/state.h"
#include "tabtestsupport.h"

#include <filesystem>

namespace syncbrowse_test {

namespace {

// Answers every question with the answer set and records questions and messages in order.
class CAnsweringReporter : public CMessageBoxReporter {
public:
    void ShowMessageBox(const wxString& text, const wxString& caption, MessageIcon icon) override {
        messages.push_back({text, caption, icon});
    }
    bool AskYesNo(const wxString& text, const wxString& caption) override {
        // A question comes without an icon; information only fills the field of the shared record
        // type.
        questions.push_back({text, caption, MessageIcon::information});
        return answer;
    }
    // Holds for every question until a test changes it, and starts as No.
    bool answer = false;
    std::vector<ShownMessage> questions;
    std::vector<ShownMessage> messages;
};

// The listing has no entries, as these tests depend only on its path. They pass the pointer
// straight to SetRemoteDir and don't delete it.
CDirListing* MakeListing(const wxString& path, bool failed = false) {
    auto* listing = new CDirListing;
    listing->m_path = CServerPath(path);
    listing->m_failed = failed;
    listing->Assign(std::vector<CDirentry>());
    return listing;
}

// A connected tab whose engine answers every command at once, a local tree data/project/img below a
// private folder, and synchronized browsing started at local data/project/ and remote /srv/project.
class SyncBrowseTest : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        // Comes after the base class's set-up, and TearDown undoes it before the base class's own.
        // The reporter is a member of this fixture and must not stay installed once the fixture is
        // gone.
        SetMessageReporter(&m_answers);
        m_root = m_temp.Path() + "/local/";
        std::filesystem::create_directories(m_root + "data/project/img");
        // Differs from data/project only in case, for the test on comparing last segments. Where
        // the file system ignores case, the directory already exists and the call does nothing.
        std::filesystem::create_directories(m_root + "data/Project");
        FreshTab();
    }
    // A new current tab, connected, showing /srv/project.
    void FreshTab() {
        m_state = NewTab();
        ASSERT_TRUE(m_state->Connect(MakeServer(), CServerPath(L"/srv/project")));
        // The scripted engine answers the connect at once, without the operation notice that marks it done.
        m_state->SetSuccessfulConnect();
        ASSERT_TRUE(m_state->SetRemoteDir(MakeListing(L"/srv/project")));
        // Connecting and the first listing may leave records behind. Clearing them lets the tests
        // compare exact counts of what they cause themselves.
        Engine().listPaths.clear();
        m_answers.questions.clear();
        m_answers.messages.clear();
    }
    void TearDown() override {
        SetMessageReporter(&m_reporter);
        CTabTest::TearDown();
    }

    // Looked up from m_state on each call, so it follows when FreshTab switches to a new tab.
    CScriptedEngine& Engine() { return EngineOf(m_state); }
    wxString Local(const std::string& relative) { return wxString::FromUTF8(m_root + relative); }
    // The local directory is set first, while synchronized browsing is still off. The other way
    // round, the change would itself be turned into a remote listing. No remote root is given, so
    // the directory listed last, /srv/project, serves as one.
    void StartAt(const std::string& localDir) {
        ASSERT_TRUE(m_state->SetLocalDir(Local(localDir)));
        ASSERT_TRUE(m_state->SetSyncBrowse(true));
    }

    CAnsweringReporter m_answers;
    std::string m_root;
    CContextState* m_state = nullptr;
};

TEST_F(SyncBrowseTest, RootsDropTheirCommonTailAndARemoteChangeCarriesTheLocalSide) {
    StartAt("data/project");
    // data/project and /srv/project both end in "project", so that segment is dropped from each.
    // The next ones, data and srv, differ, and the roots stay there.
    EXPECT_EQ(m_state->GetSyncLocalRoot().GetPath(), Local("data/"));
    EXPECT_EQ(m_state->GetSyncRemoteRoot().GetPath(), L"/srv");

    // The call only asks for the listing. The local side moves when a listing arrives, so a failed
    // one can't leave the two sides apart.
    ASSERT_TRUE(m_state->ChangeRemoteDir(CServerPath(L"/srv/project"), L"img"));
    EXPECT_TRUE(m_state->IsSyncBrowsePending());
    EXPECT_EQ(m_state->GetLocalDir().GetPath(), Local("data/project/")) << "the local side waits for the listing";
    ASSERT_TRUE(m_state->SetRemoteDir(MakeListing(L"/srv/project/img")));
    EXPECT_FALSE(m_state->IsSyncBrowsePending());
    EXPECT_EQ(m_state->GetLocalDir().GetPath(), Local("data/project/img/"));
    EXPECT_TRUE(m_answers.questions.empty());
    EXPECT_TRUE(m_answers.messages.empty());

    // The mappings both ways, the root itself and paths outside.
    EXPECT_EQ(m_state->GetSynchronizedLocalDir(CServerPath(L"/srv")).GetPath(), Local("data/"));
    EXPECT_EQ(m_state->GetSynchronizedRemoteDir(CLocalPathName(Local("data/project/img/"))).GetPath(),
              L"/srv/project/img");
    EXPECT_TRUE(m_state->GetSynchronizedLocalDir(CServerPath(L"/var/project")).IsEmpty());
    EXPECT_TRUE(m_state->GetSynchronizedRemoteDir(CLocalPathName(L"/")).IsEmpty());
}

TEST_F(SyncBrowseTest, LastSegmentsDifferingInCaseAreNotShortened) {
    // "Project" and "project" count as different names, so nothing is dropped and both roots are
    // the starting directories themselves.
    StartAt("data/Project");
    EXPECT_EQ(m_state->GetSyncLocalRoot().GetPath(), Local("data/Project/"));
    EXPECT_EQ(m_state->GetSyncRemoteRoot().GetPath(), L"/srv/project");
}

TEST_F(SyncBrowseTest, RemoteTargetsThatCannotBeFollowedAsk) {
    struct Row {
        const char* what;
        const wchar_t* path;
        const wchar_t* subdir;
        bool answer;
        bool result;
        const char* question; // beginning of the question
        bool syncAfter;
        const wchar_t* listed; // list command queued, or null
    };
    // The local tree has no data/project/missing, which makes the last two rows ask. With Yes, the
    // recorded path is the parent /srv/project, without the subdirectory. For these rows only the
    // opening quote of the question is compared.
    const Row rows[] = {
        {"outside the root, No", L"/var", L"", false, false, "The remote directory '/var' is not below", true, nullptr},
        {"outside the root, Yes", L"/var", L"", true, true, "The remote directory '/var' is not below", false, L"/var"},
        {"no local counterpart, No", L"/srv/project", L"missing", false, false, "'", true, nullptr},
        {"no local counterpart, Yes", L"/srv/project", L"missing", true, true, "'", false, L"/srv/project"},
    };
    for (const Row& row : rows) {
        // Every row needs its own tab, because answering Yes switches synchronized browsing off
        // and would change the start of the next row.
        FreshTab();
        StartAt("data/project");
        m_answers.answer = row.answer;
        EXPECT_EQ(m_state->ChangeRemoteDir(CServerPath(row.path), row.subdir), row.result) << row.what;
        ASSERT_EQ(m_answers.questions.size(), 1u) << row.what;
        EXPECT_TRUE(m_answers.questions[0].text.StartsWith(row.question))
            << row.what << ": " << m_answers.questions[0].text;
        EXPECT_EQ(m_answers.questions[0].caption, L"Synchronized browsing") << row.what;
        EXPECT_EQ(m_state->GetSyncBrowse(), row.syncAfter) << row.what;
        EXPECT_FALSE(m_state->IsSyncBrowsePending()) << row.what;
        if (row.listed) {
            ASSERT_EQ(Engine().listPaths.size(), 1u) << row.what;
            EXPECT_EQ(Engine().listPaths[0], row.listed) << row.what;
        } else {
            EXPECT_TRUE(Engine().listPaths.empty()) << row.what;
        }
    }
}

TEST_F(SyncBrowseTest, ALocalChangeIsTurnedIntoARemoteListingAndWaitsForIt) {
    StartAt("data/project");
    // True here means the change was accepted, not that it has happened: the local directory is
    // still data/project/ until the remote listing comes in.
    ASSERT_TRUE(m_state->SetLocalDir(Local("data/project/img")));
    ASSERT_EQ(Engine().listPaths.size(), 1u);
    EXPECT_EQ(Engine().listPaths[0], L"/srv/project/img");
    EXPECT_EQ(m_state->GetLocalDir().GetPath(), Local("data/project/"));

    // While that listing is pending, a further local change is refused with a message and lists nothing.
    EXPECT_FALSE(m_state->SetLocalDir(Local("data")));
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0].text,
              L"Cannot change directory, there already is a synchronized browsing operation in progress.");
    EXPECT_EQ(Engine().listPaths.size(), 1u);

    // A failed listing leaves the local side where it was and ends the wait.
    m_state->ListingFailed(WH_REPLY_ERROR);
    EXPECT_FALSE(m_state->IsSyncBrowsePending());
    EXPECT_EQ(m_state->GetLocalDir().GetPath(), Local("data/project/"));
    EXPECT_TRUE(m_state->GetSyncBrowse());

    // A local directory outside the local root asks; Yes switches off and changes plainly.
    m_answers.answer = true;
    // The temporary folder lies above the local root data/, so it has no remote counterpart. The
    // count of listings stays at one because the plain local change asks the server for nothing.
    ASSERT_TRUE(m_state->SetLocalDir(wxString::FromUTF8(m_temp.Path())));
    EXPECT_FALSE(m_state->GetSyncBrowse());
    EXPECT_EQ(m_answers.questions.size(), 1u);
    EXPECT_EQ(Engine().listPaths.size(), 1u);
}

TEST_F(SyncBrowseTest, ABusyTabRefusesRemoteChangesAndAsksForLocalOnes) {
    StartAt("data/project");
    // With this reply a command counts as started but not finished, so the NOOP queued next keeps
    // the tab busy for the rest of the test.
    Engine().defaultReply = WH_REPLY_WOULDBLOCK;
    ASSERT_TRUE(m_state->GetCommandQueue());
    m_state->GetCommandQueue()->QueueCommand(new CRawCommand(L"NOOP"));
    ASSERT_FALSE(m_state->IsRemoteIdle());

    EXPECT_FALSE(m_state->ChangeRemoteDir(CServerPath(L"/srv/project"), L"img"));
    ASSERT_EQ(m_answers.messages.size(), 1u);
    EXPECT_EQ(m_answers.messages[0].icon, MessageIcon::warning);
    // The last argument lets the change through although the tab is busy; without it the same call
    // was refused just above with a warning.
    EXPECT_TRUE(m_state->ChangeRemoteDir(CServerPath(L"/srv/project"), L"img", 0, true)) << "ignore busy";
    EXPECT_TRUE(m_state->IsSyncBrowsePending());
}

TEST_F(SyncBrowseTest, LocalChangeOfABusyTabAsks) {
    StartAt("data/project");
    Engine().defaultReply = WH_REPLY_WOULDBLOCK;
    m_state->GetCommandQueue()->QueueCommand(new CRawCommand(L"NOOP"));
    m_answers.answer = false;
    // No refuses the change and keeps synchronized browsing on. Yes, further down, switches it off
    // and moves the local side at once, though the tab is still busy. Each attempt asks once,
    // which makes two questions.
    EXPECT_FALSE(m_state->SetLocalDir(Local("data/project/img")));
    EXPECT_TRUE(m_state->GetSyncBrowse());
    m_answers.answer = true;
    EXPECT_TRUE(m_state->SetLocalDir(Local("data/project/img")));
    EXPECT_FALSE(m_state->GetSyncBrowse());
    EXPECT_EQ(m_state->GetLocalDir().GetPath(), Local("data/project/img/"));
    EXPECT_EQ(m_answers.questions.size(), 2u);
}

TEST_F(SyncBrowseTest, StartingWithAStoredRemoteRootAndWithoutAnyListing) {
    // Without a listing and without a root: announced, stays off.
    m_state->SetRemoteDir(nullptr);
    CRecordingHandler listener(m_state);
    m_state->RegisterHandler(&listener, STATENOTIFY_SYNC_BROWSE);
    EXPECT_FALSE(m_state->SetSyncBrowse(true));
    // Handlers are notified even though the state didn't change, so a control that already shows
    // it as on can go back to off.
    EXPECT_EQ(listener.Count(STATENOTIFY_SYNC_BROWSE), 1);
    EXPECT_FALSE(m_state->GetSyncBrowse());

    // A bookmark's stored root: the first listing of it moves the local side.
    ASSERT_TRUE(m_state->SetLocalDir(Local("data/project/img")));
    // Both sides end in project/img, so two segments are dropped and the remote root becomes /srv.
    // The wait for a listing begins at once, without a ChangeRemoteDir call.
    EXPECT_TRUE(m_state->SetSyncBrowse(true, CServerPath(L"/srv/project/img")));
    EXPECT_TRUE(m_state->IsSyncBrowsePending());
    EXPECT_EQ(m_state->GetSyncRemoteRoot().GetPath(), L"/srv");
    // The listing need not be of the stored directory itself: /srv/project is below /srv and maps
    // to data/project/.
    ASSERT_TRUE(m_state->SetRemoteDir(MakeListing(L"/srv/project")));
    EXPECT_EQ(m_state->GetLocalDir().GetPath(), Local("data/project/"));

    // A listing outside the root switches off with a message.
    ASSERT_TRUE(m_state->ChangeRemoteDir(CServerPath(L"/srv/project"), L"img"));
    // The listing that arrives is not the one asked for. /other isn't below /srv, so there is no
    // local directory to move to; this time a message is shown and no question asked.
    ASSERT_TRUE(m_state->SetRemoteDir(MakeListing(L"/other")));
    EXPECT_FALSE(m_state->GetSyncBrowse());
    ASSERT_FALSE(m_answers.messages.empty());
    EXPECT_TRUE(m_answers.messages.back().text.StartsWith(L"Current remote directory (/other) is not below"));
}

} // namespace

} // namespace syncbrowse_test
