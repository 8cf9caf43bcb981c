#include "control/request_text.h"

#include "common/util.h"
#include "control/json_object_base.h"

#include <json/reader.h>

#include <cctype>
#include <memory>

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Masks the value after each occurrence of key written as it stands (quoted or not), up to its closing quote or the
// next , or }. Catches keys in texts the reader does not take as JSON as well.
void mask_literal_key(std::string& text, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    std::size_t at = 0;
    while ((at = text.find(quoted, at)) != std::string::npos) {
        std::size_t p = at + quoted.size();
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        if (p >= text.size() || text[p] != ':') {
            at = p;
            continue;
        }
        ++p;
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        std::size_t begin = p, end = p;
        if (p < text.size() && text[p] == '"') {
            begin = p + 1;
            end = begin;
            while (end < text.size() && text[end] != '"') {
                if (text[end] == '\\' && end + 1 < text.size())
                    ++end;
                ++end;
            }
        } else {
            while (end < text.size() && text[end] != ',' && text[end] != '}')
                ++end;
        }
        text.replace(begin, end - begin, "***");
        at = begin + 3;
    }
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

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The string between open and close with its escapes read, as far as a comparison with an ASCII key needs: a
// \u escape of a character above 0x7F and any byte above 0x7F become 0x80, which no key holds.
std::string decoded_string(const std::string& text, std::size_t open, std::size_t close) {
    std::string out;
    for (std::size_t p = open + 1; p < close; ++p) {
        char c = text[p];
        if (c == '\\' && p + 1 < close) {
            c = text[++p];
            if (c == 'u' && p + 4 < close) {
                int value = 0;
                for (int i = 1; i <= 4 && value >= 0; ++i) {
                    const int digit = hex_value(text[p + i]);
                    value = digit < 0 ? -1 : value * 16 + digit;
                }
                if (value >= 0) {
                    p += 4;
                    c = value < 0x80 ? static_cast<char>(value) : '\x80';
                }
            }
        }
        out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '\x80');
    }
    return out;
}

bool is_secret_key(const std::string& name) {
    return name == "authKey" || name == "proxyPwd" || name == "pempwd";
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

// Masks the values of the secret members the way the invoke reader finds them: keys with escapes read
// ("\u0061uthKey" is authKey), comments around the colon, and objects or arrays as values masked whole.
void mask_json_members(std::string& text) {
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
        if (!is_secret_key(decoded_string(text, p, close)) || colon >= text.size() || text[colon] != ':') {
            p = close + 1;
            continue;
        }
        const std::size_t value = skip_gap(text, colon + 1);
        std::size_t begin = value, end = value, after = 0; // after: the closing quote that stays
        if (value < text.size() && text[value] == '"') {
            begin = value + 1;
            end = string_end(text, value);
            after = end < text.size() ? 1 : 0;
        } else if (value < text.size() && (text[value] == '{' || text[value] == '[')) {
            end = compound_end(text, value);
        } else {
            while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']')
                ++end;
        }
        text.replace(begin, end - begin, "***");
        p = begin + 3 + after;
    }
}

// The whole text, blanks around it aside, is one JSON object in strict syntax (no comments, nothing after it).
bool is_json_object(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder["rejectDupKeys"] = false; // the invoke's reader takes the last of a repeated member
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void parseRequest(std::string& text) {
    if (is_json_object(text))
        return;
    text = util::UrlDecode(text);
    replace_all(text, "\"{", "{");
    replace_all(text, "}\"", "}");
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\\')
            out.push_back(c);
    text.swap(out);
    replace_all(text, "}/\"", "}");
}

bool isInvokeRequest(const std::string& text) {
    std::string copy = text;
    parseRequest(copy);
    return copy.find("authKey") != std::string::npos || copy.find("webcontrolAuth") != std::string::npos;
}

std::string maskSecrets(const std::string& text) {
    std::string out = text;
    mask_json_members(out);
    // What the reader takes as JSON is masked exactly; in other text a key may stand anywhere.
    Json::Value root;
    if (!CJsonObjectBase::parse(text, root))
        for (const char* key : {"authKey", "proxyPwd", "pempwd"})
            mask_literal_key(out, key);
    return out;
}
