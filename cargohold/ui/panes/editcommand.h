#ifndef CARGOHOLD_UI_EDITCOMMAND_H
#define CARGOHOLD_UI_EDITCOMMAND_H

#include <wx/string.h>

#include <vector>

class wxProcess;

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

// Makes a program an absolute path: one beginning with "/" stays; any other is searched in the absolute
// directories of PATH (empty and relative entries are skipped, so nothing runs from the working directory).
// False, program unchanged, when it is not found.
bool ExpandProgramPath(wxString& program);

// Starts argv[0] with exactly these arguments, no shell between, without waiting for it. True when a
// process was started. A given process object is told of the end; it is deleted here when nothing started.
bool LaunchProgram(const std::vector<wxString>& argv, wxProcess* process = nullptr);

// Splits the arguments of a command line into words by the quoting rules of SplitQuotedCommand, each word's
// quotes removed. False when a quote is left open.
bool SplitCommandArguments(const wxString& args, std::vector<wxString>& words);

#endif
