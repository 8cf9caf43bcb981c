/*
 * Edits the conditions of one filter as rows of controls in a scrolled list, with a "+" button on
 * the line below the last row. BuildConditionList has to succeed first, since it creates the list
 * and the logic object that the row code uses. LoadFilterIntoRows then fills m_rows and
 * m_filter.conditions, which must stay parallel: entry i of both belongs to row i. What the user
 * enters stays in the controls until RowValues reads it for validation or for building the
 * resulting filter. Rows are placed for the width in m_listWidth, and AdjustRowsToWidth shifts
 * them when the real width differs.
 */
#include "filters/filterconditionsdialog.h"

#include "app/customheightlistctrl.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

namespace {

// Vertical space added to each row, half of it above the controls. Every calculation of a row's
// position uses m_rowHeight + rowGap as the step.
constexpr int rowGap = 6;

wxArrayString ToArray(const std::vector<wxString>& texts) {
    wxArrayString array;
    for (const wxString& text : texts)
        array.Add(text);
    return array;
}

} // namespace

// Clears the pointers after destroying the windows, because LayoutConditionRow takes a null
// pointer as the sign to create a control.
void CFilterConditionsDialog::ConditionRow::DestroyControls() {
    for (wxWindow* window : {static_cast<wxWindow*>(type), static_cast<wxWindow*>(condition),
                             static_cast<wxWindow*>(value), static_cast<wxWindow*>(valueChoice),
                             static_cast<wxWindow*>(remove)})
        if (window)
            window->Destroy();
    type = nullptr;
    condition = nullptr;
    value = nullptr;
    valueChoice = nullptr;
    remove = nullptr;
}

CFilterConditionsDialog::CFilterConditionsDialog() {
    // Command events travel up from the controls in the list to the dialog, so one binding serves
    // all rows, including those added later. The handlers therefore also see events of other
    // controls and must skip those.
    Bind(wxEVT_BUTTON, &CFilterConditionsDialog::OnRowButton, this);
    Bind(wxEVT_CHOICE, &CFilterConditionsDialog::OnTypeChoice, this);
    Bind(wxEVT_CHAR_HOOK, &CFilterConditionsDialog::OnTabKey, this);
}

