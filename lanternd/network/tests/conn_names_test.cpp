/*
 * Checks the lookups that turn message ids and connection states into log names, including what
 * they give for values without a name, and the check for the inner relay mode.
 */
#include "network/conn_names.h"

#include <gtest/gtest.h>

#include <utility>

TEST(conn_names, LogNames) {
    const std::pair<unsigned, const char*> msgs[] = {{8005, "UM_PEERGLASSSTOPPED"},
                                                     {8006, "UM_SCREENHOSTSTOPPED"},
                                                     {8029, "UM_CLOSE_CONNECT"},
                                                     {8035, "UM_NOTICE_REMTOTE_CORE"},
                                                     {8020, ""},
                                                     {0, ""}};
    for (const auto& [id, name] : msgs)
        EXPECT_EQ(conn_names::getMsgString(id), name) << id;
    // The state is matched as a whole value, not bit by bit: 3 combines the two direct values 1
    // and 2 yet gives "default", as does 32.
    const std::pair<int, const char*> states[] = {{0, "default"}, {1, "direct"},    {2, "direct"},  {4, "p2p"},
                                                  {8, "p2p"},     {16, "transfer"}, {3, "default"}, {32, "default"}};
    for (const auto& [state, name] : states)
        EXPECT_EQ(conn_names::getConnStateString(static_cast<eDataNetConnState>(state)), name) << state;
    EXPECT_TRUE(conn_names::isVncInnerRelay(eDataRelayMode_InnerRelay));
    EXPECT_FALSE(conn_names::isVncInnerRelay(eDataRelayMode_Default));
}
