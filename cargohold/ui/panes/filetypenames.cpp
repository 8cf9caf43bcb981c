/*
 * Finds a type text by checking for a directory, then for an extension, then the cache, and asks
 * the lookup last.
 */
#include "panes/filetypenames.h"

#include <wx/intl.h>
#include <wx/mimetype.h>

#include <memory>

CFileTypeNames::CFileTypeNames(Lookup lookup) : m_lookup(lookup ? std::move(lookup) : Lookup(&DesktopDescription)) {}

wxString CFileTypeNames::DesktopDescription(const wxString& extension) {
    if (!wxTheMimeTypesManager)
        return wxString();
    // The caller owns the returned object, which may be null for an unknown extension.
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
    wxString description;
    if (type && type->GetDescription(&description))
        return description;
    return wxString();
}

wxString CFileTypeNames::Get(const wxString& name, bool isDirectory) {
    if (isDirectory)
        return _("Directory");
    const int dot = name.Find('.', true);
    // ".profile" and "notes." both count as having no extension; "a.tar.gz" has "gz".
    if (dot <= 0 || dot == static_cast<int>(name.length()) - 1)
        return _("File");
    const wxString extension = name.Mid(dot + 1);
    const wxString key = extension.Lower();
    const auto found = m_cache.find(key);
    if (found != m_cache.end())
        return found->second;
    wxString text = m_lookup(extension);
    // The cached text keeps the first spelling met: after "JPG-file", a name ending in "jpg" gets
    // the same text.
    if (text.empty())
        text = extension + L"-" + _("file");
    m_cache.emplace(key, text);
    return text;
}
