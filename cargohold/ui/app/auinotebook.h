#ifndef CARGOHOLD_UI_AUINOTEBOOK_H
#define CARGOHOLD_UI_AUINOTEBOOK_H

#include <wx/aui/auibook.h>
#include <wx/dc.h>

#include <map>
#include <memory>
#include <vector>

// The client's tab notebook (queue notebook, connection tabs): a tab whose page changed while it was not
// selected is drawn bold and italic until it is selected, captions can change, and Ctrl+Tab cycles. Its tab
// art keeps tab widths from shrinking. GUI thread only.
class wxAuiNotebookEx : public wxAuiNotebook {
public:
    wxAuiNotebookEx();

    void InstallTabArt();
    void RemoveExtraBorders();

    bool SetTabCaption(size_t page, const wxString& caption);
    // Does nothing for the selected page or a position beyond the pages.
    void HighlightTab(size_t page, bool highlight);
    bool IsHighlighted(size_t page) const;
    // Selects the next (previous) page, wrapping at the ends.
    void AdvanceTab(bool forward);

private:
    void OnPageChanged(wxAuiNotebookEvent& event);
    void OnNavigationKey(wxNavigationKeyEvent& event);

    std::vector<bool> m_highlighted;
};

// The drawing filter of the tab art: forwards every drawing call to the wrapped context, and on a dark desktop
// changes the colours of a tab's rectangles, lines and gradients so that the tabs are drawn in shades of the
// window-frame colour. A light colour ("light": red, green and blue add up to more than 383) is always left
// alone, so light desktops look as the toolkit draws them. Lives only while one tab or the bar is drawn.
class CFilterDC final : public wxDC {
public:
    enum Mode { inactiveTab = 0, activeTab = 1, background = 2 };
    // frame: the window-frame colour the rules judge by.
    CFilterDC(wxDC& dc, int mode, bool top, bool bottom, const wxColour& frame);
};

// Tab painter of wxAuiNotebookEx. Captions are measured by their part before " (", and a tab never gets
// narrower than the widest width seen for that part, so a count in the caption does not make it jump.
// It draws through CFilterDC, which shades the tabs by the window-frame colour on a dark desktop.
class wxAuiTabArtEx : public wxAuiGenericTabArt {
public:
    using CaptionWidths = std::map<wxString, int>;
    wxAuiTabArtEx(wxAuiNotebookEx* notebook, bool bottom, std::shared_ptr<CaptionWidths> widths);

    wxAuiTabArt* Clone() override;
    void DrawBackground(wxDC& dc, wxWindow* wnd, const wxRect& rect) override;
    void DrawTab(wxDC& dc, wxWindow* wnd, const wxAuiNotebookPage& pane, const wxRect& inRect,
                 int closeButtonState, wxRect* outTabRect, wxRect* outButtonRect, int* xExtent) override;
    wxSize GetTabSize(wxDC& dc, wxWindow* wnd, const wxString& caption, const wxBitmapBundle& bitmap, bool active,
                      int closeButtonState, int* xExtent) override;

    // "Light": red, green and blue add up to more than 383; light colours are left to the base art.
    static bool IsLight(const wxColour& colour);

private:
    wxAuiNotebookEx* m_notebook;
    bool m_bottom;
    std::shared_ptr<CaptionWidths> m_widths;
    bool m_fontsPrepared = false;
    wxFont m_savedNormalFont;
    wxFont m_highlightFont;
};

#endif
