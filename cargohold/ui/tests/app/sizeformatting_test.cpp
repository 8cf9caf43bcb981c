/*
 * Checks that the size formatting functions follow the option store when there is one and fall
 * back to defaults when there isn't. Option changes must show in the very next call.
 */
#include "app/options.h"
#include "app/sizeformatting.h"
#include "sizeformatter.h"
#include "uitestsupport.h"

namespace {

class SizeFormattingTest : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        // Fixed separators keep the expected texts independent of the system's locale.
        CSizeFormatter::OverrideSeparators(L",", L".");
    }
};

TEST_F(SizeFormattingTest, FrontEndsUseTheStore) {
    CreateOptions();
    COptions* options = COptions::Instance();
    // "Size format" always answers 2 (base 1024, "KB"), whatever is stored.
    options->SetOptionNumber(OPTION_SIZE_FORMAT, 1);
    // 1536 / 1024 is 1.5; with no decimal places it is rounded up to 2.
    EXPECT_EQ(FormatSize(1536), FormatSizeExplicit(1536, false, CSizeFormatter::si1024, true, 1));
    EXPECT_EQ(FormatSize(1536), L"1.5 KB");

    options->SetOptionNumber(OPTION_SIZE_DECIMALPLACES, 0);
    EXPECT_EQ(FormatSize(1536), L"2 KB");
    options->SetOptionNumber(OPTION_SIZE_DECIMALPLACES, 2);
    EXPECT_EQ(FormatSize(1536), L"1.50 KB");

    EXPECT_EQ(FormatThousands(1234567), L"1,234,567");
    options->SetOptionNumber(OPTION_SIZE_USETHOUSANDSEP, 0);
    EXPECT_EQ(FormatThousands(1234567), L"1234567");
    // Passed by pointer, this overrides the stored setting, which is switched on again just below.
    const bool refuse = false;
    options->SetOptionNumber(OPTION_SIZE_USETHOUSANDSEP, 1);
    EXPECT_EQ(FormatThousands(1234567, &refuse), L"1234567");

    EXPECT_EQ(FormatSizeExplicit(1234, true, CSizeFormatter::bytes, true, 1), L"1,234 bytes");
    EXPECT_EQ(FormatSizeExplicit(1536, false, CSizeFormatter::iec, false, 1), L"1.5 KiB");
    EXPECT_EQ(FormatSizeExplicit(1500, false, CSizeFormatter::si1000, false, 1), L"1.5 KB");
    EXPECT_EQ(GetSizeUnitSymbol(1, 1000), L"KB");
    EXPECT_EQ(GetSizeUnitSymbol(2), L"MB");
    EXPECT_EQ(GetSizeUnitSymbolForFormat(1, CSizeFormatter::iec), L"KiB");
    EXPECT_EQ(FormatSizeInUnit(12, 1), L"12 KB");
}

TEST_F(SizeFormattingTest, WithoutAStoreTheDefaultsAndFixedAnswersApply) {
    // This fixture doesn't create a store by itself, so the fallback path is the one that runs.
    ASSERT_EQ(COptions::Instance(), nullptr);
    EXPECT_EQ(FormatSize(1536), L"1.5 KB");
    EXPECT_EQ(FormatThousands(1234567), L"1,234,567");
}

} // namespace
