#ifndef CARGOHOLD_UI_HOSTKEYDIALOGS_H
#define CARGOHOLD_UI_HOSTKEYDIALOGS_H

class CHostKeyNotification;
class CSftpEncryptionNotification;
class wxWindow;

// The question about an SFTP server's new ("ID_HOSTKEY") or changed ("ID_HOSTKEYCHANGED") host key: sets
// trust and always-trust, and after OK adds the key to the keys accepted in this run. GUI thread only.
void ShowHostKeyDialog(wxWindow* parent, CHostKeyNotification& notification);

// The encryption details of an SFTP connection ("ID_SFTP_ENCRYPTION"), modal; empty fields show "unknown".
void ShowSftpEncryptionDialog(const CSftpEncryptionNotification& notification);

#endif
