/*
 * Shows a server's certificate chain in a modal dialog and, unless it is for display only, writes
 * the user's answer into the notification and the trust store. The dialog lives on the stack of
 * ShowVerificationDialog; m_dialog and the two sizer pointers lend it to the other methods and are
 * set before the first DisplayCert and cleared at the end. DisplayCert fills the fields for one
 * certificate, first to measure each one, then for the server's own, and later for the one picked
 * from the list. Its result, whether a date is bad, decides if permanent trust is offered.
 */
#include "state/verifycertdialog.h"

#include "app/dialogex.h"
#include "app/options.h"

#include <wx/artprov.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include <algorithm>

namespace {

// A certificate time in milliseconds since 1970; invalid when negative.
wxDateTime CertTime(std::int64_t milliseconds) {
    // A default wxDateTime is invalid, which DisplayCert reports as "Invalid date". Zero is a
    // valid time, the start of 1970.
    return milliseconds < 0 ? wxDateTime() : wxDateTime(wxLongLong(milliseconds));
}

} // namespace

void CVerifyCertDialog::ShowVerificationDialog(CCertificateNotification& notification, bool displayOnly) {
    m_certs.LoadTrustedCerts(true);
    // An empty chain is refused without a dialog; the code below relies on m_chain.front().
    if (notification.GetCertificates().empty()) {
        notification.m_trusted = false;
        return;
    }
    wxDialogEx dialog;
    if (!dialog.LoadFromResource(nullptr, displayOnly ? L"ID_DISPLAYCERT" : L"ID_VERIFYCERT")) {
        notification.m_trusted = false;
        wxBell();
        return;
    }
    // DisplayCert and OnCertificateChoice reach the dialog through this pointer, so it has to be
    // set before either runs.
    m_dialog = &dialog;
    COptions* options = COptions::Instance();
    const bool kiosk2 = options && options->GetOptionNumber(OPTION_DEFAULT_KIOSKMODE) == 2;
    // The display-only dialog has no "always" box (XRCCTRL asserts on a missing control).
    wxCheckBox* always = wxDynamicCast(dialog.FindWindow(XRCID("ID_ALWAYS")), wxCheckBox);
    if (!displayOnly) {
        // Why the engine could not verify it: unknown issuer, self-signed, expired, another host name.
        if (!notification.m_verificationError.empty()) {
            if (wxWindow* desc = dialog.FindWindow(XRCID("ID_DESC")))
                dialog.SetLabelById(XRCID("ID_DESC"), desc->GetLabel() + L"\n\n" +
                                                          wxString::Format(_("Reason: %s"),
                                                                           notification.m_verificationError));
        }
        dialog.WrapLabelById(&dialog, XRCID("ID_DESC"), 400);
        // A hidden box also fails the IsShown test after the dialog, so in this mode an accepted
        // certificate is trusted for the session only.
        if (kiosk2 && always)
            always->Hide();
    }

    m_chain = notification.GetCertificates();
    wxChoice* chain = XRCCTRL(dialog, "ID_CHAIN", wxChoice);
    if (m_chain.size() == 1) {
        if (wxWindow* desc = dialog.FindWindow(XRCID("ID_CHAIN_DESC")))
            desc->Hide();
        if (chain)
            chain->Hide();
    } else if (chain) {
        // An entry's text and its position are both the index into m_chain, with 0 for the
        // server's own certificate. OnCertificateChoice relies on that.
        for (std::size_t i = 0; i < m_chain.size(); ++i)
            chain->Append(wxString::Format(L"%d", static_cast<int>(i)));
        chain->SetSelection(0);
        chain->Bind(wxEVT_CHOICE, &CVerifyCertDialog::OnCertificateChoice, this);
    }
    dialog.SetLabelById(XRCID("ID_HOST"),
                        wxString::Format(L"%s:%d", notification.GetHost(), notification.GetPort()));

    // The dummies only mark where the subject and issuer fields go. The sizer has to be read
    // before its dummy is destroyed; if a dummy is missing, the sizer is null and ParseDN adds
    // nothing.
    for (const char* id : {"ID_SUBJECT_DUMMY", "ID_ISSUER_DUMMY"}) {
        wxWindow* dummy = dialog.FindWindow(XRCID(id));
        wxSizer* sizer = dummy ? dummy->GetContainingSizer() : nullptr;
        if (dummy)
            dummy->Destroy();
        (std::string(id) == "ID_SUBJECT_DUMMY" ? m_subjectSizer : m_issuerSizer) = sizer;
    }

    // The size that fits every certificate of the chain, so switching never resizes the dialog.
    wxSize minimum(0, 0);
    for (const CCertificate& certificate : m_chain) {
        DisplayCert(certificate);
        dialog.Layout();
        dialog.GetSizer()->Fit(&dialog);
        const wxSize size = dialog.GetSizer()->GetMinSize();
        // Width and height grow separately: 400 by 300 and 380 by 350 give 400 by 350.
        minimum.x = std::max(minimum.x, size.x);
        minimum.y = std::max(minimum.y, size.y);
    }
    dialog.GetSizer()->SetMinSize(minimum);

    // The loop above left the last certificate on display, so the first is shown again. Only its
    // dates count for the warning, as it is the one that trust is stored for.
    const bool warning = DisplayCert(m_chain.front());
    dialog.SetLabelById(XRCID("ID_CIPHER"), notification.GetSessionCipher());
    dialog.SetLabelById(XRCID("ID_MAC"), notification.GetSessionMac());
    if (warning) {
        if (auto* image = XRCCTRL(dialog, "ID_IMAGE", wxStaticBitmap))
            image->SetBitmap(wxArtProvider::GetBitmap(wxART_WARNING, wxART_OTHER));
        // An accepted certificate with a bad date is then trusted for the session only;
        // LoadTrustedCerts would drop an expired or not yet valid entry from the file anyway.
        if (!displayOnly && always)
            always->Disable();
    }
    dialog.Layout();
    dialog.GetSizer()->Fit(&dialog);
    dialog.GetSizer()->SetSizeHints(&dialog);

    const int result = dialog.ShowModal();
    // When only displaying, the dialog's result is ignored and m_trusted keeps the value it came
    // with.
    if (!displayOnly) {
        if (result == wxID_OK) {
            notification.m_trusted = true;
            if (always && always->IsShown() && always->IsEnabled() && always->GetValue())
                m_certs.SetPermanentlyTrusted(notification);
            else
                m_certs.SetSessionTrusted(notification);
        } else {
            notification.m_trusted = false;
        }
    }
    // The dialog ends with this function, so the pointers into it must not outlive it.
    m_dialog = nullptr;
    m_subjectSizer = nullptr;
    m_issuerSizer = nullptr;
}

