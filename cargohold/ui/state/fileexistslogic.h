#ifndef CARGOHOLD_UI_FILEEXISTSLOGIC_H
#define CARGOHOLD_UI_FILEEXISTSLOGIC_H

#include <wx/string.h>

class CTextMeasurer;

// What the file-exists dialogs decide without a window: the session defaults of the whole run (never saved),
// the codes behind the dialog's radio buttons and choices, and the shortened names of its labels.
// Action codes: -1 none, 0 ask, 1 overwrite, 2 if newer, 3 if size differs, 4 if size differs or newer,
// 5 resume, 6 rename, 7 skip. GUI thread only.
namespace FileExistsLogic {

// The session default of downloads (download set) or uploads; -1 at start.
int GetSessionDefault(bool download);
void SetSessionDefault(bool download, int action);

// The action of the dialog's radio button ID_ACTION1 .. ID_ACTION7 (index 0 .. 6); 1 for any other index.
int ActionForRadioButton(int index);

// A name that fits the limit width (in the measurer's font): when wider than the limit and longer than 19
// characters, its beginning and its end around " ... " (an ellipsis), each part keeping at least 10
// characters. Otherwise the name whole.
wxString ShortenName(CTextMeasurer& measurer, const wxString& name, int limit);

// Doubles every "&" so a label shows it instead of taking it as a mnemonic.
wxString EscapeMnemonics(const wxString& text);

// Choice entry index of an action code (index = code + 1) and back; no selection (-1) gives -1.
inline int ChoiceIndexForAction(int action) { return action + 1; }
inline int ActionForChoiceIndex(int index) { return index < 0 ? -1 : index - 1; }

} // namespace FileExistsLogic

#endif
