/*
 * Holds the facts about one remote server and turns them to and from text. A protocol table in the
 * anonymous namespace answers questions about default port, prefix and display name by a walk that
 * stops at its end row. The ParseUrl that takes the port as text checks it and hands over to the
 * other one, which cuts the host text apart and fills the fields; FormatServer goes the other way
 * for display. The logon type governs what several getters return and which fields the comparisons
 * look at, so it has to be set before user and account.
 */
#include "server.h"

#include "launchvalues.h"

#include <wx/intl.h>

#include <cerrno>
#include <cwchar>

namespace {

struct ProtocolRow {
    ProtocolId protocol;
    const wchar_t* prefix;
    // Shows the prefix even on the default port, so SFTP on 22 still carries its prefix.
    bool alwaysShowPrefix;
    unsigned int defaultPort;
    bool translatable;
    const wchar_t* description;
    bool keepsPostLoginCommands;
};

// Lookups walk the rows in this order and stop at the end row, whose values answer unknown ids.
const ProtocolRow protocolTable[] = {
    {FTP, L"ftp", false, 21, true, wxTRANSLATE(L"FTP - File Transfer Protocol with optional encryption"), true},
    {SFTP, L"sftp", true, 22, false, L"SFTP - SSH File Transfer Protocol", false},
    {HTTP, L"http", true, 80, false, wxTRANSLATE(L"HTTP - Hypertext Transfer Protocol"), true},
    {HTTPS, L"https", true, 443, true, wxTRANSLATE(L"HTTPS - HTTP over TLS"), true},
    {FTPS, L"ftps", true, 990, true, wxTRANSLATE(L"FTPS - FTP over implicit TLS/SSL"), true},
    {FTPES, L"ftpes", true, 21, true, wxTRANSLATE(L"FTPES - FTP over explicit TLS/SSL"), true},
    {INSECURE_FTP, L"ftp", false, 21, true, wxTRANSLATE(L"FTP - Insecure File Transfer Protocol"), true},
    {UNKNOWN_PROTOCOL, L"", false, 21, false, L"", false},
};

// Never returns null: an id without a row gets the end row, so callers read port 21, an empty
// prefix and an empty description.
const ProtocolRow& FindRow(ProtocolId protocol) {
    const ProtocolRow* row = protocolTable;
    while (row->protocol != UNKNOWN_PROTOCOL && row->protocol != protocol)
        ++row;
    return *row;
}

// wxTRANSLATE only marks a literal for the message catalogue; the lookup happens here on each call
// and so follows the locale in force at that moment.
wxString Describe(const ProtocolRow& row) {
    if (row.translatable)
        return wxGetTranslation(row.description);
    return row.description;
}

// Indexed by ServerTypeId, so the order has to match that enum and the traits table in
// serverpath.cpp.
const wchar_t* const serverTypeNames[SERVERTYPE_MAX] = {
    wxTRANSLATE(L"Default (Autodetect)"),        wxTRANSLATE(L"Unix"),   wxTRANSLATE(L"VMS"), wxTRANSLATE(L"DOS"), wxTRANSLATE(L"MVS, OS/390, z/OS"), wxTRANSLATE(L"VxWorks"), wxTRANSLATE(L"z/VM"), wxTRANSLATE(L"HP NonStop"),
    wxTRANSLATE(L"DOS-like with virtual paths"), wxTRANSLATE(L"Cygwin"),
};

const wchar_t* const logonTypeNames[LOGONTYPE_MAX] = {
    wxTRANSLATE(L"Anonymous"), wxTRANSLATE(L"Normal"), wxTRANSLATE(L"Ask for password"), wxTRANSLATE(L"Interactive"), wxTRANSLATE(L"Account"),
};

// What an anonymous logon sends as password, and what a URL without user leaves in the password field.
const wxChar anonymousPassword[] = wxT("anonymous@example.com");
const wxChar urlPlaceholderPassword[] = wxT("guest@example.com");

// -1 when a text comparison falls before, 1 after, 0 equal: code-point order, shorter first.
int CompareText(const wxString& a, const wxString& b) {
    int result = a.compare(b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

template <typename T> int CompareValue(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

// Starts with no known protocol but with port 21 and an anonymous logon; SetHost or ParseUrl can
// settle the protocol later.
CServerRecord::CServerRecord()
    : m_protocol(UNKNOWN_PROTOCOL), m_type(DEFAULT), m_port(21), m_logonType(ANONYMOUS), m_timezoneOffset(0),
      m_pasvMode(MODE_DEFAULT), m_maximumMultipleConnections(0), m_encodingType(ENCODING_UTF8), m_bypassProxy(false) {}

CServerRecord::CServerRecord(ProtocolId protocol, ServerTypeId type, const wxString& host, unsigned int port)
    : CServerRecord() {
    m_protocol = protocol;
    m_type = type;
    m_host = host;
    m_port = port;
}

// Switches to NORMAL so that GetUser and GetPass return the given values and not the anonymous
// ones.
CServerRecord::CServerRecord(ProtocolId protocol, ServerTypeId type, const wxString& host, unsigned int port,
                             const wxString& user, const wxString& pass, const wxString& account)
    : CServerRecord(protocol, type, host, port) {
    m_logonType = NORMAL;
    m_user = user;
    m_pass = pass;
    m_account = account;
}

// The stored user stays in place under an anonymous logon and shows again when the type changes
// back.
wxString CServerRecord::GetUser() const {
    if (m_logonType == ANONYMOUS)
        return wxT("anonymous");
    return m_user;
}

wxString CServerRecord::GetPass() const {
    if (m_logonType == ANONYMOUS)
        return anonymousPassword;
    return m_pass;
}

wxString CServerRecord::GetAccount() const {
    if (m_logonType != ACCOUNT)
        return wxString();
    return m_account;
}

// Moving to SFTP or to an unknown id drops the post-login commands for good, because those rows do
// not keep them.
void CServerRecord::SetProtocol(ProtocolId protocol) {
    if (!FindRow(protocol).keepsPostLoginCommands)
        m_postLoginCommands.clear();
    m_protocol = protocol;
}

bool CServerRecord::SetType(ServerTypeId type) {
    m_type = type;
    return true;
}

// Call this before SetUser or SetAccount: both look at the current type to decide whether to store
// anything.
void CServerRecord::SetLogonType(LogonTypeId logonType) {
    m_logonType = logonType;
}

bool CServerRecord::SetHost(const wxString& host, unsigned int port) {
    if (host.empty() || port < 1 || port > 65535)
        return false;
    m_host = host;
    m_port = port;
    // A protocol already chosen is kept; an unset one is guessed, so 990 gives FTPS and the
    // unlisted 2121 gives FTP.
    if (m_protocol == UNKNOWN_PROTOCOL)
        m_protocol = GetProtocolFromPort(port);
    return true;
}

// Under an anonymous logon this reports success but stores nothing. An empty user is accepted for
// ASK and INTERACTIVE alone, and clears the password too.
bool CServerRecord::SetUser(const wxString& user, const wxString& pass) {
    if (m_logonType == ANONYMOUS)
        return true;
    if (user.empty()) {
        if (m_logonType != ASK && m_logonType != INTERACTIVE)
            return false;
        m_pass.clear();
    } else
        m_pass = pass;
    m_user = user;
    return true;
}

bool CServerRecord::SetAccount(const wxString& account) {
    if (m_logonType != ACCOUNT)
        return false;
    m_account = account;
    return true;
}

bool CServerRecord::SetTimezoneOffset(int minutes) {
    if (minutes < -1440 || minutes > 1440)
        return false;
    m_timezoneOffset = minutes;
    return true;
}

void CServerRecord::SetPasvMode(PasvModeId mode) {
    m_pasvMode = mode;
}

void CServerRecord::SetMaximumMultipleConnections(int maximum) {
    m_maximumMultipleConnections = maximum;
}

bool CServerRecord::SetEncodingType(CharsetEncoding, const wxString&) {
    m_encodingType = ENCODING_UTF8;
    return true;
}

void CServerRecord::SetName(const wxString& name) {
    m_name = name;
}

bool CServerRecord::SetPostLoginCommands(const std::vector<wxString>& commands) {
    if (m_protocol != FTP && m_protocol != FTPS && m_protocol != FTPES)
        return false;
    m_postLoginCommands = commands;
    return true;
}

void CServerRecord::SetBypassProxy(bool bypass) {
    m_bypassProxy = bypass;
}

wxString CServerRecord::FormatHost(bool omitPort) const {
    wxString host = m_host;
    // A colon inside the host means an IPv6 literal; the brackets keep its colons apart from the
    // port, so ::1 on port 2222 becomes [::1]:2222.
    if (host.Find(':') != wxNOT_FOUND)
        host = wxT("[") + host + wxT("]");
    if (!omitPort && m_port != GetDefaultPort(m_protocol))
        host += wxString::Format(wxT(":%u"), m_port);
    return host;
}

wxString CServerRecord::FormatServer(bool alwaysShowPrefix) const {
    wxString server = FormatHost(false);
    if (m_logonType != ANONYMOUS)
        server = m_user + wxT("@") + server;

    const ProtocolRow& row = FindRow(m_protocol);
    // The prefix appears when asked for, when the protocol insists, or when the port is not the
    // default: FTP on 21 shows just the host, on 2121 it gains the prefix. The end row's empty
    // prefix rules it out for an unknown protocol.
    if (*row.prefix && (alwaysShowPrefix || row.alwaysShowPrefix || m_port != row.defaultPort))
        server = wxString(row.prefix) + wxT("://") + server;
    return server;
}

// The display name and the connection limit take no part, so records that differ only there are
// equal. withPass covers the account as well as the password.
bool CServerRecord::Compare(const CServerRecord& op, bool withPass) const {
    if (m_protocol != op.m_protocol || m_type != op.m_type || m_host != op.m_host || m_port != op.m_port ||
        m_logonType != op.m_logonType)
        return false;
    if (m_logonType != ANONYMOUS && m_user != op.m_user)
        return false;
    if (withPass) {
        if ((m_logonType == NORMAL || m_logonType == ACCOUNT) && m_pass != op.m_pass)
            return false;
        if (m_logonType == ACCOUNT && m_account != op.m_account)
            return false;
    }
    if (m_timezoneOffset != op.m_timezoneOffset || m_pasvMode != op.m_pasvMode || m_encodingType != op.m_encodingType)
        return false;
    if (m_encodingType == ENCODING_CUSTOM && m_customEncoding != op.m_customEncoding)
        return false;
    if (m_postLoginCommands != op.m_postLoginCommands)
        return false;
    return m_bypassProxy == op.m_bypassProxy;
}

bool CServerRecord::operator==(const CServerRecord& op) const {
    return Compare(op, true);
}

bool CServerRecord::EqualsNoPass(const CServerRecord& op) const {
    return Compare(op, false);
}

// Walks the fields in a fixed order and lets the first difference decide; once c is nonzero the
// later steps are skipped.
bool CServerRecord::operator<(const CServerRecord& op) const {
    int c = CompareValue(m_protocol, op.m_protocol);
    if (!c)
        c = CompareValue(m_type, op.m_type);
    if (!c)
        c = CompareText(m_host, op.m_host);
    if (!c)
        c = CompareValue(m_port, op.m_port);
    if (!c)
        c = CompareValue(m_logonType, op.m_logonType);
    // Looking at this record's logon type is enough: c is still 0, so the other record has the
    // same type.
    if (!c && m_logonType != ANONYMOUS)
        c = CompareText(m_user, op.m_user);
    if (!c && (m_logonType == NORMAL || m_logonType == ACCOUNT))
        c = CompareText(m_pass, op.m_pass);
    if (!c && m_logonType == ACCOUNT)
        c = CompareText(m_account, op.m_account);
    if (!c)
        c = CompareValue(m_timezoneOffset, op.m_timezoneOffset);
    if (!c)
        c = CompareValue(m_pasvMode, op.m_pasvMode);
    if (!c)
        c = CompareValue(m_encodingType, op.m_encodingType);
    if (!c && m_encodingType == ENCODING_CUSTOM)
        c = CompareText(m_customEncoding, op.m_customEncoding);
    if (!c)
        c = CompareValue(m_bypassProxy, op.m_bypassProxy);
    return c < 0;
}

unsigned int CServerRecord::GetDefaultPort(ProtocolId protocol) {
    return FindRow(protocol).defaultPort;
}

// The first matching row wins, so 21 gives FTP though FTPES and INSECURE_FTP share that port. With
// no match the answer is FTP, or UNKNOWN_PROTOCOL when unsetIfNone is set.
ProtocolId CServerRecord::GetProtocolFromPort(unsigned int port, bool unsetIfNone) {
    for (const ProtocolRow* row = protocolTable; row->protocol != UNKNOWN_PROTOCOL; ++row) {
        if (row->defaultPort == port)
            return row->protocol;
    }
    return unsetIfNone ? UNKNOWN_PROTOCOL : FTP;
}

wxString CServerRecord::GetProtocolName(ProtocolId protocol) {
    const ProtocolRow& row = FindRow(protocol);
    if (row.protocol == UNKNOWN_PROTOCOL)
        return wxString();
    return Describe(row);
}

ProtocolId CServerRecord::GetProtocolFromName(const wxString& name) {
    for (const ProtocolRow* row = protocolTable; row->protocol != UNKNOWN_PROTOCOL; ++row) {
        if (Describe(*row) == name)
            return row->protocol;
    }
    return UNKNOWN_PROTOCOL;
}

ProtocolId CServerRecord::GetProtocolFromPrefix(const wxString& prefix) {
    for (const ProtocolRow* row = protocolTable; row->protocol != UNKNOWN_PROTOCOL; ++row) {
        if (prefix.CmpNoCase(row->prefix) == 0)
            return row->protocol;
    }
    return UNKNOWN_PROTOCOL;
}

wxString CServerRecord::GetPrefixFromProtocol(ProtocolId protocol) {
    return FindRow(protocol).prefix;
}

bool CServerRecord::ProtocolHasTransferType(ProtocolId protocol) {
    return protocol == FTP || protocol == FTPS || protocol == FTPES;
}

wxString CServerRecord::GetServerTypeName(ServerTypeId type) {
    if (type < DEFAULT || type >= SERVERTYPE_MAX)
        return wxString();
    return wxGetTranslation(serverTypeNames[type]);
}

ServerTypeId CServerRecord::GetServerTypeFromName(const wxString& name) {
    for (int type = 0; type < SERVERTYPE_MAX; ++type) {
        if (wxGetTranslation(serverTypeNames[type]) == name)
            return static_cast<ServerTypeId>(type);
    }
    return DEFAULT;
}

wxString CServerRecord::GetLogonTypeName(LogonTypeId type) {
    if (type < NORMAL || type >= LOGONTYPE_MAX)
        return wxGetTranslation(logonTypeNames[ANONYMOUS]);
    return wxGetTranslation(logonTypeNames[type]);
}

// The search can start at NORMAL because ANONYMOUS is the answer for unmatched text anyway.
LogonTypeId CServerRecord::GetLogonTypeFromName(const wxString& name) {
    for (int type = NORMAL; type < LOGONTYPE_MAX; ++type) {
        if (wxGetTranslation(logonTypeNames[type]) == name)
            return static_cast<LogonTypeId>(type);
    }
    return ANONYMOUS;
}

// host, user and pass arrive by value, so the edits made by the other ParseUrl do not reach the
// caller's strings.
bool CServerRecord::ParseUrl(wxString host, const wxString& port, wxString user, wxString pass, wxString& error,
                             CServerPath& path) {
    unsigned long number = 0;
    if (!port.empty()) {
        bool digitsOnly = port.find_first_not_of(wxT("0123456789")) == wxString::npos;
        // The digit test keeps out signs and blanks, which ToULong may accept. Five characters are
        // the limit, so 00021 reads as 21 but 000021 is refused. An empty port skips all this and
        // passes 0, meaning not given.
        if (port.length() > 5 || !digitsOnly || !port.ToULong(&number, 10) || number < 1 || number > 65535) {
            error = _("Invalid port given. The port has to be a value from 1 to 65535.");
            error += wxT("\n");
            error += _("You can leave the port field empty to use the default port.");
            return false;
        }
    }
    return ParseUrl(host, static_cast<unsigned int>(number), user, pass, error, path);
}

// Cuts the text up in a fixed order: prefix, user part, path, then port. host, user and pass are
// rewritten along the way, even when a later check fails.
bool CServerRecord::ParseUrl(wxString& host, unsigned int port, wxString& user, wxString& pass, wxString& error,
                             CServerPath& path) {
    m_type = DEFAULT;

    if (host.empty()) {
        error = _("No host given, please enter a host.");
        return false;
    }

    size_t pos = host.find(wxT("://"));
    if (pos != wxString::npos) {
        wxString prefix = host.Left(pos).Lower();
        host = host.Mid(pos + 3);
        if (prefix.Left(3) == wxT("wh_"))
            prefix = prefix.Mid(3);
        m_protocol = GetProtocolFromPrefix(prefix);
        if (m_protocol == UNKNOWN_PROTOCOL) {
            error = _("Invalid protocol specified. Valid protocols are:\nftp:// for normal FTP,\nsftp:// for SSH file "
                      "transfer protocol,\nftps:// for FTP over SSL (implicit) and\nftpes:// for FTP over SSL "
                      "(explicit).");
            return false;
        }
    }

    size_t at = host.find('@');
    if (at == wxString::npos) {
        user.Trim(true).Trim(false);
        // Without a user in the text the argument counts; if that is empty the logon becomes
        // anonymous, except for ASK and INTERACTIVE, where the empty name stands.
        if (user.empty() && m_logonType != ASK && m_logonType != INTERACTIVE) {
            user = wxT("anonymous");
            pass = urlPlaceholderPassword;
        }
    } else {
        // User names may hold "@": the separator is the last one before the path.
        size_t slash = host.find('/', at);
        // In a@b:x@h/d@e the search runs back from the slash at index 7 and stops at index 5, so
        // a@b:x is the user part and the last @ stays in the path.
        size_t separator = slash == wxString::npos ? host.rfind('@') : host.rfind('@', slash);
        user = host.Left(separator);
        host = host.Mid(separator + 1);
        // The first colon ends the user name, so a password may hold colons. Without a colon the
        // pass argument stays in use.
        size_t colon = user.find(':');
        if (colon != wxString::npos) {
            pass = user.Mid(colon + 1);
            user = user.Left(colon);
        }
        user.Trim(true).Trim(false);
        if (user.empty()) {
            error = _("Invalid username given.");
            return false;
        }
    }

    // The path has to go before the port search, or a colon in a directory name could be taken for
    // the port.
    pos = host.find('/');
    if (pos != wxString::npos) {
        path = CServerPath(host.Mid(pos), DEFAULT);
        host = host.Left(pos);
    }

    size_t portPos = wxString::npos;
    // Colons inside brackets belong to the address, so only one directly after the closing bracket
    // starts a port.
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == wxString::npos) {
            error = _("Host starts with '[' but no closing bracket found.");
            return false;
        }
        if (close + 1 < host.length()) {
            if (host[close + 1] != ':') {
                error = _("Invalid host, after closing bracket only colon and port may follow.");
                return false;
            }
            portPos = close + 1;
        }
    } else
        portPos = host.find(':');

    // Both :21 and an unbracketed ::1 have their first colon at 0, which leaves no host.
    if (portPos == 0) {
        error = _("No host given, please enter a host.");
        return false;
    }

    // A port in the text beats the argument. Without one, 0 means the protocol's default, which is
    // 21 while the protocol is unknown.
    if (portPos != wxString::npos) {
        wxString text = host.Mid(portPos + 1);
        std::wstring wide = text.ToStdWstring();
        const wchar_t* begin = wide.c_str();
        wchar_t* end = nullptr;
        // wcstol sets errno on overflow but does not reset it on success, so a stale ERANGE would
        // refuse a good port.
        errno = 0;
        long value = std::wcstol(begin, &end, 10);
        // end equal to begin means no digits, and a character left at end means trailing text, so
        // 21x is refused.
        if (wide.empty() || end == begin || *end != 0 || errno == ERANGE || value < 1 || value > 65535) {
            error = _("Invalid port given. The port has to be a value from 1 to 65535.");
            return false;
        }
        port = static_cast<unsigned int>(value);
        host = host.Left(portPos);
    } else if (port == 0)
        port = GetDefaultPort(m_protocol);
    else if (port > 65535) {
        error = _("Invalid port given. The port has to be a value from 1 to 65535.");
        return false;
    }

    host.Trim(true).Trim(false);
    if (host.empty()) {
        error = _("No host given, please enter a host.");
        return false;
    }
    m_host = host;
    // Stored without brackets, since FormatHost puts them back: [::1] is kept as ::1.
    if (m_host[0] == '[')
        m_host = m_host.Mid(1, m_host.length() - 2);

    m_port = port;
    m_user = user;
    m_pass = pass;
    m_account.clear();

    if (m_logonType != ASK && m_logonType != INTERACTIVE)
        m_logonType = (user.empty() || user == wxT("anonymous")) ? ANONYMOUS : NORMAL;

    // Started by the remote-assistance service: every connection logs on anonymously.
    if (LaunchControllerId > 0)
        m_logonType = ANONYMOUS;

    // Runs after the port is settled, because the guess needs it: with no prefix and no protocol
    // set, port 22 gives SFTP.
    if (m_protocol == UNKNOWN_PROTOCOL)
        m_protocol = GetProtocolFromPort(port);
    return true;
}
