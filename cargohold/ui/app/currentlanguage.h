#ifndef CARGOHOLD_UI_CURRENTLANGUAGE_H
#define CARGOHOLD_UI_CURRENTLANGUAGE_H

#include <wx/string.h>

// The interface language the client runs in: the toolkit's current locale, which the application sets at
// start-up. GUI thread.

// The canonical name of the current locale's language ("zh_CN"), empty when there is no locale.
wxString GetCurrentLanguageCode();
// Its toolkit language id; the id of English when there is no locale.
int GetCurrentLanguage();

// Chinese and Japanese texts wrap between characters rather than at blanks.
bool IsCharacterWrapLanguage(const wxString& code);
bool IsChineseLanguage(const wxString& code);

#endif
