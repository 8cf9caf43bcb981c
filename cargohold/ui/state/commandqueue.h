#ifndef CARGOHOLD_UI_COMMANDQUEUE_H
#define CARGOHOLD_UI_COMMANDQUEUE_H

#include <wx/event.h>

#include <list>
#include <memory>

class CCommand;
class CContextState;
class CMainFrameServices;
class COperationNotification;
class CTabEngine;
class CWharfsideEngine;

// Posted to the transfer queue view when a tab lends it its engine; GetInt() is the request id, which the
// view hands to GetGrantedEngine of every tab's queue. A plain event, as command events need the window
// library.
class CExclusiveEngineEvent;
wxDECLARE_EVENT(whEVT_GRANTEXCLUSIVEENGINE, CExclusiveEngineEvent);

class CExclusiveEngineEvent final : public wxEvent {
public:
    explicit CExclusiveEngineEvent(int requestId = 0)
        : wxEvent(0, whEVT_GRANTEXCLUSIVEENGINE), m_requestId(requestId) {}
    wxEvent* Clone() const override { return new CExclusiveEngineEvent(*this); }
    int GetInt() const { return m_requestId; }

private:
    int m_requestId;
};

// A tab's commands to its engine, first in first out, handed over one at a time: the front command is the one
// the engine works on. Reconnects when a command meets a lost connection, drops what follows a failed connect,
// forgets a rejected cached password, and announces busy/idle changes (STATENOTIFY_REMOTE_IDLE). The transfer
// queue may borrow the engine; queued commands then wait. Owned by the tab's state. GUI thread only.
class CEngineCommandQueue final {
public:
    CEngineCommandQueue(CTabEngine* engine, CMainFrameServices* frame, CContextState* state);
    ~CEngineCommandQueue();
    CEngineCommandQueue(const CEngineCommandQueue&) = delete;
    CEngineCommandQueue& operator=(const CEngineCommandQueue&) = delete;

    // Takes the command.
    void QueueCommand(CCommand* command);
    void RunNextCommand();
    // Takes the notification.
    void OnCommandFinished(COperationNotification* notification);
    // False while the engine is lent or while a cancel is still running.
    bool CancelAll();
    // No command queued and the engine not lent.
    bool IsIdle() const;

    // The exclusive-access protocol of the transfer queue.
    void AskExclusiveEngine(bool requestExclusive);
    void GrantExclusiveEngine();
    CWharfsideEngine* GetGrantedEngine(int requestId);
    void ReleaseExclusiveEngine();

    // The request-id counter, process-wide; tests move it to its largest value.
    static void SetRequestIdCounter(int value);
    int GetRequestId() const { return m_requestId; }
    size_t GetQueuedCount() const { return m_commands.size(); }

private:
    void RemoveFront();
    void NotifyIdle();

    CTabEngine* m_engine;
    CMainFrameServices* m_frame;
    CContextState* m_state;
    bool m_exclusiveRequested = false;
    bool m_exclusiveLocked = false;
    int m_requestId = 0;
    bool m_inLoop = false;
    std::list<std::unique_ptr<CCommand>> m_commands;
};

#endif
