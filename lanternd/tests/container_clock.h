#pragma once
// The container's clock held by a test: the container's clean-up passes read a millisecond clock the test moves
// by hand. Shared by the container's tests and the invoke dispatch's test of released sessions.

#include "common/util.h"
#include "remote_container.h"

#include <atomic>
#include <cstdint>

namespace containertest {

// Installs a millisecond clock the test moves; restores the system clock and the flags when it goes.
class fake_clock {
public:
    fake_clock() : now_(static_cast<uint64_t>(util::GetCurrentStamp64())) {
        container().setClock([this] { return now_.load(); });
    }
    ~fake_clock() {
        container().setClock({});
        container().setAutoDelOldController(1);
        container().setAutoDeleteOldWhenRemoting(1);
    }
    void advance(uint64_t ms) { now_ += ms; }
    uint64_t now() const { return now_.load(); }

private:
    static CRemoteContainer& container() { return *Singleton<CRemoteContainer>::instance(); }
    std::atomic<uint64_t> now_;
};

} // namespace containertest
