#ifndef CARGOHOLD_ENGINE_FTPCONTROLSOCKET_H
#define CARGOHOLD_ENGINE_FTPCONTROLSOCKET_H

#include "ControlSocket.h"
#include "directorylisting.h"
#include "ftpreplyreader.h"
#include "listingparser.h"
#include "seqtime.h"
#include "transfersocket.h"

#include <wx/datetime.h>
#include <wx/timer.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class CIOThread;
class CExternalIPResolver;

// One command of a login sequence. An empty command text means the type's standard command.
struct LoginCommand {
    enum Type { user = 0, pass = 1, account = 2, other = 3 };
    bool optional;     // dropped when the server accepts the login before it
    bool hideArguments; // logged with its arguments masked
    Type type;
    wxString command;
};

enum LogonStep {
    LOGON_WELCOME = 0,
    LOGON_AUTH_TLS,
    LOGON_AUTH_SSL,
    LOGON_AUTH_WAIT,
    LOGON_LOGON,
    LOGON_SYST,
    LOGON_FEAT,
    LOGON_CLNT,
    LOGON_OPTSUTF8,
    LOGON_PBSZ,
    LOGON_PROT,
    LOGON_OPTSMLST,
    LOGON_CUSTOMCOMMANDS,
    LOGON_DONE
};

// The logon: greeting, login sequence, capability queries and post-login commands.
class CFtpLogonOpData final : public CConnectOpData {
public:
    CFtpLogonOpData();

    wxString challenge;
    bool waitChallenge{false};
    bool gotPassword{false};
    bool gotFirstWelcomeLine{false};
    unsigned int customCommandIndex{0};
    int neededCommands[LOGON_DONE];
    std::deque<LoginCommand> loginSequence;
    int ftpProxyType{0};
};

class CFtpListOpData final : public COpData, public CFtpTransferOpData {
public:
    CFtpListOpData() : COpData(cmd_list) {}

    CServerPath path;
    wxString subDir;
    bool fallback_to_current{false};
    std::unique_ptr<CListingParser> pParser;
    CDirListing directoryListing;
    bool refresh{false};
    bool viewHiddenCheck{false};
    bool viewHidden{false};
    int mdtm_index{0};
    CSeqTime m_time_before_locking;
};

class CFtpChangeDirOpData final : public CChangeDirOpData {
public:
    bool triedCdup{false};
};

class CFtpCargoholdOpData final : public CCargoholdOpData, public CFtpTransferOpData {
public:
    CFtpCargoholdOpData(bool is_download, const wxString& local_file, const wxString& remote_file,
                        const CServerPath& remote_path);
    // Stops and deletes a thread still attached, then ends the local file as failed unless completed.
    ~CFtpCargoholdOpData() override;

    CIOThread* pIOThread{};
    bool fileDidExist{true};
    CDownloadFile downloadFile;
};

enum RawTransferState {
    rawtransfer_none = 0,
    rawtransfer_settype,
    rawtransfer_mode,
    rawtransfer_restart,
    rawtransfer_command,
    rawtransfer_waitboth,
    rawtransfer_waitpreliminary,
    rawtransfer_waitfinal,
    rawtransfer_waitsocket
};

class CRawTransferOpData final : public COpData {
public:
    CRawTransferOpData() : COpData(cmd_rawtransfer) {}

    wxString cmd;
    CFtpTransferOpData* pOldData{};
    bool bPasv{true};
    bool bTriedPasv{false};
    bool bTriedActive{false};
    wxString host;
    int port{0};
};

class CFtpDeleteOpData final : public COpData {
public:
    CFtpDeleteOpData() : COpData(cmd_delete) {}

    CServerPath path;
    std::deque<wxString> files;
    bool omitPath{true};
    wxDateTime m_time;
    bool m_needSendListing{false};
    bool m_deleteFailed{false};
};

class CFtpRemoveDirOpData final : public COpData {
public:
    CFtpRemoveDirOpData() : COpData(cmd_removedir) {}

    CServerPath path;
    CServerPath fullPath;
    wxString subDir;
    bool omitPath{true};
};

enum MkdirState { mkdir_none = 0, mkdir_seekparent, mkdir_makesub, mkdir_entersub, mkdir_full };

