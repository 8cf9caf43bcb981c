#ifndef CARGOHOLD_UI_SEARCHFILELIST_H
#define CARGOHOLD_UI_SEARCHFILELIST_H

#include "app/systemimagelist.h"
#include "panes/filelistctrl.h"
#include "search/searchcollector.h"
#include "search/searchresults.h"

class CContextState;

// The result list of the remote search: a virtual list of the found entries with seven sortable columns
// (name, path, size, type, date, permissions, owner/group) and the file lists' selection counts. No ".." row,
// no renaming, and the keys that go back do nothing. Owned by the search dialog. GUI thread only.
class CSearchDialogFileList final : public CFileListCtrl<CSearchFileData>, public CSystemImageList {
public:
    CSearchDialogFileList(wxWindow* parent, CContextState* state);
    ~CSearchDialogFileList() override;

    CSearchCollector& Collector() { return m_collector; }
    // Empties the list for a new search: no selection, no focus, no rows.
    void Clear();
    // After new records arrived: the row count, the current order with the selection kept, a repaint.
    void RecordsAdded();

    // The record indexes of the selected rows, in display order.
    std::vector<unsigned int> SelectedRecords() const;
    const std::vector<CSearchFileData>& Records() const { return m_fileData; }

    const wxString& TypeTextOf(CSearchFileData& record);

private:
    wxString GetCellText(long row, int columnId) const override;
    int OnGetItemImage(long item) const override;
    bool OnListKey(wxKeyEvent& event) override { return HandleFileListKey(event); }
    void NavigateByKey(bool) override {}
    bool IsRowDirectory(unsigned int index) const override { return m_fileData[index].entry.is_dir(); }
    std::int64_t GetRowSize(unsigned int index) const override { return m_fileData[index].entry.size; }
    std::unique_ptr<CListViewSort> MakeSortComparator() override;

    // Search results never take part in a directory comparison.
    bool IsReadyToCompare(wxString*) override { return false; }
    void BeginComparison() override {}
    bool NextEntryForComparison(wxString&, bool&, std::int64_t&, wxDateTime&, bool&) override { return false; }
    void AppendComparisonRow(int) override {}
    void ShowComparisonResult() override {}
    void AlignTopRow(long) override {}
    void EndComparisonView() override {}

    CSearchCollector m_collector;
};

#endif
