/*
 * Checks a run state that keeps its requesting, starting and running modes as bit sets, by
 * changing it and reading it back through the queries. Each test builds its own object, so nothing
 * carries over between them.
 */
#include "remote_run_state.h"

#include <gtest/gtest.h>

TEST(CRemoteRunState, FreshStateAnswersNoForEveryMode) {
    CRemoteRunState s;
    for (uint32_t mode : {1u, 2u}) {
        EXPECT_FALSE(s.IsRequesting(mode));
        EXPECT_FALSE(s.IsStarting(mode));
        EXPECT_FALSE(s.IsRunning(mode));
        EXPECT_FALSE(s.IsRemotingActive(mode));
    }
    EXPECT_TRUE(s.IsRemotingFree());
    EXPECT_EQ(s.GetRemoteMode(), 0);
    EXPECT_TRUE(s.IsRequesting(0)); // every bit of the empty mode is there
}

TEST(CRemoteRunState, SetMovesABitBetweenSets) {
    CRemoteRunState s;
    s.SetStarting(1);
    EXPECT_TRUE(s.IsStartingOrRunning(1));
    s.SetRunning(1);
    EXPECT_TRUE(s.IsStartingOrRunning(1));
    EXPECT_FALSE(s.IsStarting(1));
    EXPECT_TRUE(s.IsRunning(1));
    EXPECT_FALSE(s.IsRunning(3)); // only bit 1 runs
    // Requesting takes bit 1 out of the running set, so nothing runs any more.
    s.SetRequesting(1);
    EXPECT_FALSE(s.IsRunningAny());
    EXPECT_TRUE(s.IsRequesting(1));
    EXPECT_FALSE(s.IsRequestingFree());
}

TEST(CRemoteRunState, ViewerModeWinsAndClearsLeaveOtherBits) {
    CRemoteRunState s;
    s.SetStarting(1);
    s.SetStarting(2);
    EXPECT_EQ(s.GetRemoteMode(), 1);
    s.ClearRemoting(2);
    EXPECT_TRUE(s.IsStarting(1));
    EXPECT_EQ(s.GetRemoteMode(), 1);
    // Bit 2 is already cleared and bit 1 goes here, so GetRemoteMode can answer 2 once mode 2
    // starts again.
    s.ClearStartingOrRunning(1);
    s.SetStarting(2);
    EXPECT_EQ(s.GetRemoteMode(), 2);
    s.SetRequesting(4);
    s.ClearAllRemote();
    EXPECT_TRUE(s.IsRemotingFree());
}