// Puts the condition list in the place of the ID_CONDITIONS control. Without that control it
// returns false before creating anything, and the row methods must not be used.
bool CFilterConditionsDialog::BuildConditionList(int offeredTypes) {
    wxWindow* placeholder = FindWindow(XRCID("ID_CONDITIONS"));
    if (!placeholder)
        return false;
    m_logic = std::make_unique<CFilterConditionsLogic>(offeredTypes);
    const wxSize size = placeholder->GetSize();
    m_list = new wxCustomHeightListCtrl(this, wxID_ANY, wxDefaultPosition, size,
                                        wxVSCROLL | wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    m_list->SetName(L"scrolledWindow");
    m_list->EnableSelection(false);
    // If the swap fails, the placeholder is removed here so that it does not remain beside the new
    // list.
    if (!ReplaceControl(placeholder, m_list))
        placeholder->Destroy();
    ComputeListMinWidth();
    // The list stays disabled until LoadFilterIntoRows has something to edit.
    SetConditionsDisabled(true);
    m_list->Bind(wxEVT_SIZE, &CFilterConditionsDialog::OnListSized, this);
    // The list's own container handling moves the focus otherwise; this handler comes first.
    m_list->Bind(wxEVT_NAVIGATION_KEY, &CFilterConditionsDialog::OnRowNavigation, this);
    if (wxWindow* matchType = FindWindow(XRCID("ID_MATCHTYPE")))
        m_list->MoveAfterInTabOrder(matchType);
    return true;
}

// Makes the list wide enough for the widest type and operator choices. Needs m_logic and m_list to
// exist already.
void CFilterConditionsDialog::ComputeListMinWidth() {
    auto widthOf = [this](const std::vector<wxString>& entries) {
        // A real control is created and measured because its best width depends on the platform,
        // the font and the entries; it is destroyed at once.
        wxChoice* probe = new wxChoice(m_list, wxID_ANY, wxDefaultPosition, wxDefaultSize, ToArray(entries));
        const int width = probe->GetBestSize().GetWidth();
        probe->Destroy();
        return width;
    };
    const int typeWidth = widthOf(m_logic->TypeNames());
    int operatorWidth = 0;
    for (int type : {FILTERCOND_NAME, FILTERCOND_SIZE, FILTERCOND_DATE})
        operatorWidth = std::max(operatorWidth, widthOf(CFilterConditionsLogic::OperatorNames(type)));
    // With a type width of 100, an operator width of 120 and a border of 4, the minimum becomes
    // 384. A larger minimum that is already set is kept.
    const int minWidth = typeWidth + operatorWidth + m_list->GetWindowBorderSize().GetWidth() + 160;
    wxSize min = m_list->GetMinSize();
    if (min.GetWidth() < minWidth)
        m_list->SetMinSize(wxSize(minWidth, std::max(min.GetHeight(), -1)));
    // This is the width for which the first rows are laid out and the base from which
    // AdjustRowsToWidth computes its first difference.
    m_list->GetClientSize(&m_listWidth, &m_listHeight);
}

// Gives the y position of a row in window coordinates, which is what child controls need, so the
// current scroll offset is included. With a row height of 24 and no scrolling, row 2 starts at 2 *
// 30 + 3 = 63.
int CFilterConditionsDialog::RowTop(int row) const {
    int x = 0;
    int y = 0;
    m_list->CalcScrolledPosition(0, row * (m_rowHeight + rowGap) + rowGap / 2, &x, &y);
    return y;
}

// Creates or repositions the controls of one row and fills them from the condition; -1 appends a
// new row. It works from left to right, because each x position depends on the actual width of the
// control before it. Existing controls are reused, and null ones are created.
void CFilterConditionsDialog::LayoutConditionRow(const CFilterTest& condition, int row) {
    if (row == -1) {
        m_rows.emplace_back();
        row = static_cast<int>(m_rows.size()) - 1;
    }
    // The reference is taken only after the append, which may move the elements of m_rows.
    ConditionRow& controls = m_rows[row];
    int y = RowTop(row);
    // Rows are laid out at the remembered width; AdjustRowsToWidth brings them to the current one.
    const int width = m_listWidth;

    if (!controls.type) {
        controls.type = new wxChoice(m_list, wxID_ANY, wxPoint(5, y), wxDefaultSize, ToArray(m_logic->TypeNames()));
        // The first row fixes the row height; its position follows from it.
        if (m_rowHeight == 0) {
            m_rowHeight = controls.type->GetSize().GetHeight();
            m_list->SetRowHeight(m_rowHeight + rowGap);
            y = RowTop(row);
            controls.type->Move(5, y);
        }
    } else {
        controls.type->Move(5, y);
    }
    // Setting the selection from code sends no choice event, so OnTypeChoice does not run during
    // layout.
    controls.type->SetSelection(m_logic->TypeIndexOf(condition.type));

    // The type choice starts at x = 5, so adding 10 to its width leaves a gap of 5 before the
    // operator.
    const int operatorX = controls.type->GetSize().GetWidth() + 10;
    if (!controls.condition) {
        controls.condition = new wxChoice(m_list, wxID_ANY, wxPoint(operatorX, y), wxDefaultSize,
                                          ToArray(CFilterConditionsLogic::OperatorNames(condition.type)));
        controls.condition->MoveAfterInTabOrder(controls.type);
    } else {
        controls.condition->Move(operatorX, y);
    }
    controls.condition->SetSelection(condition.condition);

    if (!controls.remove) {
        controls.remove = new wxButton(m_list, wxID_ANY, L"-", wxPoint(0, y), wxSize(m_buttonWidth, m_buttonHeight),
                                       wxBU_EXACTFIT, wxDefaultValidator, L"button");
        // The first "-" button determines the size for all later ones and for "+": as high as a
        // row and at least as wide as it is high.
        if (m_buttonWidth < 1) {
            m_buttonHeight = m_rowHeight;
            m_buttonWidth = std::max(controls.remove->GetBestSize().GetWidth(), m_rowHeight);
            controls.remove->SetSize(m_buttonWidth, m_buttonHeight);
        }
        controls.remove->MoveAfterInTabOrder(controls.condition);
    }
    controls.remove->Move(width - m_buttonWidth - 5, y);

    const int valueX = operatorX + controls.condition->GetSize().GetWidth() + 5;
    // With a width of 500, valueX 240 and a button width of 24, the value gets 226 and ends at
    // 466; the button starts at 471, which leaves a gap of 5. The lower limit of 20 keeps the
    // field visible in a narrow list.
    const int valueWidth = std::max(20, width - valueX - m_buttonWidth - 10);
    // A row has either a choice or a text field for its value. The other kind is destroyed and
    // cleared, because RowValues, ControlAt and AdjustRowsToWidth tell them apart by which pointer
    // is set.
    if (CFilterConditionsLogic::UsesValueChoice(condition.type)) {
        if (controls.value) {
            controls.value->Destroy();
            controls.value = nullptr;
        }
        if (!controls.valueChoice) {
            controls.valueChoice = new wxChoice(m_list, wxID_ANY, wxPoint(valueX, y), wxSize(valueWidth, -1),
                                                ToArray(CFilterConditionsLogic::SetValueNames()));
            controls.valueChoice->SetMinSize(wxSize(20, -1));
            controls.valueChoice->MoveBeforeInTabOrder(controls.remove);
        } else {
            controls.valueChoice->SetSize(valueX, y, valueWidth, -1);
        }
        // Entry 1 stands for unset and entry 0 for set; RowValues reads the selection back the
        // same way.
        controls.valueChoice->SetSelection(condition.value == L"0" ? 1 : 0);
    } else {
        if (controls.valueChoice) {
            controls.valueChoice->Destroy();
            controls.valueChoice = nullptr;
        }
        if (!controls.value) {
            controls.value = new wxTextCtrl(m_list, wxID_ANY, wxString(), wxPoint(valueX, y), wxSize(valueWidth, -1),
                                            0, wxDefaultValidator, L"text");
            controls.value->SetMinSize(wxSize(20, -1));
            controls.value->MoveBeforeInTabOrder(controls.remove);
        } else {
            controls.value->SetSize(valueX, y, valueWidth, -1);
        }
        // ChangeValue sends no text event, unlike SetValue, so filling a row does not look like
        // typing.
        controls.value->ChangeValue(condition.value);
    }
}

void CFilterConditionsDialog::DestroyAllRows() {
    for (ConditionRow& row : m_rows)
        row.DestroyControls();
    m_rows.clear();
}

// Replaces all rows with those of the given filter and enables the controls. The rows are laid out
// before the "+" button because the first row supplies the button size and the row count supplies
// its position.
void CFilterConditionsDialog::LoadFilterIntoRows(const CFilterRule& filter) {
    DestroyAllRows();
    m_filter = filter;
    m_filter.conditions = CFilterConditionsLogic::ConditionsToShow(filter);
    for (const CFilterTest& condition : m_filter.conditions)
        LayoutConditionRow(condition, -1);

    const int width = m_listWidth;
    // The index one past the last row is the line of the "+" button: with rows 0 and 1 it sits at
    // row 2.
    const int y = RowTop(static_cast<int>(m_rows.size()));
    if (!m_addButton) {
        // Exact fit like the "-" buttons: at their size the default padding would hide the label.
        m_addButton = new wxButton(m_list, wxID_ANY, L"+", wxPoint(width - m_buttonWidth - 5, y),
                                   wxSize(m_buttonWidth, m_buttonHeight), wxBU_EXACTFIT, wxDefaultValidator, L"button");
    } else {
        m_addButton->Move(width - m_buttonWidth - 5, y);
    }
    if (!m_rows.empty())
        m_addButton->MoveAfterInTabOrder(m_rows.back().remove);
    // The extra line makes room for "+". Changing the count can show or hide the scroll bar and so
    // change the client width, which is why AdjustRowsToWidth follows.
    m_list->SetRowCount(static_cast<int>(m_rows.size()) + 1);
    AdjustRowsToWidth();
    if (wxChoice* matchType = XRCCTRL(*this, "ID_MATCHTYPE", wxChoice))
        matchType->SetSelection(filter.matchType);
    SetConditionsDisabled(false);
}

// Appends a default condition with its row and moves "+" down by one row step. Both vectors grow
// together here, which keeps them parallel.
void CFilterConditionsDialog::AddConditionRow() {
    if (m_addButton) {
        const wxPoint position = m_addButton->GetPosition();
        m_addButton->Move(position.x, position.y + m_rowHeight + rowGap);
    }
    m_filter.conditions.emplace_back();
    LayoutConditionRow(m_filter.conditions.back(), -1);
    ConditionRow& row = m_rows.back();
    if (m_addButton)
        m_addButton->MoveAfterInTabOrder(row.remove);
    m_list->SetRowCount(static_cast<int>(m_rows.size()) + 1);
    AdjustRowsToWidth();
    // Puts the cursor into the new text field so that typing can start at once.
    if (row.value)
        row.value->SetFocus();
}

// Removes the given rows and closes the gaps by moving the remaining controls, which keeps their
// unsaved input. Each index must name an existing row, because the new row count is computed from
// the size of the set.
void CFilterConditionsDialog::RemoveConditionRows(const std::set<int>& rows) {
    m_list->SetRowCount(static_cast<int>(m_rows.size()) + 1 - static_cast<int>(rows.size()));
    int offset = 0;
    std::vector<ConditionRow> keptRows;
    std::vector<CFilterTest> keptConditions;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        ConditionRow& row = m_rows[i];
        if (rows.count(static_cast<int>(i))) {
            row.DestroyControls();
            // The offset grows with each removed row. With a step of 30 and rows 1 and 3 removed,
            // row 2 moves up by 30, while row 4 and the "+" button move up by 60.
            offset += m_rowHeight + rowGap;
            continue;
        }
        for (wxWindow* window : {static_cast<wxWindow*>(row.type), static_cast<wxWindow*>(row.condition),
                                 static_cast<wxWindow*>(row.value), static_cast<wxWindow*>(row.valueChoice),
                                 static_cast<wxWindow*>(row.remove)})
            if (window) {
                const wxPoint position = window->GetPosition();
                window->Move(position.x, position.y - offset);
            }
        // Only the pointers are copied; the windows themselves live on as children of the list.
        keptRows.push_back(row);
        if (i < m_filter.conditions.size())
            keptConditions.push_back(m_filter.conditions[i]);
    }
    m_rows = std::move(keptRows);
    m_filter.conditions = std::move(keptConditions);
    if (m_addButton) {
        const wxPoint position = m_addButton->GetPosition();
        m_addButton->Move(position.x, position.y - offset);
    }
    m_list->DeselectAll();
    AdjustRowsToWidth();
    SetConditionsDisabled(false);
}

