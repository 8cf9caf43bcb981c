/*
 * Compares formatted sizes, digit groups and unit names with fixed texts. The options live in
 * memory and the separators are overridden, so neither saved settings nor the machine's locale
 * changes a result. The tests set an option or pass an argument and show which of the two decides.
 */
#include "memoryoptions.h"
#include "sizeformatter.h"

#include <gtest/gtest.h>

namespace {

class SizeFormatterTest : public ::testing::Test {
protected:
    // The override is static and outlasts a test. DigitGroups sets an empty separator, so it has
    // to be put back before the next test.
    void SetUp() override { CSizeFormatter::OverrideSeparators(wxT(","), wxT(".")); }

    CMemoryOptions m_options;
};

struct ScaledCase {
    std::int64_t size;
    int format;
    int places;
    const wchar_t* text;
};

// Remainders are rounded up, not to the nearest: 1025 / 1024 is 1.00098, which gives 1.1 with one
// place, 1.01 with two and 2 with none. The next unit is taken just when the value is greater than
// the divisor, so 1024 stays in bytes while 1025 becomes KiB.
TEST_F(SizeFormatterTest, ScaledFormats) {
    const ScaledCase cases[] = {
        {1536, CSizeFormatter::iec, 1, L"1.5 KiB"},
        {1536, CSizeFormatter::si1024, 1, L"1.5 KB"},
        {1025, CSizeFormatter::iec, 1, L"1.1 KiB"},
        {1025, CSizeFormatter::iec, 0, L"2 KiB"},
        {1024, CSizeFormatter::iec, 1, L"1024 B"},
        {1048576, CSizeFormatter::iec, 1, L"1024.0 KiB"},
        {2097152, CSizeFormatter::iec, 0, L"2 MiB"},
        {1500, CSizeFormatter::si1000, 1, L"1.5 KB"},
        {999, CSizeFormatter::si1000, 1, L"999 B"},
        {2047, CSizeFormatter::iec, 1, L"2.0 KiB"},
        {-1, CSizeFormatter::iec, 1, L"-1 B"},
        {1536, CSizeFormatter::iec, 2, L"1.50 KiB"},
        {1536, CSizeFormatter::iec, 3, L"1.500 KiB"},
        {1025, CSizeFormatter::iec, 2, L"1.01 KiB"},
        {1025, CSizeFormatter::iec, 3, L"1.001 KiB"},
        {1001, CSizeFormatter::si1000, 2, L"1.01 KB"},
        {1001, CSizeFormatter::si1000, 3, L"1.001 KB"},
        {1999999, CSizeFormatter::si1000, 1, L"2.0 MB"},
        {1000001, CSizeFormatter::si1000, 3, L"1000.001 KB"}, // a quotient equal to the divisor stays
        {3000000, CSizeFormatter::si1000, 0, L"3 MB"},
        {1073741825, CSizeFormatter::iec, 0, L"1025 MiB"},
        {9223372036854775807LL, CSizeFormatter::iec, 0, L"8 EiB"},
        {9223372036854775807LL, CSizeFormatter::si1000, 0, L"10 EB"},
    };
    for (const ScaledCase& c : cases) {
        EXPECT_EQ(wxString(c.text), CSizeFormatter::Format(m_options, c.size, true, c.format, true, c.places))
            << c.size << " format " << c.format << " places " << c.places;
    }
}

TEST_F(SizeFormatterTest, BytesFormatWithSeparatorsAndPlurals) {
    EXPECT_EQ(wxT("1 byte"), CSizeFormatter::Format(m_options, 1, true, CSizeFormatter::bytes, true, 0));
    EXPECT_EQ(wxT("0 bytes"), CSizeFormatter::Format(m_options, 0, true, CSizeFormatter::bytes, true, 0));
    EXPECT_EQ(wxT("2 bytes"), CSizeFormatter::Format(m_options, 2, true, CSizeFormatter::bytes, true, 0));
    EXPECT_EQ(wxT("2,500,000 bytes"), CSizeFormatter::Format(m_options, 2500000, true, CSizeFormatter::bytes, true, 0));
    EXPECT_EQ(wxT("2500000"), CSizeFormatter::Format(m_options, 2500000, false, CSizeFormatter::bytes, false, 0));
    EXPECT_EQ(wxT("1,000,000,001 bytes"), CSizeFormatter::Format(m_options, 1000000001, true, 0, true, 0));

    // The option switched off wins over the argument that asks for separators.
    m_options.SetOptionNumber(OPTION_SIZE_USETHOUSANDSEP, 0);
    EXPECT_EQ(wxT("2500000 bytes"), CSizeFormatter::Format(m_options, 2500000, true, CSizeFormatter::bytes, true, 0));
    // The short call takes its format from the options, which are still at their defaults and give
    // plain bytes.
    EXPECT_EQ(wxT("2500000 bytes"), CSizeFormatter::Format(m_options, 2500000, true));
}

TEST_F(SizeFormatterTest, DigitGroups) {
    const std::pair<std::int64_t, const wchar_t*> cases[] = {
        {0, L"0"}, {999, L"999"}, {1000, L"1,000"}, {123456, L"123,456"}, {1234567, L"1,234,567"}};
    for (const auto& c : cases)
        EXPECT_EQ(wxString(c.second), CSizeFormatter::FormatNumber(m_options, c.first)) << c.first;
    // Passed by pointer, so that an explicit false differs from leaving the choice to the options.
    bool off = false;
    EXPECT_EQ(wxT("1234"), CSizeFormatter::FormatNumber(m_options, 1234, &off));
    CSizeFormatter::OverrideSeparators(wxString(), wxT("."));
    EXPECT_EQ(wxT("1234"), CSizeFormatter::FormatNumber(m_options, 1234));
}

TEST_F(SizeFormatterTest, FormatFromSettings) {
    m_options.SetOptionNumber(OPTION_SIZE_FORMAT, CSizeFormatter::iec);
    m_options.SetOptionNumber(OPTION_SIZE_DECIMALPLACES, 2);
    EXPECT_EQ(wxT("1.50 KiB"), CSizeFormatter::Format(m_options, 1536));

    // The client's store always answers the short binary symbols.
    CMemoryOptions store(true);
    store.SetOptionNumber(OPTION_SIZE_FORMAT, CSizeFormatter::iec);
    // The setting of iec has no effect on this store. The divisor is still 1024: by 1000, 1536
    // would round up to 1.6.
    EXPECT_EQ(wxT("1.5 KB"), CSizeFormatter::Format(store, 1536));
}

TEST_F(SizeFormatterTest, Units) {
    // The second argument is the power of the base: 0 is plain bytes, 1 is K, 2 is M and 6 is E.
    EXPECT_EQ(wxT("KiB"), CSizeFormatter::GetUnitWithBase(m_options, 1, CSizeFormatter::iec));
    EXPECT_EQ(wxT("KB"), CSizeFormatter::GetUnitWithBase(m_options, 1, CSizeFormatter::si1024));
    EXPECT_EQ(wxT("KB"), CSizeFormatter::GetUnitWithBase(m_options, 1, CSizeFormatter::si1000));
    EXPECT_EQ(wxT("B"), CSizeFormatter::GetUnitWithBase(m_options, 0, CSizeFormatter::iec));
    // Formats without scaled symbols of their own, here bytes and the out-of-range formats_count,
    // get the iec names.
    EXPECT_EQ(wxT("EiB"), CSizeFormatter::GetUnitWithBase(m_options, 6, CSizeFormatter::bytes));
    EXPECT_EQ(wxT("MiB"), CSizeFormatter::GetUnitWithBase(m_options, 2, CSizeFormatter::formats_count));

    EXPECT_EQ(wxT("5 MiB"), CSizeFormatter::FormatUnit(m_options, 5, 2, 1024));
    EXPECT_EQ(wxT("5 MB"), CSizeFormatter::FormatUnit(m_options, 5, 2, 1000));
    m_options.SetOptionNumber(OPTION_SIZE_FORMAT, CSizeFormatter::si1024);
    EXPECT_EQ(wxT("5 MB"), CSizeFormatter::FormatUnit(m_options, 5, 2, 1024));
    m_options.SetOptionNumber(OPTION_SIZE_FORMAT, CSizeFormatter::si1000);
    // The base passed in decides first. The setting just chooses between MiB and MB for base 1024,
    // and si1000 does not fit that base, so the name falls back to MiB.
    EXPECT_EQ(wxT("5 MiB"), CSizeFormatter::FormatUnit(m_options, 5, 2, 1024));
    EXPECT_EQ(wxT("5 MB"), CSizeFormatter::FormatUnit(m_options, 5, 2, 1000));
    // The number is not scaled any further: 1500 stays in KB and gets its group separator.
    EXPECT_EQ(wxT("1,500 KB"), CSizeFormatter::FormatUnit(m_options, 1500, 1, 1000));
}

} // namespace
