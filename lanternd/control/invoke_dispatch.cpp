/*
 * Takes an invoke from raw text to engine calls and answers. NoticeInvoke tidies the text and
 * drops what is too short; Invoke parses it, checks the key, and only then changes the session
 * registry or calls the engine. The return value of a selected step becomes an answer that
 * Callback writes as JSON and hands to the sink. When the context is null, Callback looks the
 * identifier up in m_objMgr, which is how session notices find their caller. InitCallback has to
 * run before the first invoke, because the sink pointer has no lock of its own.
 */
#include "control/invoke_dispatch.h"

#include "common/log_budget.h"
#include "common/loghelper.h"
#include "common/own_files.h"
#include "common/remote_config.h"
#include "common/util.h"
#include "control/remote_messages.h"
#include "control/request_text.h"
#include "engine_api.h"
#include "remote_container.h"
#include "remote_controller.h"

#include <json/writer.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cassert>
#include <chrono>

using loghelper::kv;

InvokeSink PindleRemoteWrapper::s_callback = nullptr;
CCallbackObjMgr PindleRemoteWrapper::m_objMgr;
const char* const kAccessRefusedText = "access denied: authKey does not match.";

namespace {

// Serves both as log reason and as answer text, also for an accepted invoke that names no session
// and asks for no version.
const char* const kDeserializeFailed = "params DeSerialize failed.";

// What of a refused text goes to the log.
constexpr std::size_t kRefusedShown = 300;

// One line per refused or unreadable invoke while the budget has room.
void log_refusal(const char* reason, const std::string& text) {
    // One budget shared by all callers and threads, so refused and unreadable texts draw on the
    // same allowance.
    static log_budget budget = log_budget::for_refusals();
    const auto skipped = budget.take();
    if (!skipped)
        return;
    // Masked first, so that the cut never splits a secret out of its mask.
    std::string shown = maskSecrets(text);
    // Counts bytes of the masked text: 350 bytes become the first 300 plus three dots, while the
    // logged size stays that of the original text.
    if (shown.size() > kRefusedShown)
        shown = shown.substr(0, kRefusedShown) + "...";
    LOG_WARN("") << "PindleRemoteWrapper::Invoke|" << kv("msg", reason) << kv("size", text.size())
                 << kv("params", shown) << kv("notLogged", *skipped);
}

void set_outcome(invoke_outcome* outcome, invoke_outcome value) {
    if (outcome)
        *outcome = value;
}

// Compares the key with the configured one in constant time (digests of equal length); an empty configured
// key accepts nothing.
bool access_allowed(const std::string& given) {
    const std::string expected = remote_config::instance()->getAccessKey();
    // An absent authKey is read as an empty string, whose digest would equal that of an empty
    // configured key; this return keeps such an invoke out.
    if (expected.empty())
        return false;
    unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), a);
    SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b);
    return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

// No step ran, so callType is 0 and retValue -1. The identifier is left empty even if the text
// named one.
void answer_failure(void* context, const char* text) {
    RemoteCallback message;
    message.type = 1;
    message.callType = 0;
    message.retValue = -1;
    message.param = text;
    PindleRemoteWrapper::Callback(L"", message, context);
}

// Callers pass the result's c_str() straight into engine calls; the temporary lives until that
// call returns, so the pointer is valid no longer than that.
std::wstring wide(const std::string& text) {
    return util::Utf8ToUnicode(text.c_str());
}

// The certificate of direct connections: beside the executable, else in the resource folder.
std::wstring direct_cert_path() {
    const std::wstring first = util::getExeDirpathW() + L"/server.pem";
    if (util::IsFileExistentW(first)) {
        own_files::add(util::UnicodeToUtf8(first.c_str()));
        return first;
    }
    // Joined without a slash, so the resource path has to end with one.
    const std::wstring second = util::getLinuxResourcePath() + L"server.pem";
    own_files::add(util::UnicodeToUtf8(second.c_str()));
    if (!util::IsFileExistentW(second))
        LOG_WARN("") << "PindleRemoteWrapper::Invoke|" << kv("msg", "cert not found") << kv("path1", first)
                     << kv("path2", second);
    // Returned even when the file is missing: the 0x200 step still calls InitDirectInfo and
    // answers with whatever that returns.
    return second;
}

} // namespace

void CCallbackObjMgr::addObject(const std::wstring& identifier, void* context) {
    std::lock_guard<std::mutex> hold(lock);
    // Replaces an earlier entry: after A and then B send an invoke for the same session, its
    // notices go to B.
    objects[identifier] = context;
}

