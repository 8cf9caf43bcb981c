// lanternd-selfcheck: runs what the service's foundation offers so far, the way the service starts: log set-up,
// settings file, a session controller receiving an engine event on its own thread. Prints where the log went.
// Exit status 0 when everything worked, 1 when the settings file is missing or does not parse, 2 otherwise.

#include "common/communicate_base.h"
#include "common/loghelper.h"
#include "common/remote_config.h"
#include "common/util.h"
#include "remote_container.h"
#include "remote_controller.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

namespace {

// Reports the first command-channel event it receives.
class checking_controller : public CRemoteController {
public:
    using CRemoteController::CRemoteController;
    // The base class handles the event first; the flag is then written under the same lock wait()
    // uses to read it. It becomes true only when the call arrives on the controller's own thread,
    // so an event delivered on another thread leaves wait() to time out.
    void OnCmdNetEvent(uint32_t event, uint64_t param, const std::string& text) override {
        CRemoteController::OnCmdNetEvent(event, param, text);
        std::lock_guard<std::mutex> hold(lock);
        received = isOwnThread();
        cv.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate is also tested before sleeping, so an event handled before wait() is
        // called still counts. Without one the result is false after 5 s.
        return cv.wait_for(hold, std::chrono::seconds(5), [&] { return received; });
    }

private:
    std::mutex lock;
    std::condition_variable cv;
    bool received = false;
};

struct reporter : CommunicateBase {};

// Picks the file whose name starts with name + ".log." and sorts last as text, so it relies on
// suffixes that sort in order of time and does not look at file times. dir must end with a
// separator, since the file name is appended directly. Returns an empty string when nothing
// matches.
std::string newest_log(const std::string& dir, const std::string& name) {
    namespace fs = boost::filesystem;
    std::string best;
    boost::system::error_code ec;
    // The error_code forms end the loop when the directory cannot be opened or read, instead of
    // throwing.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.rfind(name + ".log.", 0) == 0 && file > best)
            best = file;
    }
    return best.empty() ? best : dir + best;
}

} // namespace

int main() {
    loghelper::init_service_log();
    LOG_INFO("lanternd|") << "selfcheck|" << loghelper::kv("execpath", util::getExePathW())
                          << loghelper::kv("msg", "enter.");

    remote_config& config = *Singleton<remote_config>::instance();
    if (!config.loadAtStartup())
        return 1;
    std::printf("settings file: %s\n", config.path().c_str());
    std::printf("  version=%s serverport=%s\n", util::UnicodeToUtf8(config.getVersion().c_str()).c_str(),
                util::UnicodeToUtf8(config.getServerPort().c_str()).c_str());
    // Of the access key, only whether it is set is printed, not its value.
    std::printf("  servername=%s viewername=%s transfername=%s log_screenhost=%d accesskey %s\n",
                util::UnicodeToUtf8(config.getLinuxServerName().c_str()).c_str(),
                util::UnicodeToUtf8(config.getLinuxViewerName().c_str()).c_str(),
                util::UnicodeToUtf8(config.getLinuxTransferName().c_str()).c_str(), config.getLogLinuxScreenhost(),
                config.getAccessKey().empty() ? "not set (no invoke would be accepted)" : "set");

    CRemoteContainer& container = *Singleton<CRemoteContainer>::instance();
    // Must be in place before at() creates the session: with a controller of another type the cast
    // below gives null.
    container.setControllerFactory(
        [](const std::wstring& id, int n, controller_host& host) -> std::shared_ptr<CRemoteController> {
            return std::make_shared<checking_controller>(id, n, host);
        });
    auto controller = std::dynamic_pointer_cast<checking_controller>(container.at(L"selfcheck", true));
    reporter sender;
    sender.setIdentifier(L"selfcheck");
    const bool posted = sender.CmdNetEvent(CMD_EVENT_CONNECTED, 0, "selfcheck");
    // A failed post or a null controller gives false at once, without the 5 s wait.
    const bool handled = posted && controller && controller->wait();
    std::printf("controller %d transid %s: engine event %s\n", controller ? controller->getControllerId() : 0,
                controller ? controller->getTransid().c_str() : "-",
                handled ? "handled on its own thread" : "NOT handled");

    LOG_INFO("lanternd|") << "selfcheck|" << loghelper::kv("handled", handled) << loghelper::kv("msg", "done.");
    LOG_ERROR("lanternd|") << "selfcheck|" << loghelper::kv("msg", "sample error line.");
    // The log is read back below, so the lines just written have to reach the file first.
    boost::log::core::get()->flush();

    const std::string dir = util::UnicodeToUtf8(util::getAppDataPath(L"Pindleremote").c_str());
    const std::string name = util::UnicodeToUtf8(loghelper::service_log_name(util::getExeNameW()).c_str());
    const std::string log = newest_log(dir, name);
    std::printf("log file: %s\n", log.empty() ? "(none)" : log.c_str());
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Start of the last four lines: with 10 lines it is 6, with 3 it is 0. The test keeps the
    // unsigned subtraction from wrapping.
    const std::size_t from = lines.size() > 4 ? lines.size() - 4 : 0;
    for (std::size_t i = from; i < lines.size(); ++i)
        std::printf("  %s\n", lines[i].c_str());
    std::fflush(stdout);
    container.setControllerFactory({});
    container.removeController(L"selfcheck");
    return handled && !log.empty() ? 0 : 2;
}
