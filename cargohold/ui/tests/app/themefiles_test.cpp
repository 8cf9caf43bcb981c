/*
 * Checks how icons are found: which size folders are searched and in what order, how themes are
 * recognised and described, which list index a file name gets, and how an overlay is blended onto
 * an icon. The theme tests run on a small tree written for each test, and the index test replaces
 * the MIME lookup and the image list with fakes that record their calls. The index cases share one
 * cache, so their order is part of the test.
 */
#include "app/iconindex.h"
#include "app/themefiles.h"
#include "uitestsupport.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Builds the expected list with every size of the theme folder first and the same sizes of the
// resources folder after it. A size of -1 simply becomes "-1x-1/".
std::vector<wxString> Folders(std::initializer_list<int> sizes, const wxString& theme, const wxString& resources) {
    std::vector<wxString> dirs;
    for (const wxString& base : {theme, resources})
        for (int s : sizes)
            dirs.push_back(base + wxString::Format(L"%dx%d/", s, s));
    return dirs;
}

TEST(ThemeFiles, SearchOrder) {
    const wxString theme = L"/r/opencrystal/";
    const wxString resources = L"/r/";
    // The requested size comes first, then the larger sizes going up, then the smaller ones going
    // down. For 22 that is 22, then 24, 32, 48, then 20, 16. With -1 every standard size is
    // larger, so they simply follow in ascending order.
    EXPECT_EQ(CThemeFiles::GetSearchDirs(theme, resources, 32), Folders({32, 48, 24, 20, 16}, theme, resources));
    EXPECT_EQ(CThemeFiles::GetSearchDirs(theme, resources, 16), Folders({16, 20, 24, 32, 48}, theme, resources));
    EXPECT_EQ(CThemeFiles::GetSearchDirs(theme, resources, 22), Folders({22, 24, 32, 48, 20, 16}, theme, resources));
    EXPECT_EQ(CThemeFiles::GetSearchDirs(theme, resources, 48), Folders({48, 32, 24, 20, 16}, theme, resources));
    EXPECT_EQ(CThemeFiles::GetSearchDirs(theme, resources, -1), Folders({-1, 16, 20, 24, 32, 48}, theme, resources));
}

TEST(ThemeFiles, ArtIdFileNames) {
    // The "ART_" prefix is dropped, the rest is lowercased and ".png" is added. An id that does
    // not begin with "ART_" has no file name.
    EXPECT_EQ(CThemeFiles::FileNameForArtId(L"ART_FOLDERCLOSED"), L"folderclosed.png");
    EXPECT_EQ(CThemeFiles::FileNameForArtId(wxString(L"ART_SORT_UP_") + L"DARK"), L"sort_up_dark.png");
    EXPECT_EQ(CThemeFiles::FileNameForArtId(L"wxART_FILE_OPEN"), L"");
}

class ThemeTree : public ::testing::Test {
protected:
    // Each folder stands for one condition: opencrystal is complete but has an empty size element,
    // mine lists no sizes, broken has the wrong root element, and notheme has icons but no
    // theme.xml.
    void SetUp() override {
        m_resources = wxString::FromUTF8(m_temp.Path()) + L"/";
        Write("opencrystal/theme.xml", ThemeXml("Open", "<size>16x16</size><size></size><size>32x32</size>"));
        Write("opencrystal/16x16/file.png", "");
        Write("opencrystal/16x16/file_disabled.png", "");
        Write("mine/theme.xml", ThemeXml("Mine", ""));
        Write("broken/theme.xml", "<Other><Theme><Name>x</Name></Theme></Other>");
        Write("notheme/16x16/file.png", "");
    }
    static std::string ThemeXml(const std::string& name, const std::string& sizes) {
        return "<?xml version=\"1.0\"?>\n<Wharfside3><Theme><Name>" + name + "</Name><Author>A. Drawer</Author>" +
               sizes + "</Theme></Wharfside3>\n";
    }
    void Write(const std::string& relative, const std::string& text) {
        const std::string path = m_temp.Path() + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        WriteFileText(path, text);
    }
    CTempDir m_temp;
    wxString m_resources;
};

