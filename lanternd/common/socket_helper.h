#pragma once
// Questions about local IPv4 TCP ports, answered from the kernel's table /proc/net/tcp, and random port
// numbers for listeners. Static only; any thread; the table is read afresh on every call.

#include <string>

// Scans the table for sockets whose local port is port: state gets the state of the first one in the
// wanted state, else of the last one, else 0. False when the table cannot be opened (state 0).
bool linux_port_state(unsigned long port, unsigned long* state, unsigned long wanted,
                      const char* table = "/proc/net/tcp");

class CSocketHelper {
public:
    virtual ~CSocketHelper() = default;

    // The scan, then "the state of port[%d] is: %d, %s" on standard output.
    static bool GetPortState(unsigned long port, unsigned long* state, unsigned long wanted);
    static bool IsPortFree(unsigned long port);
    static bool IsListening(unsigned short port);
    // Established, SYN_SENT, SYN_RECV, LAST_ACK or LISTEN.
    static bool IsRunning(unsigned short port);
    static bool IsConnected(unsigned short port);
    // A random port from start up to 51,999; not tested for being free (the caller finds out by binding).
    static int FindNextFreePort(unsigned long start);

    // The kernel's name of a TCP state number ("UNKNOWN" for others).
    static const char* stateName(unsigned long state);
};
