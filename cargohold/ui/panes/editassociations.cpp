/*
 * Turns a file name into the command and argument vector of the program that opens it, and stores
 * new choices in the options. The lookup goes from the custom lines to the desktop's database to
 * the default editor, takes the first answer that is not empty, and then swaps a terminal program
 * for xdg-open. Each result has two sides: a text for display with the path escaped, and an argv
 * for running with the path raw. CNewAssociationLogic writes the two option texts that the lookup
 * parses, so storing and parsing have to change together.
 */
#include "panes/editassociations.h"

#include "app/optiontable.h"
#include "optionsbase.h"
#include "panes/editcommand.h"
#include "panes/terminalprogram.h"

#include <wx/log.h>
#include <wx/mimetype.h>

#include <memory>

namespace {

// The desktop's command for this file name stands for its editor of text files.
const wchar_t textMarker[] = L"5AC2EE515D18406 space aB77C2C60F1F88952.txt";
// The file name the association dialog asks the desktop about for its text editor.
const wchar_t textSample[] = L"foo.txt";
// The database is asked with this name in the file's place; its words are then replaced by the real path, so
// that the path, whatever it holds, is one argument and never read as options or quotes.
const wchar_t filePlaceholder[] = L"WHEDITFILE5C0B7E13A9D4";
const wchar_t ddePrefix[] = L"WX_DDE#";

wxString FileName(const wxString& path) {
    const int slash = path.Find(L'/', true);
    return slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
}

// The program part of a desktop command; false when a dde form has no closing "#".
bool DesktopProgram(const wxString& command, wxString& program) {
    // Set before any check, so a plain command passes through whole and a dde form that cannot be
    // read still leaves the full text. WX_DDE#edit -n#rest gives edit -n.
    program = command;
    if (!command.StartsWith(ddePrefix))
        return true;
    const wxString rest = command.Mid(wxStrlen(ddePrefix));
    const int hash = rest.Find(L'#');
    if (hash == wxNOT_FOUND || hash == 0)
        return false;
    program = rest.Left(static_cast<size_t>(hash));
    return true;
}

bool IsQuote(wxUniChar c) {
    return c == L'"' || c == L'\'';
}

// The argument vector of a command line whose file goes last: the program resolved, the arguments split.
bool AppendedArgv(const wxString& program, const wxString& args, const wxString& file, std::vector<wxString>& argv) {
    std::vector<wxString> words;
    wxString resolved = program;
    if (!SplitCommandArguments(args, words) || !ExpandProgramPath(resolved))
        return false;
    argv.clear();
    argv.push_back(resolved);
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(file);
    return true;
}

} // namespace

bool CToolkitDesktopTypes::GetOpenCommand(const wxString& extension, const wxString& file, wxString& command) {
    wxLogNull noLog;
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
    if (!type)
        return false;
    wxString mime;
    type->GetMimeType(&mime);
    return type->GetOpenCommand(&command, wxFileType::MessageParameters(file, mime)) && !command.empty();
}

wxString CToolkitDesktopTypes::GetMimeType(const wxString& extension) {
    wxLogNull noLog;
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
    wxString mime;
    if (type)
        type->GetMimeType(&mime);
    return mime;
}

bool CToolkitDesktopTypes::RunsInTerminal(const wxString& program) {
    return IsTerminalProgram(program, DesktopDataDirs());
}

wxString CEditAssociations::EscapeFile(const wxString& path) {
    wxString escaped;
    for (const wxUniChar c : path) {
        // The path a"b\c becomes a\"b\\c. Only command texts need this; argv takes the path as it
        // is.
        if (c == L'"' || c == L'\\')
            escaped += L'\\';
        escaped += c;
    }
    return escaped;
}

wxString CEditAssociations::Extension(const wxString& file) {
    const wxString name = FileName(file);
    const int dot = name.Find(L'.', true);
    if (dot == wxNOT_FOUND || dot == 0)
        return wxString();
    return name.Mid(static_cast<size_t>(dot) + 1);
}

