/*
 * Keeps the counters of a file list and turns them into the bar's single text field. Changes run
 * through Change, which alters the state at once and starts a short timer; when it fires, the text
 * is built from whatever the counters then hold. A change of one of the size format options takes
 * the same route.
 */
#include "panes/filelistatusbar.h"

#include "app/optiontable.h"

#include <wx/dcclient.h>
#include <wx/intl.h>

CFilelistStatusBar::CFilelistStatusBar(wxWindow* parent)
    : wxStatusBar(parent, wxID_ANY, 0, L"statusBar"), m_updateTimer(this), m_emptyText(_("Empty directory.")),
      m_notConnectedText(_("Not connected.")) {
    SetFieldsCount(1);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateText(); }, m_updateTimer.GetId());
    // The bar clears its background before the text is drawn: left to the theme it may stay unpainted, and a
    // new text then lands on the old one.
    Bind(wxEVT_PAINT, [this](wxPaintEvent& event) {
        {
            // The inner block ends this paint context before the bar's own handler, reached
            // through Skip, starts its painting.
            wxPaintDC dc(this);
            dc.SetBackground(wxBrush(GetBackgroundColour()));
            dc.Clear();
        }
        // The bar's own painting draws the text over it.
        event.Skip();
    });
    RegisterOption(OPTION_SIZE_FORMAT);
    RegisterOption(OPTION_SIZE_USETHOUSANDSEP);
    RegisterOption(OPTION_SIZE_DECIMALPLACES);
    UpdateText();
}

CFilelistStatusBar::~CFilelistStatusBar() {
    m_updateTimer.Stop();
}

void CFilelistStatusBar::SetConnectedFlag(bool connected) {
    Change([&] { m_counts.connected = connected; });
}

void CFilelistStatusBar::SetDirectoryContents(int files, int directories, CFilelistCounts::Bytes totalSize,
                                              int unknownSizes, int hidden) {
    Change([&] {
        m_counts.fileCount = files;
        m_counts.directoryCount = directories;
        m_counts.totalSize = totalSize;
        m_counts.unknownSizeCount = unknownSizes;
        m_counts.hiddenCount = hidden;
        // A selection counted against the previous contents would no longer fit the new totals.
        m_counts.ClearSelection();
    });
}

void CFilelistStatusBar::ResetCounts() {
    Change([&] {
        // The connection state is not a count, so it is carried over the reset.
        const bool connected = m_counts.connected;
        m_counts = CFilelistCounts();
        m_counts.connected = connected;
    });
}

void CFilelistStatusBar::SetEmptyListText(const wxString& text) {
    Change([&] { m_emptyText = text; });
}

void CFilelistStatusBar::ScheduleUpdate() {
    // A running timer is not started again, so a thousand CountFile calls in one loop lead to one
    // text update, and steady changes cannot keep postponing it.
    if (!m_updateTimer.IsRunning())
        m_updateTimer.StartOnce(1);
}

void CFilelistStatusBar::DoUpdateStatusText(int number) {
    wxRect rect;
    if (GetFieldRect(number, rect))
        RefreshRect(rect);
}

void CFilelistStatusBar::UpdateText() {
    ++m_updates;
    SetStatusText(BuildText());
}

void CFilelistStatusBar::OnOptionChanged(unsigned int) {
    ScheduleUpdate();
}
