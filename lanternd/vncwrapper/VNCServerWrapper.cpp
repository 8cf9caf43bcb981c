/*
 * Runs the screen server behind a gate that holds its one-time password. In each round Start has
 * the gate write a password file, forks the server with it, looks at who holds the port and
 * whether the child lives, and only then opens the gate on that port and process. Rounds that fail
 * go through Stop, which closes the gate, and go on with a newly drawn port. The waits and limits
 * come from a default shared under a mutex and copied by each wrapper when it is constructed.
 */
#include "vncwrapper/VNCServerWrapper.h"

#include "common/loghelper.h"
#include "common/remote_config.h"
#include "network/peer_process.h"

#include <boost/filesystem.hpp>

#include <mutex>
#include <thread>

using loghelper::kv;

namespace {

std::mutex& timing_mutex() {
    static std::mutex m;
    return m;
}
CVNCServerWrapper::timing& default_timing() {
    static CVNCServerWrapper::timing t;
    return t;
}

} // namespace

// Reaches only wrappers constructed afterwards, since each keeps its own copy.
void CVNCServerWrapper::setDefaultTiming(const timing& t) {
    std::lock_guard<std::mutex> hold(timing_mutex());
    default_timing() = t;
}

// The returned copy is made while the lock is still held, so it cannot mix old and new values.
CVNCServerWrapper::timing CVNCServerWrapper::defaultTiming() {
    std::lock_guard<std::mutex> hold(timing_mutex());
    return default_timing();
}

CVNCServerWrapper::CVNCServerWrapper() : timing_(defaultTiming()) {}

std::vector<std::wstring> CVNCServerWrapper::buildArguments(const arguments_input& in) {
    std::vector<std::wstring> args;
    args.push_back(L"screenhost");
    // Passes the low 32 bits as a signed decimal number: a handle of 0xFFFFFFFF becomes -1.
    args.push_back(L"-hwnd=" + std::to_wstring(static_cast<int32_t>(static_cast<uint32_t>(in.pumpHandle))));
    args.push_back(L"-contollerid=" + std::to_wstring(in.controllerId));
    args.push_back(L"-rfbport=" + std::to_wstring(in.port));
    args.push_back(L"-IdleTimeout=0");
    // Any local user can reach the port: only the holder of this one-time password gets the screen.
    args.push_back(L"-SecurityTypes=VncAuth");
    // Only the file's path goes on the command line, which other local users can read; the
    // password itself does not.
    args.push_back(L"-PasswordFile=" + in.passwordFile);
    if (in.logSetting != 0)
        args.push_back(L"-logpath=" + in.appDataPath + L"/" + in.serverName + L".log");
    return args;
}

eStartExternalResult CVNCServerWrapper::Start(const std::string& logTag_, eDataRelayMode mode,
                                              const std::wstring& serverIp, int nPort, const std::string& identifier_,
                                              const std::wstring& wcsServiceId, int) {
    logTag = logTag_;
    LOG_INFO(logTag) << "CVNCServerWrapper::Start|" << kv("eMode", static_cast<int>(mode)) << kv("serverIp", serverIp)
                     << kv("nPort", nPort) << kv("identifier", identifier_) << kv("wcsServiceId", wcsServiceId);
    Stop();
    remote_config* config = remote_config::instance();
    const std::wstring name = config->getLinuxServerName();
    boost::filesystem::path path(util::getExeDirpathW());
    if (!name.empty())
        path /= name;
    boost::system::error_code ec;
    if (!boost::filesystem::exists(path, ec) || ec) {
        LOG_ERROR(logTag) << "CVNCServerWrapper::Start|" << kv("msg", "file not found")
                          << kv("dstExePath", "\"" + path.string() + "\"");
        return eStartExternal_NotFound;
    }
    arguments_input in;
    in.pumpHandle = pumpHandle;
    in.controllerId = controllerId;
    in.logSetting = config->getLogLinuxScreenhost();
    if (in.logSetting != 0)
        in.appDataPath = util::getAppDataPath(L"Pindleremote");
    in.serverName = name;

    m_hProcess = 0;
    int listenPort = nPort;
    int taken = 0;
    // The loop header does not count: a port held by another process raises taken, any other
    // failed round raises attempt. With the defaults of 3 and 10 that makes at most 13 rounds.
    for (int attempt = 0; attempt < timing_.attempts;) {
        // Each attempt listens on the port the agent holds now, so that the port the controller later reads
        // (GetPort) is the one the server was started with.
        in.port = listenPort;
        // Made anew in each round, because the Stop that ends a failed round also removes the
        // password file. A failure here ends Start at once, without another attempt.
        const std::string passwordFile = gate_.makePasswordFile(logTag);
        if (passwordFile.empty()) {
            LOG_ERROR(logTag) << "CVNCServerWrapper::Start|" << kv("msg", "no password file");
            return eStartExternal_Failed;
        }
        in.passwordFile = util::Utf8ToUnicode(passwordFile.c_str());
        const bool started =
            CreateInnerProcess(path.wstring(), buildArguments(in), util::getExeDirpathW(), true, false);
        if (started) {
            LOG_INFO(logTag) << "CVNCServerWrapper::Start|" << kv("msg", "CreateProcess success") << kv("pid", pid);
            // A successful fork says nothing yet about the exec or the server's bind; a child that
            // fails at either needs this time to end before it is tested.
            std::this_thread::sleep_for(timing_.settle);
            // The port is on the server's command line, which every local user can read: one who bound it first
            // has it. Such a port is drawn again, without counting as a failed attempt of the server's.
            if (peer_process::who_listens(static_cast<unsigned short>(listenPort), pid) ==
                    peer_process::port_holder::other &&
                taken < timing_.taken_ports) {
                ++taken;
                LOG_WARN(logTag) << "CVNCServerWrapper::Start|"
                                 << kv("msg", "the screen port is held by another process, drawn again")
                                 << kv("port", listenPort) << kv("taken", taken);
                Stop();
                listenPort = InitPort();
                continue;
            }
            if (IsProcessRun()) {
                LOG_INFO(logTag) << "CVNCServerWrapper::Start|" << kv("hProcess", m_hProcess) << kv("pID", pid);
                if (!IsProcessRun())
                    return eStartExternal_NotRunning;
                // Set before the gate opens, as the gate's thread may report an outcome as soon as
                // the channel connects.
                gate_.setOutcome(gateOutcome_);
                // A port of 0 means that the gate did not open. The server is then stopped, since
                // the session's channel would have no way to it.
                if (gate_.open(listenPort, pid) == 0) {
                    Stop();
                    return eStartExternal_Failed;
                }
                return eStartExternal_Ok;
            }
            Stop();
        } else {
            LOG_ERROR(logTag) << "CVNCServerWrapper::Start|" << kv("msg", "CreateProcess failed")
                              << kv("err", lastRunError());
            Stop();
        }
        ++attempt;
        listenPort = InitPort();
    }
    LOG_ERROR(logTag) << "CVNCServerWrapper::Start|" << kv("msg", "CreateProcess failed") << kv("err", lastRunError());
    Stop();
    return eStartExternal_Failed;
}

bool CVNCServerWrapper::Stop() {
    // The gate goes first, so that no new connection is led to a server that is about to end.
    gate_.close(); // also removes the password file
    if (m_hProcess != 0)
        CloseProcess();
    else if (pid != 0)
        CloseServerProcessByPipe();
    return true;
}
