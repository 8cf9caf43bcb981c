/*
 * Shares the configured bandwidth among registered objects in ticks of a quarter second. AddObject
 * gives a newcomer a first budget, UpdateUsage draws budgets down, and Tick refills them and then
 * wakes the objects that wait. m_tokenDebt links removal and registration within one tick, so that
 * replacing an object does not yield a second share. The timer is one-shot and rearmed by OnTimer
 * after each tick for as long as objects are registered. Objects are not owned here and must be
 * removed before they are destroyed.
 */
#include "ratelimiter.h"

#include "optionsbase.h"

#include <algorithm>

namespace {

// Created by the first Create and deleted by the Free that drops the last reference; null in
// between.
CRateLimiter* sharedLimiter = nullptr;

} // namespace

void CRateLimiterObject::UpdateUsage(int direction, std::int64_t bytes) {
    // Stopping at 0 keeps an overdrawn budget from landing on -1, which would mean unlimited.
    if (m_bytesAvailable[direction] < bytes)
        m_bytesAvailable[direction] = 0;
    else
        m_bytesAvailable[direction] -= bytes;
}

void CRateLimiterObject::OnRateAvailable(int) {}

CRateLimiter::CRateLimiter(COptionsBase* options) : m_timer(this), m_options(options) {
    Bind(wxEVT_TIMER, &CRateLimiter::OnTimer, this);
}

CRateLimiter::~CRateLimiter() {
    m_timer.Stop();
}

// Each call takes one reference that a call to Free must give back. Only the first call's options
// are used; later ones just raise the count.
CRateLimiter* CRateLimiter::Create(COptionsBase* options) {
    if (sharedLimiter)
        ++sharedLimiter->m_references;
    else
        sharedLimiter = new CRateLimiter(options);
    return sharedLimiter;
}

void CRateLimiter::Free() {
    if (!sharedLimiter)
        return;
    if (sharedLimiter->m_references < 2) {
        delete sharedLimiter;
        sharedLimiter = nullptr;
    } else
        --sharedLimiter->m_references;
}

CRateLimiter* CRateLimiter::Get() {
    return sharedLimiter;
}

// Options hold KiB per second, so 100 becomes 102400 bytes. Without options, or with limiting
// switched off, the result is 0.
std::int64_t CRateLimiter::GetLimit(int direction) const {
    if (!m_options || !m_options->GetOptionNumber(OPTION_SPEEDLIMIT_ENABLE))
        return 0;
    std::int64_t const kib =
        m_options->GetOptionNumber(direction == RATE_INBOUND ? OPTION_SPEEDLIMIT_INBOUND : OPTION_SPEEDLIMIT_OUTBOUND);
    return kib * 1024;
}

// The number of ticks' worth of tokens an object may save up. At four ticks a second, 4, 8 and 20
// stand for one, two and five seconds.
int CRateLimiter::GetBucketSize() const {
    switch (m_options ? m_options->GetOptionNumber(OPTION_SPEEDLIMIT_BURSTTOLERANCE) : 0) {
    case 1:
        return 8;
    case 2:
        return 20;
    default:
        return 4;
    }
}

void CRateLimiter::AddObject(CRateLimiterObject* object) {
    m_objects.push_back(object);
    std::int64_t const count = static_cast<std::int64_t>(m_objects.size());
    for (int direction = 0; direction < 2; ++direction) {
        std::int64_t const limit = GetLimit(direction);
        if (limit <= 0) {
            object->m_bytesAvailable[direction] = -1;
            continue;
        }
        // The new object is already in the count. With 102400 bytes per second and four objects
        // the share is 25600 / 4 = 6400.
        std::int64_t const share = (limit / 4) / count;
        std::int64_t& debt = m_tokenDebt[direction];
        if (debt > 0) {
            // Debt beyond the share leaves the newcomer with nothing until the next tick. A
            // smaller debt is paid in full: 2000 against 6400 leaves 4400.
            if (debt > share)
                object->m_bytesAvailable[direction] = 0;
            else {
                object->m_bytesAvailable[direction] = share - debt;
                debt = 0;
            }
        } else
            object->m_bytesAvailable[direction] = share;
    }
    // The clock runs while anything is registered, so that limits switched on later take effect.
    if (!m_timer.IsRunning())
        StartTimer();
}

void CRateLimiter::RemoveObject(CRateLimiterObject* object) {
    auto const it = std::find(m_objects.begin(), m_objects.end(), object);
    if (it == m_objects.end())
        return;
    // Counted before the erase, so the share matches the one that includes the leaving object.
    // With a share of 6400 and 4400 left, 2000 is added to the debt.
    std::int64_t const count = static_cast<std::int64_t>(m_objects.size());
    for (int direction = 0; direction < 2; ++direction) {
        std::int64_t const limit = GetLimit(direction);
        if (limit <= 0)
            continue;
        // What the object used of this tick's share stays used: the next object starts with less.
        std::int64_t const share = (limit / 4) / count;
        std::int64_t const remaining = object->m_bytesAvailable[direction];
        if (remaining < share)
            m_tokenDebt[direction] += share - remaining;
    }
    // Removal may happen inside a wake-up callback in Tick, whose wake-up lists must not keep a
    // pointer to an object that is about to go away.
    m_wakeupList[0].remove(object);
    m_wakeupList[1].remove(object);
    m_objects.erase(it);
}

