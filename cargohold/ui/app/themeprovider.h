#ifndef CARGOHOLD_UI_THEMEPROVIDER_H
#define CARGOHOLD_UI_THEMEPROVIDER_H

#include "app/optionchangeeventhandler.h"

#include <wx/artprov.h>
#include <wx/iconbndl.h>

#include <vector>

// The art provider of the client's own icons ("ART_" ids): the PNG of the id in the current theme's size
// folders, falling back to other sizes and to the resources directory, scaled to the size asked for. Asked
// before the toolkit's providers; re-pushed when option "Theme" changes so the toolkit drops its cache.
// The toolkit's provider stack owns it. GUI thread only.
class CThemeProvider : public wxArtProvider, public COptionChangeEventHandler {
public:
    CThemeProvider();

    static wxString GetThemePath();
    // Icon-size classes 0 small, 1 normal, 2 large: 16, 32 and 48 pixels.
    static wxSize GetIconSize(int iconSizeClass);
    // The window icons of the id: its PNGs in the 16, 32 and 48 pixel folders of the resources directory.
    static wxIconBundle GetIconBundle(const wxArtID& id, const wxArtClient& client = wxART_OTHER);
    static std::vector<wxString> GetThemes();
    static bool GetThemeInfo(const wxString& theme, wxString& name, wxString& author, wxString& mail);
    static std::vector<wxString> GetThemeSizes(const wxString& theme);
    // Previews of a theme at a size, "_disabled.png" files left out.
    static std::vector<wxBitmap> GetThemeIcons(const wxString& theme, const wxSize& size);

protected:
    wxBitmap CreateBitmap(const wxArtID& id, const wxArtClient& client, const wxSize& size) override;
    void OnOptionChanged(unsigned int option) override;

private:
    wxString m_themePath;
};

#endif
