#ifndef CARGOHOLD_UI_FILELISTATUSBAR_H
#define CARGOHOLD_UI_FILELISTATUSBAR_H

#include <wx/statusbr.h>

#include <cstdint>

// The line under a file list: how many files and directories it holds and their size, "Empty directory."
// for an empty one and "Not connected." while the side has no connection. GUI thread only.
class CFilelistStatusBar : public wxStatusBar {
public:
    explicit CFilelistStatusBar(wxWindow* parent);

    void SetConnectedFlag(bool connected);
    bool IsConnected() const { return m_connected; }
    // Totals of the whole list; size -1 entries count as unknown.
    void SetDirectoryContents(int files, int directories, std::int64_t totalSize, int unknownSizes, int hidden);
    void ResetCounts() { SetDirectoryContents(0, 0, 0, 0, 0); }

    wxString BuildText() const;

private:
    void UpdateText();

    bool m_connected = true;
    int m_fileCount = 0;
    int m_directoryCount = 0;
    std::int64_t m_totalSize = 0;
    int m_unknownSizeCount = 0;
    int m_hiddenCount = 0;
};

#endif
