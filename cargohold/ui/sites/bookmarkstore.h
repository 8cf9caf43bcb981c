#ifndef CARGOHOLD_UI_BOOKMARKSTORE_H
#define CARGOHOLD_UI_BOOKMARKSTORE_H

#include "serverpath.h"

#include <wx/string.h>

#include <vector>

class TiXmlElement;

// A bookmark: at least one directory; sync only with both.
struct CBookmark {
    wxString name;
    wxString localDir;
    CServerPath remoteDir;
    bool sync = false;
};

// The global bookmarks in "bookmarks.xml" of the settings directory: each operation opens the file anew
// under the bookmarks lock and reports problems in message boxes. GUI thread only.
class CBookmarkStore final {
public:
    // The bookmark an element holds by the reading rules; false for one to be ignored (no name, a remote
    // directory that does not parse, no directory at all).
    static bool ReadBookmarkElement(const TiXmlElement* element, CBookmark& bookmark);
    static void WriteBookmarkElement(TiXmlElement* element, const CBookmark& bookmark);

    // The names in file order; false after a load error.
    static bool ReadGlobalBookmarks(std::vector<wxString>& names);
    // The first bookmark of the name (exact); false when it is missing or ignored by the reading rules.
    static bool ReadGlobalBookmark(const wxString& name, wxString& localDir, CServerPath& remoteDir, bool& sync);
    // Inserted before the first name that sorts after it; false for an invalid bookmark, a name present
    // (ignoring case) or a failed load or save.
    static bool AddGlobalBookmark(const wxString& name, const wxString& localDir, const CServerPath& remoteDir,
                                  bool sync);

    // Every bookmark the reading rules keep, for the bookmarks dialog; false after a load error.
    static bool ReadAll(std::vector<CBookmark>& bookmarks);
    // Replaces the root's bookmarks by these in one load-change-save; the root's other children, and
    // "Bookmark" elements the reading rules ignored, stay. False after a message.
    static bool WriteAll(const std::vector<CBookmark>& bookmarks);
};

#endif