// A null result can also mean that the last invoke for this identifier came with a null context.
void* CCallbackObjMgr::getObject(const std::wstring& identifier) {
    std::lock_guard<std::mutex> hold(lock);
    auto it = objects.find(identifier);
    return it == objects.end() ? nullptr : it->second;
}

void CCallbackObjMgr::removeObject(const std::wstring& identifier) {
    std::lock_guard<std::mutex> hold(lock);
    objects.erase(identifier);
}

void PindleRemoteWrapper::InitCallback(InvokeSink sink) {
    s_callback = sink;
    // A session's caller is forgotten once the idle clean-up has released its controller; without this the
    // registry keeps one entry per identifier the service ever saw.
    CRemoteContainer::setReleaseHook([](const std::wstring& identifier) { m_objMgr.removeObject(identifier); });
}

std::string PindleRemoteWrapper::versionText(const std::string& controlName, const std::string& version) {
    // The result is itself sent as a string in param, so its quotes are escaped once more in the
    // callback JSON and the receiver has to parse twice.
    return "{\"controlName\":" + Json::valueToQuotedString(controlName.c_str()) +
           ", \"version\":" + Json::valueToQuotedString(version.c_str()) + "}";
}

void PindleRemoteWrapper::GetVersion(const std::string& controlName, const std::wstring& identifier, void* context) {
    const std::wstring version = remote_config::instance()->getVersion();
    RemoteCallback message;
    message.type = 1;
    // 256 is 0x100, the cmdType bit that asks for the version.
    message.callType = 256;
    message.retValue = 0;
    message.param = versionText(controlName, util::UnicodeToUtf8(version.c_str()));
    Callback(identifier.c_str(), message, context);
}

// Fills in the message's identifier itself, so callers set only the other members. The id and JSON
// strings are locals, so a sink has to copy what it wants to keep after returning.
void PindleRemoteWrapper::Callback(const wchar_t* identifier, RemoteCallback& message, void* context) {
    assert(s_callback && "the callback sink is registered before any invoke");
    const std::string id = util::UnicodeToUtf8(identifier ? identifier : L"");
    if (!context)
        context = m_objMgr.getObject(identifier ? identifier : L"");
    message.identifer = id;
    const std::string json = message.text();
    // With NDEBUG the assert above is gone, and a message without a sink is dropped here.
    if (s_callback)
        s_callback(0, id.c_str(), context, json.c_str());
}

