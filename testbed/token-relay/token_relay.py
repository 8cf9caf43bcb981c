#!/usr/bin/python3
"""Plays lanternd's listener for the file-transfer client in tests, on 127.0.0.1 only.

usage: token_relay.py [--port P] [--log FILE] [--controller-id N] [--once]

Each connection begins with the client's 20-byte token "ID_PORT_SUM_1", padded with "1" to 20 bytes, where
SUM is the 32-bit signed sum of ID and PORT. A connection whose token is well-formed (and names the controller
id, when one is given) is spliced to 127.0.0.1:PORT; any other is closed. Port 0 lets the system pick; the
program prints "port=N", then "ready", and ends on SIGTERM or SIGINT. With --once it stops listening after the
first connection. The log gets one line per event, flushed at once:

    token TOKEN id=ID port=PORT          a connection accepted and joined to its port
    refused REASON head=HEAD             a connection closed unjoined (HEAD: the bytes read, as Python text)
    closed TOKEN up=N down=M             a joined connection ended (bytes client to server, server to client);
                                         when either side ends, both are closed

Other tests import the module and use TokenRelay directly.
"""

import argparse
import re
import signal
import socket
import sys
import threading

TOKEN_LENGTH = 20
TOKEN_PATTERN = re.compile(rb"^(\d+)_(\d+)_(-?\d+)_1+$")


def int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def check_token(head, controller_id=None):
    """(id, port) of a valid token, or a text saying why it is not one."""
    if len(head) != TOKEN_LENGTH:
        return "short head"
    match = TOKEN_PATTERN.match(head)
    if not match:
        return "malformed"
    ident, port, total = (int(group) for group in match.groups())
    if not 0 < ident <= 0x7FFFFFFF or not 0 < port < 65536:
        return "out of range"
    if int32(ident + port) != total:
        return "wrong sum"
    # The client writes "%d_%d_%d_1" and pads it with "1": anything else, e.g. leading zeros, is refused.
    if ("%d_%d_%d_1" % (ident, port, total)).ljust(TOKEN_LENGTH, "1").encode() != head:
        return "malformed"
    if controller_id is not None and ident != controller_id:
        return "other controller"
    return ident, port


def splice(source, target, counter, index):
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            target.sendall(chunk)
            counter[index] += len(chunk)
    except OSError:
        pass
    # Like the service's relay pairs: when either side ends, both are closed.
    for end in (source, target):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class TokenRelay:
    def __init__(self, port=0, log=None, controller_id=None, once=False):
        self.log = log
        self.controller_id = controller_id
        self.once = once
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def write(self, line):
        if self.log:
            with self.lock:
                self.log.write(line + "\n")
                self.log.flush()

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            # With --once the listener goes before the connection is served, so nobody served can still
            # find it open.
            if self.once:
                self.listener.close()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()
            if self.once:
                return

    def serve(self, conn):
        head = b""
        conn.settimeout(10)
        try:
            while len(head) < TOKEN_LENGTH:
                chunk = conn.recv(TOKEN_LENGTH - len(head))
                if not chunk:
                    break
                head += chunk
        except OSError:
            pass
        result = check_token(head, self.controller_id)
        if isinstance(result, tuple) and result[1] == self.port:
            result = "own port"
        if not isinstance(result, tuple):
            self.write("refused %s head=%r" % (result, head))
            conn.close()
            return
        ident, port = result
        token = head.decode()
        try:
            server = socket.create_connection(("127.0.0.1", port), timeout=10)
        except OSError as error:
            self.write("refused no server (%s) head=%r" % (error.strerror or error, head))
            conn.close()
            return
        conn.settimeout(None)
        server.settimeout(None)
        self.write("token %s id=%d port=%d" % (token, ident, port))
        counter = [0, 0]
        down = threading.Thread(target=splice, args=(server, conn, counter, 1), daemon=True)
        down.start()
        splice(conn, server, counter, 0)
        down.join()
        conn.close()
        server.close()
        self.write("closed %s up=%d down=%d" % (token, counter[0], counter[1]))


def main():
    parser = argparse.ArgumentParser(description="token relay for the file-transfer client, on 127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--controller-id", type=int)
    parser.add_argument("--once", action="store_true")
    args = parser.parse_args()
    log = open(args.log, "a") if args.log else None
    relay = TokenRelay(args.port, log, args.controller_id, args.once)
    print("port=%d" % relay.port, flush=True)
    print("ready", flush=True)
    stop = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stop.set())
    while not stop.wait(3600):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
