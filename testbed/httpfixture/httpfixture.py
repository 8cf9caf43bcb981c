#!/usr/bin/python3
"""Scripted HTTP/1.1 server for the client engine's tests, on 127.0.0.1 with a port the system picks.

Prints the port on the first line of its output, then serves until its standard input closes. Each path
answers with one fixed response, including broken ones that a real server would not send:

  /echo/...             200, body: the request line and the Host value, one per line
  /chunked              chunks of 5 and 0x1A bytes (with an extension), a trailer, kept open afterwards
  /redirect/N           302 to /redirect/N-1; /redirect/0 answers 200 "arrived"
  /status/N             status N with a short body
  /short                Content-Length 10, 5 bytes, then close
  /keepopen             Content-Length 4 and the 4 bytes, connection kept open
  /nolength             body without length, ended by closing
  /badlength            Content-Length with a letter in it
  /hugelength           Content-Length beyond 64 bits
  /hugechunk            a chunk size beyond 64 bits
  /badlines             a status line ended by a bare CR
  /ip/NAME              address-echo answers: plain, noeol, colon, dot, five, chunked, nolocation,
                        redirect/N (to /ip/redirect/N-1, then plain), status/N
"""
import socket
import socketserver
import sys
import threading
import time

IP_BODIES = {
    "plain": b"1.2.3.4\n",
    "noeol": b"1.2.3.4",
    "colon": b"Your address is: 192.0.2.17\n",
    "dot": b"Your address is: 192.0.2.17.\n",
    "five": b"1.2.3.4.5\n",
}

CHUNK_A = b"hello"
CHUNK_B = b"abcdefghijklmnopqrstuvwxyz"  # 0x1A bytes


def response(status, body=b"", headers=(), length=True):
    head = "HTTP/1.1 %s\r\n" % status
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    if length:
        head += "Content-Length: %d\r\n" % len(body)
    head += "Connection: close\r\n\r\n"
    return head.encode() + body


class Handler(socketserver.BaseRequestHandler):
    def hold_open(self):
        # Keeps the connection until the client closes it (or a while has passed).
        self.request.settimeout(10)
        try:
            while self.request.recv(4096):
                pass
        except OSError:
            pass

    def handle(self):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            data += chunk
        head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        request_line = head[0]
        host = ""
        for line in head[1:]:
            if line.lower().startswith("host:"):
                host = line[5:].strip()
        parts = request_line.split(" ")
        path = parts[1] if len(parts) > 1 else "/"
        port = self.server.server_address[1]
        send = self.request.sendall

        if path.startswith("/echo/"):
            send(response("200 OK", ("%s\n%s\n" % (request_line, host)).encode("latin-1")))
        elif path == "/chunked":
            send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            send(b"5\r\n" + CHUNK_A + b"\r\n")
            send(b"1A;name=value\r\n" + CHUNK_B + b"\r\n")
            send(b"0\r\nX-Trailer: yes\r\n\r\n")
            self.hold_open()
        elif path.startswith("/redirect/"):
            n = int(path.split("/")[2])
            if n == 0:
                send(response("200 OK", b"arrived"))
            else:
                location = "http://127.0.0.1:%d/redirect/%d" % (port, n - 1)
                send(response("302 Found", b"", [("Location", location)]))
        elif path.startswith("/status/"):
            code = int(path.split("/")[2])
            send(response("%d Status" % code, b"status body"))
        elif path == "/short":
            send(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345")
        elif path == "/keepopen":
            send(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata")
            self.hold_open()
        elif path == "/nolength":
            send(b"HTTP/1.1 200 OK\r\n\r\nuntil the end")
        elif path == "/badlength":
            send(b"HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\nx")
        elif path == "/hugelength":
            send(b"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nx")
        elif path == "/hugechunk":
            send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000000\r\nx")
            self.hold_open()
        elif path == "/badlines":
            send(b"HTTP/1.1 200 OK\rContent-Length: 1\r\n\r\nx")
        elif path.startswith("/ip/"):
            self.handle_ip(path[4:], port, send)
        else:
            send(response("404 Not Found", b"no such fixture"))

    def handle_ip(self, name, port, send):
        if name in IP_BODIES:
            send(response("200 OK", IP_BODIES[name], length=(name != "noeol")))
        elif name == "chunked":
            body = b"Current address: 10.0.0.1\n"  # 26 bytes, one chunk of size 1A
            send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1A\r\n" + body + b"\r\n0\r\n\r\n")
        elif name == "nolocation":
            send(response("302 Found", b""))
        elif name.startswith("redirect/"):
            n = int(name.split("/")[1])
            target = "plain" if n <= 1 else "redirect/%d" % (n - 1)
            send(response("302 Found", b"", [("Location", "http://127.0.0.1:%d/ip/%s" % (port, target))]))
        elif name.startswith("status/"):
            code = int(name.split("/")[1])
            send(response("%d Status" % code, b"9.9.9.9\n"))
        else:
            send(response("404 Not Found", b""))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    # Ends with whoever started it.
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
