#ifndef CARGOHOLD_UI_HOSTKEYS_H
#define CARGOHOLD_UI_HOSTKEYS_H

#include <wx/string.h>

class CHostKeyNotification;

// The SFTP host keys the user accepted in this run: pairs of "host:port" and fingerprint, kept in memory
// only (the helper program keeps the key file; the client writes none). A key counts as trusted only for
// exactly its host, port and fingerprint. GUI thread only.
namespace HostKeys {

// True when the list holds the notification's "host:port" with its fingerprint (exact comparison).
bool IsHostKeyTrusted(const CHostKeyNotification& notification);
// Appends the notification's key; called after the user's OK.
void AddAcceptedHostKey(const CHostKeyNotification& notification);
// Empties the list (for tests).
void ClearAcceptedHostKeys();

} // namespace HostKeys

using HostKeys::IsHostKeyTrusted;

#endif
