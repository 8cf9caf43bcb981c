#ifndef CARGOHOLD_UI_FILELISTATUSTEXT_H
#define CARGOHOLD_UI_FILELISTATUSTEXT_H

#include <wx/string.h>

#include <cstdint>

// The counters behind a file list's status line and the text made from them: the selection when something is
// selected, else the whole list with the filtered count. GUI thread only.
struct CFilelistCounts {
    bool connected = true;
    int fileCount = 0;
    int directoryCount = 0;
    std::int64_t totalSize = 0;
    int unknownSizeCount = 0;
    int hiddenCount = 0;
    int selectedFileCount = 0;
    int selectedDirectoryCount = 0;
    std::int64_t selectedSize = 0;
    int selectedUnknownSizeCount = 0;

    void CountFile(std::int64_t size, int sign);
    void CountSelectedFile(std::int64_t size, int sign);
    void SelectAll();
    void ClearSelection();

    wxString BuildText(const wxString& emptyText, const wxString& notConnectedText) const;
};

#endif
