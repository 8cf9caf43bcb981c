"""The TCP port a server process listens on, read from its own sockets.

A server given port 0 listens on a port the system picks, which no other program can take meanwhile: unlike a
port found free, closed and then handed to the server, which another test may take in between, and unlike a
connect that probes for the server, which may reach another test's listener (and disturb it) instead.
"""

import os
import time


def listening_ports(pid):
    """The ports on which the process holds a listening TCP socket (IPv4 or IPv6), in the order of the tables."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
    except OSError:
        return []
    ports = []
    for table in ("tcp", "tcp6"):
        try:
            with open("/proc/%d/net/%s" % (pid, table)) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if len(fields) > 9 and fields[3] == "0A" and fields[9] in inodes:
                        ports.append(int(fields[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


def wait_listening(proc, timeout=30.0, port=None):
    """The port on which the subprocess listens (the given one, for a server that takes no port 0), waiting for it;
    None when the process ends first or the time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        ports = listening_ports(proc.pid)
        if ports and (port is None or port in ports):
            return port or ports[0]
        if proc.poll() is not None or time.monotonic() > deadline:
            return None
        time.sleep(0.02)
