/*
 * Shows messages and yes/no questions as toolkit message boxes, mapping the icon kind to a style
 * flag; any answer to a question other than Yes counts as no.
 */
#include "guimessagebox.h"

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
    wxMessageBox(text, caption, style);
}

bool CGuiMessageReporter::AskYesNo(const wxString& text, const wxString& caption) {
    return wxMessageBox(text, caption, wxYES_NO | wxICON_QUESTION | wxCENTRE) == wxYES;
}
