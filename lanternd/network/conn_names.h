#pragma once
// The names of the relay's message ids and data connection kinds, as the logs show them, and the relay mode of
// the sibling programs. Pure functions; any thread.

#include <string>

// Kind of a data connection (a bit each); the log names come from conn_names::getConnStateString.
enum eDataNetConnState {
    eDataNetConnState_Default = 0,
    eDataNetConnState_LocalDirect = 1,
    eDataNetConnState_LocalDirectConnect = 2,
    eDataNetConnState_Upnp = 4,
    eDataNetConnState_UpnpConnect = 8,
    eDataNetConnState_Transfer = 16,
};

// How the sibling programs relay their data; 2 is the inner relay.
enum eDataRelayMode { eDataRelayMode_Default = 1, eDataRelayMode_InnerRelay = 2 };

namespace conn_names {

std::string getMsgString(unsigned int id);
std::string getConnStateString(eDataNetConnState state);
bool isVncInnerRelay(eDataRelayMode mode);

} // namespace conn_names
