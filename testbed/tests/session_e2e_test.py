#!/usr/bin/python3
"""End-to-end tests of a whole remote-control session between two lanternd services on loopback.

    session_e2e_test.py LANTERND RELAY_STANDIN SCREENHOST_STANDIN PEERGLASS_STANDIN SERVERSET_INI WORKDIR
                        UPLOAD_STANDIN [unittest arguments]

Each test starts the relay stand-in and two services, each from a private folder under WORKDIR: lanternd hard-linked
there with its own serverset.ini (control endpoint on 127.0.0.1, port chosen by the system), the two sibling
stand-ins copied beside it under the program names that SERVERSET_INI gives, and HOME pointing at the folder. The supporter
(driver) side is the viewer side, the other service the screen-server side. Both are driven over their control
endpoints with JSON invokes on one websocket each, which therefore receives the session's notices. Every process a
service starts carries a tag in its environment, so that the tests can find any child left behind.
"""

import base64
import hashlib
import configparser
import json
import os
import re
import select
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

LANTERND = RELAY = SCREENHOST = PEERGLASS = SERVERSET = WORKDIR = UPLOAD = None
KEY = "session-e2e-key-4711"
PEM_PASSWORD = "session-e2e-pem"
SIGN_KEY = "e2eSign"

NOTICE_CONNECTED, NOTICE_REMOTE_OK, NOTICE_VIEWER_OK, NOTICE_STOPPED, NOTICE_DISCONNECTED = 0, 2, 3, 4, 5
NOTICE_RECORD = 7


