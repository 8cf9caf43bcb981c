#include "app/optionchangeeventhandler.h"

#include "app/optiontable.h"

#include <vector>

namespace {

// One listener set per option. Function-local so it exists before the first listener and outlives the last
// static one (it is created before any of them registers, hence destroyed after them).
std::vector<std::set<COptionChangeEventHandler*>>& ListenerSets() {
    static std::vector<std::set<COptionChangeEventHandler*>> sets(OPTIONS_NUM);
    return sets;
}

} // namespace

COptionChangeEventHandler::~COptionChangeEventHandler() {
    auto& sets = ListenerSets();
    for (unsigned int option : m_handledOptions)
        sets[option].erase(this);
}

void COptionChangeEventHandler::RegisterOption(unsigned int option) {
    if (option >= OPTIONS_NUM)
        return;
    m_handledOptions.insert(option);
    ListenerSets()[option].insert(this);
}

void COptionChangeEventHandler::UnregisterOption(unsigned int option) {
    if (m_handledOptions.erase(option))
        ListenerSets()[option].erase(this);
}

void COptionChangeEventHandler::DoNotify(unsigned int option) {
    if (option >= OPTIONS_NUM)
        return;
    // A listener may unregister for other options while it runs, so call from a copy and skip the ones that
    // left the set meanwhile.
    const std::set<COptionChangeEventHandler*> listeners = ListenerSets()[option];
    for (COptionChangeEventHandler* listener : listeners) {
        if (ListenerSets()[option].count(listener))
            listener->OnOptionChanged(option);
    }
}

void COptionChangeEventHandler::UnregisterAll() {
    for (auto& set : ListenerSets()) {
        for (COptionChangeEventHandler* listener : set)
            listener->m_handledOptions.clear();
        set.clear();
    }
}

bool COptionChangeEventHandler::IsRegistered(const COptionChangeEventHandler* handler, unsigned int option) {
    if (option >= OPTIONS_NUM)
        return false;
    return ListenerSets()[option].count(const_cast<COptionChangeEventHandler*>(handler)) != 0;
}
