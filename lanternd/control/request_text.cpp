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
