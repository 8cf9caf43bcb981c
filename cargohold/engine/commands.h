#ifndef CARGOHOLD_ENGINE_COMMANDS_H
#define CARGOHOLD_ENGINE_COMMANDS_H

#include "server.h"
#include "serverpath.h"

#include <wx/string.h>

#include <vector>

// Reply codes: the bit set every engine and control-socket operation returns. Readers test bits: every
// failure carries WH_REPLY_ERROR (WH_REPLY_LINKNOTDIR alone excepted), WH_REPLY_WOULDBLOCK means the end is
// reported later.
enum ReplyCode : int {
    WH_REPLY_OK = 0x0000,
    WH_REPLY_WOULDBLOCK = 0x0001,
    WH_REPLY_ERROR = 0x0002,
    WH_REPLY_CRITICALERROR = 0x0004, // repeating will not help: no reconnect, no restarted transfer
    WH_REPLY_CANCELED = 0x0008,
    WH_REPLY_SYNTAXERROR = 0x0010,
    WH_REPLY_NOTCONNECTED = 0x0020,
    WH_REPLY_DISCONNECTED = 0x0040,
    WH_REPLY_INTERNALERROR = 0x0080,
    WH_REPLY_BUSY = 0x0100,
    WH_REPLY_ALREADYCONNECTED = 0x0200,
    WH_REPLY_PASSWORDFAILED = 0x0400,
    WH_REPLY_TIMEOUT = 0x0800,
    WH_REPLY_NOTSUPPORTED = 0x1000,
    WH_REPLY_WRITEFAILED = 0x2000,
    WH_REPLY_LINKNOTDIR = 0x4000 // alone: the listed link is a file
};

// Command ids.
enum CommandId : int {
    cmd_none = 0,
    cmd_connect = 1,
    cmd_disconnect = 2,
    cmd_cancel = 3,
    cmd_list = 4,
    cmd_transfer = 5,
    cmd_delete = 6,
    cmd_removedir = 7,
    cmd_mkdir = 8,
    cmd_rename = 9,
    cmd_chmod = 10,
    cmd_raw = 11,
    // Internal operations of the control sockets.
    cmd_cwd = 12,
    cmd_rawtransfer = 13
};

// Bits of a list command.
enum ListFlags : int {
    LIST_REFRESH = 0x01,            // always ask the server
    LIST_CACHED_SILENT = 0x02,      // a usable cached listing ends the command silently; not with LIST_REFRESH
    LIST_CURRENT_ON_FAILURE = 0x04, // the protocol may list its current directory instead
    LIST_LINK = 0x08                // the subdirectory is a link whose target is listed
};

// What the owner asks the engine to do. Immutable; the engine works on its own clone.
class CCommand {
public:
    virtual ~CCommand() = default;
    virtual int GetId() const = 0;
    virtual CCommand* Clone() const = 0;
};