void CVerifyCertDialog::OnCertificateChoice(wxCommandEvent& event) {
    const int index = event.GetSelection();
    // The selection is -1 when nothing is chosen, so it is checked before it becomes an index.
    if (!m_dialog || index < 0 || index >= static_cast<int>(m_chain.size()))
        return;
    DisplayCert(m_chain[static_cast<std::size_t>(index)]);
    m_dialog->Layout();
    m_dialog->GetSizer()->Fit(m_dialog);
}

// Fills every certificate field of the dialog and answers true if either date is invalid, the
// start lies ahead or the end has passed. Needs m_dialog; host, cipher and MAC belong to the
// connection and are set by the caller.
bool CVerifyCertDialog::DisplayCert(const CCertificate& certificate) {
    bool warning = false;
    const wxDateTime now = wxDateTime::Now();
    const wxDateTime activation = CertTime(certificate.GetActivationTime());
    if (!activation.IsValid()) {
        m_dialog->SetLabelById(XRCID("ID_ACTIVATION_TIME"), _("Invalid date"));
        warning = true;
    } else if (activation > now) {
        // The comparison uses the full time but the text shows only the date, so a certificate
        // that starts later today is marked with today's date.
        m_dialog->SetLabelById(XRCID("ID_ACTIVATION_TIME"),
                               wxString::Format(_("%s - Not yet valid!"), activation.Format(L"%x")));
        warning = true;
    } else {
        m_dialog->SetLabelById(XRCID("ID_ACTIVATION_TIME"), activation.Format(L"%x"));
    }
    const wxDateTime expiration = CertTime(certificate.GetExpirationTime());
    if (!expiration.IsValid()) {
        m_dialog->SetLabelById(XRCID("ID_EXPIRATION_TIME"), _("Invalid date"));
        warning = true;
    } else if (expiration < now) {
        m_dialog->SetLabelById(XRCID("ID_EXPIRATION_TIME"),
                               wxString::Format(_("%s - Certificate expired!"), expiration.Format(L"%x")));
        warning = true;
    } else {
        m_dialog->SetLabelById(XRCID("ID_EXPIRATION_TIME"), expiration.Format(L"%x"));
    }
    m_dialog->SetLabelById(XRCID("ID_SERIAL"),
                           certificate.GetSerial().empty() ? _("None") : certificate.GetSerial());
    m_dialog->SetLabelById(XRCID("ID_PKALGO"), wxString::Format(_("%s with %d bits"), certificate.GetPkAlgoName(),
                                                                certificate.GetPkAlgoBits()));
    m_dialog->SetLabelById(XRCID("ID_FINGERPRINT_MD5"), certificate.GetFingerPrintMD5());
    m_dialog->SetLabelById(XRCID("ID_FINGERPRINT_SHA1"), certificate.GetFingerPrintSHA1());
    ParseDN(m_dialog, certificate.GetSubject(), m_subjectSizer);
    ParseDN(m_dialog, certificate.GetIssuer(), m_issuerSizer);
    return warning;
}

// Replaces the contents of sizer with two texts per field, label then value, created as children
// of parent.
void CVerifyCertDialog::ParseDN(wxWindow* parent, const wxString& dn, wxSizer* sizer) {
    if (!sizer)
        return;
    // The fields of the previous certificate go first.
    while (sizer->GetItemCount()) {
        // The window is fetched first because Remove deletes the sizer item but not the window,
        // which has to be destroyed separately or it would stay in the dialog.
        wxWindow* window = sizer->GetItem(static_cast<std::size_t>(0))->GetWindow();
        sizer->Remove(0);
        if (window)
            window->Destroy();
    }
    for (const auto& [label, value] : CTrustedCerts::ParseDN(dn)) {
        sizer->Add(new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0, L"staticText"));
        sizer->Add(new wxStaticText(parent, wxID_ANY, value, wxDefaultPosition, wxDefaultSize, 0, L"staticText"));
    }
}
