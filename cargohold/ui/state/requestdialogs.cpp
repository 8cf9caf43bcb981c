/*
 * Puts the questions of the request queue to the user as modal dialogs over the main window and
 * turns their results into plain answers. GetWindowState tells whether a question may come up now;
 * the Ask methods then block until the user has answered. Certificate questions share one
 * verifier, m_verifier, while passwords go through the login cache.
 */
#include "state/requestdialogs.h"

#include "notification.h"
#include "state/fileexistsdlg.h"
#include "state/hostkeydialogs.h"
#include "state/logincache.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

namespace {

// The toolkit yields through the application's main loop here; without one (a window test) it cannot.
void AskForAttention(wxTopLevelWindow* frame) {
    if (wxTheApp && wxTheApp->GetMainLoop())
        frame->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

} // namespace

// The mouse is tested first, so a held button defers the question whatever the window's state and
// without asking for attention.
CRequestPrompter::WindowState CRequestDialogs::GetWindowState() {
    const wxMouseState mouse = wxGetMouseState();
    if (mouse.LeftIsDown() || mouse.MiddleIsDown() || mouse.RightIsDown())
        return WindowState::mouseHeld;
    if (!m_frame)
        return WindowState::ready;
    if (m_frame->IsIconized()) {
        // The question waits for the window; the user should know that it does.
        AskForAttention(m_frame);
        return WindowState::minimised;
    }
    // Climbs from the focused control to its parents, so focus in a child of the frame counts as
    // the frame's. With no focused window in this program the loop does not run, and attention is
    // asked for.
    for (wxWindow* focus = wxWindow::FindFocus(); focus; focus = focus->GetParent())
        if (focus == m_frame)
            return WindowState::ready;
    AskForAttention(m_frame);
    return WindowState::ready;
}

// When the dialog cannot be created, the output arguments stay untouched. After a cancel they are
// filled all the same, so the caller must look at the result first.
bool CRequestDialogs::AskFileExists(CFileExistsNotification& request, int& action, bool& always,
                                    bool& sameDirectionOnly, bool& queueOnly) {
    CFileExistsDlg dialog(&request);
    if (!dialog.Create(m_frame)) {
        wxBell();
        return false;
    }
    const bool ok = dialog.ShowModal() == wxID_OK;
    action = dialog.GetAction();
    always = dialog.GetApplyOptions(sameDirectionOnly, queueOnly);
    return ok;
}

bool CRequestDialogs::AskNewName(const wxString& message, const wxString& proposed, wxString& name) {
    wxTextEntryDialog dialog(m_frame, message, _("Rename file"), proposed, wxOK | wxCANCEL | wxCENTRE);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    name = dialog.GetValue();
    return true;
}

// No is the preselected button and leads back to the name question; cancelling or closing the box
// skips the file, so only an explicit Yes overwrites.
CRequestPrompter::UnchangedNameAnswer CRequestDialogs::AskUnchangedName() {
    wxMessageDialog dialog(m_frame, _("You did not enter a new name for the file. Overwrite the file instead?"),
                           _("Filename unchanged"), wxYES_NO | wxCANCEL | wxICON_QUESTION | wxNO_DEFAULT);
    switch (dialog.ShowModal()) {
    case wxID_YES:
        return UnchangedNameAnswer::overwrite;
    case wxID_NO:
        return UnchangedNameAnswer::askAgain;
    default:
        return UnchangedNameAnswer::skip;
    }
}

bool CRequestDialogs::QueryPassword(CInteractiveLoginNotification& request, bool cacheOnly) {
    return CLoginCache::Get().QueryPassword(request.server, cacheOnly, wxString(), request.GetChallenge());
}

void CRequestDialogs::AskHostKey(CHostKeyNotification& request) {
    ShowHostKeyDialog(m_frame, request);
}

bool CRequestDialogs::IsCertificateTrusted(const CCertificateNotification& request) {
    return m_verifier.IsTrusted(request);
}

void CRequestDialogs::AskCertificate(CCertificateNotification& request) {
    m_verifier.ShowVerificationDialog(request, false);
}
