/*
 * Locates themes and their images below the resources directory and reads the details in each
 * "theme.xml". Directory arguments must end in "/", since paths are formed by plain joining.
 * GetThemes returns names that already end in "/" and can go straight to GetThemePath. The two
 * readers of theme details share LoadThemeElement and must free the document behind it.
 */
#include "app/themefiles.h"

#include "app/xmlfunctions.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <memory>

namespace {

// Must stay in descending order, as GetSearchDirs walks it in both directions.
const int standardSizes[] = {48, 32, 24, 20, 16};

wxString SizeFolder(int width, int height) {
    return wxString::Format(L"%dx%d/", width, height);
}

// The "Theme" element of a theme's "theme.xml"; the caller owns root's document.
TiXmlElement* LoadThemeElement(const wxString& themeDir, TiXmlElement*& root) {
    root = nullptr;
    const wxString path = themeDir + L"theme.xml";
    if (!wxFileName::FileExists(path))
        return nullptr;
    // From here root may be set even though the result is null, when the file has no "Theme"
    // element.
    root = XmlOpenRootElement(path, false);
    if (!root)
        return nullptr;
    return root->FirstChildElement("Theme");
}

} // namespace

// "ART_FOLDERCLOSED" becomes "folderclosed.png"; an id without the prefix gives an empty name.
// Only A to Z are lowered, so the file name does not depend on the locale.
wxString CThemeFiles::FileNameForArtId(const wxString& artId) {
    if (!artId.StartsWith(L"ART_"))
        return wxString();
    wxString name = artId.Mid(4);
    for (size_t i = 0; i < name.length(); ++i) {
        const wxUniChar c = name[i];
        if (c >= L'A' && c <= L'Z')
            name[i] = wxUniChar(c.GetValue() - L'A' + L'a');
    }
    return name + L".png";
}

// The wanted size comes first, then larger ones going up, then smaller ones going down: 24 gives
// 24, 32, 48, 20, 16. The theme's folders all precede those of the resources directory, so a theme
// image of another size beats a general one of the exact size.
std::vector<wxString> CThemeFiles::GetSearchDirs(const wxString& themePath, const wxString& resourcesDir, int size) {
    std::vector<int> sizes;
    for (auto it = std::rbegin(standardSizes); it != std::rend(standardSizes); ++it)
        if (*it > size)
            sizes.push_back(*it);
    for (int s : standardSizes)
        if (s < size)
            sizes.push_back(s);
    sizes.insert(sizes.begin(), size);

    std::vector<wxString> dirs;
    for (const wxString& base : {themePath, resourcesDir})
        for (int s : sizes)
            dirs.push_back(base + SizeFolder(s, s));
    return dirs;
}

// An empty or missing theme falls back to "opencrystal/", and without that to the resources
// directory itself.
wxString CThemeFiles::GetThemePath(const wxString& resourcesDir, const wxString& theme) {
    if (!theme.empty() && wxFileName::FileExists(resourcesDir + theme + L"theme.xml"))
        return resourcesDir + theme;
    if (wxFileName::FileExists(resourcesDir + L"opencrystal/theme.xml"))
        return resourcesDir + L"opencrystal/";
    return resourcesDir;
}

std::vector<wxString> CThemeFiles::GetThemes(const wxString& resourcesDir) {
    std::vector<wxString> themes;
    // The empty name stands for a theme lying directly in the resources directory.
    if (wxFileName::FileExists(resourcesDir + L"theme.xml"))
        themes.push_back(wxString());
    // Keeps a missing resources directory from raising a log message; the list so far is returned.
    wxLogNull noLog;
    wxDir dir(resourcesDir);
    if (!dir.IsOpened())
        return themes;
    wxString name;
    for (bool more = dir.GetFirst(&name, wxString(), wxDIR_DIRS); more; more = dir.GetNext(&name))
        if (wxFileName::FileExists(resourcesDir + name + L"/theme.xml"))
            themes.push_back(name + L"/");
    return themes;
}

// Leaves the three texts untouched when it returns false.
bool CThemeFiles::GetThemeInfo(const wxString& themeDir, wxString& name, wxString& author, wxString& mail) {
    TiXmlElement* root = nullptr;
    TiXmlElement* theme = LoadThemeElement(themeDir, root);
    // Taken before theme is tested, because the document needs freeing even without a "Theme"
    // element. It must also outlive theme, which points into it.
    std::unique_ptr<TiXmlDocument> owner(root ? root->GetDocument() : nullptr);
    if (!theme)
        return false;
    name = XmlGetChildText(theme, "Name");
    author = XmlGetChildText(theme, "Author");
    mail = XmlGetChildText(theme, "Mail");
    return true;
}

std::vector<wxString> CThemeFiles::GetThemeSizes(const wxString& themeDir) {
    std::vector<wxString> sizes;
    TiXmlElement* root = nullptr;
    TiXmlElement* theme = LoadThemeElement(themeDir, root);
    std::unique_ptr<TiXmlDocument> owner(root ? root->GetDocument() : nullptr);
    if (!theme)
        return sizes;
    for (TiXmlElement* size = theme->FirstChildElement("size"); size; size = size->NextSiblingElement("size")) {
        const wxString text = XmlGetElementText(size);
        if (!text.empty())
            sizes.push_back(text);
    }
    return sizes;
}

// Only the width picks the substitute: a missing 24x24 folder leads to "32x32/". The result is
// empty when the substitute is missing too.
wxString CThemeFiles::GetPreviewDir(const wxString& themeDir, int width, int height) {
    wxString dir = themeDir + SizeFolder(width, height);
    if (!wxFileName::DirExists(dir)) {
        if (width > 32)
            dir = themeDir + L"48x48/";
        else if (width > 16)
            dir = themeDir + L"32x32/";
        else
            dir = themeDir + L"16x16/";
    }
    return wxFileName::DirExists(dir) ? dir : wxString();
}
