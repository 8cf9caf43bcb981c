#!/usr/bin/python3
"""A scripted FTP server on 127.0.0.1 (port picked by the system, printed first) whose listings name entries that
a client must never turn into local paths: "..", ".", "../../evil", "a/b", "../../evildir" and names with control
characters (an escape sequence, a bell, a folder with a bell in its name) beside ordinary files and a
subdirectory. Any user and password log in. Every command is appended to LOG as the bytes that came; RETR of any
name sends "payload of NAME". Runs until its standard input closes.

    hostile_ftpd.py LOG list|mlsd [names]

With "mlsd" the server offers MLSD (facts lines, where a name may hold anything but a line break), else LIST.
With "names" it lists, in LIST form, names that are hard to keep whole instead: names of 249 to 256 bytes, a line
whose name is three blanks, "cr\rinside.txt", "r\xe9sum\xe9.txt" in ISO-8859-1 beside "résumé.txt" in UTF-8, and
a file of 2^63-1 bytes. Then only listed names are sent (RETR, "payload of NAME" cut to 12 bytes), sized, removed
(DELE) or renamed, and STOR takes any name.
"""
import socket
import sys
import threading

DATE = "Jan 02  2024"
MLSD = len(sys.argv) > 2 and sys.argv[2] == "mlsd"
NAMES = len(sys.argv) > 3 and sys.argv[3] == "names"
# Commands and names are kept as their bytes: those that are not UTF-8 travel as surrogates in the texts.
CODING = dict(encoding="utf-8", errors="surrogateescape")


def entry(kind, name, size=12):
    if MLSD:
        return "type=%s;size=%d;modify=20240102000000; %s" % ("dir" if kind == "d" else "file", size, name)
    perms = "drwxr-xr-x" if kind == "d" else "-rw-r--r--"
    return "%s 1 owner group %8d %s %s" % (perms, size, DATE, name)


def long_name(length):
    return ("long%d-" % length).ljust(length, "x")


LATIN1 = b"r\xe9sum\xe9.txt".decode(**CODING)
NAMES_FILES = {long_name(n): 12 for n in range(249, 257)}
NAMES_FILES.update({"cr\rinside.txt": 12, LATIN1: 12, "résumé.txt": 12, "huge.bin": 2 ** 63 - 1, "ok.txt": 12})
NAMES_TREE = {
    "/": [entry("-", name, size) for name, size in NAMES_FILES.items()] +
         ["-rw-r--r-- 1 owner group %8d Oct 12 10:00    " % 12, "-rw-r--r-- 1 owner 1000 5 Oct 12  2018   "],
}

TREE = {
    "/": [entry("-", "ok.txt"), entry("d", "sub"), entry("d", ".."), entry("d", "."), entry("-", "../../evil.txt"),
          entry("-", "a/b.txt"), entry("d", "../../evildir"), entry("d", "x/y"), entry("-", ".."),
          entry("-", "esc\x1b[31m"), entry("-", "bell\x07"), entry("d", "ctl\x07dir")],
    "/sub": [entry("-", "inner.txt"), entry("-", "../escape.txt"), entry("d", "..")],
    "/ctl\x07dir": [entry("-", "deep.txt")],
}


