/*
 * Keeps the connection flag and the last totals of a file list and turns them into one status
 * line. Both setters store their values and then go through UpdateText, which shows what BuildText
 * composes from the members, so the text follows each change at once.
 */
#include "filelistatusbar.h"

#include "sizeformatting.h"

#include <wx/intl.h>

CFilelistStatusBar::CFilelistStatusBar(wxWindow* parent)
    : wxStatusBar(parent, wxID_ANY, 0, L"statusBar") {
    SetFieldsCount(1);
    UpdateText();
}

void CFilelistStatusBar::SetConnectedFlag(bool connected) {
    m_connected = connected;
    UpdateText();
}

void CFilelistStatusBar::SetDirectoryContents(int files, int directories, std::int64_t totalSize, int unknownSizes,
                                              int hidden) {
    m_fileCount = files;
    m_directoryCount = directories;
    m_totalSize = totalSize;
    m_unknownSizeCount = unknownSizes;
    m_hiddenCount = hidden;
    UpdateText();
}

wxString CFilelistStatusBar::BuildText() const {
    // The totals stay stored while disconnected and show again once the flag is set.
    if (!m_connected)
        return _("Not connected.");
    wxString text;
    const wxString size = FormatSize(m_totalSize, true);
    const wxString fileText = wxString::Format(wxPLURAL("%d file", "%d files", m_fileCount), m_fileCount);
    const wxString dirText =
        wxString::Format(wxPLURAL("%d directory", "%d directories", m_directoryCount), m_directoryCount);
    if (!m_fileCount && !m_directoryCount) {
        text = _("Empty directory.");
    } else if (!m_fileCount) {
        text = dirText;
    } else if (!m_directoryCount) {
        // Entries of unknown size are not in the total, so it is only a lower bound.
        text = m_unknownSizeCount
                   ? wxString::Format(wxPLURAL("%d file. Total size: At least %s", "%d files. Total size: At least %s",
                                               m_fileCount),
                                      m_fileCount, size)
                   : wxString::Format(wxPLURAL("%d file. Total size: %s", "%d files. Total size: %s", m_fileCount),
                                      m_fileCount, size);
    } else {
        text = m_unknownSizeCount ? wxString::Format(_("%s and %s. Total size: At least %s"), fileText, dirText, size)
                                  : wxString::Format(_("%s and %s. Total size: %s"), fileText, dirText, size);
    }
    // Added to whichever text was chosen, so a listing with three entries filtered out and none
    // left reads "Empty directory. (3 objects filtered)".
    if (m_hiddenCount)
        text += L" " + wxString::Format(wxPLURAL("(%d object filtered)", "(%d objects filtered)", m_hiddenCount),
                                        m_hiddenCount);
    return text;
}

void CFilelistStatusBar::UpdateText() { SetStatusText(BuildText()); }