// Refills both directions before any callback runs, because a woken object may add or remove
// objects, which would upset the loops over m_objects.
void CRateLimiter::Tick() {
    for (int direction = 0; direction < 2; ++direction) {
        // Debt only covers the tick in which it arose; the refill below starts a new one.
        m_tokenDebt[direction] = 0;
        if (m_objects.empty())
            continue;

        std::int64_t const limit = GetLimit(direction);
        if (limit == 0) {
            for (CRateLimiterObject* object : m_objects) {
                object->m_bytesAvailable[direction] = -1;
                if (object->m_waiting[direction])
                    m_wakeupList[direction].push_back(object);
            }
            continue;
        }

        // 102400 bytes per second give 25600 per tick, and a bucket size of 4 then caps each
        // budget at 102400.
        std::int64_t const tokens = limit * tickMilliseconds / 1000;
        std::int64_t const cap = tokens * GetBucketSize();
        // At least one byte, so that objects still make progress when they outnumber the tokens.
        std::int64_t const share = std::max<std::int64_t>(1, tokens / static_cast<std::int64_t>(m_objects.size()));

        std::int64_t overflow = 0;
        std::list<CRateLimiterObject*> unsaturated;
        for (CRateLimiterObject* object : m_objects) {
            std::int64_t& budget = object->m_bytesAvailable[direction];
            // This object was unlimited until now. It starts with one plain share, since -1 is a
            // marker and not an amount to add to.
            if (budget == -1) {
                budget = share;
                unsaturated.push_back(object);
                continue;
            }
            budget += share;
            // With two objects and a share of 12800, one already at the cap of 102400 passes its
            // whole 12800 on, and the other can receive 25600 in this tick.
            if (budget > cap) {
                overflow += budget - cap;
                budget = cap;
            } else
                unsaturated.push_back(object);
            if (object->m_waiting[direction])
                m_wakeupList[direction].push_back(object);
        }

        // Hand what capped objects could not take to those that can still take more.
        while (overflow != 0 && !unsaturated.empty()) {
            std::int64_t const extra = overflow / static_cast<std::int64_t>(unsaturated.size());
            if (extra == 0)
                break;
            // The division's remainder is dropped: 10 bytes for three objects give 3 each. New
            // overflow arises only when an object hits the cap and leaves the list, so the loop
            // ends.
            overflow = 0;
            for (auto it = unsaturated.begin(); it != unsaturated.end();) {
                std::int64_t& budget = (*it)->m_bytesAvailable[direction];
                budget += extra;
                if (budget > cap) {
                    overflow += budget - cap;
                    budget = cap;
                    it = unsaturated.erase(it);
                } else
                    ++it;
            }
        }
    }

    for (int direction = 0; direction < 2; ++direction) {
        // Popped one by one: a woken object may unregister others.
        while (!m_wakeupList[direction].empty()) {
            CRateLimiterObject* const object = m_wakeupList[direction].front();
            m_wakeupList[direction].pop_front();
            if (object->m_waiting[direction]) {
                // Cleared before the call, so the object can mark itself waiting again from within
                // it. It is then queued by a later tick, not by this loop.
                object->m_waiting[direction] = false;
                object->OnRateAvailable(direction);
            }
        }
    }

    // Checked last, since the callbacks may have removed the remaining objects.
    if (m_objects.empty())
        m_timer.Stop();
}

void CRateLimiter::StartTimer() {
    m_nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(tickMilliseconds);
    m_timer.StartOnce(tickMilliseconds);
}

void CRateLimiter::OnTimer(wxTimerEvent&) {
    Tick();
    if (m_objects.empty())
        return;
    // Four ticks a second on average: the next tick is due a quarter second after this one was due, not
    // after this one ran; a clock that fell behind by more than a tick starts afresh.
    auto const now = std::chrono::steady_clock::now();
    m_nextTick += std::chrono::milliseconds(tickMilliseconds);
    // Due at 1000 ms and run at 1030, the next tick is set for 1250, a delay of 220. Run at 1300
    // instead, 1250 has passed, so it moves to 1550.
    if (m_nextTick <= now)
        m_nextTick = now + std::chrono::milliseconds(tickMilliseconds);
    auto const delay = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextTick - now).count();
    // The cast to milliseconds rounds down, so a remainder below one millisecond would become 0;
    // the minimum is 1.
    m_timer.StartOnce(static_cast<int>(std::max<std::int64_t>(1, delay)));
}
