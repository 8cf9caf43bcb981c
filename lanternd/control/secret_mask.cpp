#include "control/secret_mask.h"

#include "common/remote_config.h"
#include "common/util.h"
#include "control/json_object_base.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace {

const char* const kSecretKeys[] = {"authKey", "proxyPwd", "pempwd"};

// A secret value at least this long is masked wherever it stands; a shorter one only where it stands as a word of
// its own (a whole string, or bounded by other than letters and digits), since a few letters also occur in
// ordinary text.
constexpr std::size_t kAnywhereLength = 4;

const char* const kMask = "***";

bool same_letters(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The secret members, in any letter case: a key the reader does not read ("authkey") still holds the key.
bool is_secret_key(const std::string& name) {
    for (const char* key : kSecretKeys)
        if (same_letters(name, key))
            return true;
    return false;
}

// The invoke reader allows comments, so a gap between two JSON tokens holds blanks, /* ... */ and // ... line ends.
std::size_t skip_gap(const std::string& text, std::size_t p) {
    for (;;) {
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        if (p + 1 >= text.size() || text[p] != '/')
            return p;
        if (text[p + 1] == '*') {
            const std::size_t end = text.find("*/", p + 2);
            p = end == std::string::npos ? text.size() : end + 2;
        } else if (text[p + 1] == '/') {
            const std::size_t end = text.find_first_of("\r\n", p + 2);
            p = end == std::string::npos ? text.size() : end + 1;
        } else {
            return p;
        }
    }
}

// Index of the quote that closes the string opened at open (text.size() when it is not closed).
std::size_t string_end(const std::string& text, std::size_t open) {
    std::size_t p = open + 1;
    while (p < text.size() && text[p] != '"') {
        if (text[p] == '\\' && p + 1 < text.size())
            ++p;
        ++p;
    }
    return p;
}

// The value of the hex digits text[at, at + count), or -1.
long hex_at(const std::string& text, std::size_t at, std::size_t count, std::size_t end) {
    if (at + count > end)
        return -1;
    long value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int digit = Char2Int(text[at + i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

// End (one past) of the object or array opened at open, strings and comments inside it skipped.
std::size_t compound_end(const std::string& text, std::size_t open) {
    int depth = 0;
    std::size_t p = open;
    while (p < text.size()) {
        p = skip_gap(text, p);
        if (p >= text.size())
            break;
        const char c = text[p];
        if (c == '"') {
            p = string_end(text, p) + 1;
            continue;
        }
        if (c == '{' || c == '[')
            ++depth;
        else if ((c == '}' || c == ']') && --depth == 0)
            return p + 1;
        ++p;
    }
    return text.size();
}

bool is_token_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == '_';
}

// A part of the text with its escapes read, each byte with the span of the source it came from, so that a secret
// found in what the text means is masked where it is written.
struct decoded_text {
    std::string bytes;
    std::vector<std::size_t> from, to;

    void push(char c, std::size_t begin, std::size_t end) {
        bytes.push_back(c);
        from.push_back(begin);
        to.push_back(end);
    }
    void push_code_point(unsigned long cp, std::size_t begin, std::size_t end) {
        if (cp < 0x80) {
            push(static_cast<char>(cp), begin, end);
        } else if (cp < 0x800) {
            push(static_cast<char>(0xC0 | (cp >> 6)), begin, end);
            push(static_cast<char>(0x80 | (cp & 0x3F)), begin, end);
        } else if (cp < 0x10000) {
            push(static_cast<char>(0xE0 | (cp >> 12)), begin, end);
            push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), begin, end);
            push(static_cast<char>(0x80 | (cp & 0x3F)), begin, end);
        } else {
            push(static_cast<char>(0xF0 | (cp >> 18)), begin, end);
            push(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)), begin, end);
            push(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), begin, end);
            push(static_cast<char>(0x80 | (cp & 0x3F)), begin, end);
        }
    }
};

enum class reading { as_written, json_escapes, all_escapes };

