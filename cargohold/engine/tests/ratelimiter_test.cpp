/*
 * Tests how one shared limiter hands out byte budgets to the objects registered with it. Each tick
 * shares out a quarter of a second's worth of the limit per direction; UpdateUsage spends it, and
 * unspent bytes are saved up to a cap. An object that runs dry calls Wait and is woken by a later
 * tick. Most tests call Tick themselves to get exact numbers, while the last ones let the timer
 * run and use sockets. Objects must be added before they have a budget and removed before the
 * limiter is freed.
 */
#include "ratelimiter.h"

#include "backend.h"
#include "eventloop.h"
#include "memoryoptions.h"
#include "socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

class CCountingObject : public CRateLimiterObject {
public:
    // The direction serves as the index, so the two RATE_ values have to be 0 and 1.
    void OnRateAvailable(int direction) override { ++woken[direction]; }
    int woken[2]{0, 0};
};

// The shared limiter with options of the test's own; the tests drive its ticks by hand.
class RateLimiterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A limiter left over from an earlier test would be shared by Create instead of a new one
        // being made, so its absence is checked first.
        ASSERT_EQ(nullptr, CRateLimiter::Get());
        m_limiter = CRateLimiter::Create(&m_options);
    }
    void TearDown() override {
        CRateLimiter::Free();
        // Null here proves that the reference from SetUp was the last one; a test that calls
        // Create again has to call Free for it as well.
        EXPECT_EQ(nullptr, CRateLimiter::Get());
        CSocket::JoinDetachedWorkers(true);
    }
    void Limit(int inboundKiB, int outboundKiB, int burstTolerance = 0) {
        m_options.SetOptionNumber(OPTION_SPEEDLIMIT_ENABLE, 1);
        m_options.SetOptionNumber(OPTION_SPEEDLIMIT_INBOUND, inboundKiB);
        m_options.SetOptionNumber(OPTION_SPEEDLIMIT_OUTBOUND, outboundKiB);
        m_options.SetOptionNumber(OPTION_SPEEDLIMIT_BURSTTOLERANCE, burstTolerance);
    }

    CMemoryOptions m_options;
    // Not owned through this pointer: the reference is given up by Free in TearDown.
    CRateLimiter* m_limiter{};
};

TEST_F(RateLimiterTest, IsSharedAndCounted) {
    EXPECT_EQ(m_limiter, CRateLimiter::Create(&m_options));
    EXPECT_EQ(2, m_limiter->GetReferenceCount());
    // Gives back the second reference only, so the limiter is still there for TearDown.
    CRateLimiter::Free();
    EXPECT_EQ(m_limiter, CRateLimiter::Get());
}

TEST_F(RateLimiterTest, LimitsAndBucketSizeFollowTheSettings) {
    EXPECT_EQ(0, m_limiter->GetLimit(RATE_INBOUND));
    struct Row {
        int burstTolerance;
        int bucket;
    };
    // The bucket size counts ticks of saved budget. Tolerances 0, 1 and 2 give 4, 8 and 20, and
    // the value 3 is treated like 0.
    for (Row row : {Row{0, 4}, Row{1, 8}, Row{2, 20}, Row{3, 4}}) {
        Limit(100, 7, row.burstTolerance);
        EXPECT_EQ(row.bucket, m_limiter->GetBucketSize()) << row.burstTolerance;
    }
    EXPECT_EQ(102400, m_limiter->GetLimit(RATE_INBOUND));
    EXPECT_EQ(7168, m_limiter->GetLimit(RATE_OUTBOUND));
}

TEST_F(RateLimiterTest, UnlimitedObjectsKeepMinusOne) {
    CCountingObject object;
    m_limiter->AddObject(&object);
    EXPECT_TRUE(m_limiter->IsTimerRunning());
    m_limiter->Tick();
    EXPECT_EQ(-1, object.GetAvailableBytes(RATE_INBOUND));
    EXPECT_EQ(-1, object.GetAvailableBytes(RATE_OUTBOUND));
    m_limiter->RemoveObject(&object);
    // The timer is found stopped after a tick that meets no objects.
    m_limiter->Tick();
    EXPECT_FALSE(m_limiter->IsTimerRunning());
}

