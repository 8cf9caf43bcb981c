/*
 * Works out what a running transfer's status line says from the last status copied in and an
 * injected millisecond clock. SetStatus supplies the byte counts, ElapsedMilliseconds turns the
 * clock into a duration, and GetRate picks one of two speed measurements that TimeLeft and
 * BytesAndRateText then take as input. Both measurements keep state between calls: GetSpeed fills
 * a history of per-second records, and GetCurrentSpeed holds its last result until the next window
 * closes. How often the caller polls therefore affects the rates, while the text functions depend
 * only on their arguments and the status.
 */
#include "queue/statuslinemodel.h"

#include "app/sizeformatting.h"

#include <wx/intl.h>
#include <wx/datetime.h>
#include <wx/time.h>

#include <algorithm>

namespace {

// Upper bound for the records GetSpeed adds to its history.
constexpr std::size_t historySize = 10;

} // namespace

// An empty clock is replaced before the first call, since calling an empty std::function throws.
// The reading taken here opens the first window of GetCurrentSpeed.
CStatusLineModel::CStatusLineModel(Clock clock) : m_clock(std::move(clock)) {
    if (!m_clock)
        m_clock = []() { return static_cast<std::int64_t>(wxGetUTCTimeMillis().GetValue()); };
    m_lastTime = m_clock();
}

// A new status leaves the history alone, so rates run on across updates of one transfer. Null
// drops both, because the recorded byte counts mean nothing for the next transfer.
void CStatusLineModel::SetStatus(const CTransferStatus* status) {
    if (status) {
        m_status = *status;
        return;
    }
    m_status.reset();
    m_history.clear();
}

// A negative start time counts as not started. The lower bound of 0 covers a clock that was set
// back behind the start.
std::int64_t CStatusLineModel::ElapsedMilliseconds() const {
    if (!m_status || m_status->started < 0)
        return 0;
    return std::max<std::int64_t>(0, m_clock() - m_status->started);
}

std::int64_t CStatusLineModel::GetSpeed(std::int64_t elapsedMilliseconds) {
    if (!m_status || elapsedMilliseconds <= 0)
        return -1;
    const int elapsedSeconds = static_cast<int>(elapsedMilliseconds / 1000);
    const std::int64_t transferred = m_status->currentOffset - m_status->startOffset;
    // Callers pass only records of an earlier whole second, which keeps the divisor above zero.
    // With 2,000 bytes recorded at 1,000 ms and 8,000 now at 3,000 ms, the result is 6,000 * 1000
    // / 2,000 = 3,000 B/s.
    auto since = [&](const Record& record) {
        return (transferred - record.bytes) * 1000 / (elapsedMilliseconds - record.milliseconds);
    };
    if (m_history.size() == historySize && m_history.back().seconds < elapsedSeconds)
        return since(m_history.back());
    // Nothing is recorded during the first second, and further polls within a recorded second add
    // no second record.
    if (elapsedSeconds >= 1 &&
        (m_history.empty() || (m_history.size() < historySize && m_history.back().seconds < elapsedSeconds)))
        m_history.push_back({elapsedSeconds, elapsedMilliseconds, transferred});
    // From the record below the newest towards the oldest, the first one older than now.
    for (std::size_t i = m_history.empty() ? 0 : m_history.size() - 1; i-- > 0;) {
        if (m_history[i].seconds < elapsedSeconds)
            return since(m_history[i]);
    }
    // No earlier record to measure from: the average since the start.
    return transferred * 1000 / elapsedMilliseconds;
}

std::int64_t CStatusLineModel::GetCurrentSpeed() {
    if (!m_status)
        return -1;
    const std::int64_t now = m_clock();
    // Past this test the divisor is above 2000, so it cannot be zero.
    const std::uint32_t passed = static_cast<std::uint32_t>(now - m_lastTime);
    if (passed <= 2000) {
        if (m_lastSpeed != -1)
            return m_lastSpeed;
        // Before the first window closes: what moved since the start.
        const std::int64_t elapsed = ElapsedMilliseconds();
        return elapsed > 0 ? (m_status->currentOffset - m_status->startOffset) * 1000 / elapsed : -1;
    }
    // The first window has no previous offset and counts from where the transfer started, so
    // resumed bytes are not taken for speed. Going from 10,000 to 60,000 bytes in 2,500 ms gives
    // 20,000 B/s.
    const std::int64_t reference = m_lastOffset == -1 ? m_status->startOffset : m_lastOffset;
    m_lastSpeed = (m_status->currentOffset - reference) * 1000 / passed;
    m_lastTime = now;
    m_lastOffset = m_status->currentOffset;
    return m_lastSpeed;
}

