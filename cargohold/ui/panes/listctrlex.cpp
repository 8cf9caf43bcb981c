/*
 * Runs a virtual report list whose columns can be hidden, moved and restored from options. The
 * layout knows columns by id, the toolkit by position; m_visibleColumnIds translates between them,
 * and m_headerIcons runs parallel to it, so a toolkit column and its entries in both are added and
 * removed together. Columns are defined first and appear with RestoreColumnLayout. Keys in the
 * rows go to Tab navigation, to the derived list or to type-to-find. Scrolling queues an event
 * that ends in OnAfterScroll, and label edits pass through m_editing and the block counter.
 */
#include "panes/listctrlex.h"

#include "app/dialogex.h"
#include "app/options.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/imaglist.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/time.h>
#include <wx/utils.h>
#include <wx/xrc/xmlres.h>

wxDEFINE_EVENT(wxEVT_LISTCTRLEX_AFTER_SCROLL, wxCommandEvent);

namespace {

// A negative number means there is no option; that and missing options both give an empty text.
wxString OptionText(int option) {
    COptions* options = COptions::Instance();
    return options && option >= 0 ? options->GetOptionText(static_cast<unsigned int>(option)) : wxString();
}

// The column setup dialog: the columns in their order with check marks for the shown ones; the first entry
// (the file name) neither moves nor hides.
class CColumnEditDialog final : public wxDialogEx {
public:
    // Fills the two results only when the dialog is confirmed. Entry i of both describes the same
    // column, since Exchange moves ids and check marks together.
    bool Run(wxWindow* parent, const CColumnLayout& layout, std::vector<int>& columnOrder, std::vector<bool>& checked) {
        if (!LoadFromResource(parent, L"ID_COLUMN_SETUP"))
            return false;
        m_list = XRCCTRL(*this, "ID_ACTIVE", wxCheckListBox);
        m_up = XRCCTRL(*this, "ID_UP", wxButton);
        m_down = XRCCTRL(*this, "ID_DOWN", wxButton);
        if (!m_list || !m_up || !m_down)
            return false;
        m_order.clear();
        // Looks up the column for each place in turn. If ids 0, 1 and 2 have the orders 0, 2 and
        // 1, the list shows ids 0, 2, 1.
        for (std::size_t order = 0; order < layout.Count(); ++order) {
            for (std::size_t id = 0; id < layout.Count(); ++id) {
                if (layout[id].order != static_cast<int>(order))
                    continue;
                m_order.push_back(static_cast<int>(id));
                m_list->Append(layout[id].title);
                m_list->Check(m_list->GetCount() - 1, layout[id].shown);
            }
        }
        m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
        m_list->Bind(wxEVT_CHECKLISTBOX, &CColumnEditDialog::OnCheck, this);
        m_up->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Exchange(-1); });
        m_down->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Exchange(1); });
        UpdateButtons();
        if (ShowModal() != wxID_OK)
            return false;
        columnOrder = m_order;
        checked.clear();
        for (unsigned int i = 0; i < m_list->GetCount(); ++i)
            checked.push_back(m_list->IsChecked(i));
        return true;
    }

private:
    void UpdateButtons() {
        const int selection = m_list->GetSelection();
        const int count = static_cast<int>(m_list->GetCount());
        // Entry 1 may not move up, as it would push the file name from the top. With four entries,
        // entry 1 can only go down and entry 3 only up; entry 0 or no selection disables both
        // buttons.
        m_up->Enable(selection > 1);
        m_down->Enable(selection >= 1 && selection < count - 1);
    }

    void Exchange(int step) {
        const int selection = m_list->GetSelection();
        const int count = static_cast<int>(m_list->GetCount());
        if (step < 0 ? selection <= 1 : (selection < 1 || selection >= count - 1))
            return;
        const int other = selection + step;
        // The id has to move with the list's line, since Run returns both by place.
        std::swap(m_order[selection], m_order[other]);
        // Text and check mark are saved first because the next two calls overwrite them.
        const wxString a = m_list->GetString(selection);
        const bool aChecked = m_list->IsChecked(selection);
        m_list->SetString(selection, m_list->GetString(other));
        m_list->Check(selection, m_list->IsChecked(other));
        m_list->SetString(other, a);
        m_list->Check(other, aChecked);
        // The selection follows the moved entry, so pressing the button again moves the same
        // column further.
        m_list->SetSelection(other);
        UpdateButtons();
    }

    void OnCheck(wxCommandEvent& event) {
        if (event.GetInt() != 0)
            return;
        m_list->Check(0, true);
        wxMessageBoxEx(_("The filename column can neither be hidden nor moved."), _("Column properties"));
    }

    static void wxMessageBoxEx(const wxString& text, const wxString& caption) {
        wxMessageBox(text, caption, wxOK | wxCENTRE);
    }

    wxCheckListBox* m_list = nullptr;
    wxButton* m_up = nullptr;
    wxButton* m_down = nullptr;
    // The column id for each line of the list box, in the same order.
    std::vector<int> m_order;
};

} // namespace

