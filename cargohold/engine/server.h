#ifndef CARGOHOLD_ENGINE_SERVER_H
#define CARGOHOLD_ENGINE_SERVER_H

#include "serverpath.h"

#include <wx/string.h>

#include <vector>

enum ProtocolId {
    UNKNOWN_PROTOCOL = -1,
    FTP = 0,
    SFTP = 1,
    HTTP = 2,
    FTPS = 3,  // implicit TLS
    FTPES = 4, // explicit TLS
    HTTPS = 5,
    INSECURE_FTP = 6
};

enum LogonTypeId {
    ANONYMOUS = 0,
    NORMAL = 1,
    ASK = 2, // ask for the password at connect time
    INTERACTIVE = 3,
    ACCOUNT = 4,
    LOGONTYPE_MAX = 5
};

enum PasvModeId {
    MODE_DEFAULT = 0, // follow the global setting
    MODE_ACTIVE = 1,
    MODE_PASSIVE = 2
};

enum CharsetEncoding { ENCODING_AUTO = 0, ENCODING_UTF8 = 1, ENCODING_CUSTOM = 2 };

// One remote server: protocol, address, logon, path syntax and per-server overrides. A plain value; records
// are also the keys of the process-wide caches, so equality and ordering decide which servers share entries.
// Setters refuse bad values with false and leave the record unchanged.
class CServerRecord {
public:
    CServerRecord();
    CServerRecord(ProtocolId protocol, ServerTypeId type, const wxString& host, unsigned int port);
    CServerRecord(ProtocolId protocol, ServerTypeId type, const wxString& host, unsigned int port, const wxString& user,
                  const wxString& pass, const wxString& account = wxString());

    // Fills the record from "[prefix://][user[:pass]@]host[:port][/path]" in host. The path, when the text
    // has one, goes to path. On failure error holds the reason and the record may be partly changed.
    bool ParseUrl(wxString& host, unsigned int port, wxString& user, wxString& pass, wxString& error,
                  CServerPath& path);
    // The same with the port as the user typed it; empty means the protocol's default.
    bool ParseUrl(wxString host, const wxString& port, wxString user, wxString pass, wxString& error,
                  CServerPath& path);

    ProtocolId GetProtocol() const { return m_protocol; }
    ServerTypeId GetType() const { return m_type; }
    wxString GetHost() const { return m_host; }
    unsigned int GetPort() const { return m_port; }
    LogonTypeId GetLogonType() const { return m_logonType; }
    wxString GetUser() const;
    wxString GetPass() const;
    wxString GetAccount() const;
    int GetTimezoneOffset() const { return m_timezoneOffset; }
    PasvModeId GetPasvMode() const { return m_pasvMode; }
    int GetMaximumMultipleConnections() const { return m_maximumMultipleConnections; }
    CharsetEncoding GetEncodingType() const { return ENCODING_UTF8; }
    wxString GetCustomEncoding() const { return m_customEncoding; }
    wxString GetName() const { return m_name; }
    std::vector<wxString> GetPostLoginCommands() const { return m_postLoginCommands; }
    bool GetBypassProxy() const { return m_bypassProxy; }

    void SetProtocol(ProtocolId protocol);
    bool SetType(ServerTypeId type);
    void SetLogonType(LogonTypeId logonType);
    bool SetHost(const wxString& host, unsigned int port);
    bool SetUser(const wxString& user, const wxString& pass = wxString());
    bool SetAccount(const wxString& account);
    bool SetTimezoneOffset(int minutes);
    void SetPasvMode(PasvModeId mode);
    void SetMaximumMultipleConnections(int maximum);
    // Every server is UTF-8: the type is stored as UTF-8 whatever is given.
    bool SetEncodingType(CharsetEncoding type, const wxString& encoding = wxString());
    void SetName(const wxString& name);
    bool SetPostLoginCommands(const std::vector<wxString>& commands);
    void SetBypassProxy(bool bypass);

    // The host with IPv6 literals in brackets, and ":port" unless omitted or the protocol's default.
    wxString FormatHost(bool omitPort = false) const;
    // "[prefix://][user@]host[:port]" as shown in titles and lists.
    wxString FormatServer(bool alwaysShowPrefix = false) const;

    bool operator==(const CServerRecord& op) const;
    bool operator!=(const CServerRecord& op) const { return !(*this == op); }
    bool operator<(const CServerRecord& op) const;
    bool EqualsNoPass(const CServerRecord& op) const;

    static unsigned int GetDefaultPort(ProtocolId protocol);
    static ProtocolId GetProtocolFromPort(unsigned int port, bool unsetIfNone = false);
    static wxString GetProtocolName(ProtocolId protocol);
    static ProtocolId GetProtocolFromName(const wxString& name);
    static ProtocolId GetProtocolFromPrefix(const wxString& prefix);
    static wxString GetPrefixFromProtocol(ProtocolId protocol);
    static bool ProtocolHasTransferType(ProtocolId protocol);

    static wxString GetServerTypeName(ServerTypeId type);
    static ServerTypeId GetServerTypeFromName(const wxString& name);
    static wxString GetLogonTypeName(LogonTypeId type);
    static LogonTypeId GetLogonTypeFromName(const wxString& name);

private:
    bool Compare(const CServerRecord& op, bool withPass) const;

    ProtocolId m_protocol;
    ServerTypeId m_type;
    wxString m_host;
    unsigned int m_port;
    LogonTypeId m_logonType;
    wxString m_user;
    wxString m_pass;
    wxString m_account;
    int m_timezoneOffset;
    PasvModeId m_pasvMode;
    int m_maximumMultipleConnections;
    CharsetEncoding m_encodingType;
    wxString m_customEncoding;
    wxString m_name;
    std::vector<wxString> m_postLoginCommands;
    bool m_bypassProxy;
};

#endif
