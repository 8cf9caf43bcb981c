#ifndef CARGOHOLD_UI_STATE_H
#define CARGOHOLD_UI_STATE_H

#include "directorylisting.h"
#include "localpath.h"
#include "server.h"
#include "serverpath.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

class CCertificateNotification;
class CEngineCommandQueue;
class CListingComparer;
class CLocalConflictAsker;
class CLocalConflictResolver;
class CMainFrameServices;
class CRecursiveOperation;
class CRemoteDataPayload;
class CSftpEncryptionNotification;
class CTabEngine;
class CWharfsideEngine;
class wxEvtHandler;

// What a state tells its observers. Every per-kind array below has STATENOTIFY_COUNT entries.
enum t_state_notification {
    STATENOTIFY_NONE = 0, // never sent; for unregister, block and unblock it means every kind
    STATENOTIFY_REMOTE_DIR = 1,
    STATENOTIFY_REMOTE_DIR_UPDATED = 2,
    STATENOTIFY_RESERVED3 = 3,
    STATENOTIFY_RESERVED4 = 4,
    STATENOTIFY_REMOTE_LINK_IS_FILE = 5, // data: the subdirectory; data2: the list command's CServerPath
    STATENOTIFY_LOCAL_DIR = 6,
    STATENOTIFY_LOCAL_DIR_ENTRY = 7, // data: the name of one entry of the local directory
    STATENOTIFY_FILTERS_CHANGED = 8,
    STATENOTIFY_REMOTE_IDLE = 9,
    STATENOTIFY_SERVER = 10,
    STATENOTIFY_SYNC_BROWSE = 11,
    STATENOTIFY_COMPARISON = 12,
    STATENOTIFY_QUEUE_PROCESSING = 13, // global handlers only, null state
    STATENOTIFY_CONTEXT_CREATED = 14,  // global handlers only
    STATENOTIFY_CURRENT_CONTEXT = 15,  // global handlers only; the new current state or null
    STATENOTIFY_CONTEXT_REMOVED = 16,  // global handlers only; the state about to be deleted
    STATENOTIFY_COUNT = 17
};

class CContextState;

// An observer of one state (bound to it) or of the registry only (bound to null). Its destructor removes it
// from every list of the registry and of every state. GUI thread only.
class CStateEventHandler {
public:
    explicit CStateEventHandler(CContextState* state);
    virtual ~CStateEventHandler();
    CStateEventHandler(const CStateEventHandler&) = delete;
    CStateEventHandler& operator=(const CStateEventHandler&) = delete;

    virtual void HandleStateEvent(CContextState* state, t_state_notification kind, const wxString& data,
                                  const void* data2) = 0;

    CContextState* GetBoundState() const { return m_state; }

private:
    friend class CContextState;
    CContextState* m_state;
};

// One connection tab's state: its engine and command queue, the server, the local directory, the current
// remote listing and the tab's title; observers hear every change through numbered notifications, delivered
// synchronously. Created and deleted by CContextStateRegistry. GUI thread only.
class CContextState final {
public:
    // The receiver gets the events of the engine that CreateEngine makes.
    explicit CContextState(CMainFrameServices* frame, wxEvtHandler* engineReceiver = nullptr);
    ~CContextState();
    CContextState(const CContextState&) = delete;
    CContextState& operator=(const CContextState&) = delete;

    // Makes the engine (through the factory when one is set) and the command queue; true when there is one.
    bool CreateEngine();
    void DestroyEngine();

    // Tests and stand-ins replace the real engine with their own.
    using EngineFactory = std::function<std::unique_ptr<CTabEngine>(CContextState& state)>;
    static void SetEngineFactory(EngineFactory factory);

    // The real engine, or null (none yet, or a test engine).
    CWharfsideEngine* GetEngine() const;
    CTabEngine* GetTabEngine() const { return m_engine.get(); }
    CEngineCommandQueue* GetCommandQueue() const { return m_commandQueue.get(); }
    CRecursiveOperation* GetRecursiveOperation() const { return m_recursiveOperation.get(); }
    CListingComparer* GetComparer() const { return m_comparer.get(); }
    CMainFrameServices* GetMainFrame() const { return m_mainFrame; }

    CLocalPathName GetLocalDir() const { return m_localDir; }
    std::shared_ptr<CDirListing> GetRemoteListing() const { return m_remoteListing; }
    CServerPath GetRemotePath() const;
    const CServerRecord* GetServer() const { return m_server.get(); }
    wxString GetTitle() const { return m_title; }
    CServerRecord GetLastServer() const { return m_lastServer; }
    CServerPath GetLastPath() const { return m_lastPath; }
    // The target of Reconnect: a new tab takes the stored last server or the current tab's.
    void SetLastServer(const CServerRecord& server, const CServerPath& path) {
        m_lastServer = server;
        m_lastPath = path;
    }

    bool IsRemoteConnected() const;
    bool IsRemoteIdle() const;
    bool IsCommandQueueIdle() const;

    // Null clears the server.
    void SetServer(const CServerRecord* server);
    // Queues a connect and a list of path; false without an engine.
    bool Connect(const CServerRecord& server, const CServerPath& path);
    bool Disconnect();
    bool RefreshRemote();