void CFilterConditionsDialog::RemoveConditionRow(int row) {
    RemoveConditionRows({row});
    // Removing the last row puts an empty one in its place, so there is still a condition to edit.
    if (m_rows.empty())
        AddConditionRow();
}

// Also works before the list has been built, as there are no rows then and the list pointer is
// checked.
void CFilterConditionsDialog::ClearConditions(bool disable) {
    DestroyAllRows();
    if (m_list)
        m_list->SetRowCount(0);
    SetConditionsDisabled(disable);
}

void CFilterConditionsDialog::SetConditionsDisabled(bool disabled) {
    // Disabling the list disables the controls inside it as well. The match type choice lies
    // outside and needs its own call.
    if (m_list)
        m_list->Enable(!disabled);
    if (wxWindow* matchType = FindWindow(XRCID("ID_MATCHTYPE")))
        matchType->Enable(!disabled);
}

// Carries the rows from the remembered width to the current one. Going from 500 to 480 gives a
// delta of -20: value fields shrink by 20, the "-" and "+" buttons move left by 20, and the type
// and operator choices stay. An unchanged width returns early.
void CFilterConditionsDialog::AdjustRowsToWidth() {
    int width = 0;
    int height = 0;
    m_list->GetClientSize(&width, &height);
    if (width == m_listWidth)
        return;
    const int delta = width - m_listWidth;
    m_listWidth = width;
    m_listHeight = height;
    for (ConditionRow& row : m_rows) {
        wxWindow* value = row.value ? static_cast<wxWindow*>(row.value) : static_cast<wxWindow*>(row.valueChoice);
        if (value) {
            const wxSize size = value->GetSize();
            value->SetSize(std::max(20, size.GetWidth() + delta), size.GetHeight());
        }
        if (row.remove) {
            const wxPoint position = row.remove->GetPosition();
            row.remove->Move(position.x + delta, position.y);
        }
    }
    if (m_addButton) {
        const wxPoint position = m_addButton->GetPosition();
        m_addButton->Move(position.x + delta, position.y);
    }
}

