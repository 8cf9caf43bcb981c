/*
 * Starts the viewer program and blocks the caller until the session's connection stands or the
 * attempts are used up. Start finds the program, closes an earlier viewer and builds one argument
 * list that serves all attempts. After each fork it first waits for the child to be seen running,
 * then for the main relay pair to have its local connection. The waits come from a default shared
 * under a mutex, which each wrapper copies when it is constructed.
 */
#include "vncwrapper/VNCViewerWrapper.h"

#include "common/loghelper.h"
#include "common/remote_config.h"
#include "common/session_services.h"

#include <boost/filesystem.hpp>

#include <mutex>
#include <thread>

using loghelper::kv;

namespace {

std::mutex& timing_mutex() {
    static std::mutex m;
    return m;
}
// Built on first use, so a wrapper constructed during the program's static initialisation still
// finds it.
CVNCViewerWrapper::timing& default_timing() {
    static CVNCViewerWrapper::timing t;
    return t;
}

// The steady clock does not follow changes of the system time, so a clock correction cannot
// stretch or cut the connect limit. Only differences between two values mean anything.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void CVNCViewerWrapper::setDefaultTiming(const timing& t) {
    std::lock_guard<std::mutex> hold(timing_mutex());
    default_timing() = t;
}

CVNCViewerWrapper::timing CVNCViewerWrapper::defaultTiming() {
    std::lock_guard<std::mutex> hold(timing_mutex());
    return default_timing();
}

CVNCViewerWrapper::CVNCViewerWrapper() : timing_(defaultTiming()) {}

std::vector<std::wstring> CVNCViewerWrapper::buildArguments(const arguments_input& in) {
    std::vector<std::wstring> args;
    args.push_back(L"peerglass");
    // In VNC address notation the double colon introduces a port number; with a single colon a
    // small number would be read as a display.
    args.push_back(in.serverIp + L"::" + std::to_wstring(in.port));
    args.push_back(L"-hwnd=" + std::to_wstring(static_cast<int32_t>(static_cast<uint32_t>(in.pumpHandle))));
    args.push_back(L"-contollerid=" + std::to_wstring(in.controllerId));
    // Only exactly 3 gives full colour; every other value, 0 or 4 for example, takes the reduced
    // setting.
    if (in.quality == 3) {
        args.push_back(L"-FullColour=1");
    } else {
        args.push_back(L"-FullColour=0");
        args.push_back(L"-LowColourLevel=2");
    }
    args.push_back(L"-ViewOnly=" + std::to_wstring(in.viewOnly));
    args.push_back(L"-AutoSelect=0");
    // The folder and the name are joined without a separator, so appDataPath must end in a slash.
    if (in.logSetting != 0)
        args.push_back(L"-logpath=" + in.appDataPath + in.programName + L".log");
    args.push_back(L"-websocketport=" + std::to_wstring(in.pumpPort));
    args.push_back(L"-productname=" + in.productName);
    args.push_back(L"-name=Peerglass");
    return args;
}

