/*
 * Holds the two session defaults and the rules the file-exists dialogs use, apart from their
 * windows. The defaults live in one static array, so both dialog uses share them until the program
 * ends.
 */
#include "state/fileexistslogic.h"

#include "app/wrapengine.h"

namespace {

int sessionDefaults[2] = {-1, -1}; // downloads, uploads

} // namespace

namespace FileExistsLogic {

int GetSessionDefault(bool download) {
    return sessionDefaults[download ? 0 : 1];
}

void SetSessionDefault(bool download, int action) {
    sessionDefaults[download ? 0 : 1] = action;
}

int ActionForRadioButton(int index) {
    static const int actions[] = {1, 2, 5, 6, 7, 4, 3};
    if (index < 0 || index >= static_cast<int>(sizeof(actions) / sizeof(actions[0])))
        return 1;
    return actions[index];
}

wxString ShortenName(CTextMeasurer& measurer, const wxString& name, int limit) {
    // 20 characters is the shortest length whose halves hold 10 each.
    if (measurer.GetTextWidth(name) <= limit || name.length() <= 19)
        return name;
    const wxString separator = L" \u2026 ";
    wxString left = name.Left(name.length() / 2);
    wxString right = name.Mid(name.length() / 2);
    // Takes characters from the wider half at the inner edge, so the name's start and end survive.
    // It can stop at the 10-character floor with the text still wider than the limit.
    while (measurer.GetTextWidth(left + separator + right) > limit) {
        if (measurer.GetTextWidth(right) < measurer.GetTextWidth(left) && left.length() > 10)
            left.RemoveLast();
        else if (right.length() > 10)
            right.Remove(0, 1);
        else
            break;
    }
    return left + separator + right;
}

wxString EscapeMnemonics(const wxString& text) {
    wxString escaped = text;
    escaped.Replace(L"&", L"&&");
    return escaped;
}

} // namespace FileExistsLogic
