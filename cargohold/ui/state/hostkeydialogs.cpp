/*
 * Shows the two modal dialogs about SFTP keys and encryption. The host key question writes its
 * answer into the notification and, after OK, records the key through HostKeys; the encryption
 * dialog only displays values.
 */
#include "state/hostkeydialogs.h"

#include "app/dialogex.h"
#include "notification.h"
#include "state/hostkeys.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

void ShowHostKeyDialog(wxWindow* parent, CHostKeyNotification& notification) {
    wxDialogEx dialog;
    const bool changed = notification.GetRequestID() == reqId_hostkeyChanged;
    if (!dialog.LoadFromResource(parent, changed ? L"ID_HOSTKEYCHANGED" : L"ID_HOSTKEY")) {
        // A question that could not be shown counts as refused, so no key is accepted unseen.
        notification.m_trust = false;
        notification.m_alwaysTrust = false;
        wxBell();
        return;
    }
    dialog.WrapLabelById(&dialog, XRCID("ID_DESC"), 400);
    dialog.SetLabelById(XRCID("ID_HOST"), wxString::Format(L"%s:%d", notification.GetHost(), notification.GetPort()));
    // A field the user can select the fingerprint in, to compare it with one obtained elsewhere.
    if (auto* field = XRCCTRL(dialog, "ID_FINGERPRINT", wxTextCtrl)) {
        // ChangeValue sets the text without sending a text event, unlike SetValue.
        field->ChangeValue(notification.GetFingerprint());
        field->SetFocus();
    }
    dialog.GetSizer()->Fit(&dialog);
    dialog.GetSizer()->SetSizeHints(&dialog);
    if (dialog.ShowModal() == wxID_OK) {
        notification.m_trust = true;
        wxCheckBox* always = XRCCTRL(dialog, "ID_ALWAYS", wxCheckBox);
        notification.m_alwaysTrust = always && always->GetValue();
        // Recorded whether or not "always" is ticked, so IsHostKeyTrusted finds the same key for
        // the rest of the run.
        HostKeys::AddAcceptedHostKey(notification);
    } else {
        notification.m_trust = false;
        notification.m_alwaysTrust = false;
    }
}

void ShowSftpEncryptionDialog(const CSftpEncryptionNotification& notification) {
    wxDialogEx dialog;
    // Nothing depends on an answer here, so a missing resource just ends the call.
    if (!dialog.LoadFromResource(nullptr, L"ID_SFTP_ENCRYPTION"))
        return;
    const struct {
        const char* id;
        const wxString& value;
    } fields[] = {
        {"ID_KEXALGO", notification.kexAlgorithm},
        {"ID_KEXHASH", notification.kexHash},
        {"ID_FINGERPRINT", notification.hostKey},
        {"ID_C2S_CIPHER", notification.cipherClientToServer},
        {"ID_C2S_MAC", notification.macClientToServer},
        {"ID_S2C_CIPHER", notification.cipherServerToClient},
        {"ID_S2C_MAC", notification.macServerToClient},
    };
    // An empty value means the detail was not supplied; the row stays visible with a placeholder.
    for (const auto& field : fields)
        dialog.SetLabelById(XRCID(field.id), field.value.empty() ? _("unknown") : field.value);
    dialog.GetSizer()->Fit(&dialog);
    dialog.GetSizer()->SetSizeHints(&dialog);
    dialog.ShowModal();
}
