#include "app/options.h"
#include "app/wrapengine.h"
#include "mainframe/statusbarlogic.h"
#include "sizeformatter.h"
#include "uitestsupport.h"

namespace statusbarlogic_test {

namespace {

// Eight pixels a character, so that widths follow the texts' lengths.
class CFixedMeasurer : public CTextMeasurer {
public:
    int GetTextWidth(const wxString& text) override {
        measured.push_back(text);
        return static_cast<int>(text.length()) * 8;
    }
    std::vector<wxString> measured;
};

class StatusBarTextTest : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CSizeFormatter::OverrideSeparators(L",", L".");
    }
};

TEST_F(StatusBarTextTest, QueueSizeTexts) {
    struct Case {
        std::int64_t bytes;
        bool unknown;
        int format;
        bool separator;
        int decimals;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {0, false, CSizeFormatter::si1024, true, 1, L"Queue: empty"},
        // Unknown sizes show ">" even with nothing known yet.
        {0, true, CSizeFormatter::si1024, true, 1, L"Queue: >0 B"},
        {1536, false, CSizeFormatter::si1024, true, 1, L"Queue: 1.5 KB"},
        {1536, true, CSizeFormatter::iec, true, 2, L"Queue: >1.50 KiB"},
        {5 * 1024 * 1024, false, CSizeFormatter::si1024, true, 0, L"Queue: 5 MB"},
        {1234567, false, CSizeFormatter::bytes, true, 1, L"Queue: 1,234,567 bytes"},
        {1234567, false, CSizeFormatter::bytes, false, 1, L"Queue: 1234567 bytes"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusBarText::QueueSize(c.bytes, c.unknown, c.format, c.separator, c.decimals), c.expected)
            << c.bytes << (c.unknown ? " unknown" : "");
}

TEST_F(StatusBarTextTest, QueueFieldFitsTheWidestText) {
    CFixedMeasurer measurer;
    const int noDecimals = StatusBarText::QueueFieldWidth(measurer, 0);
    EXPECT_EQ(measurer.measured, (std::vector<wxString>{L"Queue: empty", L"Queue: >8888 MiB"}));
    EXPECT_EQ(noDecimals, 16 * 8 + 10);
    measurer.measured.clear();
    const int twoDecimals = StatusBarText::QueueFieldWidth(measurer, 2);
    EXPECT_EQ(measurer.measured.back(), L"Queue: >8888.88 MiB");
    EXPECT_EQ(twoDecimals, noDecimals + 3 * 8);

    // A measurer whose empty text is the wider one gives that width.
    class CWideEmpty : public CTextMeasurer {
        int GetTextWidth(const wxString& text) override { return text == L"Queue: empty" ? 500 : 10; }
    } wide;
    EXPECT_EQ(StatusBarText::QueueFieldWidth(wide, 2), 510);
}

TEST(StatusBarLayout, GripAllowanceAndChildPlaces) {
    EXPECT_EQ(StatusBarLayout::WithGripAllowance({-3, 120, 35}), (std::vector<int>{-3, 120, 50}));
    EXPECT_EQ(StatusBarLayout::WithGripAllowance({-3, -1}), (std::vector<int>{-3, -1}));
    EXPECT_TRUE(StatusBarLayout::WithGripAllowance({}).empty());

    // The last field: its stored width, 22 pixels kept free, right to left in key order, 3 pixels apart.
    const auto lamps = StatusBarLayout::PlaceChildren({700, 2, 65, 20}, true, 50, {{11, 11}, {11, 11}});
    ASSERT_EQ(lamps.size(), 2u);
    EXPECT_EQ(lamps[0].x, 700 + 50 - 22 - 1 - 11);
    EXPECT_EQ(lamps[1].x, lamps[0].x - 3 - 11);
    EXPECT_EQ(lamps[0].y, 2 + 5);
    // Another field: its own width and a margin of 2; an odd height difference rounds down the gap above.
    const auto icons = StatusBarLayout::PlaceChildren({0, 0, 400, 21}, false, -3, {{16, 16}, {16, 16}, {16, 16}});
    ASSERT_EQ(icons.size(), 3u);
    EXPECT_EQ(icons[0].x, 400 - 2 - 1 - 16);
    EXPECT_EQ(icons[1].x, 400 - 2 - 16 - 3 - 1 - 16);
    EXPECT_EQ(icons[2].x, icons[1].x - 19);
    EXPECT_EQ(icons[0].y, 3);
}

TEST(StatusBarIndicators, FollowTheProtocolAndTheTransferType) {
    struct Case {
        ProtocolId protocol;
        bool transferType;
        bool lock;
    };
    const Case cases[] = {
        {FTP, true, false},  {SFTP, false, true},          {FTPS, true, true},
        {FTPES, true, true}, {INSECURE_FTP, false, false}, {HTTP, false, false},
    };
    for (const Case& c : cases) {
        const CServerRecord server(c.protocol, DEFAULT, L"files.example", 2121);
        EXPECT_EQ(StatusBarText::HasTransferTypeIndicator(&server), c.transferType) << c.protocol;
        EXPECT_EQ(StatusBarText::HasEncryptionIndicator(&server), c.lock) << c.protocol;
    }
    EXPECT_FALSE(StatusBarText::HasTransferTypeIndicator(nullptr));
    EXPECT_FALSE(StatusBarText::HasEncryptionIndicator(nullptr));

    EXPECT_EQ(wxString(StatusBarText::TransferType(1).art), L"ART_ASCII");
    EXPECT_EQ(StatusBarText::TransferType(2).tooltip, L"Current transfer type is set to binary.");
    EXPECT_EQ(wxString(StatusBarText::TransferType(0).art), L"ART_AUTO");
    EXPECT_EQ(StatusBarText::TransferType(7).tooltip, L"Current transfer type is set to automatic detection.");
}

} // namespace

} // namespace statusbarlogic_test
