#ifndef CARGOHOLD_ENGINE_SFTPCONTROLSOCKET_H
#define CARGOHOLD_ENGINE_SFTPCONTROLSOCKET_H

#include "ControlSocket.h"
#include "directorylisting.h"
#include "listingparser.h"
#include "ratelimiter.h"
#include "sftphelperprocess.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class CSftpConnectOpData final : public COpData {
public:
    CSftpConnectOpData() : COpData(cmd_connect) {}

    std::unique_ptr<wxString> lastChallenge;
    bool criticalFailure{false};
    std::vector<wxString> keyFiles; // from option 31, one per line
    size_t nextKeyFile{0};
};

class CSftpListOpData final : public COpData {
public:
    CSftpListOpData() : COpData(cmd_list) {}

    std::unique_ptr<CListingParser> pParser;
    CServerPath path;
    wxString subDir;
    bool refresh{false};
    bool fallbackToCurrent{false};
    CDirListing directoryListing;
    int mtimeIndex{0};
};

class CSftpChangeDirOpData final : public CChangeDirOpData {};

// A transfer; the helper writes a download into the file that the shared download rule names.
class CSftpCargoholdOpData final : public CCargoholdOpData {
public:
    using CCargoholdOpData::CCargoholdOpData;

    CDownloadFile file;
};

class CSftpDeleteOpData final : public COpData {
public:
    CSftpDeleteOpData() : COpData(cmd_delete) {}

    CServerPath path;
    std::vector<wxString> files;
    std::int64_t lastNotificationTime{-1}; // milliseconds since the epoch
    bool notificationPending{false};
    bool deleteFailed{false};
};

class CSftpRemoveDirOpData final : public COpData {
public:
    CSftpRemoveDirOpData() : COpData(cmd_removedir) {}

    CServerPath path;
    wxString subDir;
};

// Creating a directory with the parents it lacks: the nearest existing parent is searched from the
// deepest one up, then the missing segments are made one by one.
class CSftpMkdirOpData final : public COpData {
public:
    CSftpMkdirOpData() : COpData(cmd_mkdir) {}

    enum { mkd_findparent = 1, mkd_mkdsub = 2, mkd_cwdsub = 3, mkd_tryfull = 4 };

    CServerPath path;
    CServerPath currentPath;
    CServerPath commonParent;
    std::vector<wxString> segments; // still to create, outermost first
};

class CSftpRenameOpData final : public COpData {
public:
    explicit CSftpRenameOpData(const CRenameCommand& command) : COpData(cmd_rename), command(command) {}

    CRenameCommand command;
    bool useAbsolute{false};
};

class CSftpChmodOpData final : public COpData {
public:
    explicit CSftpChmodOpData(const CChmodCommand& command) : COpData(cmd_chmod), command(command) {}

    CChmodCommand command;
    bool useAbsolute{false};
};

// The SFTP protocol, spoken by an outside helper program (option 13, an absolute path) that the socket
// starts per connection and drives with one request line per step; the helper's events come back through a
// CSftpInputThread. Each operation is a state machine whose steps send one request and move on with its
// reply. Budgets of the shared rate limiter are granted to the helper on request. GUI thread only.
class CSftpControlSocket final : public CControlSocket, public CRateLimiterObject, public CListingParserHost {
public:
    explicit CSftpControlSocket(CWharfsideEnginePrivate* pEngine);
    ~CSftpControlSocket() override;

    int Connect(const CServerRecord& server) override;
    int Cancel() override;
    int List(CServerPath path = CServerPath(), wxString subDir = wxString(), int flags = 0) override;
    int Cargohold(const wxString& localFile, const CServerPath& remotePath, const wxString& remoteFile, bool download,
                  const CTransferSettings& transferSettings) override;
    int Delete(const CServerPath& path, const std::vector<wxString>& files) override;
    int RemoveDir(const CServerPath& path, const wxString& subDir) override;
    int Mkdir(const CServerPath& path) override;
    int Rename(const CRenameCommand& command) override;
    int Chmod(const CChmodCommand& command) override;
    bool Connected() override { return m_helper.Running(); }
    bool SetAsyncRequestReply(CAsyncRequestNotification* pNotification) override;
    int DoClose(int nErrorCode = WH_REPLY_DISCONNECTED) override;
    int ResetOperation(int nErrorCode) override;
    int SendNextCommand() override;
    int ParseSubcommandResult(int prevResult) override;

