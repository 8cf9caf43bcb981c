#ifndef CARGOHOLD_UI_LISTCTRLEX_H
#define CARGOHOLD_UI_LISTCTRLEX_H

#include <wx/listctrl.h>

#include <vector>

// A virtual report list whose columns (width, shown, order) are kept in three text options. GUI thread only.
class wxListCtrlEx : public wxListCtrl {
public:
    struct ColumnInfo {
        wxString name;
        int align = wxLIST_FORMAT_LEFT;
        int width = 100;
    };

    wxListCtrlEx(wxWindow* parent, wxWindowID id, long style);

    // Sets up the columns from the three options (their defaults when an option does not fit the columns).
    void LoadColumnLayout(const std::vector<ColumnInfo>& columns, unsigned int widthsOption,
                          unsigned int shownOption, unsigned int orderOption);
    // Writes the widths, shown flags and order of the columns: blank-separated numbers, one per column.
    void StoreColumnLayout(unsigned int widthsOption, unsigned int shownOption, unsigned int orderOption);

    // The inner window on which the rows are drawn.
    wxWindow* GetListWindow();

private:
    void OnRowsKeyDown(wxKeyEvent& event);
    void OnRowsChar(wxKeyEvent& event);

    std::vector<ColumnInfo> m_columns;
};

#endif