// The return value tells only that the invoke was accepted; whether its steps worked is in their
// answers.
bool PindleRemoteWrapper::Invoke(const char* text, void* context, invoke_outcome* outcome) {
    assert(s_callback && "the callback sink is registered before any invoke");
    const std::string whole = text ? text : "";
    RemoteInvoke invoke;
    Json::Value root;
    if (!CJsonObjectBase::parse(whole, root) || !invoke.DoDeSerialize(root)) {
        set_outcome(outcome, invoke_outcome::unreadable);
        log_refusal(kDeserializeFailed, whole);
        answer_failure(context, kDeserializeFailed);
        return false;
    }
    if (!access_allowed(invoke.authKey)) {
        set_outcome(outcome, invoke_outcome::refused);
        log_refusal("access key refused.", whole);
        answer_failure(context, kAccessRefusedText);
        return false;
    }
    set_outcome(outcome, invoke_outcome::accepted);
    LOG_INFO("") << "PindleRemoteWrapper::Invoke|" << kv("params", maskSecrets(whole));
    const int cmd = invoke.cmdType;
    // Without an identifier there is no session to act on, so only the version can be answered.
    // The outcome stays accepted even when the failure answer is sent.
    if (invoke.identifier.empty()) {
        if (cmd & 0x100)
            GetVersion(invoke.controlName, L"", context);
        else
            answer_failure(context, kDeserializeFailed);
        return true;
    }
    const std::wstring identifier = wide(invoke.identifier);
    // Registered after the key check, so a refused invoke cannot redirect a session's notices, and
    // before the steps, so a notice raised while one runs already finds this caller.
    m_objMgr.addObject(identifier, context);
    // The version bit ends the invoke: cmdType 0x101 answers the version and never reaches
    // InitEngine.
    if (cmd & 0x100) {
        GetVersion(invoke.controlName, identifier, context);
        return true;
    }
    const wchar_t* id = identifier.c_str();
    // The work of the steps goes to the session once every step is answered (see InvokeBatch).
    CRemoteController::InvokeBatch batch;
    // Reused by the steps, which change only callType and retValue; param stays empty.
    RemoteCallback answer;
    answer.type = 1;
    // A failed step does not stop the later ones. For cmdType 0xB the bits 0x1, 0x2 and 0x8 run
    // InitEngine, InitRemoteInfo and StartRemote, giving three answers in that order.
    auto step = [&](int bit, auto run) {
        if (!(cmd & bit))
            return;
        answer.callType = bit;
        answer.retValue = run();
        Callback(id, answer, context);
    };
    // Steps run in the order written here, not by bit value: 0x800 comes before 0x10, so an invoke
    // with both start and stop bits starts first and stops after.
    step(0x1, [&] { return InitEngine(wide(invoke.authKey).c_str()); });
    step(0x2, [&] {
        return InitRemoteInfo(id, invoke.asDriver, wide(invoke.serverAddr).c_str(), invoke.serverPort, InnerCallback,
                              nullptr);
    });
    step(0x4, [&] {
        return SetProxy(invoke.proxyType, wide(invoke.proxyServer).c_str(), invoke.proxyPort,
                        wide(invoke.proxyUser).c_str(), wide(invoke.proxyPwd).c_str(),
                        wide(invoke.proxyDomain).c_str());
    });
    step(0x8, [&] {
        return StartRemote(id, invoke.isViewer, invoke.isControl, invoke.quality, wide(invoke.myName).c_str(),
                           wide(invoke.peerName).c_str());
    });
    step(0x800, [&] { return StartCargohold(id, invoke.isViewer); });
    step(0x10, [&] { return StopRemote(id); });
    step(0x80, [&] { return DisConnect(id); });
    step(0x20, [&] { return SetParam(id, invoke.paramFlag, wide(invoke.paramValue).c_str()); });
    // The certificate lookup sits inside the lambda, so files are checked and noted only when this
    // bit is set.
    step(0x200, [&] { return InitDirectInfo(id, invoke.isSSL, direct_cert_path().c_str(), invoke.pempwd.c_str()); });
    if (cmd & 0x400) {
        // A busy session answers once it has decided, from its own thread, so that this connection's (and every
        // other session's) invokes go on meanwhile.
        auto late = [identifier, context](int decided) {
            // May run after Invoke has returned, hence its own message and the copied identifier
            // instead of answer and id, which live on Invoke's stack.
            RemoteCallback later;
            later.type = 1;
            later.callType = 0x400;
            later.retValue = decided;
            Callback(identifier.c_str(), later, context);
        };
        const int decided = RecordEvent(id, invoke.recordEvent, L"", invoke.recordFps, invoke.recordQuality,
                                        invoke.recordShowTime, invoke.recordType, late);
        // This value is a marker, not a result; sending it would give the caller a second answer
        // for 0x400.
        if (decided != CRemoteController::kRecordAnswerLater) {
            answer.callType = 0x400;
            answer.retValue = decided;
            Callback(id, answer, context);
        }
    }
    // Last, so the status follows the other steps of the same invoke. A late record answer may
    // still arrive after it; callType tells them apart.
    step(0x40, [&] { return GetStatus(id); });
    return true;
}

// Passes a null context so that Callback looks up the caller by identifier at the time of the
// notice.
void InnerCallback(void*, const wchar_t* identifier, int notice, const wchar_t* text) {
    RemoteCallback message;
    message.type = 2;
    message.callType = notice;
    message.retValue = 0;
    message.param = util::UnicodeToUtf8(text ? text : L"");
    PindleRemoteWrapper::Callback(identifier, message, nullptr);
}

bool CWebControlWrapper::NoticeInvoke(const std::string& text, void* context, invoke_outcome* outcome) {
    std::string normalised = text;
    parseRequest(normalised);
    // Set ahead of the two early returns, which send no answer to the caller; Invoke overwrites it
    // once it has judged the text.
    set_outcome(outcome, invoke_outcome::unreadable);
    if (normalised.size() <= 29) {
        LOG_INFO("") << "CWebControlWrapper::NoticeInvoke|" << kv("msg", "params error")
                     << kv("params", maskSecrets(normalised));
        return false;
    }
    // A cmdType of -1 has all bits set, so Invoke would take it for a version request; it is
    // stopped here by a plain text match before parsing.
    if (normalised.find("\"cmdType\":-1") != std::string::npos) {
        LOG_INFO("") << "CWebControlWrapper::NoticeInvoke|"
                     << kv("msg", "DEFAULT_STRING_TYPE means it is started by install process.");
        return false;
    }
    // The text is logged by Invoke once the access check decided how much of it the log may hold.
    return InvokeMethod(normalised, context, outcome);
}

bool CWebControlWrapper::InvokeMethod(const std::string& text, void* context, invoke_outcome* outcome) {
    return PindleRemoteWrapper::Invoke(text.c_str(), context, outcome);
}

void CWebControlWrapper::InitCallback(InvokeSink sink) {
    PindleRemoteWrapper::InitCallback(sink);
}
