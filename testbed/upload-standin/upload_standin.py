#!/usr/bin/python3
"""Stand-in for the product's HTTP server that receives session records and recordings.

    upload_standin.py --port 0 --key K [--log FILE] [--store DIR] [--answer TEXT] [--status N] [--delay S]

Listens on 127.0.0.1 only and prints "port=N", then "ready", once it listens. Answers the record GET and the recording POST
(multipart, part "upload"), checks "rand" against K (MD5 of "K_timestamp_sessionid"), streams each uploaded
part to DIR under its file name, and appends one JSON line per request to the log as soon as the request has
been read (before any delay). The answer is TEXT (default {"code":0}) with status N (default 200) after S
seconds; status 0 closes the connection without answering. POST /_answer with a JSON object holding any of
"answer", "status" and "delay" changes the answer while it runs. GET /_redirect/N redirects N times, then answers.
Ends on SIGTERM or SIGINT.
"""

import argparse
import hashlib
import http.server
import json
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse

CHUNK = 1 << 20


class Settings:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.key = args.key
        self.answer = args.answer
        self.status = args.status
        self.delay = args.delay
        self.store = args.store
        self.log_path = args.log

    def current(self):
        with self.lock:
            return self.answer, self.status, self.delay

    def update(self, changes):
        with self.lock:
            if "answer" in changes:
                self.answer = str(changes["answer"])
            if "status" in changes:
                self.status = int(changes["status"])
            if "delay" in changes:
                self.delay = float(changes["delay"])

    def log(self, entry):
        line = json.dumps(entry, sort_keys=True)
        with self.lock:
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as out:
                    out.write(line + "\n")
                    out.flush()


class BodyReader:
    """Reads a request body of a known length, or a chunked one, a piece at a time."""

    def __init__(self, rfile, length, chunked):
        self.rfile = rfile
        self.left = length
        self.chunked = chunked
        self.chunk_left = 0
        self.done = False

    def read(self, n):
        if self.done:
            return b""
        if not self.chunked:
            if self.left <= 0:
                self.done = True
                return b""
            data = self.rfile.read(min(n, self.left))
            if not data:
                self.done = True
            self.left -= len(data)
            return data
        if self.chunk_left == 0:
            size_line = self.rfile.readline()
            size = int(size_line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                self.done = True
                return b""
            self.chunk_left = size
        data = self.rfile.read(min(n, self.chunk_left))
        self.chunk_left -= len(data)
        if self.chunk_left == 0:
            self.rfile.readline()
        return data


def parse_multipart(reader, boundary, store):
    """Streams the parts of a multipart body; returns [{name, filename, size, md5}] and stores file parts."""
    delimiter = b"\r\n--" + boundary
    buffer = b"\r\n"  # lets the first boundary match the same delimiter
    parts = []
    current = None
    out = None
    state = "preamble"
    finished = False
    while not finished:
        data = reader.read(CHUNK)
        if data:
            buffer += data
        elif reader.done and not data:
            finished = True
        while True:
            if state in ("preamble", "body"):
                index = buffer.find(delimiter)
                if index < 0:
                    keep = len(delimiter) + 4
                    if state == "body" and len(buffer) > keep:
                        piece = buffer[:-keep]
                        current["size"] += len(piece)
                        current["digest"].update(piece)
                        if out:
                            out.write(piece)
                        buffer = buffer[-keep:]
                    elif state == "preamble" and len(buffer) > keep:
                        buffer = buffer[-keep:]
                    break
                if state == "body":
                    piece = buffer[:index]
                    current["size"] += len(piece)
                    current["digest"].update(piece)
                    if out:
                        out.write(piece)
                        out.close()
                        out = None
                    parts.append(current)
                    current = None
                after = buffer[index + len(delimiter):]
                if len(after) < 2:
                    break
                if after.startswith(b"--"):
                    return finish(parts)
                buffer = after
                state = "headers"
            if state == "headers":
                end = buffer.find(b"\r\n\r\n")
                if end < 0:
                    break
                head = buffer[:end].decode("utf-8", "replace")
                buffer = buffer[end + 4:]
                name = filename = None
                for line in head.split("\r\n"):
                    if line.lower().startswith("content-disposition:"):
                        for item in line.split(";")[1:]:
                            key, _, value = item.strip().partition("=")
                            value = value.strip().strip('"')
                            if key == "name":
                                name = value
                            elif key == "filename":
                                filename = value
                current = {"name": name, "filename": filename, "size": 0, "digest": hashlib.md5()}
                if filename and store:
                    safe = os.path.basename(filename)
                    if safe and safe not in (".", ".."):
                        out = open(os.path.join(store, safe), "wb")
                        current["stored"] = safe
                state = "body"
    if out:
        out.close()
    return finish(parts)


def finish(parts):
    for part in parts:
        part["md5"] = part.pop("digest").hexdigest()
    return parts


def make_handler(settings):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def check_rand(self, query):
            timestamp = query.get("timestamp", "")
            sessionid = query.get("sessionid", "")
            wanted = hashlib.md5(f"{settings.key}_{timestamp}_{sessionid}".encode()).hexdigest()
            return query.get("rand", "") == wanted

        def entry(self):
            url = urllib.parse.urlsplit(self.path)
            query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
            return {
                "time": time.time(),
                "method": self.command,
                "path": url.path,
                "rawquery": url.query,
                "query": query,
                "rand_ok": self.check_rand(query),
                "expect": self.headers.get("Expect"),
                "cookie": self.headers.get("Cookie"),
                "headers": {k.lower(): v for k, v in self.headers.items()},
            }

        def answer(self):
            text, status, delay = settings.current()
            if delay > 0:
                time.sleep(delay)
            if status == 0:
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            body = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Set-Cookie", "standin=1; Path=/")
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            entry = self.entry()
            settings.log(entry)
            if entry["path"].startswith("/_redirect/"):
                # /_redirect/N sends the client on N more times before it is answered.
                left = int(entry["path"].rsplit("/", 1)[1] or 0)
                if left > 0:
                    self.send_response(302)
                    self.send_header("Location", "/_redirect/%d" % (left - 1))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
            self.answer()

        def do_POST(self):
            entry = self.entry()
            length = int(self.headers.get("Content-Length") or 0)
            chunked = "chunked" in (self.headers.get("Transfer-Encoding") or "").lower()
            reader = BodyReader(self.rfile, length, chunked)
            if entry["path"] == "/_answer":
                data = b""
                while True:
                    piece = reader.read(CHUNK)
                    if not piece:
                        break
                    data += piece
                settings.update(json.loads(data or b"{}"))
                body = b'{"code":0}'
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            ctype = self.headers.get("Content-Type") or ""
            boundary = None
            for item in ctype.split(";")[1:]:
                key, _, value = item.strip().partition("=")
                if key == "boundary":
                    boundary = value.strip('"').encode()
            if ctype.startswith("multipart/form-data") and boundary:
                entry["parts"] = parse_multipart(reader, boundary, settings.store)
            else:
                size = 0
                while True:
                    piece = reader.read(CHUNK)
                    if not piece:
                        break
                    size += len(piece)
                entry["bodysize"] = size
            entry["received"] = time.time()
            settings.log(entry)
            self.answer()

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log")
    parser.add_argument("--store")
    parser.add_argument("--answer", default='{"code":0}')
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--delay", type=float, default=0.0)
    args = parser.parse_args()
    settings = Settings(args)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(settings))
    server.daemon_threads = True
    stop = lambda *_: threading.Thread(target=server.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"port={server.server_address[1]}", flush=True)
    print("ready", flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
