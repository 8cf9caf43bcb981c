#!/usr/bin/python3
"""End-to-end tests of a session with a partner built without this project's additions.

    parts_partner_e2e_test.py LANTERND RELAY_STANDIN SCREENHOST_STANDIN PEERGLASS_STANDIN SERVERSET_INI WORKDIR
                              PARTS_PARTNER [unittest arguments]

The service under test ("other") is the screen-server side of a remote-control session, as in session_e2e_test.py;
the partner is testbed/parts-partner/parts_partner.py, the supporter and viewer side, speaking only the plain relay
messages (no direct key, no presence probes) and the 78-byte direct heads over the relay stand-in. The direct link
comes up both ways (the partner listens and the service connects; the service listens and the partner connects);
a partner that accepts the service's connection and then says nothing gets 8041 at the set-up limit and opens
the relayed path. With a screen program the gate refuses, the partner's reconnections (which a plain partner ends
at every ready channel) are bounded by the service's own count.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_e2e_test as base  # noqa: E402

from session_e2e_test import read, wait_for  # noqa: E402

PARTNER = None
NOTICE_CONNECTED, NOTICE_REMOTE_OK = 0, 2


class PartsPartnerCase(unittest.TestCase):
    direct_mode = "connect"  # the partner's --direct
    our_direct = True  # the service takes direct paths (parameter 3)
    our_listener = True  # the service opens its direct listener (step 0x200)
    other_env = {"SCREENHOST_STANDIN": "echo"}
    tls = False  # the direct links use TLS: the partner's listener and the service's, one certificate

    def setUp(self):
        os.makedirs(base.WORKDIR, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="parts-partner-", dir=base.WORKDIR)
        self.relay = base.Relay(self.root)
        self.addCleanup(self.relay.stop)
        self.direct_pem = base.make_direct_certificate(self.root) if self.tls else None
        self.other = base.Service(self.root, "other", self.other_env, self.direct_pem)
        self.addCleanup(self.stop_service)
        self.ident = "pp-%s" % self._testMethodName[5:25]
        if self.our_direct:
            steps = 0x20 | 0x200 if self.our_listener else 0x20
            got = self.other.invoke(cmdType=steps, identifier=self.ident, paramFlag=3, paramValue="1",
                                    isSSL=1 if self.tls else 0, pempwd=base.PEM_PASSWORD if self.tls else "")
            self.assertEqual(set(got.values()), {0}, got)
        got = self.other.invoke(cmdType=0x2 | 0x8, identifier=self.ident, serverAddr="127.0.0.1",
                                serverPort=self.relay.port, asDriver=0, isViewer=0, myName="other",
                                peerName="parts partner")
        self.assertEqual(got, {0x2: 0, 0x8: 0})
        self.other.notice(self.ident, NOTICE_CONNECTED)

    def stop_service(self):
        if hasattr(self, "partner"):
            self.partner.terminate()
            self.partner.wait(10)
        self.other.stop()
        if not wait_for(lambda: not self.other.started(), 5):
            self.fail("processes left after the service ended: %r" % self.other.started())
        if not os.environ.get("SESSION_E2E_KEEP"):
            shutil.rmtree(self.root, ignore_errors=True)

    def start_partner(self):
        self.partner_log = os.path.join(self.root, "partner.jsonl")
        out = os.path.join(self.root, "partner-out.txt")
        tls = ["--tls-pem", self.direct_pem[0], "--pem-password", base.PEM_PASSWORD, "--cafile",
               self.direct_pem[1]] if self.tls else []
        with open(out, "w") as f:
            self.partner = subprocess.Popen(["/usr/bin/python3", PARTNER, "--relay-port", str(self.relay.port),
                                             "--identifier", self.ident, "--log", self.partner_log, "--direct",
                                             self.direct_mode] + tls, stdout=f, stderr=subprocess.STDOUT)
        self.assertTrue(wait_for(lambda: "ready" in read(out), 10), read(out))

    def partner_events(self, ev=None):
        out = []
        for line in read(self.partner_log).splitlines():
            try:
                e = json.loads(line)
            except ValueError:
                continue
            if ev is None or e["ev"] == ev:
                out.append(e)
        return out

    def first(self, ev, timeout=20.0, **match):
        found = wait_for(lambda: [e for e in self.partner_events(ev)
                                  if all(e.get(k) == v for k, v in match.items())], timeout)
        self.assertTrue(found, "no partner event %s %r; events %r\n--- service log\n%s"
                        % (ev, match, self.partner_events()[-30:], self.other.log_tail()))
        return found[0]

    def assert_screen_reached(self):
        """The partner's viewer went through the screen server's handshake (security type None, offered by the
        service's gate) and got its bytes back from the echoing screen stand-in: the link carried the screen."""
        viewer = self.first("viewer", 20)
        self.assertEqual(viewer["greeting"], "RFB 003.008")
        self.assertEqual(viewer["types"], "01")
        self.assertEqual(viewer["result"], "00000000")
        self.assertEqual(viewer["echo"], "ping-over-the-link")

    def unsealed_lines(self):
        return self.other.log_tail(10 ** 7).count("the session's direct heads are unsealed")

    def check_direct(self, kind):
        self.start_partner()
        attempt = self.first("attempt", kind=kind)
        up = self.first("direct_up", kind=kind)
        self.assertLess(up["t"] - attempt["t"], 2.0, "the direct link took too long")
        notice = self.other.notice(self.ident, NOTICE_REMOTE_OK)
        self.assertEqual(notice["param"], "remotesuccess| conntype=direct| secure=%s|"
                         % ("ssl" if self.tls else "plain"))
        self.assert_screen_reached()
        self.assertEqual(self.relay.events("data_join"), [])
        self.assertEqual(self.unsealed_lines(), 1)
        # Nothing failed on the way: no attempt reported failed, no reconnection.
        self.assertEqual([e for e in self.relay.events("frame") if e.get("id") == 8041], [])
        self.assertEqual([c for c in self.other.codes(self.ident) if c in (8, 9)], [])


class ItListens(PartsPartnerCase):
    direct_mode = "listen"

    def test_the_partner_listens_and_the_service_connects(self):
        self.check_direct(1)


class WeListen(PartsPartnerCase):
    direct_mode = "connect"

    def test_the_service_listens_and_the_partner_connects(self):
        self.check_direct(2)


class ItListensTls(ItListens):
    tls = True


class WeListenTls(WeListen):
    tls = True


class SilentListener(PartsPartnerCase):
    """The partner accepts the service's direct connection and says nothing. The service has no listener of its
    own, so the partner has no second direct kind: after the 8041 it takes the relay."""

    direct_mode = "silent"
    our_listener = False

    def test_a_partner_that_accepts_and_says_nothing_gets_8041_then_the_relay(self):
        self.start_partner()
        asked = self.first("sent", id=8039, param=1)
        self.first("accepted")
        failed = self.first("received", 40, id=8041)
        self.assertEqual(failed["text"], "forupnp=0&forconn=0&my_pairid=1&partner_pairid=1")
        # The set-up limit of a connection that waits for its answer: 20 s, checked every 2 s.
        waited = failed["t"] - asked["t"]
        self.assertGreaterEqual(waited, 19.5)
        self.assertLessEqual(waited, 26.0)
        self.first("relayed_up", 10)
        notice = self.other.notice(self.ident, NOTICE_REMOTE_OK, 15)
        self.assertEqual(notice["param"], "remotesuccess| conntype=transfer| secure=plain|")
        self.assertLess(time.monotonic() - failed["t"], 15.0)
        self.assert_screen_reached()
        self.assertTrue(self.relay.events("data_join"))
        self.assertEqual(len(self.partner_events("attempt")), 1)


class ScreenWithoutPassword(base.PrivateLoopback, PartsPartnerCase):
    """The service's screen program offers security type None alone and the gate refuses it; the partner drives a
    new channel after each drop and, as a plain partner, starts its count anew at each ready channel. The service
    counts each refusal as a failed start: after the relay's three reconnections it stops (8006 to the partner,
    notice 4), without notice 2, and one line of its log names the cause."""

    our_direct = False
    other_env = {"SCREENHOST_STANDIN": "echo", "SCREENHOST_STANDIN_SECURITY": "None"}
    reconnect_times = 3  # the relay stand-in's default notice: h=1&i=3&j=1000

    def test_a_refused_screen_program_stops_the_session_at_the_reconnect_limit(self):
        self.start_partner()
        self.other.notice(self.ident, base.NOTICE_STOPPED, 60)
        codes = self.other.codes(self.ident)
        self.assertNotIn(NOTICE_REMOTE_OK, codes)
        self.assertEqual(len([c for c in codes if c in (8, 9)]), self.reconnect_times, codes)
        self.assertEqual(codes[-1], base.NOTICE_STOPPED, codes)
        out = read(self.other.out)
        self.assertEqual(out.count("screenhost-standin: listening"), self.reconnect_times + 1, out)
        failed = [line for line in self.other.log_tail(10 ** 7).splitlines()
                  if "start screenhost failed.| cause=" in line]
        self.assertEqual(len(failed), 1, failed)
        self.assertIn("no VNC authentication offered", failed[0])
        self.assertIn("attempts=%d|" % (self.reconnect_times + 1), failed[0])
        self.first("received", 10, id=8006)
        self.first("sent", 10, id=8005)
        self.assertEqual(len([e for e in self.partner_events("sent") if e["id"] == 7997]), self.reconnect_times)
        # The stop ends it: no further channel is asked for.
        self.assertEqual(self.other.invoke(cmdType=0x40, identifier=self.ident)[0x40], 200000)


if __name__ == "__main__":
    (base.LANTERND, base.RELAY, base.SCREENHOST, base.PEERGLASS, base.SERVERSET, base.WORKDIR, PARTNER) = (
        os.path.abspath(a) for a in sys.argv[1:8])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[8:], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
