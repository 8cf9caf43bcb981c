#ifndef CARGOHOLD_ENGINE_FTPREPLYREADER_H
#define CARGOHOLD_ENGINE_FTPREPLYREADER_H

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <vector>

// Cuts the bytes of an FTP control connection into lines and groups the lines into replies. CR, LF and NUL each
// end a line and empty lines are skipped; "NNN-" opens a multi-line reply that the first line starting "NNN "
// closes; a line of fewer than four characters belongs to no reply. It holds no socket: the control socket feeds
// it what it reads, on the GUI thread.
class CFtpReplyReader final {
public:
    // Turns the bytes of one line into text in the connection's character set.
    using Converter = std::function<wxString(const char* bytes, size_t length)>;
    explicit CFtpReplyReader(Converter convert);

    // A line of this many bytes or more ends the connection.
    static constexpr size_t maxLineLength = 65536;
    // A multi-line reply longer than this ends the connection.
    static constexpr size_t maxMultilineLines = 10000;
    static constexpr size_t maxMultilineLength = 1 << 20;

    void Feed(const char* bytes, size_t size);
    // The next complete line of what was fed. False when none is complete yet or the line is too long.
    bool NextLine(wxString& line);
    bool LineTooLong() const { return m_lineTooLong; }
    // Forgets what was fed but not yet taken as lines: after a reply that starts TLS it is not the server's.
    void DiscardPending();

    enum class LineResult { more, reply, reply_too_long };
    // Adds a line taken with NextLine. On reply the reply is complete: Reply() is its last line and
    // MultilineLines() the lines before it until ClearReply().
    LineResult AddLine(const wxString& line);
    const wxString& Reply() const { return m_reply; }
    const std::vector<wxString>& MultilineLines() const { return m_multilineLines; }
    void ClearReply();

private:
    LineResult AddMultilineLine(const wxString& line);

    Converter m_convert;
    std::vector<char> m_buffer;
    size_t m_lineStart{0}; // where the line being cut begins in m_buffer
    size_t m_scanned{0};   // bytes of m_buffer searched for a line end
    bool m_lineTooLong{false};
    wxString m_reply;
    wxString m_multilineCode; // "NNN " while a multi-line reply is open
    std::vector<wxString> m_multilineLines;
    size_t m_multilineLength{}; // characters in m_multilineLines
};

#endif
