#ifndef TESTBED_ZUZOZI_REQUESTLINE_H
#define TESTBED_ZUZOZI_REQUESTLINE_H

#include <optional>
#include <string>

// Reads the arguments of one request line from the engine. An argument is a bare word or a double-quoted text
// in which a doubled quote stands for one quote; in a wildcard-escaped argument a backslash also takes the next
// character literally.
class CRequestLine {
public:
    explicit CRequestLine(std::string line) : m_line(std::move(line)) {}

    // The command word, or the whole line when it has no blank.
    std::string Command();
    // The next argument; nothing when the line has ended or a quoted argument is not closed.
    std::optional<std::string> Next(bool escaped = false);
    bool AtEnd() const;

private:
    std::string m_line;
    size_t m_pos{0};
};

#endif
