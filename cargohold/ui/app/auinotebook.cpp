/*
 * Draws and manages the tabs of a notebook whose pages can be highlighted and recaptioned while
 * others are selected. The notebook keeps one highlight flag per page position; the tab art looks
 * the flag up while painting and swaps its normal font accordingly. For each tab or bar the art
 * wraps the device context in a short-lived filter and lets the toolkit's generic art draw through
 * it, so the filter can replace colours on dark desktops. Caption widths are shared by the art and
 * its clones. InstallTabArt reads the window style, so the notebook window must exist before it is
 * called.
 */
#include "app/auinotebook.h"

#include <wx/dc.h>
#include <wx/dcmirror.h>
#include <wx/settings.h>

namespace {

// The limit lies just under mid grey: 128, 128, 128 adds up to 384 and is light, while 127, 128,
// 128 gives 383 and is dark.
bool Light(const wxColour& colour) {
    return static_cast<int>(colour.Red()) + colour.Green() + colour.Blue() > 383;
}

// The tab art's colour step: 100 keeps the colour, more blends towards white, less towards black.
wxColour Step(const wxColour& colour, int percent) {
    return colour.ChangeLightness(percent);
}

// Recolouring relies on the order in which the generic art draws: the counters tell its first
// rectangle or gradient from the second. They start at zero with each filter, so a filter must not
// be reused for another tab. The mirroring base is built with mirroring off and passes coordinates
// through unchanged.
class CFilterDCImpl final : public wxMirrorDCImpl {
public:
    CFilterDCImpl(wxDC* owner, wxDC& target, int mode, bool top, bool bottom, const wxColour& frame)
        : wxMirrorDCImpl(owner, *target.GetImpl(), false), m_target(target), m_mode(mode), m_top(top),
          m_bottom(bottom), m_frame(frame) {}

    // The toolkit's renderer draws the focus frame straight onto the wrapped context's native one.
    void* GetCairoContext() const override { return m_target.GetImpl()->GetCairoContext(); }
    void* GetHandle() const override { return m_target.GetHandle(); }
    wxGraphicsContext* GetGraphicsContext() const override { return m_target.GetGraphicsContext(); }

    // The text colours are the wrapped context's, which draws the captions.
    void SetTextForeground(const wxColour& colour) override {
        wxMirrorDCImpl::SetTextForeground(colour);
        m_target.SetTextForeground(colour);
    }
    void SetTextBackground(const wxColour& colour) override {
        wxMirrorDCImpl::SetTextBackground(colour);
        m_target.SetTextBackground(colour);
    }

protected:
    void DoDrawRectangle(wxCoord x, wxCoord y, wxCoord w, wxCoord h) override {
        // The count goes up for each rectangle of an active tab, even on a light desktop, because
        // the increment stands first in the condition. Only the second is replaced, one pixel
        // wider than asked; the others go through as they are.
        if (m_mode == CFilterDC::activeTab) {
            // The tab's second rectangle is its face: a gradient lighter at the bottom.
            if (++m_rectangles == 2 && !Light(m_frame)) {
                m_target.GradientFillLinear(wxRect(x, y, w + 1, h), Step(m_frame, 150), Step(m_frame, 100), wxNORTH);
                return;
            }
        } else if (m_mode == CFilterDC::background && !Light(m_frame))
            m_target.SetBrush(wxBrush(Step(m_frame, 100)));
        wxMirrorDCImpl::DoDrawRectangle(x, y, w, h);
    }

    void DoDrawLine(wxCoord x1, wxCoord y1, wxCoord x2, wxCoord y2) override {
        FramePen();
        wxMirrorDCImpl::DoDrawLine(x1, y1, x2, y2);
    }

    void DoDrawLines(int n, const wxPoint points[], wxCoord xoffset, wxCoord yoffset) override {
        FramePen();
        wxMirrorDCImpl::DoDrawLines(n, points, xoffset, yoffset);
    }