def wait_for(pred, timeout=15.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(0.02)
    return pred()


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def program_names():
    """The sibling program file names that the service's settings give."""
    ini = configparser.ConfigParser(inline_comment_prefixes=(";",))
    ini.read(SERVERSET)
    return ini["set"].get("servername", "tolvinscreenhost"), ini["set"].get("viewername", "tolvinpeerglass")


# ---- processes

def proc_stat(pid):
    """(command name, state, parent pid) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, fields[0], int(fields[1])


def tagged_processes(tag):
    """Processes whose environment carries the tag (a service and everything it started, however deep)."""
    marker = ("LANTERN_E2E_TAG=%s" % tag).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def children_of(pid):
    """Direct children of a process, zombies included, as (pid, name, state)."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = proc_stat(int(entry))
            if stat and stat[2] == pid:
                out.append((int(entry), stat[0], stat[1]))
    return out


def cmdline(pid):
    """The program file and the argument list of a process (a script shows as its interpreter and its path)."""
    try:
        exe = os.readlink("/proc/%d/exe" % pid)
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return exe + ": " + f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


# ---- control endpoint

class Control:
    """One websocket connection to a service's control endpoint; a thread collects every frame it receives."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            part = self.sock.recv(1)
            if not part:
                raise OSError("control endpoint closed during the handshake")
            head += part
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise OSError("control endpoint refused the upgrade: %r" % head)
        self.sock.settimeout(None)
        self.frames = []
        # Callback frames parsed once as they arrive, and the notices by session, so that a long run of
        # sessions on one connection does not parse every earlier frame again on each poll.
        self.parsed = []
        self.by_session = {}
        self.broken = []
        self.lock = threading.Lock()
        self.send_lock = threading.Lock()
        self.reader = threading.Thread(target=self._read_all, daemon=True)
        self.reader.start()

    def _exact(self, n):
        out = b""
        while len(out) < n:
            part = self.sock.recv(n - len(out))
            if not part:
                raise EOFError()
            out += part
        return out

    def _read_all(self):
        message = b""
        try:
            while True:
                b0, b1 = self._exact(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack("!H", self._exact(2))[0]
                elif n == 127:
                    n = struct.unpack("!Q", self._exact(8))[0]
                mask = self._exact(4) if b1 & 0x80 else None
                data = self._exact(n)
                if mask:
                    data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
                opcode = b0 & 0x0F
                if opcode == 8:
                    return
                if opcode == 9:  # ping: answered, so that a keep-alive never drops the connection
                    self._send_frame(0x8A, data)
                    continue
                if opcode in (0, 1, 2):
                    message += data
                    if b0 & 0x80:
                        self._add(message.decode(errors="replace"))
                        message = b""
        except (EOFError, OSError):
            return

    def _add(self, frame):
        callback = None
        if frame.startswith('1{"callType"'):
            try:
                callback = json.loads(frame[1:])
            except ValueError:
                callback = frame  # reported by callbacks()
        with self.lock:
            self.frames.append(frame)
            if isinstance(callback, str):
                self.broken.append(callback)
            elif isinstance(callback, dict):
                self.parsed.append(callback)
                if callback.get("type") == 2:
                    self.by_session.setdefault(callback.get("identifer"), []).append(callback)

    def send(self, text):
        self._send_frame(0x81, text.encode())

    def _send_frame(self, first, data):
        mask = os.urandom(4)
        n = len(data)
        head = bytes([first])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", n)
        with self.send_lock:
            self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def callbacks(self, start=0):
        """The callback frames received so far, from the start-th on."""
        with self.lock:
            if self.broken:
                raise ValueError("callback frame that is not JSON: %r" % self.broken[0])
            return self.parsed[start:]

    def callback_count(self):
        with self.lock:
            return len(self.parsed)

    def notices(self, identifier):
        with self.lock:
            return list(self.by_session.get(identifier, ()))

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def invoke_text(**members):
    members.setdefault("authKey", KEY)
    return "1" + json.dumps(members, separators=(",", ":"))


# ---- programs

class Relay:
    def __init__(self, folder, tls_pem=None, extra_args=()):
        self.log = os.path.join(folder, "relay-log.jsonl")
        self.out = os.path.join(folder, "relay-out.txt")
        self.tls_pem, self.extra_args = tls_pem, list(extra_args)
        self.port = self.tls_port = 0
        self.start()

    def start(self):
        """Starts the stand-in; again on the ports it had when it ran before (its log goes on in the same file)."""
        tls = []
        if self.tls_pem:
            tls = ["--tls-port", str(self.tls_port or 0), "--cert", self.tls_pem, "--key", self.tls_pem]
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen([RELAY, "--port", str(self.port), "--log", self.log] + tls + self.extra_args,
                                         stdout=out, stderr=subprocess.STDOUT)
        assert wait_for(lambda: "ready" in read(self.out), 10), read(self.out)
        self.port = int(read(self.out).split("port=")[1].split()[0])
        self.tls_port = int(read(self.out).split("tls_port=")[1].split()[0]) if self.tls_pem else None

    def kill(self):
        """Ends the stand-in at once (SIGKILL), as a relay server that crashes."""
        self.proc.kill()
        self.proc.wait()

    def events(self, kind=None):
        out = []
        for line in read(self.log).splitlines():
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if kind is None or event.get("ev") == kind:
                out.append(event)
        return out

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Upload:
    """The product's HTTP server stand-in: records and recordings, stored in its own folder."""

    def __init__(self, folder, *options):
        self.folder = os.path.join(folder, "upload")
        os.makedirs(self.folder)
        self.log = os.path.join(self.folder, "requests.jsonl")
        self.out = os.path.join(self.folder, "out.txt")
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen(["/usr/bin/python3", UPLOAD, "--port", "0", "--key", SIGN_KEY, "--log",
                                          self.log, "--store", self.folder] + list(options), stdout=out,
                                         stderr=subprocess.STDOUT)
        assert wait_for(lambda: "ready" in read(self.out), 10), read(self.out)
        self.port = int(read(self.out).split("port=")[1].split()[0])
        self.url = "http://127.0.0.1:%d" % self.port

    def requests(self, path=None):
        out = []
        for line in read(self.log).splitlines():
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if path is None or entry["path"] == path:
                out.append(entry)
        return out

    def answer(self, **changes):
        """Changes the answer (answer, status, delay) while it runs."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as conn:
            body = json.dumps(changes).encode()
            conn.sendall(b"POST /_answer HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: %d\r\n\r\n"
                         % len(body) + body)
            while conn.recv(4096):
                pass

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Xvfb:
    """A virtual X display for one side; the display number comes from the server (-displayfd)."""

    def __init__(self, folder, size="640x480x24"):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp",
                                      "-auth", os.path.join(folder, "no-auth")],
                                     pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            part = os.read(read_end, 16)
            if not part:
                break
            number += part
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise unittest.SkipTest("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def windows(self):
        done = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.display], capture_output=True,
                              text=True, timeout=10)
        return done.stdout

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Service:
    """A lanternd with its HOME in a private folder (path) and its program folder inside it (program: the service,
    the sibling stand-ins and the settings), and one control connection."""

    # The service's command line argument: the installer's, without a task.
    argument = '{"cmdType":-1, "authKey":""}'

    def __init__(self, root, name, env=None, direct_pem=None, extra_ini=""):
        self.name = name
        self.path = os.path.join(root, name)
        self.program_dir = os.path.join(self.path, "program")
        os.makedirs(self.program_dir)
        self.exe = os.path.join(self.program_dir, "lanternd")
        try:
            os.link(LANTERND, self.exe)
        except OSError:
            shutil.copy2(LANTERND, self.exe)
        server_name, viewer_name = program_names()
        for source, installed in ((SCREENHOST, server_name), (PEERGLASS, viewer_name)):
            target = os.path.join(self.program_dir, installed)
            shutil.copy2(source, target)
            os.chmod(target, 0o755)
        ini = ("[set]\nversion=1.0.0.2\nserverport=127.0.0.1:0,\nservername=%s\nviewername=%s\n"
               "log_screenhost=0\naccesskey=%s\nupload_signkey=%s\n" % (server_name, viewer_name, KEY, SIGN_KEY))
        if direct_pem:
            # The direct listener's certificate and key, and the same certificate as the trust anchor of the
            # outgoing direct link.
            shutil.copy2(direct_pem[0], os.path.join(self.program_dir, "server.pem"))
            ini += "cafile=%s\n" % direct_pem[1]
        ini += extra_ini
        with open(os.path.join(self.program_dir, "serverset.ini"), "w") as f:
            f.write(ini)
        self.tag = "%s-%d-%s" % (name, os.getpid(), os.path.basename(root))
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "SCREENHOST_STANDIN",
                                                                       "PEERGLASS_STANDIN")}
        self.env.update(HOME=self.path, LANTERN_E2E_TAG=self.tag)
        self.env.update(env or {})
        self.out = os.path.join(self.path, "stdout.txt")
        self.start()

    def start(self):
        """Starts (or starts again) the service in its folder and opens its control connection."""
        starts = read(self.out).count("serverstart success.")
        with open(self.out, "a") as out:
            self.proc = subprocess.Popen([self.exe, self.argument], cwd=self.path, env=self.env,
                                         stdout=out, stderr=subprocess.STDOUT)
        if not wait_for(lambda: read(self.out).count("serverstart success.") > starts or
                        self.proc.poll() is not None, 10) or self.proc.poll() is not None:
            self.stop()
            raise AssertionError("lanternd %s did not start:\n%s" % (self.name, read(self.out)))
        port = int(re.findall(r"Started on port .*?(\d+)\s*$", read(self.out), re.M)[-1])
        self.control = Control(port)
        assert wait_for(lambda: "0,welcome!" in self.control.frames, 5), self.control.frames

    def invoke(self, **members):
        """Sends one invoke and waits for the answer of each selected step; returns {callType: retValue}."""
        before = self.control.callback_count()
        self.control.send(invoke_text(**members))
        bits = [b for b in (0x1, 0x2, 0x4, 0x8, 0x800, 0x10, 0x80, 0x20, 0x200, 0x400, 0x40)
                if members.get("cmdType", 0) & b]

        def answers():
            # Answers of this invoke's session only, so that invokes of other sessions may run at the same time.
            ident = members.get("identifier")
            got = {c["callType"]: c["retValue"] for c in self.control.callbacks(before)
                   if c["type"] == 1 and (ident is None or c.get("identifer") == ident)}
            return got if all(b in got for b in bits) else None

        got = wait_for(answers, 10)
        if not got:
            raise AssertionError("%s: no answer to %r: %r" % (self.name, members, self.control.callbacks(before)))
        return got

    def notice(self, identifier, code, timeout=20.0):
        """The first notice of that code for the session, waiting for it; fails with the service's log."""
        found = wait_for(lambda: [n for n in self.control.notices(identifier) if n["callType"] == code], timeout)
        if not found:
            raise AssertionError("%s: no notice %d for %s; notices %r; frames that are not JSON %r\n--- stdout\n%s\n"
                                 "--- log tail\n%s" % (self.name, code, identifier, self.codes(identifier),
                                                        self.control.broken[:3], read(self.out)[-3000:],
                                                        self.log_tail()))
        return found[0]

    def codes(self, identifier):
        return [n["callType"] for n in self.control.notices(identifier)]

    def log_tail(self, size=6000):
        texts = []
        for root, _, files in os.walk(os.path.join(self.path, "Pindleremote")):
            for f in sorted(files):
                if ".log" in f:
                    texts.append(read(os.path.join(root, f)))
        return "".join(texts)[-size:]

    def started(self):
        """Processes the service started and that still exist (any depth), zombies among its children included."""
        own = self.proc.pid
        found = {pid: cmdline(pid) for pid in tagged_processes(self.tag) if pid != own}
        for pid, name, state in children_of(own):
            found.setdefault(pid, "%s (state %s)" % (name, state))
        return found

    def program(self, installed_name):
        """Pid of a running program of the given file name (a binary or a script), or None."""
        for pid, line in self.started().items():
            exe, _, args = line.partition(": ")
            if os.path.basename(exe) == installed_name or os.path.join(self.program_dir, installed_name) in args.split():
                return pid
        return None

    def stop(self):
        if hasattr(self, "control"):
            self.control.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def make_direct_certificate(folder):
    """A self-signed certificate for 127.0.0.1 with its key encrypted under PEM_PASSWORD: returns the file holding
    both (the direct listener's) and the certificate alone (the trust anchor)."""
    key, cert, pem = (os.path.join(folder, n) for n in ("direct.key", "direct.crt", "direct.pem"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-passout", "pass:" + PEM_PASSWORD, "-keyout", key,
                    "-out", cert], check=True, capture_output=True)
    with open(pem, "w") as f:
        f.write(read(cert) + read(key))
    return pem, cert


def make_product_certificate(folder):
    """One certificate for every machine, as the product ships it: issued by an authority of its own and naming no
    address (only a host name that no side has). Returns the file with the certificate and its key encrypted under
    PEM_PASSWORD (each side's direct listener) and the authority's certificate (the trust anchor)."""
    names = ("product-ca.key", "product-ca.crt", "product.key", "product.csr", "product.crt", "product.pem",
             "product.ext")
    ca_key, ca_crt, key, csr, crt, pem, ext = (os.path.join(folder, n) for n in names)
    run = lambda args: subprocess.run(["openssl"] + args, check=True, capture_output=True)
    run(["req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-nodes", "-subj", "/CN=lanternd test authority",
         "-keyout", ca_key, "-out", ca_crt])
    run(["req", "-newkey", "rsa:2048", "-subj", "/CN=lanternd", "-passout", "pass:" + PEM_PASSWORD,
         "-keyout", key, "-out", csr])
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:lanternd.invalid\n")
    run(["x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
         "-extfile", ext, "-out", crt])
    with open(pem, "w") as f:
        f.write(read(crt) + read(key))
    return pem, ca_crt


def make_certificate_of_the_authority(folder, name):
    """Another certificate of the product's authority (make_product_certificate made it in folder), as anyone may
    hold who has a machine of the product: returns the file with it and its key encrypted under PEM_PASSWORD."""
    key, csr, crt, pem = (os.path.join(folder, "%s.%s" % (name, ext)) for ext in ("key", "csr", "crt", "pem"))
    run = lambda args: subprocess.run(["openssl"] + args, check=True, capture_output=True)
    run(["req", "-newkey", "rsa:2048", "-subj", "/CN=%s" % name, "-passout", "pass:" + PEM_PASSWORD, "-keyout", key,
         "-out", csr])
    run(["x509", "-req", "-in", csr, "-CA", os.path.join(folder, "product-ca.crt"), "-CAkey",
         os.path.join(folder, "product-ca.key"), "-CAcreateserial", "-days", "2", "-out", crt])
    with open(pem, "w") as f:
        f.write(read(crt) + read(key))
    return pem


class TlsProxy:
    """An on-path proxy of direct TLS links: it takes each connection with a certificate of its own, opens a TLS
    link of its own to the target listener, and passes the bytes on both ways, counting them. Its port is known at
    once; it accepts once started. One thread serves both directions of a connection, since an SSL object must not
    be read and written from two threads at once."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.carried = []  # bytes passed on so far, per direction of each connection
        self.lock = threading.Lock()

    def start(self, pem, password, target_port):
        self.server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.server.load_cert_chain(pem, password=password)
        self.client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.client.check_hostname = False
        self.client.verify_mode = ssl.CERT_NONE
        self.target = target_port
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            near = self.server.wrap_socket(conn, server_side=True)
            far = self.client.wrap_socket(socket.create_connection(("127.0.0.1", self.target), timeout=10))
        except (OSError, ssl.SSLError):
            conn.close()
            return
        with self.lock:
            slots = {near: len(self.carried), far: len(self.carried) + 1}
            self.carried += [0, 0]
        other = {near: far, far: near}
        try:
            for s in (near, far):
                s.setblocking(False)
            while True:
                # Bytes already decrypted wait in the SSL object, where select does not see them.
                ready = [s for s in (near, far) if s.pending()] or select.select([near, far], [], [])[0]
                for s in ready:
                    try:
                        data = s.recv(65536)
                    except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                        continue
                    if not data:
                        return
                    out = other[s]
                    out.setblocking(True)
                    out.sendall(data)
                    out.setblocking(False)
                    with self.lock:
                        self.carried[slots[s]] += len(data)
        except (OSError, ValueError):
            pass
        finally:
            for s in (near, far):
                try:
                    s.close()
                except OSError:
                    pass

    def most_carried(self):
        with self.lock:
            return max(self.carried, default=0)

    def close(self):
        self.sock.close()


def make_relay_certificate(folder):
    """A self-signed certificate and its unencrypted key in one file, for the relay stand-in's TLS port."""
    pem = os.path.join(folder, "relay.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-days", "2", "-nodes", "-subj",
                    "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", pem, "-out", pem + ".crt"],
                   check=True, capture_output=True)
    with open(pem, "a") as f:
        f.write(read(pem + ".crt"))
    return pem


