/*
 * Chooses the wording by which of the two counts is above zero, taking a negative count like 0.
 */
#include "panes/deletequestion.h"

#include <wx/intl.h>

wxString RemoteDeleteQuestion(int files, int directories) {
    if (files <= 0 && directories <= 0)
        return wxString();
    if (directories <= 0)
        return wxString::Format(wxPLURAL("Really delete %d file?", "Really delete %d files?", files), files);
    if (files <= 0)
        return wxString::Format(wxPLURAL("Really delete %d directory with its contents?",
                                         "Really delete %d directories with their contents?", directories),
                                directories);
    // A single format has one plural choice, so each count is put into words separately: 1 and 3
    // give "1 file" and "3 directories with their contents".
    const wxString fileCount = wxString::Format(wxPLURAL("%d file", "%d files", files), files);
    const wxString directoryCount = wxString::Format(
        wxPLURAL("%d directory with its contents", "%d directories with their contents", directories), directories);
    return wxString::Format(_("Really delete %s and %s?"), fileCount, directoryCount);
}
