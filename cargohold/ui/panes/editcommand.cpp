/*
 * Splits command lines by one set of quoting rules, resolves programs to absolute paths and starts
 * them from an argument vector. SplitCommandArguments takes off one word after another with
 * SplitQuotedCommand, so the rules live in one place. A caller resolves the program first, since
 * LaunchProgram refuses one that is not absolute.
 */
#include "panes/editcommand.h"

#include <wx/process.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <sys/stat.h>

#include <cstdlib>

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
            // A doubled quote inside quotes of the same kind is one literal quote: "a ""b""" gives
            // a "b". The index steps over the second one.
            if (i + 1 < length && command[i + 1] == quote) {
                program += c;
                ++i;
            } else
                quote = 0;
        } else if (quote == 0 && c == L' ') {
            args = command.Mid(i + 1);
            args.Trim(false);
            command = program;
            return true;
        } else
            program += c;
    }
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

bool ExpandProgramPath(wxString& program) {
    if (program.empty())
        return false;
    if (program[0] == L'/')
        return true;
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    wxStringTokenizer dirs(wxString::FromUTF8(path), L":", wxTOKEN_RET_EMPTY_ALL);
    while (dirs.HasMoreTokens()) {
        wxString dir = dirs.GetNextToken();
        if (dir.empty() || dir[0] != L'/')
            continue;
        if (dir.Last() != L'/')
            dir += L'/';
        if (EditorProgramExists(dir + program)) {
            program = dir + program;
            return true;
        }
    }
    return false;
}

bool SplitCommandArguments(const wxString& args, std::vector<wxString>& words) {
    words.clear();
    wxString rest = args;
    rest.Trim(false);
    while (!rest.empty()) {
        wxString word = rest;
        wxString next;
        if (!SplitQuotedCommand(word, next))
            return false;
        // A quoted empty word is kept as an empty argument; runs of blanks make none, as the rest
        // comes back trimmed.
        words.push_back(word);
        rest = next;
    }
    return true;
}

bool LaunchProgram(const std::vector<wxString>& argv, wxProcess* process) {
    if (argv.empty() || argv[0].empty() || argv[0][0] != L'/') {
        delete process;
        return false;
    }
    // Owns the wide strings that pointers refers to, so it has to live until wxExecute returns.
    std::vector<wxWCharBuffer> buffers;
    std::vector<const wchar_t*> pointers;
    for (const wxString& arg : argv) {
        buffers.push_back(arg.wc_str());
        pointers.push_back(buffers.back().data());
    }
    pointers.push_back(nullptr);
    // The array form needs the null at its end and passes each argument as it stands. An
    // asynchronous start returns the process id, or 0 on failure.
    if (wxExecute(pointers.data(), wxEXEC_ASYNC, process) > 0)
        return true;
    delete process;
    return false;
}
