#ifndef CARGOHOLD_ENGINE_TESTS_UMASKCALLS_H
#define CARGOHOLD_ENGINE_TESTS_UMASKCALLS_H

// How often anything in the test program called umask(): setting the mask, even for a moment, gives files that
// other threads create meanwhile the wrong permissions, so the engine must never call it once it runs.
int UmaskCalls();

#endif
