// Hands one recording to the upload manager and waits until its upload ended; prints the seconds it took and
// whether the server accepted it (its history row and the file are gone: the manager deletes what was accepted,
// and drops the row of a file it refuses to send). FILE's folder stands for the recording folder, the one folder
// whose files the manager sends. For bench/upload.sh.
//
//   upload-bench URL FILE KEY

#include "common/util.h"
#include "utils/upload_mgr.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: upload-bench URL FILE KEY\n");
        return 2;
    }
    upload_options options;
    options.signKey = argv[3];
    const std::string file = argv[2];
    options.recordFolder = file.substr(0, file.rfind('/') + 1);
    upload_mgr mgr(options);
    const auto start = std::chrono::steady_clock::now();
    mgr.upload_mp4("bench-session", "bench", "bench-trans", argv[1], argv[2], 0, 0, 0);
    // The manager's own limit on an upload is hours long; a benchmark's upload that takes 20 minutes has stalled.
    const auto limit = std::chrono::minutes(20);
    while (mgr.busy() > 0) {
        if (std::chrono::steady_clock::now() - start > limit) {
            std::fprintf(stderr, "upload-bench: the upload did not end within 20 minutes\n");
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<PHISTORYINFO> rows;
    mgr.db().gethistoryinfo(rows);
    const bool accepted = rows.empty() && ::access(file.c_str(), F_OK) != 0;
    std::printf("seconds=%.3f\naccepted=%d\n", seconds, accepted ? 1 : 0);
    return accepted ? 0 : 1;
}