class CMkdirOpData final : public COpData {
public:
    CMkdirOpData() : COpData(cmd_mkdir) {}

    CServerPath path;
    CServerPath currentPath;
    CServerPath commonParent;
    std::deque<wxString> segments;
};

class CFtpRenameOpData final : public COpData {
public:
    explicit CFtpRenameOpData(const CRenameCommand& command) : COpData(cmd_rename), m_cmd(command) {}

    CRenameCommand m_cmd;
    bool m_useAbsolute{false};
};

class CFtpChmodOpData final : public COpData {
public:
    explicit CFtpChmodOpData(const CChmodCommand& command) : COpData(cmd_chmod), m_cmd(command) {}

    CChmodCommand m_cmd;
    bool m_useAbsolute{false};
};

class CRawCommandOpData final : public COpData {
public:
    explicit CRawCommandOpData(const wxString& command) : COpData(cmd_raw), m_command(command) {}

    wxString m_command;
};

// The FTP protocol of one connection: reads replies through a CFtpReplyReader, matches them to the commands
// sent, logs on (with FTP-proxy sequences and capability queries), lists directories, transfers files through a
// data connection and changes files and directories. FTPS runs TLS from the first byte, FTPES after "AUTH TLS"
// (or "AUTH SSL"); the login never goes out before the server's certificate was verified or accepted by the
// user, and after "PROT P" the data connections run TLS too, resuming the control connection's session. No
// command holding CR, LF or NUL is ever sent. GUI thread only.
class CFtpControlSocket final : public CRealControlSocket, public CListingParserHost {
public:
    explicit CFtpControlSocket(CWharfsideEnginePrivate* pEngine);
    ~CFtpControlSocket() override;

    int Connect(const CServerRecord& server) override;
    int List(CServerPath path = CServerPath(), wxString subDir = wxString(), int flags = 0) override;
    int Cargohold(const wxString& localFile, const CServerPath& remotePath, const wxString& remoteFile, bool download,
                  const CTransferSettings& transferSettings) override;
    int RawCommand(const wxString& command) override;
    int Delete(const CServerPath& path, const std::vector<wxString>& files) override;
    int RemoveDir(const CServerPath& path, const wxString& subDir) override;
    int Mkdir(const CServerPath& path) override;
    int Rename(const CRenameCommand& command) override;
    int Chmod(const CChmodCommand& command) override;
    void TransferEnd() override;
    bool SetAsyncRequestReply(CAsyncRequestNotification* pNotification) override;
    int ResetOperation(int nErrorCode) override;
    int SendNextCommand() override;
    int ParseSubcommandResult(int prevResult) override;

    // What the data connection needs of the control connection.
    CIOThread* GetIOThread();
    wxString GetPeerIP() const;
    wxString GetLocalIP() const;
    AddressFamily GetAddressFamily() const;

    // The reply number of the last reply: its first digit, 0 when none.
    int GetReplyCode() const;

    // Pure parts of the protocol, kept apart for the tests.
    // The host and port of a "227" reply; false when it names none (numbers above 255 included).
    static bool ParsePasvReply(const wxString& reply, wxString& host, int& port);
    // The port of a "229" reply; false when it names none in 1..65535.
    static bool ParseEpsvReply(const wxString& reply, int& port);
    // The size a relayed server announces in its "150" reply: the number after the first comma when nothing
    // but " bytes" follows it ("Sending file,N", "Opening data connection, N bytes"); false for any other reply.
    static bool ParseAnnouncedSize(const wxString& line, std::uint64_t& size);
    // Whether a command may go to the server: no CR, LF or NUL in it.
    static bool IsSendableCommand(const wxString& command);
    // The logged form of a command whose arguments are hidden.
    static wxString MaskArguments(const wxString& command);

    // What the logon does with the reply to an "AUTH" command.
    enum class AuthReply { start_tls, try_ssl, refused };
    static AuthReply ClassifyAuthReply(bool sslTried, int replyCode);

    // The control connection's TLS layer while one is up, else null.
    class CTlsBackend* GetTlsBackend() const { return m_tlsState == tls_none ? nullptr : m_pTlsBackend; }
    bool ProtectDataChannel() const { return m_protectDataChannel && GetTlsBackend(); }

    void ResumeReceive() override;

