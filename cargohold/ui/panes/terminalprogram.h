#ifndef CARGOHOLD_UI_TERMINALPROGRAM_H
#define CARGOHOLD_UI_TERMINALPROGRAM_H

#include <wx/string.h>

#include <vector>

// Whether a program draws no window of its own and needs a terminal to be seen: a console program known by
// its name (the name as called or the file a link leads to), or one whose desktop entry in the "applications"
// folder of one of dataDirs says Terminal=true. program: an absolute path or a bare name.
bool IsTerminalProgram(const wxString& program, const std::vector<wxString>& dataDirs);

// The desktop's data folders, most important first: $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS
// (or /usr/local/share and /usr/share).
std::vector<wxString> DesktopDataDirs();

#endif