class HeldGate:
    """A TCP listener that accepts and stays silent until opened, then joins every connection to the target."""

    def __init__(self, target_port):
        self.target = target_port
        self.opened = threading.Event()
        self.closing = False
        self.accepted = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.closing:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._join, args=(conn,), daemon=True).start()

    def _join(self, conn):
        self.opened.wait()
        if self.closing:
            conn.close()
            return
        far = socket.create_connection(("127.0.0.1", self.target))

        def pump(a, b):
            try:
                while True:
                    data = a.recv(65536)
                    if not data:
                        break
                    b.sendall(data)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        threading.Thread(target=pump, args=(far, conn), daemon=True).start()
        pump(conn, far)

    def close(self):
        self.closing = True
        self.opened.set()
        self.sock.close()


# ---- the tests

class SessionCase(unittest.TestCase):
    """Fixture: the relay stand-in and two services, supporter (viewer side) and other (screen-server side)."""

    supporter_env = {"PEERGLASS_STANDIN": "rfb"}
    other_env = {"SCREENHOST_STANDIN": "echo"}
    tls_direct = False
    extra_ini = ""  # more lines of both services' [set]
    relay_tls = False  # the relay also listens for TLS
    relay_args = ()  # more arguments of the relay stand-in
    make_direct_certificate = staticmethod(make_direct_certificate)  # the direct listeners' certificate

    def setUp(self):
        os.makedirs(WORKDIR, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="session-e2e-", dir=WORKDIR)
        self.services = []
        relay_pem = make_relay_certificate(self.root) if self.relay_tls else None
        if relay_pem:
            self.extra_ini = self.extra_ini + "cafile=%s.crt\n" % relay_pem  # the services trust the relay
        self.relay = Relay(self.root, relay_pem, self.relay_args)
        self.addCleanup(self.relay.stop)
        self.make_displays()
        self.direct_pem = self.make_direct_certificate(self.root) if self.tls_direct else None
        self.addCleanup(self.stop_services)
        self.supporter = self.service("supporter", self.supporter_env)
        self.other = self.service("other", self.other_env)
        self.server_name, self.viewer_name = program_names()
        self.ident = "e2e-%s" % self._testMethodName[5:20]

    def make_displays(self):
        pass

    def service(self, name, env):
        s = Service(self.root, name, env, self.direct_pem, self.extra_ini)
        self.services.append(s)
        return s

    def stop_services(self):
        for s in self.services:
            s.stop()
        # A service's children end with it (parent-death signal), whatever state the test left them in.
        leftovers = {}
        for s in self.services:
            if not wait_for(lambda: not s.started(), 5):
                leftovers[s.name] = s.started()
        if not os.environ.get("SESSION_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)
        self.assertEqual(leftovers, {}, "processes left after the services ended")

    def direct(self, service, tls):
        got = service.invoke(cmdType=0x20 | 0x200, identifier=self.ident, paramFlag=3, paramValue="1",
                             isSSL=1 if tls else 0, pempwd=PEM_PASSWORD if tls else "")
        self.assertEqual(got, {0x20: 0, 0x200: 0}, "%s: direct set-up" % service.name)

    def start_session(self):
        """Both sides start; returns when each side has its success notice (3 viewer side, 2 screen-server side)."""
        self.start_both()
        for s in (self.supporter, self.other):
            self.assertEqual(s.notice(self.ident, NOTICE_CONNECTED)["param"], "connected")
        viewer = self.supporter.notice(self.ident, NOTICE_VIEWER_OK)["param"]
        server = self.other.notice(self.ident, NOTICE_REMOTE_OK)["param"]
        # Each success notice on its own side only.
        self.assertNotIn(NOTICE_REMOTE_OK, self.supporter.codes(self.ident))
        self.assertNotIn(NOTICE_VIEWER_OK, self.other.codes(self.ident))
        return viewer, server

    def start_both(self):
        """The invokes that start the session on both sides, the screen-server side first."""
        got = self.other.invoke(cmdType=0x2 | 0x8, identifier=self.ident, serverAddr="127.0.0.1",
                                serverPort=self.relay.port, asDriver=0, isViewer=0, myName="other",
                                peerName="supporter")
        self.assertEqual(got, {0x2: 0, 0x8: 0})
        got = self.supporter.invoke(cmdType=0x2 | 0x8, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, isViewer=1, isControl=1, quality=1,
                                    myName="supporter", peerName="other")
        self.assertEqual(got, {0x2: 0, 0x8: 0})

    def start_transfer(self):
        """A file-transfer start: the serving side connects its command channel; the supporter side asks for the
        client."""
        got = self.other.invoke(cmdType=0x2 | 0x800, identifier=self.ident, serverAddr="127.0.0.1",
                                serverPort=self.relay.port, asDriver=0, isViewer=0)
        self.assertEqual(got, {0x2: 0, 0x800: 0})
        got = self.supporter.invoke(cmdType=0x2 | 0x800, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, isViewer=1)
        self.assertEqual(got, {0x2: 0, 0x800: 0})

    def greeting_crossed(self):
        """The screen server admitted the service's answer to its VNC authentication, and the viewer stand-in got
        the RFB greeting over the channel and was offered security type None alone, as before."""
        out = lambda: read(self.supporter.out)
        self.assertTrue(wait_for(lambda: "peerglass-standin: greeting RFB 003.008" in out(), 10), out())
        self.assertTrue(wait_for(lambda: "peerglass-standin: first reply 0101" in out(), 10), out())
        self.assertIn("screenhost-standin: connected", read(self.other.out))

    def wait_gone(self, service, timeout=10.0):
        """Every process the service started has ended and been reaped."""
        if not wait_for(lambda: not service.started(), timeout):
            self.fail("%s: processes left: %r" % (service.name, service.started()))

    def assert_stopped_on_both_sides(self):
        for s in (self.supporter, self.other):
            s.notice(self.ident, NOTICE_STOPPED)
        for s in (self.supporter, self.other):
            self.wait_gone(s)


def log_order(text, *parts):
    """The positions of each part's first line in a log, -1 for one that is missing."""
    lines = text.splitlines()
    return [next((i for i, line in enumerate(lines) if part in line), -1) for part in parts]


class RelayedPath(SessionCase):
    def test_session_through_the_relay(self):
        viewer, server = self.start_session()
        self.assertEqual(viewer, "peerglasssuccess| conntype=transfer| secure=plain")
        self.assertEqual(server, "remotesuccess| conntype=transfer| secure=plain|")
        self.greeting_crossed()
        # The success notices come once the screen program has passed: on the screen-server side after the gate
        # took the screen server, on the viewer side after the screen server's first bytes came through.
        passed, noticed = log_order(self.other.log_tail(10 ** 7), "screen server authenticated", "notice=2|")
        self.assertTrue(0 <= passed < noticed, (passed, noticed))
        heard, noticed = log_order(self.supporter.log_tail(10 ** 7), "the partner's screen program is heard",
                                   "notice=3|")
        self.assertTrue(0 <= heard < noticed, (heard, noticed))
        self.assertTrue(self.relay.events("data_join"), "main channel not joined at the relay")
        # Over the message pump the viewer got its window title (no prefix from the relay, then the partner's
        # name) and control on (the session was started with control).
        out = lambda: read(self.supporter.out)
        self.assertTrue(wait_for(lambda: "peerglass-standin: received 1#7#other##" in out() and
                                 "peerglass-standin: received 1#5###" in out(), 10), out())
        # Both stand-ins run as children of their own service.
        self.assertTrue(self.supporter.program(self.viewer_name), self.supporter.started())
        self.assertTrue(self.other.program(self.server_name), self.other.started())


class ReplacedCommandConnection(SessionCase):
    """The command connection replaced by a change of the TLS mode reports its own end only after the new start
    (invokes 2, 32 with flag 2, 32 with flag 1 = 1, then 10, the relay's TLS port silent at first): that end must
    not stop the new session, which starts once the relay answers."""

    relay_tls = True

    def test_end_of_the_replaced_connection_keeps_the_new_session(self):
        gate = HeldGate(self.relay.tls_port)
        self.addCleanup(gate.close)
        o = self.other
        self.assertEqual(o.invoke(cmdType=0x2, identifier=self.ident, serverAddr="127.0.0.1",
                                  serverPort=self.relay.port, asDriver=0, isViewer=0), {0x2: 0})
        self.assertEqual(o.invoke(cmdType=0x20, identifier=self.ident, paramFlag=2, paramValue=str(gate.port)),
                         {0x20: 0})
        self.assertEqual(o.invoke(cmdType=0x20, identifier=self.ident, paramFlag=1, paramValue="1"), {0x20: 0})
        self.assertEqual(o.invoke(cmdType=0x2 | 0x8, identifier=self.ident, serverAddr="127.0.0.1",
                                  serverPort=self.relay.port, asDriver=0, isViewer=0, myName="other",
                                  peerName="supporter"), {0x2: 0, 0x8: 0})
        self.assertTrue(wait_for(lambda: gate.accepted >= 1, 10), "the new connection never reached the relay port")
        dropped = "event of a replaced command connection, dropped"
        stops = (NOTICE_STOPPED, NOTICE_DISCONNECTED)
        wait_for(lambda: dropped in o.log_tail(10 ** 7) or set(stops) & set(o.codes(self.ident)), 10)
        self.assertEqual([c for c in o.codes(self.ident) if c in stops], [], "stopped while the relay was silent")
        self.assertIn(dropped, o.log_tail(10 ** 7))
        self.assertNotEqual(o.invoke(cmdType=0x40, identifier=self.ident)[0x40], 0, "the session's status")
        gate.opened.set()
        self.assertEqual(o.notice(self.ident, NOTICE_CONNECTED)["param"], "connected")
        got = self.supporter.invoke(cmdType=0x2 | 0x8, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, isViewer=1, isControl=1, quality=1,
                                    myName="supporter", peerName="other")
        self.assertEqual(got, {0x2: 0, 0x8: 0})
        self.supporter.notice(self.ident, NOTICE_VIEWER_OK)
        o.notice(self.ident, NOTICE_REMOTE_OK)
        self.greeting_crossed()
        self.assertEqual([c for c in o.codes(self.ident) if c in stops], [])


class DirectPath(SessionCase):
    def check_direct(self, tls):
        for s in (self.supporter, self.other):
            self.direct(s, tls)
        viewer, server = self.start_session()
        word = "ssl" if tls else "plain"
        self.assertEqual(viewer, "peerglasssuccess| conntype=direct| secure=%s" % word)
        self.assertEqual(server, "remotesuccess| conntype=direct| secure=%s|" % word)
        self.greeting_crossed()
        # The data went straight from service to service: the relay never joined a data connection.
        self.assertEqual(self.relay.events("data_join"), [])
        self.assertEqual(self.relay.events("data_wait"), [])


def forged_direct_head(controller_id, identifier):
    """A direct head built from public values only: the listening side's controller id (from its partner-port
    message), pair ids 1 and 1, and the MD5 of the session identifier; no key, so its proof is made up."""
    head = ("%d_%d_%d_%d_%s" % (0, controller_id, 1, 1, identifier))[:32].ljust(32, "=").replace(" ", "")
    name = (head + hashlib.md5(identifier.encode()).hexdigest()).ljust(64)
    return ("a" + name + "==000000000==").encode() + b"0" * 96


class DirectPlain(DirectPath):
    def test_session_direct_plain(self):
        self.check_direct(False)
        self.forged_heads_are_refused()

    def forged_heads_are_refused(self):
        """During the live direct session a head from someone who knows only public values is closed unanswered
        at each side's direct listener, and the session goes on."""
        announced = [e.get("text", "") for e in self.relay.events("frame") if e.get("id") == 8038]
        targets = []
        for text in announced:
            fields = dict(f.split("=", 1) for f in text.split("&") if "=" in f)
            self.assertEqual(len(fields.get("directkey", "")), 64, text)
            if int(fields.get("partnerlocalport", "0")):
                targets.append((int(fields["partnerlocalport"]), int(fields["partneridentityid"])))
        self.assertTrue(targets, announced)
        for port, controller_id in targets:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as attacker:
                attacker.sendall(forged_direct_head(controller_id, self.ident))
                self.assertEqual(attacker.recv(1), b"", "the forged head was answered")
        logs = lambda: self.supporter.log_tail(10 ** 6) + self.other.log_tail(10 ** 6)
        self.assertTrue(wait_for(lambda: "direct head without a valid proof, closed" in logs(), 10))
        # The key itself never reaches a log.
        for text in announced:
            key = dict(f.split("=", 1) for f in text.split("&") if "=" in f)["directkey"]
            self.assertNotIn(key, logs())
        self.assertNotIn(NOTICE_STOPPED, self.supporter.codes(self.ident))
        self.assertNotIn(NOTICE_STOPPED, self.other.codes(self.ident))
        # Nothing of the live session fell back to the relay.
        self.assertEqual(self.relay.events("data_join"), [])


class DirectTls(DirectPath):
    tls_direct = True

    def test_session_direct_tls(self):
        self.check_direct(True)


class DirectTlsProductCertificate(DirectPath):
    """Both sides use the one product certificate, which names neither side's address: the direct link checks
    the chain against the authority and the keyed head, not the name, and so goes direct."""

    tls_direct = True
    make_direct_certificate = staticmethod(make_product_certificate)

    def test_session_direct_tls_with_the_product_certificate(self):
        self.check_direct(True)
        logs = self.supporter.log_tail(10 ** 6) + self.other.log_tail(10 ** 6)
        self.assertNotIn("direct TLS hand shake failed", logs)


class DirectTlsUntrusted(SessionCase):
    """A partner's certificate that no trusted authority issued: the direct try fails, the session falls back to
    the relay, and the connecting side's log says why, with the partner's address."""

    tls_direct = True
    make_direct_certificate = staticmethod(make_product_certificate)

    def service(self, name, env):
        # Each side trusts an authority of its own, so neither trusts the other's listener.
        pem = make_product_certificate(tempfile.mkdtemp(prefix=name + "-", dir=self.root)) if self.direct_pem \
            else None
        s = Service(self.root, name, env, pem, self.extra_ini)
        self.services.append(s)
        return s

    def test_untrusted_direct_tls_falls_back_to_the_relay_and_says_why(self):
        for s in (self.supporter, self.other):
            self.direct(s, True)
        viewer, server = self.start_session()
        # The relayed data channel: its notice names the transfer path.
        self.assertEqual(viewer, "peerglasssuccess| conntype=transfer| secure=plain")
        self.assertEqual(server, "remotesuccess| conntype=transfer| secure=plain|")
        logs = lambda: self.supporter.log_tail(10 ** 6) + self.other.log_tail(10 ** 6)
        self.assertTrue(wait_for(lambda: "direct TLS hand shake failed" in logs(), 10), logs()[-4000:])
        line = [l for l in logs().splitlines() if "direct TLS hand shake failed" in l and "connecting" in l]
        self.assertTrue(line, logs()[-4000:])
        self.assertIn("certificate refused", line[0])
        self.assertIn("127.0.0.1", line[0])


class SilentRelay(SessionCase):
    """The relay stand-in answers no keep-alive and sends nothing once both sides are in: the relayed session stays
    up for a minute, and each side sends at most one keep-alive per 20 s."""

    def test_silent_relay_keeps_the_session(self):
        self.start_session()
        started = time.monotonic()
        watched = 60
        while time.monotonic() - started < watched:
            for s in (self.supporter, self.other):
                bad = [c for c in s.codes(self.ident) if c in (NOTICE_STOPPED, NOTICE_DISCONNECTED, 8, 1)]
                self.assertEqual(bad, [], "%s: %s" % (s.name, s.log_tail()))
            time.sleep(1)
        frames = self.relay.events("frame")
        self.assertFalse([e for e in frames if e.get("dir", "").startswith("relay>")], frames[-20:])
        for letter in "cd":
            alive = [e["t"] for e in frames if e.get("id") == 7999 and e.get("dir", "").startswith(letter + ">")]
            self.assertTrue(all(e.get("how") == "consumed" for e in frames if e.get("id") == 7999))
            # A keep-alive after 20 s without traffic, so at most four in the session's whole life.
            self.assertLessEqual(len(alive), 4, (letter, alive))
            self.assertGreaterEqual(len(alive), 1, (letter, alive))
            # The times are the relay's, when it read each frame: a busy relay reads one late and the next gap
            # looks shorter; the old once-a-second rule would still show gaps of about 1 s.
            gaps = [b - a for a, b in zip(alive, alive[1:])]
            self.assertTrue(all(g >= 17000 for g in gaps), (letter, gaps))
        self.assertEqual([e for e in self.relay.events("close") if e.get("kind") == "cmd"], [])


class StopAndDisconnect(SessionCase):
    def test_stop_from_viewer_side(self):
        self.start_session()
        self.assertEqual(self.supporter.invoke(cmdType=0x10, identifier=self.ident), {0x10: 0})
        self.assert_stopped_on_both_sides()
        # A stop keeps the command channel: no disconnect notice on either side.
        for s in (self.supporter, self.other):
            self.assertNotIn(NOTICE_DISCONNECTED, s.codes(self.ident))
            self.assertEqual(s.codes(self.ident).count(NOTICE_STOPPED), 1, s.codes(self.ident))

    def test_stop_from_screen_server_side(self):
        self.start_session()
        self.assertEqual(self.other.invoke(cmdType=0x10, identifier=self.ident), {0x10: 0})
        self.assert_stopped_on_both_sides()

    def test_disconnect(self):
        self.start_session()
        self.assertEqual(self.supporter.invoke(cmdType=0x80, identifier=self.ident), {0x80: 0})
        self.assert_stopped_on_both_sides()
        for s in (self.supporter, self.other):
            self.assertEqual(s.notice(self.ident, NOTICE_DISCONNECTED)["param"], "disconnected")
        # No reconnection follows a disconnect.
        for s in (self.supporter, self.other):
            self.assertNotIn(8, s.codes(self.ident))
        self.assertTrue(wait_for(lambda: len([e for e in self.relay.events("close") if e.get("kind") == "cmd"]) >= 2,
                                 10), self.relay.events("close"))


class ViewerKilled(SessionCase):
    def test_killing_the_viewer_ends_the_session(self):
        self.start_session()
        viewer = self.supporter.program(self.viewer_name)
        self.assertTrue(viewer, self.supporter.started())
        os.kill(viewer, signal.SIGKILL)
        self.assert_stopped_on_both_sides()
        # The session's remote part ended; its command channel stays.
        for s in (self.supporter, self.other):
            self.assertNotIn(NOTICE_DISCONNECTED, s.codes(self.ident))


# Another local user's process: watches /proc/net/tcp for 127.0.0.1 listeners that appear after its start, connects
# to each at once and goes as far into the RFB handshake as it can. One line per listener: "port P desktop" (a
# security type without authentication was offered and passed), "port P refused R" (VNC authentication with a
# made-up answer, result R), or "port P other ...".
ATTACKER = r"""
import socket, sys, threading, time

def listeners():
    found = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            address, state = fields[1], fields[3]
            ip, port = address.split(":")
            if state == "0A" and ip == "0100007F":
                found.add(int(port, 16))
    return found

def exact(conn, n):
    out = b""
    while len(out) < n:
        part = conn.recv(n - len(out))
        if not part:
            raise EOFError()
        out += part
    return out

# The probes run in threads: each line is written whole, or two of them run together.
said = threading.Lock()

def say(line):
    with said:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

def probe(port):
    try:
        conn = socket.create_connection(("127.0.0.1", port), timeout=5)
        greeting = exact(conn, 12)
        if not greeting.startswith(b"RFB "):
            raise EOFError()
        conn.sendall(b"RFB 003.008\n")
        types = exact(conn, exact(conn, 1)[0])
        if 1 in types:
            conn.sendall(b"\x01")
            result = exact(conn, 4)
            say("port %d %s" % (port, "desktop" if result == b"\0\0\0\0" else "none-refused"))
        elif 2 in types:
            conn.sendall(b"\x02")
            exact(conn, 16)
            conn.sendall(b"\0" * 16)
            say("port %d refused %d" % (port, int.from_bytes(exact(conn, 4), "big")))
        else:
            say("port %d other types %s" % (port, types.hex()))
    except (OSError, EOFError, IndexError) as e:
        say("port %d other %r" % (port, e))

known = listeners()
print("ready", flush=True)
deadline = time.monotonic() + float(sys.argv[1])
while time.monotonic() < deadline:
    for port in listeners() - known:
        known.add(port)
        threading.Thread(target=probe, args=(port,), daemon=True).start()
    time.sleep(0.005)
"""


class Attacked:
    """Mixin: the attacker above runs as uid 65534 from before the session starts."""

    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            raise unittest.SkipTest("needs root and setpriv to run the attacker as another uid")
        super().setUp()
        self.lines = []
        self.attacker = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          "/usr/bin/python3", "-c", ATTACKER, "60"], cwd="/",
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(self.attacker.wait)
        self.addCleanup(self.attacker.kill)
        threading.Thread(target=lambda: self.lines.extend(iter(self.attacker.stdout.readline, "")),
                         daemon=True).start()
        self.assertTrue(wait_for(lambda: "ready\n" in self.lines, 10), self.lines)

    def assert_screen_port_refused(self):
        """The attacker reached the screen server's port and failed its authentication; nothing gave it a
        desktop. Returns the screen server's output."""
        out = read(self.other.out)
        port = re.search(r"screenhost-standin: listening port=(\d+)", out).group(1)
        self.assertTrue(wait_for(lambda: "port %s refused 1\n" % port in self.lines, 10), (self.lines, out))
        self.assertNotIn("desktop", "".join(self.lines))
        return out


