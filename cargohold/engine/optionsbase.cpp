/*
 * Holds the table of option names, kinds and defaults, together with the rules that turn a given
 * number into a stored one and a stored one into an answer. Constrain works on the value alone,
 * while Answer also looks at the launch values, so an answer can differ from the stored number.
 * Both pass ids without a rule through unchanged.
 */
#include "optionsbase.h"

#include "launchvalues.h"

namespace {

// The row position is the option id, so rows must keep the order of EngineOptionId: row 10 is
// "Timeout" with default 20, matching OPTION_TIMEOUT. A missing row still compiles, but shifts the
// later ids and leaves a zeroed last row.
const COptionDefinition engineOptions[OPTIONS_ENGINE_NUM] = {
    {L"Use Pasv mode", OptionKind::number, L"1"},
    {L"Limit local ports", OptionKind::number, L"0"},
    {L"Limit ports low", OptionKind::number, L"6000"},
    {L"Limit ports high", OptionKind::number, L"7000"},
    {L"External IP mode", OptionKind::number, L"0"},
    {L"External IP", OptionKind::text, L""},
    {L"External address resolver", OptionKind::text, L"http://ifconfig.me/ip"},
    {L"Last resolved IP", OptionKind::text, L""},
    {L"No external ip on local conn", OptionKind::number, L"1"},
    {L"Pasv reply fallback mode", OptionKind::number, L"0"},
    {L"Timeout", OptionKind::number, L"20"},
    {L"Logging Debug Level", OptionKind::number, L"0"},
    {L"Logging Raw Listing", OptionKind::number, L"0"},
    {L"zuzozi executable", OptionKind::text, L""},
    {L"Allow transfermode fallback", OptionKind::number, L"1"},
    {L"Reconnect count", OptionKind::number, L"2"},
    {L"Reconnect delay", OptionKind::number, L"5"},
    {L"Enable speed limits", OptionKind::number, L"0"},
    {L"Speedlimit inbound", OptionKind::number, L"100"},
    {L"Speedlimit outbound", OptionKind::number, L"20"},
    {L"Speedlimit burst tolerance", OptionKind::number, L"0"},
    {L"View hidden files", OptionKind::number, L"0"},
    {L"Preserve timestamps", OptionKind::number, L"0"},
    {L"Socket recv buffer size (v2)", OptionKind::number, L"4194304"},
    {L"Socket send buffer size (v2)", OptionKind::number, L"262144"},
    {L"FTP Keep-alive commands", OptionKind::number, L"0"},
    {L"FTP Proxy type", OptionKind::number, L"0"},
    {L"FTP Proxy host", OptionKind::text, L""},
    {L"FTP Proxy user", OptionKind::text, L""},
    {L"FTP Proxy password", OptionKind::text, L""},
    {L"FTP Proxy login sequence", OptionKind::text, L""},
    {L"SFTP keyfiles", OptionKind::text, L""},
    {L"Proxy type", OptionKind::number, L"0"},
    {L"Proxy host", OptionKind::text, L""},
    {L"Proxy port", OptionKind::number, L"0"},
    {L"Proxy user", OptionKind::text, L""},
    {L"Proxy password", OptionKind::text, L""},
    {L"Logging file", OptionKind::text, L""},
    {L"Logging filesize limit", OptionKind::number, L"10"},
    {L"Trusted root certificate", OptionKind::text, L""},
    {L"Size format", OptionKind::number, L"0"},
    {L"Size thousands separator", OptionKind::number, L"1"},
    {L"Size decimal places", OptionKind::number, L"1"},
};

// An out-of-range value becomes the fallback, not the nearest bound; the fallback may itself lie
// outside the range, as -1 does for the receive buffer.
int InRangeOr(int value, int low, int high, int fallback) {
    return (value >= low && value <= high) ? value : fallback;
}

} // namespace

const COptionDefinition* GetEngineOptionDefinition(unsigned int id) {
    if (id >= OPTIONS_ENGINE_NUM)
        return nullptr;
    return &engineOptions[id];
}

// The launch values are compared with their caps before the cast to int, so a large one cannot be
// cut off by it. A speed limit of 3000000 answers 2097151, and a timeout of 12000 answers 9999.
int OptionRules::Answer(unsigned int id, int stored) {
    switch (id) {
    case OPTION_USEPASV:
    case OPTION_FTP_PROXY_TYPE:
    case OPTION_PROXY_TYPE:
        return 0;
    case OPTION_SIZE_FORMAT:
        return 2;
    // A command-line limit has to switch limiting on as well, since the stored switch may be 0.
    // The same limit then answers for both directions.
    case OPTION_SPEEDLIMIT_ENABLE:
        return LaunchLimitSpeed > 0 ? 1 : stored;
    case OPTION_SPEEDLIMIT_INBOUND:
    case OPTION_SPEEDLIMIT_OUTBOUND:
        // A command-line limit of 0 or below means no limit from the command line.
        if (LaunchLimitSpeed > 0)
            return LaunchLimitSpeed > maxSpeedLimit ? maxSpeedLimit : static_cast<int>(LaunchLimitSpeed);
        return stored;
    case OPTION_TIMEOUT:
        // The service passes a timeout long enough for its session's link to come back from a short outage.
        if (LaunchTimeout > 0)
            return LaunchTimeout > maxLaunchTimeout ? maxLaunchTimeout : static_cast<int>(LaunchTimeout);
        return stored;
    default:
        return stored;
    }
}

// Fallbacks here are separate from the table's defaults: a reconnect count of 120 becomes 5,
// although the default is 2.
int OptionRules::Constrain(unsigned int id, int value) {
    switch (id) {
    case OPTION_LOGGING_DEBUGLEVEL:
        return InRangeOr(value, 0, 4, 0);
    case OPTION_RECONNECTCOUNT:
        return InRangeOr(value, 0, 99, 5);
    case OPTION_RECONNECTDELAY:
        return InRangeOr(value, 0, 999, 5);
    case OPTION_SPEEDLIMIT_INBOUND:
    case OPTION_SPEEDLIMIT_OUTBOUND:
        // Speed limits are clamped to the nearest bound instead of reset: -5 becomes 0 and 3000000
        // becomes 2097151.
        return value < 0 ? 0 : (value > maxSpeedLimit ? maxSpeedLimit : value);
    case OPTION_SPEEDLIMIT_BURSTTOLERANCE:
        return InRangeOr(value, 0, 2, 0);
    case OPTION_SOCKET_BUFFERSIZE_RECV:
        return value == -1 ? -1 : InRangeOr(value, 4096, 4194304, -1);
    case OPTION_SOCKET_BUFFERSIZE_SEND:
        // -1 is let through first because the range check would turn it into 131072. A size of
        // 1000 does become 131072 here, while the receive buffer above falls back to -1.
        return value == -1 ? -1 : InRangeOr(value, 4096, 4194304, 131072);
    case OPTION_SIZE_FORMAT:
    case OPTION_SIZE_DECIMALPLACES:
        return InRangeOr(value, 0, 3, 0);
    default:
        return value;
    }
}
