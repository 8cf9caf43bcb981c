/*
 * Stamps moments with the UTC millisecond plus a counter held in state shared by all calls, and
 * orders stamps by millisecond first, counter second.
 */
#include "seqtime.h"

#include <wx/time.h>

namespace {
wxLongLong g_lastTick = wxGetUTCTimeMillis() / 1000 * 1000;
int g_counter = 0;
} // namespace

CSeqTime::CSeqTime(const wxDateTime& time, int sequence) : m_time(time), m_sequence(sequence) {}

CSeqTime CSeqTime::Now() {
    wxLongLong now = wxGetUTCTimeMillis();
    if (now == g_lastTick)
        ++g_counter;
    else {
        g_counter = 0;
        g_lastTick = now;
    }
    return CSeqTime(wxDateTime(now), g_counter);
}

wxLongLong CSeqTime::Millis() const {
    // wxDateTime asserts when an invalid date is asked for its value, so -1 stands in and sorts
    // before every time from the epoch on.
    return m_time.IsValid() ? m_time.GetValue() : wxLongLong(-1);
}

bool CSeqTime::operator<(const CSeqTime& other) const {
    wxLongLong mine = Millis();
    wxLongLong theirs = other.Millis();
    if (mine != theirs)
        return mine < theirs;
    return m_sequence < other.m_sequence;
}

bool CSeqTime::operator==(const CSeqTime& other) const {
    return Millis() == other.Millis() && m_sequence == other.m_sequence;
}
