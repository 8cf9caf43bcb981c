#ifndef CARGOHOLD_UI_WINDOWSTATETEXT_H
#define CARGOHOLD_UI_WINDOWSTATETEXT_H

#include <wx/string.h>

#include <array>
#include <optional>

// The texts of the options that keep window placement ("Window position and size" and the dialogs' own) and
// the main window's sash positions ("Splitter positions (v2)"). Pure functions; wxBase only.

// The display this client assumes, whatever the real screen is.
struct CDisplayArea {
    int x = 0;
    int y = 0;
    int width = 1000000000;
    int height = 1000000000;
};
CDisplayArea GetDisplayArea();

struct CWindowPlacement {
    bool maximized = false;
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
};

// "M X Y W H " (each number followed by a blank).
wxString FormatWindowPlacement(const CWindowPlacement& placement);
// Five base-10 integers separated by blanks, a positive size; position and size are kept on the display and
// at least 600 by 500, and the window never comes back maximised. Nothing for any other text.
std::optional<CWindowPlacement> ParseWindowPlacement(const wxString& text);

// The six numbers of "Splitter positions (v2)": top and middle sash, the tab's main splitter relative
// position times 1e9, the tab's local and remote sash, the bottom splitter's relative position times 1e9.
using CSplitterPositions = std::array<long long, 6>;
wxString FormatSplitterPositions(const CSplitterPositions& positions);
// At least six tokens, every one a base-10 integer; nothing otherwise.
std::optional<CSplitterPositions> ParseSplitterPositions(const wxString& text);
// A stored relative position as a fraction, or nothing when it lies outside 0 ... 1.
std::optional<double> RelativeFromStored(long long value);
long long RelativeToStored(double fraction);

#endif