    // CListingParserHost
    wxString ConvertListingBytes(const char* bytes, size_t length) override { return ConvToLocal(bytes, length); }
    void LogRawListing(const wxString& text) override { LogMessageRaw(LogListing, text); }
    void LogListingError(const wxString& text) override { LogMessageRaw(LogError, text); }
    void LogListingDebug(const wxString& text) override { LogMessageRaw(LogTraceWarning, text); }
    // ConvToLocal reads ASCII the same way in every character set it tries.
    bool TakesAsciiAsIs() override { return !ShouldLog(LogListing); }

protected:
    void OnConnect() override;
    void OnReceive() override;
    void OnSend() override;
    void ResetSocket() override;

private:
    friend class CTransferSocket;

    // What a reply line does besides being part of a reply: logging, the logon's challenge and FEAT lines.
    void ParseLine(wxString line);
    void ParseResponse();
    bool SendCommand(const wxString& command, bool maskArgs = false);
    void FailCommand(const wxString& why);

    // Logon.
    bool GetLoginSequence(const CServerRecord& server);
    int LogonSend();
    int LogonParseResponse();
    int LogonAdvance();
    bool ParseFeatLine(wxString line);
    // TLS on the control connection: the handshake, then the certificate question.
    void StartTls();
    void ContinueHandshake();
    void TlsReady();

    // Directories and listings.
    int ChangeDir(CServerPath path = CServerPath(), wxString subDir = wxString(), bool link_discovery = false);
    int ChangeDirSend();
    int ChangeDirParseResponse();
    int ChangeDirSubcommandResult(int prevResult);
    int ListSend();
    int ListParseResponse();
    int ListSubcommandResult(int prevResult);
    int ListCheckTimezoneDetection(CDirListing& listing);
    bool IsMisleadingListResponse() const;
    static bool CheckInclusion(const CDirListing& listing1, const CDirListing& listing2);

    // Data connections.
    int StartRawTransfer(const wxString& command, CFtpTransferOpData* pOldData);
    int TransferSend();
    int TransferParseResponse();
    int GetActiveModeAddress(wxString& address);
    bool ParsePasvResponse(CRawTransferOpData* pData);
    bool ParseEpsvResponse(CRawTransferOpData* pData);

    // File transfers.
    int CargoholdSend();
    int CargoholdParseResponse();
    int CargoholdSubcommandResult(int prevResult);
    int CargoholdTestResumeCapability();
    int CargoholdOpenLocalFile(CFtpCargoholdOpData& data);
    int CargoholdEnd(int nErrorCode);

    // Other file operations.
    int DeleteSend();
    int DeleteParseResponse();
    int DeleteSubcommandResult(int prevResult);
    int RemoveDirSend();
    int RemoveDirParseResponse();
    int RemoveDirSubcommandResult(int prevResult);
    int MkdirSend();
    int MkdirParseResponse();
    int RenameSend();
    int RenameParseResponse();
    int RenameSubcommandResult(int prevResult);
    int ChmodSend();
    int ChmodParseResponse();
    int ChmodSubcommandResult(int prevResult);
    int RawCommandSend();
    int RawCommandParseResponse();

    void StartKeepaliveTimer();
    void OnKeepAliveTimer(wxTimerEvent& event);
    void OnExternalIPAddress(wxEvent& event);

    CFtpReplyReader m_replies;
    int m_repliesToSkip{0};
    int m_pendingReplies{1};
    CTransferSocket* m_pTransferSocket{};
    std::unique_ptr<CExternalIPResolver> m_pIPResolver;
    bool m_protectDataChannel{false};
    enum TlsState { tls_none, tls_handshake, tls_certificate, tls_up };
    TlsState m_tlsState{tls_none};
    class CTlsBackend* m_pTlsBackend{}; // m_pBackend itself while m_tlsState is not tls_none
    int m_lastTypeBinary{-1};
    // The connection's own addresses, asked of the system once per connection rather than for every data
    // connection; cleared when a connection starts or ends.
    void ForgetAddresses();
    mutable wxString m_peerIP;
    mutable wxString m_localIP;
    mutable AddressFamily m_family{AddressFamily::any};
    bool m_sentRestartOffset{false};
    wxDateTime m_lastCommandCompletionTime;
    wxTimer m_idleTimer;
};

#endif