class ScreenTakeover(Attacked, SessionCase):
    """A process of another uid connects to the screen server's port before the service: it meets VNC
    authentication and is refused, while the session still shows the screen."""

    def test_attacker_first_gets_no_desktop(self):
        self.start_session()
        self.greeting_crossed()
        out = self.assert_screen_port_refused()
        # The attacker came first: its failed authentication is logged before the service's connection.
        self.assertLess(out.index("authentication failed"), out.index("screenhost-standin: connected"))
        # The one-time password file: for the service's uid alone, and gone with the screen server.
        pid = self.other.program(self.server_name)
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().decode().split("\0")
        self.assertIn("-SecurityTypes=VncAuth", args)
        password_file = [a for a in args if a.startswith("-PasswordFile=")][0].split("=", 1)[1]
        self.assertEqual(os.stat(password_file).st_mode & 0o777, 0o600)
        self.assertEqual(self.supporter.invoke(cmdType=0x10, identifier=self.ident), {0x10: 0})
        self.assert_stopped_on_both_sides()
        self.assertFalse(os.path.exists(password_file))


class RealScreen(SessionCase):
    """x11vnc serves an Xvfb screen on the controlled side; tigervnc's vncviewer shows it on a second Xvfb."""

    def make_displays(self):
        for program in ("Xvfb", "x11vnc", "vncviewer", "xwininfo"):
            if not shutil.which(program):
                raise unittest.SkipTest("%s is not installed" % program)
        self.screen = Xvfb(self.root, "320x240x24")
        self.addCleanup(self.screen.stop)
        self.desk = Xvfb(self.root, "800x600x24")
        self.addCleanup(self.desk.stop)
        self.supporter_env = {"DISPLAY": self.desk.display}
        self.other_env = {"DISPLAY": self.screen.display}

    def test_real_viewer_shows_the_served_screen(self):
        viewer, server = self.start_session()
        self.assertEqual(viewer, "peerglasssuccess| conntype=transfer| secure=plain")
        self.assertTrue(wait_for(lambda: "mode=x11vnc" in read(self.other.out), 10), read(self.other.out))
        # The viewer's window appears once the RFB handshake with x11vnc went through the channel; it is sized
        # after the served screen.
        self.assertTrue(wait_for(lambda: re.search(r"TigerVNC.*320x240", self.desk.windows()), 20),
                        self.desk.windows())
        self.assertTrue(self.other.program("x11vnc"), self.other.started())
        self.while_shown()
        self.assertEqual(self.supporter.invoke(cmdType=0x10, identifier=self.ident), {0x10: 0})
        self.assert_stopped_on_both_sides()

    def while_shown(self):
        """Checks made while the viewer shows the screen, before the session stops."""


