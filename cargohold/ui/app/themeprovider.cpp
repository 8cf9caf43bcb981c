/*
 * Serves the toolkit's bitmap requests from PNG files and answers questions about the installed
 * themes. Constructing the provider puts it on the toolkit's stack and signs it up for changes of
 * the theme option. From then on CreateBitmap searches the folders that follow from m_themePath,
 * which the constructor and OnOptionChanged keep in step with the option. The static functions do
 * without that state: they turn a theme name into a path below the resources directory and hand it
 * to CThemeFiles.
 */
#include "app/themeprovider.h"

#include "app/options.h"
#include "app/startupdirs.h"
#include "app/themefiles.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>

CThemeProvider::CThemeProvider() {
    wxArtProvider::Push(this);
    m_themePath = GetThemePath();
    RegisterOption(OPTION_THEME);
}

wxString CThemeProvider::GetThemePath() {
    COptions* options = COptions::Instance();
    // The fallback name matters only when the options store does not exist yet; CThemeFiles still
    // checks that the theme is there.
    const wxString theme = options ? options->GetOptionText(OPTION_THEME) : wxString(L"opencrystal/");
    return CThemeFiles::GetThemePath(CStartupDirs::GetResourcesDir(), theme);
}

wxBitmap CThemeProvider::CreateBitmap(const wxArtID& id, const wxArtClient&, const wxSize& size) {
    const wxString file = CThemeFiles::FileNameForArtId(id);
    if (file.empty())
        return wxNullBitmap;
    wxLogNull noLog;
    for (const wxString& dir : CThemeFiles::GetSearchDirs(m_themePath, CStartupDirs::GetResourcesDir(), size.x)) {
        const wxString path = dir + file;
        if (!wxFileName::FileExists(path))
            continue;
        wxImage image(path, wxBITMAP_TYPE_PNG);
        // A file that exists but does not decode is passed over, so the next folder in the search
        // order still gets its chance.
        if (!image.IsOk())
            continue;
        // Turns the mask into an alpha channel before scaling, so that smooth scaling can blend
        // the edges instead of mixing the mask colour into them.
        if (image.HasMask() && !image.HasAlpha())
            image.InitAlpha();
        // A size with -1 in either direction means no particular size was asked for, and the image
        // keeps its own.
        if (size.x != -1 && size.y != -1)
            image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
        return wxBitmap(image);
    }
    return wxNullBitmap;
}

void CThemeProvider::OnOptionChanged(unsigned int option) {
    if (option != OPTION_THEME)
        return;
    m_themePath = GetThemePath();
    // Removing and pushing again empties the toolkit's bitmap cache and keeps this provider first.
    wxArtProvider::Remove(this);
    // The new path is already set here, so bitmaps requested after the cache is emptied come from
    // the new theme.
    wxArtProvider::Push(this);
}

wxSize CThemeProvider::GetIconSize(int iconSizeClass) {
    switch (iconSizeClass) {
    case 1:
        return wxSize(32, 32);
    case 2:
        return wxSize(48, 48);
    default:
        return wxSize(16, 16);
    }
}

wxIconBundle CThemeProvider::GetIconBundle(const wxArtID& id, const wxArtClient&) {
    wxIconBundle bundle;
    const wxString file = CThemeFiles::FileNameForArtId(id);
    if (file.empty())
        return bundle;
    wxLogNull noLog;
    for (const wchar_t* folder : {L"16x16/", L"32x32/", L"48x48/"}) {
        // Goes straight to the resources directory and ignores m_themePath, so window icons stay
        // the same whichever theme is chosen. A missing size is left out, and the bundle can come
        // back empty.
        const wxString path = CStartupDirs::GetResourcesDir() + folder + file;
        if (!wxFileName::FileExists(path))
            continue;
        wxIcon icon;
        if (icon.LoadFile(path, wxBITMAP_TYPE_PNG))
            bundle.AddIcon(icon);
    }
    return bundle;
}

std::vector<wxString> CThemeProvider::GetThemes() {
    return CThemeFiles::GetThemes(CStartupDirs::GetResourcesDir());
}

bool CThemeProvider::GetThemeInfo(const wxString& theme, wxString& name, wxString& author, wxString& mail) {
    return CThemeFiles::GetThemeInfo(CStartupDirs::GetResourcesDir() + theme, name, author, mail);
}

std::vector<wxString> CThemeProvider::GetThemeSizes(const wxString& theme) {
    return CThemeFiles::GetThemeSizes(CStartupDirs::GetResourcesDir() + theme);
}

std::vector<wxBitmap> CThemeProvider::GetThemeIcons(const wxString& theme, const wxSize& size) {
    std::vector<wxBitmap> icons;
    const wxString dir = CThemeFiles::GetPreviewDir(CStartupDirs::GetResourcesDir() + theme, size.x, size.y);
    if (dir.empty())
        return icons;
    wxLogNull noLog;
    wxDir listing(dir);
    wxString name;
    for (bool more = listing.GetFirst(&name, L"*.png", wxDIR_FILES); more; more = listing.GetNext(&name)) {
        if (name.EndsWith(L"_disabled.png"))
            continue;
        // The size only picked the folder; the images are returned unscaled. The listing gives
        // bare file names, hence the directory in front.
        wxImage image(dir + name, wxBITMAP_TYPE_PNG);
        if (image.IsOk())
            icons.emplace_back(image);
    }
    return icons;
}