TEST_F(RateLimiterTest, IdleObjectSavesNoMoreThanTheCap) {
    struct Row {
        int burstTolerance;
        std::int64_t cap;
    };
    // The cap is one tick's share times the bucket size: at 100 KiB/s a tick brings 25600 bytes,
    // so 4, 8 and 20 ticks make 102400, 204800 and 512000.
    for (Row row : {Row{0, 102400}, Row{1, 204800}, Row{2, 512000}}) {
        Limit(100, 0, row.burstTolerance);
        CCountingObject object;
        m_limiter->AddObject(&object);
        EXPECT_EQ(25600, object.GetAvailableBytes(RATE_INBOUND)); // a quarter of a second's worth
        EXPECT_EQ(-1, object.GetAvailableBytes(RATE_OUTBOUND));   // outbound 0 is unlimited
        // Forty ticks would bring 1024000 bytes, well past the largest cap, so every row ends at
        // its own.
        for (int tick = 0; tick < 40; ++tick)
            m_limiter->Tick();
        EXPECT_EQ(row.cap, object.GetAvailableBytes(RATE_INBOUND)) << row.burstTolerance;
        m_limiter->RemoveObject(&object);
    }
}

TEST_F(RateLimiterTest, CappedObjectPassesItsShareToABusyOne) {
    Limit(100, 0);
    CCountingObject idle, busy;
    m_limiter->AddObject(&idle);
    m_limiter->AddObject(&busy);
    for (int tick = 0; tick < 20; ++tick) {
        // Spends everything before each tick, so what the busy one holds afterwards is that tick's
        // income alone: its own half of 25600 plus the half the idle one can no longer save.
        busy.UpdateUsage(RATE_INBOUND, busy.GetAvailableBytes(RATE_INBOUND));
        m_limiter->Tick();
    }
    // The idle one sits at the cap; each tick's 12800 of its half goes to the busy one.
    EXPECT_EQ(102400, idle.GetAvailableBytes(RATE_INBOUND));
    EXPECT_EQ(25600, busy.GetAvailableBytes(RATE_INBOUND));
    // Once the busy one saves as well, both end at the cap.
    for (int tick = 0; tick < 10; ++tick)
        m_limiter->Tick();
    EXPECT_EQ(102400, busy.GetAvailableBytes(RATE_INBOUND));
    m_limiter->RemoveObject(&idle);
    m_limiter->RemoveObject(&busy);
}

TEST_F(RateLimiterTest, ManyObjectsOnASmallLimitGetOneByteEach) {
    Limit(1, 0);
    // Sized once and never grown, because the limiter keeps pointers to the elements.
    std::vector<CCountingObject> objects(300);
    for (CCountingObject& object : objects)
        m_limiter->AddObject(&object);
    // Drains what each object got when it was added, so that the next check sees the tick's share
    // alone.
    for (CCountingObject& object : objects)
        object.UpdateUsage(RATE_INBOUND, 1000);
    // 1 KiB/s leaves 256 bytes a tick for 300 objects, which whole-number division would turn into
    // 0 each. The minimum of one byte keeps them all moving, though it hands out 300.
    m_limiter->Tick();
    for (CCountingObject& object : objects)
        EXPECT_EQ(1, object.GetAvailableBytes(RATE_INBOUND));
    for (CCountingObject& object : objects)
        m_limiter->RemoveObject(&object);
}