    void DoGradientFillLinear(const wxRect& rect, const wxColour& initial, const wxColour& dest,
                              wxDirection direction) override {
        // Counted before any colour test, so InactiveGradient still knows which part it is drawing
        // if an earlier gradient was light and passed through unchanged.
        ++m_gradients;
        // Each mode judges darkness by a different colour: the active tab by the gradient's start,
        // an inactive tab by its end, the background by the window frame. A light colour leaves
        // the switch and is drawn with the colours given.
        switch (m_mode) {
        case CFilterDC::activeTab:
            if (!Light(initial))
                return m_target.GradientFillLinear(rect, Step(initial, 100), Step(initial, 120), direction);
            break;
        case CFilterDC::inactiveTab:
            if (!Light(dest))
                return InactiveGradient(rect, dest, direction);
            break;
        case CFilterDC::background:
            if (!Light(m_frame))
                return m_target.GradientFillLinear(rect, Step(m_frame, m_bottom ? 70 : 85), Step(m_frame, 100),
                                                   direction);
            break;
        default:
            break;
        }
        m_target.GradientFillLinear(rect, initial, dest, direction);
    }

private:
    // Called right before each line, because the generic art may have selected another pen since
    // the last one.
    void FramePen() {
        if (m_mode == CFilterDC::activeTab && !Light(m_frame))
            m_target.SetPen(wxPen(m_frame, 1));
    }

    // Pen and brush get the same colour so that the rectangle has no visible outline. Both stay
    // selected in the wrapped context afterwards.
    void Fill(const wxRect& rect, const wxColour& colour) {
        m_target.SetPen(wxPen(colour));
        m_target.SetBrush(wxBrush(colour));
        m_target.DrawRectangle(rect);
    }

    // An inactive tab: a face darker than its surround, its corners in the tab's own colour.
    void InactiveGradient(const wxRect& rect, const wxColour& colour, wxDirection direction) {
        // The face starts one pixel left of the rectangle, and the surround shows one pixel on
        // either side of it. With x 10 and width 50 the face covers 9 to 59 and the surround 8 to
        // 60.
        wxRect face(rect.x - 1, rect.y, rect.width + 1, rect.height);
        // The first gradient runs from 95 to 65 percent and the later one is flat at 65, so the
        // two parts meet in the same shade. Corner points go to the outer edge only: at the top
        // here, or at the bottom in the later part for tabs below the pages.
        if (m_gradients == 1) {
            Fill(wxRect(rect.x - 2, rect.y, rect.width + 3, rect.height), Step(colour, 105));
            m_target.GradientFillLinear(face, Step(colour, 95), Step(colour, 65), direction);
            if (!m_bottom) {
                m_target.SetPen(wxPen(colour));
                m_target.DrawPoint(face.GetLeft(), face.GetTop());
                m_target.DrawPoint(face.GetRight(), face.GetTop());
            }
            return;
        }
        // The flags settle the last rows. For a height of 10, top tabs get a surround and a face
        // of 11 rows each; with only the bottom flag set they get 10 and 9, which leaves one row
        // of surround under the face.
        Fill(wxRect(rect.x - 2, rect.y, rect.width + 3, m_top ? rect.height + 1 : rect.height), Step(colour, 105));
        if (!m_top)
            face.height = rect.height - 1;
        if (!m_bottom)
            face.height += 1;
        m_target.GradientFillLinear(face, Step(colour, 65), Step(colour, 65), direction);
        if (m_bottom) {
            m_target.SetPen(wxPen(colour));
            m_target.DrawPoint(face.GetLeft(), face.GetBottom());
            m_target.DrawPoint(face.GetRight(), face.GetBottom());
        }
    }

    wxDC& m_target;
    const int m_mode;
    const bool m_top;
    const bool m_bottom;
    const wxColour m_frame;
    int m_gradients = 0;
    int m_rectangles = 0;
};

} // namespace

// The base class owns and deletes the implementation, which keeps a reference to dc, so dc must
// outlive the filter.
CFilterDC::CFilterDC(wxDC& dc, int mode, bool top, bool bottom, const wxColour& frame)
    : wxDC(new CFilterDCImpl(this, dc, mode, top, bottom, frame)) {}

