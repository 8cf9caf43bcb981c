#!/usr/bin/python3 -S
"""Stand-in for the viewer that lanternd starts on the controlling side.

    peerglass 127.0.0.1::PORT -hwnd=H -contollerid=C -FullColour=.. [-LowColourLevel=2] -ViewOnly=V
              -AutoSelect=0 [-logpath=FILE] -websocketport=W -productname=P -name=Peerglass

Registers with lanternd's message pump on 127.0.0.1:W as identity C ("C#3#1##", then its window state) and reports
every message it receives as "peerglass-standin: received TEXT" on standard output. Then it views the partner's
screen: with tigervnc's vncviewer against 127.0.0.1::PORT on $DISPLAY, or, when there is no DISPLAY or
PEERGLASS_STANDIN=rfb, with a small RFB client that checks the server's "RFB 003.00x" greeting, answers with its
own version, reports the server's first answer in hex and then holds the connection. It ends when the viewer or the
connection ends, or on signal 6 or 15; a connection that ends before the server's greeting leaves it waiting, as
vncviewer waits with its error message for the user. With PEERGLASS_STANDIN_BACKGROUND=1 it reports its window in the background
("C#3#0##") right after registering, as a viewer whose user went to another window. Signal SIGUSR1 reports the
window minimised ("C#1#1##"), SIGUSR2 restored ("C#1#0##"), each followed by "peerglass-standin: window minimised"
or "... restored". With PEERGLASS_STANDIN_PINGS=FILE the RFB client, once past the handshake (security type None),
sends 8 bytes every millisecond to the screen server (whose echo stand-in returns them) and appends one line per
answer to FILE: the monotonic time it was sent and the round trip in microseconds.
"""

import base64
import os
import re
import signal
import socket
import struct
import sys
import threading

child = None
libc = None
lock = threading.Lock()


def say(text):
    with lock:
        sys.stdout.write("peerglass-standin: %s\n" % text)
        sys.stdout.flush()


def die_with_parent():
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def stop(signum, frame):
    say("stopped by signal %d" % signum)
    if child and child.poll() is None:
        child.kill()
        child.wait()
    os._exit(0)


