#pragma once
// Shared set-up of the tests that drive sessions (session control's and the control server's): a private HOME
// (the engine log goes there) and a settings file with an access key, loaded into remote_config.

#include "common/remote_config.h"
#include "remote_container.h"
#include "remote_controller.h"
#include "testsupport/temp_dir.h"
#include "testsupport/wait_for.h"

#include <json/value.h>

#include <chrono>
#include <fstream>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>

namespace controltest {

// Takes the sessions out of the container and ends their threads, so that no controller outlives the test
// (a controller still logging while the process exits would outlive the log).
inline void drop_sessions(std::initializer_list<const wchar_t*> identifiers) {
    for (const wchar_t* id : identifiers) {
        auto controller = CRemoteContainer::instance()->removeController(id);
        if (!controller)
            continue;
        std::promise<void> drained; // everything posted before has run
        controller->post([&drained](CRemoteController&) { drained.set_value(); });
        drained.get_future().wait();
    }
}

// Drops a test's own reference to a session's controller once it is the last one, so that the controller goes
// on this thread, which joins the controller's thread. Dropped inside a handler of the controller's own thread
// instead, the controller would still be going there while the test process exits, and its thread would end
// unjoined. Waits up to 5 s for the other references (handlers still queued or running) to let go.
template <class Controller>
void release_last(std::shared_ptr<Controller>& controller) {
    if (controller)
        testsupport::wait_for([&] { return controller.use_count() == 1; }, std::chrono::seconds(5));
    controller.reset();
}

inline const char* const kKey = "k3y-for-tests";

class settings_env {
public:
    // extra: more lines of section "set".
    explicit settings_env(const std::string& accesskey = kKey, const std::string& extra = "") : home_(true) {
        const std::string path = home_.str() + "serverset.ini";
        std::ofstream(path) << "[set]\nversion=1.0.0.2\nserverport=0,\n"
                            << (accesskey.empty() ? "" : "accesskey=" + accesskey + "\n") << extra;
        remote_config::instance()->initConfig(path);
    }
    const testsupport::temp_dir& home() const { return home_; }

private:
    testsupport::temp_dir home_;
};

} // namespace controltest
