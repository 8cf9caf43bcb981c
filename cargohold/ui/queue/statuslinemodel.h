#ifndef CARGOHOLD_UI_STATUSLINEMODEL_H
#define CARGOHOLD_UI_STATUSLINEMODEL_H

#include "notification.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// What a transfer's status line shows, without the window: the status it was given, the transfer rate
// (the average over the last recorded seconds, or the current speed measured over 2-second windows), the
// time left, the percentage and the texts of each part. Rates divide the bytes that moved by the milliseconds
// they took: whole seconds would count up to two seconds of bytes as one. The clock answers milliseconds since 1970 and is
// injected so tests can run time. GUI thread only.
class CStatusLineModel {
public:
    using Clock = std::function<std::int64_t()>;

    // The toolkit's clock when none is given.
    explicit CStatusLineModel(Clock clock = Clock());

    // A copy of the status, or none (sentence mode), which also empties the speed history.
    void SetStatus(const CTransferStatus* status);
    const std::optional<CTransferStatus>& Status() const { return m_status; }

    std::int64_t ElapsedMilliseconds() const;
    // Bytes per second since the oldest record of the history still in its window (one record per elapsed
    // second, at most ten), or since the start before the first record; -1 only before any time passed.
    std::int64_t GetSpeed(std::int64_t elapsedMilliseconds);
    // Bytes per second over the last window of more than 2 s, since the start until the first window closes;
    // -1 only before any time passed.
    std::int64_t GetCurrentSpeed();
    // The rate the line shows: current speed when currentSpeed is set, else the history's.
    std::int64_t GetRate(std::int64_t elapsedMilliseconds, bool currentSpeed);

    // Seconds left, -1 without an estimate.
    int TimeLeft(std::int64_t elapsedMilliseconds, std::int64_t rate) const;
    // The bytes transferred with the rate, e.g. "1,024 bytes (1.5 KB/s)".
    wxString BytesAndRateText(std::int64_t elapsedMilliseconds, std::int64_t rate, bool thousandsSeparator) const;
    // Whole percent (at most 100) and tenths of a percent (1001 past the end); both -1 without a size.
    void Percentage(int& percent, int& tenths) const;

    static wxString PercentText(int tenths);
    static wxString ElapsedText(std::int64_t milliseconds);
    static wxString TimeLeftText(int seconds);
    // The sentence of a queue engine record's state; server is the formatted server for state 3.
    static wxString SentenceForState(int state, const wxString& server);

private:
    Clock m_clock;
    std::optional<CTransferStatus> m_status;
    struct Record {
        int seconds;               // the elapsed second the record stands for
        std::int64_t milliseconds; // when it was taken
        std::int64_t bytes;
    };
    std::vector<Record> m_history; // oldest first, at most 10
    std::int64_t m_lastTime;
    std::int64_t m_lastOffset = -1;
    std::int64_t m_lastSpeed = -1;
};

#endif
