#ifndef CARGOHOLD_UI_ABOUTDIALOG_H
#define CARGOHOLD_UI_ABOUTDIALOG_H

#include "app/dialogex.h"

// The About dialog: version, build details, linked libraries and the operating system, with a button that
// copies them as plain text. GUI thread only.
class CAboutDialog : public wxDialogEx {
public:
    CAboutDialog() = default;
    // False when the resource or a required control is missing.
    bool Create(wxWindow* parent);
    // The text the copy button puts on the clipboard.
    wxString GetCopyText() const;

private:
    void OnCopy(wxCommandEvent& event);
    bool ShownField(const char* name) const;

    wxString m_wrappedFlags;
};

#endif
