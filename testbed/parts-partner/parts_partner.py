#!/usr/bin/python3
"""A partner service built without this project's additions: the supporter (driver) side of a remote-control
session, on the viewer side, played over the relay stand-in with nothing but the relay messages and the 78-byte
heads a plain service speaks.

    parts_partner.py --relay-port P --identifier ID --log FILE [--direct listen|silent|connect]
                     [--controller-id N] [--tls-pem PEM --pem-password PASS] [--cafile CERT]

It connects its command channel ("c" head, the 334-byte reply), announces its ports in an 8038 without a direct
key or a presence flag, then its date (8048) and its core (8035). When the partner's 8035 (or 7996) arrives it
opens the main channel, pair 1, trying the direct kinds in their order and then the relay: kind 1 (it listens and
sends 8039 with lParam 1; the partner connects) when it has a listener (--direct listen or silent), kind 2 (it
connects to the partner's announced port; --direct connect, the default, has no listener of its own) when the
partner announced partnersupportdirect=1, the UPnP kinds never
(it has no mapping and takes kind 8 only when the partner announces one), else the relayed path (7998 and an "e"
connection to the relay). A failed attempt (its own, or the partner's 8041) forbids that kind and takes the next.
Heads are the 78 bytes: an accepted one is read whole, checked (letter, fields, its own controller id) and
answered with its own; an outgoing one is sent and the answer checked the same way. With --tls-pem its listener
speaks TLS (the certificate and its key encrypted under PASS) and it announces partnerlocalssl=1; it connects with
TLS where the partner announced partnerlocalssl=1, checking the partner's chain against --cafile. --direct silent
accepts the partner's connection and then says nothing. Once the channel stands (8042 from the partner, or the relay's
answer) it plays the viewer behind the service: reads the screen server's RFB greeting, answers 3.8, takes
security type None, and sends a few bytes that the echoing screen stand-in returns. A channel that ends before the
greeting is a drop: with the relay's reconnect settings it sends 7997 again after the interval, up to the count, a
ready channel ending the reconnection; the partner's 8006 ends the session's remote part. It sends 7999 after 20 s
without traffic. It runs until SIGTERM. FILE gets one JSON object per line: {"t": monotonic seconds, "ev": ...}.
"""

import argparse
import hashlib
import json
import os
import queue
import signal
import socket
import ssl
import struct
import sys
import threading
import time

PROTOCOL_DATE = 20220831
CMD_ID = "800000000"
KINDS = (1, 2, 4, 8)  # direct kinds in the order of trial; 16 is the relay


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def conn_flag(letter, name):
    return (letter + name[:64].ljust(64) + "==" + CMD_ID + "==").encode()


def direct_identifier(upnp, first, second, identifier, controller):
    head = ("%d_%d_%d_%d_%s" % (1 if upnp else 0, controller, first, second, identifier))[:32].ljust(32, "=")
    return head.replace(" ", "") + md5(identifier)


def data_identifier(identifier, controller):
    head = ("1%04x_%s%s" % (controller, time.strftime("%d%H%M%S"), identifier))[:32].ljust(32, "_")
    return head.replace(" ", "") + md5(identifier)


def params(text):
    out = {}
    for item in text.split("&"):
        key, _, value = item.partition("=")
        out[key] = value
    return out


def number(value):
    digits = ""
    for ch in value.strip():
        if not ch.isdigit():
            break
        digits += ch
    return int(digits) if digits else 0


def exact(sock, n):
    out = b""
    while len(out) < n:
        part = sock.recv(n - len(out))
        if not part:
            raise EOFError("closed after %d of %d bytes" % (len(out), n))
        out += part
    return out


def parse_head(head):
    """(valid, upnp, controller id, sender's pair, receiver's pair) of a 78-byte direct head."""
    if head[:1] not in (b"a", b"b", b"e", b"f", b"g", b"h"):
        return False, False, 0, 0, 0
    fields = head[1:].split(b"\0")[0].decode(errors="replace").split("_")
    if len(fields) < 3:
        return False, False, 0, 0, 0
    sender = number(fields[2]) if len(fields) >= 5 else 0
    receiver = number(fields[3]) if len(fields) >= 5 else 0
    return True, fields[0] == "1", number(fields[1]), sender, receiver


