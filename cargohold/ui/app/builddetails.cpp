/*
 * Reports fixed facts about the build, taken from compiler macros and build configuration
 * constants, and turns version texts into integers that compare in release order. The build date
 * passes through two steps: FormatCompilerDate rewrites the compiler's text as year-month-day, and
 * GetBuildDate parses that form back into a date.
 */
#include "app/builddetails.h"

#include "buildconfig.h"

#include <wx/tokenzr.h>

namespace {

const wchar_t* const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                 L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};

} // namespace

wxString CBuildDetails::GetVersionText() {
    return L"3.5.0";
}

wxString CBuildDetails::FormatCompilerDate(const wxString& compilerDate) {
    wxString date = compilerDate;
    // Repeats until nothing is replaced, because one pass over three blanks still leaves two. "Mar
    // 5 2024" becomes "Mar 5 2024" and ends as "2024-03-05".
    while (date.Replace(L"  ", L" "))
        ;
    const int space = date.Find(L' ');
    if (space == wxNOT_FOUND)
        return date;
    const wxString month = date.Left(space);
    int monthNumber = 0;
    for (int i = 0; i < 12; ++i)
        if (month == months[i])
            monthNumber = i + 1;
    const wxString rest = date.Mid(space + 1);
    const int secondSpace = rest.Find(L' ');
    long day = 0;
    long year = 0;
    // The month must match the table exactly, including case, and day and year must be whole
    // numbers; otherwise the text goes back unconverted.
    if (!monthNumber || secondSpace == wxNOT_FOUND || !rest.Left(secondSpace).ToLong(&day) ||
        !rest.Mid(secondSpace + 1).ToLong(&year))
        return date;
    return wxString::Format(L"%04d-%02d-%02d", static_cast<int>(year), monthNumber, static_cast<int>(day));
}

wxString CBuildDetails::GetBuildDateString() {
    return FormatCompilerDate(wxString(__DATE__));
}

wxString CBuildDetails::GetBuildTimeString() {
    return wxString(__TIME__);
}

wxDateTime CBuildDetails::GetBuildDate() {
    wxDateTime date;
    wxString::const_iterator end;
    const wxString text = GetBuildDateString();
    // The parse has to consume the whole text, so a date with anything behind it counts as
    // invalid. The epoch supplies the fields the format does not name.
    if (!date.ParseFormat(text, L"%Y-%m-%d", wxDateTime(static_cast<time_t>(0)), &end) || end != text.end())
        return wxDateTime();
    return date;
}

wxString CBuildDetails::GetCompiler() {
    return wxString(WH_BUILD_COMPILER);
}

wxString CBuildDetails::GetCompilerFlags() {
    return wxString(WH_BUILD_COMPILER_FLAGS).Trim().Trim(false);
}

wxString CBuildDetails::GetBuildType() {
    return wxString();
}

wxString CBuildDetails::GetBuildSystem() {
    return wxString(WH_BUILD_SYSTEM);
}

wxString CBuildDetails::GetTargetSystem() {
    return GetBuildSystem();
}

bool CBuildDetails::IsUnstable() {
    const wxString version = GetVersionText();
    return version.Find(L"beta") != wxNOT_FOUND || version.Find(L"rc") != wxNOT_FOUND;
}

std::int64_t CBuildDetails::ConvertToVersionNumber(const wxString& version) {
    if (version.empty() || version[0] < '0' || version[0] > '9')
        return -1;
    std::uint64_t accumulator = 0;
    std::uint32_t value = 0;
    int segments = 0;
    for (wxUniChar c : version) {
        if (c >= '0' && c <= '9')
            value = value * 10 + static_cast<std::uint32_t>(c.GetValue() - '0');
        else if (c == '.' || c == '-' || c == 'b') {
            // Each separator closes a number and moves the earlier ones up by a 10-bit field, so a
            // number has to stay below 1024 or it carries into the field above. For "3.5.0" two
            // separators leave 3, 5 and 0 in adjacent fields.
            accumulator = (accumulator + value) << 10;
            value = 0;
            const int before = segments;
            ++segments;
            // A suffix after "-" always lands in the candidate field, however many numbers preceded it.
            if (c == '-' && segments <= 3) {
                accumulator <<= (3 - before) * 10;
                segments = 4;
            }
        }
    }
    // Moves the fields up to their final place: "3.5.0" has two separators, so the shift is 30 and
    // the 3 lands at bit 50. The mask keeps the shift count within 0 to 63.
    const int shift = ((5 - segments) * 10) & 63;
    std::uint64_t result = (accumulator + value) << shift;
    // Empty candidate and beta fields mean a release. In these low 20 bits "3.5.0-beta1" has 1,
    // "3.5.0-rc1" has 1024 and "3.5.0" has 524288, which gives their order.
    if (!(result & 0xfffff))
        result |= 0x80000;
    return static_cast<std::int64_t>(result);
}