// Makefile gives "/", .bashrc gives "." and .notes.txt gives txt. Neither special key can be
// mistaken for an extension, since the name is cut after its last slash and the extension after
// its last dot.
wxString CEditAssociations::AssociationKey(const wxString& file) {
    const wxString name = FileName(file);
    const int dot = name.Find(L'.', true);
    if (dot == wxNOT_FOUND || dot == 0)
        return name.StartsWith(L".") ? L"." : L"/";
    // A name ending in a dot has no extension either.
    const wxString extension = name.Mid(static_cast<size_t>(dot) + 1);
    return extension.empty() ? wxString(L"/") : extension;
}

COpenCommand CEditAssociations::GetOpenCommand(const wxString& file) const {
    return WithWindow(ChosenCommand(file), file);
}

COpenCommand CEditAssociations::WithWindow(const COpenCommand& command, const wxString& file) const {
    if (command.empty() || !command.programExists || command.argv.empty() || !m_types.RunsInTerminal(command.argv[0]))
        return command;
    COpenCommand desktop;
    wxString opener = L"xdg-open";
    if (!ExpandProgramPath(opener) || !EditorProgramExists(opener)) {
        desktop.command = L"xdg-open";
        return desktop;
    }
    desktop.command = L"xdg-open \"" + EscapeFile(file) + L"\"";
    desktop.programExists = true;
    desktop.argv = {opener, file};
    return desktop;
}

COpenCommand CEditAssociations::ChosenCommand(const wxString& file) const {
    if (!m_options.GetOptionNumber(OPTION_EDIT_ALWAYSDEFAULT)) {
        COpenCommand custom = GetCustomAssociation(file);
        // Not empty is enough, even if the program is missing: a custom choice that cannot run is
        // returned as such and not replaced by the desktop's.
        if (!custom.empty())
            return custom;
        if (m_options.GetOptionNumber(OPTION_EDIT_INHERITASSOCIATIONS)) {
            COpenCommand system = GetSystemAssociation(file);
            if (!system.empty())
                return system;
        }
    }
    return DefaultEditor(file);
}

COpenCommand CEditAssociations::DefaultEditor(const wxString& file) const {
    COpenCommand result;
    const wxString value = m_options.GetOptionText(OPTION_EDIT_DEFAULTEDITOR);
    // The first character tells the kind: 0 or nothing means no editor, 1 the desktop's text
    // editor, 2 a command that follows it. A value with another first character is read whole as a
    // command.
    if (value.empty() || value[0] == L'0')
        return result;
    if (value[0] == L'1') {
        // The marker ends in .txt, so the desktop answers for text files whatever file is being
        // opened. It holds blanks, so the lookup quotes it if the desktop leaves it bare, and a
        // real path with blanks then lands inside those quotes.
        result = GetSystemAssociation(textMarker);
        if (result.empty() || !result.programExists)
            return result;
        result.command.Replace(textMarker, EscapeFile(file));
        for (wxString& word : result.argv)
            word.Replace(textMarker, file);
        return result;
    }
    const wxString line = value[0] == L'2' ? value.Mid(1) : value;
    wxString program = line;
    wxString args;
    std::vector<wxString> words;
    if (line.empty() || !SplitQuotedCommand(program, args) || program.empty() || !SplitCommandArguments(args, words))
        return result;
    // With edit found in /usr/bin, the value 2edit -w and the file /tmp/a.txt give the argv
    // /usr/bin/edit, -w, /tmp/a.txt and the text edit -w "/tmp/a.txt".
    if (AppendedArgv(program, args, file, result.argv) && EditorProgramExists(result.argv[0])) {
        result.programExists = true;
        result.command = line + L" \"" + EscapeFile(file) + L"\"";
    } else {
        // AppendedArgv does not check that an absolute program exists and may have filled argv, so
        // it is emptied again and only the program is kept for display.
        result.argv.clear();
        result.command = program;
    }
    return result;
}