class Partner:
    def __init__(self, args):
        self.args = args
        self.identifier = args.identifier
        self.controller = args.controller_id
        self.events = queue.Queue()  # the controller's one thread: every frame and data event in turn
        self.log_lock = threading.Lock()
        self.log = open(args.log, "a", buffering=1)
        self.send_lock = threading.Lock()
        self.last_traffic = time.monotonic()
        self.settings = {}
        self.partner = {}
        self.partner_date = 0
        self.partner_ip = ""
        self.errors = {k: 0 for k in KINDS + (16,)}
        self.attempt = None  # the kind under way
        self.viewer_started = False
        self.viewer_mode = True  # the session's viewer side, started
        self.retrying, self.retries = False, 0
        self.listener = None
        self.accepting = False
        self.held = []  # sockets kept open
        self.tls_server = None
        if args.tls_pem:
            self.tls_server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls_server.load_cert_chain(args.tls_pem, password=args.pem_password)
        if args.direct in ("listen", "silent"):
            self.listener = socket.socket()
            self.listener.bind(("127.0.0.1", 0))
            self.listener.listen(4)

    def note(self, ev, **fields):
        fields.update(t=round(time.monotonic(), 3), ev=ev)
        with self.log_lock:
            self.log.write(json.dumps(fields) + "\n")

    # ---- command channel

    def connect(self):
        self.cmd = socket.create_connection(("127.0.0.1", self.args.relay_port), timeout=10)
        self.cmd.sendall(conn_flag("c", self.identifier))
        reply = exact(self.cmd, 334)
        self.cmd.settimeout(None)
        text = reply[78:].split(b"\0")[0].decode(errors="replace")
        text += "&mylocalip=" + self.cmd.getsockname()[0]
        self.note("connected", settings=text)
        self.on_settings(text)
        # The channel counts as connected only after its settings: the date, then the core.
        self.send(8048, PROTOCOL_DATE, "")
        self.send(8035, 2, self.settings["mylocalip"])
        threading.Thread(target=self.read_frames, daemon=True).start()
        threading.Thread(target=self.keep_alive, daemon=True).start()

    def send(self, ident, param, text):
        data = text.encode()
        with self.send_lock:
            self.cmd.sendall(struct.pack("!HHHI", len(data), 0, ident, param & 0xFFFFFFFF) + data)
            self.last_traffic = time.monotonic()
        self.note("sent", id=ident, param=param, text=text)

    def keep_alive(self):
        while True:
            time.sleep(1)
            if time.monotonic() - self.last_traffic >= 20:
                self.send(7999, 0, "")

    def read_frames(self):
        try:
            while True:
                length, _, ident, param = struct.unpack("!HHHI", exact(self.cmd, 10))
                text = exact(self.cmd, length).decode(errors="replace")
                self.last_traffic = time.monotonic()
                if ident == 7999 and not text:
                    continue
                self.events.put(("frame", ident, param, text))
        except (EOFError, OSError) as e:
            self.events.put(("closed", str(e)))

    def on_settings(self, text):
        p = params(text)
        self.settings = {"mypublicip": p.get("b", ""), "partnerpublicip": p.get("a", ""),
                         "mylocalip": p.get("mylocalip", ""), "forbiddirect": p.get("c") == "1",
                         "forbidupnp": p.get("d") == "1", "enablereconnect": p.get("h") == "1",
                         "reconnecttimes": number(p.get("i", "")), "reconnectinterval": number(p.get("j", ""))}
        port = self.listener.getsockname()[1] if self.listener else 0
        s = self.settings
        can_try = port != 0 and (s["mypublicip"] == s["partnerpublicip"] or s["mypublicip"] == s["mylocalip"])
        direct = 0 if s["forbiddirect"] or port == 0 else int(can_try)
        self.send(8038, 0, "partnerlocalport=%d&partnerpublicport=0&partneridentityid=%d&partnersupportupnp=0"
                  "&partnersupportdirect=%d&partnerlocalssl=%d&partnerfileport=0"
                  % (port, self.controller, direct, 1 if self.listener and self.tls_server else 0))

    # ---- the controller's thread

    def run(self):
        while True:
            item = self.events.get()
            if item[0] == "closed":
                self.note("command channel closed", why=item[1])
                return
            if item[0] == "frame":
                self.on_frame(*item[1:])
            elif item[0] == "direct_result":
                self.on_direct_result(*item[1:])
            elif item[0] == "established":
                self.on_established(*item[1:])
            elif item[0] == "dropped":
                self.on_dropped()
            elif item[0] == "reconnect":
                self.reconnect()

    def on_frame(self, ident, param, text):
        self.note("received", id=ident, param=param, text=text)
        if ident == 8048:
            self.partner_date = param
        elif ident == 8035:
            self.partner_ip = text
            self.build_data_channel()
        elif ident == 7996:
            self.build_data_channel()
        elif ident == 8038:
            p = params(text)
            self.partner = {k: number(p.get(k, "")) for k in ("partnerlocalport", "partnerpublicport",
                                                              "partneridentityid", "partnersupportupnp",
                                                              "partnersupportdirect", "partnerfileport",
                                                              "partnerlocalssl")}
        elif ident == 8041:
            p = params(text)
            self.on_direct_result(False, p.get("forconn") == "1", p.get("forupnp") == "1")
        elif ident == 8042:
            self.events.put(("established", "direct"))
        elif ident in (8006, 8021):
            # The partner's screen server stopped: so does this side's viewer (the partner hears of it), and the
            # session's remote part ends here too.
            if self.viewer_mode:
                self.send(8005, 0, "")
            self.viewer_mode = self.viewer_started = False

    def build_data_channel(self):
        s, p = self.settings, self.partner
        local = not s["forbiddirect"]
        upnp = not s["forbidupnp"]
        allowed = lambda kind: self.errors[kind] < 15
        if local and allowed(1) and self.listener and (s["mypublicip"] == s["partnerpublicip"] or
                                                       s["mypublicip"] == s["mylocalip"]):
            return self.build_direct(1)
        if local and p.get("partnersupportdirect") == 1 and allowed(2):
            return self.build_direct(2)
        if upnp and p.get("partnersupportupnp") == 1 and allowed(8):
            return self.build_direct(8)
        self.attempt = None
        name = data_identifier(self.identifier, self.controller)
        text = ("identifier=%s&my_pairid=1&partner_pairid=1" % name) if self.partner_date >= PROTOCOL_DATE else name
        self.send(7998, 0, text)
        threading.Thread(target=self.relayed, args=(name,), daemon=True).start()

    def build_direct(self, kind):
        self.attempt = kind
        self.note("attempt", kind=kind)
        if kind == 1:
            port = self.listener.getsockname()[1]
            if not self.accepting:
                self.accepting = True
                threading.Thread(target=self.accept_direct, daemon=True).start()
            self.send(8039, 1, "partnerlocalport=%d&partneridentityid=%d&partnerlocalssl=%d&my_pairid=1"
                      "&partner_pairid=1" % (port, self.controller, 1 if self.tls_server else 0))
            return
        upnp = kind == 8
        ip = self.settings["partnerpublicip"] if upnp else self.partner_ip
        port = self.partner["partnerpublicport" if upnp else "partnerlocalport"]
        threading.Thread(target=self.connect_direct, args=(kind, ip, port), daemon=True).start()
        self.send(8040 if upnp else 8039, 0, "")

    def my_head(self, upnp, mine, theirs):
        return conn_flag("a", direct_identifier(upnp, mine, theirs, self.identifier,
                                                self.partner.get("partneridentityid", 0)))

    def accept_direct(self):
        # The listener accepts every connection, as a service's does: one that brings no valid head is closed.
        while True:
            try:
                conn, peer = self.listener.accept()
            except OSError:
                return
            self.note("accepted", peer="%s:%d" % peer)
            if self.args.direct == "silent":
                self.held.append(conn)  # accepts, then says nothing
                continue
            threading.Thread(target=self.take_direct, args=(conn,), daemon=True).start()

    def take_direct(self, conn):
        try:
            conn.settimeout(20)
            if self.tls_server:
                conn = self.tls_server.wrap_socket(conn, server_side=True)
            head = exact(conn, 78)
            valid, upnp, controller, sender, receiver = parse_head(head)
            self.note("head", bytes=len(head), valid=valid, controller=controller)
            if not valid or controller != self.controller:
                conn.close()
                return
            self.link = conn  # the partner's 8042 may come as soon as the answer is out
            conn.sendall(self.my_head(upnp, receiver or 1, sender or 1))
            conn.settimeout(None)
        except (OSError, EOFError) as e:
            self.note("accepted link failed", why=str(e))
            conn.close()
            return
        self.note("direct_up", kind=1)
        self.events.put(("direct_result", True, False, False))

    def connect_direct(self, kind, ip, port):
        try:
            conn = socket.create_connection((ip, port), timeout=0.2)
            conn.settimeout(20)
            if self.partner.get("partnerlocalssl") == 1:
                client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                client.check_hostname = False  # the chain is checked, as a service's direct link does
                client.load_verify_locations(self.args.cafile)
                conn = client.wrap_socket(conn)
            conn.sendall(self.my_head(kind == 8, 1, 1))
            answer = exact(conn, 78)
            valid, _, controller, _, _ = parse_head(answer)
            self.note("head", bytes=len(answer), valid=valid, controller=controller)
            if not valid or controller != self.controller:
                conn.close()
                raise EOFError("answer refused")
            conn.settimeout(None)
        except (OSError, EOFError) as e:
            self.note("connect failed", why=str(e))
            self.events.put(("direct_result", False, True, kind == 8))
            return
        self.link = conn
        self.note("direct_up", kind=kind)
        self.events.put(("direct_result", True, True, kind == 8))

    def on_direct_result(self, success, for_connect, for_upnp):
        kind = (8 if for_upnp else 2) if for_connect else (4 if for_upnp else 1)
        if kind != self.attempt:
            self.note("result of no attempt under way", kind=kind, success=success)
            return
        self.note("direct_result", kind=kind, success=success)
        self.attempt = None
        if not success:
            self.errors[kind] = 1000
            return self.build_data_channel()
        if for_connect:
            # The connecting side's handshake is done (its 2007): the partner hears of it, the viewer starts.
            self.send(8042, 0, "my_pairid=1&partner_pairid=1")
            self.events.put(("established", "direct"))

    def relayed(self, name):
        try:
            conn = socket.create_connection(("127.0.0.1", self.args.relay_port), timeout=10)
            conn.sendall(conn_flag("e", name))
            exact(conn, 78)
            conn.settimeout(None)
        except (OSError, EOFError) as e:
            self.note("relayed connection failed", why=str(e))
            return
        self.link = conn
        self.note("relayed_up")
        self.events.put(("established", "transfer"))

    # ---- reconnection of the main channel (the supporter drives it)

    def on_dropped(self):
        self.viewer_started = False
        if not self.viewer_mode or not self.settings["enablereconnect"]:
            return
        if not self.retrying:
            self.retrying, self.retries = True, 0
        delay = self.settings["reconnectinterval"] / 1000.0
        threading.Timer(delay, lambda: self.events.put(("reconnect",))).start()

    def reconnect(self):
        if not self.viewer_mode or not self.retrying or self.retries >= self.settings["reconnecttimes"]:
            self.note("reconnect", attempt=None)
            return
        self.retries += 1
        self.note("reconnect", attempt=self.retries)
        self.send(7997, 0, "")  # ready again; the partner's 7996 opens the channel anew

    # ---- the viewer behind the service

    def on_established(self, path):
        if self.viewer_started or not self.viewer_mode:
            return
        self.viewer_started = True
        # The viewer connects to the channel's local half: both halves are ready, which ends a reconnection.
        self.retrying = False
        self.note("channel", path=path)
        self.send(8044, 1, "")
        threading.Thread(target=self.view, daemon=True).start()

    def view(self):
        conn = self.link
        try:
            conn.settimeout(30)
            try:
                greeting = exact(conn, 12)
            except (OSError, EOFError) as e:
                self.note("viewer failed", why=str(e))
                self.events.put(("dropped",))  # the main channel's remote half ended
                return
            conn.sendall(b"RFB 003.008\n")
            types = exact(conn, exact(conn, 1)[0])
            if 1 not in types:
                self.note("viewer", greeting=greeting.decode(errors="replace"), types=types.hex(), ok=False)
                return
            conn.sendall(b"\x01")
            result = exact(conn, 4)
            conn.sendall(b"ping-over-the-link")
            echo = exact(conn, len(b"ping-over-the-link"))
            self.note("viewer", greeting=greeting.decode(errors="replace").strip(), types=types.hex(),
                      result=result.hex(), echo=echo.decode(errors="replace"))
            conn.settimeout(None)
            self.held.append(conn)
        except (OSError, EOFError) as e:
            self.note("viewer failed", why=str(e))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay-port", type=int, required=True)
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--direct", choices=("listen", "silent", "connect"), default="connect")
    parser.add_argument("--controller-id", type=int, default=7)
    parser.add_argument("--tls-pem")
    parser.add_argument("--pem-password")
    parser.add_argument("--cafile")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    partner = Partner(args)
    partner.connect()
    print("ready", flush=True)
    partner.run()


if __name__ == "__main__":
    sys.exit(main())
