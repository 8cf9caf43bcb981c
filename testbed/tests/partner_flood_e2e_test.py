#!/usr/bin/python3
"""End-to-end test of a hostile partner that floods a serving side with requests for pairs and writes line breaks
into its relay texts, beside the requests an entitled partner makes.

    partner_flood_e2e_test.py LANTERND RELAY_STANDIN SCREENHOST_STANDIN PEERGLASS_STANDIN SERVERSET_INI WORKDIR
                              UPLOAD_STANDIN [unittest arguments]

The fixture is that of session_e2e_test.py. The serving side is the real service ("other"), started by its
front-end as the side that serves files; the partner is this script, speaking the command channel to the relay
stand-in itself: the 78-byte head of the driver side, the 334-byte reply, then frames of a 10-byte header (length,
reserved, id, lParam; network order) and the text.
"""

import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_e2e_test as base  # noqa: E402

from session_e2e_test import wait_for  # noqa: E402

COMMON_OPEN, COMMON_ANSWER = 8046, 8047
NOTICE_LOCAL_FAILED = 11
FORGED = "[Info ][00:00:00.000000][0x0000000000000001][]:forged| msg=written by the partner|"


def sanitized(program):
    """True for a build with AddressSanitizer, whose quarantine keeps freed memory resident."""
    out = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    return "libasan" in out


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class HostilePartner:
    """The driver side's command channel of a session, played by hand."""

    def __init__(self, port, identifier):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        head = ("c" + identifier.ljust(64)[:64] + "==800000000==").encode()
        assert len(head) == 78
        self.sock.sendall(head)
        reply = b""
        while len(reply) < 334:
            part = self.sock.recv(334 - len(reply))
            if not part:
                raise OSError("the relay closed before its reply")
            reply += part
        self.sock.settimeout(None)
        self.frames = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _exact(self, n):
        out = b""
        while len(out) < n:
            part = self.sock.recv(n - len(out))
            if not part:
                raise EOFError()
            out += part
        return out

    def _read(self):
        try:
            while True:
                length, _, ident, param = struct.unpack("!HHHI", self._exact(10))
                text = self._exact(length).decode(errors="replace")
                with self.lock:
                    self.frames.append((ident, param, text))
        except (EOFError, OSError):
            return

    def answers(self):
        with self.lock:
            return [f for f in self.frames if f[0] == COMMON_ANSWER]

    @staticmethod
    def frame(ident, text, param=0):
        data = text.encode()
        return struct.pack("!HHHI", len(data), 0, ident, param) + data

    def send(self, blob):
        self.sock.sendall(blob)

    def close(self):
        self.sock.close()


class SparePairFlood(base.SessionCase):
    """The partner asks for 20,000 spare pairs in a burst and puts a forged log line into its texts: the serving
    side answers the first ones up to its cap and refuses the rest, its memory and its log stay small, and the
    forged line never stands as a line of its log. A request within the cap is answered as before."""

    extra_ini = "partner_pairs_max=16\n"

    def test_flood_is_capped_and_forged_lines_stay_inside_one_record(self):
        got = self.other.invoke(cmdType=0x2 | 0x800, identifier=self.ident, serverAddr="127.0.0.1",
                                serverPort=self.relay.port, asDriver=0, isViewer=0)
        self.assertEqual(got, {0x2: 0, 0x800: 0})
        self.other.notice(self.ident, base.NOTICE_CONNECTED)
        partner = HostilePartner(self.relay.port, self.ident)
        self.addCleanup(partner.close)

        # The entitled requests first: answered.
        partner.send(partner.frame(COMMON_OPEN, "dstport=0&partner_pairid=1&spare=1"))
        self.assertTrue(wait_for(lambda: partner.answers(), 10), self.other.log_tail())
        self.assertIn("my_pairid=1&", partner.answers()[0][2])

        log_before = len(self.other.log_tail(10 ** 8))
        rss_before = rss_kib(self.other.proc.pid)
        flood = b"".join(partner.frame(COMMON_OPEN, "dstport=0&partner_pairid=%d&spare=1" % (100 + i))
                         for i in range(20000))
        flood += partner.frame(COMMON_OPEN, "dstport=0&partner_pairid=7&spare=1\n" + FORGED)
        flood += partner.frame(8035, "10.0.0.9\r\n" + FORGED)  # the partner's local address, logged
        partner.send(flood)
        marker = "partner_pairid=99999"
        partner.send(partner.frame(8041, "forupnp=0&forconn=1&my_pairid=1&" + marker))
        self.assertTrue(wait_for(lambda: marker in self.other.log_tail(10 ** 8)[log_before:], 60),
                        self.other.log_tail())

        # Sixteen pairs in all, the first one's included; nothing more was answered.
        self.assertTrue(wait_for(lambda: len(partner.answers()) == 16, 10), len(partner.answers()))
        log = self.other.log_tail(10 ** 8)
        grown = log[log_before:]
        self.assertEqual(len(partner.answers()), 16)
        self.assertIn("the partner's pairs are at their limit, refused", grown)
        self.assertLess(grown.count("the partner's pairs are at their limit"), 5)
        self.assertLess(len(grown), 200 * 1024, "the log grew by %d bytes" % len(grown))
        # Under AddressSanitizer the frames' freed buffers stay resident in its quarantine: the pairs and the log
        # above are the proof there.
        if not sanitized(base.LANTERND):
            self.assertLess(rss_kib(self.other.proc.pid) - rss_before, 20 * 1024)
        # The forged line is inside a record of the service, escaped, never a line of its own.
        self.assertIn("10.0.0.9\\r\\n[Info ][00:00:00.000000]", grown)
        for line in log.splitlines():
            self.assertFalse(line.startswith("[Info ][00:00:00.000000]"), line)
        self.assertTrue(self.other.proc.poll() is None)