// text[begin, end) as written, with its JSON escapes read (\" \\ \/ \b \f \n \r \t \uXXXX, surrogate pairs
// joined), or with percent escapes (%XX) read as well.
decoded_text decode(const std::string& text, std::size_t begin, std::size_t end, reading how) {
    decoded_text out;
    std::size_t p = begin;
    while (p < end) {
        const char c = text[p];
        if (how != reading::as_written && c == '\\' && p + 1 < end) {
            const char e = text[p + 1];
            if (e == 'u') {
                long cp = hex_at(text, p + 2, 4, end);
                if (cp >= 0) {
                    std::size_t next = p + 6;
                    if (cp >= 0xD800 && cp < 0xDC00 && next + 1 < end && text[next] == '\\' && text[next + 1] == 'u') {
                        const long low = hex_at(text, next + 2, 4, end);
                        if (low >= 0xDC00 && low < 0xE000) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                            next += 6;
                        }
                    }
                    out.push_code_point(static_cast<unsigned long>(cp), p, next);
                    p = next;
                    continue;
                }
            }
            const char* const plain = "\"\\/bfnrt";
            const char* const meant = "\"\\/\b\f\n\r\t";
            const char* at = std::char_traits<char>::find(plain, 8, e);
            out.push(at ? meant[at - plain] : e, p, p + 2);
            p += 2;
            continue;
        }
        if (how == reading::all_escapes && c == '%') {
            const long byte = hex_at(text, p + 1, 2, end);
            if (byte >= 0) {
                out.push(static_cast<char>(byte), p, p + 3);
                p += 3;
                continue;
            }
        }
        out.push(c, p, p + 1);
        ++p;
    }
    return out;
}

// Where in the source a secret is to be masked, and with what.
struct masked_span {
    std::size_t begin, end;
    bool before_slash; // inside a block comment, right before a '/': the mask must not close the comment
};

// Every place where a secret stands in the view (see kAnywhereLength), as spans of the source.
void find_secrets(const decoded_text& view, const std::vector<std::string>& secrets, bool in_comment,
                  const std::string& source, std::vector<masked_span>& out) {
    for (const auto& secret : secrets) {
        for (std::size_t at = view.bytes.find(secret); at != std::string::npos; at = view.bytes.find(secret, at + 1)) {
            const std::size_t last = at + secret.size() - 1;
            if (secret.size() < kAnywhereLength) {
                const bool open = at == 0 || !std::isalnum(static_cast<unsigned char>(view.bytes[at - 1]));
                const bool closed = last + 1 == view.bytes.size() ||
                                    !std::isalnum(static_cast<unsigned char>(view.bytes[last + 1]));
                if (!open || !closed)
                    continue;
            }
            const std::size_t end = view.to[last];
            out.push_back({view.from[at], end, in_comment && end < source.size() && source[end] == '/'});
        }
    }
}

// Masks the values of the secret members the way the invoke reader finds them (keys with escapes read,
// "\u0061uthKey" is authKey; comments around the colon; objects or arrays as values masked whole), and in any
// letter case; collects what each held.
void mask_json_members(std::string& text, std::vector<std::string>& values) {
    std::size_t p = 0;
    while ((p = skip_gap(text, p)) < text.size()) {
        if (text[p] != '"') {
            ++p;
            continue;
        }
        const std::size_t close = string_end(text, p);
        if (close >= text.size())
            return;
        const std::size_t colon = skip_gap(text, close + 1);
        if (colon >= text.size() || text[colon] != ':' ||
            !is_secret_key(decode(text, p + 1, close, reading::json_escapes).bytes)) {
            p = close + 1;
            continue;
        }
        const std::size_t value = skip_gap(text, colon + 1);
        std::size_t begin = value, end = value, after = 0; // after: the closing quote that stays
        if (value < text.size() && text[value] == '"') {
            begin = value + 1;
            end = string_end(text, value);
            after = end < text.size() ? 1 : 0;
            values.push_back(decode(text, begin, end, reading::json_escapes).bytes);
        } else {
            if (value < text.size() && (text[value] == '{' || text[value] == '[')) {
                end = compound_end(text, value);
            } else {
                while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']')
                    ++end;
            }
            std::size_t last = end;
            while (last > begin && std::isspace(static_cast<unsigned char>(text[last - 1])))
                --last;
            values.push_back(text.substr(begin, last - begin));
        }
        text.replace(begin, end - begin, kMask);
        p = begin + 3 + after;
    }
}

