#pragma once
// The two JSON messages of the control protocol: RemoteInvoke (what the front-end asks, 27 keys) and
// RemoteCallback (one answer to an invoke step or one session notice, 5 keys; "identifer" as the front-end
// spells it). Each registers its members in its constructor; a message lives for one call.

#include "control/json_object_base.h"

#include <cstdint>
#include <string>

class RemoteInvoke : public CJsonObjectBase {
public:
    RemoteInvoke() { SetPropertys(); }

    std::int32_t cmdType = 0;
    std::string authKey;
    std::string identifier;
    std::int32_t asDriver = 0;
    std::string serverAddr;
    std::int32_t serverPort = 0;
    std::int32_t proxyType = 0;
    std::string proxyServer;
    std::int32_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPwd;
    std::string proxyDomain;
    std::int32_t isViewer = 0;
    std::int32_t isControl = 0;
    std::int32_t quality = 0;
    std::string myName;
    std::string peerName;
    std::int32_t paramFlag = 0;
    std::string paramValue;
    std::int32_t isSSL = 0;
    std::string pempwd;
    std::int32_t recordEvent = 0;
    std::int32_t recordFps = 0;
    std::int32_t recordQuality = 0;
    std::int32_t recordShowTime = 0;
    std::int32_t recordType = 0;
    std::string controlName;

private:
    void SetPropertys() override;
};

class RemoteCallback : public CJsonObjectBase {
public:
    RemoteCallback() { SetPropertys(); }

    std::int32_t type = 1; // 1 the answer to an invoke step, 2 a session notice
    std::int32_t callType = 0;
    std::int32_t retValue = 0;
    std::string param;
    std::string identifer;

    // The one-line JSON text with its line feed.
    std::string text() const { return writeCompact(DoSerialize()); }

private:
    void SetPropertys() override;
};