void CFilterConditionsDialog::OnListSized(wxSizeEvent& event) {
    // Skipping lets the list's own size handling run too.
    event.Skip();
    AdjustRowsToWidth();
}

void CFilterConditionsDialog::OnRowButton(wxCommandEvent& event) {
    // Adding a row destroys no control, so "+" can act directly inside its event, unlike "-"
    // below.
    if (m_addButton && event.GetEventObject() == m_addButton) {
        AddConditionRow();
        return;
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (event.GetEventObject() == m_rows[i].remove) {
            // Destroying the button inside its own handler is left to the next idle moment. The row is found
            // again by its button then: an earlier "-" may have moved it, or taken it already.
            wxWeakRef<wxButton> button(m_rows[i].remove);
            CallAfter([this, button] {
                if (!button)
                    return;
                for (std::size_t row = 0; row < m_rows.size(); ++row) {
                    if (m_rows[row].remove == button.get()) {
                        RemoveConditionRow(static_cast<int>(row));
                        return;
                    }
                }
            });
            return;
        }
    }
    // Other buttons of the dialog arrive here too and need their normal handling.
    event.Skip();
}

// Translates a logical focus place into its window. The row is ignored for the "+" button, and a
// row out of range gives null.
wxWindow* CFilterConditionsDialog::ControlAt(const CFilterConditionsLogic::FocusPlace& place) const {
    if (place.part == CFilterConditionsLogic::partAdd)
        return m_addButton;
    if (place.row < 0 || place.row >= static_cast<int>(m_rows.size()))
        return nullptr;
    const ConditionRow& row = m_rows[place.row];
    switch (place.part) {
    case CFilterConditionsLogic::partType:
        return row.type;
    case CFilterConditionsLogic::partOperator:
        return row.condition;
    case CFilterConditionsLogic::partValue:
        return row.value ? static_cast<wxWindow*>(row.value) : static_cast<wxWindow*>(row.valueChoice);
    case CFilterConditionsLogic::partRemove:
        return row.remove;
    case CFilterConditionsLogic::partAdd:
        break;
    }
    return nullptr;
}

