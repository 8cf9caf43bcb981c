#ifndef CARGOHOLD_ENGINE_CONTROLSOCKET_H
#define CARGOHOLD_ENGINE_CONTROLSOCKET_H

#include "backend.h"
#include "commands.h"
#include "logging.h"
#include "notification.h"
#include "server.h"
#include "serverpath.h"
#include "socket.h"
#include "transferrecords.h"

#include <wx/buffer.h>
#include <wx/event.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <vector>

class CWharfsideEnginePrivate;

enum LockReason { LOCK_REASON_LIST = 0, LOCK_REASON_MKDIR = 1 };

// The protocol-independent half of a connection. The engine owns one per connection and calls its virtual
// operations for each command; the protocol classes fill them in. The base keeps the operation stack, the
// server and remote directory, the transfer status, the inactivity time-out, the character-set conversions,
// the directory lock shared between connections, the file-exists answers and the outcome messages that end
// every operation. It reports only through its engine. GUI thread only.
class CControlSocket : public wxEvtHandler, public CLogging {
public:
    explicit CControlSocket(CWharfsideEnginePrivate* pEngine);
    ~CControlSocket() override;

    CControlSocket(const CControlSocket&) = delete;
    CControlSocket& operator=(const CControlSocket&) = delete;

    virtual int Connect(const CServerRecord& server) = 0;
    virtual int Disconnect();
    virtual int Cancel();
    virtual int List(CServerPath path = CServerPath(), wxString subDir = wxString(), int flags = 0);
    virtual int Cargohold(const wxString& localFile, const CServerPath& remotePath, const wxString& remoteFile,
                          bool download, const CTransferSettings& transferSettings);
    virtual int RawCommand(const wxString& command);
    virtual int Delete(const CServerPath& path, const std::vector<wxString>& files);
    virtual int RemoveDir(const CServerPath& path, const wxString& subDir);
    virtual int Mkdir(const CServerPath& path);
    virtual int Rename(const CRenameCommand& command);
    virtual int Chmod(const CChmodCommand& command);
    virtual bool Connected() = 0;
    virtual void TransferEnd() {}
    // Reads again what a receive loop left unread while the owner's notifications were backlogged.
    virtual void ResumeReceive() {}
    // Request 0 (file exists) is for SetFileExistsAction.
    virtual bool SetAsyncRequestReply(CAsyncRequestNotification* pNotification) = 0;
    // Ends the connection and the running operation with nErrorCode | WH_REPLY_DISCONNECTED | WH_REPLY_ERROR.
    virtual int DoClose(int nErrorCode = WH_REPLY_DISCONNECTED);
    // Ends the current operation: a chained one continues in ParseSubcommandResult (codes 0, 2 and 6) or ends
    // too; the last logs its outcome and reports to the engine.
    virtual int ResetOperation(int nErrorCode);
    virtual int SendNextCommand();
    virtual int ParseSubcommandResult(int prevResult);

    const CServerRecord* GetCurrentServer() const { return m_pCurrentServer; }
    const CServerPath& GetCurrentPath() const { return m_CurrentPath; }
    // The current operation's id, or the engine's current command id without one.
    int GetCurrentCommandId() const;

    void MarkActivity() { m_idleSince = std::chrono::steady_clock::now(); }
    void SetWait(bool waiting);

    bool ReadTransferStatus(CTransferStatus& status, bool& changed);
    void InvalidateWorkingDir(const CServerPath& path);

    static wxString ConvertHostName(const wxString& host) { return host; }

    bool IsWaitingForLock();
    // Number of directory lock entries of the process (tests).
    static size_t GetLockCount();

protected:
    void SendAsyncRequest(CAsyncRequestNotification* pNotification);

    void InitTransferStatus(std::int64_t totalSize, std::int64_t startOffset, bool list);
    void SetTransferStatusStartTime();
    void SetTransferStatusMadeProgress();
    void UpdateTransferStatus(std::int64_t transferredBytes);
    void ResetTransferStatus();

    // Milliseconds to add to the server's times.
    std::int64_t GetTimezoneOffset() const;
    // Takes the path from a PWD reply; with a default path, that one when the reply names none usable.
    bool ParsePwdReply(wxString reply, bool unquoted = false, const CServerPath& defaultPath = CServerPath());

