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
import socket
import struct
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_e2e_test as base  # noqa: E402

from session_e2e_test import wait_for  # noqa: E402

COMMON_OPEN, COMMON_ANSWER = 8046, 8047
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


if __name__ == "__main__":
    (base.LANTERND, base.RELAY, base.SCREENHOST, base.PEERGLASS, base.SERVERSET, base.WORKDIR,
     base.UPLOAD) = (os.path.abspath(a) for a in sys.argv[1:8])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[8:], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
