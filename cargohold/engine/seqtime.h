#ifndef CARGOHOLD_ENGINE_SEQTIME_H
#define CARGOHOLD_ENGINE_SEQTIME_H

#include <wx/datetime.h>

// A time stamp that stays strictly ordered within one clock tick: events of the same millisecond get rising
// sequence numbers. Marks changes of cached listings. GUI thread only.
class CSeqTime {
public:
    CSeqTime() = default;
    explicit CSeqTime(const wxDateTime& time, int sequence = 0);

    static CSeqTime Now();

    bool IsValid() const { return m_time.IsValid(); }
    const wxDateTime& GetTime() const { return m_time; }
    int GetSequence() const { return m_sequence; }

    bool operator<(const CSeqTime& other) const;
    bool operator<=(const CSeqTime& other) const { return !(other < *this); }
    bool operator>(const CSeqTime& other) const { return other < *this; }
    bool operator>=(const CSeqTime& other) const { return !(*this < other); }
    bool operator==(const CSeqTime& other) const;
    bool operator!=(const CSeqTime& other) const { return !(*this == other); }

private:
    // Milliseconds since the epoch, -1 for an invalid time.
    wxLongLong Millis() const;

    wxDateTime m_time;
    int m_sequence{};
};

#endif