// Report and virtual mode are always added to the given style: the toolkit stores no cell texts
// and asks OnGetItemText for them.
wxListCtrlEx::wxListCtrlEx(wxWindow* parent, wxWindowID id, long style)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, style | wxLC_REPORT | wxLC_VIRTUAL) {
    // The rows' window would send Tab's navigation to the list's parent; it goes to the list itself, where the
    // main window's focus handling listens.
    GetListWindow()->Bind(wxEVT_KEY_DOWN, &wxListCtrlEx::OnRowsKeyDown, this);
    GetListWindow()->Bind(wxEVT_CHAR, &wxListCtrlEx::OnRowsChar, this);
    Bind(wxEVT_LIST_BEGIN_LABEL_EDIT, &wxListCtrlEx::OnBeginLabelEdit, this);
    Bind(wxEVT_LIST_END_LABEL_EDIT, &wxListCtrlEx::OnEndLabelEdit, this);
    // Own event, posted by ScheduleAfterScroll, so the work happens after the toolkit's scrolling.
    Bind(wxEVT_LISTCTRLEX_AFTER_SCROLL, &wxListCtrlEx::OnAfterScrollEvent, this);
    for (const auto& type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                             wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                             wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        GetListWindow()->Bind(type, &wxListCtrlEx::OnScrollEvent, this);
    GetListWindow()->Bind(wxEVT_MOUSEWHEEL, &wxListCtrlEx::OnMouseWheel, this);
    Bind(wxEVT_LIST_ITEM_FOCUSED, &wxListCtrlEx::OnItemForAfterScroll, this);
    Bind(wxEVT_LIST_ITEM_SELECTED, &wxListCtrlEx::OnItemForAfterScroll, this);
}

wxListCtrlEx::~wxListCtrlEx() {
    // The toolkit's list destroys its inner windows only after this part of the object and the derived lists'
    // parts are gone, and they still send events then: none may reach a handler of those parts.
    GetListWindow()->SetEvtHandlerEnabled(false);
    SetEvtHandlerEnabled(false);
    // Set only when LoadSortArrowImages had to make an image list; SetImageList does not take
    // ownership, so it is deleted here.
    delete m_ownImages;
}

void wxListCtrlEx::OnRowsKeyDown(wxKeyEvent& event) {
    if (event.GetKeyCode() != WXK_TAB) {
        // The derived lists' keys first, then type-to-find; what neither takes goes to the toolkit.
        if (!OnListKey(event))
            HandlePrefixSearch(event);
        return;
    }
    // Tab goes forward, Shift+Tab backward, and Control makes it a change of window. The list is
    // named as the current focus so that navigation starts from it and not from its inner window.
    wxNavigationKeyEvent navigation;
    navigation.SetDirection(!event.ShiftDown());
    navigation.SetWindowChange(event.ControlDown());
    navigation.SetFromTab(true);
    navigation.SetEventObject(this);
    navigation.SetCurrentFocus(this);
    GetEventHandler()->ProcessEvent(navigation);
}

void wxListCtrlEx::OnRowsChar(wxKeyEvent& event) {
    // The key-down handler has already turned Tab into navigation; all other characters go on to
    // the toolkit.
    if (event.GetKeyCode() != WXK_TAB)
        event.Skip();
}

void wxListCtrlEx::HandlePrefixSearch(wxKeyEvent& event) {
    if (!m_prefixSearchEnabled) {
        event.Skip();
        return;
    }
    const std::int64_t now = wxGetUTCTimeMillis().GetValue();
    const auto decision = CPrefixSearch::ClassifyKey(event.GetKeyCode(), event.GetUnicodeKey(), event.AltDown(),
                                                     event.ControlDown(), event.ShiftDown(), event.MetaDown());
    // The three answers are independent: one key may drop the text typed so far, go on to the
    // toolkit and still start a search.
    if (decision.reset)
        m_prefixSearch.Reset();
    if (decision.passOn)
        event.Skip();
    if (!decision.search)
        return;
    bool bell = false;
    // Searches the texts of column id 0, wherever that column stands. The current time and the
    // first selected row go along, so the search can take into account when and where it
    // continues.
    const int match = m_prefixSearch.Search(decision.ch, now, GetItemCount(),
                                            GetFirstSelected(), [this](int row) { return GetCellText(row, 0); }, bell);
    if (match >= 0)
        SelectOnly(match);
    else if (bell)
        wxBell();
}

void wxListCtrlEx::SelectOnly(long row) {
    for (long item = GetFirstSelected(); item != -1; item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        SetItemState(item, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    // The focused row need not be selected, so the loop above may have missed it.
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    if (focused != -1)
        SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
    SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    EnsureVisible(row);
}

// Only records the column in the layout; the toolkit's column is created by RestoreColumnLayout or
// ShowColumn.
void wxListCtrlEx::DefineColumn(const wxString& title, int format, int width, bool fixed) {
    m_layout.DefineColumn(title, format, width, fixed);
}

// The position must lie between 0 and the number of columns shown now. In the layout, format 1 is
// right, 2 is centred and any other value left.
void wxListCtrlEx::InsertToolkitColumn(int position, int columnId) {
    const auto& column = m_layout[columnId];
    const wxListColumnFormat format = column.format == 1   ? wxLIST_FORMAT_RIGHT
                                      : column.format == 2 ? wxLIST_FORMAT_CENTRE
                                                           : wxLIST_FORMAT_LEFT;
    InsertColumn(position, column.title, format, column.width);
    // Both vectors get their entry at the toolkit's position, so the same index stays valid in all
    // three. A new column starts without an icon.
    m_visibleColumnIds.insert(m_visibleColumnIds.begin() + position, columnId);
    m_headerIcons.insert(m_headerIcons.begin() + position, -1);
}

void wxListCtrlEx::RestoreColumnLayout(int widthsOption, int shownOption, int orderOption) {
    // Shift, Alt and Control held together at start-up give the default widths back.
    const bool skipWidths = wxGetKeyState(WXK_SHIFT) && wxGetKeyState(WXK_ALT) && wxGetKeyState(WXK_CONTROL);
    if (widthsOption >= 0 && !skipWidths)
        m_layout.ReadWidths(OptionText(widthsOption));
    if (shownOption >= 0)
        m_layout.ReadShown(OptionText(shownOption));
    if (orderOption >= 0)
        m_layout.ReadOrder(OptionText(orderOption));
    // All columns are built anew from the layout, so the options have to be read before this point
    // and the parallel vectors emptied with the columns.
    DeleteAllColumns();
    m_visibleColumnIds.clear();
    m_headerIcons.clear();
    for (const int id : m_layout.VisibleIds())
        InsertToolkitColumn(static_cast<int>(m_visibleColumnIds.size()), id);
    // Until this is set, GetColumnPosition answers -1 for every column.
    m_layoutRestored = true;
}

void wxListCtrlEx::StoreColumnLayout(int widthsOption, int shownOption, int orderOption) {
    COptions* options = COptions::Instance();
    // Without defined columns nothing is written, so an unused list does not replace the stored
    // texts with empty ones.
    if (!options || !m_layout.Count())
        return;
    // Widths are taken from the toolkit, because the user may have dragged the headers since the
    // layout was read.
    if (widthsOption >= 0)
        options->SetOptionText(static_cast<unsigned int>(widthsOption),
                               m_layout.FormatWidths([this](int id) { return GetColumnWidth(GetColumnPosition(id)); }));
    if (shownOption >= 0)
        options->SetOptionText(static_cast<unsigned int>(shownOption), m_layout.FormatShown());
    if (orderOption >= 0)
        options->SetOptionText(static_cast<unsigned int>(orderOption), m_layout.FormatOrder());
}

void wxListCtrlEx::LoadColumnLayout(const std::vector<ColumnInfo>& columns, unsigned int widthsOption,
                                    unsigned int shownOption, unsigned int orderOption) {
    // Starts from an empty layout, so a second call replaces the columns instead of adding to
    // them. The first column is defined as fixed.
    m_layout = CColumnLayout();
    for (std::size_t i = 0; i < columns.size(); ++i)
        DefineColumn(columns[i].name, columns[i].align == wxLIST_FORMAT_RIGHT ? 1 : 0, columns[i].width, i == 0);
    RestoreColumnLayout(static_cast<int>(widthsOption), static_cast<int>(shownOption), static_cast<int>(orderOption));
}

// With ids {0, 2} shown, id 2 is at position 1 and the hidden id 1 gives -1.
int wxListCtrlEx::GetColumnPosition(int columnId) const {
    if (!m_layoutRestored)
        return -1;
    for (std::size_t i = 0; i < m_visibleColumnIds.size(); ++i) {
        if (m_visibleColumnIds[i] == columnId)
            return static_cast<int>(i);
    }
    return -1;
}

// The reverse of GetColumnPosition: with ids {0, 2} shown, position 1 gives id 2. A position
// outside the shown columns gives -1.
int wxListCtrlEx::GetColumnId(int position) const {
    if (position < 0 || position >= static_cast<int>(m_visibleColumnIds.size()))
        return -1;
    return m_visibleColumnIds[position];
}

void wxListCtrlEx::ShowColumn(int columnId, bool show) {
    // Asking for the state a column already has does nothing, so it is never inserted or deleted
    // twice.
    if (columnId < 0 || columnId >= static_cast<int>(m_layout.Count()) || m_layout[columnId].shown == show)
        return;
    auto& column = m_layout[columnId];
    if (show) {
        column.shown = true;
        InsertToolkitColumn(m_layout.ShownBefore(columnId, column.order), columnId);
        return;
    }
    // The position is looked up while the id is still listed; the flag is cleared even when the
    // toolkit has no such column yet.
    const int position = GetColumnPosition(columnId);
    column.shown = false;
    if (position < 0)
        return;
    // The width is saved before the column goes, so it comes back as wide as it was.
    column.width = GetColumnWidth(position);
    m_visibleColumnIds.erase(m_visibleColumnIds.begin() + position);
    m_headerIcons.erase(m_headerIcons.begin() + position);
    DeleteColumn(position);
}

// A shown column is deleted and inserted again at its new place. With ids {0, 1, 2} shown, moving
// id 2 to order 1 leaves {0, 1} and then gives {0, 2, 1}. A hidden column only changes its order
// in the layout.
void wxListCtrlEx::MoveColumn(int columnId, int order) {
    if (columnId < 0 || columnId >= static_cast<int>(m_layout.Count()) || m_layout[columnId].order == order)
        return;
    const int position = GetColumnPosition(columnId);
    int icon = -1;
    if (m_layout[columnId].shown && position >= 0) {
        icon = m_headerIcons[position];
        // InsertToolkitColumn takes the width from the layout, so a width dragged by the user has
        // to be stored there first.
        m_layout[columnId].width = GetColumnWidth(position);
        m_visibleColumnIds.erase(m_visibleColumnIds.begin() + position);
        m_headerIcons.erase(m_headerIcons.begin() + position);
        DeleteColumn(position);
    }
    // The order changes between removal and insertion, so that ShownBefore works with the new
    // order.
    m_layout.SetOrder(columnId, order);
    if (m_layout[columnId].shown && position >= 0) {
        const int newPosition = m_layout.ShownBefore(columnId, order);
        InsertToolkitColumn(newPosition, columnId);
        // InsertToolkitColumn starts every column without an icon, so a sort arrow has to be put
        // back. The saved value is an image index and goes to the toolkit as it is.
        if (icon != -1) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_IMAGE);
            item.SetImage(icon);
            SetColumn(newPosition, item);
            m_headerIcons[newPosition] = icon;
        }
    }
}

void wxListCtrlEx::RunColumnSetupDialog() {
    std::vector<int> order;
    std::vector<bool> checked;
    CColumnEditDialog dialog;
    if (!dialog.Run(this, m_layout, order, checked))
        return;
    // Goes through the places from first to last. Each column is moved before it is shown, so that
    // ShowColumn inserts it by its new order.
    for (std::size_t i = 0; i < order.size(); ++i) {
        bool show = checked[i];
        const int id = order[i];
        // Column id 0 stays visible whatever the dialog returned.
        if (!show && id == 0) {
            wxMessageBox(_("The filename column cannot be hidden."), _("Message"), wxOK | wxCENTRE);
            show = true;
        }
        MoveColumn(id, static_cast<int>(i));
        if (show != m_layout[id].shown)
            ShowColumn(id, show);
    }
    Refresh();
}

void wxListCtrlEx::LoadSortArrowImages() {
    wxImageList* images = GetImageList(wxIMAGE_LIST_SMALL);
    // The arrows join the list's small images if there are any; otherwise a list of 16 by 16
    // images is made, which the destructor deletes.
    if (!images) {
        m_ownImages = new wxImageList(16, 16);
        images = m_ownImages;
        SetImageList(images, wxIMAGE_LIST_SMALL);
    }
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    // Chooses arrows by the brightness of the button face, whose sum can reach 765: a face of 240,
    // 240, 240 gives 720 and "DARK", one of 60, 60, 60 gives 180 and "LIGHT".
    const wxString variant = face.Red() + face.Green() + face.Blue() <= 384 ? L"LIGHT" : L"DARK";
    const wxSize size(16, 16);
    const wxBitmap up = wxArtProvider::GetBitmap(L"ART_SORT_UP_" + variant, L"wxART_OTHER_C", size);
    const wxBitmap down = wxArtProvider::GetBitmap(L"ART_SORT_DOWN_" + variant, L"wxART_OTHER_C", size);
    // A bitmap that could not be found is not added, and its image number stays as it was.
    if (up.IsOk())
        m_sortUpImage = images->Add(up);
    if (down.IsOk())
        m_sortDownImage = images->Add(down);
}

// Here the icon is a direction: -1 for none, 0 for the up arrow, any other value for the down
// arrow, which fits the sort direction's 0 and 1.
void wxListCtrlEx::SetHeaderSortIcon(int position, int icon) {
    if (position < 0 || position >= GetColumnCount() || position >= static_cast<int>(m_headerIcons.size()))
        return;
    const int image = icon == -1 ? -1 : (icon == 0 ? m_sortUpImage : m_sortDownImage);
    // The column keeps its text and format: the toolkit's header takes the mask it is given as the column's,
    // and with the image alone it went on drawing the old arrow.
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE | wxLIST_MASK_FORMAT);
    GetColumn(position, item);
    // Set once more because GetColumn wrote into the same item, and SetColumn goes by the mask.
    item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_IMAGE | wxLIST_MASK_FORMAT);
    item.SetImage(image);
    SetColumn(position, item);
    // Stored as an image index, not as a direction; MoveColumn relies on that.
    m_headerIcons[position] = image;
    // Nor does it repaint for a changed column image by itself.
    for (wxWindow* child : GetChildren())
        if (child != GetListWindow())
            child->Refresh();
}