// Masks the value after each secret key written as it stands (quoted, in any letter case), up to its closing quote
// or the next , or }: for texts the reader does not take as JSON.
void mask_literal_keys(std::string& text, std::vector<std::string>& values) {
    for (std::size_t at = text.find('"'); at != std::string::npos; at = text.find('"', at + 1)) {
        const std::size_t close = text.find('"', at + 1);
        if (close == std::string::npos)
            return;
        if (!is_secret_key(text.substr(at + 1, close - at - 1)))
            continue;
        std::size_t p = close + 1;
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        if (p >= text.size() || text[p] != ':') {
            at = close;
            continue;
        }
        ++p;
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        std::size_t begin = p, end = p;
        if (p < text.size() && text[p] == '"') {
            begin = p + 1;
            end = string_end(text, p);
        } else {
            while (end < text.size() && text[end] != ',' && text[end] != '}')
                ++end;
        }
        values.push_back(text.substr(begin, end - begin));
        text.replace(begin, end - begin, kMask);
        at = begin + 2;
    }
}

// Where the first JSON value of the text ends; 0 when the reader did not read the text.
std::size_t value_end(const std::string& text, bool read) {
    if (!read)
        return 0;
    const std::size_t p = skip_gap(text, 0);
    if (p >= text.size())
        return 0;
    if (text[p] == '{' || text[p] == '[')
        return compound_end(text, p);
    if (text[p] == '"')
        return std::min(text.size(), string_end(text, p) + 1);
    std::size_t end = p;
    while (end < text.size() && is_token_byte(text[end]))
        ++end;
    return end;
}

// Every place where a secret still stands in the text. Inside the JSON value only strings, comments and whole
// bare tokens are masked, so that the text keeps its shape; after it (or in a text that is not JSON), anything.
std::vector<masked_span> secret_spans(const std::string& text, bool read, const std::vector<std::string>& secrets) {
    std::vector<masked_span> spans;
    const std::size_t json_end = value_end(text, read);
    std::size_t p = 0;
    while (p < json_end) {
        const char c = text[p];
        if (c == '"') {
            const std::size_t close = std::min(string_end(text, p), json_end);
            find_secrets(decode(text, p + 1, close, reading::all_escapes), secrets, false, text, spans);
            p = close + 1;
        } else if (c == '/' && p + 1 < json_end && (text[p + 1] == '*' || text[p + 1] == '/')) {
            const bool block = text[p + 1] == '*';
            std::size_t end = block ? text.find("*/", p + 2) : text.find_first_of("\r\n", p + 2);
            end = std::min(end == std::string::npos ? text.size() : end, json_end);
            find_secrets(decode(text, p + 2, end, reading::as_written), secrets, block, text, spans);
            p = end + (block ? 2 : 1);
        } else if (is_token_byte(c)) {
            std::size_t end = p;
            while (end < json_end && is_token_byte(text[end]))
                ++end;
            const std::string token = text.substr(p, end - p);
            if (std::find(secrets.begin(), secrets.end(), token) != secrets.end())
                spans.push_back({p, end, false});
            p = end;
        } else {
            ++p;
        }
    }
    if (json_end < text.size()) {
        find_secrets(decode(text, json_end, text.size(), reading::as_written), secrets, false, text, spans);
        find_secrets(decode(text, json_end, text.size(), reading::all_escapes), secrets, false, text, spans);
    }
    return spans;
}

void apply(std::string& text, std::vector<masked_span> spans) {
    std::sort(spans.begin(), spans.end(),
              [](const masked_span& a, const masked_span& b) { return a.begin < b.begin; });
    std::vector<masked_span> merged;
    for (const auto& s : spans) {
        if (!merged.empty() && s.begin <= merged.back().end) {
            if (s.end > merged.back().end) {
                merged.back().end = s.end;
                merged.back().before_slash = s.before_slash;
            }
            continue;
        }
        merged.push_back(s);
    }
    for (auto it = merged.rbegin(); it != merged.rend(); ++it)
        text.replace(it->begin, it->end - it->begin, it->before_slash ? "*** " : kMask);
}

} // namespace

std::string maskSecrets(const std::string& text) {
    std::string out = text;
    std::vector<std::string> secrets;
    mask_json_members(out, secrets);
    // What the reader takes as JSON is masked exactly; in other text a key may stand anywhere.
    Json::Value root;
    const bool read = CJsonObjectBase::parse(text, root);
    if (!read)
        mask_literal_keys(out, secrets);
    const std::string configured = remote_config::instance()->getAccessKey();
    if (!configured.empty())
        secrets.push_back(configured);
    secrets.erase(std::remove_if(secrets.begin(), secrets.end(),
                                 [](const std::string& s) { return s.empty() || s == kMask; }),
                  secrets.end());
    if (!secrets.empty())
        apply(out, secret_spans(out, read, secrets)); // the member masks left the text's shape as it was
    return out;
}
