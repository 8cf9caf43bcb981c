/*
 * Reads the toolkit's current locale anew on each call and sorts language codes by their first two
 * letters, so "zh_CN" and "zh_TW" both count as Chinese.
 */
#include "app/currentlanguage.h"

#include <wx/intl.h>

wxString GetCurrentLanguageCode() {
    wxLocale* locale = wxGetLocale();
    if (!locale)
        return wxString();
    return locale->GetCanonicalName();
}

int GetCurrentLanguage() {
    wxLocale* locale = wxGetLocale();
    if (!locale)
        return wxLANGUAGE_ENGLISH;
    return locale->GetLanguage();
}

bool IsChineseLanguage(const wxString& code) {
    return code.StartsWith(L"zh");
}

bool IsCharacterWrapLanguage(const wxString& code) {
    return code.StartsWith(L"zh") || code.StartsWith(L"ja");
}
