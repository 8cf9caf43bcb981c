/*
 * Checks what wxThreadEx::Wait returns for finished, detached and never started threads, and that
 * a derived destructor can hold its owner until the body ends. The last test covers how CSeqTime
 * orders stamps that share a millisecond. Thread bodies report through atomics owned by the test,
 * which must outlive the thread objects.
 */
#include "seqtime.h"
#include "threadex.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

class CReturningThread : public wxThreadEx {
public:
    explicit CReturningThread(wxThreadKind kind, std::atomic<bool>* ran = nullptr) : wxThreadEx(kind), m_ran(ran) {}

protected:
    wxThread::ExitCode Entry() override {
        if (m_ran)
            *m_ran = true;
        // A value other than 0 and -1, so a real result can't be confused with a null one or with
        // Wait's failure value.
        return reinterpret_cast<wxThread::ExitCode>(7);
    }

private:
    std::atomic<bool>* m_ran;
};

TEST(wxThreadEx, WaitReturnsTheExitCode) {
    CReturningThread thread(wxTHREAD_JOINABLE);
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread.Create());
    ASSERT_EQ(wxTHREAD_NO_ERROR, thread.Run());
    EXPECT_EQ(reinterpret_cast<wxThread::ExitCode>(7), thread.Wait());
    // Also after the body has long ended.
    EXPECT_EQ(reinterpret_cast<wxThread::ExitCode>(7), thread.Wait());
}

TEST(wxThreadEx, DetachedOrUnstartedThreadsGiveMinusOne) {
    CReturningThread never(wxTHREAD_JOINABLE);
    EXPECT_EQ(reinterpret_cast<wxThread::ExitCode>(-1), never.Wait());

    std::atomic<bool> ran{false};
    {
        CReturningThread detached(wxTHREAD_DETACHED, &ran);
        ASSERT_EQ(wxTHREAD_NO_ERROR, detached.Create());
        // The thread was created but never run; Wait must return at once for a detached thread
        // instead of blocking.
        EXPECT_EQ(reinterpret_cast<wxThread::ExitCode>(-1), detached.Wait());
        // Not run: destroying it must not leak or block.
    }
    EXPECT_FALSE(ran);
}

// A body that outlives a quick owner: the derived destructor waits, as every worker thread's does.
class CSlowThread : public wxThreadEx {
public:
    explicit CSlowThread(std::atomic<bool>* ran) : m_ran(ran) {}
    // The wait has to happen here, not in a base destructor: by then m_ran and this class's Entry
    // would be gone while the body might still use them.
    ~CSlowThread() override { Wait(); }

protected:
    wxThread::ExitCode Entry() override {
        // The yields make it likely that the body is still running when the owner leaves its
        // scope.
        for (int i = 0; i < 1000; ++i)
            wxThread::Yield();
        *m_ran = true;
        return nullptr;
    }

private:
    std::atomic<bool>* m_ran;
};

TEST(wxThreadEx, DestructionWaitsForTheBody) {
    std::atomic<bool> ran{false};
    {
        // Declared in an inner scope so that its destructor finishes before the flag is checked;
        // without the wait there, the flag could still be false.
        CSlowThread thread(&ran);
        ASSERT_EQ(wxTHREAD_NO_ERROR, thread.Create());
        ASSERT_EQ(wxTHREAD_NO_ERROR, thread.Run());
    }
    EXPECT_TRUE(ran);
}

TEST(CSeqTime, OrdersEventsWithinOneTick) {
    // Take three stamps in one millisecond; the clock is fast enough that this succeeds within a few tries.
    CSeqTime a, b, c;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        a = CSeqTime::Now();
        b = CSeqTime::Now();
        c = CSeqTime::Now();
        // Comparing the first and last stamp is enough, as b was taken between them. If the
        // millisecond changed midway, all three are taken again.
        if (a.GetTime() == c.GetTime())
            break;
    }
    ASSERT_EQ(a.GetTime(), c.GetTime());
    // Within one millisecond each stamp gets the next sequence number: if a has n, b has n + 1 and
    // c has n + 2.
    EXPECT_EQ(a.GetSequence() + 1, b.GetSequence());
    EXPECT_EQ(b.GetSequence() + 1, c.GetSequence());
    EXPECT_TRUE(a < b && b < c);
    EXPECT_TRUE(c > a && c >= b && a <= b);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == a);

    // A default stamp is invalid and sorts before any real one.
    CSeqTime invalid;
    EXPECT_FALSE(invalid.IsValid());
    EXPECT_TRUE(invalid < a);
    EXPECT_EQ(CSeqTime(wxDateTime(wxLongLong(5000))), CSeqTime(wxDateTime(wxLongLong(5000))));
    // Time decides first and the sequence only breaks ties: 5000 with sequence 3 still comes
    // before 5001 with sequence 0.
    EXPECT_TRUE(CSeqTime(wxDateTime(wxLongLong(5000)), 3) < CSeqTime(wxDateTime(wxLongLong(5001)), 0));
}

} // namespace
