/*
 * Offers the available icon themes in a choice and previews the selected one, with its author
 * details and a notebook page for each usable icon size. PrepareFirstShow fills the choice and
 * takes the baseline from the controls; a later selection goes through OnThemeSelected to
 * DisplayTheme, which rebuilds the notebook. m_dirs ties choice entries to theme directories by
 * index, and the selected notebook page stands for the icon size. CIconPreview draws the icons of
 * one size and works out its grid at the first paint.
 */
#include "settings/optionspages.h"

#include "app/options.h"
#include "app/themeprovider.h"

#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/notebook.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

bool COptionsPageThemes::PrepareFirstShow() {
    auto* themes = dynamic_cast<wxChoice*>(FindControl("ID_THEME"));
    // The later steps rely on these controls, so a missing one fails the page before anything is
    // filled.
    if (!themes || !FindControl("ID_PREVIEW") || !FindControl("ID_AUTHOR") || !FindControl("ID_EMAIL"))
        return false;
    const std::vector<wxString> dirs = CThemeProvider::GetThemes();
    if (dirs.empty())
        return false;
    const wxString current = m_options->GetOptionText(OPTION_THEME);
    wxString first;
    themes->Clear();
    m_dirs.clear();
    for (const wxString& dir : dirs) {
        wxString name;
        wxString author;
        wxString mail;
        // A theme without readable details is skipped in both the choice and m_dirs, which keeps
        // their indexes equal. For directories a, b, c with b unreadable, entry 1 is c and
        // m_dirs[1] is c too.
        if (!CThemeProvider::GetThemeInfo(dir, name, author, mail))
            continue;
        if (first.empty())
            first = name;
        const int entry = themes->Append(name);
        m_dirs.push_back(dir);
        if (dir == current)
            themes->SetSelection(entry);
    }
    // The stored theme may be gone or unreadable. The first theme with a name is selected instead,
    // matched without regard to case.
    if (themes->GetSelection() == wxNOT_FOUND && !first.empty())
        themes->SetSelection(themes->FindString(first, false));
    const int selected = themes->GetSelection();
    if (selected == wxNOT_FOUND)
        return false;
    // The logic gets the directories before any values are read, since ID_THEME is just an index
    // into them.
    static_cast<CThemesPageLogic&>(Logic()).Prepared(m_dirs);
    // Bound on the choice itself, so it runs before the page's own handler, which gets the event
    // because OnThemeSelected skips it.
    themes->Bind(wxEVT_CHOICE, &COptionsPageThemes::OnThemeSelected, this);
    const bool shown = DisplayTheme(m_dirs[selected]);
    Layout();
    // The baseline is set twice because ReadValues reads only names already in it. The first one
    // names ID_THEME; the second is read from the controls and also gains the ID_PREVIEW text from
    // ReadExtra.
    CPageValues baseline;
    baseline.SetInt("ID_THEME", selected);
    SetBaseline(baseline);
    SetBaseline(ReadValues());
    return shown;
}

void COptionsPageThemes::OnThemeSelected(wxCommandEvent& event) {
    event.Skip();
    const int selected = event.GetSelection();
    if (selected >= 0 && selected < static_cast<int>(m_dirs.size()))
        DisplayTheme(m_dirs[selected]);
    // The preview's notebook moves the focus into the page it selects; the keyboard stays on the choice.
    if (auto* themes = dynamic_cast<wxWindow*>(event.GetEventObject()))
        themes->SetFocus();
}

void COptionsPageThemes::ReadExtra(CPageValues& values) const {
    auto* preview = dynamic_cast<wxNotebook*>(FindControl("ID_PREVIEW"));
    // The size is reported as the label of the selected page, or as empty text when no page is
    // selected.
    const int page = preview ? preview->GetSelection() : wxNOT_FOUND;
    values.SetText("ID_PREVIEW", page == wxNOT_FOUND ? wxString() : preview->GetPageText(page));
}

