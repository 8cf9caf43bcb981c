/*
 * Checks when the power manager counts the program as busy: while the transfer queue processes or
 * while a tab runs a command. Both kinds of news arrive as registry notifications, so a flag set
 * on the fake frame means nothing until the handlers are notified. The manager is a single global
 * instance, created for each test after the option that prevents idle sleep is switched on.
 */
#include "app/options.h"
#include "commands.h"
#include "notification.h"
#include "state/commandqueue.h"
#include "state/powermanagement.h"
#include "tabtestsupport.h"

namespace {

class PowerManagementTest : public CTabTest {
protected:
    void SetUp() override {
        CTabTest::SetUp();
        COptions::Instance()->SetOptionNumber(OPTION_PREVENT_IDLESLEEP, 1);
        CPowerManagement::Create(nullptr, &m_frame);
        m_power = CPowerManagement::Instance();
    }
    void TearDown() override {
        // Also runs after the test that destroys the manager itself, so Destroy has to accept that
        // no instance is left.
        CPowerManagement::Destroy();
        CTabTest::TearDown();
    }
    CPowerManagement* m_power = nullptr;
};

// The power manager hears queue processing and tab idleness through the registry.
TEST_F(PowerManagementTest, BusyWhileTheQueueProcessesOrATabWorks) {
    CContextState* idle = NewTab();
    CContextState* working = NewTab();
    (void)idle;
    EXPECT_FALSE(m_power->IsBusy());

    m_frame.queueProcessing = true;
    // The fake frame does not announce its own change, so the notice is sent by hand.
    CContextStateRegistry::Get().NotifyGlobalHandlers(STATENOTIFY_QUEUE_PROCESSING);
    EXPECT_TRUE(m_power->IsBusy()) << "the queue processes, every tab idle";
    m_frame.queueProcessing = false;
    CContextStateRegistry::Get().NotifyGlobalHandlers(STATENOTIFY_QUEUE_PROCESSING);
    EXPECT_FALSE(m_power->IsBusy());

    // Keeps NOOP pending, so the tab stays busy until OnCommandFinished is called below.
    EngineOf(working).defaultReply = WH_REPLY_WOULDBLOCK;
    working->GetCommandQueue()->QueueCommand(new CRawCommand(L"NOOP"));
    EXPECT_TRUE(m_power->IsBusy()) << "one tab runs a command";
    working->GetCommandQueue()->OnCommandFinished(new COperationNotification(WH_REPLY_OK, cmd_raw));
    EXPECT_FALSE(m_power->IsBusy()) << "the tab became idle again";

    // Gone with Destroy: notices no longer reach it.
    CPowerManagement::Destroy();
    working->GetCommandQueue()->QueueCommand(new CRawCommand(L"NOOP"));
    // Asked through Instance(), because m_power is stale once the manager is destroyed. Queueing
    // the command before this also shows that the tab's notice finds no dead handler.
    EXPECT_EQ(CPowerManagement::Instance(), nullptr);
}

} // namespace
