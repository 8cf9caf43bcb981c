#pragma once
// The stand-in's JSON-lines log for test assertions: one object per line, flushed at once, e.g.
//   {"t":1712,"ev":"frame","session":"s1","dir":"c>d","id":8035,"param":2,"text":"127.0.0.1"}

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace standin {

class event_log {
public:
    // An empty path logs nothing.
    bool open(const std::string& path);
    ~event_log();

    // Fields in order; numbers are given as text with numeric = true.
    struct field {
        std::string key;
        std::string value;
        bool numeric = false;
    };
    void write(const std::string& event, const std::vector<field>& fields);

    static field text(std::string key, std::string value) { return {std::move(key), std::move(value), false}; }
    static field number(std::string key, std::uint64_t value) { return {std::move(key), std::to_string(value), true}; }
    static field flag(std::string key, bool value) { return {std::move(key), value ? "true" : "false", true}; }

private:
    std::FILE* file_ = nullptr;
};

// JSON string escaping; bytes outside printable ASCII become \u00XX.
std::string json_escape(const std::string& text);

} // namespace standin
