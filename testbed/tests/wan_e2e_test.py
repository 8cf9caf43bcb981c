#!/usr/bin/python3
"""End-to-end tests of sessions over a shaped link: two lanternd services and the relay stand-in, each in a network
namespace of its own, joined through the link emulator of testbed/wan (delay, loss, a link that goes down).

    wan_e2e_test.py LANTERND RELAY_STANDIN SCREENHOST_STANDIN PEERGLASS_STANDIN CARGOHOLD_STANDIN SERVERSET_INI
                    WORKDIR WANWIRE [unittest arguments]

The services are the ones of session_e2e_test.py, started inside their namespaces; the test reaches each one's
control endpoint (on 127.0.0.1 of that namespace) from a thread that entered it. Needs root and network namespaces;
skips cleanly without them.
"""

import atexit
import filecmp
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "wan"))
import session_e2e_test as base  # noqa: E402
import file_transfer_e2e_test as transfer  # noqa: E402
import wanlink  # noqa: E402

from session_e2e_test import read, wait_for  # noqa: E402

CARGOHOLD = WANWIRE = None
# What a test runs, ended at exit too: a run stopped by a signal leaves no namespace or service behind.
_running = []


@atexit.register
def _end_all():
    for stop in reversed(_running):
        try:
            stop()
        except Exception:
            pass
NOTICE_RECONNECTING = 8
NOTICE_TRANSFER_FAILED = 13
RELAY_DEADLINE_MS = 4000


class NsService(base.Service):
    """A service of session_e2e_test.py started inside one namespace of the link."""

    def __init__(self, link, side, *args, **kw):
        self.link, self.side = link, side
        super().__init__(*args, **kw)

    def start(self):
        starts = read(self.out).count("serverstart success.")
        with open(self.out, "a") as out:
            self.proc = self.link.popen(self.side, [self.exe, '{"cmdType":-1, "authKey":""}'], cwd=self.path,
                                        env=self.env, stdout=out, stderr=subprocess.STDOUT)
        if not wait_for(lambda: read(self.out).count("serverstart success.") > starts or
                        self.proc.poll() is not None, 10) or self.proc.poll() is not None:
            self.stop()
            raise AssertionError("lanternd %s did not start:\n%s" % (self.name, read(self.out)))
        port = int(re.findall(r"Started on port .*?(\d+)\s*$", read(self.out), re.M)[-1])
        self.control = self.link.in_ns(self.side, lambda: base.Control(port))
        assert wait_for(lambda: "0,welcome!" in self.control.frames, 5), self.control.frames


class NsRelay(base.Relay):
    """The relay stand-in in the relay's namespace, with a deadline on command channels whose link is dead."""

    def __init__(self, link, folder, notice):
        self.log = os.path.join(folder, "relay-log.jsonl")
        self.out = os.path.join(folder, "relay-out.txt")
        sessions = os.path.join(folder, "relay-sessions")
        with open(sessions, "w") as f:
            f.write("* %s\n" % notice)
        with open(self.out, "w") as out:
            self.proc = link.popen("rly", [base.RELAY, "--port", "0", "--log", self.log, "--sessions", sessions,
                                           "--deadline-ms", str(RELAY_DEADLINE_MS)],
                                   stdout=out, stderr=subprocess.STDOUT)
        assert wait_for(lambda: "ready" in read(self.out), 10), read(self.out)
        self.port = int(read(self.out).split("port=")[1].split()[0])
        link.forward_relay(self.port)


