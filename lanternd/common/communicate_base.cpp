/*
 * Turns a component's reports into calls queued for its session's controller, which is looked up
 * afresh for each report. Arguments are captured by value, because the caller's text may be gone
 * when the handler runs. Network events sent through an object also carry its source number.
 */
#include "common/communicate_base.h"

#include "common/session_services.h"
#include "common/util.h"

#include <atomic>

namespace {

// Posts fn(controller) onto the controller's thread; the posted call keeps the controller alive.
template <typename Fn> bool post_to(const std::wstring& identifier, Fn fn) {
    // Holding the shared pointer keeps the controller from being destroyed between lookup and
    // post. A true result means the call was posted, not that it has been handled.
    std::shared_ptr<session_endpoint> controller = session_services::find(identifier);
    if (!controller)
        return false;
    post_to_endpoint(controller, std::move(fn));
    return true;
}

// Starts at 1 so that 0 is never handed out, and is atomic because components may be constructed
// on different threads.
std::atomic<std::uint64_t> g_next_source{1};

} // namespace

CommunicateBase::CommunicateBase() : m_nSourceId(g_next_source.fetch_add(1)), m_strConnId("800000000") {}

void CommunicateBase::setIdentifier(const std::wstring& identifier) {
    // Written without a lock while the posting calls read it, so set it before other threads
    // report through this object.
    m_wstrIdentifier = identifier;
    m_Identifier = util::UnicodeToUtf8(identifier.c_str());
}

bool CommunicateBase::MessWrapper(uint32_t message, uint64_t param, const std::string& text) {
    return MessWrapper(m_wstrIdentifier, message, param, text);
}

bool CommunicateBase::CmdNetEvent(uint32_t event, uint64_t param, const std::string& text) {
    // Copies the number instead of capturing this, which would dangle if the component ended
    // before the handler ran.
    return post_to(m_wstrIdentifier, [source = m_nSourceId, event, param, text](session_endpoint& c) {
        c.OnCmdNetEventFrom(source, event, param, text);
    });
}

bool CommunicateBase::DataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) {
    return post_to(m_wstrIdentifier, [source = m_nSourceId, fromLocal, event, param, text](session_endpoint& c) {
        c.OnDataNetEventFrom(source, fromLocal, event, param, text);
    });
}

bool CommunicateBase::MessWrapper(const std::wstring& identifier, uint32_t message, uint64_t param,
                                  const std::string& text) {
    return post_to(identifier,
                   [message, param, text](session_endpoint& c) { c.OnWrapperMessage(message, param, text); });
}

bool CommunicateBase::CmdNetEvent(const std::wstring& identifier, uint32_t event, uint64_t param,
                                  const std::string& text) {
    return post_to(identifier, [event, param, text](session_endpoint& c) { c.OnCmdNetEvent(event, param, text); });
}

bool CommunicateBase::DataNetEvent(const std::wstring& identifier, bool fromLocal, uint32_t event, uint64_t param,
                                   const std::string& text) {
    // With no source to pass on, this uses the handler without one, so the controller cannot tell
    // a replaced object's report from a current one.
    return post_to(identifier, [fromLocal, event, param, text](session_endpoint& c) {
        c.OnDataNetEvent(fromLocal, event, param, text);
    });
}