wxAuiNotebookEx::wxAuiNotebookEx() {
    Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &wxAuiNotebookEx::OnPageChanged, this);
    Bind(wxEVT_NAVIGATION_KEY, &wxAuiNotebookEx::OnNavigationKey, this);
}

// The notebook takes ownership of the art. Each call starts with an empty width map, so widths
// remembered by an earlier art are lost.
void wxAuiNotebookEx::InstallTabArt() {
    SetArtProvider(new wxAuiTabArtEx(this, (GetWindowStyle() & wxAUI_NB_BOTTOM) != 0,
                                     std::make_shared<wxAuiTabArtEx::CaptionWidths>()));
}

void wxAuiNotebookEx::RemoveExtraBorders() {
    wxAuiPaneInfoArray& panes = m_mgr.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i)
        panes[i].PaneBorder(false);
    // Changed pane settings take effect only when the manager lays the panes out again.
    m_mgr.Update();
}

bool wxAuiNotebookEx::SetTabCaption(size_t page, const wxString& caption) {
    if (page >= GetPageCount())
        return false;
    // As SetPageText, but the tab is drawn with the window's next frame: SetPageText paints at once, and with it
    // everything else that waits to be painted, several times a second while the queue counts down.
    wxAuiNotebookPage& info = m_tabs.GetPage(page);
    if (info.caption == caption)
        return true;
    info.caption = caption;
    wxAuiTabCtrl* control = nullptr;
    int index = 0;
    // The caption is held twice, in the notebook's page list and in the tab control that shows the
    // page. Both must change, or they would disagree about the text.
    if (FindTab(info.window, &control, &index) && control) {
        control->GetPage(static_cast<size_t>(index)).caption = caption;
        control->Refresh();
    }
    return true;
}

void wxAuiNotebookEx::HighlightTab(size_t page, bool highlight) {
    if (page >= GetPageCount() || static_cast<int>(page) == GetSelection())
        return;
    // The flags grow on demand, with new positions unset. Clearing a flag that was never set
    // therefore ends at the next test without a repaint.
    if (m_highlighted.size() <= page)
        m_highlighted.resize(page + 1, false);
    if (m_highlighted[page] == highlight)
        return;
    m_highlighted[page] = highlight;
    wxAuiTabCtrl* control = nullptr;
    int index = 0;
    if (FindTab(GetPage(page), &control, &index) && control)
        control->Refresh();
    else if (wxAuiTabCtrl* active = GetActiveTabCtrl())
        active->Refresh();
}

bool wxAuiNotebookEx::IsHighlighted(size_t page) const { return page < m_highlighted.size() && m_highlighted[page]; }

void wxAuiNotebookEx::AdvanceTab(bool forward) {
    const int count = static_cast<int>(GetPageCount());
    if (count < 1)
        return;
    // With three pages, forward from 2 gives 3 and wraps to 0, and back from 0 gives -1 and wraps
    // to 2. Without a selection (-1), forward picks the first page and back the last.
    int page = GetSelection() + (forward ? 1 : -1);
    if (page >= count)
        page = 0;
    else if (page < 0)
        page = count - 1;
    SetSelection(page);
}

// Selecting a page is what ends its highlight. The event is skipped so that other handlers still
// see the page change.
void wxAuiNotebookEx::OnPageChanged(wxAuiNotebookEvent& event) {
    const int page = GetSelection();
    if (page >= 0 && static_cast<size_t>(page) < m_highlighted.size())
        m_highlighted[page] = false;
    event.Skip();
}

void wxAuiNotebookEx::OnNavigationKey(wxNavigationKeyEvent& event) {
    // A window change is Ctrl+Tab. Plain Tab is skipped and goes on to the usual focus traversal.
    if (event.IsWindowChange())
        AdvanceTab(event.GetDirection());
    else
        event.Skip();
}

