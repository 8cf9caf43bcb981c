/*
 * Splits a request line by moving one shared position forward. Command sets it just past the first
 * blank, so it runs before Next, which would otherwise return the command word as an argument.
 */
#include "requestline.h"

std::string CRequestLine::Command() {
    size_t const blank = m_line.find(' ');
    std::string command = m_line.substr(0, blank);
    m_pos = blank == std::string::npos ? m_line.size() : blank + 1;
    return command;
}

bool CRequestLine::AtEnd() const {
    return m_line.find_first_not_of(' ', m_pos) == std::string::npos;
}

std::optional<std::string> CRequestLine::Next(bool escaped) {
    while (m_pos < m_line.size() && m_line[m_pos] == ' ')
        ++m_pos;
    if (m_pos >= m_line.size())
        return std::nullopt;
    std::string value;
    if (m_line[m_pos] != '"') {
        size_t const end = m_line.find(' ', m_pos);
        value = m_line.substr(m_pos, end == std::string::npos ? std::string::npos : end - m_pos);
        m_pos = end == std::string::npos ? m_line.size() : end;
        return value;
    }
    for (size_t i = m_pos + 1; i < m_line.size(); ++i) {
        char const c = m_line[i];
        // Tested before the quote, so an escaped quote joins the value instead of closing it.
        if (escaped && c == '\\' && i + 1 < m_line.size()) {
            value += m_line[++i];
        } else if (c == '"') {
            if (i + 1 < m_line.size() && m_line[i + 1] == '"') {
                value += '"';
                ++i;
            } else {
                m_pos = i + 1;
                return value;
            }
        } else
            value += c;
    }
    // The position stays on the opening quote, so AtEnd remains false and tells an unclosed
    // argument from an ended line.
    return std::nullopt;
}
