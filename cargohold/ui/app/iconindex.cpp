/*
 * Chooses the image index of a list entry and blends one RGBA pixel over another. Folders get
 * fixed indexes; files go by extension, from the cache or else through the source for an icon file
 * and the sink for its index. Links have a map of their own because their images carry the
 * overlay.
 */
#include "app/iconindex.h"

int CIconIndexCache::GetIconIndex(int kind, const wxString& fileName, bool link, CMimeIconSource* source,
                                  CIconListSink* sink) {
    if (!sink)
        return -1;
    if (kind == kindFolder)
        return link ? 4 : 1;
    if (kind == kindOpenFolder)
        return link ? 5 : 2;

    const int generic = link ? 3 : 0;
    // Searches from the end: "a.tar.gz" gives "gz" and ".profile" gives "profile", while "name."
    // has an empty extension and stays generic.
    const int dot = fileName.Find(L'.', true);
    if (dot == wxNOT_FOUND)
        return generic;
    const wxString extension = fileName.Mid(dot + 1);
    if (extension.empty())
        return generic;

    std::map<wxString, int>& cache = link ? m_linkCache : m_fileCache;
    auto known = cache.find(extension);
    if (known != cache.end())
        return known->second;

    int result = generic;
    wxString iconFile;
    if (source && source->GetIconFile(extension, iconFile) && !iconFile.empty()) {
        const int index = sink->AddIconFile(iconFile, link);
        if (index >= 1)
            result = index;
    }
    // Also a miss is remembered, so the database is asked once per extension.
    cache[extension] = result;
    return result;
}

void CIconIndexCache::Clear() {
    m_linkCache.clear();
    m_fileCache.clear();
}

void BlendOverlayPixel(unsigned char* icon, const unsigned char* overlay) {
    const unsigned int overlayAlpha = overlay[3];
    if (!overlayAlpha)
        return;
    const unsigned int iconAlpha = icon[3];
    // At least overlayAlpha, hence never zero in the division below. With both alphas 128 it is
    // 256 - 64 = 192, and an overlay value of 200 over an icon value of 100 gives (25600 + 6374) /
    // 192 = 166.
    const unsigned int alpha = iconAlpha + overlayAlpha - (iconAlpha * overlayAlpha / 255);
    for (int channel = 0; channel < 3; ++channel) {
        const unsigned int blended =
            (overlay[channel] * overlayAlpha + (icon[channel] * (255 - overlayAlpha) * iconAlpha / 255)) / alpha;
        icon[channel] = static_cast<unsigned char>(blended > 255 ? 255 : blended);
    }
    icon[3] = static_cast<unsigned char>(alpha);
}
