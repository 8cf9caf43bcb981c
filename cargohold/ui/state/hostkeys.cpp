/*
 * Remembers accepted host keys in one process-wide list, searched from front to back. HostAndPort
 * builds the key text for both adding and looking up, so the two sides always compare the same
 * form.
 */
#include "state/hostkeys.h"

#include "notification.h"

#include <utility>
#include <vector>

namespace {

std::vector<std::pair<wxString, wxString>>& AcceptedKeys() {
    static std::vector<std::pair<wxString, wxString>> keys;
    return keys;
}

wxString HostAndPort(const CHostKeyNotification& notification) {
    return wxString::Format(L"%s:%d", notification.GetHost(), notification.GetPort());
}

} // namespace

namespace HostKeys {

bool IsHostKeyTrusted(const CHostKeyNotification& notification) {
    const wxString host = HostAndPort(notification);
    for (const auto& [hostAndPort, fingerprint] : AcceptedKeys())
        if (hostAndPort == host && fingerprint == notification.GetFingerprint())
            return true;
    return false;
}

// Does not look for duplicates; a repeated pair lengthens the list but leaves the lookup result
// unchanged.
void AddAcceptedHostKey(const CHostKeyNotification& notification) {
    AcceptedKeys().emplace_back(HostAndPort(notification), notification.GetFingerprint());
}

void ClearAcceptedHostKeys() {
    AcceptedKeys().clear();
}

} // namespace HostKeys
