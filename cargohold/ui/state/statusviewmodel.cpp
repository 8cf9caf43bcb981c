/*
 * Turns log messages into lines for a text sink: the time if wanted, the prefix, then the text,
 * with the colour set just before each append. The length of each written line is recorded, so
 * that at the cap the oldest line can be cut from the front without reading the text back. While
 * the log is hidden, lines wait in a queue, and showing it sends them down the same path.
 * InitDefaults has to run before the first line, because it builds the prefixes and the time that
 * later lines are compared with.
 */
#include "state/statusviewmodel.h"

#include <wx/intl.h>

namespace {

const wchar_t timeFormat[] = L"%H:%M:%S\t";

} // namespace

wxString CStatusViewModel::Label(int type) {
    switch (NormaliseType(type)) {
    case 1:
        return _("Error:");
    case 2:
        return _("Command:");
    case 3:
        return _("Response:");
    case 4:
    case 5:
    case 6:
    case 7:
        return _("Trace:");
    case 8:
        return _("Listing:");
    default:
        return _("Status:");
    }
}

LogColour CStatusViewModel::ColourFor(int type, bool lightBackground) {
    auto rgb = [](int red, int green, int blue) {
        return LogColour{static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                         static_cast<unsigned char>(blue), false};
    };
    switch (NormaliseType(type)) {
    case 1:
        return rgb(255, 0, 0);
    case 2:
        return lightBackground ? rgb(0, 0, 128) : rgb(128, 128, 255);
    case 3:
        return lightBackground ? rgb(0, 128, 0) : rgb(128, 255, 128);
    case 4:
    case 5:
    case 6:
    case 7:
        return lightBackground ? rgb(128, 0, 128) : rgb(255, 128, 255);
    case 8:
        return lightBackground ? rgb(0, 128, 128) : rgb(128, 255, 255);
    default:
        return LogColour{0, 0, 0, true};
    }
}

void CStatusViewModel::InitDefaults(bool timestamps, bool rightToLeft, const wxDateTime& now) {
    m_timestamps = timestamps;
    m_lastTime = now;
    m_lastTimeText = now.Format(timeFormat);
    for (int type = 0; type < typeCount; ++type)
        m_prefixes[type] = Label(type) + L"\t";
    m_rightToLeft = rightToLeft;
}

void CStatusViewModel::AddToLog(int type, const wxString& text, const wxDateTime& time) {
    type = NormaliseType(type);
    if (!m_shown) {
        m_hidden.push_back(HiddenLine{type, text, time});
        if (m_hidden.size() > static_cast<size_t>(maxLines))
            m_hidden.pop_front();
        return;
    }

    wxString line;
    line.reserve(text.length() + 25);
    // The line feed leads each line but the first, so the log never ends in an empty line. It is
    // not part of the recorded length.
    if (m_lineCount)
        line = L"\n";
    if (m_lineCount == maxLines) {
        // The oldest line goes together with the line feed that begins the next one.
        m_sink.RemoveRange(0, m_lineLengths.front() + 1);
        m_lineLengths.pop_front();
    } else {
        ++m_lineCount;
    }

    // Must equal the characters appended, less the line feed: "Error:" and its tab (7), "abc" (3)
    // and "12:34:56" with its tab (9) record 19, and the later cut removes 20.
    int length = static_cast<int>(m_prefixes[type].length() + text.length());
    if (m_timestamps) {
        // Lines with the same time reuse the formatted text.
        if (time != m_lastTime) {
            m_lastTime = time;
            m_lastTimeText = time.Format(timeFormat);
        }
        line += m_lastTimeText;
        length += static_cast<int>(m_lastTimeText.length());
    }
    m_sink.SetLineColour(type);
    line += m_prefixes[type];
    if (m_rightToLeft && type >= 2) {
        // Commands, replies and listings read left to right inside a right-to-left layout.
        line += wxUniChar(0x200E);
        line += wxUniChar(0x202A);
        length += 2;
    }
    m_lineLengths.push_back(length);
    line += text;
    m_sink.AppendLine(line);
}

void CStatusViewModel::SetShown(bool shown) {
    m_shown = shown;
    if (!shown)
        return;
    if (m_hidden.size() == static_cast<size_t>(maxLines)) {
        // The waiting lines fill the whole log.
        m_sink.ClearAll();
        m_lineCount = 0;
        m_lineLengths.clear();
    }
    std::deque<HiddenLine> waiting;
    // m_shown is already true, so AddToLog writes these lines and does not queue them again.
    waiting.swap(m_hidden);
    for (const HiddenLine& line : waiting)
        AddToLog(line.type, line.text, line.time);
}

void CStatusViewModel::Clear() {
    m_sink.ClearAll();
    m_lineCount = 0;
    m_lineLengths.clear();
}