TEST_F(ThemeTree, ThemePathFallsBackToTheDefault) {
    EXPECT_EQ(CThemeFiles::GetThemePath(m_resources, L"mine/"), m_resources + L"mine/");
    EXPECT_EQ(CThemeFiles::GetThemePath(m_resources, L"notheme/"), m_resources + L"opencrystal/");
    EXPECT_EQ(CThemeFiles::GetThemePath(m_resources, L""), m_resources + L"opencrystal/");
    // Without the default theme's own theme.xml there is nothing left to fall back to but the
    // resources folder itself.
    fs::remove(m_temp.Path() + "/opencrystal/theme.xml");
    EXPECT_EQ(CThemeFiles::GetThemePath(m_resources, L"notheme/"), m_resources);
}

TEST_F(ThemeTree, Descriptions) {
    std::vector<wxString> themes = CThemeFiles::GetThemes(m_resources);
    // Directory listings come in no fixed order, so the result is sorted before it is compared.
    // The broken theme is listed too: having a theme.xml is enough here, and its content matters
    // only to GetThemeInfo.
    std::sort(themes.begin(), themes.end());
    EXPECT_EQ(themes, (std::vector<wxString>{L"broken/", L"mine/", L"opencrystal/"}));
    Write("theme.xml", ThemeXml("Top", ""));
    // A theme.xml directly in the resources folder is reported as an empty name, ahead of the
    // subfolders.
    EXPECT_EQ(CThemeFiles::GetThemes(m_resources).front(), L"");

    // The mail starts with a leftover value to show that an entry missing from the description
    // clears the output instead of leaving it alone.
    wxString name, author, mail = L"stale";
    ASSERT_TRUE(CThemeFiles::GetThemeInfo(m_resources + L"opencrystal/", name, author, mail));
    EXPECT_EQ(name, L"Open");
    EXPECT_EQ(author, L"A. Drawer");
    EXPECT_EQ(mail, L"");
    EXPECT_FALSE(CThemeFiles::GetThemeInfo(m_resources + L"broken/", name, author, mail));
    EXPECT_FALSE(CThemeFiles::GetThemeInfo(m_resources + L"notheme/", name, author, mail));

    EXPECT_EQ(CThemeFiles::GetThemeSizes(m_resources + L"opencrystal/"), (std::vector<wxString>{L"16x16", L"32x32"}));
    EXPECT_TRUE(CThemeFiles::GetThemeSizes(m_resources + L"notheme/").empty());
}

TEST_F(ThemeTree, PreviewFolders) {
    Write("opencrystal/32x32/file.png", "");
    Write("opencrystal/48x48/file.png", "");
    const wxString theme = m_resources + L"opencrystal/";
    // The folders present are 16, 32 and 48, and the smallest one that is not below the request is
    // chosen: 24 gives 32, 40 gives 48 and 12 gives 16. A theme without size folders gives an
    // empty string.
    EXPECT_EQ(CThemeFiles::GetPreviewDir(theme, 24, 24), theme + L"32x32/");
    EXPECT_EQ(CThemeFiles::GetPreviewDir(theme, 40, 40), theme + L"48x48/");
    EXPECT_EQ(CThemeFiles::GetPreviewDir(theme, 12, 12), theme + L"16x16/");
    EXPECT_EQ(CThemeFiles::GetPreviewDir(theme, 32, 32), theme + L"32x32/");
    EXPECT_EQ(CThemeFiles::GetPreviewDir(m_resources + L"mine/", 16, 16), L"");
}

