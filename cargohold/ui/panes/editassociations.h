#ifndef CARGOHOLD_UI_EDITASSOCIATIONS_H
#define CARGOHOLD_UI_EDITASSOCIATIONS_H

#include <wx/string.h>

#include <vector>

class COptionsBase;

// The desktop's file-type database as the associations read it: the toolkit's MIME-type manager in the
// program, a table in the tests. GUI thread.
class CDesktopTypes {
public:
    virtual ~CDesktopTypes() = default;
    // The open command of a file with this extension, with file as its file parameter; false when the
    // desktop has none.
    virtual bool GetOpenCommand(const wxString& extension, const wxString& file, wxString& command) = 0;
    // The MIME type of the extension, empty when unknown.
    virtual wxString GetMimeType(const wxString& extension) = 0;
    // Whether the program (an absolute path) needs a terminal to be seen.
    virtual bool RunsInTerminal(const wxString&) { return false; }
};

class CToolkitDesktopTypes final : public CDesktopTypes {
public:
    bool GetOpenCommand(const wxString& extension, const wxString& file, wxString& command) override;
    wxString GetMimeType(const wxString& extension) override;
    bool RunsInTerminal(const wxString& program) override;
};

// What opens a file: the command line as the user and the messages see it, and the argument vector that
// runs, the program as an absolute path first and the file as one whole argument. A command whose program
// is missing holds that program (or the whole desktop command) and no arguments.
struct COpenCommand {
    wxString command;
    bool programExists = false;
    std::vector<wxString> argv;

    bool empty() const { return command.empty(); }
};

// The choice of the program that opens a file: the custom per-extension associations, the desktop's, or the
// default editor, in the order the editing options say. Reads the options on every call. GUI thread.
class CEditAssociations {
public:
    CEditAssociations(COptionsBase& options, CDesktopTypes& types) : m_options(options), m_types(types) {}

    // The command chosen in that order, put through WithWindow.
    COpenCommand GetOpenCommand(const wxString& file) const;
    // A command whose program needs a terminal would show nothing, as the client starts it with none: the
    // desktop's handler (xdg-open, found in PATH) opens the file instead. Missing, it stands as a program that
    // could not be found.
    COpenCommand WithWindow(const COpenCommand& command, const wxString& file) const;
    COpenCommand GetCustomAssociation(const wxString& file) const;
    COpenCommand GetSystemAssociation(const wxString& file) const;
    // The desktop's program for text files as a full path, empty when there is none that exists.
    wxString FindSystemTextEditor() const;
    // Whether the desktop counts the extension as a program, a script or a launcher.
    bool IsRunnableType(const wxString& extension) const;

    // The path as it goes into a command line: a backslash before every double quote and backslash.
    static wxString EscapeFile(const wxString& path);
    // The text after the last dot of the name (the part after the last "/"), a leading dot not counting;
    // empty when there is none.
    static wxString Extension(const wxString& file);
    // The custom associations' key: the extension, "." for dot files without another one, else "/".
    static wxString AssociationKey(const wxString& file);

private:
    COpenCommand ChosenCommand(const wxString& file) const;
    COpenCommand DefaultEditor(const wxString& file) const;

    COptionsBase& m_options;
    CDesktopTypes& m_types;
};

// The association dialog without its window: what its OK step stores for a file's extension.
class CNewAssociationLogic {
public:
    enum Result { Stored, BadQuoting, ProgramMissing, NoTextEditor };

    CNewAssociationLogic(COptionsBase& options, const CEditAssociations& associations)
        : m_options(options), m_associations(associations) {}

    // The extension the dialog names: after the last ".", "." when that is the first character, else empty.
    static wxString DialogExtension(const wxString& name);
    // Own command (custom) or the desktop's text editor; always makes it the default editor.
    Result Store(const wxString& extension, bool custom, const wxString& command, bool always);

private:
    COptionsBase& m_options;
    const CEditAssociations& m_associations;
};

#endif
