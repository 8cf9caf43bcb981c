#include "app/auinotebook.h"

#include <wx/dc.h>
#include <wx/settings.h>

wxAuiNotebookEx::wxAuiNotebookEx() {
    Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &wxAuiNotebookEx::OnPageChanged, this);
    Bind(wxEVT_NAVIGATION_KEY, &wxAuiNotebookEx::OnNavigationKey, this);
}

void wxAuiNotebookEx::InstallTabArt() {
    SetArtProvider(new wxAuiTabArtEx(this, (GetWindowStyle() & wxAUI_NB_BOTTOM) != 0,
                                     std::make_shared<wxAuiTabArtEx::CaptionWidths>()));
}

void wxAuiNotebookEx::RemoveExtraBorders() {
    wxAuiPaneInfoArray& panes = m_mgr.GetAllPanes();
    for (size_t i = 0; i < panes.GetCount(); ++i)
        panes[i].PaneBorder(false);
    m_mgr.Update();
}

bool wxAuiNotebookEx::SetTabCaption(size_t page, const wxString& caption) {
    if (page >= GetPageCount())
        return false;
    return SetPageText(page, caption);
}

void wxAuiNotebookEx::HighlightTab(size_t page, bool highlight) {
    if (page >= GetPageCount() || static_cast<int>(page) == GetSelection())
        return;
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
    int page = GetSelection() + (forward ? 1 : -1);
    if (page >= count)
        page = 0;
    else if (page < 0)
        page = count - 1;
    SetSelection(page);
}

void wxAuiNotebookEx::OnPageChanged(wxAuiNotebookEvent& event) {
    const int page = GetSelection();
    if (page >= 0 && static_cast<size_t>(page) < m_highlighted.size())
        m_highlighted[page] = false;
    event.Skip();
}

void wxAuiNotebookEx::OnNavigationKey(wxNavigationKeyEvent& event) {
    if (event.IsWindowChange())
        AdvanceTab(event.GetDirection());
    else
        event.Skip();
}

wxAuiTabArtEx::wxAuiTabArtEx(wxAuiNotebookEx* notebook, bool bottom, std::shared_ptr<CaptionWidths> widths)
    : m_notebook(notebook), m_bottom(bottom), m_widths(std::move(widths)) {}

wxAuiTabArt* wxAuiTabArtEx::Clone() {
    auto* art = new wxAuiTabArtEx(m_notebook, m_bottom, m_widths);
    art->SetNormalFont(m_normalFont);
    art->SetSelectedFont(m_selectedFont);
    art->SetMeasuringFont(m_measuringFont);
    art->SetFlags(m_flags);
    return art;
}

bool wxAuiTabArtEx::IsLight(const wxColour& colour) {
    return static_cast<int>(colour.Red()) + colour.Green() + colour.Blue() > 383;
}

// Shades of the window-frame colour: the bar a little darker than the frame, the selected tab lighter than it,
// the others darker, so that tabs stand out on a dark theme.
void wxAuiTabArtEx::ApplyDarkColours() {
    const wxColour frame = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWFRAME);
    m_baseColour = frame.ChangeLightness(m_bottom ? 70 : 85);
    m_baseColourPen = wxPen(m_baseColour);
    m_baseColourBrush = wxBrush(m_baseColour);
    m_borderPen = wxPen(frame);
    m_activeColour = frame.ChangeLightness(150);
}

void wxAuiTabArtEx::DrawBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) {
    if (!IsLight(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWFRAME)))
        ApplyDarkColours();
    wxAuiGenericTabArt::DrawBackground(dc, wnd, rect);
}

void wxAuiTabArtEx::DrawTab(wxDC& dc, wxWindow* wnd, const wxAuiNotebookPage& pane, const wxRect& inRect,
                            int closeButtonState, wxRect* outTabRect, wxRect* outButtonRect, int* xExtent) {
    const bool dark = !IsLight(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWFRAME));
    if (dark)
        ApplyDarkColours();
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
    wxAuiGenericTabArt::DrawTab(dc, wnd, pane, inRect, closeButtonState, outTabRect, outButtonRect, xExtent);
}

wxSize wxAuiTabArtEx::GetTabSize(wxDC& dc, wxWindow* wnd, const wxString& caption, const wxBitmapBundle& bitmap,
                                 bool active, int closeButtonState, int* xExtent) {
    wxSize size = wxAuiGenericTabArt::GetTabSize(dc, wnd, caption, bitmap, active, closeButtonState, xExtent);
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
