#ifndef CARGOHOLD_ENGINE_ENGINEPRIVATE_H
#define CARGOHOLD_ENGINE_ENGINEPRIVATE_H

#include "commands.h"
#include "directorylisting.h"
#include "logging.h"
#include "notification.h"
#include "seqtime.h"
#include "server.h"
#include "serverpath.h"

#include <wx/event.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

class CControlSocket;
class COptionsBase;
class CRateLimiter;
class CWharfsideEnginePrivate;

// Tells an engine's owner that notifications wait; its event object is the engine. One is queued when the
// notification queue stops being empty, and the next comes only after the owner has drained it.
class wxWhEvent;
wxDECLARE_EVENT(whEVT_NOTIFICATION, wxWhEvent);

class wxWhEvent : public wxEvent {
public:
    explicit wxWhEvent(wxObject* engine = nullptr) : wxEvent(-1, whEVT_NOTIFICATION) { SetEventObject(engine); }
    wxEvent* Clone() const override { return new wxWhEvent(*this); }
};

// What an engine tells itself, handled after the current call chain has returned.
enum EngineEventType { engineCancel = 0, engineTransferEnd = 1, engineResumeReceive = 2 };

class wxWhEngineEvent;
wxDECLARE_EVENT(whEVT_ENGINE_EVENT, wxWhEngineEvent);

class wxWhEngineEvent : public wxEvent {
public:
    wxWhEngineEvent(int engineEventType = engineCancel, int data = 0)
        : wxEvent(-1, whEVT_ENGINE_EVENT), m_engineEventType(engineEventType), m_data(data) {}
    wxEvent* Clone() const override { return new wxWhEngineEvent(*this); }

    int m_engineEventType;
    int m_data;
};

// The engine behind CWharfsideEngine: keeps the running command, owns the control socket of the server's
// protocol, turns the socket's results into operation notifications, retries failed connects and keeps what
// all engines share (the engine list, recent failed logins, the activity flags). The public part is for the
// control sockets; the owner uses CWharfsideEngine. GUI thread only, except AddNotification, which any
// thread may call.
class CWharfsideEnginePrivate : public wxEvtHandler, public CLogTarget {
public:
    CWharfsideEnginePrivate(const CWharfsideEnginePrivate&) = delete;
    CWharfsideEnginePrivate& operator=(const CWharfsideEnginePrivate&) = delete;

    // Services for the control sockets.
    void AddNotification(CNotification* notification) override;
    // True when the owner has not yet taken maxQueuedNotifications notifications: a receive loop then stops
    // reading, and the control socket's ResumeReceive runs once the owner has taken most of them.
    bool NotificationsBacklogged();
    static constexpr size_t maxQueuedNotifications = 4096;
    int ResetOperation(int nErrorCode);
    // The system's reason of a local failure that is about to end the current command; its
    // COperationNotification carries it, or, when Command itself returns the failure, GetFailureReason.
    void SetFailureReason(const wxString& reason) { m_failureReason = reason; }
    void SendDirectoryListingNotification(const CServerPath& path, bool onList, bool modified, bool failed);
    void InvalidateCurrentWorkingDirs(const CServerPath& path);
    // Bytes moved in that direction: the connection's idle clock restarts and the owner's activity light shows.
    void SetActive(int direction);
    // The activity light alone, for signs of life that move no bytes.
    void ShowActivity(int direction);
    int GetNextAsyncRequestNumber();
    void SendEvent(int engineEventType, int data = 0);
    const CCommand* GetCurrentCommand() const { return m_pCurrentCommand.get(); }
    int GetCurrentCommandId() const;
    COptionsBase& GetOptions() const { return *m_pOptions; }
    const CLogging& GetLogger() const { return *m_pLogging; }

    // CLogTarget
    COptionsBase* GetLogOptions() override { return m_pOptions; }
    int GetEngineId() const override { return m_engine_id; }

    // Activity lights: true once after the direction was active (0 sending, 1 receiving).
    static bool IsActive(int direction);

    // Makes the engine create its control sockets with this instead of by protocol (tests).
    using ControlSocketFactory = std::function<CControlSocket*(CWharfsideEnginePrivate& engine)>;
    void SetControlSocketFactory(ControlSocketFactory factory) { m_controlSocketFactory = std::move(factory); }
    CControlSocket* GetControlSocket() const { return m_pControlSocket; }
    bool IsWaitingToRetry() const { return m_retryTimer.IsRunning(); }
    // Forgets every recorded failed login (tests).
    static void ClearFailedLogins();

protected:
    CWharfsideEnginePrivate();
    ~CWharfsideEnginePrivate() override;

    int Init(wxEvtHandler* eventHandler, COptionsBase* options);
    int Command(const CCommand& command);
    bool IsBusy() const { return m_pCurrentCommand != nullptr; }
    bool IsConnected() const;
    CNotification* GetNextNotification();
    bool SetAsyncRequestReply(CAsyncRequestNotification* notification);
    bool IsPendingAsyncRequestReply(const CAsyncRequestNotification* notification);
    bool GetTransferStatus(CTransferStatus& status, bool& changed);
    int CacheLookup(const CServerPath& path, CDirListing& listing);
    const wxString& GetFailureReason() const { return m_failureReason; }

private:
    int Connect(const CConnectCommand& command);
    int Disconnect(const CDisconnectCommand& command);
    int Cancel(const CCancelCommand& command);
    int List(const CListCommand& command);
    int Cargohold(const CCargoholdCommand& command);
    int Delete(const CDeleteCommand& command);
    int RemoveDir(const CRemoveDirCommand& command);
    int Mkdir(const CMkdirCommand& command);
    int Rename(const CRenameCommand& command);
    int Chmod(const CChmodCommand& command);
    int RawCommand(const CRawCommand& command);

    // Connected, then not busy; 0 when the command may go on.
    int CheckConnectedAndIdle() const;
    void SetCurrent(const CCommand& command);
    int ContinueConnect();
    CControlSocket* CreateControlSocket(const CServerRecord& server);
    void DeleteControlSocket();

    void OnEngineEvent(wxWhEngineEvent& event);
    void OnRetryTimer(wxTimerEvent& event);

    struct t_failedLogin {
        CServerRecord server;
        std::int64_t time;
        bool critical;
    };
    void RegisterFailedLoginAttempt(const CServerRecord& server, bool critical);
    // Milliseconds still to wait before the server may be tried again; 0 for none.
    unsigned int GetRemainingReconnectDelay(const CServerRecord& server) const;

    wxEvtHandler* m_pEventHandler{};
    int m_engine_id;
    CServerPath m_lastListDir;
    CSeqTime m_lastListTime;
    CControlSocket* m_pControlSocket{};
    std::unique_ptr<CCommand> m_pCurrentCommand;
    std::list<CNotification*> m_NotificationList;
    bool m_maySendNotificationEvent{true};
    bool m_receiveHeld{}; // a receive loop stopped for the backlog and waits for engineResumeReceive
    bool m_bIsInCommand{};
    int m_nControlSocketError{};
    wxString m_failureReason;
    COptionsBase* m_pOptions{};
    int m_asyncRequestCounter{};
    mutable std::mutex m_mutex;
    std::unique_ptr<CLogging> m_pLogging;
    int m_retryCount{};
    wxTimer m_retryTimer;
    CRateLimiter* m_pRateLimiter{};
    ControlSocketFactory m_controlSocketFactory;

    static std::list<CWharfsideEnginePrivate*> m_engineList;
    static int m_engine_id_counter;
    static std::list<t_failedLogin> m_failedLogins;
    static int m_activeStatus[2];
};

#endif
