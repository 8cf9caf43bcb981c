#ifndef CARGOHOLD_UI_STATUSVIEWMODEL_H
#define CARGOHOLD_UI_STATUSVIEWMODEL_H

#include <wx/datetime.h>
#include <wx/string.h>

#include <deque>

// Where the message log's lines go: the log window's text control, or a plain string in tests.
class CLogTextSink {
public:
    virtual ~CLogTextSink() = default;
    // Removes the characters from position `from` up to, not including, `to`.
    virtual void RemoveRange(long from, long to) = 0;
    // Adds text at the end, in the colour of the last SetLineColour.
    virtual void AppendLine(const wxString& text) = 0;
    // The colour of the text added next: that of the message type (0 to 8).
    virtual void SetLineColour(int type) = 0;
    virtual void ClearAll() = 0;
};

// One colour of the log, (red, green, blue); `system` means the desktop's window-text colour.
struct LogColour {
    unsigned char red = 0;
    unsigned char green = 0;
    unsigned char blue = 0;
    bool system = false;
};

// The lines of the message log without a window: prefixes, time texts, direction marks, the cap of 1000 lines
// (cut from the front by recorded length) and the lines held back while the log is hidden. GUI thread only.
class CStatusViewModel {
public:
    static constexpr int maxLines = 1000;
    static constexpr int typeCount = 9;

    explicit CStatusViewModel(CLogTextSink& sink) : m_sink(sink) {}

    // Rebuilds the nine prefixes from the translated labels and takes the timestamp and direction settings;
    // lines already written keep their look.
    void InitDefaults(bool timestamps, bool rightToLeft, const wxDateTime& now);
    // Writes one line, or holds it back while the log is hidden. A type outside 0 to 8 is a status line.
    void AddToLog(int type, const wxString& text, const wxDateTime& time);
    // Showing writes the held-back lines, oldest first; with a full 1000 of them the log is emptied first.
    void SetShown(bool shown);
    // Empties the written lines; held-back lines stay.
    void Clear();

    bool IsShown() const { return m_shown; }
    int GetLineCount() const { return m_lineCount; }
    const std::deque<int>& GetLineLengths() const { return m_lineLengths; }
    size_t GetHiddenCount() const { return m_hidden.size(); }
    const wxString& GetPrefix(int type) const { return m_prefixes[NormaliseType(type)]; }
    bool HasTimestamps() const { return m_timestamps; }

    static int NormaliseType(int type) { return (type >= 0 && type < typeCount) ? type : 0; }
    // The label of a type without its tab, translated.
    static wxString Label(int type);
    // A background is light when its components sum to more than 383.
    static bool IsLightBackground(int red, int green, int blue) { return red + green + blue > 383; }
    static LogColour ColourFor(int type, bool lightBackground);

private:
    struct HiddenLine {
        int type;
        wxString text;
        wxDateTime time;
    };

    CLogTextSink& m_sink;
    int m_lineCount = 0;
    std::deque<int> m_lineLengths;
    wxString m_prefixes[typeCount];
    bool m_rightToLeft = false;
    bool m_shown = true;
    std::deque<HiddenLine> m_hidden;
    bool m_timestamps = false;
    wxDateTime m_lastTime;
    wxString m_lastTimeText;
};

#endif
