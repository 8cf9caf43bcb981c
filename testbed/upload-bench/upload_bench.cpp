// Hands one recording to the upload manager and waits until its upload ended; prints the seconds it took and
// whether its history row is gone (the server accepted it). For bench/upload.sh.
//
//   upload-bench URL FILE KEY

#include "common/util.h"
#include "utils/upload_mgr.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: upload-bench URL FILE KEY\n");
        return 2;
    }
    upload_options options;
    options.signKey = argv[3];
    upload_mgr mgr(options);
    const auto start = std::chrono::steady_clock::now();
    mgr.upload_mp4("bench-session", "bench", "bench-trans", argv[1], argv[2], 0, 0, 0);
    while (mgr.busy() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<PHISTORYINFO> rows;
    mgr.db().gethistoryinfo(rows);
    std::printf("seconds=%.3f\naccepted=%d\n", seconds, rows.empty() ? 1 : 0);
    return rows.empty() ? 0 : 1;
}
