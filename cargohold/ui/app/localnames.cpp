/*
 * Turns the name of a remote entry into one that can stand as a single entry of a local directory.
 * Separators are replaced first, then a VMS revision may be cut off, and the outcome is tested
 * last, so the test sees exactly the name the caller would get. An empty string means the name was
 * refused, and callers have to check for it before they build a path.
 */
#include "app/localnames.h"

#include "app/options.h"
#include "app/optiontable.h"

wxString ReplaceInvalidCharacters(const wxString& name) {
    COptions* const options = COptions::Instance();
    // The default of "Enable invalid char filter" is on, with "_" as its replacement.
    wxString replacement = L"_";
    if (!options || options->GetOptionNumber(OPTION_INVALID_CHAR_REPLACE_ENABLE)) {
        const wxString configured = options ? options->GetOptionText(OPTION_INVALID_CHAR_REPLACE) : wxString(L"_");
        replacement = configured.empty() ? wxString() : configured.Left(1);
        // The replacement itself must never be a separator or a terminator.
        if (replacement == L"/" || (!replacement.empty() && replacement[0] == L'\0'))
            replacement = L"_";
    }
    wxString result = name;
    result.Replace(L"/", replacement);
    // Comes after the replacement because that step can create such a name: with an empty
    // replacement "./." becomes "..", which ends as "_..".
    if (result == L"." || result == L"..")
        result = L"_" + result;
    return result;
}

wxString DropVmsVersionSuffix(const wxString& name) {
    const size_t pos = name.rfind(L';');
    if (pos == wxString::npos || pos == 0 || pos + 1 == name.length())
        return name;
    for (size_t i = pos + 1; i < name.length(); ++i) {
        if (name[i] < L'0' || name[i] > L'9')
            return name;
    }
    // For "README.TXT;3" pos is 10 and the digit check starts at 11, so the first ten characters
    // remain; "a;b;12" loses only its last part and gives "a;b".
    return name.Left(pos);
}

bool IsUsableLocalName(const wxString& name) {
    if (name.empty() || name == L"." || name == L"..")
        return false;
    return name.find(L'/') == wxString::npos && name.find(L'\0') == wxString::npos;
}

wxString LocalNameForRemote(const wxString& remoteName, int serverType, bool isDirectory) {
    wxString local = ReplaceInvalidCharacters(remoteName);
    if (!isDirectory && serverType == 2 && OptionNumber(OPTION_STRIP_VMS_REVISIONS))
        local = DropVmsVersionSuffix(local);
    // Judged on the result: the revision of "..;1" would otherwise leave "..".
    if (!IsUsableLocalName(local))
        return wxString();
    return local;
}
