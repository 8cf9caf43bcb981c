/*
 * Ties the JSON keys of both messages to their members. Each constructor calls its own
 * SetPropertys, after the members have been initialised, and the base later reads or writes
 * through the addresses stored here. A new member needs a line here with the code matching its C++
 * type, or it is neither read nor written.
 */
#include "control/remote_messages.h"

void RemoteInvoke::SetPropertys() {
    RegisterProperty("cmdType", &cmdType, asInt);
    RegisterProperty("authKey", &authKey, asString);
    RegisterProperty("identifier", &identifier, asString);
    // Flags are registered as asInt, so a JSON true arrives as 1.
    RegisterProperty("asDriver", &asDriver, asInt);
    RegisterProperty("serverAddr", &serverAddr, asString);
    RegisterProperty("serverPort", &serverPort, asInt);
    RegisterProperty("proxyType", &proxyType, asInt);
    RegisterProperty("proxyServer", &proxyServer, asString);
    RegisterProperty("proxyPort", &proxyPort, asInt);
    RegisterProperty("proxyUser", &proxyUser, asString);
    RegisterProperty("proxyPwd", &proxyPwd, asString);
    RegisterProperty("proxyDomain", &proxyDomain, asString);
    RegisterProperty("isViewer", &isViewer, asInt);
    RegisterProperty("isControl", &isControl, asInt);
    RegisterProperty("quality", &quality, asInt);
    RegisterProperty("myName", &myName, asString);
    RegisterProperty("peerName", &peerName, asString);
    RegisterProperty("paramFlag", &paramFlag, asInt);
    RegisterProperty("paramValue", &paramValue, asString);
    RegisterProperty("isSSL", &isSSL, asInt);
    RegisterProperty("pempwd", &pempwd, asString);
    RegisterProperty("recordEvent", &recordEvent, asInt);
    RegisterProperty("recordFps", &recordFps, asInt);
    RegisterProperty("recordQuality", &recordQuality, asInt);
    RegisterProperty("recordShowTime", &recordShowTime, asInt);
    RegisterProperty("recordType", &recordType, asInt);
    RegisterProperty("controlName", &controlName, asString);
}

// The order here does not show in the text, since keys are written in byte order: callType,
// identifer, param, retValue, type.
void RemoteCallback::SetPropertys() {
    RegisterProperty("type", &type, asInt);
    RegisterProperty("callType", &callType, asInt);
    RegisterProperty("retValue", &retValue, asInt);
    RegisterProperty("param", &param, asString);
    RegisterProperty("identifer", &identifer, asString);
}
