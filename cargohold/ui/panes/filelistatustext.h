#ifndef CARGOHOLD_UI_FILELISTATUSTEXT_H
#define CARGOHOLD_UI_FILELISTATUSTEXT_H

#include <wx/string.h>

#include <cstdint>

// The counters behind a file list's status line and the text made from them: the selection when something is
// selected, else the whole list with the filtered count. GUI thread only.
struct CFilelistCounts {
    // Sums of sizes: wide enough that no count of 64-bit sizes overflows it, also while files are taken away
    // again. The text shows at most the largest 64-bit size, as "At least".
    using Bytes = __int128;

    bool connected = true;
    int fileCount = 0;
    int directoryCount = 0;
    Bytes totalSize = 0;
    int unknownSizeCount = 0;
    int hiddenCount = 0;
    int selectedFileCount = 0;
    int selectedDirectoryCount = 0;
    Bytes selectedSize = 0;
    int selectedUnknownSizeCount = 0;

    void CountFile(std::int64_t size, int sign);
    void CountSelectedFile(std::int64_t size, int sign);
    void SelectAll();
    void ClearSelection();

    wxString BuildText(const wxString& emptyText, const wxString& notConnectedText) const;
};

#endif
