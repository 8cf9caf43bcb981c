/*
 * Keeps the records in one vector and shows them through a second vector of indexes, so sorting
 * and comparing rearrange indexes while the records keep their places. Selection events from the
 * toolkit pass through the selection record, which calls back to adjust the status bar's counts. A
 * comparison starts with PrepareComparison, goes on with NextComparisonRecord and
 * AppendComparisonRow for the entries, and is put on screen by ShowComparisonResult;
 * EndComparisonView brings the normal rows back. Derived lists supply the comparator and tell
 * whether a record is a directory and how large it is.
 */
#ifndef CARGOHOLD_UI_FILELISTCTRL_H
#define CARGOHOLD_UI_FILELISTCTRL_H

#include "app/conditionaldialog.h"
#include "app/options.h"
#include "app/optiontable.h"
#include "panes/filelistatusbar.h"
#include "panes/filelistsort.h"
#include "panes/filetypenames.h"
#include "panes/listctrlex.h"
#include "panes/listselection.h"
#include "state/listingcomparer.h"

#include <wx/settings.h>

#include <memory>
#include <vector>

class CQueueView;

wxDECLARE_EVENT(wxEVT_FILELIST_FOCUSCHANGE, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_FILELIST_MOUSEDOWN, wxCommandEvent);

// What the file lists share over their row record type T (which starts with iconIndex, typeText and
// compareMark): the records and the row index, sorting with the header arrow, type texts, the selection record
// behind the status line's selection counts, Ctrl+A and the keys and mouse buttons that go back, and the rows of
// a directory comparison (the derived list hands out its entries). GUI thread only.
template <typename T>
class CFileListCtrl : public wxListCtrlEx, public CComparableListing {
public:
    // The order of the bases matters: BackgroundOf reads the colour of the list window, which must
    // exist before CComparableListing is built. The three callbacks let the selection record ask
    // the toolkit for a row's state, count a single row and clear the status line's selection
    // counts.
    CFileListCtrl(wxWindow* parent, CQueueView* queueView, long style)
        : wxListCtrlEx(parent, wxID_ANY, style | wxLC_EDIT_LABELS | wxTAB_TRAVERSAL),
          CComparableListing(this, BackgroundOf(this)), m_queueView(queueView),
          m_selection({[this](int row) { return GetItemState(row, wxLIST_STATE_SELECTED) != 0; },
                       [this](int row, bool select) { CountSelectedRow(row, select); },
                       [this] {
                           if (m_statusBar)
                               m_statusBar->ClearSelectionCounts();
                       }}) {
        m_dropHighlightAttr.SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
        Bind(wxEVT_LIST_COL_CLICK, &CFileListCtrl::OnColumnClicked, this);
        Bind(wxEVT_LIST_COL_RIGHT_CLICK, [this](wxListEvent&) { RunColumnSetupDialog(); });
        // The flag tells the record whether the change came while SetSelection was running or from
        // somewhere else, such as a click.
        Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
            m_selection.OnSelected(static_cast<int>(event.GetIndex()), m_insideSetSelection);
        });
        Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent& event) {
            m_selection.OnDeselected(static_cast<int>(event.GetIndex()), m_insideSetSelection);
        });
        // The second half of the focus handling is queued, so OnFocusChange runs only after the
        // handlers of the current event have returned. The previous row travels in the event's
        // int, the new row in its extra long.
        Bind(wxEVT_LIST_ITEM_FOCUSED, [this](wxListEvent& event) {
            const int row = static_cast<int>(event.GetIndex());
            const int previous = m_selection.OnFocused(row);
            auto* change = new wxCommandEvent(wxEVT_FILELIST_FOCUSCHANGE);
            change->SetInt(previous);
            change->SetExtraLong(row);
            QueueEvent(change);
        });
        Bind(wxEVT_FILELIST_FOCUSCHANGE, [this](wxCommandEvent& event) {
            m_selection.OnFocusChange(event.GetInt(), static_cast<int>(event.GetExtraLong()));
        });
        // Skip lets the toolkit handle the press as usual; the queued event reaches the selection
        // record only afterwards.
        GetListWindow()->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& event) {
            event.Skip();
            QueueEvent(new wxCommandEvent(wxEVT_FILELIST_MOUSEDOWN));
        });
        // One event type serves both directions: a new command event's int is 0, which means a
        // press, and the release sets it to 1.
        Bind(wxEVT_FILELIST_MOUSEDOWN, [this](wxCommandEvent& event) {
            if (event.GetInt())
                m_selection.OnMouseUp();
            else
                m_selection.OnMouseDown();
        });
        // Sent through the same queue as the press, so the record sees the press before the
        // release.
        GetListWindow()->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& event) {
            event.Skip();
            auto* up = new wxCommandEvent(wxEVT_FILELIST_MOUSEDOWN);
            up->SetInt(1);
            QueueEvent(up);
        });
        // The mouse's back and forward buttons (8 and 9 on X).
        GetListWindow()->Bind(wxEVT_AUX1_UP, [this](wxMouseEvent& event) {
            event.Skip();
            NavigateByKey(false);
        });
        GetListWindow()->Bind(wxEVT_AUX2_UP, [this](wxMouseEvent& event) {
            event.Skip();
            NavigateByKey(true);
        });
    }

    // The manager is told while the comparison parts of this object still exist. A list without a
    // manager has nothing to detach from.
    ~CFileListCtrl() override {
        if (CListingComparer* manager = GetManager())
            manager->DetachListing(this);
    }

    // The list does not delete the status bar. The pointer may be null, and each use in this class
    // checks for that.
    void SetFilelistStatusBar(CFilelistStatusBar* statusBar) { m_statusBar = statusBar; }
    CFilelistStatusBar* GetFilelistStatusBar() const { return m_statusBar; }

    // The comparison's rows, the same for every list.
    void AppendComparisonRow(int mark) override {
        // A filler row has no record of its own but points at the last record, which
        // PrepareComparison made the filler. With three real records the filler is number 3, and
        // every gap in the list adds another 3 to the row index.
        if (mark == compareFill) {
            m_rowIndex.push_back(static_cast<unsigned int>(m_fileData.size() - 1));
            return;
        }
        // The cursor is outside the saved rows before the first NextComparisonRecord and after the
        // last one; there is no entry to append then.
        if (m_comparisonIndex < 0 || m_comparisonIndex >= static_cast<int>(m_savedRowIndex.size()))
            return;
        // The cursor is not moved here: the row appended is the one NextComparisonRecord stepped
        // to last.
        const unsigned int index = m_savedRowIndex[m_comparisonIndex];
        m_fileData[index].compareMark = mark;
        m_rowIndex.push_back(index);
    }

    // The row count has to be set first, since restoring the selection sets states on rows that
    // the toolkit must already know. The partner is aligned last, when this list's top row is
    // settled.
    void ShowComparisonResult() override {
        SetItemCount(static_cast<long>(m_rowIndex.size()));
        RestoreComparisonSelection();
        RepaintRowsOnly(true);
        if (CComparableListing* partner = GetPartner())
            partner->AlignTopRow(GetTopItem());
    }

    // While m_aligning is set, OnAfterScroll returns at once, so a call during this scroll is not
    // handed back to the partner.
    void AlignTopRow(long row) override {
        m_aligning = true;
        ScrollToTopRow(row);
        m_aligning = false;
    }

    // The selection is remembered first because it is translated through the comparison's row
    // index, which the next step replaces. Without a comparison view the rows stay as they are and
    // only marks, count and selection are renewed.
    void EndComparisonView() override {
        RememberComparisonSelection();
        if (m_comparisonView) {
            m_rowIndex = std::move(m_savedRowIndex);
            m_savedRowIndex.clear();
            m_comparisonView = false;
        }
        // The filler may go only now: until the normal rows were back, comparison rows still
        // pointed at it.
        if (!m_fileData.empty() && m_fileData.back().compareMark == compareFill)
            m_fileData.pop_back();
        for (T& record : m_fileData)
            record.compareMark = compareNormal;
        SetItemCount(static_cast<long>(m_rowIndex.size()));
        RestoreComparisonSelection();
        RepaintRowsOnly(true);
    }

    // The background of a comparison mark's rows; null for marks without one.
    wxItemAttr* ComparisonAttr(int mark) const {
        const Rgb* colour = MarkColour(mark);
        if (!colour)
            return nullptr;
        // One attribute object serves all marks and is recoloured on each call, so the returned
        // pointer shows this colour only until the next call. It is mutable because this method is
        // const.
        m_compareAttr.SetBackgroundColour(wxColour(colour->red, colour->green, colour->blue));
        return &m_compareAttr;
    }

    // Both steps are checked, the row against the row index and the index against the records;
    // null means there is no such row. For a filler row the filler record comes back. The pointer
    // goes into the vector, so it must not be kept across a call that adds records, such as
    // PrepareComparison.
    T* GetData(long row) {
        if (row < 0 || row >= static_cast<long>(m_rowIndex.size()) || m_rowIndex[row] >= m_fileData.size())
            return nullptr;
        return &m_fileData[m_rowIndex[row]];
    }
    const T* GetData(long row) const { return const_cast<CFileListCtrl*>(this)->GetData(row); }

    // The flag covers the events that the toolkit sends while SetItemState runs; the record's bit
    // is then set directly. The flag is a plain bool, so a nested call would clear it too early.
    // No counter is touched by this method itself: RestoreComparisonSelection, for one, counts its
    // rows on its own.
    void SetSelection(long row, bool selected) {
        m_insideSetSelection = true;
        SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
        m_insideSetSelection = false;
        m_selection.SetBit(static_cast<int>(row), selected);
    }

    // The search goes on after the row just deselected, so changing states inside the loop loses
    // no row. The focus is taken away as well and no row has it afterwards.
    void ClearSelection() {
        for (long row = GetFirstSelected(); row != -1; row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
            SetSelection(row, false);
        m_selection.ClearAll();
        const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        if (focused != -1)
            SetItemState(focused, 0, wxLIST_STATE_FOCUSED);
    }

    // Only reads the stored order and sorts nothing. It needs RestoreColumnLayout to have run:
    // before that GetColumnPosition answers -1 for every column, and a stored column would fall
    // back to 0.
    void InitSort(unsigned int option) {
        COptions* options = COptions::Instance();
        const wxString text = options ? options->GetOptionText(option) : wxString();
        const SortOrder order = ParseSortOption(text, [this](int column) { return GetColumnPosition(column) >= 0; });
        m_sortDirection = order.direction;
        m_sortColumn = order.column;
    }

    // An argument of -1 keeps the current column or direction. An open rename is ended first,
    // since its row may be about to move.
    void SortList(int column = -1, int direction = -1, bool keepSelection = true) {
        AbortInPlaceRename();
        if (column != -1 && column != m_sortColumn) {
            const int old = GetColumnPosition(m_sortColumn);
            if (old >= 0)
                SetHeaderSortIcon(old, -1);
        }
        if (column == -1)
            column = m_sortColumn;
        if (direction == -1)
            direction = m_sortDirection;
        // A hidden sort column has no header to carry the arrow; the arrow then goes to the first
        // position, and column 0 is sorted further down.
        const int position = GetColumnPosition(column);
        SetHeaderSortIcon(position >= 0 ? position : 0, direction);

        // Selection and focus are kept as record indexes, because the row numbers lose their
        // meaning once the row index is reordered.
        std::vector<unsigned int> selected;
        int focused = -1;
        if (keepSelection) {
            for (long row = GetFirstSelected(); row != -1;
                 row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
                if (row < static_cast<long>(m_rowIndex.size()))
                    selected.push_back(m_rowIndex[row]);
            const long focusRow = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
            if (focusRow >= 0 && focusRow < static_cast<long>(m_rowIndex.size()))
                focused = static_cast<int>(m_rowIndex[focusRow]);
        }
        if (position < 0)
            column = 0;

        COptions* options = COptions::Instance();
        const int dirSort = options ? options->GetOptionNumber(OPTION_FILELIST_DIRSORT) : 0;
        // Turning the direction round needs no comparisons: "..", a, b, c becomes "..", c, b, a.
        // This relies on the rows already being sorted the other way. With dirSort 1 directories
        // stay before files in both directions, and a plain reversal would move them to the end,
        // so that case is sorted anew.
        if (column == m_sortColumn && direction != m_sortDirection && !m_rowIndex.empty() && dirSort != 1) {
            m_sortDirection = direction;
            ReverseRowIndex(m_rowIndex, m_hasParentRow);
        } else {
            m_sortColumn = column;
            m_sortDirection = direction;
            // With so few rows nothing can change places, so selection and focus are still right
            // and need no restoring.
            if (TooFewToSort(m_rowIndex.size(), m_hasParentRow))
                return;
            // MakeSortComparator takes no arguments, so column and direction have to be stored
            // before it is called.
            const std::unique_ptr<CListViewSort> sort = MakeSortComparator();
            SortRowIndex(m_rowIndex, m_hasParentRow, *sort);
        }
        if (!keepSelection)
            return;
        // One flag per record makes the lookup for each row a single step: with records 2 and 5
        // selected, only those two flags are true, wherever their rows are now.
        std::vector<bool> wasSelected(m_fileData.size(), false);
        for (unsigned int index : selected)
            if (index < wasSelected.size())
                wasSelected[index] = true;
        for (std::size_t row = m_hasParentRow ? 1 : 0; row < m_rowIndex.size(); ++row) {
            const unsigned int index = m_rowIndex[row];
            const bool select = index < wasSelected.size() && wasSelected[index];
            // Only states that differ are set, which spares the toolkit and the event handlers
            // needless changes.
            if ((GetItemState(row, wxLIST_STATE_SELECTED) != 0) != select)
                SetSelection(static_cast<long>(row), select);
            const bool focus = static_cast<int>(index) == focused;
            if ((GetItemState(row, wxLIST_STATE_FOCUSED) != 0) != focus)
                SetItemState(row, focus ? wxLIST_STATE_FOCUSED : 0, wxLIST_STATE_FOCUSED);
        }
    }

    wxString GetFileTypeName(const wxString& name, bool isDirectory) { return m_typeNames.Get(name, isDirectory); }

    // The selection record is resized first, so it has room for the new rows before the toolkit
    // learns of them.
    void SetItemCount(long count) {
        m_selection.SetRowCount(static_cast<int>(count));
        wxListCtrlEx::SetItemCount(count);
    }

    int GetSortColumn() const { return m_sortColumn; }
    int GetSortDirection() const { return m_sortDirection; }
    bool HasParentRow() const { return m_hasParentRow; }
    const CListSelection& SelectionRecord() const { return m_selection; }

protected:
    // Before the comparison walks the entries: the selection is remembered, the rows move aside, the cursor
    // stands before the first entry, and one filler record ends the records.
    void PrepareComparison() {
        // Has to come before the swap, as it turns row numbers into record indexes through the
        // rows shown now.
        RememberComparisonSelection();
        // When a running comparison is prepared again, the saved rows already hold the normal
        // order; swapping once more would replace it with the comparison's rows.
        if (!m_comparisonView || m_savedRowIndex.empty())
            m_savedRowIndex.swap(m_rowIndex);
        m_comparisonView = true;
        m_rowIndex.clear();
        m_comparisonIndex = -1;
        // One filler record is enough for all gaps, so a second preparation does not add another.
        if (m_fileData.empty() || m_fileData.back().compareMark != compareFill) {
            T filler;
            filler.iconIndex = -1;
            filler.compareMark = compareFill;
            m_fileData.push_back(filler);
        }
    }
    // The next record of the comparison order; -1 after the last.
    int NextComparisonRecord() {
        // The cursor starts at -1, so the first call steps to 0. With saved rows {0, 2, 1} the
        // calls answer 0, 2, 1 and then -1. An index without a record also gives -1.
        ++m_comparisonIndex;
        if (m_comparisonIndex < 0 || m_comparisonIndex >= static_cast<int>(m_savedRowIndex.size()))
            return -1;
        const unsigned int index = m_savedRowIndex[m_comparisonIndex];
        return index < m_fileData.size() ? static_cast<int>(index) : -1;
    }
    // Keeps the partner's top row with this one's while comparing.
    void OnAfterScroll() override {
        // Outside a comparison the two lists scroll independently.
        if (m_aligning || !IsComparing())
            return;
        if (CComparableListing* partner = GetPartner())
            partner->AlignTopRow(GetTopItem());
    }

    // Called with false for back and true for forward; a list that does not override it ignores
    // these keys and buttons.
    virtual void NavigateByKey(bool /*forward*/) {}
    // This and GetRowSize take a record index, not a row number. CountSelectedRow translates the
    // row first and leaves fillers out, so it does not ask them about a filler.
    virtual bool IsRowDirectory(unsigned int index) const = 0;
    virtual std::int64_t GetRowSize(unsigned int index) const = 0;
    virtual std::unique_ptr<CListViewSort> MakeSortComparator() = 0;

    bool IsFiller(unsigned int index) const { return index < m_fileData.size() && m_fileData[index].compareMark == 1; }

    // Ctrl+A and the keys that go back; false for every other key.
    bool HandleFileListKey(wxKeyEvent& event) {
        const int code = event.GetKeyCode();
        // Meta is masked out so that Ctrl+A also works while Meta is reported as held.
        const int modifiers = event.GetModifiers() & ~wxMOD_META;
        if ((code == 'A' || code == 'a') && modifiers == wxMOD_CONTROL) {
            for (long row = 0; row < static_cast<long>(m_rowIndex.size()); ++row) {
                const bool parent = row == 0 && m_hasParentRow;
                // The ".." row and the fillers are actively deselected, so they do not stay
                // selected from before.
                SetSelection(row, !parent && !IsFiller(m_rowIndex[row]));
            }
            // The totals are taken over in one step instead of row by row.
            if (m_statusBar)
                m_statusBar->SelectAllRows();
            return true;
        }
        // Backspace counts with any modifiers, the arrow keys only with Alt alone.
        if (code == WXK_BACK || ((code == WXK_LEFT || code == WXK_UP) && event.GetModifiers() == wxMOD_ALT)) {
            NavigateByKey(false);
            return true;
        }
        return false;
    }

    CQueueView* m_queueView;
    // m_rowIndex[row] is a position in m_fileData: with {0, 2, 1}, row 1 shows record 2. Code that
    // adds or removes records has to keep the two in step. When m_hasParentRow is set, row 0 is
    // "..".
    std::vector<T> m_fileData;
    std::vector<unsigned int> m_rowIndex;
    bool m_hasParentRow = true;
    int m_sortColumn = 0;
    int m_sortDirection = 0;
    CFilelistStatusBar* m_statusBar = nullptr;
    wxItemAttr m_dropHighlightAttr;
    CFileTypeNames m_typeNames;
    CListSelection m_selection;
    std::vector<unsigned int> m_savedRowIndex; // the normal rows while the comparison's rows are shown
    // True from PrepareComparison until EndComparisonView.
    bool m_comparisonView = false;
    int m_comparisonIndex = -1;

private:
    // Static because it runs in the constructor's initializer list, before the members exist.
    static Rgb BackgroundOf(wxWindow* window) {
        const wxColour colour = window->GetBackgroundColour();
        return {colour.Red(), colour.Green(), colour.Blue()};
    }

    // Stores the selection as record indexes and deselects every row on the way, so no selected
    // state is left behind on a row number that will soon show another entry. Fillers are
    // deselected but not remembered.
    void RememberComparisonSelection() {
        m_comparisonSelection.clear();
        for (long row = GetFirstSelected(); row != -1;
             row = GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
            if (row < static_cast<long>(m_rowIndex.size()) && !IsFiller(m_rowIndex[row]))
                m_comparisonSelection.push_back(m_rowIndex[row]);
            SetSelection(row, false);
        }
        if (m_statusBar)
            m_statusBar->ClearSelectionCounts();
    }

    // Looks for the remembered records in whatever rows are shown now, so it serves both the
    // comparison's rows and the normal ones.
    void RestoreComparisonSelection() {
        if (m_comparisonSelection.empty())
            return;
        std::vector<bool> wanted(m_fileData.size(), false);
        for (unsigned int index : m_comparisonSelection)
            if (index < wanted.size())
                wanted[index] = true;
        for (std::size_t row = 0; row < m_rowIndex.size(); ++row) {
            if (m_rowIndex[row] < wanted.size() && wanted[m_rowIndex[row]]) {
                SetSelection(static_cast<long>(row), true);
                // The selection counts were cleared when the selection was remembered, so each
                // restored row is counted again here.
                CountSelectedRow(static_cast<int>(row), true);
            }
        }
        m_comparisonSelection.clear();
    }

    std::vector<unsigned int> m_comparisonSelection;
    mutable wxItemAttr m_compareAttr;
    bool m_aligning = false;

    // Passes one row's change to the status bar. The ".." row, fillers and rows beyond the row
    // index never count, and directories count without a size.
    void CountSelectedRow(int row, bool select) {
        if (!m_statusBar || (row == 0 && m_hasParentRow) || row >= static_cast<int>(m_rowIndex.size()))
            return;
        const unsigned int index = m_rowIndex[row];
        if (IsFiller(index))
            return;
        if (IsRowDirectory(index)) {
            if (select)
                m_statusBar->CountSelectedDirectory();
            else
                m_statusBar->UncountSelectedDirectory();
        } else if (select) {
            m_statusBar->CountSelectedFile(GetRowSize(index));
        } else {
            // The size is asked for again when a file is uncounted; it must still be the one that
            // was added, or the total does not return to its old value.
            m_statusBar->UncountSelectedFile(GetRowSize(index));
        }
    }

    void OnColumnClicked(wxListEvent& event) {
        // The event carries a position among the shown columns, while sorting works with column
        // ids. Clicks past the last column give -1.
        const int column = GetColumnId(event.GetColumn());
        if (column < 0)
            return;
        if (IsComparing()) {
            CConditionalDialog question(this, CConditionalDialog::CompareSortOrder, CConditionalDialog::Question);
            question.SetTitle(_("Directory comparison"));
            question.AddText(_("Sort order cannot be changed if comparing directories."));
            question.AddText(_("End comparison and change sorting order?"));
            if (!question.Run())
                return;
            // SortList reorders the rows in m_rowIndex, so the comparison has to be left before it
            // runs.
            LeaveComparison();
        }
        // A click on the sorted column flips the direction, 0 to 1 and 1 to 0; a click on another
        // column keeps the direction.
        const int direction = column == m_sortColumn ? 1 - m_sortDirection : m_sortDirection;
        SortList(column, direction, true);
        RepaintRowsOnly(false);
    }

    bool m_insideSetSelection = false;
};

#endif
