#pragma once
// Base of the wrappers with which a session controller runs an outside program as its child: starts it with
// fork and exec of an argument list (never a shell), tells whether it still runs and whether its local port is
// in use, and stops it. Every child is registered with the session's trusted peers while it runs, so that the
// 127.0.0.1 listeners admit it. Only the owning controller's thread calls an agent.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CAgentBase {
public:
    // The waits of a stop; tests shorten them.
    struct timing {
        std::chrono::milliseconds stop_wait{500}; // between the checks after signal 6
        int stop_checks = 3;
        std::chrono::milliseconds kill_wait{2000}; // for the end of a killed child
    };
    static void setDefaultTiming(const timing& t);
    static timing defaultTiming();

    CAgentBase();
    // A child that still runs is stopped and reaped: once its session is gone nothing would watch it.
    virtual ~CAgentBase();
    CAgentBase(const CAgentBase&) = delete;
    CAgentBase& operator=(const CAgentBase&) = delete;

    // Stores the three values and draws the local port (InitPort).
    void Initialize(uint64_t pumpHandle, const std::wstring& identifier, int controllerId);
    // A TCP port from 3000 to 54999 that nothing holds on 127.0.0.1 now, drawn from the system's random source
    // (pickFreePort with drawPort). Between this test and the program's own bind another process may still
    // take it: the program then fails to start, and its wrapper starts it again with a new port.
    static int RandNextFreePort();
    static constexpr int kFirstPort = 3000;
    static constexpr int kPortCount = 52000;
    static int drawPort();
    static bool isPortFree(int port);
    // The first drawn port that is free, at most `tries` draws (the last one when none is).
    static int pickFreePort(const std::function<int()>& draw, int tries = 64);
    int InitPort();
    int GetPort() const { return port; }
    // Whether the child still runs; an ended child is reaped here and never tested again.
    bool IsProcessRun();
    // The child runs and its local port is in use (listening, connecting or established).
    bool IsRunning();
    // The child runs and a TCP socket on its local port is established.
    bool IsConnected();
    // The child runs and the session's main relay pair has its local connection open.
    bool IsConnected(bool unused);
    static bool IsListening() { return true; }

    // Starts wcsPath with params (argv[0] first, at most 18 passed). The child gets no descriptor beyond standard
    // input, output and error, ends with the service, and gets the service's environment (keepEnvironment) or a
    // copy with LD_LIBRARY_PATH extended. True when the fork succeeded; a failed exec ends the child with the
    // exec's errno as exit status. directory and the last flag are not read.
    bool CreateInnerProcess(const std::wstring& wcsPath, const std::vector<std::wstring>& params,
                            const std::wstring& directory, bool keepEnvironment, bool unused);
    // Signal 6, up to three checks 500 ms apart; a child still alive then is killed and reaped.
    void CloseProcess();
    static int64_t lastRunError();
    virtual bool Stop() { return true; }

    pid_t getPid() const { return static_cast<pid_t>(pid); }
    uint64_t getPumpHandle() const { return pumpHandle; }
    int getControllerId() const { return controllerId; }
    const std::string& getLogTag() const { return logTag; }
    void setLogTag(const std::string& tag) { logTag = tag; }
    const std::wstring& getIdentifier() const { return identifier; }
    // Test hook: the port without drawing.
    void setPort(int p) { port = p; }

    // The rules of the child's start, for given inputs.
    // The LD_LIBRARY_PATH addition: exeDir "/" ":" "/usr/lib/" exeName "/".
    static std::string libraryPathAddition(const std::string& exeDir, const std::string& exeName);
    // The environment with LD_LIBRARY_PATH extended or added; found tells whether the variable was there.
    static std::vector<std::string> childEnvironment(const std::vector<std::string>& environment,
                                                     const std::string& addition, bool& found);
    // The argument as it may be shown: the password of an ftp:// URL as asterisks.
    static std::string maskArgument(const std::string& argument);
    static constexpr std::size_t kMaxArguments = 18;

protected:
    int64_t pid = 0;
    uint64_t m_hProcess = 0;
    int port = 0;
    uint64_t pumpHandle = 0;
    int controllerId = 0;
    std::string logTag;
    std::wstring identifier;

private:
    void forget();
    bool reap_nonblocking();
    timing timing_;
};