def ports_announced(relay, since=0):
    """The direct and FTP ports of the newest 8038 that left the serving side ('d>c'), or None."""
    for e in reversed(relay.events("frame")[since:]):
        if e.get("id") == 8038 and e.get("dir") == "d>c":
            text = e.get("text", "")
            direct = re.search(r"partnerlocalport=(\d+)", text)
            ftp = re.search(r"partnerfileport=(\d+)", text)
            if direct and ftp and int(ftp.group(1)) > 0:
                return int(direct.group(1)), int(ftp.group(1))
    return None


def churn(port, count, payload=b""):
    """Opens count connections to 127.0.0.1:port, writes payload on each and closes it; returns how many it made."""
    made = 0
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            if payload:
                s.sendall(payload)
            s.close()
            made += 1
        except OSError:
            pass
    return made


class LogFlood(base.PrivateLoopback, base.SessionCase):
    """Floods from outside cannot fill a serving side's log: 2,000 frames of 16,000 bytes, 20,000 presence probes,
    20,000 bad heads to the direct listener and 20,000 connections to the FTP port (a quarter of each under the
    sanitizer), each from a process that the service did not start, grow the log by less than 1 MB each; the service goes on meanwhile. 500 frames 8030 (the
    partner's client failed) raise one notice 11. On a loopback of its own where it can (root), so that the ports
    its floods leave lingering narrow no other test's choice."""

    LIMIT = 1024 * 1024

    def setUp(self):
        super().setUp()
        self.direct(self.other, False)
        got = self.other.invoke(cmdType=0x2 | 0x800, identifier=self.ident, serverAddr="127.0.0.1",
                                serverPort=self.relay.port, asDriver=0, isViewer=0)
        self.assertEqual(got, {0x2: 0, 0x800: 0})
        self.other.notice(self.ident, base.NOTICE_CONNECTED)
        self.ports = wait_for(lambda: ports_announced(self.relay), 10)
        self.assertTrue(self.ports, self.relay.events("frame"))
        self.partner = HostilePartner(self.relay.port, self.ident)
        self.addCleanup(self.partner.close)
        self.marks = 0

    def log_size(self):
        return len(self.other.log_tail(10 ** 9))

    def settled(self, marker_frame=True):
        """Waits until the service has handled what came before: its answer to a marker probe comes back (frames,
        which the service handles in order), or its log stops growing (connections)."""
        if marker_frame:
            self.marks += 1
            marker = 900000 + self.marks
            self.partner.send(self.partner.frame(8031, "", marker))
            answered = lambda: [f for f in self.partner.frames if f[0] == 8032 and f[1] == marker]
            self.assertTrue(wait_for(answered, 60), self.other.log_tail())
            return
        last = [-1, time.monotonic()]

        def still():
            size = self.log_size()
            if size != last[0]:
                last[0], last[1] = size, time.monotonic()
            return time.monotonic() - last[1] >= 1.0
        self.assertTrue(wait_for(still, 60))

    def grown_by(self, flood, marker_frame=True):
        before = self.log_size()
        flood()
        self.settled(marker_frame)
        return self.log_size() - before

    def test_floods_grow_the_log_by_less_than_a_megabyte(self):
        direct_port, ftp_port = self.ports
        big = "x" * 16000
        # Under AddressSanitizer the service handles a connection many times slower: a quarter of each flood there.
        n = 5000 if sanitized(base.LANTERND) else 20000
        floods = [
            ("%d presence probes" % n, lambda: self.partner.send(b"".join(
                self.partner.frame(8031, "", 1 + i) for i in range(n))), True),
            ("%d frames of 16000 bytes" % (n // 10), lambda: self.partner.send(b"".join(
                self.partner.frame(8035 if i % 2 else 8099, ("%05d" % i) + big) for i in range(n // 10))), True),
            ("%d bad direct heads" % n, lambda: self.assertGreater(churn(direct_port, n, b"z" * 78), n * 0.95),
             False),
            ("%d connections to the FTP port" % n, lambda: self.assertGreater(churn(ftp_port, n), n * 0.95), False),
        ]
        sizes = {}
        for name, flood, by_frame in floods:
            with self.subTest(flood=name):
                sizes[name] = self.grown_by(flood, by_frame)
                self.assertLess(sizes[name], self.LIMIT, "%s: the log grew by %d bytes" % (name, sizes[name]))
        print("log growth: %s" % ", ".join("%s %d bytes" % kv for kv in sizes.items()), flush=True)
        # The partner's probes were answered all the same; the service goes on.
        self.assertTrue(wait_for(lambda: len([f for f in self.partner.frames if f[0] == 8032 and f[1] < 900000]) ==
                                 n, 20), len([f for f in self.partner.frames if f[0] == 8032]))
        self.assertTrue(self.other.proc.poll() is None)
        self.assertIn(0x40, self.other.invoke(cmdType=0x40, identifier=self.ident))

    def test_repeated_8030_raise_one_notice(self):
        self.partner.send(b"".join(self.partner.frame(8030, "") for _ in range(500)))
        self.settled()
        self.other.notice(self.ident, NOTICE_LOCAL_FAILED)
        self.assertEqual(self.other.codes(self.ident).count(NOTICE_LOCAL_FAILED), 1, self.other.codes(self.ident))


if __name__ == "__main__":
    (base.LANTERND, base.RELAY, base.SCREENHOST, base.PEERGLASS, base.SERVERSET, base.WORKDIR,
     base.UPLOAD) = (os.path.abspath(a) for a in sys.argv[1:8])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[8:], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