TEST_F(RateLimiterTest, WaitingObjectIsWokenAtTheNextTick) {
    Limit(100, 100);
    CCountingObject object;
    m_limiter->AddObject(&object);
    // Far more than the object holds: the budget stops at 0 and does not go negative, so one tick
    // is enough to make it usable again.
    object.UpdateUsage(RATE_INBOUND, 1 << 20);
    EXPECT_EQ(0, object.GetAvailableBytes(RATE_INBOUND));
    object.Wait(RATE_INBOUND);
    m_limiter->Tick();
    EXPECT_EQ(1, object.woken[RATE_INBOUND]);
    EXPECT_EQ(0, object.woken[RATE_OUTBOUND]);
    EXPECT_FALSE(object.IsWaiting(RATE_INBOUND));
    m_limiter->Tick();
    // Still one, because waking cleared the waiting state and Wait was not called again.
    EXPECT_EQ(1, object.woken[RATE_INBOUND]);
    m_limiter->RemoveObject(&object);
}

TEST_F(RateLimiterTest, LimitsSwitchedOnGiveOneShareWithoutWakingInThatTick) {
    CCountingObject object;
    m_limiter->AddObject(&object);
    // Registered while there is still no limit. The tick that first sees the limit sets the
    // starting share, and the wake-up follows one tick later.
    object.Wait(RATE_INBOUND);
    Limit(100, 0);
    m_limiter->Tick();
    EXPECT_EQ(25600, object.GetAvailableBytes(RATE_INBOUND));
    EXPECT_EQ(0, object.woken[RATE_INBOUND]);
    m_limiter->Tick();
    EXPECT_EQ(1, object.woken[RATE_INBOUND]);
    m_limiter->RemoveObject(&object);
}

TEST_F(RateLimiterTest, WhatAClosedConnectionUsedShrinksTheNextOnesFirstShare) {
    Limit(100, 0);
    CCountingObject first, second, third;
    m_limiter->AddObject(&first);
    first.UpdateUsage(RATE_INBOUND, 10000);
    m_limiter->RemoveObject(&first);
    EXPECT_EQ(10000, m_limiter->GetTokenDebt(RATE_INBOUND));
    m_limiter->AddObject(&second);
    // The newcomer's share of 25600 is cut by the 10000 already used, and the debt is settled by
    // that.
    EXPECT_EQ(15600, second.GetAvailableBytes(RATE_INBOUND));
    EXPECT_EQ(0, m_limiter->GetTokenDebt(RATE_INBOUND));

    // A debt as large as the share leaves the newcomer nothing until the next tick.
    second.UpdateUsage(RATE_INBOUND, 15600);
    m_limiter->RemoveObject(&second);
    m_limiter->AddObject(&third);
    // The second object used 15600, which alone would still leave 10000 here. The 10000 withheld
    // from it count as spent too, making the full 25600.
    EXPECT_EQ(0, third.GetAvailableBytes(RATE_INBOUND));
    m_limiter->Tick();
    EXPECT_EQ(0, m_limiter->GetTokenDebt(RATE_INBOUND));
    EXPECT_EQ(25600, third.GetAvailableBytes(RATE_INBOUND));
    m_limiter->RemoveObject(&third);
}

class CEventCollector : public CSocketEventHandler {
public:
    // The source is kept as well, since a socket and its backend can both report to the same
    // handler.
    void OnSocketEvent(CSocketEvent& event) override { events.push_back({event.GetSource(), event.GetType()}); }
    std::vector<std::pair<CSocketEventSource*, CSocketEvent::EventType>> events;
};

TEST_F(RateLimiterTest, BackendWithoutBudgetWaitsAndQueuesItsOwnEvent) {
    Limit(100, 100);
    CEventCollector handler;
    CSocket socket(&handler);
    CSocketBackend backend(&handler, socket);
    // Uses up the whole first share of a lone object at 100 KiB/s.
    backend.UpdateUsage(RATE_INBOUND, 25600);
    char buffer[16];
    int error = 0;
    // The socket is never touched: it is not even connected.
    EXPECT_EQ(-1, backend.Read(buffer, sizeof(buffer), error));
    EXPECT_EQ(EAGAIN, error);
    EXPECT_TRUE(backend.IsWaiting(RATE_INBOUND));
    m_limiter->Tick();
    ASSERT_TRUE(WaitFor([&] { return !handler.events.empty(); }));
    // The wake-up arrives as an ordinary read event, but names the backend and not the socket as
    // its source.
    EXPECT_EQ(&backend, handler.events[0].first);
    EXPECT_EQ(CSocketEvent::read, handler.events[0].second);
}

