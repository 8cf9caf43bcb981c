#ifndef CARGOHOLD_UI_LISTCTRLEX_H
#define CARGOHOLD_UI_LISTCTRLEX_H

#include "panes/columnlayout.h"
#include "panes/prefixsearch.h"

#include <wx/listctrl.h>

#include <vector>

wxDECLARE_EVENT(wxEVT_LISTCTRLEX_AFTER_SCROLL, wxCommandEvent);

// Base of the client's lists: a virtual report list that asks its owner for cell texts by column id, keeps the
// columns' widths, visibility and order in three text options (with a column setup dialog), shows sort arrows,
// finds rows by typed prefix and guards in-place renames. GUI thread only.
class wxListCtrlEx : public wxListCtrl {
public:
    struct ColumnInfo {
        wxString name;
        int align = wxLIST_FORMAT_LEFT;
        int width = 100;
    };

    wxListCtrlEx(wxWindow* parent, wxWindowID id, long style);
    ~wxListCtrlEx() override;

    void DefineColumn(const wxString& title, int format, int width, bool fixed = false);
    // Reads the layout from the options (-1 skips an option) and creates the visible columns.
    void RestoreColumnLayout(int widthsOption, int shownOption, int orderOption);
    void StoreColumnLayout(int widthsOption, int shownOption, int orderOption);
    // The older form: every column defined unfixed but the first, then restored.
    void LoadColumnLayout(const std::vector<ColumnInfo>& columns, unsigned int widthsOption,
                          unsigned int shownOption, unsigned int orderOption);
    void StoreColumnLayout(unsigned int widthsOption, unsigned int shownOption, unsigned int orderOption) {
        StoreColumnLayout(static_cast<int>(widthsOption), static_cast<int>(shownOption),
                          static_cast<int>(orderOption));
    }

    void RunColumnSetupDialog();
    int GetColumnPosition(int columnId) const;
    int GetColumnId(int position) const;
    void ShowColumn(int columnId, bool show);
    void MoveColumn(int columnId, int order);
    const CColumnLayout& ColumnLayout() const { return m_layout; }

    void LoadSortArrowImages();
    // icon: -1 none, 0 ascending, other descending.
    void SetHeaderSortIcon(int position, int icon);
    int GetHeaderIconIndex(int position);

    void ScrollToTopRow(long row);
    void SetItemCountKeepingFocus(long count);
    void ResetPrefixSearch() { m_prefixSearch.Reset(); }
    void EnablePrefixSearch(bool enable) { m_prefixSearchEnabled = enable; }
    void RepaintRowsOnly(bool erase);
    void AbortInPlaceRename();
    bool AnyRowSelected() const { return GetFirstSelected() != -1; }
    long GetFirstSelected() const { return GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }
    bool IsRenaming() const { return m_editing; }
    int LabelEditBlockCount() const { return m_labelEditBlockCount; }

    // The inner window on which the rows are drawn.
    wxWindow* GetListWindow();

protected:
    virtual void OnAfterScroll() {}
    virtual void ScheduleAfterScroll();
    virtual wxString GetCellText(long row, int columnId) const;
    virtual bool CanEditLabel(wxListEvent& event);
    virtual bool CommitLabelEdit(wxListEvent& event);

    // A key on the rows before type-to-find; true when taken.
    virtual bool OnListKey(wxKeyEvent&) { return false; }
    wxString OnGetItemText(long item, long column) const override;
    // The key handling of type-to-find; derived lists call it for keys they do not take.
    void HandlePrefixSearch(wxKeyEvent& event);
    void SelectOnly(long row);

private:
    friend class CLabelEditBlocker;

    void OnRowsKeyDown(wxKeyEvent& event);
    void OnRowsChar(wxKeyEvent& event);
    void OnBeginLabelEdit(wxListEvent& event);
    void OnEndLabelEdit(wxListEvent& event);
    void OnScrollEvent(wxScrollWinEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnAfterScrollEvent(wxCommandEvent& event);
    void OnItemForAfterScroll(wxListEvent& event);
    void InsertToolkitColumn(int position, int columnId);

    CColumnLayout m_layout;
    std::vector<int> m_visibleColumnIds;
    bool m_layoutRestored = false;
    int m_sortUpImage = -1;
    int m_sortDownImage = -1;
    std::vector<int> m_headerIcons; // by visible position
    bool m_prefixSearchEnabled = false;
    CPrefixSearch m_prefixSearch;
    bool m_editing = false;
    int m_labelEditBlockCount = 0;
    wxImageList* m_ownImages = nullptr;
};

// Blocks in-place renaming while it lives (the lists hold one while a drag runs); an open edit is cancelled.
class CLabelEditBlocker {
public:
    explicit CLabelEditBlocker(wxListCtrlEx& list);
    virtual ~CLabelEditBlocker();
    CLabelEditBlocker(const CLabelEditBlocker&) = delete;
    CLabelEditBlocker& operator=(const CLabelEditBlocker&) = delete;

private:
    wxListCtrlEx& m_list;
};

#endif