eStartExternalResult CVNCViewerWrapper::Start(const std::string& logTag_, eDataRelayMode mode,
                                              const std::wstring& serverIp, int nPort, const std::string& identifier_,
                                              const std::wstring& wcsServiceId, int quality, int, int,
                                              const std::wstring&, int viewOnly) {
    logTag = logTag_;
    LOG_INFO(logTag) << "CVNCViewerWrapper::Start|" << kv("eMode", static_cast<int>(mode)) << kv("serverIp", serverIp)
                     << kv("nPort", nPort) << kv("identifier", identifier_) << kv("wcsServiceId", wcsServiceId)
                     << kv("eQuality", quality);
    remote_config* config = remote_config::instance();
    programName = config->getLinuxViewerName();
    const boost::filesystem::path path = boost::filesystem::path(util::getExeDirpathW()) / programName;
    boost::system::error_code ec;
    if (!boost::filesystem::exists(path, ec) || ec) {
        LOG_ERROR(logTag) << "CVNCViewerWrapper::Start|" << kv("msg", "can not find path") << kv("path", path.string());
        return eStartExternal_NotFound;
    }
    CloseProcess();

    arguments_input in;
    in.serverIp = serverIp;
    in.port = nPort;
    in.pumpHandle = pumpHandle;
    in.controllerId = controllerId;
    in.quality = quality;
    in.viewOnly = viewOnly;
    in.logSetting = config->getLogLinuxScreenhost();
    if (in.logSetting != 0)
        in.appDataPath = util::getAppDataPath(L"Pindleremote");
    in.programName = programName;
    session_services* services = session_services::current();
    // Without a current session_services object the viewer is given port 0.
    in.pumpPort = services ? services->getPumpPort() : 0;
    in.productName = util::getExeNameW();
    // Built once, outside the loop: the viewer connects to the port it is given, so nothing in the
    // list changes between attempts.
    const std::vector<std::wstring> args = buildArguments(in);

    // Stays the result as long as no attempt connects and no fork fails.
    eStartExternalResult result = eStartExternal_NotConnected;
    for (int attempt = 0; attempt < timing_.attempts; ++attempt) {
        // A viewer of an earlier attempt that ran without connecting is stopped, so that only one is left.
        if (attempt > 0)
            CloseProcess();
        const bool started = CreateInnerProcess(path.wstring(), args, util::getExeDirpathW(), false, false);
        LOG_INFO(logTag) << "CVNCViewerWrapper::Start|" << kv("msg", "CreateInnerProcess return")
                         << kv("ret", started ? 1 : 0);
        if (!started) {
            LOG_ERROR(logTag) << "CVNCViewerWrapper::Start|" << kv("msg", "start process failed")
                              << kv("err", lastRunError());
            result = eStartExternal_Failed;
        } else {
            const int64_t t0 = now_ms();
            int cycle = 0;
            // Each round polls until the child is seen running, at most polls_per_cycle times.
            // With 5 polls and 2 cycles, a child that is never seen is given up after 10 polls.
            // Rounds in which it was seen count as cycles too, so a viewer that ends later is
            // given up after fewer empty rounds.
            while (true) {
                ++cycle;
                bool seen = false;
                for (int i = 0; i < timing_.polls_per_cycle && !seen; ++i) {
                    std::this_thread::sleep_for(timing_.poll);
                    seen = IsProcessRun();
                }
                if (!seen) {
                    if (cycle < timing_.cycles)
                        continue;
                    LOG_ERROR(logTag) << "CVNCViewerWrapper::Start|"
                                      << kv("msg", "check failed, vncviewer not running.");
                    break;
                }
                // The argument's value is not read; it selects the overload that asks about the
                // session's main relay pair. Without it the call would look for a socket on this
                // agent's own port instead.
                if (IsConnected(true)) {
                    result = eStartExternal_Ok;
                    break;
                }
                // Tested after the connection, so one that is found in the round that passes the
                // limit still counts. The time runs anew for each attempt.
                if (now_ms() - t0 > timing_.connect_limit.count()) {
                    LOG_ERROR(logTag) << "CVNCViewerWrapper::Start|"
                                      << kv("msg", "check failed, vncviewer not running.");
                    break;
                }
            }
        }
        // Also waited after a success, so Start returns that much later than the connection.
        std::this_thread::sleep_for(timing_.after_attempt);
        if (result == eStartExternal_Ok)
            break;
    }
    return result;
}

void CVNCViewerWrapper::SetViewerVersion(const std::string& tag, eScreenhost kind, bool) {
    LOG_INFO(tag) << "SetViewerVersion:" << kv("kind", static_cast<int>(kind));
    partnerKind = kind;
}

// A viewer that ran without connecting in the last attempt is not closed by Start, so it runs on
// until this call, the next Start or the destructor ends it.
bool CVNCViewerWrapper::Stop() {
    CloseProcess();
    return true;
}
