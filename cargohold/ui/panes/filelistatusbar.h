#ifndef CARGOHOLD_UI_FILELISTATUSBAR_H
#define CARGOHOLD_UI_FILELISTATUSBAR_H

#include "app/optionchangeeventhandler.h"
#include "panes/filelistatustext.h"

#include <wx/statusbr.h>
#include <wx/timer.h>

#include <cstdint>

// The line under a file list: its files and directories with their size, or the selected ones, the filtered
// count, "Empty directory." and "Not connected.". The lists change counters; the text is rebuilt once, shortly
// after the last change. GUI thread only.
class CFilelistStatusBar : public wxStatusBar, public COptionChangeEventHandler {
public:
    explicit CFilelistStatusBar(wxWindow* parent);
    ~CFilelistStatusBar() override;

    void SetConnectedFlag(bool connected);
    bool IsConnected() const { return m_counts.connected; }
    // Totals of the whole list; size -1 entries count as unknown. The selection counts are zeroed.
    void SetDirectoryContents(int files, int directories, CFilelistCounts::Bytes totalSize, int unknownSizes,
                              int hidden);
    void ResetCounts();
    void CountFile(std::int64_t size) { Change([&] { m_counts.CountFile(size, 1); }); }
    void UncountFile(std::int64_t size) { Change([&] { m_counts.CountFile(size, -1); }); }
    void CountDirectory() { Change([&] { ++m_counts.directoryCount; }); }
    void UncountDirectory() { Change([&] { --m_counts.directoryCount; }); }
    void SetHiddenCount(int count) { Change([&] { m_counts.hiddenCount = count; }); }
    void CountSelectedFile(std::int64_t size) { Change([&] { m_counts.CountSelectedFile(size, 1); }); }
    void UncountSelectedFile(std::int64_t size) { Change([&] { m_counts.CountSelectedFile(size, -1); }); }
    void CountSelectedDirectory() { Change([&] { ++m_counts.selectedDirectoryCount; }); }
    void UncountSelectedDirectory() { Change([&] { --m_counts.selectedDirectoryCount; }); }
    void SelectAllRows() { Change([&] { m_counts.SelectAll(); }); }
    void ClearSelectionCounts() { Change([&] { m_counts.ClearSelection(); }); }
    // All counters at once, as a list's in-place update left them.
    void SetCounts(const CFilelistCounts& counts) { Change([&] { m_counts = counts; }); }
    void SetEmptyListText(const wxString& text);

    const CFilelistCounts& Counts() const { return m_counts; }
    wxString BuildText() const { return m_counts.BuildText(m_emptyText, m_notConnectedText); }
    // Text updates so far (one per pass of the event loop with changes).
    int UpdateCount() const { return m_updates; }

protected:
    // The field is drawn with the window's next frame; the toolkit's bar paints the whole window at once.
    void DoUpdateStatusText(int number) override;

private:
    template <typename F>
    void Change(F change) {
        change();
        ScheduleUpdate();
    }
    void ScheduleUpdate();
    void UpdateText();
    void OnOptionChanged(unsigned int option) override;

    CFilelistCounts m_counts;
    wxTimer m_updateTimer;
    wxString m_emptyText;
    wxString m_notConnectedText;
    int m_updates = 0;
};

#endif
