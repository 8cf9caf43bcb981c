/*
 * Checks how a tab's state announces changes and how it starts work on its engine. Recording
 * handlers are registered on one state or globally on the registry; a change such as RefreshLocal
 * or SetServer dispatches a notification kind, and the test compares the recorded events. Table
 * tests cover the choice of the current tab, of the current listing and of the notices for local
 * entries. The connection tests use a scripted engine whose replies decide whether a command stays
 * pending or ends inside the call. The registry owns the tabs, so a tab's pointer is dead once it
 * is destroyed.
 */
#include "commands.h"
#include "notification.h"
#include "state/commandqueue.h"
#include "state/state.h"
#include "tabtestsupport.h"

#include <wx/filefn.h>

#include <sys/stat.h>

namespace state_test {

namespace {

class StateTest : public CTabTest {};

// Builds a listing with raw new and leaves it to SetRemoteDir, so a caller must hand it over
// exactly once. Entries are named f0, f1 and so on; in these tests their number is what tells one
// listing from another.
CDirListing* MakeListing(const wxString& path, bool failed = false, int entries = 0) {
    auto* listing = new CDirListing;
    listing->m_path = CServerPath(path);
    listing->m_failed = failed;
    std::vector<CDirentry> list(entries);
    for (int i = 0; i < entries; ++i)
        list[i].name = wxString::Format(L"f%d", i);
    listing->Assign(list);
    return listing;
}

// A state accepts a handler only if it was bound to that same state; the unbound one and the one
// bound to the other tab are ignored without an error. A repeated registration neither adds a
// second node nor changes the flags.
TEST_F(StateTest, RegistrationNeedsTheBoundStateAndKeepsTheFirstFlags) {
    CContextState* state = NewTab();
    CContextState* other = NewTab();
    CRecordingHandler unbound;         // global only
    CRecordingHandler boundElsewhere(other);
    CRecordingHandler bound(state);
    state->RegisterHandler(&unbound, STATENOTIFY_LOCAL_DIR, false);
    state->RegisterHandler(&boundElsewhere, STATENOTIFY_LOCAL_DIR, false);
    state->RegisterHandler(&bound, STATENOTIFY_LOCAL_DIR, true);
    state->RegisterHandler(&bound, STATENOTIFY_LOCAL_DIR, false); // second registration: ignored

    state->BlockHandlers(STATENOTIFY_LOCAL_DIR);
    state->RefreshLocal();
    EXPECT_TRUE(unbound.events.empty());
    EXPECT_TRUE(boundElsewhere.events.empty());
    EXPECT_TRUE(bound.events.empty()) << "the first registration was blockable";

    // STATENOTIFY_NONE names no single kind: here it lifts the block on local directory notices,
    // and in the UnregisterHandler call below it takes the handler off both lists it is on.
    state->UnblockHandlers(STATENOTIFY_NONE);
    state->RefreshLocal();
    EXPECT_EQ(bound.Count(STATENOTIFY_LOCAL_DIR), 1) << "one node only";

    state->RegisterHandler(&bound, STATENOTIFY_LOCAL_DIR_ENTRY);
    state->UnregisterHandler(&bound, STATENOTIFY_NONE);
    state->RefreshLocal();
    state->RefreshLocalSubtree(CLocalPathName(L"/a/b/"));
    EXPECT_EQ(bound.events.size(), 1u) << "kind 0 removes the handler from every list";
}

// Who hears a notification while its kind is blocked or not, and which tab it comes from.
TEST_F(StateTest, DispatchTable) {
    CContextState* front = NewTab();
    CContextState* back = NewTab();
    CContextStateRegistry::Get().SetCurrentContext(front);
    CContextStateRegistry& registry = CContextStateRegistry::Get();

    struct Listener {
        const char* what;
        bool onState; // registered on the state (front) or globally
        bool blockable;
        // Matters only for global registrations: such a handler hears a tab only while that tab is
        // the current one.
        bool currentOnly;
    };
    const Listener listeners[] = {
        {"state, blockable", true, true, false},
        {"state, not blockable", true, false, false},
        {"global, blockable", false, true, false},
        {"global, not blockable", false, false, false},
        {"global current-only", false, false, true},
    };
    std::vector<std::unique_ptr<CRecordingHandler>> handlers;
    for (const Listener& l : listeners) {
        handlers.push_back(std::make_unique<CRecordingHandler>(l.onState ? front : nullptr));
        if (l.onState)
            front->RegisterHandler(handlers.back().get(), STATENOTIFY_LOCAL_DIR, l.blockable);
        else
            registry.RegisterHandler(handlers.back().get(), STATENOTIFY_LOCAL_DIR, l.currentOnly, l.blockable);
    }

    struct Row {
        const char* what;
        CContextState* from;
        bool blocked;
        // The counts add up over the rows, because the handlers are not cleared. In the blocked
        // row the two blockable listeners stay at 1 while the other three rise to 2; in the
        // back-tab row only the two plain global ones rise, to 2 and 3.
        std::vector<int> heard; // per listener: events after this row
    };
    const Row rows[] = {
        {"front tab, not blocked", front, false, {1, 1, 1, 1, 1}},
        {"front tab, blocked", front, true, {1, 2, 1, 2, 2}},
        {"back tab: global ones only, current-only not", back, false, {1, 2, 2, 3, 2}},
    };
    for (const Row& row : rows) {
        if (row.blocked)
            row.from->BlockHandlers(STATENOTIFY_LOCAL_DIR);
        row.from->RefreshLocal();
        // Runs even when nothing was blocked, so each row starts with the kind open.
        row.from->UnblockHandlers(STATENOTIFY_LOCAL_DIR);
        for (size_t i = 0; i < handlers.size(); ++i)
            EXPECT_EQ(handlers[i]->Count(STATENOTIFY_LOCAL_DIR), row.heard[i]) << row.what << ": " << listeners[i].what;
    }
    for (const auto& h : handlers)
        for (const StateEvent& e : h->events)
            EXPECT_NE(e.state, nullptr);
}

TEST_F(StateTest, GlobalOnlyKindsAndCurrentOnlyServerNotices) {
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    CRecordingHandler everyTab;
    CRecordingHandler currentTab;
    CRecordingHandler queue;
    // The last two arguments are current-only and blockable. These registrations come before both
    // tabs, since a global handler needs no tab to exist.
    registry.RegisterHandler(&everyTab, STATENOTIFY_SERVER, false, false);
    registry.RegisterHandler(&currentTab, STATENOTIFY_SERVER, true, true);
    registry.RegisterHandler(&queue, STATENOTIFY_QUEUE_PROCESSING, false, false);

    CContextState* first = NewTab();
    CContextState* second = NewTab(); // now current
    CServerRecord const server = MakeServer();
    first->SetServer(&server);
    second->SetServer(&server);
    EXPECT_EQ(everyTab.Count(STATENOTIFY_SERVER), 2);
    ASSERT_EQ(currentTab.events.size(), 1u);
    EXPECT_EQ(currentTab.events[0].state, second);

    // This notice belongs to no tab, so the handler receives a null state and must not dereference
    // it.
    registry.NotifyGlobalHandlers(STATENOTIFY_QUEUE_PROCESSING);
    ASSERT_EQ(queue.events.size(), 1u);
    EXPECT_EQ(queue.events[0].state, nullptr);
}

// Destroying a tab: which becomes current, and what is announced.
TEST_F(StateTest, DestroyingStates) {
    struct Row {
        const char* what;
        int count;
        int current;
        int destroy;
        int expectedCurrent; // index in the original order, -1 none
        // Set when the destroyed tab was the current one, even if no tab is left to take over; the
        // announced state is then null.
        bool announcesCurrent;
    };
    const Row rows[] = {
        {"current in the middle: the following one", 3, 1, 1, 2, true},
        {"current and last: the previous one", 3, 2, 2, 1, true},
        {"the only one: none", 1, 0, 0, -1, true},
        {"before the current one: current stays", 3, 2, 0, 2, false},
        {"after the current one", 3, 0, 2, 0, false},
    };
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    for (const Row& row : rows) {
        std::vector<CContextState*> states;
        for (int i = 0; i < row.count; ++i)
            states.push_back(NewTab());
        registry.SetCurrentContext(states[row.current]);
        // Registered after the tabs exist and the current one is chosen, so the recorded events
        // come from DestroyContext alone.
        CRecordingHandler listener;
        registry.RegisterHandler(&listener, STATENOTIFY_CURRENT_CONTEXT, false, false);
        registry.RegisterHandler(&listener, STATENOTIFY_CONTEXT_REMOVED, false, false);

        registry.DestroyContext(states[row.destroy]);
        // With three tabs and index 1 both current and destroyed, states[2] takes over; with index
        // 2 nothing follows, so states[1] does.
        CContextState* const expected = row.expectedCurrent < 0 ? nullptr : states[row.expectedCurrent];
        EXPECT_EQ(registry.GetCurrentContext(), expected) << row.what;
        // The new current tab is announced before the removal, so a listener can move to it before
        // it hears that the old one goes.
        ASSERT_EQ(listener.events.size(), row.announcesCurrent ? 2u : 1u) << row.what;
        if (row.announcesCurrent) {
            EXPECT_EQ(listener.events[0].kind, STATENOTIFY_CURRENT_CONTEXT);
            EXPECT_EQ(listener.events[0].state, expected) << row.what;
        }
        EXPECT_EQ(listener.events.back().kind, STATENOTIFY_CONTEXT_REMOVED);
        EXPECT_EQ(listener.events.back().state, states[row.destroy]);
        // The listener leaves both lists first, otherwise the clean-up below would reach it too.
        registry.UnregisterHandler(&listener, STATENOTIFY_NONE);
        registry.DestroyAllContexts();
    }
}

TEST_F(StateTest, DestroyAllAnnouncesNoCurrentThenEachRemovalFromTheLast) {
    CContextStateRegistry& registry = CContextStateRegistry::Get();
    CContextState* a = NewTab();
    CContextState* b = NewTab();
    CRecordingHandler bound(a);
    a->RegisterHandler(&bound, STATENOTIFY_LOCAL_DIR);
    CRecordingHandler listener;
    registry.RegisterHandler(&listener, STATENOTIFY_CURRENT_CONTEXT, false, false);
    registry.RegisterHandler(&listener, STATENOTIFY_CONTEXT_REMOVED, false, false);
    registry.DestroyAllContexts();
    // Three events for two tabs: the current tab is set to none once, up front, and no surviving
    // tab is made current between the removals.
    ASSERT_EQ(listener.events.size(), 3u);
    EXPECT_EQ(listener.events[0].state, nullptr);
    EXPECT_EQ(listener.events[1].state, b);
    EXPECT_EQ(listener.events[2].state, a);
    EXPECT_EQ(bound.GetBoundState(), nullptr) << "a deleted state unbinds its handlers";
    EXPECT_EQ(registry.GetCurrentContext(), nullptr);
}

// Handlers that leave the list while it is dispatched: a removed one is not called, and nothing crashes.
TEST_F(StateTest, UnregisteringDuringDispatch) {
    CContextState* state = NewTab();
    CRecordingHandler first(state);
    CRecordingHandler second(state);
    auto third = std::make_unique<CRecordingHandler>(state);
    CRecordingHandler global;
    for (CRecordingHandler* h : {&first, &second, third.get()})
        state->RegisterHandler(h, STATENOTIFY_LOCAL_DIR);
    CContextStateRegistry::Get().RegisterHandler(&global, STATENOTIFY_LOCAL_DIR, false);

    // The actions run inside RefreshLocal, while the handler list is being walked. The first one
    // removes its own node and then destroys the third handler, whose node lies ahead in the walk,
    // so the walk must cope with both.
    first.action = [&](CContextState* s, t_state_notification kind) {
        s->UnregisterHandler(&first, kind); // itself
        third.reset();                      // another one, by destruction
    };
    // The state's own handlers are called before the global ones, so removing the global handler
    // here still comes in time to keep it silent.
    second.action = [&](CContextState*, t_state_notification kind) {
        CContextStateRegistry::Get().UnregisterHandler(&global, kind);
    };
    state->RefreshLocal();
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 1u);
    EXPECT_TRUE(global.events.empty());