// A reader that drains its connection through a limited backend and notes when each burst of a tick began.
class CLimitedReader : public CSocketEventHandler {
public:
    void OnSocketEvent(CSocketEvent& event) override {
        // The backend is set after construction and reset before the end, so events outside that
        // time have nothing to read from.
        if (event.GetType() != CSocketEvent::read || !backend)
            return;
        char buffer[65536];
        int error = 0;
        // Reads until the backend refuses. That last refusal matters: it marks the backend as
        // waiting when the budget is gone, and so brings the next read event.
        for (;;) {
            int const n = backend->Read(buffer, sizeof(buffer), error);
            if (n <= 0)
                break;
            auto const now = std::chrono::steady_clock::now();
            // Reads of one tick follow closely, while ticks are 250 ms apart, so a pause over 100
            // ms marks a new burst. The total is noted before n is added, which pairs a burst's
            // start with the bytes received before it.
            if (total == 0 || now - lastRead > 100ms)
                bursts.push_back({now, total});
            lastRead = now;
            total += n;
        }
    }

    std::unique_ptr<CSocketBackend> backend;
    std::int64_t total{};
    std::chrono::steady_clock::time_point lastRead;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> bursts;
};

TEST_F(RateLimiterTest, AchievedRatesStayWithinFivePercentOfTheLimit) {
    for (int kib : {100, 10 * 1024}) {
        Limit(kib, 0);
        CEventCollector listenerHandler;
        CSocket listener(&listenerHandler);
        ASSERT_EQ(0, listener.Listen(AddressFamily::ipv4, 0, L"127.0.0.1"));
        int error = 0;
        int const port = listener.GetLocalPort(error);

        // The sender writes as fast as the connection takes it, on a thread of its own.
        std::atomic<bool> stop{false};
        // Takes port by value but stop by reference, so the thread has to be joined before stop
        // goes out of scope.
        std::thread sender([port, &stop] {
            int const fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                std::vector<char> block(256 * 1024, 'x');
                while (!stop && send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
                }
            }
            close(fd);
        });

        ASSERT_TRUE(WaitFor([&] { return !listenerHandler.events.empty(); }));
        std::unique_ptr<CSocket> accepted(listener.Accept(error));
        ASSERT_TRUE(accepted);
        CLimitedReader reader;
        reader.backend = std::make_unique<CSocketBackend>(&reader, *accepted);

        // Six tick intervals after two ticks of settling.
        size_t const needed = 9;
        bool const enough = WaitFor([&] { return reader.bursts.size() >= needed; }, 10s);
        stop = true;
        // Setting stop is not enough, as the sender may be blocked in send on a full connection.
        // Closing the accepted socket makes that call fail and lets join return. The backend goes
        // first because it refers to the socket.
        reader.backend.reset();
        accepted.reset();
        sender.join();
        ASSERT_TRUE(enough) << kib << " KiB/s: " << reader.bursts.size() << " bursts";

        // Bursts 2 and 8 lie six intervals apart, and the difference of their totals covers bursts
        // 2 to 7. At 100 KiB/s that is ideally 6 times 25600, or 153600 bytes in 1.5 seconds,
        // which gives 102400 a second.
        auto const& first = reader.bursts[2];
        auto const& last = reader.bursts[needed - 1];
        double const seconds = std::chrono::duration<double>(last.first - first.first).count();
        double const rate = static_cast<double>(last.second - first.second) / seconds;
        double const limit = kib * 1024.0;
        EXPECT_NEAR(limit, rate, limit * 0.05) << kib << " KiB/s";
    }
}

} // namespace