    // Takes the listing (null allowed); false only for a null modified listing.
    bool SetRemoteDir(CDirListing* listing, bool modified = false);
    bool ChangeRemoteDir(const CServerPath& path, const wxString& subdir = wxString(), int listFlags = 0,
                         bool ignoreBusy = false);
    // dir is absolute or relative to the local directory; error gets the reason when it does not exist.
    bool SetLocalDir(const wxString& dir, wxString* error = nullptr);
    // Synchronized browsing: both sides move together below a local and a remote root. On, the roots start at
    // the local directory and remoteRoot (listed next by the caller) or the current listing's path, both
    // shortened while their last segments match. Answers whether it is on afterwards.
    bool SetSyncBrowse(bool enable, const CServerPath& remoteRoot = CServerPath());
    bool GetSyncBrowse() const { return !m_syncLocalRoot.IsEmpty(); }
    const CLocalPathName& GetSyncLocalRoot() const { return m_syncLocalRoot; }
    const CServerPath& GetSyncRemoteRoot() const { return m_syncRemoteRoot; }
    // Set between a synchronized list command and its listing; local changes wait for it.
    bool IsSyncBrowsePending() const { return m_syncBrowsePending; }
    // The directory of the other side with the same segments below its root; empty when there is none.
    CLocalPathName GetSynchronizedLocalDir(CServerPath remote) const;
    CServerPath GetSynchronizedRemoteDir(CLocalPathName local) const;

    void RefreshLocal();
    void RefreshLocalFile(const wxString& path);
    void RefreshLocalSubtree(const CLocalPathName& path);

    void ListingFailed(int replyCode);
    void LinkIsFile(const CServerPath& path, const wxString& subdir);

    // Keep a copy for the status bar's lock icon; storing either drops both.
    void SetCertificateInfo(const CCertificateNotification& info);
    void SetSftpEncryptionInfo(const CSftpEncryptionNotification& info);
    bool GetCertificateInfo(const CCertificateNotification*& info) const;
    bool GetSftpEncryptionInfo(const CSftpEncryptionNotification*& info) const;

    // Set by the command queue when a connect command finished with reply 0; a server marked for the recent
    // servers is stored there then, with the credentials that logged on.
    void SetSuccessfulConnect();
    // The current server goes into the recent servers once its logon succeeds (a failed one leaves the list as
    // it was); a new server set on the tab drops the mark.
    void AddToRecentServersOnLogon() { m_addToRecentServers = true; }
    bool SuccessfulConnect() const { return m_successfulConnect; }

    void RegisterHandler(CStateEventHandler* handler, t_state_notification kind, bool blockable = true);
    void UnregisterHandler(CStateEventHandler* handler, t_state_notification kind);
    void BlockHandlers(t_state_notification kind);
    void UnblockHandlers(t_state_notification kind);
    void NotifyHandlers(t_state_notification kind, const wxString& data = wxString(), const void* data2 = nullptr);

private:
    friend class CStateEventHandler;
    struct t_handler {
        CStateEventHandler* handler;
        bool blockable;
    };

    void ClearKeptDetails();
    void SetLocalDirPlain(const CLocalPathName& dir);
    void FollowSynchronizedListing();
    void RemoveHandlerEverywhere(CStateEventHandler* handler);

    std::unique_ptr<CTabEngine> m_engine;
    std::unique_ptr<CEngineCommandQueue> m_commandQueue;
    CLocalPathName m_localDir;
    std::shared_ptr<CDirListing> m_remoteListing;
    std::unique_ptr<CServerRecord> m_server;
    wxString m_title;
    bool m_successfulConnect = false;
    bool m_addToRecentServers = false;
    CServerRecord m_lastServer;
    CServerPath m_lastPath;
    CMainFrameServices* m_mainFrame;
    wxEvtHandler* m_engineReceiver;
    std::unique_ptr<CRecursiveOperation> m_recursiveOperation;
    std::unique_ptr<CListingComparer> m_comparer;
    std::vector<t_handler> m_handlers[STATENOTIFY_COUNT];
    bool m_blocked[STATENOTIFY_COUNT] = {};
    CLocalPathName m_syncLocalRoot;
    CServerPath m_syncRemoteRoot;
    bool m_syncBrowsePending = false;
    bool m_compareAfterSync = false;
    std::unique_ptr<CCertificateNotification> m_certificateInfo;
    std::unique_ptr<CSftpEncryptionNotification> m_sftpEncryptionInfo;
};

// Keeps every tab's state in creation order, knows the one in front and holds the global observers.
// One per process (Get). GUI thread only.
class CContextStateRegistry final {
public:
    static CContextStateRegistry& Get();

    CContextState* CreateContext(CMainFrameServices* frame, wxEvtHandler* engineReceiver = nullptr);
    void DestroyContext(CContextState* state);
    void DestroyAllContexts();

    void SetCurrentContext(CContextState* state);
    CContextState* GetCurrentContext() const;
    const std::vector<CContextState*>& GetAllStates() const { return m_states; }

    void RegisterHandler(CStateEventHandler* handler, t_state_notification kind, bool currentOnly = true,
                         bool blockable = true);
    void UnregisterHandler(CStateEventHandler* handler, t_state_notification kind);

    void NotifyHandlers(CContextState* state, t_state_notification kind, const wxString& data, const void* data2,
                        bool blocked);
    void NotifyGlobalHandlers(t_state_notification kind, const wxString& data = wxString(),
                              const void* data2 = nullptr);
    void NotifyAllContexts(t_state_notification kind, const wxString& data = wxString(),
                           const void* data2 = nullptr);

private:
    friend class CStateEventHandler;
    friend class CContextState;
    struct t_handler {
        CStateEventHandler* handler;
        bool blockable;
        bool currentOnly;
    };

    CContextStateRegistry() = default;
    bool IsRegistered(const CStateEventHandler* handler, t_state_notification kind) const;

    std::vector<CContextState*> m_states;
    int m_currentIndex = -1;
    std::vector<t_handler> m_handlers[STATENOTIFY_COUNT];
};

#endif