int wxListCtrlEx::GetHeaderIconIndex(int position) {
    if (position < 0 || position >= static_cast<int>(m_headerIcons.size()))
        return -1;
    return m_headerIcons[position];
}

void wxListCtrlEx::ScrollToTopRow(long row) {
    if (row < 0 || row >= GetItemCount())
        return;
    // The distance is the difference between two row rectangles: with rows 20 pixels high, going
    // from top row 10 to row 15 scrolls by 100.
    const long top = GetTopItem();
    wxRect rect;
    if (top != row && GetItemRect(row, rect)) {
        wxRect topRect;
        if (GetItemRect(top, topRect))
            ScrollList(-GetScrollPos(wxHORIZONTAL), rect.y - topRect.y);
    }
    // Near the end of the list a row cannot reach the top; this makes sure that it is at least
    // visible, also when no rectangle was available.
    EnsureVisible(row);
}

void wxListCtrlEx::SetItemCountKeepingFocus(long count) {
    const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
    // A focused row that is about to vanish loses the focus first: with a new count of 5, row 5
    // gives it up and row 4 keeps it.
    if (count < GetItemCount() && focused >= count)
        SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
    SetItemCount(count);
}

// The header is a window of its own and is left alone.
void wxListCtrlEx::RepaintRowsOnly(bool erase) {
    GetListWindow()->Refresh(erase);
}

