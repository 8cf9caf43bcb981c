#include "common/communicate_base.h"

#include "common/session_services.h"
#include "common/util.h"

namespace {

// Posts fn(controller) onto the controller's thread; the posted call keeps the controller alive.
template <typename Fn> bool post_to(const std::wstring& identifier, Fn fn) {
    std::shared_ptr<session_endpoint> controller = session_services::find(identifier);
    if (!controller)
        return false;
    post_to_endpoint(controller, std::move(fn));
    return true;
}

} // namespace

CommunicateBase::CommunicateBase() : m_strConnId("800000000") {}

void CommunicateBase::setIdentifier(const std::wstring& identifier) {
    m_wstrIdentifier = identifier;
    m_Identifier = util::UnicodeToUtf8(identifier.c_str());
}

bool CommunicateBase::MessWrapper(uint32_t message, uint64_t param, const std::string& text) {
    return MessWrapper(m_wstrIdentifier, message, param, text);
}

bool CommunicateBase::CmdNetEvent(uint32_t event, uint64_t param, const std::string& text) {
    return CmdNetEvent(m_wstrIdentifier, event, param, text);
}

bool CommunicateBase::DataNetEvent(bool fromLocal, uint32_t event, uint64_t param, const std::string& text) {
    return DataNetEvent(m_wstrIdentifier, fromLocal, event, param, text);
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
    return post_to(identifier, [fromLocal, event, param, text](session_endpoint& c) {
        c.OnDataNetEvent(fromLocal, event, param, text);
    });
}
