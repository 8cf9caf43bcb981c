#ifndef CARGOHOLD_UI_TESTS_WXSTRINGPRINTER_H
#define CARGOHOLD_UI_TESTS_WXSTRINGPRINTER_H

// Readable texts in failure messages: a wxString as its UTF-8 text in quotes. Found by GoogleTest beside
// wxString, in the global namespace.

#include <wx/string.h>

#include <ostream>

inline void PrintTo(const wxString& text, std::ostream* os) {
    *os << '"' << text.ToStdString(wxConvUTF8) << '"';
}

#endif
