/*
 * Brings request text into a form a JSON reader can take, recognises an invoke by the key names in
 * it, and masks secret values. parseRequest rewrites its argument in place, so isInvokeRequest
 * runs it on a copy. maskSecrets scans the raw characters without parsing, so it also works on
 * text that is not valid JSON.
 */
#include "request_text.h"

#include "common/util.h"

#include <json/reader.h>

#include <cctype>
#include <memory>

namespace {

// Searching resumes behind the inserted text, so a replacement is not scanned again; from must not
// be empty.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Masks the value after each occurrence of key (quoted or not), up to its closing quote or the next , or }.
void mask_key(std::string& text, const std::string& key) {
    const std::string quoted = "\"" + key + "\"";
    std::size_t at = 0;
    while ((at = text.find(quoted, at)) != std::string::npos) {
        std::size_t p = at + quoted.size();
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p])))
            ++p;
        // Without a colon the quoted word is not a member name, so the search goes on behind it.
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
                // Steps over an escaped character, so an escaped quote does not end the value
                // early.
                if (text[end] == '\\' && end + 1 < text.size())
                    ++end;
                ++end;
            }
        } else {
            while (end < text.size() && text[end] != ',' && text[end] != '}')
                ++end;
        }
        // For {"authKey":"ab"} begin is 12 and end 14; the quotes stay, and the search resumes at
        // 15, the closing quote.
        text.replace(begin, end - begin, "***");
        at = begin + 3;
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
        // jsoncpp throws when nesting exceeds its stack limit; that counts as not an object.
        return false;
    }
}

} // namespace

void parseRequest(std::string& text) {
    // Valid JSON must stay untouched, since dropping backslashes below would break escaped quotes
    // inside its values.
    if (is_json_object(text))
        return;
    text = util::UrlDecode(text);
    // Unwraps objects sent as strings: {"a":"{\"b\":1}"} loses the outer quotes here and the
    // backslashes below, giving {"a":{"b":1}}.
    replace_all(text, "\"{", "{");
    replace_all(text, "}\"", "}");
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\\')
            out.push_back(c);
    text.swap(out);
    // Runs after the backslashes are gone, so that }\/" is matched too.
    replace_all(text, "}/\"", "}");
}

bool isInvokeRequest(const std::string& text) {
    std::string copy = text;
    parseRequest(copy);
    return copy.find("authKey") != std::string::npos || copy.find("webcontrolAuth") != std::string::npos;
}

std::string maskSecrets(const std::string& text) {
    std::string out = text;
    for (const char* key : {"authKey", "proxyPwd", "pempwd"})
        mask_key(out, key);
    return out;
}
