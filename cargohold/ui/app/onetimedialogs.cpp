/*
 * Reads and sets "do not show again" marks in a string indexed by dialog id; the caller has to
 * store the string it gets back.
 */
#include "app/onetimedialogs.h"

bool IsDialogSuppressed(const wxString& onetimeDialogs, int dialogId) {
    return dialogId >= 0 && static_cast<size_t>(dialogId) < onetimeDialogs.length() &&
           onetimeDialogs[static_cast<size_t>(dialogId)] == L'1';
}

wxString SuppressDialog(const wxString& onetimeDialogs, int dialogId) {
    if (dialogId < 0)
        return onetimeDialogs;
    wxString result = onetimeDialogs;
    // For id 3, "1" is padded to "1000" and ends as "1001".
    while (result.length() <= static_cast<size_t>(dialogId))
        result += L'0';
    result[static_cast<size_t>(dialogId)] = L'1';
    return result;
}
