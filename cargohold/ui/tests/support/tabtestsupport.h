#ifndef CARGOHOLD_UI_TESTS_TABTESTSUPPORT_H
#define CARGOHOLD_UI_TESTS_TABTESTSUPPORT_H

#include "directorylisting.h"
#include "state/mainframeservices.h"
#include "state/state.h"
#include "state/tabengine.h"
#include "uitestsupport.h"

#include <wx/object.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CCommand;

// An engine that answers commands from a script: each Command takes the next reply (defaultReply when the
// script is empty) and is recorded by id; notifications are handed out in the order they were pushed.
class CScriptedEngine final : public CTabEngine {
public:
    int Command(const CCommand& command) override;
    bool IsBusy() const override { return busy; }
    bool IsConnected() const override { return connected; }
    CNotification* GetNextNotification() override;
    int CacheLookup(const CServerPath& path, CDirListing& listing) override;
    const wxObject* GetEventSource() const override { return &m_source; }
    CWharfsideEngine* GetEngine() override { return nullptr; }

    ~CScriptedEngine() override;
    void Push(CNotification* notification) { m_notifications.push_back(notification); }
    // The ids of the commands given so far, e.g. "1 4 2".
    std::string Log() const;

    std::deque<int> replies;
    int defaultReply = 0;
    bool busy = false;
    bool connected = false;
    std::vector<int> commandIds;
    std::vector<wxString> listPaths; // path of each list command
    std::map<wxString, CDirListing> cache;
    // A copy of every command given, in order.
    std::vector<std::shared_ptr<CCommand>> given;

private:
    std::deque<CNotification*> m_notifications;
    wxObject m_source;
};

// The main frame's services, recorded.
class CRecordingFrame final : public CMainFrameServices {
public:
    ~CRecordingFrame() override;
    void SetFrameTitle(const wxString& title) override { titles.push_back(title); }
    void AddToLog(CLogmsgNotification* notification) override;
    void HighlightLogPage() override { ++highlights; }
    void FlashLed(int direction) override { leds.push_back(direction); }
    void Bell() override { ++bells; }
    void QueueViewNotification(CNotification* notification) override;
    wxEvtHandler* GetQueueViewEventHandler() override { return queueView; }
    bool IsQueueProcessing() override { return queueProcessing; }
    void AddAsyncRequest(CWharfsideEngine* engine, CAsyncRequestNotification* notification) override;
    int AskAlreadyConnected(bool preselectOldTab, bool& newTab) override;
    CContextState* CreateTab() override;
    void ShowFrame() override { ++shown; }
    CQueueTarget* GetQueueTarget() override { return queueTarget; }

    std::vector<wxString> titles;
    std::vector<wxString> logTexts;
    std::vector<int> logTypes;
    int highlights = 0;
    std::vector<int> leds;
    int bells = 0;
    std::vector<int> queueNotificationIds;
    std::vector<int> requestIds;
    wxEvtHandler* queueView = nullptr;
    CQueueTarget* queueTarget = nullptr;
    bool queueProcessing = false;
    int shown = 0;
    // The already-connected dialog: its answer and choice; the preselection it was given.
    int alreadyConnectedAnswer = 0;
    bool alreadyConnectedNewTab = false;
    std::vector<bool> alreadyConnectedPreselect;
};

struct StateEvent {
    CContextState* state;
    t_state_notification kind;
    wxString data;
};

// Records what it hears; action, when set, runs after recording.
class CRecordingHandler final : public CStateEventHandler {
public:
    explicit CRecordingHandler(CContextState* state = nullptr) : CStateEventHandler(state) {}
    void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                          const void* data2) override;
    int Count(t_state_notification kind) const;

    std::vector<StateEvent> events;
    std::function<void(CContextState*, t_state_notification)> action;
};

// Options in a private home, tabs whose engines are scripted, the recording frame as their frame; every tab,
// handler registration and cached login is gone after each test.
class CTabTest : public CSettingsTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A registered tab with its scripted engine, made current.
    CContextState* NewTab();
    CScriptedEngine& EngineOf(CContextState* state);

    CRecordingFrame m_frame;
    std::map<CContextState*, CScriptedEngine*> m_engines;
};

// An FTP server record for host:port with a user and password.
CServerRecord MakeServer(const wxString& host = L"127.0.0.1", unsigned int port = 21, const wxString& user = L"user",
                         const wxString& pass = L"secret");

#endif
