#ifndef CARGOHOLD_UI_DIALOGFIT_H
#define CARGOHOLD_UI_DIALOGFIT_H

#include <wx/string.h>

class wxTopLevelWindow;
class wxWindow;

// Keeps a dialog's title whole: the width a title bar needs for it, a widening of the dialog to that width, and
// the client's message box, which is the toolkit's generic one with its icon, widened so (the desktop's own box
// takes the width of its text alone and cuts a longer title). GUI thread only.
class CDialogFit {
public:
    // The title in the bold face title bars use, with room for the window's icon and its three buttons.
    static int TitleWidth(const wxTopLevelWindow& window);
    // Widens the window (and the minimum of its sizer, so that a later fit keeps it) to TitleWidth.
    static void FitTitle(wxTopLevelWindow& window);
    // As wxMessageBox: style takes its buttons and icon flags, the result is wxYES, wxNO, wxOK or wxCANCEL.
    static int MessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent = nullptr);
};

#endif
