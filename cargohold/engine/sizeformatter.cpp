/*
 * Renders byte counts either as a plain number with optional grouping or as a value divided down
 * to a unit and rounded up. The short Format reads the settings and calls the long one, which
 * leaves the plain form to FormatNumber and builds the scaled form itself. Separators and unit
 * letter are kept in statics, so a later change of locale does not alter them.
 */
#include "sizeformatter.h"

#include <wx/intl.h>

#include <cmath>
#include <langinfo.h>

namespace {

const wxChar prefixes[] = {' ', 'K', 'M', 'G', 'T', 'P', 'E'};

struct Separators {
    bool known = false;
    wxString thousands;
    wxString radix;
};

// The lookup happens once. A radix that is missing or cannot be converted becomes a point, while
// an empty thousands separator stays empty and turns grouping off.
Separators& GetSeparators() {
    static Separators separators;
    if (!separators.known) {
        separators.known = true;
        const char* thousands = nl_langinfo(THOUSEP);
        if (thousands && *thousands)
            separators.thousands = wxString(thousands, wxConvLibc);
        const char* radix = nl_langinfo(RADIXCHAR);
        separators.radix = (radix && *radix) ? wxString(radix, wxConvLibc) : wxString(wxT("."));
        if (separators.radix.empty())
            separators.radix = wxT(".");
    }
    return separators;
}

// The translators' hint is part of the message, so only the first character is kept.
const wxString& UnitLetter() {
    static const wxString letter =
        wxString(wxGetTranslation(wxTRANSLATE(L"B <Unit symbol for bytes. Only translate first letter>"))).Left(1);
    return letter;
}

} // namespace

wxString CSizeFormatter::GetThousandsSeparator() {
    return GetSeparators().thousands;
}

wxString CSizeFormatter::GetRadixSeparator() {
    return GetSeparators().radix;
}

// GetSeparators runs first and marks the values as known, so no later lookup overwrites the ones
// set here.
void CSizeFormatter::OverrideSeparators(const wxString& thousands, const wxString& radix) {
    Separators& separators = GetSeparators();
    separators.thousands = thousands;
    separators.radix = radix.empty() ? wxString(wxT(".")) : radix;
}

wxString CSizeFormatter::FormatNumber(const COptionsBase& options, std::int64_t size, const bool* thousandsSeparator) {
    wxString digits = wxString::Format(wxT("%lld"), static_cast<long long>(size));
    const wxString sep = GetThousandsSeparator();
    if ((thousandsSeparator && !*thousandsSeparator) || !options.GetOptionNumber(OPTION_SIZE_USETHOUSANDSEP) ||
        sep.empty() || digits.length() <= 3)
        return digits;

    // The first group takes one to three digits so that the rest splits into threes: for 1234567
    // it is one digit, giving 1, 234 and 567.
    size_t first = (digits.length() - 1) % 3 + 1;
    wxString grouped = digits.Left(first);
    for (size_t pos = first; pos < digits.length(); pos += 3)
        grouped += sep + digits.Mid(pos, 3);
    return grouped;
}

wxString CSizeFormatter::Format(const COptionsBase& options, std::int64_t size, bool addBytesSuffix) {
    return Format(options, size, addBytesSuffix, options.GetOptionNumber(OPTION_SIZE_FORMAT),
                  options.GetOptionNumber(OPTION_SIZE_USETHOUSANDSEP) != 0,
                  options.GetOptionNumber(OPTION_SIZE_DECIMALPLACES));
}