class WanCase(unittest.TestCase):
    """Fixture: the link (per emulator one-way delay DELAY ms, so a round trip of 4 x DELAY between the sides), the
    relay, the supporter (viewer side, driver) and the other side, with the client stand-in beside both services."""

    DELAY = 5
    RECONNECT = "h=1&i=30&j=1000"  # the relay's reconnect settings: up to 30 attempts, 1 s apart
    supporter_env = {"PEERGLASS_STANDIN": "rfb"}
    other_env = {"SCREENHOST_STANDIN": "echo"}

    def setUp(self):
        why = wanlink.namespaces_usable()
        if why:
            self.skipTest(why)
        os.makedirs(base.WORKDIR, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="wan-e2e-", dir=base.WORKDIR)
        self.addCleanup(lambda: os.environ.get("SESSION_E2E_KEEP") or shutil.rmtree(self.root, ignore_errors=True))
        self.link = wanlink.WanLink("e%d" % (os.getpid() % 100000), 100 + os.getpid() % 100, 0, WANWIRE, self.root)
        self.link.up()
        self.addCleanup(self.link.down)
        _running.append(self.link.down)
        self.link.shape(delay=self.DELAY)
        # Local-network path only: the public addresses of the notice are the relay's, UPnP is forbidden.
        notice = "b=%s&a=%s&d=1&c=0&e=0&f=0&%s&g=1&k=0" % (self.link.relay_ip, self.link.relay_ip, self.RECONNECT)
        self.relay = NsRelay(self.link, self.root, notice)
        self.addCleanup(self.relay.stop)
        _running.append(self.relay.stop)
        self.services = []
        self.addCleanup(self.stop_services)
        self.scratch = os.path.join(self.root, "client-files")
        os.makedirs(self.scratch)
        client_env = dict(CARGOHOLD_STANDIN_SCRIPT=os.path.join(self.scratch, "script.txt"),
                          CARGOHOLD_STANDIN_REPORT=os.path.join(self.scratch, "report.txt"))
        self.supporter = self.service("supporter", "sup", dict(self.supporter_env, **client_env))
        self.other = self.service("other", "oth", self.other_env)
        self.client_name = transfer.transfer_name()
        for s in self.services:
            target = os.path.join(s.program_dir, self.client_name)
            shutil.copy2(CARGOHOLD, target)
            os.chmod(target, 0o755)
        self.ident = "wan-%s" % self._testMethodName[5:20]

    def service(self, name, side, env):
        s = NsService(self.link, side, self.root, name, env)
        self.services.append(s)
        _running.append(s.stop)
        return s

    def stop_services(self):
        for s in self.services:
            s.stop()
        leftovers = {s.name: s.started() for s in self.services if not wait_for(lambda: not s.started(), 5)}
        self.assertEqual(leftovers, {}, "processes left after the services ended")

    def relay_members(self, asDriver):
        return dict(serverAddr=self.link.relay_ip, serverPort=self.relay.port, asDriver=asDriver)

    def start_remote(self):
        self.assertEqual(self.other.invoke(cmdType=0x2 | 0x8, identifier=self.ident, isViewer=0,
                                           **self.relay_members(0)), {0x2: 0, 0x8: 0})
        self.assertEqual(self.supporter.invoke(cmdType=0x2 | 0x8, identifier=self.ident, isViewer=1, isControl=1,
                                               quality=1, **self.relay_members(1)), {0x2: 0, 0x8: 0})
        self.supporter.notice(self.ident, base.NOTICE_VIEWER_OK, 30)
        self.other.notice(self.ident, base.NOTICE_REMOTE_OK, 30)

    def start_transfer(self, speed_limit=None):
        """The serving side connects, then the supporter asks for the client (with a speed limit in KiB/s, set in
        the same invoke, before the client starts)."""
        self.assertEqual(self.other.invoke(cmdType=0x2 | 0x800, identifier=self.ident, isViewer=0,
                                           **self.relay_members(0)), {0x2: 0, 0x800: 0})
        extra, bits = {}, 0x2 | 0x800
        if speed_limit:
            extra, bits = dict(paramFlag=9, paramValue=str(speed_limit)), bits | 0x20
        got = self.supporter.invoke(cmdType=bits, identifier=self.ident, isViewer=1, **extra, **self.relay_members(1))
        self.assertEqual(got, {b: 0 for b in (0x2, 0x800, 0x20) if bits & b})

    def script(self, lines):
        with open(os.path.join(self.scratch, "script.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def report(self):
        return read(os.path.join(self.scratch, "report.txt"))

    def wait_client_done(self, timeout):
        if not wait_for(lambda: "standin-done rc=" in self.report(), timeout):
            self.fail("the client did not finish:\n%s\n--- supporter log\n%s\n--- other log\n%s" %
                      (self.report()[-4000:], self.supporter.log_tail(), self.other.log_tail()))
        return self.report()

    def count(self, service, code):
        return service.codes(self.ident).count(code)


class LinkOutage(WanCase):
    """The supporter's link drops everything for 15 s in the middle of a relayed remote-control session."""

    def test_outage_is_reported_on_both_sides_and_the_session_recovers(self):
        self.start_remote()
        self.link.set_down(True)
        went_down = time.monotonic()
        # Both sides are told while the link is still down: the supporter within 5 s by its system, which ends
        # the command channel once the relay's system answers no probe; the other side by the relay, whose own
        # system takes the supporter's channel for dead, and says so.
        self.supporter.notice(self.ident, NOTICE_RECONNECTING, 13)
        noticed = time.monotonic() - went_down
        self.assertLess(noticed, 5, "the supporter's notice 8 came %.1f s after the drop" % noticed)
        self.other.notice(self.ident, NOTICE_RECONNECTING, 13)
        noticed = time.monotonic() - went_down
        self.assertLess(noticed, 15, "notice 8 came only after the link was back")
        self.assertNotIn(base.NOTICE_DISCONNECTED, self.supporter.codes(self.ident))
        self.assertNotIn(base.NOTICE_DISCONNECTED, self.other.codes(self.ident))
        self.assertTrue(wait_for(lambda: time.monotonic() - went_down >= 15, 16))
        self.link.set_down(False)
        # The reconnection brings the session back: each side's success notice a second time.
        self.assertTrue(wait_for(lambda: self.count(self.supporter, base.NOTICE_VIEWER_OK) >= 2, 60),
                        (self.supporter.codes(self.ident), self.supporter.log_tail()))
        self.assertTrue(wait_for(lambda: self.count(self.other, base.NOTICE_REMOTE_OK) >= 2, 30),
                        (self.other.codes(self.ident), self.other.log_tail()))
        self.assertTrue(any(e.get("reason") == "deadline" for e in self.relay.events("close")),
                        self.relay.events("close"))
        self.assertNotIn(base.NOTICE_DISCONNECTED, self.supporter.codes(self.ident))
        self.assertNotIn(base.NOTICE_DISCONNECTED, self.other.codes(self.ident))


class OutageDuringTransfer(WanCase):
    """The supporter's link goes down for 10 s while the client downloads through the relay, its speed limited so
    that the download spans the outage: the download completes intact and the client is not stopped, although
    both front-ends are told that the session reconnects."""

    def test_download_survives_a_short_outage(self):
        self.download_through_outage()

    def test_direct_download_survives_a_short_outage(self):
        # The partner's side still hears the relay while the supporter's link is out: its data channel waits
        # for the relay's report and the partner's return instead of giving the direct link up.
        for s in (self.supporter, self.other):
            got = s.invoke(cmdType=0x20 | 0x200, identifier=self.ident, paramFlag=3, paramValue="1", isSSL=0)
            self.assertEqual(got, {0x20: 0, 0x200: 0}, s.name)
        self.download_through_outage()

    def download_through_outage(self):
        name = "through the outage.bin"
        transfer.make_file(os.path.join(self.other.path, name), 8 << 20)  # about 20 s at 400 KiB/s
        self.script(['get "/%s" "%s"' % (name, os.path.join(self.scratch, name))])
        self.start_transfer(speed_limit=400)
        local = os.path.join(self.scratch, name)
        self.assertTrue(wait_for(lambda: "Status: Starting " in self.report(), 30), self.report())
        time.sleep(2)  # the link goes down 2 s into the download
        self.link.set_down(True)
        went_down = time.monotonic()
        for s in (self.supporter, self.other):
            s.notice(self.ident, NOTICE_RECONNECTING, 9)
        self.assertTrue(self.supporter.program(self.client_name), self.supporter.started())
        time.sleep(max(0.0, went_down + 10 - time.monotonic()))  # the outage lasts 10 s
        self.link.set_down(False)
        report = self.wait_client_done(90)
        self.assertIn("standin-done rc=0", report, report[-4000:])
        self.assertTrue(filecmp.cmp(os.path.join(self.other.path, name), local, shallow=False))
        for s in (self.supporter, self.other):
            self.assertNotIn(base.NOTICE_DISCONNECTED, s.codes(self.ident), s.name)
            # The data channels waited while the whole link was out: no transfer was given up.
            self.assertNotIn(NOTICE_TRANSFER_FAILED, s.codes(self.ident), s.name)
        # Both command channels came back.
        self.assertTrue(wait_for(lambda: self.count(self.supporter, base.NOTICE_CONNECTED) >= 2, 30),
                        self.supporter.codes(self.ident))


class LongDirectLink(WanCase):
    """A direct file transfer across a round trip of 300 ms."""

    DELAY = 75

    def test_direct_transfer_completes(self):
        for s in (self.supporter, self.other):
            got = s.invoke(cmdType=0x20 | 0x200, identifier=self.ident, paramFlag=3, paramValue="1", isSSL=0)
            self.assertEqual(got, {0x20: 0, 0x200: 0}, s.name)
        down, up = "from other.bin", "from supporter.bin"
        transfer.make_file(os.path.join(self.other.path, down), 1 << 20)
        transfer.make_file(os.path.join(self.scratch, up), 1 << 20)
        self.script(["ls /", 'get "/%s" "%s"' % (down, os.path.join(self.scratch, down)),
                     'put "%s" "/%s"' % (os.path.join(self.scratch, up), up)])
        self.start_transfer()
        report = self.wait_client_done(90)
        self.assertIn("standin-done rc=0", report, report[-4000:])
        self.assertTrue(filecmp.cmp(os.path.join(self.other.path, down), os.path.join(self.scratch, down),
                                    shallow=False))
        self.assertTrue(filecmp.cmp(os.path.join(self.scratch, up), os.path.join(self.other.path, up),
                                    shallow=False))
        # Each data connection took a spare whose direct link already stood on the serving side (a round trip
        # or more ahead), so its command was answered without waiting for a connect.
        taken = re.findall(r"UM_NOTICE_COMMON_OPEN\| dstport=\d+\| sparepairid=\d+\| remoteready=(\d)\|",
                           self.other.log_tail(1 << 24))
        self.assertGreaterEqual(len(taken), 3, "listing, download and upload each take a spare")
        self.assertEqual(taken, ["1"] * len(taken), "a spare taken before its direct link stood")


class DeadDirectLink(WanCase):
    """The direct path between the sides dies in the middle of an upload while the command channels through the
    relay stay up (the router drops what it forwards between the sides, not what goes to the relay): the data
    channels notice within seconds, both front-ends are told that the transfer failed, and no partial file stays
    on the serving side."""

    DELAY = 5

    def cut_direct_path(self, cut):
        for src, dst in ((self.link.supporter_ip, self.link.other_ip), (self.link.other_ip, self.link.supporter_ip)):
            self.link.run("rly", ["iptables", "-A" if cut else "-D", "FORWARD", "-s", src, "-d", dst, "-j", "DROP"],
                          check=cut)

    def test_upload_broken_off_is_reported_on_both_sides(self):
        for s in (self.supporter, self.other):
            got = s.invoke(cmdType=0x20 | 0x200, identifier=self.ident, paramFlag=3, paramValue="1", isSSL=0)
            self.assertEqual(got, {0x20: 0, 0x200: 0}, s.name)
        name = "cut off.bin"
        transfer.make_file(os.path.join(self.scratch, name), 8 << 20)  # about 20 s at 400 KiB/s
        self.script(['put "%s" "/%s"' % (os.path.join(self.scratch, name), name)])
        self.start_transfer(speed_limit=400)
        stored = os.path.join(self.other.path, name)
        self.assertTrue(wait_for(lambda: os.path.exists(stored) and os.path.getsize(stored) > 0, 30),
                        (self.report(), self.supporter.log_tail()))
        self.addCleanup(lambda: self.cut_direct_path(False))
        self.cut_direct_path(True)
        cut = time.monotonic()
        served = self.other.notice(self.ident, NOTICE_TRANSFER_FAILED, 15)
        client = self.supporter.notice(self.ident, NOTICE_TRANSFER_FAILED, 10)
        # The data-link limit is 8 s, checked every 0.5 s; the rest is room for a loaded machine.
        self.assertLess(time.monotonic() - cut, 11)
        self.assertEqual(served["param"], "transferfailed| side=server| direction=upload| file=/%s|" % name)
        self.assertIn("side=client", client["param"])
        self.assertTrue(wait_for(lambda: not os.path.exists(stored), 5), "the partial upload was left")
        # The command channels were never lost.
        for s in (self.supporter, self.other):
            self.assertNotIn(NOTICE_RECONNECTING, s.codes(self.ident), s.name)
            self.assertNotIn(base.NOTICE_DISCONNECTED, s.codes(self.ident), s.name)


class ClientReaped(WanCase):
    """The file-transfer client that ends by itself is reaped by the service: no zombie stays behind."""

    DELAY = 10

    def test_finished_client_leaves_no_zombie(self):
        self.script(["ls /"])
        self.start_transfer()
        report = self.wait_client_done(60)
        self.assertIn("standin-done rc=0", report, report[-4000:])

        def clients():
            return [(pid, state) for pid, name, state in base.children_of(self.supporter.proc.pid)
                    if name.startswith(self.client_name[:15])]
        self.assertTrue(wait_for(lambda: not clients(), 10), clients())
        self.assertIn("the file-transfer client ended and was reaped", self.supporter.log_tail(10 ** 7))
        # The session itself goes on.
        self.assertNotIn(base.NOTICE_DISCONNECTED, self.supporter.codes(self.ident))


if __name__ == "__main__":
    (base.LANTERND, base.RELAY, base.SCREENHOST, base.PEERGLASS, CARGOHOLD, base.SERVERSET, base.WORKDIR,
     WANWIRE) = (os.path.abspath(a) for a in sys.argv[1:9])
    transfer.CARGOHOLD = CARGOHOLD
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[9:], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
