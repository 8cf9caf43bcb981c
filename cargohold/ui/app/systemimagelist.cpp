/*
 * Builds and extends the image list from which file lists and trees draw their icons.
 * CreateSystemImageList fills the fixed entries from the art provider. GetIconIndex then asks the
 * cache, handing it a MIME source that finds icon files and a sink that loads them into the list.
 * Linked entries get the symlink image blended in pixel by pixel.
 */
#include "app/systemimagelist.h"

#include "app/themeprovider.h"

#include <wx/artprov.h>
#include <wx/iconloc.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/rawbmp.h>

namespace {

// The desktop's MIME database through the toolkit.
class CDesktopMimeSource : public CMimeIconSource {
public:
    bool GetIconFile(const wxString& extension, wxString& iconFile) override {
        wxLogNull noLog;
        // The MIME manager hands over ownership of the file type, hence the unique_ptr.
        std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
        if (!type)
            return false;
        wxIconLocation location;
        if (!type->GetIcon(&location) || !location.IsOk())
            return false;
        iconFile = location.GetFileName();
        return true;
    }
};

// Lives as long as the program, because image lists keep a plain pointer to it and do not own it.
CDesktopMimeSource desktopSource;

// Gives both bitmaps of a blend the 32-bit form with an alpha channel that wxAlphaPixelData needs.
wxBitmap WithAlpha(const wxBitmap& bitmap) {
    wxImage image = bitmap.ConvertToImage();
    if (!image.HasAlpha())
        image.InitAlpha();
    return wxBitmap(image, 32);
}

} // namespace

class CSystemImageList::CImageListSink : public CIconListSink {
public:
    explicit CImageListSink(wxImageListEx& list) : m_list(list) {}
    // Returns the new image's index, or -1 when the file cannot be loaded; log messages are muted
    // because an unreadable desktop icon is no error for the user.
    int AddIconFile(const wxString& iconFile, bool link) override {
        wxLogNull noLog;
        wxImage image;
        if (!image.LoadFile(iconFile, wxBITMAP_TYPE_ANY) || !image.IsOk())
            return -1;
        const wxSize size = CThemeProvider::GetIconSize(0);
        if (image.GetWidth() != size.x || image.GetHeight() != size.y)
            image.Rescale(size.x, size.y, wxIMAGE_QUALITY_NORMAL);
        wxBitmap bitmap(image);
        if (link)
            OverlaySymlink(bitmap);
        return m_list.Add(bitmap);
    }

private:
    wxImageListEx& m_list;
};

CSystemImageList::CSystemImageList(int size) : m_mimeSource(&desktopSource) {
    if (size != -1)
        CreateSystemImageList(size);
}

CSystemImageList::~CSystemImageList() = default;

bool CSystemImageList::CreateSystemImageList(int size) {
    // A second call keeps the existing list and ignores the new size, so indices already handed
    // out stay valid.
    if (m_imageList)
        return true;
    m_imageList = std::make_unique<wxImageListEx>(size, size, true, 1);
    wxBitmap bitmaps[3] = {wxArtProvider::GetBitmap(L"ART_FILE", wxART_OTHER, wxSize(size, size)),
                           wxArtProvider::GetBitmap(L"ART_FOLDERCLOSED", wxART_OTHER, wxSize(size, size)),
                           wxArtProvider::GetBitmap(L"ART_FOLDER", wxART_OTHER, wxSize(size, size))};
    // Positions matter: 0 to 2 are file, closed folder and opened folder, and 3 to 5 the same with
    // the link overlay, so a linked closed folder is 4. A blank bitmap stands in for missing art
    // so that later entries do not move up.
    for (const wxBitmap& bitmap : bitmaps)
        m_imageList->Add(bitmap.IsOk() ? bitmap : wxBitmap(size, size));
    for (wxBitmap& bitmap : bitmaps) {
        if (!bitmap.IsOk())
            bitmap = wxBitmap(size, size);
        OverlaySymlink(bitmap);
        m_imageList->Add(bitmap);
    }
    return true;
}

int CSystemImageList::GetIconIndex(int kind, const wxString& fileName, bool link) {
    if (!m_imageList)
        return -1;
    // The sink only borrows the list and is needed just for this call.
    CImageListSink sink(*m_imageList);
    return m_cache.GetIconIndex(kind, fileName, link, m_mimeSource, &sink);
}

void CSystemImageList::OverlaySymlink(wxBitmap& bitmap) {
    if (!bitmap.IsOk())
        return;
    // Replaces the caller's bitmap even when no overlay is found afterwards.
    bitmap = WithAlpha(bitmap);
    wxBitmap overlay = wxArtProvider::GetBitmap(L"ART_SYMLINK", wxART_OTHER, bitmap.GetSize());
    if (!overlay.IsOk())
        return;
    overlay = WithAlpha(overlay);
    wxAlphaPixelData target(bitmap);
    wxAlphaPixelData source(overlay);
    if (!target || !source)
        return;
    // The overlay may come back in another size, so only the area common to both is blended, from
    // the top left corner.
    const int width = std::min(bitmap.GetWidth(), overlay.GetWidth());
    const int height = std::min(bitmap.GetHeight(), overlay.GetHeight());
    wxAlphaPixelData::Iterator targetRow(target);
    wxAlphaPixelData::Iterator sourceRow(source);
    for (int y = 0; y < height; ++y) {
        wxAlphaPixelData::Iterator t = targetRow;
        wxAlphaPixelData::Iterator s = sourceRow;
        for (int x = 0; x < width; ++x, ++t, ++s) {
            unsigned char icon[4] = {t.Red(), t.Green(), t.Blue(), t.Alpha()};
            const unsigned char over[4] = {s.Red(), s.Green(), s.Blue(), s.Alpha()};
            BlendOverlayPixel(icon, over);
            t.Red() = icon[0];
            t.Green() = icon[1];
            t.Blue() = icon[2];
            t.Alpha() = icon[3];
        }
        // The row iterators stay at the left edge and step down a line, while their copies run
        // across it.
        targetRow.OffsetY(target, 1);
        sourceRow.OffsetY(source, 1);
    }
}
