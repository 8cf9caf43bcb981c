#include "app/dialogfit.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/toplevel.h>

#include <algorithm>

namespace {

// The window's icon, three buttons and the margins around them in the usual title bars.
constexpr int titleBarAllowance = 120;

} // namespace

int CDialogFit::TitleWidth(const wxTopLevelWindow& window) {
    const wxString title = window.GetTitle();
    if (title.empty())
        return 0;
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.MakeBold();
    int width = 0;
    int height = 0;
    window.GetTextExtent(title, &width, &height, nullptr, nullptr, &font);
    return width + titleBarAllowance;
}

void CDialogFit::FitTitle(wxTopLevelWindow& window) {
    const int needed = TitleWidth(window);
    const wxSize size = window.GetSize();
    if (size.x >= needed)
        return;
    const int clientWidth = needed - (size.x - window.GetClientSize().x);
    if (wxSizer* sizer = window.GetSizer()) {
        const wxSize min = sizer->GetMinSize();
        sizer->SetMinSize(wxSize(std::max(min.x, clientWidth), -1));
    }
    const wxSize windowMin = window.GetMinSize();
    if (windowMin.x != -1 && windowMin.x < needed)
        window.SetMinSize(wxSize(needed, windowMin.y));
    window.SetClientSize(wxSize(clientWidth, window.GetClientSize().y));
    window.Layout();
}

int CDialogFit::MessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
    // The same defaults as wxMessageBox: OK when no buttons are asked for, an information icon when none is.
    if (!(style & (wxOK | wxYES_NO | wxCANCEL)))
        style |= wxOK;
    if (!(style & wxICON_MASK))
        style |= (style & wxYES) ? wxICON_QUESTION : wxICON_INFORMATION;
    wxGenericMessageDialog dialog(parent, text, caption, style | wxCENTRE);
    // The box builds its controls when it is shown; its width is settled then.
    dialog.Bind(wxEVT_INIT_DIALOG, [&dialog](wxInitDialogEvent& event) {
        event.Skip();
        FitTitle(dialog);
        dialog.CentreOnParent();
    });
    switch (dialog.ShowModal()) {
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    case wxID_OK:
        return wxOK;
    default:
        return wxCANCEL;
    }
}
