#ifndef CARGOHOLD_UI_VERIFYCERTDIALOG_H
#define CARGOHOLD_UI_VERIFYCERTDIALOG_H

#include "notification.h"
#include "state/trustedcerts.h"

#include <wx/event.h>

#include <vector>

class wxDialogEx;
class wxSizer;

// Decides whether a server's certificate is trusted (the trusted-certificates file and this run's list)
// and shows a chain, to ask ("ID_VERIFYCERT") or for information ("ID_DISPLAYCERT"). One, owned by the
// request dialogs. GUI thread only.
class CVerifyCertDialog : public wxEvtHandler {
public:
    bool IsTrusted(const CCertificateNotification& notification) { return m_certs.IsTrusted(notification); }
    // Asking sets the notification's trusted flag and records the trust.
    void ShowVerificationDialog(CCertificateNotification& notification, bool displayOnly = false);

    CTrustedCerts& TrustedCerts() { return m_certs; }

private:
    // Fills the per-certificate controls; true when the certificate needs a warning.
    bool DisplayCert(const CCertificate& certificate);
    void ParseDN(wxWindow* parent, const wxString& dn, wxSizer* sizer);
    void OnCertificateChoice(wxCommandEvent& event);

    CTrustedCerts m_certs;
    std::vector<CCertificate> m_chain;
    wxDialogEx* m_dialog = nullptr;
    wxSizer* m_subjectSizer = nullptr;
    wxSizer* m_issuerSizer = nullptr;
};

#endif