// Moves the focus from a row control to the neighbour that NavigationTarget names. False means
// that nothing was moved, and the callers then let the event continue to the default handling.
bool CFilterConditionsDialog::MoveRowFocus(wxWindow* focus, bool forward) {
    if (!focus || !m_list)
        return false;
    std::optional<CFilterConditionsLogic::FocusPlace> from;
    // The row number 0 is only a filler, since "+" belongs to no row.
    if (focus == m_addButton)
        from = CFilterConditionsLogic::FocusPlace{0, CFilterConditionsLogic::partAdd};
    for (std::size_t i = 0; !from && i < m_rows.size(); ++i) {
        for (auto part : {CFilterConditionsLogic::partType, CFilterConditionsLogic::partOperator,
                          CFilterConditionsLogic::partValue, CFilterConditionsLogic::partRemove}) {
            const CFilterConditionsLogic::FocusPlace place{static_cast<int>(i), part};
            wxWindow* control = ControlAt(place);
            // A choice may hand the focus to a part of its own; that part still belongs to the row.
            if (control && (control == focus || control->IsDescendant(focus))) {
                from = place;
                break;
            }
        }
    }
    if (!from)
        return false;
    const std::optional<CFilterConditionsLogic::FocusPlace> to =
        CFilterConditionsLogic::NavigationTarget(static_cast<int>(m_rows.size()), *from, forward);
    wxWindow* target = to ? ControlAt(*to) : nullptr;
    // No target, or a disabled one, leaves the focus where it is.
    if (!target || !target->IsEnabled())
        return false;
    target->SetFocus();
    return true;
}

void CFilterConditionsDialog::OnRowNavigation(wxNavigationKeyEvent& event) {
    wxWindow* focus = event.GetCurrentFocus();
    // The event may carry no focus window or just the list itself, neither of which identifies a
    // row control, so the actual focus is looked up.
    if (!focus || focus == m_list)
        focus = wxWindow::FindFocus();
    if (event.IsWindowChange() || !MoveRowFocus(focus, event.GetDirection()))
        event.Skip();
}

