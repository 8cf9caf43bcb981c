/*
 * Checks text wrapping and unwrapping, the record of suppressed one-time dialogs, and the layout
 * cache that keeps dialog widths between starts. Wrapping runs against a measurer with fixed
 * character widths, so each break can be worked out by hand. The cache tests work on a real
 * layout.xml in a private settings directory: ValidateCache compares it with the given inputs and
 * decides whether stored widths survive, and only then are widths saved or loaded. Whether the
 * cache is in use is static state, so the fixture resets it around each test.
 */
#include "app/lockfile.h"
#include "app/onetimedialogs.h"
#include "app/options.h"
#include "app/wrapengine.h"
#include "app/xmlfunctions.h"
#include "uitestsupport.h"

#include <wx/tokenzr.h>

#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

namespace wrapengine_test {

namespace {

// Every ASCII character 10 pixels wide, everything else 20; counts the measurements.
class CFakeMeasurer : public CTextMeasurer {
public:
    // Fixed widths make the expectations independent of installed fonts: "one two" is 70 and two
    // Chinese characters are 40. The call counter lets a test prove that widths were reused.
    int GetTextWidth(const wxString& text) override {
        ++calls;
        int width = 0;
        for (wxUniChar c : text)
            width += c.GetValue() <= 0x7f ? 10 : 20;
        return width;
    }
    int calls = 0;
};

// Empty lines are kept as tokens, so a stray double line feed in a wrapped result shows up instead
// of being skipped.
std::vector<wxString> Lines(const wxString& text) {
    std::vector<wxString> lines;
    wxStringTokenizer tokens(text, L"\n", wxTOKEN_RET_EMPTY_ALL);
    while (tokens.HasMoreTokens())
        lines.push_back(tokens.GetNextToken());
    return lines;
}

// Uses a new engine for each call, so no measured widths carry over between cases. The text is
// returned even when wrapping fails; callers that care pass ok.
wxString Wrapped(bool charWrap, const wxString& text, unsigned long width, bool* ok = nullptr) {
    CWrapEngine engine(charWrap);
    CFakeMeasurer measurer;
    wxString result = text;
    const bool wrapped = engine.WrapText(measurer, result, width);
    if (ok)
        *ok = wrapped;
    return result;
}

TEST(WrapEngine, WordWiseTable) {
    struct Case {
        const wchar_t* text;
        unsigned long width;
        const wchar_t* expected;
    };
    // At 100, "one two" takes 70 and adding " three" would make 130, so the line breaks there,
    // while "three four" fills exactly 100 and stays whole. A width of 0 is not refused but puts
    // each word on its own line.
    const Case cases[] = {
        {L"one two three four", 1000, L"one two three four"},
        {L"one two three four", 100, L"one two\nthree four"},
        {L"one two three", 0, L"one\ntwo\nthree"},
        // The mnemonic does not count: "&File &Edit" is as wide as "File Edit".
        {L"&File &Edit", 100, L"&File &Edit"},
        {L"File Edit!", 100, L"File Edit!"}, // exactly full
        {L"File Edit!", 90, L"File\nEdit!"},
        // A line feed is an ordinary character here.
        {L"a\nb c", 1000, L"a\nb c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Wrapped(false, c.text, c.width), c.expected) << wxString(c.text) << " @" << c.width;
}

TEST(WrapEngine, UrlBreaks) {
    const wxString url = L"see http://host.example/path/file?a=1&b=2 now";
    for (unsigned long width : {60ul, 90ul, 130ul, 200ul}) {
        const wxString wrapped = Wrapped(false, url, width);
        // A break at a space may replace that space with a line feed, so both kinds are removed
        // from the two texts before they are compared. Any other difference means that a character
        // was lost or added.
        wxString joined = wrapped;
        joined.Replace(L"\n", L"");
        wxString original = url;
        original.Replace(L" ", L"");
        joined.Replace(L" ", L"");
        EXPECT_EQ(joined, original) << "nothing lost at " << width;
        for (const wxString& line : Lines(wrapped)) {
            EXPECT_FALSE(line.StartsWith(L"/")) << "never between the slashes of //: " << wrapped;
            if (line.EndsWith(L"http:/"))
                ADD_FAILURE() << wrapped;
        }
    }
    // Narrow, each URL piece keeps its separator at its line's end.
    EXPECT_EQ(Wrapped(false, L"http://host/path/file?a=1&b=2", 60), L"http://\nhost/\npath/\nfile?\na=1&\nb=2");
    // "&&" is never broken apart.
    const wxString pair = Wrapped(false, L"http://h/a&&b/c", 50);
    EXPECT_NE(pair.Find(L"&&"), wxNOT_FOUND) << pair;
}

TEST(WrapEngine, CharacterWise) {
    // Two Chinese characters, an English word, two more: breaks before the word and after it, never inside.
    const wxString mixed = L"\u4e2d\u6587English\u4e2d\u6587";
    bool ok = false;
    // The first two characters take 40 and the word 70, which is more than 80 together, so the
    // word moves to its own line. Adding one more character to it would make 90, so the line
    // breaks again.
    const wxString wrapped = Wrapped(true, mixed, 80, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(wrapped, L"\u4e2d\u6587\nEnglish\n\u4e2d\u6587");

    // No line starts with fullwidth comma, full stop or colon.
    const wxString punctuated = L"\u4e2d\u6587\u4e2d\u6587\uff0c\u4e2d\u6587\u3002\u4e2d\u6587\uff1a\u4e2d";
    // At 40 only two characters fit, so the character before a punctuation mark has to move down
    // together with the mark.
    for (unsigned long width : {40ul, 60ul, 80ul, 100ul}) {
        const wxString result = Wrapped(true, punctuated, width, &ok);
        ASSERT_TRUE(ok);
        for (const wxString& line : Lines(result)) {
            ASSERT_FALSE(line.empty());
            const wxUniChar first = line[0];
            EXPECT_TRUE(first != 0xff0c && first != 0x3002 && first != 0xff1a) << width << ": " << result;
        }
    }

    // "&&" is one "&", a mnemonic "&F" is "F": exactly 100 pixels fit on one line.
    EXPECT_EQ(Wrapped(true, L"&&&File\u4e2d\u4e2d", 100, &ok), L"&&&File\u4e2d\u4e2d");
    // A line feed always ends the line.
    EXPECT_EQ(Wrapped(true, L"\u4e2d\n\u4e2d", 1000, &ok), L"\u4e2d\n\u4e2d");

    // A character wider than the maximum fails, measured before or not.
    CWrapEngine engine(true);
    CFakeMeasurer measurer;
    wxString text = L"\u4e2d\u6587";
    EXPECT_TRUE(engine.WrapText(measurer, text, 40));
    text = L"\u4e2d\u6587";
    // Each character takes 20, so 15 cannot hold even one. On failure the text is left exactly as
    // it was passed in.
    EXPECT_FALSE(engine.WrapText(measurer, text, 15));
    EXPECT_EQ(text, L"\u4e2d\u6587");
    // An ASCII word too long for a line has no break position.
    text = L"abcdefgh";
    EXPECT_FALSE(engine.WrapText(measurer, text, 50));
    EXPECT_EQ(text, L"abcdefgh");
    // Widths are measured once per character.
    const int before = measurer.calls;
    text = L"\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587";
    engine.WrapText(measurer, text, 40);
    EXPECT_EQ(measurer.calls, before);
}

TEST(WrapEngine, Unwrap) {
    // A line feed becomes a space and a carriage return is dropped.
    EXPECT_EQ(CWrapEngine::UnwrapText(L"two\nwords\r", false), L"two words");
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
    };
    // In this mode a line feed next to Chinese text may vanish without a space: between two
    // Chinese characters, before the bracketed mnemonic, and after a fullwidth comma. A Chinese
    // character followed by a Latin word still gets a space, as do two Latin words.
    const Case chinese[] = {
        {L"\u4e2d\u6587\n\u4e2d\u6587", L"\u4e2d\u6587\u4e2d\u6587"},
        {L"ab\ncd", L"ab cd"},
        {L"\u4e2d\n(&F)", L"\u4e2d(&F)"},
        {L"\u4e2d\uff0c\nab", L"\u4e2d\uff0cab"},
        {L"\u4e2d\nab", L"\u4e2d ab"},
        {L"\nab", L" ab"}, // nothing before counts as a non-ASCII character
        {L"a\r\nb", L"a b"},
    };
    for (const Case& c : chinese)
        EXPECT_EQ(CWrapEngine::UnwrapText(c.text, true), c.expected) << wxString(c.text);
}

TEST(OnetimeDialogs, Characters) {
    // The text holds one character per dialog, with the dialog's number as the position. Number 8
    // in an empty text pads positions 0 to 7 with "0" and puts "1" at position 8. Only "1" means
    // suppressed; any position past the end counts as not suppressed.
    EXPECT_EQ(SuppressDialog(L"", 8), L"000000001");
    EXPECT_FALSE(IsDialogSuppressed(L"01", 0));
    EXPECT_TRUE(IsDialogSuppressed(L"01", 1));
    EXPECT_FALSE(IsDialogSuppressed(L"02", 1));
    EXPECT_FALSE(IsDialogSuppressed(L"01", 5));
    EXPECT_EQ(SuppressDialog(L"02", 1), L"01");
    EXPECT_EQ(SuppressDialog(L"1", 3), L"1001");
}

// The layout cache in a private settings directory, with a resources folder of two XRC files.
class LayoutCache : public CSettingsTest {
public:
    // The base class has to prepare the settings directory before the options are created. The
    // text file in the resources folder is a decoy that must not be recorded. The inputs are fixed
    // values, so a test can make exactly one of them stale.
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
        CWrapEngine::ResetUseCache();
        m_resources = m_temp.Path() + "/resources/";
        std::filesystem::create_directories(m_resources);
        WriteFileText(m_resources + "a.xrc", "<resource/>");
        WriteFileText(m_resources + "b.xrc", "<resource/>");
        WriteFileText(m_resources + "notxrc.txt", "");
        m_inputs.buildDate = L"2022-08-31";
        m_inputs.buildTime = L"15:52:33";
        m_inputs.resourcesDir = wxString::FromUTF8(m_resources);
        m_inputs.fontDescription = L"Sans 10";
        m_inputs.testTextWidth = 700;
        m_inputs.testTextHeight = 14;
    }
    void TearDown() override {
        CWrapEngine::ResetUseCache();
        CSettingsTest::TearDown();
    }
    std::string LayoutFile() const { return SettingsDir() + "/layout.xml"; }
    // Sets the time directly, in whole seconds, so a test need not wait for the clock to move and
    // file contents stay the same.
    void SetModificationTime(const std::string& path, time_t time) {
        struct utimbuf times = {time, time};
        utime(path.c_str(), &times);
    }

    std::string m_resources;
    CLayoutCacheInputs m_inputs;
};

TEST_F(LayoutCache, FirstStartWritesTheRecord) {
    ASSERT_TRUE(CWrapEngine::ValidateCache(m_inputs));
    EXPECT_TRUE(CWrapEngine::UseCache());
    EXPECT_EQ(XmllintCount(LayoutFile(), "/Wharfside3/Layout[@Builddate='2022-08-31' and @Buildtime='15:52:33']"), 1);
    // Only the two .xrc files are recorded, not notxrc.txt. An empty language code is stored as
    // "default" with an empty date.
    EXPECT_EQ(XmllintCount(LayoutFile(), "//Resources/xrc"), 2);
    EXPECT_EQ(XmllintCount(LayoutFile(), "//Resources/xrc[@file='a.xrc']"), 1);
    EXPECT_EQ(XmllintCount(LayoutFile(), "//Language[@id='default' and @date='']/Font[@font='Sans 10' and "
                                         "@width='700' and @height='14']"),
              1);
    // A missing file is normal on a first start and must not bring up a message.
    EXPECT_EQ(m_reporter.messages.size(), 0u);
}

TEST_F(LayoutCache, WidthsSurviveAnUnchangedStart) {
    ASSERT_TRUE(CWrapEngine::ValidateCache(m_inputs));
    CWrapEngine::SaveCachedWidth("Settings", 420);
    // An empty or null dialog name is ignored, which is why only one Dialog element exists below.
    // A load result of 0 means that no width is stored.
    CWrapEngine::SaveCachedWidth("", 99);
    CWrapEngine::SaveCachedWidth(nullptr, 99);
    EXPECT_EQ(CWrapEngine::LoadCachedWidth("Settings"), 420);
    EXPECT_EQ(CWrapEngine::LoadCachedWidth(""), 0);
    EXPECT_EQ(CWrapEngine::LoadCachedWidth("Other"), 0);
    EXPECT_EQ(XmllintCount(LayoutFile(), "//Dialog"), 1);
    // Validating again with equal inputs stands for a second start and must leave the stored width
    // alone.
    ASSERT_TRUE(CWrapEngine::ValidateCache(m_inputs));
    EXPECT_EQ(CWrapEngine::LoadCachedWidth("Settings"), 420);
}

// What invalidates which widths: a fixture file holds a width for this language and one for another.
TEST_F(LayoutCache, InvalidationTable) {
    struct Case {
        const char* what;
        std::function<void(CLayoutCacheInputs&, LayoutCache&)> change;
        int currentLeft;
        int otherLeft;
    };
    // The two numbers are the widths left for the current and for the other language. A changed
    // build or XRC file discards both, while a changed font or text extent concerns only the
    // current language, whose element holds the font record.
    const Case cases[] = {
        {"nothing", [](CLayoutCacheInputs&, LayoutCache&) {}, 1, 1},
        {"new build", [](CLayoutCacheInputs& in, LayoutCache&) { in.buildTime = L"16:00:00"; }, 0, 0},
        {"touched xrc",
         [](CLayoutCacheInputs&, LayoutCache& t) { t.SetModificationTime(t.m_resources + "b.xrc", 1000); }, 0, 0},
        {"new xrc", [](CLayoutCacheInputs&, LayoutCache& t) { WriteFileText(t.m_resources + "c.xrc", "x"); }, 0, 0},
        {"other font", [](CLayoutCacheInputs& in, LayoutCache&) { in.fontDescription = L"Serif 12"; }, 0, 1},
        {"other extent", [](CLayoutCacheInputs& in, LayoutCache&) { in.testTextHeight = 15; }, 0, 1},
    };
    for (const Case& c : cases) {
        // Each case starts from the same state: no layout file, no c.xrc left by the "new xrc"
        // case, and b.xrc dated 2000. The touched case sets 1000, so an older date counts as a
        // change too.
        std::filesystem::remove(LayoutFile());
        std::filesystem::remove(m_resources + "c.xrc");
        SetModificationTime(m_resources + "b.xrc", 2000);
        // Changes go into a copy, so they do not reach the next case.
        CLayoutCacheInputs inputs = m_inputs;
        ASSERT_TRUE(CWrapEngine::ValidateCache(inputs));
        CWrapEngine::SaveCachedWidth("Dlg", 300);
        // A second language with a width, as another run in English would have left.
        {
            // The second language is written straight into the XML, since SaveCachedWidth takes no
            // language.
            TiXmlElement* root = XmlOpenRootElement(wxString::FromUTF8(LayoutFile()), false);
            ASSERT_NE(root, nullptr);
            TiXmlElement* other =
                root->FirstChildElement("Layout")->LinkEndChild(new TiXmlElement("Language"))->ToElement();
            other->SetAttribute("id", "en_GB");
            TiXmlElement* dialog = other->LinkEndChild(new TiXmlElement("Dialog"))->ToElement();
            dialog->SetAttribute("name", "Dlg");
            dialog->SetAttribute("width", "310");
            ASSERT_TRUE(XmlSaveDocument(wxString::FromUTF8(LayoutFile()), root));
            // The document owns the whole tree, so deleting it frees root and the linked elements;
            // none of them may be used after this.
            delete root->GetDocument();
        }
        c.change(inputs, *this);
        ASSERT_TRUE(CWrapEngine::ValidateCache(inputs));
        EXPECT_EQ(XmllintCount(LayoutFile(), "//Language[@id='default']/Dialog"), c.currentLeft) << c.what;
        EXPECT_EQ(XmllintCount(LayoutFile(), "//Language[@id='en_GB']/Dialog"), c.otherLeft) << c.what;
        EXPECT_EQ(CWrapEngine::LoadCachedWidth("Dlg"), c.currentLeft ? 300 : 0) << c.what;
        // The refreshed record must replace the old one; a second entry for b.xrc would mean it
        // had been appended.
        EXPECT_EQ(XmllintCount(LayoutFile(), "//Resources/xrc[@file='b.xrc']"), 1) << c.what;
    }
}

TEST_F(LayoutCache, CatalogDate) {
    const std::string locales = m_temp.Path() + "/locale/";
    std::filesystem::create_directories(locales + "zh/LC_MESSAGES");
    WriteFileText(locales + "zh/LC_MESSAGES/wharfside.mo", "mo");
    SetModificationTime(locales + "zh/LC_MESSAGES/wharfside.mo", 5000);
    m_inputs.localesDir = wxString::FromUTF8(locales);
    // The catalog lies under "zh" only, so the lookup has to shorten the code to find it. The
    // record keeps the full code as its id and the file's modification time in seconds as its
    // date.
    m_inputs.languageCode = L"zh_CN@variant";
    ASSERT_TRUE(CWrapEngine::ValidateCache(m_inputs));
    EXPECT_EQ(XmllintCount(LayoutFile(), "//Language[@id='zh_CN@variant' and @date='5000']"), 1);
}

TEST_F(LayoutCache, KioskMode2NeverWrites) {
    ASSERT_TRUE(CWrapEngine::ValidateCache(m_inputs));
    const std::string before = ReadFileText(LayoutFile());
    m_inputs.kioskMode2 = true;
    ASSERT_TRUE(CWrapEngine::ValidateCache(m_inputs));
    EXPECT_TRUE(CWrapEngine::UseCache());
    CWrapEngine::SaveCachedWidth("Dlg", 200);
    EXPECT_EQ(CWrapEngine::LoadCachedWidth("Dlg"), 200);

    // Stale: caching is off for the run, the file stays as it was.
    const std::string valid = ReadFileText(LayoutFile());
    m_inputs.buildDate = L"2030-01-01";
    // Validation still succeeds although the cache ends up unused. The return value reports
    // errors, and UseCache tells whether caching is on.
    ASSERT_TRUE(CWrapEngine::ValidateCache(m_inputs));
    EXPECT_FALSE(CWrapEngine::UseCache());
    EXPECT_EQ(ReadFileText(LayoutFile()), valid);
    EXPECT_EQ(CWrapEngine::LoadCachedWidth("Dlg"), 0);
}

TEST_F(LayoutCache, ClearedAndBrokenFiles) {
    ASSERT_TRUE(CWrapEngine::ValidateCache(m_inputs));
    CWrapEngine::SaveCachedWidth("Dlg", 200);
    CWrapEngine::ClearCache();
    EXPECT_FALSE(FileExists(LayoutFile()));
    // No Layout element until the next start: nothing is stored.
    CWrapEngine::SaveCachedWidth("Dlg", 200);
    EXPECT_EQ(CWrapEngine::LoadCachedWidth("Dlg"), 0);

    WriteFileText(LayoutFile(), "<Wharfside3><Layout");
    // The callback must be set before ValidateCache, because it runs while that call reports the
    // damaged file. A TryLock result of 1 means that the probe got the lock.
    m_reporter.onMessage = [this]() {
        // The box comes after the lock is released.
        CLockfileMutex probe(CLockfileMutex::LockLayout, false);
        EXPECT_EQ(probe.TryLock(), 1);
    };
    EXPECT_FALSE(CWrapEngine::ValidateCache(m_inputs));
    EXPECT_FALSE(CWrapEngine::UseCache());
    // The damaged file is reported exactly once, and caching stays off afterwards.
    ASSERT_EQ(m_reporter.messages.size(), 1u);
    EXPECT_EQ(m_reporter.messages[0].caption, L"Error loading xml file");
}

} // namespace

} // namespace wrapengine_test
