#ifndef CARGOHOLD_UI_CONDITIONALDIALOG_H
#define CARGOHOLD_UI_CONDITIONALDIALOG_H

#include <wx/dialog.h>

class wxFlexGridSizer;

// A small message box with "Don't show this dialog again."; once ticked, later runs with the same id return
// at once as if the user had agreed. The choices live in option "Onetime Dialogs". Wraps with the
// application's engine; not a wxDialogEx, so its runs are not counted. GUI thread only.
class CConditionalDialog : public wxDialog {
public:
    enum DialogType { Information = 0, Question = 1 };
    enum DialogId {
        RawCommandQuote = 0,
        ForceShowHidden = 1,
        SiteManagerDelete = 3,
        PreserveTimestamps = 5,
        CompareShowTrees = 6,
        CompareSortOrder = 7,
        ManyFilesSelected = 8
    };

    CConditionalDialog(wxWindow* parent, int id, int type, bool checked = false);

    void AddText(const wxString& text);
    // True for OK or Yes, and without showing anything when the dialog is suppressed.
    bool Run();

    static constexpr int checkId = 6000;

private:
    int m_dialogId;
    wxFlexGridSizer* m_textSizer;
};

#endif
