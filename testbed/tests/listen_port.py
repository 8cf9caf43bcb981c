"""Which process is behind a TCP socket of this machine, read from the kernel's socket tables.

The port a server process listens on: a server given port 0 listens on a port the system picks, which no other
program can take meanwhile, unlike a port found free, closed and then handed to the server, which another test
may take in between, and unlike a connect that probes for the server, which may reach another test's listener
(and disturb it) instead. And the processes behind the far end of an accepted connection: a stand-in can tell
the client of its test from another program that tried its port.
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


def _inode(table_rows, local, remote):
    def hexaddr(address):
        ip, port = address
        return "%08X:%04X" % (int.from_bytes(bytes(int(p) for p in ip.split(".")), "little"), port)
    want = (hexaddr(local), hexaddr(remote))
    for fields in table_rows:
        if len(fields) > 9 and (fields[1], fields[2]) == want:
            return fields[9]
    return None


def peer_pids(sock):
    """The processes that hold the far end of an accepted IPv4 loopback connection (the socket whose local end is
    our remote end); empty when it has gone already."""
    try:
        ours, theirs = sock.getsockname()[:2], sock.getpeername()[:2]
        with open("/proc/net/tcp") as f:
            inode = _inode([line.split() for line in f], theirs, ours)
    except (OSError, ValueError):
        return []
    if not inode or inode == "0":
        return []
    link = "socket:[%s]" % inode
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            for fd in os.listdir("/proc/%s/fd" % entry):
                try:
                    if os.readlink("/proc/%s/fd/%s" % (entry, fd)) == link:
                        found.append(int(entry))
                        break
                except OSError:
                    pass
        except OSError:
            pass
    return found
