#ifndef CARGOHOLD_ENGINE_SIZEFORMATTER_H
#define CARGOHOLD_ENGINE_SIZEFORMATTER_H

#include "optionsbase.h"

#include <wx/string.h>

#include <cstdint>

// Turns byte counts into the texts users read: grouped plain numbers ("%s bytes") or values scaled to a unit.
// All static; the format, separator and decimal-place settings come from the options. GUI thread only.
class CSizeFormatter {
public:
    enum SizeFormat {
        bytes = 0,
        iec = 1,          // base 1024, "KiB"
        si1024 = 2,       // base 1024, "KB"
        si1000 = 3,       // base 1000, "KB"
        formats_count = 4 // as a format argument of GetUnitWithBase: the "Size format" setting
    };

    static wxString Format(const COptionsBase& options, std::int64_t size, bool addBytesSuffix, int format,
                           bool thousandsSeparator, int numDecimalPlaces);
    static wxString Format(const COptionsBase& options, std::int64_t size, bool addBytesSuffix = false);

    // Groups digits when "Size thousands separator" is on and the flag, if given, does not refuse it.
    static wxString FormatNumber(const COptionsBase& options, std::int64_t size,
                                 const bool* thousandsSeparator = nullptr);

    static wxString GetUnitWithBase(const COptionsBase& options, int power, int format);
    static wxString GetUnit(const COptionsBase& options, int power, int base = 1024);
    // A value already expressed in the unit of that power, not scaled.
    static wxString FormatUnit(const COptionsBase& options, std::int64_t value, int power, int base = 1024);

    // The locale's separators, worked out on first use and kept.
    static wxString GetThousandsSeparator();
    static wxString GetRadixSeparator();
    // Replaces both separators, for tests and for a GUI that follows a language of its own.
    static void OverrideSeparators(const wxString& thousands, const wxString& radix);
};

#endif