    wxString ConvToLocal(const char* buffer, size_t length);
    wxWCharBuffer ConvToLocalBuffer(const char* buffer, size_t length);
    wxCharBuffer ConvToServer(const wxString& text, bool force_utf8 = false);

    // Before a transfer: 0 to go on, WH_REPLY_WOULDBLOCK when the owner was asked what to do.
    int CheckOverwriteFile();
    bool SetFileExistsAction(CFileExistsNotification* pFileExistsNotification);
    // Creates the missing directories above a local file.
    void CreateLocalDir(const wxString& local_file);

    // A listing of the current directory answered from the cache when the cache holds it complete and current:
    // the owner is told, and the caller ends the operation. False when the server has to list it.
    bool ListFromCache(bool primary);

    // True when this operation may work on the directory; false when it waits for another connection.
    bool TryLockCache(LockReason reason, const CServerPath& directory);
    bool IsLocked(LockReason reason, const CServerPath& directory);
    void UnlockCache();

    void LogTransferResultMessage(int nErrorCode, CCargoholdOpData* pData);

    bool m_closed{};
    COpData* m_pCurOpData{};
    CWharfsideEnginePrivate* const m_pEngine;
    CServerRecord* m_pCurrentServer{};
    CServerPath m_CurrentPath;
    CTransferStatus* m_pTransferStatus{};
    int m_transferStatusSendState{};
    bool m_useUTF8{};
    wxTimer m_timer;
    // When the connection last showed life. A steady clock, so that a step of the wall clock (a time sync, say)
    // neither ends a live connection nor keeps a dead one.
    std::chrono::steady_clock::time_point m_idleSince{std::chrono::steady_clock::now()};
    bool m_invalidateCurrentPath{};

private:
    void OnTimer(wxTimerEvent& event);
    void OnObtainLock(wxEvent& event);
    LockReason ObtainLockFromEvent();
};

// A control connection over a network socket, the base of the FTP and HTTP protocols. It connects directly
// or, when started by the remote-assistance service, to its local relay (announcing the connection with the
// 20-byte token), turns socket events into the protocol's connect, receive, send and close steps, and keeps
// what the socket could not take yet.
class CRealControlSocket : public CControlSocket, public CSocketEventHandler {
public:
    explicit CRealControlSocket(CWharfsideEnginePrivate* pEngine);
    ~CRealControlSocket() override;

    int Connect(const CServerRecord& server) override;
    bool Connected() override;
    int DoClose(int nErrorCode = WH_REPLY_DISCONNECTED) override;
    void ResumeReceive() override;

    virtual int ContinueConnect();
    void OnSocketEvent(CSocketEvent& event) override;

    // The connection token for a controller id and destination port, or an empty text when the id cannot
    // be carried (not a positive 32-bit number, or a token longer than 20 bytes).
    static std::string FormatConnectionToken(std::int64_t controllerId, int port);

    // The generic proxy the control connection goes through (0 for none, 1 HTTP, 2 SOCKS5) and its
    // settings; data connections open their tunnels through the same proxy.
    int GetProxyType() const { return m_proxyType; }
    wxString GetProxyHost() const { return m_proxyHost; }
    int GetProxyPort() const { return m_proxyPort; }
    wxString GetProxyUser() const { return m_proxyUser; }
    wxString GetProxyPass() const { return m_proxyPass; }

protected:
    virtual void OnConnect() {}
    virtual void OnReceive() {}
    virtual void OnSend();
    virtual void OnClose(int error);
    // Sends through the backend, keeping what it cannot take now; false after a failure closed the connection.
    virtual bool Send(const char* buffer, int len);

    virtual void ResetSocket();
    // True when the receive loop must stop for the owner to take the backlog of notifications; the loop
    // returns with data unread and OnReceive runs again from ResumeReceive.
    bool HoldReceive();

    CSocket* m_pSocket;
    CBackend* m_pBackend;
    // The proxy layer while a handshake runs; it may also be the backend.
    CBackend* m_pProxyBackend{};
    std::vector<char> m_sendBuffer;
    // The destination port that the connection token names for this connection.
    int m_keptPort{};
    // True while the connection goes to the local relay, which alone is told the token.
    bool m_relayed{};
    bool m_receiveHeld{};
    bool m_draining{}; // reading what arrived before the close: no holding
    int m_proxyType{};
    wxString m_proxyHost;
    int m_proxyPort{};
    wxString m_proxyUser;
    wxString m_proxyPass;
};

#endif