class RealScreenTakeover(Attacked, RealScreen):
    """The same attacker against x11vnc: refused by its VNC authentication, while the viewer shows the screen.
    Whichever of the two connects first, the other is served beside it."""

    def while_shown(self):
        self.assert_screen_port_refused()


_private_network = False


def enter_private_network():
    """Moves this test process, and so everything it starts from now on, into a network namespace of its own with
    only a loopback interface (root only; once per process)."""
    global _private_network
    if _private_network:
        return
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), "unshare of the network namespace")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    _private_network = True


class PrivateLoopback:
    """Mixin: the test runs on a loopback of its own, where the screen program it starts without a password is seen
    by no other test's attacker (the screen-takeover tests probe every new 127.0.0.1 listener for a desktop), in this
    suite or another on the machine. Those attackers need root; without root the test runs on the shared loopback."""

    def setUp(self):
        if os.geteuid() == 0 and shutil.which("ip"):
            enter_private_network()
        super().setUp()


class DirectTlsProxy(PrivateLoopback, SessionCase):
    """An on-path proxy of the direct links, with another certificate of the product's authority (which both sides
    trust) and without the session's keys: each side's TLS link ends at the proxy, so the heads, sealed over the
    TLS session they were sent on, fail the check on the proxy's other session. The session falls back to the
    relay, and the proxy carries nothing but the heads. On a loopback of its own where it can, so that no other
    test's probes of new listeners reach the proxy or use up the direct listener's log budget."""

    tls_direct = True
    make_direct_certificate = staticmethod(make_product_certificate)

    def setUp(self):
        # The proxy listens where the services will run: on the test's own loopback once it has one.
        if os.geteuid() == 0 and shutil.which("ip"):
            enter_private_network()
        self.proxy = TlsProxy()
        self.addCleanup(self.proxy.close)
        # Where the sides announce their direct listeners, the proxy stands (as on a path that leads through it).
        self.relay_args = ("--direct-port-to", str(self.proxy.port))
        super().setUp()

    def test_a_proxy_in_the_middle_fails_the_head_check_and_the_session_takes_the_relay(self):
        for s in (self.supporter, self.other):
            self.direct(s, True)
        ports = re.findall(r"local_direct_mgr::startListen\| port=(\d+)\| isSSL=1", self.other.log_tail(10 ** 6))
        self.assertTrue(ports, self.other.log_tail())
        self.proxy.start(make_certificate_of_the_authority(self.root, "proxy"), PEM_PASSWORD, int(ports[-1]))
        viewer, server = self.start_session()
        self.assertEqual(viewer, "peerglasssuccess| conntype=transfer| secure=plain")
        self.assertEqual(server, "remotesuccess| conntype=transfer| secure=plain|")
        self.greeting_crossed()
        self.assertGreater(self.proxy.connections, 0, "the direct try never reached the proxy")
        logs = lambda: self.supporter.log_tail(10 ** 6) + self.other.log_tail(10 ** 6)
        self.assertTrue(wait_for(lambda: "direct head without a valid proof, closed" in logs(), 10), logs()[-4000:])
        # Only the heads went through the proxy (174 bytes each way at most), never a byte of the screen.
        self.assertLessEqual(self.proxy.most_carried(), 174)


