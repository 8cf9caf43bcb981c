#pragma once
// The flat engine API by which the service is driven: eleven operations keyed by session identifier, each
// returning an int result code. Wide forms take wide texts; the lower-case twins take UTF-8 and forward.
// Callers: the invoke dispatch (websocket listener threads) and main. Most operations post their work onto the
// session controller's thread and return at once; GetStatus and RecordEvent answer on the caller's thread.

#include "remote_controller.h"

// Result codes.
enum eEngineResult {
    eEngine_Ok = 0,
    eEngine_NoController = 1,     // also InitEngine's constant result
    eEngine_BadArgument = 2,      // empty identifier; viewer quality outside 1 to 3
    eEngine_DriverMismatch = 3,   // initialised before with the other asDriver value
    eEngine_Unresolvable = 4,     // the relay server's name does not resolve; also calls on a session left so
    eEngine_NotApplicable = 5,    // recording request not applicable
    eEngine_DirectRunning = 6,    // direct listener started meanwhile
    eEngine_DirectRefused = 7,    // direct connections not accepted
    eEngine_DirectFailed = 8,     // certificate or listener failure
    eEngine_DirectNoCert = 9,     // TLS asked for without certificate path or password
    eEngine_RecordForbidden = 10, // recording forbidden
};

int InitEngine(const wchar_t* unused);
int InitRemoteInfo(const wchar_t* identifier, int asDriver, const wchar_t* serverAddr, int serverPort,
                   EngineCallback callback, void* context);
int SetProxy(int proxyType, const wchar_t* proxyServer, int proxyPort, const wchar_t* proxyUser,
             const wchar_t* proxyPwd, const wchar_t* proxyDomain);
int StartRemote(const wchar_t* identifier, int isViewer, int isControl, int quality, const wchar_t* myName,
                const wchar_t* peerName);
int StartCargohold(const wchar_t* identifier, int forClient);
int StopRemote(const wchar_t* identifier);
int DisConnect(const wchar_t* identifier);
int SetParam(const wchar_t* identifier, int paramFlag, const wchar_t* paramValue);
// certpwd is UTF-8 in both forms.
int InitDirectInfo(const wchar_t* identifier, int isSSL, const wchar_t* certpath, const char* certpwd);
// With lateAnswer set, a busy session's decision comes later through it and CRemoteController::kRecordAnswerLater
// is returned (see CRemoteController::RecordEvent).
int RecordEvent(const wchar_t* identifier, int eventType, const wchar_t* savepath, int fps, int quality, int showtime,
                int recordType, std::function<void(int)> lateAnswer = {});
// status + 100000 x connect state + 1000000 x reconnecting; 0 without a controller.
int GetStatus(const wchar_t* identifier);

int init_engine(const char* unused);
int init_remoteinfo(const char* identifier, int asDriver, const char* serverAddr, int serverPort,
                    EngineCallback callback, void* context);
int set_proxy(int proxyType, const char* proxyServer, int proxyPort, const char* proxyUser, const char* proxyPwd,
              const char* proxyDomain);
int start_remote(const char* identifier, int isViewer, int isControl, int quality, const char* myName,
                 const char* peerName);
int start_cargohold(const char* identifier, int forClient);
int stop_remote(const char* identifier);
int dis_connect(const char* identifier);
int set_param(const char* identifier, int paramFlag, const char* paramValue);
int init_direct_info(const char* identifier, int isSSL, const char* certpath, const char* certpwd);
int record_event(const char* identifier, int eventType, const char* savepath, int fps, int quality, int showtime,
                 int recordType);
int get_status(const char* identifier);

// The platform's socket start-up; nothing to do here.
class env_func {
public:
    static int init_socket() { return 0; }
};
