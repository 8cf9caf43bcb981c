/*
 * Does the arithmetic on a file list's counters and words the result. Files are added and removed
 * through one helper with a sign, which keeps entries of unknown size apart from the byte sum.
 * BuildText then picks one message: not connected, the selection if there is one, or else the
 * whole list. Sizes are worded as "At least" when some are unknown or the sum is too large to
 * show.
 */
#include "panes/filelistatustext.h"

#include "app/sizeformatting.h"

#include <wx/intl.h>

#include <limits>

namespace {

// Sign is 1 to count and -1 to take back, so a file must be taken back with the size it was
// counted with. A size of -1 with sign 1 raises unknown by one and leaves total alone.
void Add(std::int64_t size, int sign, CFilelistCounts::Bytes& total, int& unknown) {
    if (size < 0)
        unknown += sign;
    else
        total += static_cast<CFilelistCounts::Bytes>(size) * sign;
}

// The size to show, at most the largest 64-bit one; atLeast is set when the sum is larger.
std::int64_t Shown(CFilelistCounts::Bytes total, bool& atLeast) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    if (total > largest) {
        // The flag is only ever set here, never cleared, so a true value that the caller passed in
        // for unknown sizes survives.
        atLeast = true;
        return largest;
    }
    return total < 0 ? 0 : static_cast<std::int64_t>(total);
}

wxString FilesPart(int count) {
    return wxString::Format(wxPLURAL("%d file", "%d files", count), count);
}

wxString DirectoriesPart(int count) {
    return wxString::Format(wxPLURAL("%d directory", "%d directories", count), count);
}

} // namespace

void CFilelistCounts::CountFile(std::int64_t size, int sign) {
    fileCount += sign;
    Add(size, sign, totalSize, unknownSizeCount);
}

void CFilelistCounts::CountSelectedFile(std::int64_t size, int sign) {
    selectedFileCount += sign;
    Add(size, sign, selectedSize, selectedUnknownSizeCount);
}

void CFilelistCounts::SelectAll() {
    selectedFileCount = fileCount;
    selectedDirectoryCount = directoryCount;
    // The sums are copied rather than added up again, so the list's own counters must be up to
    // date before this call.
    selectedSize = totalSize;
    selectedUnknownSizeCount = unknownSizeCount;
}

void CFilelistCounts::ClearSelection() {
    selectedFileCount = 0;
    selectedDirectoryCount = 0;
    selectedSize = 0;
    selectedUnknownSizeCount = 0;
}

wxString CFilelistCounts::BuildText(const wxString& emptyText, const wxString& notConnectedText) const {
    // This comes first, so counts that remain after a disconnection are not shown.
    if (!connected)
        return notConnectedText;
    // A selection replaces the list's totals, and the filtered count at the end is not added to it
    // either.
    if (selectedFileCount || selectedDirectoryCount) {
        bool atLeast = selectedUnknownSizeCount != 0;
        // Shown may also set atLeast, so it has to run before the branches below read the flag.
        // Selected files of 100 and -1 bytes give a sum of 100 and one unknown size, hence
        // "Selected 2 files. Total size: At least" and the formatted 100.
        const wxString size = FormatSize(Shown(selectedSize, atLeast), true);
        const int files = selectedFileCount;
        const int dirs = selectedDirectoryCount;
        // Directories contribute no size, so with no file selected the sum is left out.
        if (!files)
            return wxString::Format(wxPLURAL("Selected %d directory.", "Selected %d directories.", dirs), dirs);
        if (!dirs) {
            if (atLeast)
                return wxString::Format(wxPLURAL("Selected %d file. Total size: At least %s",
                                                 "Selected %d files. Total size: At least %s", files),
                                        files, size);
            return wxString::Format(
                wxPLURAL("Selected %d file. Total size: %s", "Selected %d files. Total size: %s", files), files, size);
        }
        if (atLeast)
            return wxString::Format(_("Selected %s and %s. Total size: At least %s"), FilesPart(files),
                                    DirectoriesPart(dirs), size);
        return wxString::Format(_("Selected %s and %s. Total size: %s"), FilesPart(files), DirectoriesPart(dirs),
                                size);
    }

    wxString text;
    bool atLeast = unknownSizeCount != 0;
    const wxString size = FormatSize(Shown(totalSize, atLeast), true);
    if (!fileCount && !directoryCount) {
        text = emptyText;
    } else if (!fileCount) {
        text = DirectoriesPart(directoryCount);
    } else if (!directoryCount) {
        text = atLeast
                   ? wxString::Format(wxPLURAL("%d file. Total size: At least %s", "%d files. Total size: At least %s",
                                               fileCount),
                                      fileCount, size)
                   : wxString::Format(wxPLURAL("%d file. Total size: %s", "%d files. Total size: %s", fileCount),
                                      fileCount, size);
    } else {
        text = atLeast
                   ? wxString::Format(_("%s and %s. Total size: At least %s"), FilesPart(fileCount),
                                      DirectoriesPart(directoryCount), size)
                   : wxString::Format(_("%s and %s. Total size: %s"), FilesPart(fileCount),
                                      DirectoriesPart(directoryCount), size);
    }
    // The note is also appended to the text for an empty list: with nothing shown and three
    // entries filtered, emptyText is followed by "(3 objects filtered)".
    if (hiddenCount)
        text += L" " + wxString::Format(wxPLURAL("(%d object filtered)", "(%d objects filtered)", hiddenCount),
                                        hiddenCount);
    return text;
}
