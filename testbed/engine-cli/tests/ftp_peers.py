#!/usr/bin/python3
"""Small FTP peers for engine-cli's tests, each on 127.0.0.1 with a port the system picks (printed first):

    ftp_peers.py pyftpdlib ROOT     pyftpdlib with user "tester", password "secret", every permission
    ftp_peers.py quirks ROOT [STEP] pyftpdlib behind a "120" greeting, multi-line replies and "550 No files found.";
                                    with STEP, a file of libfaketime's, MKD of a name that starts with
                                    "clock-step" writes "+3600" into it (the client's wall clock jumps an hour)
                                    and answers 2.5 s later
    ftp_peers.py mimic ROOT         a mimic of the service's embedded server: "150 Sending file,N", the data
                                    socket kept open after the data, passive only
    ftp_peers.py relay LOG          not a server: the testbed's token relay (testbed/token-relay), which checks
                                    each connection's 20-byte token "ID_PORT_SUM_1..." and splices it to
                                    127.0.0.1:PORT; with a LOG name ending in ".once" it stops listening after
                                    the first connection

Each runs until its standard input closes.
"""

import os
import socket
import sys
import threading
import time


def serve_pyftpdlib(root, quirks, clock_step=None):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user("tester", "secret", root, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    if quirks:
        class Handler(FTPHandler):  # noqa: F811
            def handle(self):
                # Not ready yet: the final greeting follows the preliminary one.
                self.push("120 Service ready in a moment\r\n")
                super().handle()

            def ftp_PASS(self, line):
                super().ftp_PASS(line)

            def ftp_LIST(self, path):
                if os.path.isdir(path) and not os.listdir(path):
                    self.respond("550 No files found.")
                    return
                return super().ftp_LIST(path)

            def ftp_MLSD(self, path):
                if os.path.isdir(path) and not os.listdir(path):
                    self.respond("550 No files found.")
                    return
                return super().ftp_MLSD(path)

            def ftp_MKD(self, path):
                if clock_step and os.path.basename(path).startswith("clock-step"):
                    with open(clock_step, "w") as f:
                        f.write("+3600\n")
                    time.sleep(2.5)
                return super().ftp_MKD(path)

            def ftp_SYST(self, line):
                self.push("215-First line of a\r\n215-multi-line reply\r\n231 not the end\r\n215 UNIX Type: L8\r\n")

        # Longer than 75 characters: sent as a multi-line greeting.
        Handler.banner = "quirks server for the engine tests, with a greeting long enough to span two lines"
    Handler.authorizer = authorizer
    Handler.passive_ports = None
    server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.close_all()


class MimicSession(threading.Thread):
    """The embedded server's habits: 150 with the size, data socket left open, 226 after the data."""

    def __init__(self, conn, root):
        super().__init__(daemon=True)
        self.conn, self.root, self.cwd, self.pasv = conn, root, "/", None

    def send(self, text):
        self.conn.sendall((text + "\r\n").encode())

    def path(self, name):
        full = os.path.normpath(os.path.join(self.cwd, name))
        return full, os.path.join(self.root, full.lstrip("/"))

    def data_connection(self):
        data, _ = self.pasv.accept()
        self.pasv.close()
        self.pasv = None
        return data

    def run(self):
        self.send("220 Welcome to the mimic")
        reader = self.conn.makefile("rb")
        kept = []
        for raw in reader:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            if verb == "USER":
                self.send("331 Please enter password")
            elif verb == "PASS":
                self.send("230 Login successful")
            elif verb == "SYST":
                self.send("215 UNIX")
            elif verb == "FEAT":
                self.send("211-Features:\r\n UTF8\r\n SIZE\r\n211 END")
            elif verb in ("OPTS", "TYPE"):
                self.send("200 OK")
            elif verb == "PWD":
                self.send('257 "%s"' % self.cwd)
            elif verb == "CWD":
                full, local = self.path(arg)
                if os.path.isdir(local):
                    self.cwd = full
                    self.send("250 Working directory changed")
                else:
                    self.send("550 No such directory")
            elif verb == "PORT" or verb == "EPRT":
                self.send("500 FTP active mode is not supported by this server")
            elif verb == "PASV":
                self.pasv = socket.socket()
                self.pasv.bind(("127.0.0.1", 0))
                self.pasv.listen(1)
                port = self.pasv.getsockname()[1]
                self.send("227 Entering passive mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
            elif verb == "LIST":
                _, local = self.path(".")
                text = "".join("-rw-r--r-- 1 ftp ftp %d Jan 01 2020 %s\r\n" % (os.path.getsize(os.path.join(local, n)), n)
                               for n in sorted(os.listdir(local)))
                self.send("150 Sending directory listing,%d" % len(text.encode()))
                data = self.data_connection()
                data.sendall(text.encode())
                kept.append(data)
                self.send("226 Done")
            elif verb == "RETR":
                _, local = self.path(arg)
                if not os.path.isfile(local):
                    self.send("550 No such file")
                    continue
                with open(local, "rb") as f:
                    content = f.read()
                self.send("150 Sending file,%d" % len(content))
                data = self.data_connection()
                data.sendall(content)
                kept.append(data)  # the connection stays open: the size says where the data ends
                self.send("226 Done")
            elif verb == "QUIT":
                self.send("221 Bye")
                break
            else:
                self.send("502 Command not implemented")
        for data in kept:
            data.close()
        self.conn.close()


def serve_mimic(root):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            conn, _ = listener.accept()
            MimicSession(conn, root).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


def serve_relay(log_name):
    # The token relay of the testbed, printing only its port as the other peers do.
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "token-relay"))
    from token_relay import TokenRelay

    relay = TokenRelay(log=open(log_name, "a"), once=log_name.endswith(".once"))
    print(relay.port, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    mode, argument = sys.argv[1], sys.argv[2]
    if mode in ("pyftpdlib", "quirks"):
        serve_pyftpdlib(argument, mode == "quirks", sys.argv[3] if len(sys.argv) > 3 else None)
    elif mode == "mimic":
        serve_mimic(argument)
    elif mode == "relay":
        serve_relay(argument)
    else:
        sys.exit("unknown mode " + mode)
