/*
 * Wraps the toolkit's splitter so that the sash survives resizing, dragging, unsplitting and
 * splitting again. Three pieces of state carry this: the sash's fraction of the size, the position
 * kept while unsplit, and the client size at the last layout. Splits, sash setters and drags
 * update the first or last of these, and OnSize feeds them to splitterlimits to place the sash
 * anew. While unsplit, -1 as the kept position means that none is known.
 */
#include "app/splitter.h"

#include "app/splitterlimits.h"

#include <wx/toplevel.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSplitterWindowEx, wxSplitterWindow);

wxBEGIN_EVENT_TABLE(CSplitterWindowEx, wxSplitterWindow)
    EVT_SIZE(CSplitterWindowEx::OnSize)
wxEND_EVENT_TABLE()

CSplitterWindowEx::CSplitterWindowEx() = default;

CSplitterWindowEx::CSplitterWindowEx(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                     long style, const wxString& name)
    : wxSplitterWindow(parent, id, pos, size, style, name) {}

int CSplitterWindowEx::SplitSize() const {
    const wxSize size = GetClientSize();
    return GetSplitMode() == wxSPLIT_VERTICAL ? size.x : size.y;
}

// The orientation comes in as an argument because this runs before the split, when GetSplitMode()
// may still report the previous one.
int CSplitterWindowEx::ResolveSplitPosition(int sashPosition, bool vertical) const {
    if (sashPosition != 0)
        return sashPosition;
    const wxSize client = GetClientSize();
    const int size = vertical ? client.x : client.y;
    if (m_sashGravity == 0.5)
        return static_cast<int>(size * m_relativeSashPosition);
    // The toolkit takes 0 as a request to split in the middle.
    if (m_lastSashPosition == -1)
        return 0;
    // A negative value was kept as a distance from the far edge. With size 800 and a 5 pixel sash,
    // -195 becomes 800 - 195 - 5 = 600.
    if (m_lastSashPosition < 0)
        return splitterlimits::PositionFromFarEdge(size, m_lastSashPosition, GetSashSize());
    return m_lastSashPosition;
}

bool CSplitterWindowEx::SplitVertically(wxWindow* window1, wxWindow* window2, int sashPosition) {
    const int position = ResolveSplitPosition(sashPosition, true);
    const bool done = wxSplitterWindow::SplitVertically(window1, window2, position);
    // The next OnSize measures its change from this size, so a stale value would shift the sash.
    m_lastSize = GetClientSize();
    return done;
}

bool CSplitterWindowEx::SplitHorizontally(wxWindow* window1, wxWindow* window2, int sashPosition) {
    const int position = ResolveSplitPosition(sashPosition, false);
    const bool done = wxSplitterWindow::SplitHorizontally(window1, window2, position);
    m_lastSize = GetClientSize();
    return done;
}

bool CSplitterWindowEx::Unsplit(wxWindow* toRemove) {
    // Must run before the base call, after which the window no longer counts as split and its sash
    // position is lost.
    if (IsSplit()) {
        m_lastSashPosition = m_sashGravity == 1.0
                                 ? splitterlimits::DistanceFromFarEdge(m_sashPosition, SplitSize(), GetSashSize())
                                 : m_sashPosition;
    }
    return wxSplitterWindow::Unsplit(toRemove);
}

void CSplitterWindowEx::Initialize(wxWindow* window) {
    wxSplitterWindow::Initialize(window);
    SizeWindows();
}

void CSplitterWindowEx::SetMinimumPaneSize(int minSize, int softMinSize) {
    wxSplitterWindow::SetMinimumPaneSize(minSize);
    m_softMinPaneSize = softMinSize;
}

// Stores the fraction as given rather than one worked out from the truncated pixel position, so
// rounding does not build up.
void CSplitterWindowEx::SetRelativeSashPosition(double fraction) {
    wxSplitterWindow::SetSashPosition(static_cast<int>(SplitSize() * fraction), true);
    m_relativeSashPosition = fraction;
}

void CSplitterWindowEx::SetSashPosition(int position) {
    // Nothing can move yet, so the value waits for the next split with position 0. At gravity 0.5
    // that split uses the relative position instead.
    if (!IsSplit()) {
        m_lastSashPosition = position;
        return;
    }
    const int size = SplitSize();
    if (position == 0)
        position = size / 2;
    else if (position < 0 && m_sashGravity == 1.0)
        position = splitterlimits::PositionFromFarEdge(size, position, GetSashSize());
    wxSplitterWindow::SetSashPosition(position, true);
    // Guards the division, since a window not yet laid out can have size 0.
    if (size > 0)
        m_relativeSashPosition = static_cast<double>(position) / size;
}

int CSplitterWindowEx::GetSashPosition() const {
    if (!IsSplit() && m_lastSashPosition != -1)
        return m_lastSashPosition;
    const int position = wxSplitterWindow::GetSashPosition();
    if (m_sashGravity == 1.0)
        return splitterlimits::DistanceFromFarEdge(position, SplitSize(), GetSashSize());
    return position;
}

int CSplitterWindowEx::OnSashPositionChanging(int newSashPosition) {
    // The base class decides first; its -1 vetoes the move and is passed on unchanged.
    int position = wxSplitterWindow::OnSashPositionChanging(newSashPosition);
    if (position == -1)
        return -1;
    const int size = SplitSize();
    if (m_softMinPaneSize != -1)
        position = splitterlimits::ApplySoftLimit(position, size, m_softMinPaneSize, GetSashSize());
    // Runs after the soft limit so that the toolkit's hard minimum has the last word.
    position = AdjustSashPosition(position);
    // Remembering the dragged fraction lets a later resize at gravity 0.5 keep the proportion the
    // user chose.
    if (position != -1 && size > 0)
        m_relativeSashPosition = static_cast<double>(position) / size;
    return position;
}

void CSplitterWindowEx::OnSize(wxSizeEvent& event) {
    // Minimising must not move any sash: forget the size so that restoring starts afresh.
    wxTopLevelWindow* top = wxDynamicCast(wxGetTopLevelParent(this), wxTopLevelWindow);
    if (top && top->IsIconized()) {
        m_lastSize = wxSize(0, 0);
        event.Skip();
        return;
    }
    if (IsSplit()) {
        const wxSize client = GetClientSize();
        const bool vertical = GetSplitMode() == wxSPLIT_VERTICAL;
        splitterlimits::ResizeInput in;
        in.position = m_sashPosition;
        in.size = vertical ? client.x : client.y;
        in.oldSize = vertical ? m_lastSize.x : m_lastSize.y;
        in.gravity = m_sashGravity;
        in.relative = m_relativeSashPosition;
        in.minimumPaneSize = m_minimumPaneSize;
        in.sashSize = GetSashSize();
        in.softMin = m_softMinPaneSize;
        // With no room the old position and size are kept, so a passing zero size does not destroy
        // the layout.
        if (in.size > 0) {
            const int position = splitterlimits::PositionAfterResize(in);
            if (position != m_sashPosition)
                SetSashPositionAndNotify(position);
            m_lastSize = client;
        }
    }
    SizeWindows();
}