void wxListCtrlEx::AbortInPlaceRename() {
    // Cleared before the editor closes, so OnEndLabelEdit vetoes whatever the closing reports and
    // commits nothing. The Escape sent next makes the toolkit close the editor itself.
    m_editing = false;
    if (wxTextCtrl* edit = GetEditControl()) {
        wxKeyEvent escape(wxEVT_CHAR);
        escape.m_keyCode = WXK_ESCAPE;
        escape.SetEventObject(edit);
        edit->GetEventHandler()->ProcessEvent(escape);
    }
}

wxString wxListCtrlEx::GetCellText(long, int) const {
    return wxString();
}

// Editing is refused by default; a list that allows renaming overrides this method and
// CommitLabelEdit together.
bool wxListCtrlEx::CanEditLabel(wxListEvent&) {
    return false;
}

bool wxListCtrlEx::CommitLabelEdit(wxListEvent&) {
    return false;
}

// The toolkit asks by position, while the derived lists answer by column id, so hiding or moving
// columns does not concern them.
wxString wxListCtrlEx::OnGetItemText(long item, long column) const {
    if (column < 0 || column >= static_cast<long>(m_visibleColumnIds.size()))
        return wxString();
    return GetCellText(item, m_visibleColumnIds[column]);
}

void wxListCtrlEx::OnBeginLabelEdit(wxListEvent& event) {
    // An edit is refused while another one runs or while a CLabelEditBlocker exists; the derived
    // list is asked only when neither is the case.
    if (m_editing || m_labelEditBlockCount > 0 || !CanEditLabel(event)) {
        event.Veto();
        return;
    }
    m_editing = true;
}