class Pump:
    """A minimal websocket client: text frames out (masked), frames in."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            part = self.sock.recv(1)
            if not part:
                raise OSError("pump closed during the handshake")
            head += part
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise OSError("pump refused the upgrade")
        self.sock.settimeout(None)
        self.send_lock = threading.Lock()

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", n)
        body = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        with self.send_lock:
            self.sock.sendall(head + mask + body)

    def exact(self, n):
        out = b""
        while len(out) < n:
            part = self.sock.recv(n - len(out))
            if not part:
                raise EOFError()
            out += part
        return out

    def receive(self):
        """The next text frame, or None when the pump closed."""
        try:
            while True:
                b0, b1 = self.exact(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack("!H", self.exact(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", self.exact(8))[0]
                mask = self.exact(4) if b1 & 0x80 else None
                data = self.exact(n)
                if mask:
                    data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
                opcode = b0 & 0x0F
                if opcode == 8:
                    return None
                if opcode == 9:  # ping: answer with a pong
                    with self.send_lock:
                        m = os.urandom(4)
                        self.sock.sendall(bytes([0x8A, 0x80 | len(data)]) + m +
                                          bytes(b ^ m[i % 4] for i, b in enumerate(data)))
                    continue
                if opcode in (1, 0):
                    return data.decode(errors="replace")
        except (EOFError, OSError):
            return None


def listen(pump):
    while True:
        text = pump.receive()
        if text is None:
            say("pump closed")
            return
        say("received " + text)


def rfb_client(host, port):
    conn = socket.create_connection((host, port), timeout=20)
    greeting = b""
    while len(greeting) < 12:
        part = conn.recv(12 - len(greeting))
        if not part:
            break
        greeting += part
    if not greeting:
        say("connection ended before the greeting")
        conn.close()
        while True:
            signal.pause()
    if not re.fullmatch(rb"RFB 003\.00\d\n", greeting):
        say("bad greeting %r" % greeting)
        return 1
    say("greeting " + greeting.decode().strip())
    conn.sendall(b"RFB 003.008\n")
    # The server's first answer (its security types, or the echo of the version from the echo fallback), in hex.
    try:
        first = conn.recv(65536)
    except OSError:
        first = b""
    say("first reply " + first.hex())
    pings = os.environ.get("PEERGLASS_STANDIN_PINGS")
    if pings and first == b"\x01\x01":
        return ping_pong(conn, pings)
    conn.settimeout(None)
    while True:
        try:
            if not conn.recv(65536):
                break
        except OSError:
            break
    say("connection closed")
    return 0


def ping_pong(conn, path):
    import time
    conn.sendall(b"\x01")  # security type None
    result = b""
    while len(result) < 4:
        part = conn.recv(4 - len(result))
        if not part:
            return 1
        result += part
    conn.settimeout(None)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    say("pinging")
    with open(path, "a", buffering=1) as out:
        n = 0
        while True:
            n += 1
            ping = struct.pack("!Q", n)
            sent = time.monotonic()
            try:
                conn.sendall(ping)
                got = b""
                while len(got) < 8:
                    part = conn.recv(8 - len(got))
                    if not part:
                        say("connection closed")
                        return 0
                    got += part
            except OSError:
                say("connection closed")
                return 0
            out.write("%.6f %d\n" % (sent, int((time.monotonic() - sent) * 1e6)))
            time.sleep(0.001)


def main():
    global child, libc
    signal.signal(signal.SIGABRT, stop)
    signal.signal(signal.SIGTERM, stop)
    target = sys.argv[1] if len(sys.argv) > 1 else ""
    opts = {}
    for arg in sys.argv[2:]:
        if arg.startswith("-") and "=" in arg:
            key, value = arg[1:].split("=", 1)
            opts[key] = value
    host, _, port = target.partition("::")
    identity = opts.get("contollerid", "0")
    pump = Pump(int(opts.get("websocketport", "0")))
    pump.send("%s#3#1##" % identity)  # registers: the window is there and in the foreground
    pump.send("%s#1#0##" % identity)  # not minimised
    if os.environ.get("PEERGLASS_STANDIN_BACKGROUND") == "1":
        pump.send("%s#3#0##" % identity)
    threading.Thread(target=listen, args=(pump,), daemon=True).start()

    def window_state(minimised):
        def report(signum, frame):
            pump.send("%s#1#%d##" % (identity, 1 if minimised else 0))
            say("window %s" % ("minimised" if minimised else "restored"))
        return report

    signal.signal(signal.SIGUSR1, window_state(True))
    signal.signal(signal.SIGUSR2, window_state(False))
    mode = "rfb" if os.environ.get("PEERGLASS_STANDIN") == "rfb" or not os.environ.get("DISPLAY") else "vncviewer"
    say("started target=%s controller=%s mode=%s" % (target, identity, mode))
    if mode == "rfb":
        return rfb_client(host, int(port))
    import ctypes
    import subprocess
    libc = ctypes.CDLL("libc.so.6", use_errno=True)  # loaded before the fork, for die_with_parent
    args = ["vncviewer", "%s::%s" % (host, port), "-ViewOnly=%s" % opts.get("ViewOnly", "0"),
            "-FullColour=%s" % opts.get("FullColour", "0"), "-AutoSelect=0", "-SecurityTypes=None"]
    if "LowColourLevel" in opts:
        args.append("-LowColourLevel=%s" % opts["LowColourLevel"])
    child = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=die_with_parent, close_fds=True)
    code = child.wait()
    say("vncviewer ended with %d" % code)
    return 0


if __name__ == "__main__":
    sys.exit(main())
