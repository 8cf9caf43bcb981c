// The front-end's invoke text: the normalisation (percent-decoding, unwrapping), the invoke test, the log mask,
// the JSON reading into a RemoteInvoke, and the whole entry of an invoke up to its access check. No access key
// is configured, so no engine step runs; every text must come back refused or dropped, never crash.

#include "control/invoke_dispatch.h"
#include "control/remote_messages.h"
#include "control/request_text.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void sink(int, const char*, void*, const char* json) {
    if (!json)
        std::abort();
}

const char* const kSecretKeys[] = {"authKey", "proxyPwd", "pempwd"};

// Every secret member the invoke reader reads from text is masked: the masked text, its unquoted masks (of
// values other than strings) quoted, reads back with "***" in each. Texts that hold "***" already are left out.
void check_mask(const std::string& text) {
    Json::Value root;
    if (text.find("***") != std::string::npos || !CJsonObjectBase::parse(text, root) || !root.isObject())
        return;
    bool any = false;
    for (const char* key : kSecretKeys)
        any = any || root.isMember(key);
    if (!any)
        return;
    std::string masked = maskSecrets(text);
    for (std::size_t at = masked.find("***"); at != std::string::npos; at = masked.find("***", at + 4))
        if (at == 0 || masked[at - 1] != '"')
            masked.replace(at, 3, "\"***\"");
    Json::Value read;
    if (!CJsonObjectBase::parse(masked, read) || !read.isObject())
        std::abort(); // the mask broke the text apart
    for (const char* key : kSecretKeys)
        if (root.isMember(key) && read.get(key, Json::Value()) != "***")
            std::abort(); // a secret the reader reads is logged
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