COpenCommand CEditAssociations::GetCustomAssociation(const wxString& file) const {
    COpenCommand result;
    const wxString key = AssociationKey(file);
    // The added line end closes the last line too, so the find below meets one for every line and
    // end is never npos.
    wxString text = m_options.GetOptionText(OPTION_EDIT_CUSTOMASSOCIATIONS) + L"\n";
    text.Replace(L"\r", wxString());
    size_t start = 0;
    while (start < text.length()) {
        const size_t end = text.find(L'\n', start);
        wxString line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        wxString command;
        // The split leaves the key in line and the rest in command: txt edit -w becomes txt and
        // edit -w. A line with an open quote is skipped, and the comparison is case-sensitive.
        if (!SplitQuotedCommand(line, command) || line != key)
            continue;
        wxString program = command;
        wxString args;
        std::vector<wxString> words;
        // The first line with the key decides. If its command cannot be split the result is empty,
        // which sends ChosenCommand on to its next source.
        if (!SplitQuotedCommand(program, args) || program.empty() || !SplitCommandArguments(args, words))
            return result;
        if (AppendedArgv(program, args, file, result.argv) && EditorProgramExists(result.argv[0])) {
            result.programExists = true;
            result.command = command + L" \"" + EscapeFile(file) + L"\"";
        } else {
            result.argv.clear();
            result.command = program;
        }
        return result;
    }
    return result;
}

COpenCommand CEditAssociations::GetSystemAssociation(const wxString& file) const {
    COpenCommand result;
    const wxString extension = Extension(file);
    if (extension.empty())
        return result;

    // The text: the desktop's command for this very file, quoted again while the name shows unquoted.
    wxString name = EscapeFile(file);
    wxString program;
    wxString args;
    // Runs at most twice: in the second round name begins with a quote, which fails the test below
    // and ends the loop.
    for (;;) {
        wxString command;
        if (!m_types.GetOpenCommand(extension, name, command) || command.empty())
            return COpenCommand();
        result.command = command;
        args.clear();
        if (!DesktopProgram(command, program))
            return result;
        if (!SplitQuotedCommand(program, args) || program.empty() || !ExpandProgramPath(program))
            return result;
        result.programExists = EditorProgramExists(program);
        const size_t at = args.find(name);
        // For /tmp/a b.txt the answer edit /tmp/a b.txt shows the name bare, so the desktop is
        // asked again with "/tmp/a b.txt". An answer that already has a quote on either side of
        // the name is left alone.
        if (at != wxString::npos && name.Find(L' ') != wxNOT_FOUND && !IsQuote(name[0]) &&
            !(at > 0 && IsQuote(args[at - 1])) &&
            !(at + name.length() < args.length() && IsQuote(args[at + name.length()]))) {
            name = L"\"" + name + L"\"";
            continue;
        }
        break;
    }
    if (!result.programExists)
        return result;

    // What runs: the same command asked for a plain stand-in name, split into words, the stand-in then
    // replaced by the path in whichever words hold it.
    const wxString placeholder = wxString(filePlaceholder) + L"." + extension;
    wxString command;
    // This second answer is split from scratch and overwrites program and args. The text for
    // display stays that of the loop, so a failure from here on only takes programExists back.
    if (!m_types.GetOpenCommand(extension, placeholder, command) || !DesktopProgram(command, program) ||
        !SplitQuotedCommand(program, args)) {
        result.programExists = false;
        return result;
    }
    std::vector<wxString> words;
    if (!SplitCommandArguments(args, words)) {
        result.programExists = false;
        return result;
    }
    program.Replace(placeholder, file);
    if (!ExpandProgramPath(program) || !EditorProgramExists(program)) {
        result.programExists = false;
        return result;
    }
    result.argv.push_back(program);
    // If the program is the file, it already has its place and is not added again as an argument.
    bool placed = program == file;
    for (size_t i = 0; i < words.size(); ++i) {
        // A command without a file field gets the file from standard input; here it comes as an argument.
        if (words[i] == L"<" && i + 1 < words.size() && words[i + 1].Contains(placeholder))
            continue;
        wxString word = words[i];
        if (word.Replace(placeholder, file))
            placed = true;
        result.argv.push_back(word);
    }
    if (!placed)
        result.argv.push_back(file);
    return result;
}

