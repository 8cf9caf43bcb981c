#ifndef CARGOHOLD_UI_ICONINDEX_H
#define CARGOHOLD_UI_ICONINDEX_H

#include <wx/string.h>

#include <map>

// Where the icon of a file extension comes from: the desktop's MIME database, or a fake in tests.
class CMimeIconSource {
public:
    virtual ~CMimeIconSource() = default;
    // The icon file of the extension's file type; false when there is no type or it names no icon.
    virtual bool GetIconFile(const wxString& extension, wxString& iconFile) = 0;
};

// The image list the indexes point into.
class CIconListSink {
public:
    virtual ~CIconListSink() = default;
    // Loads the icon file at the small icon size, overlays the link image for links, adds it; its index, or
    // -1 when it does not load.
    virtual int AddIconFile(const wxString& iconFile, bool link) = 0;
};

// The image index of a file-list entry: 0 file, 1 closed folder, 2 opened folder, 3 to 5 the same with the
// link overlay, 6 and up the desktop's icons of extensions, each asked for once per extension and link
// state. The system image list (systemimagelist.h) keeps one. GUI thread.
class CIconIndexCache {
public:
    enum { kindFile = 0, kindFolder = 1, kindOpenFolder = 2 };

    // -1 without a sink (no image list yet).
    int GetIconIndex(int kind, const wxString& fileName, bool link, CMimeIconSource* source, CIconListSink* sink);
    void Clear();

private:
    std::map<wxString, int> m_linkCache;
    std::map<wxString, int> m_fileCache;
};

// Lays an overlay pixel over an icon pixel (RGBA bytes, straight alpha) in place: a transparent overlay
// pixel changes nothing, an opaque one replaces the icon pixel.
void BlendOverlayPixel(unsigned char* icon, const unsigned char* overlay);

#endif