// Handles Tab as forward and Shift+Tab as backward while the focus is in a row or on "+". A
// handled key is not skipped, so no further navigation moves the focus a second time. Other keys
// and modifiers pass through, and MoveRowFocus is not even called for them.
void CFilterConditionsDialog::OnTabKey(wxKeyEvent& event) {
    const int modifiers = event.GetModifiers();
    if (event.GetKeyCode() != WXK_TAB || (modifiers != wxMOD_NONE && modifiers != wxMOD_SHIFT) ||
        !MoveRowFocus(wxWindow::FindFocus(), modifiers == wxMOD_NONE))
        event.Skip();
}

// Finds the row whose type choice sent the event and rebuilds what depends on the type. The
// sending control itself is kept, so nothing is destroyed inside its own event.
void CFilterConditionsDialog::OnTypeChoice(wxCommandEvent& event) {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        ConditionRow& row = m_rows[i];
        if (event.GetEventObject() != row.type)
            continue;
        const int type = m_logic->TypeCodeAt(row.type->GetSelection());
        CFilterTest& condition = m_filter.conditions[i];
        if (type == condition.type)
            return;
        condition.type = type;
        condition.condition = CFilterConditionsLogic::OperatorAfterTypeChange(condition.condition, type);
        // The operator entries differ by type, so the choice is replaced. The null pointer makes
        // LayoutConditionRow create it, and the same call exchanges the value control if the new
        // type needs the other kind.
        row.condition->Destroy();
        row.condition = nullptr;
        LayoutConditionRow(condition, static_cast<int>(i));
        // The new operator choice is created last; its place is after the type choice.
        row.condition->MoveAfterInTabOrder(row.type);
        return;
    }
    event.Skip();
}

// Reads the current input from the controls rather than from m_filter.conditions, which does not
// follow what the user types or selects as operator.
std::vector<CConditionRowValues> CFilterConditionsDialog::RowValues() const {
    std::vector<CConditionRowValues> values;
    for (const ConditionRow& row : m_rows) {
        CConditionRowValues value;
        value.type = m_logic->TypeCodeAt(row.type ? row.type->GetSelection() : 0);
        // GetSelection returns -1 when nothing is selected; the limit turns that into the first
        // operator.
        value.condition = row.condition ? std::max(0, row.condition->GetSelection()) : 0;
        if (row.value)
            value.text = row.value->GetValue();
        if (row.valueChoice)
            value.set = row.valueChoice->GetSelection() != 1;
        values.push_back(value);
    }
    return values;
}

// Checks the input as it stands in the controls. On success error is left untouched; on failure it
// receives the message, and if a row is named, that row is selected and its text field focused.
bool CFilterConditionsDialog::ValidateConditions(wxString& error, bool allowEmpty, bool checkRegexes) {
    const CFilterConditionsLogic::Validation result =
        CFilterConditionsLogic::ValidateConditions(RowValues(), allowEmpty, checkRegexes);
    if (result.ok)
        return true;
    error = result.error;
    // The result may concern no particular row, in which case only the message is passed on.
    if (result.row >= 0 && result.row < static_cast<int>(m_rows.size())) {
        m_list->SelectSingleRow(result.row);
        if (m_rows[result.row].value)
            m_rows[result.row].value->SetFocus();
    }
    SetConditionsDisabled(false);
    return false;
}

// Combines the conditions held in m_filter with the current control values. Without a match type
// control it uses 0, which is FILTERMATCH_ALL.
CFilterRule CFilterConditionsDialog::BuildFilterFromRows() {
    const wxChoice* matchType = XRCCTRL(*this, "ID_MATCHTYPE", wxChoice);
    return CFilterConditionsLogic::BuildFilterFromRows(m_filter.conditions, RowValues(),
                                                       matchType ? matchType->GetSelection() : 0);
}

// Focuses the value control of the first row, whichever kind it has, and does nothing without
// rows.
void CFilterConditionsDialog::FocusFirstValue() {
    if (m_rows.empty())
        return;
    if (m_rows[0].value)
        m_rows[0].value->SetFocus();
    else if (m_rows[0].valueChoice)
        m_rows[0].valueChoice->SetFocus();
}
