/*
 * Decides whether the greeting is due, loads the dialog from its XRC resource, fills in the
 * version and the links, and shows it modally. Run does all of this in one pass; with delay it
 * only starts a timer, and OnTimer shows the dialog later and then destroys it. A delayed dialog
 * must therefore be created on the heap and not be touched by the caller after Run has succeeded.
 */
#include "app/welcomedialog.h"

#include "app/builddetails.h"
#include "app/options.h"

#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

// The version comes last in the address, so a caller can append further parameters, as Run does
// with "&oldversion=".
wxString CWelcomeDialog::LinkFor(const wxString& category, const wxString& version) {
    return wxString::Format(L"https://wharfside.invalid/welcome.php?type=client&category=%s&version=", category) +
           version;
}

bool CWelcomeDialog::Run(wxWindow* parent, bool force, bool delay) {
    COptions* options = COptions::Instance();
    // Read before the option is overwritten below, because the news link needs the version greeted
    // last time.
    const wxString greeting = options ? options->GetOptionText(OPTION_GREETINGVERSION) : wxString();
    const wxString version = CBuildDetails::GetVersionText();
    if (!force) {
        // Kiosk mode 2 suppresses the greeting, and so does a stored version equal to or newer
        // than the running one. Not showing it counts as success, and a delayed dialog is
        // destroyed here since no timer will do it.
        if ((options && options->GetOptionNumber(OPTION_DEFAULT_KIOSKMODE) == 2) ||
            (!greeting.empty() &&
             CBuildDetails::ConvertToVersionNumber(greeting) >= CBuildDetails::ConvertToVersionNumber(version))) {
            if (delay)
                Destroy();
            return true;
        }
        if (options)
            options->SetOptionText(OPTION_GREETINGVERSION, version);
    }
    if (!LoadFromResource(parent, L"ID_WELCOME"))
        return false;
    if (wxStaticText* title = XRCCTRL(*this, "ID_WHVERSION", wxStaticText))
        title->SetLabel(L"Wharfside " + version);

    wxHyperlinkCtrl* news = XRCCTRL(*this, "ID_LINK_NEWS", wxHyperlinkCtrl);
    if (news) {
        news->SetURL(LinkFor(L"news", version) + L"&oldversion=" + greeting);
        if (!greeting.empty())
            news->SetLabel(wxString::Format(_("New features and improvements in %s"), version));
        else {
            // An empty stored version means there is no earlier version to compare with, so the
            // news link and its heading are hidden.
            news->Hide();
            if (wxWindow* heading = FindWindow(XRCID("ID_HEADING_NEWS")))
                heading->Hide();
        }
    }
    const std::pair<const char*, const wchar_t*> links[] = {{"ID_DOCUMENTATION_BASIC", L"documentation_basic"},
                                                            {"ID_DOCUMENTATION_NETWORK", L"documentation_network"},
                                                            {"ID_DOCUMENTATION_MORE", L"documentation_more"},
                                                            {"ID_SUPPORT_FORUM", L"support_forum"},
                                                            {"ID_SUPPORT_MORE", L"support_more"}};
    // The ids are run-time values here, so they are resolved through GetXRCID. A control that the
    // resource lacks is skipped.
    for (const auto& [id, category] : links)
        if (wxHyperlinkCtrl* link = dynamic_cast<wxHyperlinkCtrl*>(FindWindow(wxXmlResource::GetXRCID(id))))
            link->SetURL(LinkFor(category, version));
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); }, wxID_OK);

    Layout();
    GetSizer()->Fit(this);
    if (delay) {
        m_delayTimer.SetOwner(this);
        Bind(wxEVT_TIMER, &CWelcomeDialog::OnTimer, this);
        // One shot after 10 ms: Run returns first, and the modal loop starts from the event loop
        // instead of inside the caller.
        m_delayTimer.StartOnce(10);
    } else
        ShowModal();
    return true;
}

void CWelcomeDialog::OnTimer(wxTimerEvent&) {
    ShowModal();
    // Reached only once the modal loop has ended, so the window is no longer in use by it.
    Destroy();
}