wxString CEditAssociations::FindSystemTextEditor() const {
    const COpenCommand command = GetSystemAssociation(textSample);
    if (command.empty() || !command.programExists)
        return wxString();
    // The sample name has no blank, so the lookup goes through its loop once, and a result whose
    // program exists has that program first in argv. Its options are dropped.
    return command.argv[0];
}

bool CEditAssociations::IsRunnableType(const wxString& extension) const {
    if (extension.empty())
        return false;
    const wxString mime = m_types.GetMimeType(extension).Lower();
    if (mime.empty())
        return false;
    static const wchar_t* const runnable[] = {L"application/x-executable",
                                              L"application/x-sharedlib",
                                              L"application/x-shellscript",
                                              L"application/x-desktop",
                                              L"application/x-ms-dos-executable",
                                              L"application/x-msdownload",
                                              L"application/x-pie-executable",
                                              L"application/vnd.appimage",
                                              L"application/x-perl",
                                              L"application/x-ruby",
                                              L"application/x-php",
                                              L"application/javascript",
                                              L"application/x-java-archive",
                                              L"application/x-csh",
                                              L"application/x-python",
                                              L"text/x-python",
                                              L"text/x-python3",
                                              L"text/x-script",
                                              L"text/x-sh",
                                              L"text/x-shellscript"};
    for (const wchar_t* type : runnable) {
        if (mime == type)
            return true;
    }
    // Catches script types the table does not list, for example text/javascript.
    return mime.Contains(L"script");
}

// Expects a bare name, as no directory is cut off. Makefile and a name ending in a dot give an
// empty text, which Store writes as "/".
wxString CNewAssociationLogic::DialogExtension(const wxString& name) {
    const int dot = name.Find(L'.', true);
    if (dot == wxNOT_FOUND)
        return wxString();
    if (dot == 0)
        return L".";
    return name.Mid(static_cast<size_t>(dot) + 1);
}

// Each failure returns before an option is set, so any result but Stored leaves the settings as
// they were.
CNewAssociationLogic::Result CNewAssociationLogic::Store(const wxString& extension, bool custom,
                                                         const wxString& command, bool always) {
    wxString line;
    if (custom) {
        wxString program = command;
        wxString args;
        if (!SplitQuotedCommand(program, args) || program.empty())
            return BadQuoting;
        std::vector<wxString> words;
        if (!SplitCommandArguments(args, words))
            return BadQuoting;
        // Only a check: program is a working copy, and the command is stored as it was typed, so a
        // bare name is searched in PATH again at each use.
        if (!ExpandProgramPath(program) || !EditorProgramExists(program))
            return ProgramMissing;
        if (always) {
            // The digit in front is what DefaultEditor reads to tell the kinds apart. The
            // extension plays no part here, and no association line is added.
            m_options.SetOptionText(OPTION_EDIT_DEFAULTEDITOR, L"2" + command);
            return Stored;
        }
        line = command;
    } else if (always) {
        m_options.SetOptionText(OPTION_EDIT_DEFAULTEDITOR, L"1");
        return Stored;
    } else {
        // The editor's path of this moment is written into the line, unlike the value 1 above, for
        // which the desktop is asked at each use.
        const wxString editor = m_associations.FindSystemTextEditor();
        if (editor.empty())
            return NoTextEditor;
        line = QuoteProgramPath(editor);
    }
    wxString associations = m_options.GetOptionText(OPTION_EDIT_CUSTOMASSOCIATIONS);
    // Without a line end before it, the new entry would become arguments of the last one.
    if (!associations.empty() && associations.Last() != L'\n')
        associations += L"\n";
    associations += (extension.empty() ? wxString(L"/") : extension) + L" " + line;
    m_options.SetOptionText(OPTION_EDIT_CUSTOMASSOCIATIONS, associations);
    return Stored;
}
