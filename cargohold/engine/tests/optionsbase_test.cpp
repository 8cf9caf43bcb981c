/*
 * Pins down how options are read and written, first as a plain store and then with the store rules
 * switched on. Plain stores convert between numbers and text by the kind of option. The rules add
 * fixed answers, overrides from the command line and range checks. Those overrides sit in the
 * globals LaunchLimitSpeed and LaunchTimeout, which outlive a test and so have to be put back to
 * 0.
 */
#include "launchvalues.h"
#include "memoryoptions.h"

#include <gtest/gtest.h>

namespace {

TEST(COptionsBase, DefaultsAndKinds) {
    CMemoryOptions options;
    EXPECT_EQ(0, options.GetOptionNumber(OPTION_EXTERNALIP)); // a text option
    EXPECT_EQ(wxT("20"), options.GetOptionText(OPTION_TIMEOUT));
    // Id 124 reads as 0 and as empty text, so a caller gets a neutral value and no error.
    EXPECT_EQ(0, options.GetOptionNumber(124));
    EXPECT_EQ(wxString(), options.GetOptionText(124));
    EXPECT_EQ(4194304, options.GetOptionNumber(OPTION_SOCKET_BUFFERSIZE_RECV));
    EXPECT_EQ(1, options.GetOptionNumber(OPTION_USEPASV));
    EXPECT_FALSE(options.GetOptionText(OPTION_EXTERNALIPRESOLVER).empty());

    // Ids have to run from 0 without a gap; the first hole stops the test and prints its id. The
    // end value itself has no definition.
    for (unsigned int id = 0; id < OPTIONS_ENGINE_NUM; ++id)
        ASSERT_NE(nullptr, GetEngineOptionDefinition(id)) << id;
    EXPECT_EQ(nullptr, GetEngineOptionDefinition(OPTIONS_ENGINE_NUM));
    // Ids 24 and 42 are tied to their names, so inserting or moving a definition ahead of them
    // fails here.
    EXPECT_EQ(wxString(wxT("Socket send buffer size (v2)")), GetEngineOptionDefinition(24)->name);
    EXPECT_EQ(wxString(wxT("Size decimal places")), GetEngineOptionDefinition(42)->name);
}

TEST(COptionsBase, SettersByKind) {
    CMemoryOptions options;
    EXPECT_TRUE(options.SetOptionText(OPTION_LASTRESOLVEDIP, wxT("192.0.2.1")));
    EXPECT_EQ(wxT("192.0.2.1"), options.GetOptionText(OPTION_LASTRESOLVEDIP));
    // Conversion works one way: a text option refuses a number, while a number option takes text
    // that parses, so "45" is stored as 45 and "soon" is refused.
    EXPECT_FALSE(options.SetOptionNumber(OPTION_LASTRESOLVEDIP, 3));
    EXPECT_TRUE(options.SetOptionText(OPTION_TIMEOUT, wxT("45")));
    EXPECT_EQ(45, options.GetOptionNumber(OPTION_TIMEOUT));
    EXPECT_FALSE(options.SetOptionText(OPTION_TIMEOUT, wxT("soon")));
    EXPECT_FALSE(options.SetOptionNumber(200, 1));
    EXPECT_TRUE(options.SetOptionNumber(OPTION_TIMEOUT, 45)); // unchanged value still accepted
    options.Reset();
    EXPECT_EQ(20, options.GetOptionNumber(OPTION_TIMEOUT));
}

TEST(COptionsBase, StoreRulesFixedAnswers) {
    CMemoryOptions store(true);
    EXPECT_EQ(0, store.GetOptionNumber(OPTION_USEPASV)); // stored 1, answered 0
    EXPECT_EQ(wxT("0"), store.GetOptionText(OPTION_USEPASV));
    // Both values are set and then hidden: reading still gives 0 for either proxy type.
    store.SetOptionNumber(OPTION_PROXY_TYPE, 2);
    store.SetOptionNumber(OPTION_FTP_PROXY_TYPE, 1);
    EXPECT_EQ(0, store.GetOptionNumber(OPTION_PROXY_TYPE));
    EXPECT_EQ(0, store.GetOptionNumber(OPTION_FTP_PROXY_TYPE));
    EXPECT_EQ(2, store.GetOptionNumber(OPTION_SIZE_FORMAT));

    EXPECT_EQ(0, store.GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE));
    EXPECT_EQ(100, store.GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND));
    // The getters consult this global at the time of the call. 250 turns the limit on and replaces
    // both directions, but the stored 100 and 20 stay underneath and show again once it is 0 or
    // below.
    LaunchLimitSpeed = 250;
    EXPECT_EQ(1, store.GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE));
    EXPECT_EQ(250, store.GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND));
    EXPECT_EQ(wxT("250"), store.GetOptionText(OPTION_SPEEDLIMIT_OUTBOUND));
    LaunchLimitSpeed = -5; // 0 or below: no limit from the command line
    EXPECT_EQ(0, store.GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE));
    EXPECT_EQ(100, store.GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND));
    // Larger than an int can hold, so the clamp has to come before any narrowing to int.
    LaunchLimitSpeed = 10000000000L; // clamped so byte budgets cannot overflow
    EXPECT_EQ(OptionRules::maxSpeedLimit, store.GetOptionNumber(OPTION_SPEEDLIMIT_INBOUND));
    LaunchLimitSpeed = 0;
    EXPECT_EQ(20, store.GetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND));

    // A timeout from the command line stands for the stored one while it is above 0, up to the settings' bound.
    const int storedTimeout = store.GetOptionNumber(OPTION_TIMEOUT);
    const struct {
        long launched;
        int answered;
    } timeouts[] = {{60, 60}, {0, storedTimeout}, {-3, storedTimeout}, {100000, OptionRules::maxLaunchTimeout}};
    for (const auto& row : timeouts) {
        LaunchTimeout = row.launched;
        EXPECT_EQ(row.answered, store.GetOptionNumber(OPTION_TIMEOUT)) << row.launched;
    }
    // Left at 100000, this would change the timeout read by later tests that use the store rules.
    LaunchTimeout = 0;

    CMemoryOptions plain;
    EXPECT_EQ(1, plain.GetOptionNumber(OPTION_USEPASV));
}

