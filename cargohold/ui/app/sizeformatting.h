#ifndef CARGOHOLD_UI_SIZEFORMATTING_H
#define CARGOHOLD_UI_SIZEFORMATTING_H

#include <wx/string.h>

#include <cstdint>

// Byte counts for the windows: the engine's CSizeFormatter with the options store as its settings (the
// table defaults, with the store's fixed answers, while there is no store). GUI thread only.

// Format, separator and decimal places from "Size format", "Size thousands separator", "Size decimal places".
wxString FormatSize(std::int64_t size, bool addBytesSuffix = false);
wxString FormatSizeExplicit(std::int64_t size, bool addBytesSuffix, int format, bool thousandsSeparator,
                            int numDecimalPlaces);
// A value already in the unit of that power.
wxString FormatSizeInUnit(std::int64_t value, int power, int base = 1024);
wxString GetSizeUnitSymbol(int power, int base = 1024);
wxString GetSizeUnitSymbolForFormat(int power, int format);
// Digits grouped when "Size thousands separator" is on and thousandsSeparator, when given, agrees.
wxString FormatThousands(std::int64_t number, const bool* thousandsSeparator = nullptr);

#endif
