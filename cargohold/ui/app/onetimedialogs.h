#ifndef CARGOHOLD_UI_ONETIMEDIALOGS_H
#define CARGOHOLD_UI_ONETIMEDIALOGS_H

#include <wx/string.h>

// Option "Onetime Dialogs": character i is "1" when the conditional dialog with id i must not be shown
// again; anything else, or no character, means show it.
bool IsDialogSuppressed(const wxString& onetimeDialogs, int dialogId);
// The option's text with the id's character set to "1"; missing positions before it become "0".
wxString SuppressDialog(const wxString& onetimeDialogs, int dialogId);

#endif