template <int id, class Derived> class CCommandHelper : public CCommand {
public:
    int GetId() const override { return id; }
    CCommand* Clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

class CConnectCommand final : public CCommandHelper<cmd_connect, CConnectCommand> {
public:
    explicit CConnectCommand(const CServerRecord& server, bool retryConnecting = true)
        : m_server(server), m_retryConnecting(retryConnecting) {}

    const CServerRecord& GetServer() const { return m_server; }
    // Whether failed attempts are retried after the reconnect delay.
    bool RetryConnecting() const { return m_retryConnecting; }

private:
    CServerRecord const m_server;
    bool const m_retryConnecting;
};

class CDisconnectCommand final : public CCommandHelper<cmd_disconnect, CDisconnectCommand> {};

class CCancelCommand final : public CCommandHelper<cmd_cancel, CCancelCommand> {};

class CListCommand final : public CCommandHelper<cmd_list, CListCommand> {
public:
    // The current directory.
    explicit CListCommand(int flags = 0) : m_flags(flags) {}
    CListCommand(const CServerPath& path, const wxString& subDir = wxString(), int flags = 0)
        : m_path(path), m_subDir(subDir), m_flags(flags) {}

    const CServerPath& GetPath() const { return m_path; }
    const wxString& GetSubDir() const { return m_subDir; }
    int GetFlags() const { return m_flags; }

private:
    CServerPath const m_path;
    wxString const m_subDir;
    int const m_flags;
};

// How a file is transferred: the binary flag (false: ASCII type).
struct CTransferSettings {
    bool binary{true};
};

class CCargoholdCommand final : public CCommandHelper<cmd_transfer, CCargoholdCommand> {
public:
    CCargoholdCommand(const wxString& localFile, const CServerPath& remotePath, const wxString& remoteFile,
                      bool download, const CTransferSettings& settings = CTransferSettings())
        : m_localFile(localFile), m_remotePath(remotePath), m_remoteFile(remoteFile), m_download(download),
          m_settings(settings) {}

    const wxString& GetLocalFile() const { return m_localFile; }
    const CServerPath& GetRemotePath() const { return m_remotePath; }
    const wxString& GetRemoteFile() const { return m_remoteFile; }
    bool Download() const { return m_download; }
    const CTransferSettings& GetTransferSettings() const { return m_settings; }

private:
    wxString const m_localFile;
    CServerPath const m_remotePath;
    wxString const m_remoteFile;
    bool const m_download;
    CTransferSettings const m_settings;
};

class CDeleteCommand final : public CCommandHelper<cmd_delete, CDeleteCommand> {
public:
    CDeleteCommand(const CServerPath& path, const std::vector<wxString>& files) : m_path(path), m_files(files) {}

    const CServerPath& GetPath() const { return m_path; }
    const std::vector<wxString>& GetFiles() const { return m_files; }

private:
    CServerPath const m_path;
    std::vector<wxString> const m_files;
};

class CRemoveDirCommand final : public CCommandHelper<cmd_removedir, CRemoveDirCommand> {
public:
    CRemoveDirCommand(const CServerPath& path, const wxString& subDir) : m_path(path), m_subDir(subDir) {}

    const CServerPath& GetPath() const { return m_path; }
    const wxString& GetSubDir() const { return m_subDir; }

private:
    CServerPath const m_path;
    wxString const m_subDir;
};

class CMkdirCommand final : public CCommandHelper<cmd_mkdir, CMkdirCommand> {
public:
    explicit CMkdirCommand(const CServerPath& path) : m_path(path) {}

    const CServerPath& GetPath() const { return m_path; }

private:
    CServerPath const m_path;
};

class CRenameCommand final : public CCommandHelper<cmd_rename, CRenameCommand> {
public:
    CRenameCommand(const CServerPath& fromPath, const wxString& fromFile, const CServerPath& toPath,
                   const wxString& toFile)
        : m_fromPath(fromPath), m_toPath(toPath), m_fromFile(fromFile), m_toFile(toFile) {}

    const CServerPath& GetFromPath() const { return m_fromPath; }
    const CServerPath& GetToPath() const { return m_toPath; }
    const wxString& GetFromFile() const { return m_fromFile; }
    const wxString& GetToFile() const { return m_toFile; }

private:
    CServerPath const m_fromPath;
    CServerPath const m_toPath;
    wxString const m_fromFile;
    wxString const m_toFile;
};

class CChmodCommand final : public CCommandHelper<cmd_chmod, CChmodCommand> {
public:
    // The permission text as the user typed it, e.g. an octal number.
    CChmodCommand(const CServerPath& path, const wxString& file, const wxString& permission)
        : m_path(path), m_file(file), m_permission(permission) {}

    const CServerPath& GetPath() const { return m_path; }
    const wxString& GetFile() const { return m_file; }
    const wxString& GetPermission() const { return m_permission; }

private:
    CServerPath const m_path;
    wxString const m_file;
    wxString const m_permission;
};

class CRawCommand final : public CCommandHelper<cmd_raw, CRawCommand> {
public:
    explicit CRawCommand(const wxString& command) : m_command(command) {}

    const wxString& GetCommand() const { return m_command; }

private:
    wxString const m_command;
};

#endif
