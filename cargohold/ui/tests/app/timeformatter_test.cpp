/*
 * Checks that dates and times are formatted by the current options, using one fixed moment and
 * changing the options between calls.
 */
#include "app/options.h"
#include "app/timeformatter.h"
#include "uitestsupport.h"

namespace {

class TimeFormatterTest : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
    }
};

TEST_F(TimeFormatterTest, FormatsFollowTheOptions) {
    const wxDateTime time(5, wxDateTime::Mar, 2024, 14, 7, 9);
    COptions* options = COptions::Instance();
    struct Row {
        const wchar_t* dateFormat;
        const wchar_t* timeFormat;
        wxString date;
        wxString dateTime;
    };
    // The first character of an option picks the mode: "1" is the ISO form, "2" uses the rest as a
    // format string, and the other values shown fall back to the locale. The locale rows compute
    // their expectation with Format, since that text depends on the locale in force.
    const Row rows[] = {
        {L"1", L"1", L"2024-03-05", L"2024-03-05 14:07"},
        {L"2%d.%m.%Y", L"2%H.%M.%S", L"05.03.2024", L"05.03.2024 14.07.09"},
        {L"3", L"", time.Format(L"%x"), time.Format(L"%x %X")},
        {L"", L"1", time.Format(L"%x"), time.Format(L"%x") + L" 14:07"},
    };
    // The cache follows changes of the options without a restart.
    for (const Row& row : rows) {
        SCOPED_TRACE(wxString(row.dateFormat).ToStdString());
        options->SetOptionText(OPTION_DATEFORMAT, row.dateFormat);
        options->SetOptionText(OPTION_TIMEFORMAT, row.timeFormat);
        EXPECT_EQ(CTimeFormatter::FormatDate(time), row.date);
        EXPECT_EQ(CTimeFormatter::FormatDateTime(time), row.dateTime);
    }
}

} // namespace
