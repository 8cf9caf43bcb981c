#include "launchvalues.h"
#include "mainframe/speedlimitslogic.h"
#include "memoryoptions.h"

#include <gtest/gtest.h>

namespace {

// The store's rules, so that a speed limit from the command line overrides the options as it does in the
// client.
class SpeedLimitsTest : public ::testing::Test {
protected:
    void TearDown() override { LaunchLimitSpeed = 0; }
    void Set(int enable, int inbound, int outbound) {
        m_options.SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, enable);
        m_options.SetOptionNumber(OPTION_SPEEDLIMIT_INBOUND, inbound);
        m_options.SetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND, outbound);
    }
    int Enable() const { return m_options.GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE); }

    CMemoryOptions m_options{true};
};

TEST_F(SpeedLimitsTest, ToggleTable) {
    using R = SpeedLimits::ToggleResult;
    struct Case {
        long launch;
        int enable, inbound, outbound;
        R result;
        int enableAfter; // as the store answers it afterwards
    };
    const Case cases[] = {
        {0, 0, 0, 0, R::openDialog, 0}, // nothing entered yet: the dialog asks
        {0, 1, 0, 0, R::changed, 0},    // switched on without limits: off
        {0, 0, 100, 0, R::changed, 1},
        {0, 0, 0, 50, R::changed, 1},
        {0, 1, 100, 50, R::changed, 0},
        {0, 1, 0, 50, R::changed, 0},
        // The command line's limit fixes the options: the stored switch flips, the answer stays on.
        {100, 0, 0, 0, R::changed, 1},
        {100, 1, 100, 50, R::changed, 1},
    };
    for (const Case& c : cases) {
        LaunchLimitSpeed = c.launch;
        Set(c.enable, c.inbound, c.outbound);
        const std::string name = "launch " + std::to_string(c.launch) + " E" + std::to_string(c.enable) + " I" +
                                 std::to_string(c.inbound) + " O" + std::to_string(c.outbound);
        EXPECT_EQ(SpeedLimits::Toggle(m_options), c.result) << name;
        EXPECT_EQ(Enable(), c.enableAfter) << name;
        EXPECT_EQ(SpeedLimits::Configurable(), c.launch < 1) << name;
    }

    // Without the store's rules the switch with nothing entered and the launch value set stays as it was, and
    // the dialog is not offered.
    CMemoryOptions plain(false);
    for (unsigned int id : {OPTION_SPEEDLIMIT_ENABLE, OPTION_SPEEDLIMIT_INBOUND, OPTION_SPEEDLIMIT_OUTBOUND})
        plain.SetOptionNumber(id, 0);
    LaunchLimitSpeed = 100;
    EXPECT_EQ(SpeedLimits::Toggle(plain), R::nothing);
    EXPECT_EQ(plain.GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE), 0);
}

TEST_F(SpeedLimitsTest, TooltipAndDialogValuesFollowTheOptions) {
    Set(1, 0, 0);
    EXPECT_FALSE(SpeedLimits::Enabled(m_options)) << "the switch alone enables nothing";
    EXPECT_EQ(SpeedLimits::Tooltip(m_options), L"Speed limits are disabled, click to change.");
    EXPECT_FALSE(SpeedLimits::Read(m_options).enable);

    Set(1, 250, 0);
    EXPECT_TRUE(SpeedLimits::Enabled(m_options));
    const wxString tooltip = SpeedLimits::Tooltip(m_options);
    EXPECT_TRUE(tooltip.StartsWith(L"Speed limits are enabled, click to change.\nDownload limit: 250 ")) << tooltip;
    EXPECT_TRUE(tooltip.EndsWith(L"/s\nUpload limit: none")) << tooltip;
    const SpeedLimits::DialogValues values = SpeedLimits::Read(m_options);
    EXPECT_TRUE(values.enable);
    EXPECT_EQ(values.download, 250);
    EXPECT_EQ(values.upload, 0);

    Set(0, 250, 40);
    EXPECT_FALSE(SpeedLimits::Read(m_options).enable);
    EXPECT_EQ(SpeedLimits::Read(m_options).upload, 40);
    EXPECT_EQ(SpeedLimits::Tooltip(m_options), L"Speed limits are disabled, click to change.");
}

TEST_F(SpeedLimitsTest, StoreRefusesBadFieldsAndStoresNothingThen) {
    struct Case {
        bool enable;
        const wchar_t* download;
        const wchar_t* upload;
        bool ok;
        const wchar_t* messageStart;
        int enableAfter, inboundAfter, outboundAfter;
    };
    const Case cases[] = {
        {true, L"100", L"20", true, L"", 1, 100, 20},
        // Ticked with both limits 0: the limits stay off.
        {true, L"0", L"0", true, L"", 0, 0, 0},
        // Cleared: the limits are kept, the switch goes off.
        {false, L"100", L"20", true, L"", 0, 100, 20},
        {true, L"-5", L"20", false, L"Please enter a download speed limit greater or equal to 0 ", 7, 7, 7},
        // The upload field refused: not even the valid download limit is stored.
        {true, L"100", L"-1", false, L"Please enter an upload speed limit greater or equal to 0 ", 7, 7, 7},
        {true, L"", L"20", false, L"Please enter a download", 7, 7, 7},
        {true, L"100", L"abc", false, L"Please enter an upload", 7, 7, 7},
        {true, L"1.5", L"20", false, L"Please enter a download", 7, 7, 7},
        {true, L" 10", L"20", false, L"Please enter a download", 7, 7, 7},
        // Above the rate limiter's range: the highest limit.
        {true, L"999999999", L"0", true, L"", 1, OptionRules::maxSpeedLimit, 0},
    };
    for (const Case& c : cases) {
        Set(7, 7, 7);
        const std::string name = wxString(c.download).ToStdString() + " / " + wxString(c.upload).ToStdString();
        const SpeedLimits::StoreResult result = SpeedLimits::Store(m_options, c.enable, c.download, c.upload);
        EXPECT_EQ(result.ok, c.ok) << name;
        EXPECT_TRUE(result.message.StartsWith(c.messageStart)) << name << ": " << result.message;
        if (!c.ok) {
            EXPECT_TRUE(result.message.EndsWith(SpeedLimits::UnitSymbol(m_options) + L"/s.")) << result.message;
        }
        EXPECT_EQ(Enable(), c.enableAfter) << name;
        EXPECT_EQ(m_options.GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND), c.inboundAfter) << name;
        EXPECT_EQ(m_options.GetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND), c.outboundAfter) << name;
    }
}

} // namespace
