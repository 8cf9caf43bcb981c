#pragma once
// Starts and stops the screen server of the controlled side: builds its command line with the port it is to
// listen on, starts it with the service's environment, up to three attempts, each with a newly drawn port (a port
// that another process took meanwhile is drawn again and counts as no attempt). The
// server gets a one-time password; the session's channel reaches it through the wrapper's gate (localPort), which
// answers the server's authentication. Called on the owning controller's thread, which Start blocks.

#include "common/util.h"
#include "network/conn_names.h"
#include "vncwrapper/VNCViewerWrapper.h"
#include "vncwrapper/screen_gate.h"

#include <string>
#include <vector>

class CVNCServerWrapper : public CAgentBase {
public:
    struct timing {
        std::chrono::milliseconds settle{500}; // after the fork, before the liveness test
        int attempts = 3;
        // Ports found held by another process after the start: drawn again without counting as an attempt, this
        // many times at most (someone who takes every port still cannot hold the start for ever).
        int taken_ports = 10;
    };
    static void setDefaultTiming(const timing& t);
    static timing defaultTiming();

    CVNCServerWrapper();

    // nPort is where the screen server listens (the agent's port); the other values are only logged, the
    // speed limit is not read.
    eStartExternalResult Start(const std::string& logTag, eDataRelayMode mode, const std::wstring& serverIp, int nPort,
                               const std::string& identifier, const std::wstring& wcsServiceId, int speedLimit);
    bool Stop() override;
    void CloseServerProcessByPipe() {}
    // Where the session's main channel connects after a successful Start (not the server's own port, which
    // admits only holders of the password); 0 when no server runs.
    int localPort() const { return gate_.port(); }
    // Told whether the screen server passed the gate's authentication, per connection of the channel, on the
    // gate's thread (screen_gate::setOutcome); set before Start.
    void setGateOutcome(screen_gate::outcome_fn outcome) { gateOutcome_ = std::move(outcome); }
    const std::string& passwordFile() const { return gate_.passwordFile(); }

    struct arguments_input {
        uint64_t pumpHandle = 0;
        int controllerId = 0;
        int port = 0;
        int logSetting = 0;
        std::wstring appDataPath; // with its trailing slash
        std::wstring serverName;  // "servername"
        std::wstring passwordFile;
    };
    static std::vector<std::wstring> buildArguments(const arguments_input& in);

private:
    timing timing_;
    screen_gate::outcome_fn gateOutcome_;
    screen_gate gate_;
};
