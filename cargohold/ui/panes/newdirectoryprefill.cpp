/*
 * Finds the place of the name by formatting the path with the marker and searching the text for
 * it.
 */
#include "panes/newdirectoryprefill.h"

const wxChar newDirectoryMarker[] = L"25CF809E56B343b5A12D1F0466E3B37A49A9087FDCF8412AA9AF8D1E849D01CF";

std::optional<CNewDirectoryPrefill> MakeNewDirectoryPrefill(const CServerPath& path, const wxString& name) {
    CServerPath marked = path;
    if (path.IsEmpty() || !marked.AddSegment(newDirectoryMarker))
        return std::nullopt;
    CNewDirectoryPrefill prefill;
    prefill.text = marked.GetPath();
    const int position = prefill.text.Find(newDirectoryMarker);
    if (position == wxNOT_FOUND)
        return std::nullopt;
    // Text before the marker stays unchanged, so the position remains valid: "/srv/" plus "docs"
    // selects 5 to 9.
    prefill.text.Replace(newDirectoryMarker, name);
    prefill.selectFrom = position;
    prefill.selectTo = position + static_cast<int>(name.length());
    return prefill;
}
