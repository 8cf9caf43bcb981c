#ifndef CARGOHOLD_ENGINE_OPTIONSBASE_H
#define CARGOHOLD_ENGINE_OPTIONSBASE_H

#include <wx/string.h>

// Ids of the settings the engine reads. They are the positions of the options in the settings store's table,
// so they never change; the store matches stored settings by name.
enum EngineOptionId : unsigned int {
    OPTION_USEPASV = 0,
    OPTION_LIMITPORTS = 1,
    OPTION_LIMITPORTS_LOW = 2,
    OPTION_LIMITPORTS_HIGH = 3,
    OPTION_EXTERNALIPMODE = 4,
    OPTION_EXTERNALIP = 5,
    OPTION_EXTERNALIPRESOLVER = 6,
    OPTION_LASTRESOLVEDIP = 7,
    OPTION_NOEXTERNALONLOCAL = 8,
    OPTION_PASVREPLYFALLBACKMODE = 9,
    OPTION_TIMEOUT = 10,
    OPTION_LOGGING_DEBUGLEVEL = 11,
    OPTION_LOGGING_RAWLISTING = 12,
    OPTION_ZUZOZI_PATH = 13,
    OPTION_ALLOW_TRANSFERMODEFALLBACK = 14,
    OPTION_RECONNECTCOUNT = 15,
    OPTION_RECONNECTDELAY = 16,
    OPTION_SPEEDLIMIT_ENABLE = 17,
    OPTION_SPEEDLIMIT_INBOUND = 18,
    OPTION_SPEEDLIMIT_OUTBOUND = 19,
    OPTION_SPEEDLIMIT_BURSTTOLERANCE = 20,
    OPTION_VIEW_HIDDEN_FILES = 21,
    OPTION_PRESERVE_TIMESTAMPS = 22,
    OPTION_SOCKET_BUFFERSIZE_RECV = 23,
    OPTION_SOCKET_BUFFERSIZE_SEND = 24,
    OPTION_FTP_SENDKEEPALIVE = 25,
    OPTION_FTP_PROXY_TYPE = 26,
    OPTION_FTP_PROXY_HOST = 27,
    OPTION_FTP_PROXY_USER = 28,
    OPTION_FTP_PROXY_PASS = 29,
    OPTION_FTP_PROXY_CUSTOMLOGINSEQUENCE = 30,
    OPTION_SFTP_KEYFILES = 31,
    OPTION_PROXY_TYPE = 32,
    OPTION_PROXY_HOST = 33,
    OPTION_PROXY_PORT = 34,
    OPTION_PROXY_USER = 35,
    OPTION_PROXY_PASS = 36,
    OPTION_LOGGING_FILE = 37,
    OPTION_LOGGING_FILE_SIZELIMIT = 38,
    OPTION_TRUSTEDCAS = 39,
    OPTION_SIZE_FORMAT = 40,
    OPTION_SIZE_USETHOUSANDSEP = 41,
    OPTION_SIZE_DECIMALPLACES = 42,

    OPTIONS_ENGINE_NUM = 43, // engine options are 0 .. OPTIONS_ENGINE_NUM - 1
    OPTIONS_STORE_NUM = 124  // the settings store knows ids 0 .. 123
};

enum class OptionKind { number, text };

// One row of the engine's part of the option table.
struct COptionDefinition {
    const wchar_t* name;
    OptionKind kind;
    const wchar_t* defaultValue; // decimal text for number options
};

// The definition of an engine option, or null for an id at or above OPTIONS_ENGINE_NUM.
const COptionDefinition* GetEngineOptionDefinition(unsigned int id);

// Rules of the client's settings store that the engine relies on; the store and the in-memory
// implementation share them.
namespace OptionRules {
// Highest speed limit in KiB/s, so that the rate limiter's byte budgets cannot overflow.
constexpr int maxSpeedLimit = 2147483647 / 1024;
// Highest timeout in seconds the command line can set (the settings' own upper bound).
constexpr int maxLaunchTimeout = 9999;
// What the store answers for a number option whose stored value is `stored`: fixed values for the data
// connection mode, proxy kinds and size format, and the command-line speed limit and timeout while one above 0
// was given.
int Answer(unsigned int id, int stored);
// Brings a value into the option's range before it is stored.
int Constrain(unsigned int id, int value);
} // namespace OptionRules

// The settings interface the engine reads by option id, at the moment of use. Implementations answer 0 or the
// empty string for ids they do not know, and never throw. All calls come from the GUI thread.
class COptionsBase {
public:
    virtual ~COptionsBase() = default;

    virtual int GetOptionNumber(unsigned int id) const = 0;
    virtual wxString GetOptionText(unsigned int id) const = 0;
    virtual bool SetOptionNumber(unsigned int id, int value) = 0;
    virtual bool SetOptionText(unsigned int id, const wxString& value) = 0;
};

#endif
