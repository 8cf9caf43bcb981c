#pragma once
// Starts, watches and stops the viewer program of the controlling side: builds its command line, starts it
// with LD_LIBRARY_PATH extended, and waits until it runs and has connected to the session's main relay pair on
// 127.0.0.1 at the agent's port. Called on the owning controller's thread, which Start blocks while it waits.

#include "common/remote_utils.h"
#include "common/util.h"
#include "network/conn_names.h"
#include "vncwrapper/AgentBase.h"

#include <string>
#include <vector>

// Result of the wrappers' Start.
enum eStartExternalResult {
    eStartExternal_Ok = 0,
    eStartExternal_NotRunning = 1,
    eStartExternal_NotFound = 2,
    eStartExternal_Failed = 3,
    eStartExternal_NotConnected = 6,
};

class CVNCViewerWrapper : public CAgentBase {
public:
    // The waits of Start; tests shorten them.
    struct timing {
        std::chrono::milliseconds poll{200};
        int polls_per_cycle = 20;
        int cycles = 4; // a viewer never seen running gets this many cycles
        std::chrono::milliseconds connect_limit{4000};
        std::chrono::milliseconds after_attempt{1000};
        int attempts = 2;
    };
    static void setDefaultTiming(const timing& t);
    static timing defaultTiming();

    CVNCViewerWrapper();

    // serverIp::nPort is where the viewer connects (the main pair's listener); identifier and wcsServiceId are
    // only logged; the file-transfer flag, the speed limit and the title are not read.
    eStartExternalResult Start(const std::string& logTag, eDataRelayMode mode, const std::wstring& serverIp, int nPort,
                               const std::string& identifier, const std::wstring& wcsServiceId, int quality,
                               int fileTransfer, int speedLimit, const std::wstring& title, int viewOnly);
    void SetViewerVersion(const std::string& logTag, eScreenhost kind, bool unused);
    eScreenhost getViewerVersion() const { return partnerKind; }
    bool Stop() override;

    // What the command line is made of.
    struct arguments_input {
        std::wstring serverIp;
        int port = 0;
        uint64_t pumpHandle = 0;
        int controllerId = 0;
        int quality = 1;
        int viewOnly = 0;
        int logSetting = 0;        // "log_screenhost"
        std::wstring appDataPath;  // the data folder, with its trailing slash
        std::wstring programName;  // "viewername"
        int pumpPort = 0;          // the message pump's websocket port
        std::wstring productName;  // the service's executable name
    };
    static std::vector<std::wstring> buildArguments(const arguments_input& in);

    std::wstring programName;

private:
    eScreenhost partnerKind = eScreenhost_Default;
    timing timing_;
};
