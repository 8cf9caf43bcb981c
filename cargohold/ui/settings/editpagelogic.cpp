/*
 * Translates the default-editor and file-association pages between stored options and page values.
 * Fill turns options into values, Validate checks them and may return the field to complain about,
 * and Store turns them back into option writes. Neither class keeps state between calls, so
 * everything travels in the CPageValues argument. Store checks nothing itself and relies on
 * Validate having passed first.
 */
#include "settings/editpagelogic.h"

#include "app/optiontable.h"
#include "panes/editcommand.h"

#include <wx/intl.h>

// The stored editor text carries its kind in the first character. "0" or an empty text selects
// none, "1" selects the text editor, and "2/usr/bin/vim" selects custom with "/usr/bin/vim" in the
// field. Exactly one of the three choices ends up set.
CPageValues CEditPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    wxString editor = options.GetOptionText(OPTION_EDIT_DEFAULTEDITOR);
    const bool none = editor.empty() || editor.StartsWith(L"0");
    const bool text = !none && editor.StartsWith(L"1");
    values.SetBool("ID_DEFAULT_NONE", none);
    values.SetBool("ID_DEFAULT_TEXT", text);
    values.SetBool("ID_DEFAULT_CUSTOM", !none && !text);
    // A text with no known prefix also counts as custom and is shown whole; only a leading "2" is
    // cut off.
    if (!none && !text && editor.StartsWith(L"2"))
        editor = editor.Mid(1);
    values.SetText("ID_EDITOR", (!none && !text) ? editor : wxString());
    const bool always = options.GetOptionNumber(OPTION_EDIT_ALWAYSDEFAULT) != 0;
    values.SetBool("ID_USEDEFAULT", always);
    values.SetBool("ID_USEASSOCIATIONS", !always);
    values.SetBool("ID_EDIT_TRACK_LOCAL", options.GetOptionNumber(OPTION_EDIT_TRACK_LOCAL) != 0);
    return values;
}

std::map<std::string, bool> CEditPageLogic::Enabled(const CPageValues& values) const {
    const bool custom = values.Bool("ID_DEFAULT_CUSTOM");
    // With no default editor the "always" choice stays reachable only while it is the chosen one, so the user
    // can move away from it and the check reports the conflict.
    const bool useDefault = !values.Bool("ID_DEFAULT_NONE") || values.Bool("ID_USEDEFAULT");
    return {{"ID_EDITOR", custom}, {"ID_BROWSE", custom}, {"ID_USEDEFAULT", useDefault}};
}

// The trimmed text goes back into values before the checks, so it stays trimmed even when a check
// fails.
CPageCheck CEditPageLogic::Validate(CPageValues& values) {
    wxString editor;
    if (values.Bool("ID_DEFAULT_CUSTOM")) {
        editor = values.Text("ID_EDITOR");
        editor.Trim(true).Trim(false);
        values.SetText("ID_EDITOR", editor);
        // An empty custom editor is not an error at this point. It fails further down, and only if
        // the editor is to be used always.
        if (!editor.empty()) {
            // SplitQuotedCommand changes its first argument, so it gets a copy. The full command
            // with its arguments must stay in editor and in values for Store.
            wxString program = editor;
            wxString args;
            if (!SplitQuotedCommand(program, args))
                return CPageCheck::Fail("ID_EDITOR", _("Default editor not properly quoted."));
            if (program.empty())
                return CPageCheck::Fail("ID_EDITOR", _("Empty quoted string."));
            if (!EditorProgramExists(program))
                return CPageCheck::Fail("ID_EDITOR", _("The file selected as default editor does not exist."));
        }
    }
    if (!values.Bool("ID_USEDEFAULT"))
        return CPageCheck::Pass();
    if (values.Bool("ID_DEFAULT_NONE") || (values.Bool("ID_DEFAULT_CUSTOM") && editor.empty()))
        return CPageCheck::Fail("ID_EDITOR", _("A default editor needs to be set."));
    return CPageCheck::Pass();
}

// Writes the prefixes that Fill reads. A custom choice with an empty field is stored as "2" and
// comes back as custom with an empty field.
std::vector<COptionWrite> CEditPageLogic::Store(const CPageValues& values) {
    wxString editor = L"0";
    if (values.Bool("ID_DEFAULT_CUSTOM"))
        editor = L"2" + values.Text("ID_EDITOR");
    else if (values.Bool("ID_DEFAULT_TEXT"))
        editor = L"1";
    return {COptionWrite::Text(OPTION_EDIT_DEFAULTEDITOR, editor),
            COptionWrite::Number(OPTION_EDIT_ALWAYSDEFAULT, values.Bool("ID_USEDEFAULT") ? 1 : 0),
            COptionWrite::Number(OPTION_EDIT_TRACK_LOCAL, values.Bool("ID_EDIT_TRACK_LOCAL") ? 1 : 0)};
}

CPageValues CEditAssociationsPageLogic::Fill(const COptionsBase& options) {
    CPageValues values;
    values.SetText("ID_ASSOCIATIONS", options.GetOptionText(OPTION_EDIT_CUSTOMASSOCIATIONS));
    values.SetBool("ID_INHERIT", options.GetOptionNumber(OPTION_EDIT_INHERITASSOCIATIONS) != 0);
    return values;
}

CPageCheck CEditAssociationsPageLogic::Validate(CPageValues& values) {
    // The added line feed ends the last line too, so the loop needs no special case for it.
    // Carriage returns are dropped from this working copy only; Store writes the text as it was
    // entered.
    wxString text = values.Text("ID_ASSOCIATIONS") + L"\n";
    text.Replace(L"\r", wxString());
    int pos;
    while ((pos = text.Find(L'\n')) != wxNOT_FOUND) {
        wxString line = text.Left(pos);
        text = text.Mid(pos + 1);
        if (line.empty())
            continue;
        // Each line is split twice. For txt "/usr/bin/my editor" -n the first split leaves txt in
        // line and the remainder in rest; the second leaves the program in rest and -n in args.
        // The first bad line ends the check.
        wxString rest;
        if (!SplitQuotedCommand(line, rest))
            return CPageCheck::Fail("ID_ASSOCIATIONS", _("Improperly quoted association."));
        if (line.empty())
            return CPageCheck::Fail("ID_ASSOCIATIONS", _("Empty file extension."));
        wxString args;
        if (!SplitQuotedCommand(rest, args))
            return CPageCheck::Fail("ID_ASSOCIATIONS", _("Improperly quoted association."));
        if (rest.empty())
            return CPageCheck::Fail("ID_ASSOCIATIONS", _("Empty command."));
        if (!EditorProgramExists(rest))
            return CPageCheck::Fail("ID_ASSOCIATIONS", _("Associated program not found:") + L"\n" + rest);
    }
    return CPageCheck::Pass();
}

std::vector<COptionWrite> CEditAssociationsPageLogic::Store(const CPageValues& values) {
    return {COptionWrite::Text(OPTION_EDIT_CUSTOMASSOCIATIONS, values.Text("ID_ASSOCIATIONS")),
            COptionWrite::Number(OPTION_EDIT_INHERITASSOCIATIONS, values.Bool("ID_INHERIT") ? 1 : 0)};
}
