/*
 * Turns message ids and data connection states into fixed log names through plain switches; an
 * unlisted id gives an empty string, while a state that is no single listed bit, such as 0 or 3,
 * gives "default".
 */
#include "network/conn_names.h"

namespace conn_names {

std::string getMsgString(unsigned int id) {
    switch (id) {
    case 8005:
        return "UM_PEERGLASSSTOPPED";
    case 8006:
        return "UM_SCREENHOSTSTOPPED";
    case 8029:
        return "UM_CLOSE_CONNECT";
    case 8035:
        return "UM_NOTICE_REMTOTE_CORE";
    default:
        return {};
    }
}

std::string getConnStateString(eDataNetConnState state) {
    switch (static_cast<int>(state)) {
    case 1:
    case 2:
        return "direct";
    case 4:
    case 8:
        return "p2p";
    case 16:
        return "transfer";
    default:
        return "default";
    }
}

bool isVncInnerRelay(eDataRelayMode mode) {
    return static_cast<int>(mode) == 2;
}

} // namespace conn_names
