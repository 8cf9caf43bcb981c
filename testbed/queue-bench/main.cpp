// queue-bench: N QueueFile calls and one commit, then the queue written to FILE in its XML form and read back
// into a fresh queue. Prints "add_ms write_ms load_ms items" on one line.
//   queue-bench N FILE

#include "app/optiontable.h"
#include "memoryoptions.h"
#include "notification.h"
#include "queue/queuefile.h"
#include "queue/queueprocessor.h"

#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Measures the queue's own work without a network, timing the filling, the saving and the loading
// of a queue separately. The services class gives the queue just enough to exist: real options, a
// null engine, a refused password, and a request that is deleted because the callee owns it. The
// first queue is built and saved in an inner block, and a second one then reads the same file, so
// the save must succeed before the load is timed.
class CBenchServices final : public CQueueServices {
public:
    COptionsBase& Options() override { return m_options; }
    std::unique_ptr<CQueueEngine> CreateEngine(CQueueProcessor&) override { return nullptr; }
    bool QueryPassword(CServerRecord&, bool) override { return false; }
    void RemovePassword(const CServerRecord&) override {}
    void AddRequest(QueueEngineRecord&, CAsyncRequestNotification* request) override { delete request; }

private:
    CMemoryOptions m_options{true};
};

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: queue-bench N FILE\n", stderr);
        return 2;
    }
    wxInitializer initializer(argc, argv);
    wxLog::EnableLogging(false);
    const int count = std::atoi(argv[1]);
    const wxString file = wxString::FromUTF8(argv[2]);
    CServerRecord server;
    server.SetHost(L"127.0.0.1", 21);
    CServerPath remote;
    remote.SetPath(L"/pub/some/directory");
    const CLocalPathName local(L"/home/user/downloads/");

    CBenchServices services;
    double addMs = 0;
    double writeMs = 0;
    {
        CQueueListModel failed(L"Failed transfers");
        CQueueListModel successful(L"Successful transfers");
        CQueueProcessor queue(services, failed, successful, L"Queued files");
        auto start = std::chrono::steady_clock::now();
        // The number is padded to five digits, so 7 gives file00007.bin; from 100000 on the names
        // grow longer instead of repeating.
        for (int i = 0; i < count; ++i)
            queue.QueueFile(true, true, wxString::Format(L"file%05d.bin", i), wxString(), local, remote, server, 4096);
        queue.CommitQueuedItems(false);
        addMs = Since(start);
        start = std::chrono::steady_clock::now();
        if (!SaveQueueFile(queue, file))
            return 1;
        writeMs = Since(start);
    }
    // The first queue is gone by now, and its teardown falls in none of the three times.
    CQueueListModel failed(L"Failed transfers");
    CQueueListModel successful(L"Successful transfers");
    CQueueProcessor queue(services, failed, successful, L"Queued files");
    const auto start = std::chrono::steady_clock::now();
    const int loaded = LoadQueueFile(queue, file);
    const double loadMs = Since(start);
    std::printf("%.1f %.1f %.1f %d\n", addMs, writeMs, loadMs, loaded);
    // The times are printed even when the load returns another number than was queued; only the
    // status tells.
    return loaded == count ? 0 : 1;
}
