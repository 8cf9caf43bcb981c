#ifndef CARGOHOLD_UI_EDITCOMMAND_H
#define CARGOHOLD_UI_EDITCOMMAND_H

#include <wx/string.h>

// Command lines of outside editors and file-type associations, as the settings and the file panes read them.
// They are only split and checked here; the program is run from an argument vector, never through a shell.

// Splits a command line into its program (quotes, single or double, removed; a quote written twice inside
// quotes is one) and the arguments after the first unquoted blank, leading white space removed. False, with
// command unchanged and args empty, when a quote is left open.
bool SplitQuotedCommand(wxString& command, wxString& args);

// Whether the path names an existing regular file, links followed; relative to the working directory, never
// searched in PATH.
bool EditorProgramExists(const wxString& program);

// The text a browsed program path goes into a command line as: in double quotes (a double quote inside
// written twice) when it holds a blank or a quote, else unchanged.
wxString QuoteProgramPath(const wxString& path);

#endif
