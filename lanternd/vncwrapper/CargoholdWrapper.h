#pragma once
// Starts and stops the file-transfer client of the side that browses the partner's files: finds the program
// file, builds its command line (an ftp:// URL to the partner's FTP port through the service's 127.0.0.1
// listener, the listener's port, the controller id and the speed limit) and starts it without waiting for it.
// Only the owning controller's thread calls it.

#include "vncwrapper/AgentBase.h"
#include "vncwrapper/VNCViewerWrapper.h"

#include <string>
#include <vector>

class CCargoholdWrapper : public CAgentBase {
public:
    CCargoholdWrapper();

    // serverIp:remotePort is the partner's FTP server as the client names it in its URL; nMainPort the service's
    // listener that every connection of the client goes to. 0 started, 2 no program file, 3 two failed forks.
    eStartExternalResult Start(const std::string& logTag, const std::wstring& serverIp, int nMainPort, int remotePort,
                               int speedLimit);
    // Ends the client this wrapper started, if any; always true.
    bool Stop() override;

    // Seconds without data before the client gives a connection up (its "-t" option).
    static constexpr int kClientDataTimeout = 60;

    // The seven arguments, argv[0] first. The URL names the anonymous user without a password: the FTP server's
    // anonymous account takes any, the client started by the service always logs on anonymously, and a command
    // line is open to every user of the machine.
    static std::vector<std::wstring> buildArguments(const std::wstring& serverIp, int remotePort, int nMainPort,
                                                    int controllerId, int speedLimit);
    // The places the program file is looked for, in order: beside the service (exeDir), then resourceDir
    // ("/opt/<exe>/").
    static std::vector<std::wstring> searchPaths(const std::wstring& exeDir, const std::wstring& resourceDir,
                                                 const std::wstring& programName);
    // The program file: the first of searchPaths that exists. False when none does; path is then the last one.
    static bool findProgram(const std::wstring& exeDir, const std::wstring& resourceDir,
                            const std::wstring& programName, std::wstring& path);
    // Test hook: the two places looked at (the service's folder and its resource folder by default).
    void setSearchDirs(const std::wstring& exeDir, const std::wstring& resourceDir);

    std::wstring programName;

private:
    std::wstring exeDir_, resourceDir_;
};