class Session(threading.Thread):
    def __init__(self, conn, log, lock):
        super().__init__(daemon=True)
        self.conn, self.log, self.lock = conn, log, lock
        self.cwd = "/"
        self.pasv = None

    def send(self, text):
        self.conn.sendall((text + "\r\n").encode(**CODING))

    def note(self, line):
        with self.lock, open(self.log, "a", **CODING) as f:
            f.write(line + "\n")

    def resolve(self, arg):
        # No normalisation: a client that sends ".." or a slashed name gets exactly that path looked up.
        if arg.startswith("/"):
            return arg.rstrip("/") or "/"
        return (self.cwd.rstrip("/") + "/" + arg) if arg else self.cwd

    def listed(self, arg):
        """The size of a listed file of the names tree, None when it lists no such name."""
        name = self.resolve(arg)
        return NAMES_FILES.get(name[1:]) if name.startswith("/") and name.count("/") == 1 else None

    def data(self):
        if not self.pasv:
            return None
        conn, _ = self.pasv.accept()
        self.pasv.close()
        self.pasv = None
        return conn

    def run(self):
        self.send("220 scripted server")
        buffer = b""
        while True:
            try:
                chunk = self.conn.recv(4096)
            except OSError:
                return
            if not chunk:
                return
            buffer += chunk
            while b"\r\n" in buffer:
                raw, buffer = buffer.split(b"\r\n", 1)
                line = raw.decode(**CODING)
                self.note(line)
                verb, _, arg = line.partition(" ")
                if not self.handle(verb.upper(), arg):
                    self.conn.close()
                    return

    def handle(self, verb, arg):
        if verb == "USER":
            self.send("331 password please")
        elif verb == "PASS":
            self.send("230 logged in")
        elif verb == "SYST":
            self.send("215 UNIX Type: L8")
        elif verb == "FEAT":
            self.send("211-Features:\r\n SIZE\r\n%s211 End" % (" MLSD\r\n" if MLSD else ""))
        elif verb in ("TYPE", "MODE", "STRU", "OPTS", "NOOP"):
            self.send("200 ok")
        elif verb == "PWD":
            self.send('257 "%s" is the directory' % self.cwd)
        elif verb == "CWD":
            path = self.resolve(arg)
            if path in TREE:
                self.cwd = path
                self.send("250 ok")
            else:
                self.send("550 no such directory")
        elif verb == "CDUP":
            self.cwd = "/"
            self.send("250 ok")
        elif verb == "PASV":
            self.pasv = socket.socket()
            self.pasv.bind(("127.0.0.1", 0))
            self.pasv.listen(1)
            port = self.pasv.getsockname()[1]
            self.send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 255))
        elif verb == "EPSV":
            self.pasv = socket.socket()
            self.pasv.bind(("127.0.0.1", 0))
            self.pasv.listen(1)
            self.send("229 Entering Extended Passive Mode (|||%d|)" % self.pasv.getsockname()[1])
        elif verb in ("LIST", "NLST", "MLSD"):
            if (verb == "MLSD") != MLSD:
                self.send("500 not here")
                return True
            lines = (NAMES_TREE if NAMES else TREE).get(self.cwd, [])
            self.send("150 listing")
            conn = self.data()
            if conn:
                conn.sendall("".join(l + "\r\n" for l in lines).encode(**CODING))
                conn.close()
            self.send("226 done")
        elif NAMES and verb in ("SIZE", "RETR", "DELE", "RNFR") and self.listed(arg) is None:
            self.send("550 no such file")
        elif verb == "SIZE":
            self.send("213 %d" % (self.listed(arg) if NAMES else 12))
        elif verb == "MDTM":
            self.send("213 20240102000000")
        elif verb in ("DELE", "RNFR"):
            self.send("250 deleted" if verb == "DELE" else "350 ready for RNTO")
        elif verb == "RNTO":
            self.send("250 renamed")
        elif verb in ("STOR", "APPE"):
            self.send("150 send it")
            conn = self.data()
            if conn:
                while conn.recv(65536):
                    pass
                conn.close()
            self.send("226 stored")
        elif verb == "RETR":
            name = arg
            self.send("150 sending")
            conn = self.data()
            if conn:
                conn.sendall(("payload of %s" % name).encode(**CODING)[:12].ljust(12, b"."))
                conn.close()
            self.send("226 done")
        elif verb == "QUIT":
            self.send("221 bye")
            return False
        else:
            self.send("502 not implemented")
        return True


def main():
    log = sys.argv[1]
    lock = threading.Lock()
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)

    def accept():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            Session(conn, log, lock).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    server.close()


if __name__ == "__main__":
    main()
