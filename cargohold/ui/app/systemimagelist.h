#ifndef CARGOHOLD_UI_SYSTEMIMAGELIST_H
#define CARGOHOLD_UI_SYSTEMIMAGELIST_H

#include "app/iconindex.h"

#include <wx/imaglist.h>

#include <memory>

// The client's image list class; adds nothing to the toolkit's.
class wxImageListEx : public wxImageList {
public:
    wxImageListEx() = default;
    wxImageListEx(int width, int height, bool mask = true, int initialCount = 1)
        : wxImageList(width, height, mask, initialCount) {}
};

// Mix-in of the file lists and trees: the image list of their entries (file, closed and opened folder, each
// also with the link overlay, then the desktop's icons of extensions on demand) and the index of an entry's
// icon. It owns the image list; the control only shows it. GUI thread only.
class CSystemImageList {
public:
    explicit CSystemImageList(int size = -1);
    virtual ~CSystemImageList();

    bool CreateSystemImageList(int size);
    // Kinds: 0 file, 1 folder, 2 opened folder. -1 before the list exists.
    int GetIconIndex(int kind, const wxString& fileName = wxString(), bool link = false);

    wxImageListEx* GetSystemImageList() { return m_imageList.get(); }

    // Lays the "ART_SYMLINK" image over the bitmap.
    static void OverlaySymlink(wxBitmap& bitmap);

    // Where extension icons come from; the desktop's MIME database unless a test sets another.
    void SetMimeIconSource(CMimeIconSource* source) { m_mimeSource = source; }

private:
    class CImageListSink;

    std::unique_ptr<wxImageListEx> m_imageList;
    CIconIndexCache m_cache;
    CMimeIconSource* m_mimeSource = nullptr;
};

#endif
