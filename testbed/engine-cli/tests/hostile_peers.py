#!/usr/bin/python3
"""Servers on 127.0.0.1 (port picked by the system, printed first) that try to exhaust a client, or send the
largest legal form of the same thing. Each runs until its standard input closes.

    hostile_peers.py ftp-greeting LINES     a multi-line greeting of LINES lines ("endless": it never ends)
    hostile_peers.py ftp-list ENTRIES       a LIST of ENTRIES lines ("endless" never ends)
    hostile_peers.py http-headers LINES     an HTTP response with LINES header lines ("endless" never ends)

Apart from that the FTP server logs anyone in and answers SYST, FEAT, PWD, CWD, TYPE, PASV and LIST plainly.
A send that fails (the client closed) ends that connection; an endless form therefore ends with the client.
"""
import itertools
import socket
import sys
import threading

MODE = sys.argv[1]
COUNT = None if sys.argv[2] == "endless" else int(sys.argv[2])


def count():
    return itertools.count() if COUNT is None else range(COUNT)


def send_lines(conn, lines, batch=256):
    chunk = []
    for line in lines:
        chunk.append(line)
        if len(chunk) == batch:
            conn.sendall(("\r\n".join(chunk) + "\r\n").encode())
            chunk = []
    if chunk:
        conn.sendall(("\r\n".join(chunk) + "\r\n").encode())


def entry(i):
    return "-rw-r--r-- 1 owner group %8d Jan 02  2024 file%09d.txt" % (i, i)


def ftp_session(conn):
    def send(text):
        conn.sendall((text + "\r\n").encode())

    if MODE == "ftp-greeting":
        send_lines(conn, ("220-line %d of the greeting" % i for i in count()))
    send("220 ready")
    pasv = None
    buffer = b""
    while True:
        data = conn.recv(4096)
        if not data:
            return
        buffer += data
        while b"\r\n" in buffer:
            line, buffer = buffer.split(b"\r\n", 1)
            command = line.decode(errors="replace").split(" ")[0].upper()
            if command == "USER":
                send("331 password please")
            elif command == "PASS":
                send("230 logged in")
            elif command == "SYST":
                send("215 UNIX Type: L8")
            elif command == "FEAT":
                send("211-Features:\r\n SIZE\r\n211 End")
            elif command == "PWD":
                send('257 "/"')
            elif command in ("CWD", "TYPE"):
                send("250 ok" if command == "CWD" else "200 ok")
            elif command == "PASV":
                pasv = socket.socket()
                pasv.bind(("127.0.0.1", 0))
                pasv.listen(1)
                port = pasv.getsockname()[1]
                send("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
            elif command == "LIST" and pasv is not None:
                send("150 Here comes the listing")
                data_conn, _ = pasv.accept()
                pasv.close()
                pasv = None
                try:
                    if MODE == "ftp-list":
                        send_lines(data_conn, (entry(i) for i in count()))
                    else:
                        send_lines(data_conn, (entry(i) for i in range(3)))
                finally:
                    data_conn.close()
                send("226 done")
            elif command == "QUIT":
                send("221 bye")
                return
            else:
                send("502 not here")


def http_session(conn):
    buffer = b""
    while b"\r\n\r\n" not in buffer:
        data = conn.recv(4096)
        if not data:
            return
        buffer += data
    body = b"hello\n"
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n" % len(body))
    send_lines(conn, ("X-Filler-%d: %s" % (i, "v" * 40) for i in count()))
    conn.sendall(b"\r\n" + body)


def serve(listener):
    session = http_session if MODE.startswith("http") else ftp_session
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return

        def run(c=conn):
            try:
                session(c)
            except OSError:
                pass
            finally:
                c.close()

        threading.Thread(target=run, daemon=True).start()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    threading.Thread(target=serve, args=(listener,), daemon=True).start()
    sys.stdin.read()
    listener.close()


if __name__ == "__main__":
    main()
