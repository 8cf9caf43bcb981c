// The reading of an FTP control connection's replies.

#include "ftpreplyreader.h"

#include <utility>

// Turns the raw bytes of the control connection into text lines and then into whole replies, in
// two steps that the caller joins. Feed appends bytes, NextLine cuts and converts one line per
// call, and AddLine takes that line back and tells whether it finishes a reply. NextLine has to be
// repeated until it returns false to drain the buffer, and ClearReply belongs between replies,
// since the collected lines pile up otherwise.
CFtpReplyReader::CFtpReplyReader(Converter convert) : m_convert(std::move(convert)) {}

void CFtpReplyReader::Feed(const char* bytes, size_t size) {
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
}

bool CFtpReplyReader::NextLine(wxString& line) {
    while (!m_lineTooLong) {
        // The search resumes behind the bytes already looked at, so a line that arrives in small
        // pieces is not searched again from its start.
        size_t end = m_scanned;
        while (end < m_buffer.size() && m_buffer[end] != '\r' && m_buffer[end] != '\n' && m_buffer[end] != 0)
            ++end;
        if (end - m_lineStart >= maxLineLength) {
            // Nothing resets this flag, so later calls return false at once, whatever is fed.
            m_lineTooLong = true;
            return false;
        }
        if (end == m_buffer.size()) {
            // A line cut before its end byte: keep it for the next bytes.
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_lineStart));
            m_scanned = m_buffer.size();
            m_lineStart = 0;
            if (m_buffer.empty() && m_buffer.capacity() > 4096)
                m_buffer.shrink_to_fit();
            return false;
        }
        size_t const start = m_lineStart;
        m_lineStart = m_scanned = end + 1;
        if (end > start) {
            line = m_convert(m_buffer.data() + start, end - start);
            return true;
        }
    }
    return false;
}

void CFtpReplyReader::DiscardPending() {
    m_buffer.clear();
    m_lineStart = m_scanned = 0;
}

CFtpReplyReader::LineResult CFtpReplyReader::AddLine(const wxString& line) {
    if (line.size() < 4)
        return LineResult::more;
    if (!m_multilineCode.empty()) {
        // With "211 " stored, "211-more" and "250 x" are both collected; "211 End" closes the
        // reply.
        if (line.Left(4) != m_multilineCode)
            return AddMultilineLine(line);
        m_multilineCode.clear();
        m_reply = line;
        return LineResult::reply;
    }
    if (line[3] == '-') {
        m_multilineCode = line.Left(3) + L" ";
        m_multilineLength = 0;
        return AddMultilineLine(line);
    }
    m_reply = line;
    return LineResult::reply;
}

void CFtpReplyReader::ClearReply() {
    m_reply.clear();
    m_multilineLines.clear();
    m_multilineLength = 0;
}

CFtpReplyReader::LineResult CFtpReplyReader::AddMultilineLine(const wxString& line) {
    // A reply that never ends would hold the whole stream: no server needs more for a greeting or a FEAT.
    m_multilineLength += line.size();
    if (m_multilineLines.size() >= maxMultilineLines || m_multilineLength > maxMultilineLength)
        return LineResult::reply_too_long;
    m_multilineLines.push_back(line);
    return LineResult::more;
}