bool COptionsPageThemes::DisplayTheme(const wxString& theme) {
    wxString name;
    wxString author;
    wxString mail;
    // Fails before any label or page is changed, so the previous preview stays in place.
    if (!CThemeProvider::GetThemeInfo(theme, name, author, mail) || name.empty())
        return false;
    if (author.empty())
        author = _("N/a");
    if (mail.empty())
        mail = _("N/a");
    auto* authorLabel = dynamic_cast<wxStaticText*>(FindControl("ID_AUTHOR"));
    auto* mailLabel = dynamic_cast<wxStaticText*>(FindControl("ID_EMAIL"));
    if (authorLabel)
        authorLabel->SetLabel(author);
    if (mailLabel)
        mailLabel->SetLabel(mail);

    auto* preview = dynamic_cast<wxNotebook*>(FindControl("ID_PREVIEW"));
    // The size has to be remembered before the pages are deleted. At the first display no page is
    // selected, so the stored icon size is used; afterwards the user's current page carries over
    // to the next theme.
    const int page = preview->GetSelection();
    const wxString remembered =
        page == wxNOT_FOUND ? m_options->GetOptionText(OPTION_THEME_ICONSIZE) : preview->GetPageText(page);
    preview->DeleteAllPages();
    for (const wxString& size : CThemeProvider::GetThemeSizes(theme)) {
        int width = 0;
        int height = 0;
        // A size name that does not parse gets no page.
        if (!CThemesPageLogic::ParseIconSize(size, width, height))
            continue;
        // The notebook is the parent of the panel and the panel that of its contents, so deleting
        // the pages destroys them all.
        wxPanel* panel =
            new wxPanel(preview, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, L"panel");
        wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
        panel->SetSizer(sizer);
        sizer->Add(new wxStaticText(panel, wxID_ANY, _("Preview:"), wxDefaultPosition, wxDefaultSize, 0, L"staticText"),
                   0, wxLEFT | wxRIGHT | wxTOP, 5);
        CIconPreview* icons =
            new CIconPreview(panel, CThemeProvider::GetThemeIcons(theme, wxSize(width, height)), wxSize(width, height));
        sizer->Add(icons, 1, wxEXPAND | wxALL, 5);
        // The page label is the size name itself, which both ReadExtra and the remembered size
        // rely on.
        preview->AddPage(panel, size, size == remembered);
    }
    return authorLabel && mailLabel;
}

CIconPreview::CIconPreview(wxWindow* parent, const std::vector<wxBitmap>& icons, const wxSize& iconSize)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_STATIC, L"panel"),
      m_icons(icons), m_iconSize(iconSize) {
    Bind(wxEVT_PAINT, &CIconPreview::OnPaint, this);
}

void CIconPreview::OnPaint(wxPaintEvent&) {
    const int w = m_iconSize.x;
    const int h = m_iconSize.y;
    // Laid out once, at the first paint, because the grid depends on the client size the notebook
    // has given the window by then.
    if (!m_laidOut) {
        m_laidOut = true;
        m_grid = CIconGrid::Compute(static_cast<int>(m_icons.size()), w, h, GetClientSize(),
                                    wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this));
        SetVirtualSize(m_grid.virtualSize);
        SetMinSize(wxDefaultSize);
        // One scroll step is one row, 37 pixels for icons 32 high; the horizontal rate of 0 rules
        // out sideways scrolling.
        if (!m_icons.empty())
            SetScrollRate(0, h + 5);
    }
    wxPaintDC dc(this);
    // Shifts the origin by the scroll position, so the loop below can draw in unscrolled
    // coordinates.
    PrepareDC(dc);
    // Read again after the layout, since setting the virtual size may have brought up a scroll bar
    // and narrowed the client area.
    const wxSize client = GetClientSize();
    if (m_icons.empty()) {
        dc.SetFont(GetFont());
        const wxString text = _("No images available");
        const wxSize extent = dc.GetTextExtent(text);
        dc.DrawText(text, (client.x - extent.x) / 2, (client.y - extent.y) / 2);
        return;
    }
    int x = 5;
    int y = 5;
    for (const wxBitmap& icon : m_icons) {
        dc.DrawBitmap(icon, x, y, true);
        x += w + m_grid.extraGap + 5;
        // Wraps when the next icon would not fit. With 16 pixel icons, no extra gap and a width of
        // 100, x runs 5, 26, 47, 68; at 89 the sum is 109, so the next row starts at x 5 and y 26.
        // The test follows the drawing, so a row holds at least one icon.
        if (x + w + 4 >= client.x) {
            x = 5;
            y += h + 5;
        }
    }
}
