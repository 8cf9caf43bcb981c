/*
 * Remembers for each server what was found out about its capabilities, in one table shared by the
 * whole process. Each setter stores the state with one kind of option, and the getters answer
 * unknown for a server or capability not yet recorded.
 */
#include "serverfeatures.h"

#include <map>

namespace {

struct CCapability {
    CapabilityState state{unknown};
    wxString textOption;
    int numberOption{};
};

typedef std::map<int, CCapability> CapabilityMap;

// Built on first use, so it is ready even for a call made during static initialisation elsewhere.
std::map<CServerRecord, CapabilityMap>& Table() {
    static std::map<CServerRecord, CapabilityMap> table;
    return table;
}

// Uses find and not operator[], so asking about a server does not add it.
const CCapability* Find(const CServerRecord& server, int name) {
    auto serverIt = Table().find(server);
    if (serverIt == Table().end())
        return nullptr;
    auto it = serverIt->second.find(name);
    return it == serverIt->second.end() ? nullptr : &it->second;
}

} // namespace

CapabilityState CServerFeatures::GetCapability(const CServerRecord& server, int name, wxString* option) {
    const CCapability* capability = Find(server, name);
    if (!capability)
        return unknown;
    if (capability->state == yes && option)
        *option = capability->textOption;
    return capability->state;
}

CapabilityState CServerFeatures::GetCapability(const CServerRecord& server, int name, int* option) {
    const CCapability* capability = Find(server, name);
    if (!capability)
        return unknown;
    if (capability->state == yes && option)
        *option = capability->numberOption;
    return capability->state;
}

void CServerFeatures::SetCapability(const CServerRecord& server, int name, CapabilityState state, int option) {
    CCapability& capability = Table()[server][name];
    capability.state = state;
    capability.numberOption = option;
    // Drops the text of an earlier call, so the string getter cannot return a stale option.
    capability.textOption.clear();
}

void CServerFeatures::SetCapability(const CServerRecord& server, int name, CapabilityState state,
                                    const wxString& option) {
    CCapability& capability = Table()[server][name];
    capability.state = state;
    capability.textOption = option;
    capability.numberOption = 0;
}

void CServerFeatures::Clear() {
    Table().clear();
}