TEST(COptionsBase, StoreRulesRanges) {
    struct RangeCase {
        unsigned int id;
        int given;
        int stored;
    };
    // Several rows sit on either side of a bound, such as 99 and 100. A refused number is replaced
    // by a fallback, not moved to the nearest bound: a reconnect count of 100 becomes 5, not 99.
    // The fallback need not be the default either, as the outbound limit falls to 0 though it
    // starts at 20.
    const RangeCase cases[] = {
        {OPTION_LOGGING_DEBUGLEVEL, 4, 4},
        {OPTION_LOGGING_DEBUGLEVEL, 5, 0},
        {OPTION_RECONNECTCOUNT, 99, 99},
        {OPTION_RECONNECTCOUNT, 100, 5},
        {OPTION_RECONNECTDELAY, -1, 5},
        {OPTION_RECONNECTDELAY, 999, 999},
        {OPTION_SPEEDLIMIT_OUTBOUND, -3, 0},
        {OPTION_SPEEDLIMIT_BURSTTOLERANCE, 3, 0},
        {OPTION_SOCKET_BUFFERSIZE_RECV, -1, -1},
        {OPTION_SOCKET_BUFFERSIZE_RECV, 4095, -1},
        {OPTION_SOCKET_BUFFERSIZE_RECV, 4096, 4096},
        {OPTION_SOCKET_BUFFERSIZE_SEND, 4194305, 131072},
        {OPTION_SOCKET_BUFFERSIZE_SEND, -1, -1},
        {OPTION_SIZE_DECIMALPLACES, 4, 0},
        {OPTION_SIZE_DECIMALPLACES, 3, 3},
        {OPTION_TIMEOUT, -7, -7},
    };
    for (const RangeCase& c : cases) {
        CMemoryOptions store(true);
        // The setter returns true even for a replaced number, so the change shows only when the
        // value is read back.
        EXPECT_TRUE(store.SetOptionNumber(c.id, c.given));
        EXPECT_EQ(c.stored, store.GetOptionNumber(c.id)) << c.id << " given " << c.given;
    }
}

} // namespace