// Counts a lookup before deciding its result, so failed lookups are visible too. "txt" has a
// usable icon, "bad" has one that the sink will refuse, and other extensions have none.
class CFakeMime : public CMimeIconSource {
public:
    bool GetIconFile(const wxString& extension, wxString& iconFile) override {
        ++lookups[extension];
        if (extension == L"txt") {
            iconFile = L"/icons/text.png";
            return true;
        }
        if (extension == L"bad") {
            iconFile = L"/icons/broken.png";
            return true;
        }
        return false;
    }
    std::map<wxString, int> lookups;
};

// Records each request, including refused ones, and marks link variants. New icons are numbered
// from 6 because the fixed icons take 0 to 5: the kind itself, plus 3 for a link.
class CFakeSink : public CIconListSink {
public:
    int AddIconFile(const wxString& iconFile, bool link) override {
        added.push_back(iconFile + (link ? L"+link" : L""));
        if (iconFile.Contains(L"broken"))
            return -1;
        return next++;
    }
    std::vector<wxString> added;
    int next = 6;
};

TEST(IconIndex, KindsLinksAndExtensions) {
    CIconIndexCache cache;
    CFakeMime mime;
    CFakeSink sink;
    EXPECT_EQ(cache.GetIconIndex(0, L"a.txt", false, &mime, nullptr), -1) << "no image list yet";

    struct Case {
        int kind;
        const wchar_t* name;
        bool link;
        int expected;
    };
    // Rows run in order against the same cache. a.txt adds icon 6 and b.txt reuses it; c.txt as a
    // link adds 7 and d.txt reuses that. Without an icon, or when the sink returns -1, the generic
    // file index is given: 0, or 3 for a link.
    const Case cases[] = {
        {1, L"dir", false, 1},    {1, L"dir", true, 4},    {2, L"dir", false, 2},    {2, L"dir", true, 5},
        {0, L"README", false, 0}, {0, L"README", true, 3}, {0, L"a.txt", false, 6},  {0, L"b.txt", false, 6},
        {0, L"c.txt", true, 7},   {0, L"d.txt", true, 7},  {0, L"x.nope", false, 0}, {0, L"y.nope", true, 3},
        {0, L"z.nope", false, 0}, {0, L"q.bad", false, 0}, {0, L"r.bad", false, 0},  {0, L"trailing.", false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cache.GetIconIndex(c.kind, c.name, c.link, &mime, &sink), c.expected) << wxString(c.name);
    // One lookup per extension and link state.
    EXPECT_EQ(mime.lookups[L"txt"], 2);
    EXPECT_EQ(mime.lookups[L"nope"], 2);
    // The failure is remembered as well: r.bad asks neither the MIME source nor the sink again.
    EXPECT_EQ(mime.lookups[L"bad"], 1);
    EXPECT_EQ(sink.added, (std::vector<wxString>{L"/icons/text.png", L"/icons/text.png+link", L"/icons/broken.png"}));
}

TEST(IconIndex, OverlayBlend) {
    struct Case {
        std::array<unsigned char, 4> icon;
        std::array<unsigned char, 4> overlay;
        std::array<unsigned char, 4> expected;
    };
    // Channels are red, green, blue and alpha, with colours not multiplied by alpha: over a
    // transparent pixel 200 stays 200. In the last row 255 * 128 / 255 gives 128, and the alpha
    // stays 255.
    const Case cases[] = {
        {{10, 20, 30, 255}, {200, 100, 50, 0}, {10, 20, 30, 255}},     // transparent overlay: unchanged
        {{10, 20, 30, 255}, {200, 100, 50, 255}, {200, 100, 50, 255}}, // opaque overlay replaces
        {{10, 20, 30, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},   // over a transparent icon pixel
        {{0, 0, 0, 255}, {255, 255, 255, 128}, {128, 128, 128, 255}},  // half over opaque black
    };
    for (const Case& c : cases) {
        // The blend writes its result into the first argument, so it works on a copy.
        std::array<unsigned char, 4> pixel = c.icon;
        BlendOverlayPixel(pixel.data(), c.overlay.data());
        EXPECT_EQ(pixel, c.expected);
    }
}

} // namespace