wxAuiTabArtEx::wxAuiTabArtEx(wxAuiNotebookEx* notebook, bool bottom, std::shared_ptr<CaptionWidths> widths)
    : m_notebook(notebook), m_bottom(bottom), m_widths(std::move(widths)) {}

// The clone shares the width map instead of copying it, so a width learnt by one tab control's art
// also holds in the others.
wxAuiTabArt* wxAuiTabArtEx::Clone() {
    auto* art = new wxAuiTabArtEx(m_notebook, m_bottom, m_widths);
    art->SetNormalFont(m_normalFont);
    art->SetSelectedFont(m_selectedFont);
    art->SetMeasuringFont(m_measuringFont);
    art->SetFlags(m_flags);
    return art;
}

bool wxAuiTabArtEx::IsLight(const wxColour& colour) {
    return Light(colour);
}

void wxAuiTabArtEx::DrawBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) {
    CFilterDC filter(dc, CFilterDC::background, (m_flags & wxAUI_NB_TOP) != 0, m_bottom,
                     wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWFRAME));
    wxAuiGenericTabArt::DrawBackground(filter, wnd, rect);
}

void wxAuiTabArtEx::DrawTab(wxDC& dc, wxWindow* wnd, const wxAuiNotebookPage& pane, const wxRect& inRect,
                            int closeButtonState, wxRect* outTabRect, wxRect* outButtonRect, int* xExtent) {
    const wxColour frame = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWFRAME);
    // Light desktops keep the toolkit's own base colour.
    if (!IsLight(frame))
        SetColour(frame);
    // The generic art draws inactive tabs with m_normalFont, so the font must be chosen before the
    // base call. It stays set afterwards, which is why an inactive tab without highlight puts the
    // saved font back. Active tabs use the selected font and need no change.
    if (!pane.active) {
        dc.SetTextForeground(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
        const int page = m_notebook ? m_notebook->GetPageIndex(pane.window) : wxNOT_FOUND;
        if (page != wxNOT_FOUND && m_notebook->IsHighlighted(page)) {
            if (!m_fontsPrepared) {
                m_savedNormalFont = m_normalFont;
                m_highlightFont = m_normalFont;
                m_highlightFont.SetWeight(wxFONTWEIGHT_BOLD);
                m_highlightFont.SetStyle(wxFONTSTYLE_ITALIC);
                m_fontsPrepared = true;
            }
            m_normalFont = m_highlightFont;
        } else if (m_fontsPrepared) {
            m_normalFont = m_savedNormalFont;
        }
    }
    CFilterDC filter(dc, pane.active ? CFilterDC::activeTab : CFilterDC::inactiveTab, (m_flags & wxAUI_NB_TOP) != 0,
                     m_bottom, frame);
    // The filter keeps a text colour of its own, so it takes over the one set on dc before the
    // generic art draws through it.
    filter.SetTextForeground(dc.GetTextForeground());
    wxAuiGenericTabArt::DrawTab(filter, wnd, pane, inRect, closeButtonState, outTabRect, outButtonRect, xExtent);
}

wxSize wxAuiTabArtEx::GetTabSize(wxDC& dc, wxWindow* wnd, const wxString& caption, const wxBitmapBundle& bitmap,
                                 bool active, int closeButtonState, int* xExtent) {
    wxSize size = wxAuiGenericTabArt::GetTabSize(dc, wnd, caption, bitmap, active, closeButtonState, xExtent);
    // The whole caption is measured, but the width is stored under the part before " (". If "Queue
    // (12)" measured 90 and "Queue (9)" now measures 84, the tab stays at 90 and the extent grows
    // by the missing 6, which keeps the next tab in place. Captions with the same first part share
    // one entry, whether active or not.
    const size_t cut = caption.find(L" (");
    const wxString key = cut == wxString::npos ? caption : caption.substr(0, cut);
    auto [entry, added] = m_widths->emplace(key, size.x);
    if (!added) {
        if (size.x < entry->second) {
            if (xExtent)
                *xExtent += entry->second - size.x;
            size.x = entry->second;
        } else {
            entry->second = size.x;
        }
    }
    return size;
}