void wxListCtrlEx::OnEndLabelEdit(wxListEvent& event) {
    // The edit was aborted by AbortInPlaceRename, so its text must not be taken over.
    if (!m_editing) {
        event.Veto();
        return;
    }
    m_editing = false;
    if (event.IsEditCancelled())
        return;
    // The veto tells the toolkit that the new text was not accepted.
    if (!CommitLabelEdit(event))
        event.Veto();
}

// Queued rather than called, so OnAfterScroll runs when the toolkit has moved the rows and
// GetTopItem gives the new top row.
void wxListCtrlEx::ScheduleAfterScroll() {
    wxCommandEvent* event = new wxCommandEvent(wxEVT_LISTCTRLEX_AFTER_SCROLL, wxID_ANY);
    event->SetId(-1);
    QueueEvent(event);
}

void wxListCtrlEx::OnScrollEvent(wxScrollWinEvent& event) {
    // Without Skip the toolkit would not scroll at all.
    event.Skip();
    ScheduleAfterScroll();
}

void wxListCtrlEx::OnMouseWheel(wxMouseEvent& event) {
    event.Skip();
    ScheduleAfterScroll();
}

void wxListCtrlEx::OnItemForAfterScroll(wxListEvent& event) {
    event.Skip();
    ScheduleAfterScroll();
}

void wxListCtrlEx::OnAfterScrollEvent(wxCommandEvent&) {
    OnAfterScroll();
}

// Ends a running edit, then keeps new ones from starting. The count allows nesting: with two
// blockers, edits stay refused until both are gone. The list is held by reference and must outlive
// the blocker.
CLabelEditBlocker::CLabelEditBlocker(wxListCtrlEx& list) : m_list(list) {
    m_list.AbortInPlaceRename();
    ++m_list.m_labelEditBlockCount;
}

CLabelEditBlocker::~CLabelEditBlocker() {
    if (m_list.m_labelEditBlockCount > 0)
        --m_list.m_labelEditBlockCount;
}

// The window that draws the rows, where mouse, key and scroll events arrive; where the toolkit has
// no separate one, the list itself. Never null.
wxWindow* wxListCtrlEx::GetListWindow() {
    return GetTargetWindow() ? GetTargetWindow() : this;
}
