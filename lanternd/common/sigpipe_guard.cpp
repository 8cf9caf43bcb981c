/*
 * Blocks SIGPIPE for one thread and removes pending ones, in that order: an unblocked signal would
 * be delivered before drop_pending() could take it.
 */
#include "common/sigpipe_guard.h"

#include <pthread.h>

#include <csignal>
#include <ctime>

namespace sigpipe_guard {

void block_here() {
    static thread_local bool blocked = false;
    if (blocked)
        return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    blocked = true;
}

void drop_pending() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec none{0, 0};
    // The zero timeout makes this a poll that ends once none is pending.
    while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
    }
}

} // namespace sigpipe_guard
