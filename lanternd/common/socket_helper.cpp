/*
 * Answers questions about local TCP ports by scanning a kernel table and judging the state number
 * found. The yes-or-no methods go through GetPortState(), which also prints a line, and differ in
 * the state they ask for and the states they accept. A table that cannot be opened makes each of
 * them false, so IsPortFree() then reports the port as not free.
 */
#include "common/socket_helper.h"

#include "common/util.h"

#include <cstdio>

bool linux_port_state(unsigned long port, unsigned long* state, unsigned long wanted, const char* table) {
    if (state)
        *state = 0;
    FILE* file = std::fopen(table, "r");
    if (!file)
        return false;
    char line[8192];
    if (std::fgets(line, sizeof line, file)) { // header line
        while (std::fgets(line, sizeof line, file)) {
            int slot = 0;
            unsigned int localAddr = 0, localPort = 0, remoteAddr = 0, remotePort = 0, st = 0, tx = 0, rx = 0;
            // The fields are hexadecimal apart from the slot: local port 1F90 is 8080 and state 0A
            // is 10, LISTEN. A row that does not yield all eight is skipped.
            if (std::sscanf(line, " %d: %x:%x %x:%x %x %x:%x", &slot, &localAddr, &localPort, &remoteAddr, &remotePort,
                            &st, &tx, &rx) != 8)
                continue;
            if (localPort != port)
                continue;
            if (state)
                *state = st;
            if (st == wanted)
                break;
        }
    }
    std::fclose(file);
    return true;
}

const char* CSocketHelper::stateName(unsigned long state) {
    // The position is the kernel's state number, so the order must stay; 12 and above give
    // UNKNOWN.
    static const char* const names[] = {"UNKNOWN",   "ESTABLISHED", "SYN_SENT",   "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2",
                                        "TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING"};
    return state < sizeof names / sizeof names[0] ? names[state] : "UNKNOWN";
}

bool CSocketHelper::GetPortState(unsigned long port, unsigned long* state, unsigned long wanted) {
    unsigned long found = 0;
    const bool ok = linux_port_state(port, &found, wanted);
    if (state)
        *state = found;
    std::printf("the state of port[%d] is: %d, %s\n", static_cast<int>(port), static_cast<int>(found),
                stateName(found));
    std::fflush(stdout);
    return ok;
}

bool CSocketHelper::IsPortFree(unsigned long port) {
    unsigned long state = 0;
    // No row carries state 0, so the scan does not stop early and 0 is left only when no socket
    // has the port.
    return GetPortState(port, &state, 0) && state == 0;
}

bool CSocketHelper::IsListening(unsigned short port) {
    unsigned long state = 0;
    return GetPortState(port, &state, 10) && state == 10;
}

bool CSocketHelper::IsRunning(unsigned short port) {
    unsigned long state = 0;
    if (!GetPortState(port, &state, 1))
        return false;
    return state == 1 || state == 2 || state == 3 || state == 9 || state == 10;
}

bool CSocketHelper::IsConnected(unsigned short port) {
    unsigned long state = 0;
    return GetPortState(port, &state, 1) && state == 1;
}

int CSocketHelper::FindNextFreePort(unsigned long start) {
    // A start of 50000 gives a span of 2000 and so at most 50000 + 1999 = 51999; from 52000 on,
    // start comes back as it is.
    const int base = static_cast<int>(start);
    const int span = 52000 - base;
    if (span <= 0)
        return base;
    return base + util::random() % span;
}
