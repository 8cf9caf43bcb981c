/*
 * Turns the reporter's calls into CDialogFit message boxes, mapping the icon kind to a style flag
 * and the answer to a bool; the encoding warning is a free function with its own once-only flag.
 */
#include "app/guimessagebox.h"

#include "app/dialogfit.h"

#include <wx/msgdlg.h>

void CGuiMessageReporter::ShowMessageBox(const wxString& text, const wxString& caption, MessageIcon icon) {
    long style = wxOK | wxCENTRE;
    switch (icon) {
    case MessageIcon::information:
        style |= wxICON_INFORMATION;
        break;
    case MessageIcon::warning:
        style |= wxICON_EXCLAMATION;
        break;
    case MessageIcon::error:
        style |= wxICON_ERROR;
        break;
    }
    CDialogFit::MessageBox(text, caption, style);
}

bool CGuiMessageReporter::AskYesNo(const wxString& text, const wxString& caption) {
    // Any result but Yes counts as no, including a box closed without an answer.
    return CDialogFit::MessageBox(text, caption, wxYES_NO | wxICON_QUESTION | wxCENTRE) == wxYES;
}

void ShowEncodingWarningOnce() {
    static bool shown = false;
    if (shown)
        return;
    // Set before the box opens, because its event loop could lead to another call while it is
    // still up.
    shown = true;
    wxMessageBox(_("A local filename could not be decoded.\nPlease make sure the LC_CTYPE (or LC_ALL) environment "
                   "variable is set correctly.\nUnless you fix this problem, files might be missing in the file "
                   "listings.\nNo further warning will be displayed this session."),
                 _("Character encoding issue"), wxICON_EXCLAMATION);
}
