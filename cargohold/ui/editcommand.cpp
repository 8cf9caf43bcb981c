/*
 * Separates the program from its arguments in one pass over a command line, tests a program file,
 * and quotes a path so that splitting it again gives the same path.
 */
#include "editcommand.h"

#include <sys/stat.h>

bool SplitQuotedCommand(wxString& command, wxString& args) {
    args.clear();
    if (command.empty())
        return true;
    wxString program;
    wxUniChar quote = 0;
    const size_t length = command.length();
    for (size_t i = 0; i < length; ++i) {
        const wxUniChar c = command[i];
        if (quote == 0 && (c == L'"' || c == L'\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            // Inside quotes, "a""b" yields a"b: the first of the pair is kept, the second skipped.
            if (i + 1 < length && command[i + 1] == quote) {
                program += c;
                ++i;
            } else
                quote = 0;
        } else if (quote == 0 && c == L' ') {
            // Only a blank ends the program, not a tab; the arguments keep their quotes.
            args = command.Mid(i + 1);
            args.Trim(false);
            command = program;
            return true;
        } else
            program += c;
    }
    // Returning before the assignment leaves command as it came in.
    if (quote != 0)
        return false;
    command = program;
    return true;
}

bool EditorProgramExists(const wxString& program) {
    if (program.empty())
        return false;
    struct stat info;
    return ::stat(program.utf8_str(), &info) == 0 && S_ISREG(info.st_mode);
}

wxString QuoteProgramPath(const wxString& path) {
    if (path.Find(L' ') == wxNOT_FOUND && path.Find(L'"') == wxNOT_FOUND && path.Find(L'\'') == wxNOT_FOUND)
        return path;
    wxString quoted = path;
    quoted.Replace(L"\"", L"\"\"");
    return L"\"" + quoted + L"\"";
}
