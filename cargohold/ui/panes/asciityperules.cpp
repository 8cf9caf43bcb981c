/*
 * Answers "binary" for every transfer and keeps a parsed copy of the ASCII extension option, which
 * is rebuilt on request.
 */
#include "panes/asciityperules.h"

#include "app/options.h"
#include "app/optiontable.h"

namespace {

// Shared by all callers; the reference from ExtensionList shows the new contents after each
// rebuild.
std::vector<wxString> extensions;

} // namespace

bool CAsciiTypeRules::UseAsciiForUpload(const wxString&, ServerTypeId) {
    return false;
}

bool CAsciiTypeRules::UseAsciiForDownload(const wxString&, ServerTypeId) {
    return false;
}

void CAsciiTypeRules::RebuildExtensionList() {
    extensions.clear();
    COptions* const options = COptions::Instance();
    if (!options)
        return;
    // "|"-separated, a doubled "|" standing for one inside an extension.
    const wxString text = options->GetOptionText(OPTION_ASCIIFILES);
    // Pairs are taken from the left: "txt|a||b|htm" gives "txt", "a|b" and "htm". Empty entries
    // are dropped.
    wxString current;
    for (std::size_t i = 0; i < text.length(); ++i) {
        if (text[i] != L'|') {
            current += text[i];
            continue;
        }
        if (i + 1 < text.length() && text[i + 1] == L'|') {
            current += L'|';
            ++i;
            continue;
        }
        if (!current.empty())
            extensions.push_back(current);
        current.clear();
    }
    // The last extension has no separator after it.
    if (!current.empty())
        extensions.push_back(current);
}

const std::vector<wxString>& CAsciiTypeRules::ExtensionList() {
    return extensions;
}
