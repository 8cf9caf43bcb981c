#ifndef CARGOHOLD_ENGINE_RATELIMITER_H
#define CARGOHOLD_ENGINE_RATELIMITER_H

#include <wx/event.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdint>
#include <list>

class COptionsBase;

// Directions of budgets and limits.
enum RateDirection { RATE_INBOUND = 0, RATE_OUTBOUND = 1 };

// Something that receives byte budgets from the rate limiter. A budget of -1 means unlimited. An object that
// found its budget empty marks itself waiting and is told when bytes are available again. GUI thread only.
class CRateLimiterObject {
public:
    CRateLimiterObject() = default;
    virtual ~CRateLimiterObject() = default;

    CRateLimiterObject(const CRateLimiterObject&) = delete;
    CRateLimiterObject& operator=(const CRateLimiterObject&) = delete;

    // Charges bytes against the budget; a budget smaller than that becomes 0.
    void UpdateUsage(int direction, std::int64_t bytes);
    void Wait(int direction) { m_waiting[direction] = true; }
    bool IsWaiting(int direction) const { return m_waiting[direction]; }
    std::int64_t GetAvailableBytes(int direction) const { return m_bytesAvailable[direction]; }

    // Called by the limiter at the end of a tick for an object that was waiting in that direction.
    virtual void OnRateAvailable(int direction);

private:
    friend class CRateLimiter;

    bool m_waiting[2]{false, false};
    std::int64_t m_bytesAvailable[2]{-1, -1};
};

// The one bandwidth limiter of the process, shared by every engine (each holds a reference). Four times a
// second it hands every registered object its share of the per-direction limit, caps what idle objects can
// save, passes what capped objects cannot take on to the others and wakes objects that ran dry. GUI thread only.
class CRateLimiter final : public wxEvtHandler {
public:
    static CRateLimiter* Create(COptionsBase* options);
    static void Free();
    static CRateLimiter* Get();

    void AddObject(CRateLimiterObject* object);
    void RemoveObject(CRateLimiterObject* object);

    // Bytes per second, 0 for unlimited.
    std::int64_t GetLimit(int direction) const;
    int GetBucketSize() const;

    // One tick of the budget clock. The timer calls it; tests drive it directly.
    void Tick();
    bool IsTimerRunning() const { return m_timer.IsRunning(); }
    std::int64_t GetTokenDebt(int direction) const { return m_tokenDebt[direction]; }
    int GetReferenceCount() const { return m_references; }

    static constexpr int tickMilliseconds = 250;

private:
    explicit CRateLimiter(COptionsBase* options);
    ~CRateLimiter() override;

    void StartTimer();
    void OnTimer(wxTimerEvent& event);

    std::list<CRateLimiterObject*> m_objects;
    std::list<CRateLimiterObject*> m_wakeupList[2];
    wxTimer m_timer;
    // When the next tick is due, on the monotonic clock. Ticks are scheduled against it, so a late tick
    // does not delay all that follow.
    std::chrono::steady_clock::time_point m_nextTick;
    int m_references{1};
    std::int64_t m_tokenDebt[2]{0, 0};
    COptionsBase* m_options;
};

#endif
