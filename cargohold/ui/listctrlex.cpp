/*
 * Reads and writes a report list's column layout as blank-separated numbers in text options, and
 * redirects the Tab key from the inner rows window. LoadColumnLayout must run first, because it
 * fills the column records that StoreColumnLayout walks through. The key handlers are bound to the
 * inner window but send the navigation event from the list itself.
 */
#include "listctrlex.h"

#include "options.h"

#include <wx/tokenzr.h>

namespace {

// All or nothing: a missing options object, a token that is no number or a wrong count gives an
// empty vector, which means defaults to the caller. For three columns, "80 60" yields nothing.
std::vector<long> ReadNumbers(unsigned int option, size_t count) {
    std::vector<long> numbers;
    COptions* options = COptions::Instance();
    if (!options)
        return numbers;
    // This mode skips empty tokens, so doubled blanks between numbers do no harm.
    wxStringTokenizer tokens(options->GetOptionText(option), L" ", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens()) {
        long value = 0;
        if (!tokens.GetNextToken().ToLong(&value))
            return {};
        numbers.push_back(value);
    }
    if (numbers.size() != count)
        numbers.clear();
    return numbers;
}

wxString JoinNumbers(const std::vector<long>& numbers) {
    wxString text;
    for (size_t i = 0; i < numbers.size(); ++i)
        text += (i ? L" " : L"") + wxString::Format(L"%ld", numbers[i]);
    return text;
}

} // namespace

wxListCtrlEx::wxListCtrlEx(wxWindow* parent, wxWindowID id, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style | wxLC_REPORT | wxLC_VIRTUAL) {
    // The rows' window would send Tab's navigation to the list's parent; it goes to the list itself, where the
    // main window's focus handling listens.
    GetListWindow()->Bind(wxEVT_KEY_DOWN, &wxListCtrlEx::OnRowsKeyDown, this);
    GetListWindow()->Bind(wxEVT_CHAR, &wxListCtrlEx::OnRowsChar, this);
}

void wxListCtrlEx::OnRowsKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB) {
        event.Skip();
        return;
    }
    wxNavigationKeyEvent navigation;
    // Shift+Tab goes backwards, and Ctrl+Tab asks for a window change. The key event is not
    // skipped, so the default Tab handling does not run as well.
    navigation.SetDirection(!event.ShiftDown());
    navigation.SetWindowChange(event.ControlDown());
    navigation.SetFromTab(true);
    navigation.SetEventObject(this);
    navigation.SetCurrentFocus(this);
    GetEventHandler()->ProcessEvent(navigation);
}

// Tab was dealt with on key down, so its character event is swallowed here; other keys pass on.
void wxListCtrlEx::OnRowsChar(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB)
        event.Skip();
}

void wxListCtrlEx::LoadColumnLayout(const std::vector<ColumnInfo>& columns, unsigned int widthsOption,
                                    unsigned int shownOption, unsigned int orderOption) {
    m_columns = columns;
    const std::vector<long> widths = ReadNumbers(widthsOption, columns.size());
    // Every column is shown and in its own place in this list; the options still round-trip.
    (void)ReadNumbers(shownOption, columns.size());
    (void)ReadNumbers(orderOption, columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        // A width of zero or less falls back for its own column alone: "0 120" keeps the default
        // of column 0 and gives column 1 a width of 120.
        const int width = widths.empty() || widths[i] <= 0 ? columns[i].width : static_cast<int>(widths[i]);
        m_columns[i].width = width;
        InsertColumn(static_cast<long>(i), columns[i].name, columns[i].align, width);
    }
}

void wxListCtrlEx::StoreColumnLayout(unsigned int widthsOption, unsigned int shownOption, unsigned int orderOption) {
    COptions* options = COptions::Instance();
    // Without loaded columns the options would be overwritten with empty text.
    if (!options || m_columns.empty())
        return;
    std::vector<long> widths, shown, order;
    for (size_t i = 0; i < m_columns.size(); ++i) {
        widths.push_back(GetColumnWidth(static_cast<int>(i)));
        shown.push_back(1);
        order.push_back(static_cast<long>(i));
    }
    options->SetOptionText(widthsOption, JoinNumbers(widths));
    options->SetOptionText(shownOption, JoinNumbers(shown));
    options->SetOptionText(orderOption, JoinNumbers(order));
}

wxWindow* wxListCtrlEx::GetListWindow() { return GetTargetWindow() ? GetTargetWindow() : this; }
