#ifndef CARGOHOLD_UI_TIMEFORMATTER_H
#define CARGOHOLD_UI_TIMEFORMATTER_H

#include <wx/datetime.h>
#include <wx/string.h>

// Dates and times in the form options "Date Format" and "Time Format" choose: "1" for ISO-like forms, "2"
// followed by a custom format, anything else the locale's. The formats are cached and follow option changes.
// GUI thread only; first used after the options store exists.
class CTimeFormatter {
public:
    static wxString FormatDateTime(const wxDateTime& time);
    static wxString FormatDate(const wxDateTime& time);
};

#endif
