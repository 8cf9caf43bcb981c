/*
 * Checks that an event sent through a CommunicateBase object reaches the controller registered
 * under the sender's identifier. The sending call looks that controller up, queues the event on it
 * and returns true, or returns false when none is registered. The controller works through its
 * queue on its own thread, so the tests wait for a number of events before they read what was
 * recorded.
 */
#include "common/communicate_base.h"

#include "testsupport/recording_controller.h"

#include <gtest/gtest.h>

#include <future>

using testsupport::recorded_event;
using testsupport::recording_controllers;

namespace {
struct sender : CommunicateBase {};
} // namespace

TEST(CommunicateBase, NewObjectHasConnIdAndEmptyIdentifier) {
    sender s;
    EXPECT_EQ(s.connId(), "800000000");
    EXPECT_TRUE(s.identifierW().empty());
    s.setIdentifier(L"s\u00e9ssion");
    EXPECT_EQ(s.identifierUtf8(), "s\xc3\xa9ssion");
}

// Covers both ways to have no target: an identifier that was not set, and one that names no
// controller. The last check shows that the refused sends did not register a controller under that
// name.
TEST(CommunicateBase, EventWithoutControllerIsDroppedAndReportsFalse) {
    recording_controllers rec;
    sender unset;
    EXPECT_FALSE(unset.CmdNetEvent(CMD_EVENT_CONNECTED, 0, ""));
    sender s;
    s.setIdentifier(L"cb-nobody");
    EXPECT_FALSE(s.MessWrapper(8037, 1, "x"));
    EXPECT_FALSE(s.DataNetEvent(true, DATA_EVENT_CHANNEL_READY, 0, "0"));
    EXPECT_FALSE(testsupport::services().contains(L"cb-nobody"));
}

TEST(CommunicateBase, EventsArriveInPostingOrderOnTheControllersThread) {
    recording_controllers rec;
    auto c = rec.create(L"cb-order");
    ASSERT_TRUE(c);
    sender s;
    s.setIdentifier(L"cb-order");
    {
        std::string text = "my_pairid=3&partner_pairid=5";
        EXPECT_TRUE(s.MessWrapper(8038, 7, text));
        text.assign(100, 'z'); // the event keeps its own copy
    }
    EXPECT_TRUE(s.CmdNetEvent(CMD_EVENT_CONNECTED, 0, ""));
    EXPECT_TRUE(s.DataNetEvent(false, DATA_EVENT_CONNECT_DISCONNECTED, 9, "forcommon=1"));
    // This overload names the target in the call. Here it is the same controller, so the event
    // joins the same queue as the fourth one.
    EXPECT_TRUE(s.CmdNetEvent(L"cb-order", CMD_EVENT_STOPPED, 2, "explicit"));
    ASSERT_TRUE(c->wait_count(4));
    const auto ev = c->events();
    ASSERT_EQ(ev.size(), 4u);
    EXPECT_EQ(ev[0].kind, recorded_event::wrapper);
    EXPECT_EQ(ev[0].number, 8038u);
    EXPECT_EQ(ev[0].param, 7u);
    EXPECT_EQ(ev[0].text, "my_pairid=3&partner_pairid=5");
    EXPECT_EQ(ev[1].kind, recorded_event::cmd);
    EXPECT_EQ(ev[1].number, 1001u);
    EXPECT_EQ(ev[2].kind, recorded_event::data);
    EXPECT_FALSE(ev[2].from_local);
    EXPECT_EQ(ev[2].number, 2003u);
    EXPECT_EQ(ev[2].param, 9u);
    EXPECT_EQ(ev[3].number, 1005u);
    EXPECT_EQ(ev[3].text, "explicit");
    for (const auto& e : ev) {
        EXPECT_TRUE(e.on_own_thread);
        EXPECT_NE(e.thread, std::this_thread::get_id());
    }
}

TEST(CommunicateBase, ControllerRemovedAfterPostingStillReceivesTheEvent) {
    recording_controllers rec;
    auto c = rec.create(L"cb-gone");
    std::promise<void> release;
    auto released = release.get_future().share();
    // Queued first, so the event posted below has to wait behind it and is still undelivered when
    // the controller is removed.
    c->post([released](testsupport::recording_controller&) { released.wait(); }); // hold the controller's thread
    sender s;
    s.setIdentifier(L"cb-gone");
    EXPECT_TRUE(s.CmdNetEvent(CMD_EVENT_DISCONNECTED, 0, "late"));
    std::weak_ptr<testsupport::recording_controller> weak = c;
    EXPECT_TRUE(testsupport::services().removeController(L"cb-gone"));
    // The name no longer resolves, so this event is refused, while "late" stays in the queue it
    // had already reached.
    EXPECT_FALSE(s.CmdNetEvent(CMD_EVENT_STOPPED, 0, "after removal"));
    release.set_value();
    ASSERT_TRUE(c->wait_count(1));
    EXPECT_EQ(c->events()[0].text, "late");
    EXPECT_EQ(c->count(), 1u);
}
