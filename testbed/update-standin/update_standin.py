#!/usr/bin/python3
"""Stand-in for the client's update server and package host, on 127.0.0.1 with ports the system picks.

  update_standin.py --make-certs DIR [--names SAN] [--ca NAME]
      makes DIR/NAME.pem and DIR/NAME.key (a test authority, default name "ca") unless they exist, and
      DIR/server.pem and DIR/server.key signed by it for the names (default "DNS:localhost,IP:127.0.0.1").

  update_standin.py --cert PEM --key KEY --body FILE [--log FILE] [--packages DIR] [--no-length]
      serves HTTPS (the update check) and plain HTTP (the packages). Prints "https_port=N", "http_port=M"
      and "ready", then serves until its standard input closes or it gets SIGTERM.
      HTTPS: /updatecheck.php answers the content of FILE (read anew for each request);
             /redirect/same, /redirect/http and /redirect/host redirect to /updatecheck.php on this server,
             to the plain port and to "localhost" on this port.
      HTTP:  /NAME answers DIR/NAME, with a Content-Length unless --no-length (then the close ends it).
      Every request is logged as one JSON line (scheme, path, headers) as soon as it has been read; a TLS
      handshake that fails is logged as {"event": "tls_fail"}.
"""
import argparse
import http.server
import json
import os
import signal
import socketserver
import ssl
import subprocess
import sys
import threading

log_lock = threading.Lock()
options = None


def log(entry):
    if not options.log:
        return
    with log_lock:
        with open(options.log, "a") as out:
            out.write(json.dumps(entry) + "\n")


def make_certs(directory, names, ca):
    os.makedirs(directory, exist_ok=True)
    ca_pem = os.path.join(directory, ca + ".pem")
    ca_key = os.path.join(directory, ca + ".key")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    if not os.path.exists(ca_pem):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem,
                        "-days", "2", "-subj", "/CN=Update test authority " + ca,
                        "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    ext = os.path.join(directory, "server.ext")
    with open(ext, "w") as out:
        out.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % names)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", "/CN=update stand-in"], **quiet)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
                    "-out", os.path.join(directory, "server.pem"), "-days", "2", "-extfile", ext], **quiet)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def do_GET(self):
        secure = self.server.secure
        log({"scheme": "https" if secure else "http", "path": self.path, "headers": dict(self.headers)})
        if secure:
            if self.path.startswith("/updatecheck.php"):
                with open(options.body, "rb") as body:
                    self.answer(200, body.read())
            elif self.path == "/redirect/same":
                self.answer(302, b"", [("Location", "https://127.0.0.1:%d/updatecheck.php" % self.server.port)])
            elif self.path == "/redirect/http":
                self.answer(302, b"", [("Location", "http://127.0.0.1:%d/updatecheck.php" % options.http_port)])
            elif self.path == "/redirect/host":
                self.answer(302, b"", [("Location", "https://localhost:%d/updatecheck.php" % self.server.port)])
            else:
                self.answer(404, b"not here\n")
            return
        name = os.path.basename(self.path.split("?")[0])
        path = os.path.join(options.packages or ".", name)
        if not name or not os.path.isfile(path):
            self.answer(404, b"not here\n")
            return
        with open(path, "rb") as package:
            self.answer(200, package.read(), length=not options.no_length)


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, secure, context):
        self.secure = secure
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)
        self.port = self.server_address[1]

    def finish_request(self, request, client_address):
        if self.secure:
            # The handshake runs on the request's thread, so a refused certificate is logged and nothing else.
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                log({"event": "tls_fail", "reason": str(error)})
                return
        super().finish_request(request, client_address)


def main():
    global options
    parser = argparse.ArgumentParser()
    parser.add_argument("--make-certs")
    parser.add_argument("--names", default="DNS:localhost,IP:127.0.0.1")
    parser.add_argument("--ca", default="ca")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--body")
    parser.add_argument("--log")
    parser.add_argument("--packages")
    parser.add_argument("--no-length", action="store_true")
    options = parser.parse_args()
    if options.make_certs:
        make_certs(options.make_certs, options.names, options.ca)
        return 0

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    secure = Server(True, context)
    plain = Server(False, None)
    options.http_port = plain.port
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    log({"event": "start", "https_port": secure.port, "http_port": plain.port})
    # One write: a starter that reads only the first line may close the pipe right after it.
    try:
        sys.stdout.write("https_port=%d\nhttp_port=%d\nready\n" % (secure.port, plain.port))
        sys.stdout.flush()
    except OSError:
        pass

    signal.signal(signal.SIGTERM, lambda *args: os._exit(0))
    # Serves until the starter closes standard input (or ends it).
    try:
        while sys.stdin.read(4096):
            pass
    except (OSError, ValueError):
        pass
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