// addBytesSuffix and thousandsSeparator matter only in the plain form; a scaled value carries its
// unit in any case and is not grouped.
wxString CSizeFormatter::Format(const COptionsBase& options, std::int64_t size, bool addBytesSuffix, int format,
                                bool thousandsSeparator, int numDecimalPlaces) {
    if (format <= bytes || format >= formats_count) {
        wxString number = FormatNumber(options, size, &thousandsSeparator);
        if (!addBytesSuffix)
            return number;
        // Plural rules see only the last nine digits of large counts (plus a fixed billion).
        std::int64_t count = size > 1000000000 ? (size % 1000000000) + 1000000000 : size;
        // The reduced count stays below two billion and so fits an unsigned int: 5000000001
        // becomes 1000000001.
        return wxString::Format(wxPLURAL("%s byte", "%s bytes", static_cast<unsigned int>(count)), number);
    }

    const std::int64_t divisor = format == si1000 ? 1000 : 1024;
    std::int64_t value = size;
    int power = 0;
    std::int64_t remainder = 0;
    bool someRemainder = false;
    // A value equal to the divisor is not divided again, so 1048576 in base 1024 stops at 1024
    // with power 1. remainder belongs to the last division; someRemainder records that an earlier
    // one left something.
    if (size > divisor) {
        while (true) {
            std::int64_t quotient = value / divisor;
            ++power;
            remainder = value - quotient * divisor;
            if (power >= 6 || quotient <= divisor) {
                value = quotient;
                break;
            }
            if (remainder)
                someRemainder = true;
            value = quotient;
        }
    }

    wxString places;
    if (!numDecimalPlaces) {
        // Scaled values are never rounded down.
        if (remainder || someRemainder)
            ++value;
    } else if (power > 0) {
        int digits = 0;
        int maximum = 9;
        if (divisor == 1024) {
            // 1500 bytes leave remainder 476, which rounds up to 465 thousandths and is shown as
            // 1.465, 1.47 or 1.5 depending on the places.
            std::int64_t thousandths =
                static_cast<std::int64_t>(std::ceil((remainder + (someRemainder ? 1 : 0)) * 1000.0 * 0.0009765625));
            if (numDecimalPlaces == 2) {
                digits = static_cast<int>(thousandths / 10 + (thousandths % 10 ? 1 : 0));
                maximum = 99;
            } else if (numDecimalPlaces == 3) {
                digits = static_cast<int>(thousandths);
                maximum = 999;
            } else
                digits = static_cast<int>(thousandths / 100 + (thousandths % 100 ? 1 : 0));
        } else {
            // In base 1000 the remainder is thousandths already: 1234567 ends with value 1,
            // remainder 234 and someRemainder set, so two places give 24.
            if (numDecimalPlaces == 2) {
                digits = static_cast<int>(remainder / 10 + ((remainder % 10 || someRemainder) ? 1 : 0));
                maximum = 99;
            } else if (numDecimalPlaces == 3) {
                digits = static_cast<int>(remainder + (someRemainder ? 1 : 0));
                maximum = 999;
            } else
                digits = static_cast<int>(remainder / 100 + ((remainder % 100 || someRemainder) ? 1 : 0));
        }
        // Rounding up can overflow the decimals: 2047 bytes in base 1024 give 1000 thousandths,
        // hence 10 tenths, which carry into 2.0.
        if (digits > maximum) {
            ++value;
            digits = 0;
        }
        // Padding keeps 5 hundredths as 05; without it they would read as 5 tenths.
        size_t width = numDecimalPlaces == 2 ? 2 : (numDecimalPlaces == 3 ? 3 : 1);
        places = wxString::Format(wxT("%d"), digits);
        if (places.length() < width)
            places = wxString(wxT('0'), width - places.length()) + places;
    }

    wxString text = wxString::Format(wxT("%lld"), static_cast<long long>(value));
    if (!places.empty())
        text += GetRadixSeparator() + places;
    text += wxT(" ");
    if (power > 0) {
        text += prefixes[power];
        if (format == iec)
            text += wxT("i");
    }
    text += UnitLetter();
    return text;
}

wxString CSizeFormatter::GetUnitWithBase(const COptionsBase& options, int power, int format) {
    if (format == formats_count)
        format = options.GetOptionNumber(OPTION_SIZE_FORMAT);
    wxString unit;
    // Powers outside 1 to 6 yield the bare letter, which also keeps the index inside prefixes.
    if (power > 0 && power <= 6) {
        unit = prefixes[power];
        if (format == bytes || format == iec)
            unit += wxT("i");
    }
    return unit + UnitLetter();
}

// Any base but 1000 counts as 1024, and iec applies unless the setting is si1024: with the setting
// si1000, base 1024 and power 2 still give the iec form.
wxString CSizeFormatter::GetUnit(const COptionsBase& options, int power, int base) {
    int format = iec;
    if (base == 1000)
        format = si1000;
    else if (options.GetOptionNumber(OPTION_SIZE_FORMAT) == si1024)
        format = si1024;
    return GetUnitWithBase(options, power, format);
}

wxString CSizeFormatter::FormatUnit(const COptionsBase& options, std::int64_t value, int power, int base) {
    return wxString::Format(wxT("%s %s"), FormatNumber(options, value), GetUnit(options, power, base));
}
