#ifndef CARGOHOLD_UI_FILETYPENAMES_H
#define CARGOHOLD_UI_FILETYPENAMES_H

#include <wx/string.h>

#include <functional>
#include <map>

// The "Filetype" texts of the file lists: "Directory", "File" for names without an extension, else the
// desktop's description of the extension or "ext-file", cached per lower-case extension. GUI thread only.
class CFileTypeNames {
public:
    // Asks the desktop's MIME database; tests give a lookup of their own.
    using Lookup = std::function<wxString(const wxString& extension)>;
    explicit CFileTypeNames(Lookup lookup = Lookup());

    wxString Get(const wxString& name, bool isDirectory);
    std::size_t CacheSize() const { return m_cache.size(); }

    static wxString DesktopDescription(const wxString& extension);

private:
    Lookup m_lookup;
    std::map<wxString, wxString> m_cache;
};

#endif
