#ifndef CARGOHOLD_UI_REQUESTDIALOGS_H
#define CARGOHOLD_UI_REQUESTDIALOGS_H

#include "state/asyncrequestqueue.h"
#include "state/verifycertdialog.h"

class wxTopLevelWindow;

// The real dialogs of the request queue, with the main window as their parent: a dialog may come up unless a
// mouse button is held or the window is minimised; when the keyboard focus is elsewhere the window asks for
// the user's attention. Owns the certificate verifier. GUI thread only.
class CRequestDialogs final : public CRequestPrompter {
public:
    explicit CRequestDialogs(wxTopLevelWindow* frame) : m_frame(frame) {}

    WindowState GetWindowState() override;
    bool AskFileExists(CFileExistsNotification& request, int& action, bool& always, bool& sameDirectionOnly,
                       bool& queueOnly) override;
    bool AskNewName(const wxString& message, const wxString& proposed, wxString& name) override;
    UnchangedNameAnswer AskUnchangedName() override;
    bool QueryPassword(CInteractiveLoginNotification& request, bool cacheOnly) override;
    void AskHostKey(CHostKeyNotification& request) override;
    bool IsCertificateTrusted(const CCertificateNotification& request) override;
    void AskCertificate(CCertificateNotification& request) override;

    CVerifyCertDialog& CertificateVerifier() { return m_verifier; }

private:
    wxTopLevelWindow* m_frame;
    CVerifyCertDialog m_verifier;
};

#endif
