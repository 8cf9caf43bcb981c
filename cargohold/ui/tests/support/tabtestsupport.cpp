/*
 * Drives tabs in tests with engines that answer from a script and a frame that records instead of
 * showing. The fixture installs an engine factory before any tab exists; creating a tab then runs
 * that factory, which notes the new engine under its tab so the test can script it. The registry,
 * the factories and the login cache are reached through shared access points, so TearDown has to
 * empty them for the next test.
 */
#include "tabtestsupport.h"

#include "commands.h"
#include "notification.h"
#include "state/logincache.h"

CScriptedEngine::~CScriptedEngine() {
    for (CNotification* notification : m_notifications)
        delete notification;
}

// Recording comes before the reply, so commandIds and given stay in step. With replies 5 and 7 and
// a default of 0, three commands return 5, 7 and 0. No notification is created and busy and
// connected stay as they are; the test sets those.
int CScriptedEngine::Command(const CCommand& command) {
    commandIds.push_back(command.GetId());
    given.emplace_back(command.Clone());
    // The id check is what makes the cast to CListCommand valid.
    if (command.GetId() == cmd_list)
        listPaths.push_back(static_cast<const CListCommand&>(command).GetPath().GetPath());
    if (replies.empty())
        return defaultReply;
    int const reply = replies.front();
    replies.pop_front();
    return reply;
}

// Ownership passes to the caller.
CNotification* CScriptedEngine::GetNextNotification() {
    if (m_notifications.empty())
        return nullptr;
    CNotification* const notification = m_notifications.front();
    m_notifications.pop_front();
    return notification;
}

// Returns 0 when found and 2 when not, in which case listing is left untouched. The key is the
// path alone, not the server.
int CScriptedEngine::CacheLookup(const CServerPath& path, CDirListing& listing) {
    auto const it = cache.find(path.GetPath());
    if (it == cache.end())
        return 2;
    listing = it->second;
    return 0;
}

std::string CScriptedEngine::Log() const {
    std::string log;
    for (int id : commandIds)
        log += (log.empty() ? "" : " ") + std::to_string(id);
    return log;
}

CRecordingFrame::~CRecordingFrame() = default;

// The frame owns what it is handed: the fields are copied first, then the notification is deleted,
// here and in the two methods below.
void CRecordingFrame::AddToLog(CLogmsgNotification* notification) {
    logTexts.push_back(notification->msg);
    logTypes.push_back(notification->msgType);
    delete notification;
}

void CRecordingFrame::QueueViewNotification(CNotification* notification) {
    queueNotificationIds.push_back(notification->GetID());
    delete notification;
}

void CRecordingFrame::AddAsyncRequest(CWharfsideEngine*, CAsyncRequestNotification* notification) {
    requestIds.push_back(notification->GetRequestID());
    delete notification;
}

int CRecordingFrame::AskAlreadyConnected(bool preselectOldTab, bool& newTab) {
    alreadyConnectedPreselect.push_back(preselectOldTab);
    newTab = alreadyConnectedNewTab;
    return alreadyConnectedAnswer;
}

CContextState* CRecordingFrame::CreateTab() {
    CContextState* const state = CContextStateRegistry::Get().CreateContext(this);
    // The tab gets its engine before it is made current.
    state->CreateEngine();
    CContextStateRegistry::Get().SetCurrentContext(state);
    return state;
}

void CRecordingHandler::HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                                         const void*) {
    // Recorded before the action runs, so the action already finds this event in the list, and
    // events it causes here come after it.
    events.push_back({state, kind, data});
    if (action)
        action(state, kind);
}

int CRecordingHandler::Count(t_state_notification kind) const {
    int count = 0;
    for (const StateEvent& event : events)
        count += event.kind == kind;
    return count;
}

void CTabTest::SetUp() {
    CSettingsTest::SetUp();
    CreateOptions();
    // The factory captures this fixture, so it must not stay installed after the test.
    CContextState::SetEngineFactory([this](CContextState& state) {
        auto engine = std::make_unique<CScriptedEngine>();
        // The tab will own the engine; the map only keeps a pointer to it.
        m_engines[&state] = engine.get();
        return engine;
    });
}

void CTabTest::TearDown() {
    // The tabs go first, and the pointers in m_engines must not be used after this.
    CContextStateRegistry::Get().DestroyAllContexts();
    CContextState::SetEngineFactory({});
    CLoginCache::Get().Clear();
    CLoginCache::SetPromptFactory({});
    m_engines.clear();
    CSettingsTest::TearDown();
}

CContextState* CTabTest::NewTab() {
    return m_frame.CreateTab();
}

CScriptedEngine& CTabTest::EngineOf(CContextState* state) {
    // Throws std::out_of_range for a tab whose engine did not come from this fixture's factory.
    return *m_engines.at(state);
}

CServerRecord MakeServer(const wxString& host, unsigned int port, const wxString& user, const wxString& pass) {
    CServerRecord server(FTP, DEFAULT, host, port, user, pass);
    return server;
}
