/*
 * Passes the windows' size formatting calls to CSizeFormatter. The settings object is looked up
 * afresh on each call, so formatting works both before and after the options store exists.
 */
#include "app/sizeformatting.h"

#include "app/options.h"
#include "memoryoptions.h"
#include "sizeformatter.h"

namespace {

const COptionsBase& Settings() {
    if (COptions* options = COptions::Instance())
        return *options;
    // Built on first use and kept until the program ends, so the returned reference stays valid.
    // The reference to the store above holds only as long as the store, so don't keep it beyond
    // one call.
    static const CMemoryOptions defaults(true);
    return defaults;
}

} // namespace

wxString FormatSize(std::int64_t size, bool addBytesSuffix) {
    return CSizeFormatter::Format(Settings(), size, addBytesSuffix);
}

wxString FormatSizeExplicit(std::int64_t size, bool addBytesSuffix, int format, bool thousandsSeparator,
                            int numDecimalPlaces) {
    return CSizeFormatter::Format(Settings(), size, addBytesSuffix, format, thousandsSeparator, numDecimalPlaces);
}

wxString FormatSizeInUnit(std::int64_t value, int power, int base) {
    return CSizeFormatter::FormatUnit(Settings(), value, power, base);
}

wxString GetSizeUnitSymbol(int power, int base) {
    return CSizeFormatter::GetUnit(Settings(), power, base);
}

wxString GetSizeUnitSymbolForFormat(int power, int format) {
    return CSizeFormatter::GetUnitWithBase(Settings(), power, format);
}

wxString FormatThousands(std::int64_t number, const bool* thousandsSeparator) {
    return CSizeFormatter::FormatNumber(Settings(), number, thousandsSeparator);
}