    // CRateLimiterObject: a waiting budget request is answered when bytes are available again.
    void OnRateAvailable(int direction) override { OnQuotaRequest(direction); }

    // The text in double quotes, inner quotes doubled.
    static wxString QuoteFilename(const wxString& text);
    // A backslash before each wildcard character and backslash, for names of existing objects.
    static wxString WildcardEscape(const wxString& text);

    // The helper's process id, 0 when none (tests).
    pid_t GetHelperPid() const { return m_helper.Pid(); }

protected:
    // CListingParserHost
    wxString ConvertListingBytes(const char* bytes, size_t length) override { return ConvToLocal(bytes, length); }
    void LogRawListing(const wxString& text) override { LogMessageRaw(LogListing, text); }
    void LogListingError(const wxString& text) override { LogMessageRaw(LogError, text); }
    void LogListingDebug(const wxString& text) override { LogMessageRaw(LogTraceWarning, text); }

private:
    // Starts the helper of option 13; its events come back as whEVT_SFTP_MESSAGES.
    int StartHelper();
    void OnSftpEvent(wxThreadEvent& event);
    void OnTerminate();
    // A carriage return, line feed or NUL: the helper reads one request per line.
    static bool HoldsLineBreak(const wxString& text);
    // Sends one request line; refuses one that holds a line break.
    bool SendCommand(const wxString& command, const wxString& show = wxString());
    bool AddToStream(const wxString& text, bool forceUtf8 = false);
    bool WriteBytes(const char* data, size_t length);
    void ProcessReply(bool successful, const wxString& reply);
    void OnQuotaRequest(int direction);
    void HandlePasswordPrompt(const wxString& prompt);
    void HandleHostKeyRequest(const CSftpMessage& message);
    void OnTransferProgress(int bytes);
    bool SendPassword(const wxString& password);

    int ConnectSend();
    int ConnectParseResponse(bool successful, const wxString& reply);

    int ChangeDir(CServerPath path = CServerPath(), wxString subDir = wxString(), bool linkDiscovery = false);
    int ChangeDirSend();
    int ChangeDirParseResponse(bool successful, const wxString& reply);

    int ListSubcommandResult(int prevResult);
    int ListSend();
    int ListParseResponse(bool successful, const wxString& reply);
    int ListParseEntry(const wxString& entry);
    int ListCheckTimezoneDetection();
    void ListApplyClockOffset(bool successful, const wxString& reply);
    int ListFinish();

    int CargoholdSubcommandResult(int prevResult);
    int CargoholdSend();
    int CargoholdParseResponse(bool successful, const wxString& reply);
    int CargoholdCheckFile(bool afterListing);
    int CargoholdGoTo(int state);
    bool SendTransferRequest(CSftpCargoholdOpData& data);

    int DeleteSend();
    int DeleteParseResponse(bool successful, const wxString& reply);
    int RemoveDirParseResponse(bool successful, const wxString& reply);
    int MkdirSend();
    int MkdirParseResponse(bool successful, const wxString& reply);
    int RenameSend();
    int RenameParseResponse(bool successful, const wxString& reply);
    int ChmodSend();
    int ChmodParseResponse(bool successful, const wxString& reply);

    CSftpHelperProcess m_helper;
    // The code that ends an operation whose request could not be sent: a line break is an internal error.
    int m_sendFailure{WH_REPLY_ERROR};
    wxString m_requestPreamble;
    wxString m_requestInstruction;
    CSftpEncryptionNotification m_encryptionDetails;
};

#endif
