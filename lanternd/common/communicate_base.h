#pragma once
// Base of every component that reports to the controller of its session (command channel, data connections,
// relay pairs, direct-connection manager, recorder). Each report becomes an engine event posted onto the
// controller's own thread; the controller is found by session identifier, so a component may outlive it.
// The posting calls may come from any thread; the handlers always run on the controller's thread.

#include <cstdint>
#include <string>

class CommunicateBase {
public:
    CommunicateBase();
    virtual ~CommunicateBase() = default;

    // Stores the identifier and its UTF-8 form.
    void setIdentifier(const std::wstring& identifier);

    // Post a wrapper message, a command-channel event or a data-channel event to the controller of the
    // stored (or the given) identifier. False, with nothing posted, when no controller has it. The events of
    // the first forms name this object (sourceId()), so that the controller can drop those of an object it has
    // replaced; the forms with an identifier name no source.
    bool MessWrapper(uint32_t message, uint64_t param, const std::string& text);
    bool CmdNetEvent(uint32_t event, uint64_t param, const std::string& text);
    bool DataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text);
    bool MessWrapper(const std::wstring& identifier, uint32_t message, uint64_t param, const std::string& text);
    bool CmdNetEvent(const std::wstring& identifier, uint32_t event, uint64_t param, const std::string& text);
    bool DataNetEvent(const std::wstring& identifier, bool fromLocal, uint32_t event, uint64_t param,
                      const std::string& text);

protected:
    const std::uint64_t m_nSourceId; // unique in the process, never 0
    std::wstring m_wstrIdentifier;
    std::string m_strConnId;
    std::string m_Identifier;

public:
    const std::wstring& identifierW() const { return m_wstrIdentifier; }
    const std::string& identifierUtf8() const { return m_Identifier; }
    const std::string& connId() const { return m_strConnId; }
    std::uint64_t sourceId() const { return m_nSourceId; }
};

// Command-channel events.
enum eCmdNetEvent : uint32_t {
    CMD_EVENT_CONNECTED = 1001,
    CMD_EVENT_CONNECT_FAILED = 1002,
    CMD_EVENT_DISCONNECTED = 1003,
    CMD_EVENT_CONNECT_TIMEOUT = 1004,
    CMD_EVENT_STOPPED = 1005,
};

// Data-channel events.
enum eDataNetEvent : uint32_t {
    DATA_EVENT_REMOTE_CONNECT_FAILED = 2001,
    DATA_EVENT_LOCAL_CONNECT_FAILED = 2002,
    DATA_EVENT_CONNECT_DISCONNECTED = 2003,
    DATA_EVENT_CONNECT_TIMEOUT = 2004,
    DATA_EVENT_WAIT_LOCAL = 2005,
    DATA_EVENT_DIRECT_WAIT_LOCAL = 2007,
    DATA_EVENT_CHANNEL_READY = 2008,
    // The embedded FTP server's upload or download for the session broke off; text
    // "direction=upload|download&path=<FTP path, to the end>".
    DATA_EVENT_FTP_TRANSFER_BROKEN = 2009,
    // The remote side of a main channel relayed its first bytes from the partner (on the viewer side: the
    // screen server's first words, past the partner's gate); text "0". Once per connection.
    DATA_EVENT_FIRST_BYTES = 2010,
};

// Wrapper messages raised locally (the others are the relay message ids).
enum eLocalWrapperMessage : uint32_t {
    UM_NOTICE_PUBLICIP = 8037,
    UM_RECORD_STATE = 8043,
};
