/*
 * Converts window placements, sash positions and relative splitter positions to and from the text
 * and integers kept in options. Both parsers go through ParseNumbers and then check the count, so
 * a malformed text gives nothing instead of a half-filled result. A placement is also corrected to
 * the assumed display before it is returned.
 */
#include "app/windowstatetext.h"

#include <wx/tokenzr.h>

#include <algorithm>
#include <vector>

namespace {

std::optional<std::vector<long long>> ParseNumbers(const wxString& text) {
    std::vector<long long> numbers;
    // Strtok mode drops empty tokens, so repeated blanks and the trailing blank that
    // FormatWindowPlacement writes do no harm. An empty text gives an empty list, which the
    // callers' count checks reject.
    wxStringTokenizer tokens(text, L" ", wxTOKEN_STRTOK);
    while (tokens.HasMoreTokens()) {
        wxLongLong_t value = 0;
        if (!tokens.GetNextToken().ToLongLong(&value, 10))
            return std::nullopt;
        numbers.push_back(value);
    }
    return numbers;
}

constexpr long long relativeScale = 1000000000;

} // namespace

CDisplayArea GetDisplayArea() { return CDisplayArea(); }

wxString FormatWindowPlacement(const CWindowPlacement& placement) {
    return wxString::Format(L"%d ", placement.maximized ? 1 : 0) +
           wxString::Format(L"%d %d ", placement.x, placement.y) +
           wxString::Format(L"%d %d ", placement.width, placement.height);
}

std::optional<CWindowPlacement> ParseWindowPlacement(const wxString& text) {
    const auto numbers = ParseNumbers(text);
    if (!numbers || numbers->size() != 5)
        return std::nullopt;
    // The order is flag, x, y, width, height. The flag must be a number, but its value has no
    // effect. For example "1 -700 -600 400 300" is first raised to 600 by 500; then -700 + 600 =
    // -100 moves x to 0 and -600 + 500 = -100 moves y to 30.
    const auto& v = *numbers;
    if (v[3] <= 0 || v[4] <= 0)
        return std::nullopt;
    const CDisplayArea display = GetDisplayArea();
    const long long maxX = display.width - 31;
    const long long maxY = display.height - 31;
    long long x = std::min(v[1], maxX);
    long long y = std::min(v[2], maxY);
    long long width = std::max<long long>(v[3], 600);
    long long height = std::clamp<long long>(v[4], 500, display.height - 101);
    if (x + width > maxX)
        width = maxX;
    // With its right edge at 29 or less, too little of the window would be left on the display to
    // take hold of.
    if (x + width <= 29)
        x = 0;
    if (y + height <= 29)
        y = 30;
    // A far-left position with a huge width passed the check above; keep the width a screen's worth.
    width = std::min(width, maxX);
    CWindowPlacement placement;
    placement.maximized = false;
    placement.x = static_cast<int>(x);
    placement.y = static_cast<int>(y);
    placement.width = static_cast<int>(width);
    placement.height = static_cast<int>(height);
    return placement;
}

wxString FormatSplitterPositions(const CSplitterPositions& positions) {
    wxString text;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (i)
            text += L" ";
        text += wxString::Format(L"%lld", positions[i]);
    }
    return text;
}

std::optional<CSplitterPositions> ParseSplitterPositions(const wxString& text) {
    const auto numbers = ParseNumbers(text);
    // Further numbers after the sixth are accepted and ignored.
    if (!numbers || numbers->size() < 6)
        return std::nullopt;
    CSplitterPositions positions;
    std::copy_n(numbers->begin(), positions.size(), positions.begin());
    return positions;
}

std::optional<double> RelativeFromStored(long long value) {
    // Both ends are allowed: 0 gives 0.0 and 1000000000 gives 1.0.
    if (value < 0 || value > relativeScale)
        return std::nullopt;
    return static_cast<double>(value) / relativeScale;
}

// The cast cuts off the remainder instead of rounding; 0.25 is stored as 250000000.
long long RelativeToStored(double fraction) { return static_cast<long long>(fraction * relativeScale); }
