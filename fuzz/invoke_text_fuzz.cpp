// The front-end's invoke text: the normalisation (percent-decoding, unwrapping), the invoke test, the log mask,
// the JSON reading into a RemoteInvoke, and the whole entry of an invoke up to its access check. No access key
// is configured, so no engine step runs; every text must come back refused or dropped, never crash.

#include "control/invoke_dispatch.h"
#include "control/remote_messages.h"
#include "control/request_text.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void sink(int, const char*, void*, const char* json) {
    if (!json)
        std::abort();
}

const char* const kSecretKeys[] = {"authKey", "proxyPwd", "pempwd"};

// The masked text with each mask that stands outside a string (of a value other than a string) quoted.
std::string quoted_bare_masks(const std::string& text) {
    std::string out;
    for (std::size_t p = 0; p < text.size();) {
        const char c = text[p];
        std::size_t end = p + 1;
        if (c == '"') {
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
        } else if (c == '/' && p + 1 < text.size() && (text[p + 1] == '*' || text[p + 1] == '/')) {
            const std::size_t close = text[p + 1] == '*' ? text.find("*/", p + 2) : text.find_first_of("\r\n", p + 2);
            end = close == std::string::npos ? text.size() : close + (text[p + 1] == '*' ? 2 : 1);
        } else if (text.compare(p, 3, "***") == 0) {
            out += "\"***\"";
            p += 3;
            continue;
        }
        out.append(text, p, end - p);
        p = end;
    }
    return out;
}

// Whether the object has a member whose name was masked (holds "***"). Its value cannot be told apart: two keys
// masked alike read back as one member.
bool masked_member(const Json::Value& object) {
    for (const auto& name : object.getMemberNames())
        if (name.find("***") != std::string::npos)
            return true;
    return false;
}

// Every secret member the invoke reader reads from text is masked: the masked text, its unquoted masks (of
// values other than strings) quoted, reads back with "***" in each (or with the member's key masked as well, where
// another member's secret stands in that key). Texts that hold "***" already are left out.
void check_mask(const std::string& text) {
    Json::Value root;
    if (text.find("***") != std::string::npos || !CJsonObjectBase::parse(text, root) || !root.isObject())
        return;
    bool any = false;
    for (const char* key : kSecretKeys)
        any = any || root.isMember(key);
    if (!any)
        return;
    std::string masked = quoted_bare_masks(maskSecrets(text));
    Json::Value read;
    if (!CJsonObjectBase::parse(masked, read) || !read.isObject())
        std::abort(); // the mask broke the text apart
    for (const char* key : kSecretKeys) {
        if (!root.isMember(key) || read.get(key, Json::Value()) == "***")
            continue;
        // A key that holds another member's secret is masked there too (the member's value was masked by the
        // member's place first): the member reads back under a masked name.
        if (!read.isMember(key) && masked_member(read))
            continue;
        std::abort(); // a secret the reader reads is logged
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quiet_service_log();
    CWebControlWrapper::InitCallback(sink);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    std::string text = raw;
    parseRequest(text);
    const bool invoke = isInvokeRequest(text);
    check_mask(text);
    Json::Value root;
    if (CJsonObjectBase::parse(text, root)) {
        RemoteInvoke message;
        message.DoDeSerialize(root);
        RemoteCallback answer;
        answer.identifer = message.identifier;
        answer.param = message.paramValue;
        (void)answer.text();
    }
    if (invoke && CWebControlWrapper::NoticeInvoke(raw, nullptr))
        std::abort(); // accepted although no access key is configured
    return 0;
}
