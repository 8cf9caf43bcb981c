#include "app/lockfile.h"
#include "app/options.h"
#include "uitestsupport.h"

#include <atomic>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Whether /proc/locks shows this process waiting for a lock.
bool ProcessWaitsForLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    const std::string needle = " " + std::to_string(pid) + " ";
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

class LockfileTest : public CSettingsTest {
protected:
    void SetUp() override {
        CSettingsTest::SetUp();
        CreateOptions();
    }

    // A second process holding the lock, started and confirmed.
    std::unique_ptr<CChildProcess> StartHolder(CLockfileMutex::LockType type) {
        auto holder = std::make_unique<CChildProcess>(
            std::vector<std::string>{LOCKHOLDER_PATH, "hold", std::to_string(type), Marker()});
        bool ok = false;
        EXPECT_EQ(holder->ReadLine(10s, &ok), "locked");
        EXPECT_TRUE(ok);
        return holder;
    }

    int TryLockInOtherProcess(CLockfileMutex::LockType type) {
        CChildProcess other({LOCKHOLDER_PATH, "try", std::to_string(type)});
        bool ok = false;
        const std::string answer = other.ReadLine(10s, &ok);
        EXPECT_EQ(other.Wait(10s), 0);
        return ok ? std::stoi(answer) : -2;
    }

    std::string Marker() const { return m_temp.Path() + "/released"; }
};

TEST_F(LockfileTest, SecondProcessWaitsUntilTheHolderReleases) {
    auto holder = StartHolder(CLockfileMutex::LockSettings);

    CLockfileMutex probe(CLockfileMutex::LockSettings, false);
    EXPECT_EQ(probe.TryLock(), 0);

    std::atomic<bool> locked{false};
    bool markerSeenWhenLocked = false;
    std::thread waiter([&] {
        CLockfileMutex lock(CLockfileMutex::LockSettings, true);
        markerSeenWhenLocked = FileExists(Marker());
        locked = true;
    });
    // The waiter really blocks in the kernel on the holder's lock.
    EXPECT_TRUE(WaitFor([&] { return ProcessWaitsForLock(getpid()); }, 10s));
    EXPECT_FALSE(locked);

    holder->WriteLine("release");
    waiter.join();
    EXPECT_TRUE(locked);
    // The holder creates the marker before it unlocks: the waiter got the lock only after that.
    EXPECT_TRUE(markerSeenWhenLocked);
    EXPECT_EQ(holder->Wait(10s), 0);
}

TEST_F(LockfileTest, OtherTypesDoNotBlock) {
    auto holder = StartHolder(CLockfileMutex::LockSettings);
    CLockfileMutex recent(CLockfileMutex::LockRecentServers, false);
    EXPECT_EQ(recent.TryLock(), 1);
    EXPECT_TRUE(recent.IsLocked());
    holder->WriteLine("release");
    EXPECT_EQ(holder->Wait(10s), 0);
}

TEST_F(LockfileTest, TryLockInSecondProcessSeesTheHolder) {
    {
        CLockfileMutex instance(CLockfileMutex::LockSiteManagerInstance, false);
        ASSERT_EQ(instance.TryLock(), 1);
        EXPECT_EQ(TryLockInOtherProcess(CLockfileMutex::LockSiteManagerInstance), 0);
        EXPECT_EQ(TryLockInOtherProcess(CLockfileMutex::LockSiteManager), 1);
        instance.Unlock();
        EXPECT_FALSE(instance.IsLocked());
        EXPECT_EQ(TryLockInOtherProcess(CLockfileMutex::LockSiteManagerInstance), 1);
        ASSERT_EQ(instance.TryLock(), 1);
    }
    // Destroying the object releases the lock too.
    EXPECT_EQ(TryLockInOtherProcess(CLockfileMutex::LockSiteManagerInstance), 1);
}

TEST_F(LockfileTest, FileIsOpenWhileAnyObjectLivesAndCreatedPrivate) {
    EXPECT_FALSE(CLockfileMutex::HasLockFile());
    {
        CLockfileMutex first(CLockfileMutex::LockQueue, false);
        EXPECT_TRUE(CLockfileMutex::HasLockFile());
        {
            CLockfileMutex second(CLockfileMutex::LockFilters, true);
            EXPECT_TRUE(second.IsLocked());
        }
        // The second object's end must not close the file: that would drop the first one's locks.
        EXPECT_TRUE(CLockfileMutex::HasLockFile());
        ASSERT_EQ(first.TryLock(), 1);
        EXPECT_EQ(TryLockInOtherProcess(CLockfileMutex::LockQueue), 0);
    }
    EXPECT_FALSE(CLockfileMutex::HasLockFile());
    EXPECT_EQ(FileMode(SettingsDir() + "/lockfile"), 0600u);
}

TEST_F(LockfileTest, NestedLockersShareOneLock) {
    {
        CLockfileMutexLocker outer(CLockfileMutex::LockTrustedCerts);
        EXPECT_EQ(TryLockInOtherProcess(CLockfileMutex::LockTrustedCerts), 0);
        { CLockfileMutexLocker inner(CLockfileMutex::LockTrustedCerts); }
        // The inner locker's end keeps the lock.
        EXPECT_EQ(TryLockInOtherProcess(CLockfileMutex::LockTrustedCerts), 0);
    }
    EXPECT_EQ(TryLockInOtherProcess(CLockfileMutex::LockTrustedCerts), 1);
}

// Without a lock file nobody can hold a lock: TryLock answers -1 (an error), not 0 (held elsewhere), so
// callers that retry while another process holds a lock do not loop for ever.
TEST(LockfileWithoutSettingsDir, WaitingLocksSucceedAndTryLockAnswersMinusOne) {
    ASSERT_EQ(COptions::Instance(), nullptr);
    testing::internal::CaptureStderr();
    {
        CLockfileMutex lock(CLockfileMutex::LockSettings, true);
        EXPECT_TRUE(lock.IsLocked());
        EXPECT_FALSE(CLockfileMutex::HasLockFile());
        EXPECT_EQ(lock.TryLock(), -1);
    }
    { CLockfileMutex again(CLockfileMutex::LockLayout, true); }
    const std::string errors = testing::internal::GetCapturedStderr();
    // Reported once per process, not once per lock.
    EXPECT_NE(errors.find("not protected"), std::string::npos);
    EXPECT_EQ(errors.find("not protected"), errors.rfind("not protected"));
}

} // namespace