class ScreenWithoutPassword(PrivateLoopback, SessionCase):
    """The screen stand-in offers security type None alone, as a screen program built without a password check:
    the gate refuses it. No success notice on either side; each refusal is a failed start counted toward the
    relay's reconnect count (3, 1 s apart), and then both sides stop with notice 4 and one line of the
    screen-server side's log names the cause."""

    other_env = {"SCREENHOST_STANDIN": "echo", "SCREENHOST_STANDIN_SECURITY": "None"}
    reconnect_times = 3  # the relay stand-in's default notice: h=1&i=3&j=1000

    def test_a_screen_program_without_password_check_fails_truthfully(self):
        started = time.monotonic()
        self.start_both()
        for s in (self.supporter, self.other):
            s.notice(self.ident, NOTICE_STOPPED, 100)
        elapsed = time.monotonic() - started
        for s in (self.supporter, self.other):
            codes = s.codes(self.ident)
            self.assertNotIn(NOTICE_REMOTE_OK, codes, s.name)
            self.assertNotIn(NOTICE_VIEWER_OK, codes, s.name)
            # Every restart notice ends in the stop.
            self.assertEqual(codes[-1], NOTICE_STOPPED, (s.name, codes))
            self.assertEqual(codes.count(NOTICE_STOPPED), 1, (s.name, codes))
        # At most one first start and one per reconnection, each refused: the screen program offered None each
        # time. (The viewer side may give up first: a viewer start whose channel went before the viewer was seen
        # connected fails after its own waits, and that side's stop ends the session sooner.)
        out = read(self.other.out)
        starts = out.count("screenhost-standin: listening")
        self.assertTrue(1 <= starts <= self.reconnect_times + 1, out)
        self.assertEqual(out.count("security=None"), starts, out)
        other_codes = self.other.codes(self.ident)
        self.assertLessEqual(len([c for c in other_codes if c in (8, 9)]), self.reconnect_times, other_codes)
        self.assertLess(elapsed, 90.0)
        log = self.other.log_tail(10 ** 7)
        failed = [line for line in log.splitlines() if "start screenhost failed.| cause=" in line]
        self.assertEqual(len(failed), 1, failed)
        self.assertIn("cause=the screen program did not pass the gate: no VNC authentication offered", failed[0])
        self.assertIn("-PasswordFile", failed[0])
        # Both sides are idle (no mode), their command channels still up, and the screen program is gone.
        for s in (self.supporter, self.other):
            status = s.invoke(cmdType=0x40, identifier=self.ident)[0x40]
            self.assertEqual((status % 100000, status // 100000 % 10), (0, 2), (s.name, status))
        self.wait_gone(self.other)


class RealScreenWithoutPassword(PrivateLoopback, SessionCase):
    """x11vnc offers the screen without a password (-nopw: security type None alone) and tigervnc's vncviewer,
    which waits with its error message when its connection ends, shows it: refused by the gate in the same way."""

    other_env = {"SCREENHOST_STANDIN_SECURITY": "None"}

    def make_displays(self):
        for program in ("Xvfb", "x11vnc", "vncviewer"):
            if not shutil.which(program):
                raise unittest.SkipTest("%s is not installed" % program)
        self.screen = Xvfb(self.root, "320x240x24")
        self.addCleanup(self.screen.stop)
        self.desk = Xvfb(self.root, "640x480x24")
        self.addCleanup(self.desk.stop)
        self.supporter_env = {"DISPLAY": self.desk.display}
        self.other_env = dict(self.other_env, DISPLAY=self.screen.display)

    def test_x11vnc_without_password_is_refused_and_the_session_stops(self):
        self.start_both()
        for s in (self.supporter, self.other):
            s.notice(self.ident, NOTICE_STOPPED, 100)
        for s in (self.supporter, self.other):
            self.assertNotIn(NOTICE_REMOTE_OK, s.codes(self.ident), s.name)
            self.assertNotIn(NOTICE_VIEWER_OK, s.codes(self.ident), s.name)
        self.assertIn("mode=x11vnc security=None", read(self.other.out))
        failed = [line for line in self.other.log_tail(10 ** 7).splitlines()
                  if "start screenhost failed.| cause=" in line]
        self.assertEqual(len(failed), 1, failed)
        self.assertIn("no VNC authentication offered", failed[0])


class Recording(SessionCase):
    """The viewer side sends a signed record of each notice and uploads each finished recording."""

    def setUp(self):
        super().setUp()
        self.upload = Upload(self.root)
        self.addCleanup(self.upload.stop)
        # The session's parameters need the session: it is initialised first (the start initialises it again).
        got = self.supporter.invoke(cmdType=0x2, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1)
        self.assertEqual(got, {0x2: 0})
        for flag, value in ((5, self.upload.url + "/record"), (6, self.upload.url + "/mp4?kind=rec"),
                            (7, "sess-e2e")):
            got = self.supporter.invoke(cmdType=0x20, identifier=self.ident, paramFlag=flag, paramValue=value)
            self.assertEqual(got, {0x20: 0})

    def history(self):
        """Rows (id, status, failedcount, filepath) of the viewer side's history, read with sqlite3."""
        db = os.path.join(self.supporter.path, "Pindleremote", "remote_historyinfo.db")
        if not os.path.exists(db):
            return []
        out = subprocess.run(["sqlite3", "-cmd", ".timeout 5000", db,
                              "SELECT id, status, failedcount, filepath FROM t_mp4_info"],
                             capture_output=True, text=True, check=True).stdout
        return [tuple(line.split("|")) for line in out.splitlines()]

    def record_notices(self):
        return [n["param"] for n in self.supporter.control.notices(self.ident) if n["callType"] == NOTICE_RECORD]

    def wait_record_notice(self, text, timeout=10.0):
        if not wait_for(lambda: text in self.record_notices(), timeout):
            self.fail("no notice 7 %r; got %r\n%s" % (text, self.record_notices(), self.supporter.log_tail()))

    def record(self, event):
        got = self.supporter.invoke(cmdType=0x400, identifier=self.ident, recordEvent=event)
        self.assertEqual(got, {0x400: 0})

    def start_recording(self):
        """Starts a session and a recording; writes the recording's bytes; returns (path, bytes)."""
        self.start_session()
        self.record(1)
        self.assertTrue(wait_for(lambda: self.record_notices(), 10), self.supporter.log_tail())
        first = self.record_notices()[0]
        self.assertTrue(first.startswith("1,"), first)
        path = first[2:]
        self.assertTrue(path.startswith(os.path.join(self.supporter.path, "RemoteRecord", self.ident + "_")), path)
        data = os.urandom(3 << 20)
        with open(path, "wb") as f:
            f.write(data)
        return path, data

    def viewer_window(self, signum, text):
        pid = self.supporter.program(self.viewer_name)
        self.assertTrue(pid, self.supporter.started())
        os.kill(pid, signum)
        self.assertTrue(wait_for(lambda: "peerglass-standin: window " + text in read(self.supporter.out), 5))

    def test_records_and_a_recording_reach_the_server(self):
        path, data = self.start_recording()
        records = lambda: self.upload.requests("/record")
        self.assertTrue(wait_for(lambda: {"0", "3"} <= {r["query"]["remotetype"] for r in records()}, 10), records())

        # Minimised, the viewer's window pauses the recording (the check runs every 2 s); restored, it resumes.
        self.viewer_window(signal.SIGUSR1, "minimised")
        self.wait_record_notice("3," + path, 3.0)
        self.viewer_window(signal.SIGUSR2, "restored")
        self.wait_record_notice("2," + path, 3.0)

        # While the server takes its time, the row is in the history; after its code 0 row and file are gone.
        self.upload.answer(delay=3)
        self.record(4)
        self.wait_record_notice("4," + path)
        self.wait_record_notice("5,upload mp4file")
        self.assertTrue(wait_for(lambda: self.upload.requests("/mp4"), 10), self.supporter.log_tail())
        rows = self.history()
        self.assertEqual([(r[1], r[3]) for r in rows], [("1", path)])
        self.assertTrue(wait_for(lambda: not self.history(), 15), self.history())
        self.assertFalse(os.path.exists(path))
        post = self.upload.requests("/mp4")
        self.assertEqual(len(post), 1)
        self.assertTrue(post[0]["rand_ok"])
        self.assertEqual(post[0]["query"]["kind"], "rec")
        self.assertEqual(post[0]["query"]["sessionid"], "sess-e2e")
        self.assertEqual([(p["name"], p["filename"]) for p in post[0]["parts"]], [("upload", os.path.basename(path))])
        with open(os.path.join(self.upload.folder, os.path.basename(path)), "rb") as f:
            self.assertEqual(f.read(), data)

        # The stop's notice 4 is recorded with the session's start and its length.
        self.upload.answer(delay=0)
        self.assertEqual(self.supporter.invoke(cmdType=0x10, identifier=self.ident), {0x10: 0})
        self.assertTrue(wait_for(lambda: [r for r in records() if r["query"]["remotetype"] == "4"], 10), records())
        stopped = [r for r in records() if r["query"]["remotetype"] == "4"][0]
        self.assertNotEqual(stopped["query"]["starttime"], "0")
        self.assertGreaterEqual(int(stopped["query"]["remoteseconds"]), 1)
        self.assertEqual(stopped["query"]["notice"], "remotestopped")
        for r in records():
            self.assertTrue(r["rand_ok"], r)
            self.assertEqual(r["query"]["sessionid"], "sess-e2e")

    def test_refused_recording_is_sent_again_after_a_restart(self):
        self.upload.answer(answer='{"code":5,"message":"later"}')
        path, data = self.start_recording()
        self.record(4)
        self.wait_record_notice("5,upload mp4file")
        self.assertTrue(wait_for(lambda: [r for r in self.history() if r[1] == "2"], 15), self.history())
        self.assertEqual([(r[1], r[2]) for r in self.history()], [("2", "1")])
        self.assertTrue(os.path.exists(path))

        self.upload.answer(answer='{"code":0}')
        self.supporter.stop()
        self.supporter.start()
        # The history is not trusted: the row waits until a session of this run names its address again.
        waiting = "waits until the invoker names its address"
        self.assertTrue(wait_for(lambda: waiting in self.supporter.log_tail(10 ** 7), 10), self.supporter.log_tail())
        self.assertEqual(len(self.upload.requests("/mp4")), 1)
        got = self.supporter.invoke(cmdType=0x2 | 0x20, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, paramFlag=6,
                                    paramValue=self.upload.url + "/mp4?kind=rec")
        self.assertEqual(got, {0x2: 0, 0x20: 0})
        self.assertTrue(wait_for(lambda: len(self.upload.requests("/mp4")) == 2, 15), self.supporter.log_tail())
        self.assertTrue(wait_for(lambda: not self.history(), 15), self.history())
        self.assertFalse(os.path.exists(path))
        with open(os.path.join(self.upload.folder, os.path.basename(path)), "rb") as f:
            self.assertEqual(f.read(), data)


if __name__ == "__main__":
    LANTERND, RELAY, SCREENHOST, PEERGLASS, SERVERSET, WORKDIR, UPLOAD = (os.path.abspath(a) for a in sys.argv[1:8])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[8:], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    # Every selected case skipped: CTest reports the group as skipped (SKIP_RETURN_CODE).
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
