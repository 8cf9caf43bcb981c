#ifndef CARGOHOLD_UI_THEMEFILES_H
#define CARGOHOLD_UI_THEMEFILES_H

#include <wx/string.h>

#include <vector>

// The icon themes below the resources directory, as files: which folders an icon of a size is looked for
// in, which theme is used, and what each theme's "theme.xml" declares. The art provider (themeprovider.h)
// loads the images. GUI thread.
class CThemeFiles {
public:
    // "ART_FOLDERCLOSED" is looked up as "folderclosed.png"; empty for an id without the prefix.
    static wxString FileNameForArtId(const wxString& artId);

    // Size folders for an icon of width size: that size, the larger standard sizes ascending, the smaller
    // ones descending; every folder below the theme path first, then the same below the resources directory.
    static std::vector<wxString> GetSearchDirs(const wxString& themePath, const wxString& resourcesDir, int size);

    // resourcesDir + theme when that holds "theme.xml"; else resourcesDir + "opencrystal/" when that does;
    // else resourcesDir itself. resourcesDir ends with a separator.
    static wxString GetThemePath(const wxString& resourcesDir, const wxString& theme);

    // The themes to offer, relative to the resources directory: "" when it holds "theme.xml" itself, then
    // each subdirectory that does, with a trailing slash.
    static std::vector<wxString> GetThemes(const wxString& resourcesDir);
    static bool GetThemeInfo(const wxString& themeDir, wxString& name, wxString& author, wxString& mail);
    static std::vector<wxString> GetThemeSizes(const wxString& themeDir);
    // The folder whose icons preview the theme at that width, "" when it does not exist.
    static wxString GetPreviewDir(const wxString& themeDir, int width, int height);
};

#endif
