/*
 * Finds the file-transfer client's program file, starts it as a child and ends it again. Start
 * takes the program's name from the settings, lets findProgram try the places of searchPaths,
 * closes a client left from an earlier start and hands the list from buildArguments to the base
 * class, which forks. The two search folders are members filled on construction, while the helpers
 * that build paths and arguments work on their parameters alone.
 */
#include "vncwrapper/CargoholdWrapper.h"

#include "common/loghelper.h"
#include "common/remote_config.h"
#include "common/util.h"

#include <boost/filesystem.hpp>

#include <thread>

using loghelper::kv;

namespace {

// An error of the lookup counts as absent and raises no exception. A folder passes as well as a
// file.
bool exists(const std::wstring& path) {
    boost::system::error_code ec;
    return boost::filesystem::exists(boost::filesystem::path(path), ec) && !ec;
}

// The path operator adds a slash only where one is lacking: "/opt/x" and "/opt/x/" with "a" both
// give "/opt/x/a".
std::wstring joined(const std::wstring& dir, const std::wstring& name) {
    return (boost::filesystem::path(dir) / name).wstring();
}

} // namespace

CCargoholdWrapper::CCargoholdWrapper()
    : exeDir_(util::getExeDirpathW()), resourceDir_(util::getLinuxResourcePath()) {}

void CCargoholdWrapper::setSearchDirs(const std::wstring& exeDir, const std::wstring& resourceDir) {
    exeDir_ = exeDir;
    resourceDir_ = resourceDir;
}

std::vector<std::wstring> CCargoholdWrapper::buildArguments(const std::wstring& serverIp, int remotePort, int nMainPort,
                                                            int controllerId, int speedLimit) {
    return {
        L"cargohold",
        L"ftp://anonymous@" + serverIp + L":" + std::to_wstring(remotePort),
        L"-l=ask",
        L"-p=" + std::to_wstring(nMainPort),
        L"-i=" + std::to_wstring(controllerId),
        L"-m=" + std::to_wstring(speedLimit),
        // Seconds without data before the client gives a connection up: long enough that a short outage of the
        // session's link (its data channels stall, the command channel reconnects) does not fail a transfer.
        L"-t=" + std::to_wstring(kClientDataTimeout),
    };
}

// Start logs the entries 0 and 1 by index, so the list must keep at least two.
std::vector<std::wstring> CCargoholdWrapper::searchPaths(const std::wstring& exeDir, const std::wstring& resourceDir,
                                                         const std::wstring& programName) {
    return {joined(exeDir, programName), joined(resourceDir, programName)};
}

bool CCargoholdWrapper::findProgram(const std::wstring& exeDir, const std::wstring& resourceDir,
                                    const std::wstring& programName, std::wstring& path) {
    for (const auto& place : searchPaths(exeDir, resourceDir, programName)) {
        path = place;
        if (exists(path))
            return true;
    }
    return false;
}

eStartExternalResult CCargoholdWrapper::Start(const std::string& logTag_, const std::wstring& serverIp, int nMainPort,
                                              int remotePort, int speedLimit) {
    logTag = logTag_;
    LOG_INFO(logTag) << "CCargoholdWrapper::Start|" << kv("serverIp", serverIp) << kv("nMainPort", nMainPort)
                     << kv("remotePort", remotePort) << kv("speedLimit", speedLimit);
    remote_config* config = remote_config::instance();
    programName = config->getLinuxTransferName();
    std::wstring path;
    // An empty name is turned away first: joined to a folder it would name the folder itself,
    // which passes the existence test.
    if (programName.empty() || !findProgram(exeDir_, resourceDir_, programName, path)) {
        // Every place looked at, in the order looked, so that the log shows where the file was expected.
        const auto places = searchPaths(exeDir_, resourceDir_, programName);
        LOG_ERROR(logTag) << "CCargoholdWrapper::Start|" << kv("msg", "can not find path")
                          << kv("transfername", programName) << kv("path1", places[0]) << kv("path2", places[1]);
        return eStartExternal_NotFound;
    }
    // Comes after the search, so a missing program file leaves an earlier client running.
    CloseProcess();

    // The two ports change places here: Start takes nMainPort before remotePort, buildArguments
    // the other way round. Both are int, so the compiler would not notice a mix-up.
    const std::vector<std::wstring> args = buildArguments(serverIp, remotePort, nMainPort, controllerId, speedLimit);
    // Two forks at most, with a second's sleep after each failure, the last one included, so
    // eStartExternal_Failed comes after about two seconds.
    for (int attempt = 1;; ++attempt) {
        const bool started = CreateInnerProcess(path, args, exeDir_, false, false);
        LOG_INFO(logTag) << "CCargoholdWrapper::Start|" << kv("msg", "CreateInnerProcess return")
                         << kv("ret", started ? 1 : 0);
        if (started)
            return eStartExternal_Ok;
        LOG_ERROR(logTag) << "CCargoholdWrapper::Start|" << kv("msg", "start process failed")
                          << kv("err", lastRunError());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (attempt == 2)
            return eStartExternal_Failed;
    }
}

bool CCargoholdWrapper::Stop() {
    CloseProcess();
    return true;
}
