// A second client process for the lock tests. Its settings directory is the one the options store finds
// from HOME, like a second client of the same user.
//   cargohold_lockholder hold TYPE MARKER  takes the lock, prints "locked", waits for a line on standard input,
//                                          creates the file MARKER and only then releases the lock
//   cargohold_lockholder try TYPE          prints what TryLock answers (1, 0 or -1)
#include "app/lockfile.h"
#include "app/options.h"

#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 3;
    wxLog::EnableLogging(false);
    COptions::Create();

    const auto type = static_cast<CLockfileMutex::LockType>(std::atoi(argv[2]));
    int status = 0;
    if (!std::strcmp(argv[1], "hold") && argc == 4) {
        CLockfileMutex lock(type, true);
        std::cout << (lock.IsLocked() && CLockfileMutex::HasLockFile() ? "locked" : "failed") << std::endl;
        std::string line;
        std::getline(std::cin, line);
        if (FILE* marker = std::fopen(argv[3], "w"))
            std::fclose(marker);
    } else if (!std::strcmp(argv[1], "try")) {
        CLockfileMutex lock(type, false);
        std::cout << lock.TryLock() << std::endl;
    } else
        status = 2;
    COptions::Destroy();
    return status;
}
