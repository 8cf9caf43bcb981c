#!/usr/bin/python3 -S
"""Stand-in for the screen server that lanternd starts on the controlled side.

    screenhost -hwnd=H -contollerid=C -rfbport=P -IdleTimeout=0 -SecurityTypes=None [-logpath=FILE]

Listens at once on 127.0.0.1:P and accepts one connection (the session's main channel). It then serves the
screen of $DISPLAY with x11vnc (in its inetd mode, on that connection), or, when there is no DISPLAY or
SCREENHOST_STANDIN=echo, answers as a tiny RFB server: the greeting "RFB 003.008\\n", then an echo of every byte.
Lines starting with "screenhost-standin:" go to standard output. Signal 6 or 15 ends it and its x11vnc.

The service connects to the port 500 ms after the start, so the listener comes first: Python starts without
site (-S) and the modules needed only for x11vnc are imported after the listener is up.
"""

import os
import signal
import socket
import sys

child = None
libc = None


def say(text):
    sys.stdout.write("screenhost-standin: %s\n" % text)
    sys.stdout.flush()


def die_with_parent():
    # The x11vnc child ends with this stand-in, however it ends.
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def stop(signum, frame):
    say("stopped by signal %d" % signum)
    if child and child.poll() is None:
        child.kill()
        child.wait()
    os._exit(0)


def options(argv):
    found = {}
    for arg in argv[1:]:
        if arg.startswith("-") and "=" in arg:
            key, value = arg[1:].split("=", 1)
            found[key] = value
    return found


def echo(conn):
    conn.sendall(b"RFB 003.008\n")
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def main():
    global child, libc
    signal.signal(signal.SIGABRT, stop)
    signal.signal(signal.SIGTERM, stop)
    opts = options(sys.argv)
    port = int(opts.get("rfbport", "0"))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    mode = "echo" if os.environ.get("SCREENHOST_STANDIN") == "echo" or not os.environ.get("DISPLAY") else "x11vnc"
    say("listening port=%d controller=%s mode=%s" % (port, opts.get("contollerid", ""), mode))
    conn, _ = listener.accept()
    listener.close()
    say("connected")
    if mode == "echo":
        try:
            echo(conn)
        except OSError:
            pass
        say("connection closed")
        return 0
    import ctypes
    import subprocess
    libc = ctypes.CDLL("libc.so.6", use_errno=True)  # loaded before the fork, for die_with_parent
    args = ["x11vnc", "-inetd", "-display", os.environ["DISPLAY"], "-nopw", "-q", "-noxdamage", "-nowf"]
    if "logpath" in opts:
        args += ["-o", opts["logpath"]]
    child = subprocess.Popen(args, stdin=conn.fileno(), stdout=conn.fileno(), stderr=subprocess.DEVNULL,
                             preexec_fn=die_with_parent, close_fds=True)
    conn.close()
    code = child.wait()
    say("x11vnc ended with %d" % code)
    return 0


if __name__ == "__main__":
    sys.exit(main())