    // Only the second handler is left. Its action removes the global handler again, so removing
    // one that is no longer registered has to be tolerated.
    state->RefreshLocal();
    EXPECT_EQ(first.events.size(), 1u);
    EXPECT_EQ(second.events.size(), 2u);
}

TEST_F(StateTest, BlockingFromInsideAHandlerAffectsTheLaterNodes) {
    CContextState* state = NewTab();
    CRecordingHandler blocker(state);
    CRecordingHandler later(state);
    // Handlers are called in registration order, and the block is checked at each node rather than
    // once at the start. The blocker has to be registered first for its block to reach the later
    // one.
    state->RegisterHandler(&blocker, STATENOTIFY_LOCAL_DIR, false);
    state->RegisterHandler(&later, STATENOTIFY_LOCAL_DIR, true);
    blocker.action = [](CContextState* s, t_state_notification kind) { s->BlockHandlers(kind); };
    state->RefreshLocal();
    EXPECT_EQ(blocker.events.size(), 1u);
    EXPECT_TRUE(later.events.empty());
}

TEST_F(StateTest, ServerTitleAndLastServer) {
    CContextState* state = NewTab();
    CRecordingHandler listener;
    CContextStateRegistry::Get().RegisterHandler(&listener, STATENOTIFY_SERVER, false, false);
    CContextStateRegistry::Get().RegisterHandler(&listener, STATENOTIFY_REMOTE_DIR, false, false);
    EXPECT_EQ(state->GetTitle(), L"Not connected");

    CServerRecord named = MakeServer(L"example.test", 2121);
    named.SetName(L"Work");
    state->SetServer(&named);
    EXPECT_EQ(state->GetTitle(), L"Work - " + named.FormatServer());
    state->SetRemoteDir(MakeListing(L"/pub"));
    EXPECT_EQ(state->GetLastPath().GetPath(), L"/pub");

    // The same server, name and connection limit: nothing at all happens.
    listener.events.clear();
    CServerRecord same = named;
    state->SetServer(&same);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_TRUE(state->GetRemoteListing());

    // Another name: the listing goes, the title changes.
    same.SetName(L"Home");
    state->SetServer(&same);
    EXPECT_FALSE(state->GetRemoteListing());
    EXPECT_EQ(listener.Count(STATENOTIFY_REMOTE_DIR), 1);
    EXPECT_EQ(listener.Count(STATENOTIFY_SERVER), 1);
    // The name is no part of server equality: renaming drops the listing, yet the last path stays
    // with the same server.
    EXPECT_EQ(state->GetLastPath().GetPath(), L"/pub") << "an equal server keeps the last path";

    CServerRecord other = MakeServer(L"other.test");
    state->SetServer(&other);
    EXPECT_TRUE(state->GetLastPath().IsEmpty()) << "another server forgets the last path";
    EXPECT_EQ(state->GetTitle(), other.FormatServer());

    // Setting null resets the title, but the last server survives; a reconnect relies on that.
    state->SetServer(nullptr);
    EXPECT_EQ(state->GetTitle(), L"Not connected");
    EXPECT_EQ(state->GetLastServer(), other);
    CContextStateRegistry::Get().UnregisterHandler(&listener, STATENOTIFY_NONE);
}

// Which listing becomes current, and what is announced.
TEST_F(StateTest, SetRemoteDirRules) {
    struct Row {
        const char* what;
        const wchar_t* path; // null: no listing
        bool failed;
        bool modified;
        bool result;
        // The numbers tell which listing survived: 2 is the starting one, 3 a new one, 0 a failed
        // one. A failed listing of "/shown" brings 0 entries, so 2 afterwards proves that the old
        // listing was kept.
        int entriesAfter; // entries of the current listing afterwards; -1 none
        t_state_notification announced; // STATENOTIFY_NONE: nothing
    };
    // Each row starts from the current listing "/shown" with two entries.
    const Row rows[] = {
        {"a new listing replaces it", L"/next", false, false, true, 3, STATENOTIFY_REMOTE_DIR},
        {"a failed listing of the shown directory keeps it", L"/shown", true, false, true, 2, STATENOTIFY_NONE},
        {"a failed listing of another directory becomes current", L"/next", true, false, true, 0,
         STATENOTIFY_REMOTE_DIR},
        {"a modified listing of the shown directory updates it", L"/shown", false, true, true, 3,
         STATENOTIFY_REMOTE_DIR_UPDATED},
        {"a modified listing of another directory is dropped", L"/next", false, true, true, 2, STATENOTIFY_NONE},
        {"a failed modified listing is dropped", L"/shown", true, true, true, 2, STATENOTIFY_NONE},
        {"no listing clears it", nullptr, false, false, true, -1, STATENOTIFY_REMOTE_DIR},
        {"no modified listing is refused", nullptr, false, true, false, 2, STATENOTIFY_NONE},
    };
    for (const Row& row : rows) {
        CContextState* state = NewTab();
        state->SetRemoteDir(MakeListing(L"/shown", false, 2));
        CRecordingHandler listener(state);
        state->RegisterHandler(&listener, STATENOTIFY_REMOTE_DIR);
        state->RegisterHandler(&listener, STATENOTIFY_REMOTE_DIR_UPDATED);

        CDirListing* listing = row.path ? MakeListing(row.path, row.failed, row.failed ? 0 : 3) : nullptr;
        // False comes back in a single row, a modified update without a listing. A dropped listing
        // still counts as success, so the result does not tell whether the shown listing changed.
        EXPECT_EQ(state->SetRemoteDir(listing, row.modified), row.result) << row.what;
        auto const current = state->GetRemoteListing();
        EXPECT_EQ(current ? static_cast<int>(current->GetEntryCount()) : -1, row.entriesAfter) << row.what;
        if (row.announced == STATENOTIFY_NONE)
            EXPECT_TRUE(listener.events.empty()) << row.what;
        else {
            ASSERT_EQ(listener.events.size(), 1u) << row.what;
            EXPECT_EQ(listener.events[0].kind, row.announced) << row.what;
        }
        // The listener is still registered when its tab is destroyed. The state unbinds it, so its
        // own destruction at the end of the row finds no tab to leave.
        CContextStateRegistry::Get().DestroyContext(state);
    }
}

TEST_F(StateTest, LocalEntryNotices) {
    CContextState* state = NewTab();
    CTempDir temp;
    wxString const local = wxString::FromUTF8(temp.Path()) + L"/";
    ASSERT_TRUE(state->SetLocalDir(local));
    EXPECT_EQ(state->GetLocalDir().GetPath(), local);
    CRecordingHandler listener(state);
    state->RegisterHandler(&listener, STATENOTIFY_LOCAL_DIR_ENTRY);

    struct Row {
        const char* what;
        wxString path;
        bool subtree; // RefreshLocalSubtree, else RefreshLocalFile
        // The expected data is a bare name directly inside the local directory. For a subtree it
        // is the first part below it, so "a/b/c/" yields "a"; a single refreshed file deeper down,
        // "sub/file.txt", yields nothing.
        const wchar_t* expected; // null: nothing
    };
    const Row rows[] = {
        {"a file directly in it", local + L"file.txt", false, L"file.txt"},
        {"a subdirectory directly in it", local + L"sub/", false, L"sub"},
        {"a file elsewhere", L"/elsewhere/file.txt", false, nullptr},
        {"a file deeper down", local + L"sub/file.txt", false, nullptr},
        {"a created directory deep below", local + L"a/b/c/", true, L"a"},
        {"the local directory itself", local, true, nullptr},
        {"a created directory elsewhere", L"/elsewhere/a/", true, nullptr},
    };
    for (const Row& row : rows) {
        listener.events.clear();
        if (row.subtree)
            state->RefreshLocalSubtree(CLocalPathName(row.path));
        else
            state->RefreshLocalFile(row.path);
        if (!row.expected)
            EXPECT_TRUE(listener.events.empty()) << row.what;
        else {
            ASSERT_EQ(listener.events.size(), 1u) << row.what;
            EXPECT_EQ(listener.events[0].data, row.expected) << row.what;
        }
    }

    wxString error;
    // A failed change gives a reason and leaves the former directory in place.
    EXPECT_FALSE(state->SetLocalDir(L"missing", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(state->GetLocalDir().GetPath(), local);
}

TEST_F(StateTest, ConnectionOperationsRefuseByResult) {
    // CreateContext makes a tab without an engine, unlike NewTab, whose engine the other tests use
    // at once. The four calls below must then refuse by returning false.
    CContextState* state = CContextStateRegistry::Get().CreateContext(&m_frame);
    CServerRecord const server = MakeServer();
    EXPECT_FALSE(state->Connect(server, CServerPath())) << "no engine";
    EXPECT_FALSE(state->Disconnect()) << "no engine";
    EXPECT_FALSE(state->RefreshRemote());
    EXPECT_FALSE(state->ChangeRemoteDir(CServerPath(L"/")));

    ASSERT_TRUE(state->CreateEngine());
    CScriptedEngine& engine = EngineOf(state);
    EXPECT_TRUE(state->Disconnect()) << "nothing to do without a server";
    EXPECT_TRUE(engine.commandIds.empty());

    engine.defaultReply = WH_REPLY_WOULDBLOCK;
    EXPECT_TRUE(state->Connect(server, CServerPath(L"/pub")));
    EXPECT_EQ(engine.Log(), "1");
    // The tab already counts as connected while the connect is still pending. Being idle is a
    // separate question, and it is what makes Disconnect and RefreshRemote refuse.
    EXPECT_TRUE(state->IsRemoteConnected());
    EXPECT_FALSE(state->IsRemoteIdle());
    EXPECT_FALSE(state->Disconnect()) << "busy";
    EXPECT_FALSE(state->RefreshRemote()) << "busy";
}

TEST_F(StateTest, KeptSecurityDetailsReplaceEachOther) {
    CContextState* state = NewTab();
    const CCertificateNotification* certificate = nullptr;
    const CSftpEncryptionNotification* sftp = nullptr;
    EXPECT_FALSE(state->GetCertificateInfo(certificate));

    CSftpEncryptionNotification details;
    details.cipherClientToServer = L"aes256-ctr";
    state->SetSftpEncryptionInfo(details);
    ASSERT_TRUE(state->GetSftpEncryptionInfo(sftp));
    EXPECT_EQ(sftp->cipherClientToServer, L"aes256-ctr");

    // A state keeps details of one kind at a time, so storing the certificate drops the SFTP
    // details. The getter then also sets the caller's old pointer to null, so it cannot go on
    // using the former details.
    state->SetCertificateInfo(CCertificateNotification(L"host", 990, L"cipher", L"mac", {}));
    EXPECT_TRUE(state->GetCertificateInfo(certificate));
    EXPECT_EQ(certificate->GetPort(), 990);
    EXPECT_FALSE(state->GetSftpEncryptionInfo(sftp));
    EXPECT_EQ(sftp, nullptr);
}

} // namespace

namespace {

// Connecting a tab that still works on something cancels that first; the new connect and its list follow.
TEST_F(StateTest, ConnectingABusyTabCancelsItsWorkFirst) {
    CContextState* state = NewTab();
    CScriptedEngine& engine = EngineOf(state);
    engine.defaultReply = WH_REPLY_WOULDBLOCK;
    state->ChangeRemoteDir(CServerPath(L"/a")); // no server: refused
    EXPECT_EQ(engine.Log(), "");
    CServerRecord const first = MakeServer(L"first.test");
    ASSERT_TRUE(state->Connect(first, CServerPath(L"/pub")));
    EXPECT_EQ(engine.Log(), "1");

    // Prepared replies are used up before defaultReply applies: the cancel gets OK, and the new
    // connect after it gets WH_REPLY_WOULDBLOCK and stays pending.
    engine.replies = {WH_REPLY_OK}; // the cancel ends at once
    CServerRecord const second = MakeServer(L"second.test");
    ASSERT_TRUE(state->Connect(second, CServerPath(L"/srv")));
    EXPECT_EQ(engine.Log(), "1 3 1") << "cancel, then the new connect";
    EXPECT_EQ(state->GetServer()->GetHost(), L"second.test");
    // The first connect and its listing have left the queue; had they stayed, the count would be
    // above two.
    EXPECT_EQ(state->GetCommandQueue()->GetQueuedCount(), 2u) << "the new connect and its list";
}

// A connect the engine refuses at once (a protocol or proxy it cannot use) leaves the tab without a server, so
// the next connect does not ask whether to leave a connection that is not there.
TEST_F(StateTest, AConnectRefusedAtOnceLeavesNoServer) {
    CContextState* state = NewTab();
    CScriptedEngine& engine = EngineOf(state);
    // Answers the connect inside the call. A listing sent after it would get the default reply
    // below and show as a second number in the log.
    engine.replies = {WH_REPLY_CRITICALERROR | WH_REPLY_ERROR};
    engine.defaultReply = WH_REPLY_NOTCONNECTED | WH_REPLY_ERROR;
    // True does not mean connected: the refusal shows in the cleared server, not in this result.
    EXPECT_TRUE(state->Connect(MakeServer(L"refused.test"), CServerPath(L"/pub")));
    EXPECT_EQ(engine.Log(), "1") << "no listing after the refused connect";
    EXPECT_FALSE(state->IsRemoteConnected());
    EXPECT_EQ(state->GetServer(), nullptr);
    EXPECT_TRUE(state->IsRemoteIdle());
}

} // namespace

} // namespace state_test