std::int64_t CStatusLineModel::GetRate(std::int64_t elapsedMilliseconds, bool currentSpeed) {
    return currentSpeed ? GetCurrentSpeed() : GetSpeed(elapsedMilliseconds);
}

int CStatusLineModel::TimeLeft(std::int64_t elapsedMilliseconds, std::int64_t rate) const {
    if (!m_status || m_status->totalSize <= 0 || elapsedMilliseconds <= 0 || rate <= 0)
        return -1;
    const std::int64_t remaining = m_status->totalSize - m_status->currentOffset;
    // Rounded up generously: 10,000 bytes left at 3,000 B/s give 3 + 1 + 1 = 5 seconds, and
    // nothing left gives 1. An offset past the size makes the sum negative or small, hence the
    // bound of 0.
    std::int64_t left = remaining / rate + 1;
    if (remaining != 0)
        ++left;
    return static_cast<int>(std::max<std::int64_t>(0, left));
}

wxString CStatusLineModel::BytesAndRateText(std::int64_t elapsedMilliseconds, std::int64_t rate,
                                            bool thousandsSeparator) const {
    const wxString bytes =
        FormatSizeExplicit(m_status ? m_status->currentOffset : 0, true, 0, thousandsSeparator, 0);
    if (elapsedMilliseconds <= 0 || rate < 0)
        return wxString::Format(_("%s (? B/s)"), bytes);
    // Units are decimal and the digit after the point is cut off, not rounded: 2,345,678 shows as
    // 2.3 MB/s and 1,999 as 1.9 KB/s. Exactly 1,000,000 still shows as 1000.0 KB/s.
    if (rate > 1000000)
        return wxString::Format(_("%s (%d.%d MB/s)"), bytes, static_cast<int>(rate / 1000000),
                                static_cast<int>((rate / 100000) % 10));
    if (rate <= 1000)
        return wxString::Format(_("%s (%d B/s)"), bytes, static_cast<int>(rate));
    return wxString::Format(_("%s (%d.%d KB/s)"), bytes, static_cast<int>(rate / 1000),
                            static_cast<int>((rate / 100) % 10));
}

void CStatusLineModel::Percentage(int& percent, int& tenths) const {
    if (!m_status || m_status->totalSize <= 0) {
        percent = -1;
        tenths = -1;
        return;
    }
    const std::int64_t total = m_status->totalSize;
    const std::int64_t current = m_status->currentOffset;
    percent = static_cast<int>(std::min<std::int64_t>(100, current * 100 / total));
    // 1001 marks a file that outgrew its announced size, which PercentText shows as "> 100.0%".
    // For 333 of 1,000 bytes the results are 33 and 333.
    tenths = current > total ? 1001 : static_cast<int>(current * 1000 / total);
}

// Expects tenths of 0 or more; the -1 that Percentage gives without a size has to be handled by
// the caller.
wxString CStatusLineModel::PercentText(int tenths) {
    if (tenths > 1000)
        return wxString::Format(L"%s%d.%d%%", L"> ", 100, 0);
    return wxString::Format(L"%s%d.%d%%", L"", tenths / 10, tenths % 10);
}

// Without a day field wxTimeSpan puts all hours into %H, so 25 hours read 25:00:00.
wxString CStatusLineModel::ElapsedText(std::int64_t milliseconds) {
    return wxTimeSpan::Milliseconds(wxLongLong(milliseconds)).Format(_("%H:%M:%S elapsed"));
}

wxString CStatusLineModel::TimeLeftText(int seconds) {
    if (seconds == -1)
        return _("--:--:-- left");
    return wxTimeSpan::Seconds(seconds).Format(_("%H:%M:%S left"));
}

wxString CStatusLineModel::SentenceForState(int state, const wxString& server) {
    switch (state) {
    case 1:
        return _("Waiting for transfer to be cancelled");
    case 2:
        return _("Disconnecting from previous server");
    case 3:
        return wxString::Format(_("Connecting to %s"), server);
    default:
        return _("Transferring");
    }
}
