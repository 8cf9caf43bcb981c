// The front-end's invoke text: the normalisation (percent-decoding, unwrapping), the invoke test, the log mask,
// the JSON reading into a RemoteInvoke, and the whole entry of an invoke up to its access check. No access key
// is configured, so no engine step runs; every text must come back refused or dropped, never crash.

#include "fuzz_support.h"
#include "invoke_dispatch.h"
#include "remote_messages.h"
#include "request_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void sink(int, const char*, void*, const char* json) {
    if (!json)
        std::abort();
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
    // A value planted after "authKey" never survives the mask.
    if (maskSecrets(text + ",\"authKey\":\"planted-secret\"}").find("planted-secret") != std::string::npos)
        std::abort();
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
