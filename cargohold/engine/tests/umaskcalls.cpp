#include "umaskcalls.h"

#include <atomic>
#include <dlfcn.h>
#include <sys/stat.h>

namespace {
std::atomic<int> calls{0};
}

// Takes the place of the C library's umask for the whole test program and passes each call on.
extern "C" mode_t umask(mode_t mask) {
    ++calls;
    using Real = mode_t (*)(mode_t);
    static Real const real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "umask"));
    return real(mask);
}

int UmaskCalls() {
    return calls;
}
