#!/usr/bin/python3
"""End-to-end tests of file transfer through a session, and of a session's inactivity limit.

    file_transfer_e2e_test.py LANTERND RELAY_STANDIN SCREENHOST_STANDIN PEERGLASS_STANDIN CARGOHOLD_STANDIN
                              SERVERSET_INI WORKDIR [unittest arguments]

Two lanternd services in private folders (the helpers of session_e2e_test.py) and the relay stand-in; the client
stand-in (the real client engine) is copied beside each service under the name "transfername" gives. The
supporter (driver) side browses the files of the other side: it starts the client, whose every connection goes to
the service's 127.0.0.1 listener and through the session's data channels into the other side's embedded FTP
server, whose root is that service's HOME. The client runs the commands of a script and reports into a file.
"""

import configparser
import filecmp
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_e2e_test as base  # noqa: E402

from session_e2e_test import read, wait_for  # noqa: E402

CARGOHOLD = None
NOTICE_LOCAL_FAILED, NOTICE_TIMEOUT, NOTICE_TRANSFER_FAILED = 11, 12, 13
SIZES = (0, 1, 1 << 20, 100 << 20)


def transfer_name():
    ini = configparser.ConfigParser(inline_comment_prefixes=(";",))
    ini.read(base.SERVERSET)
    return ini["set"].get("transfername", "tolvincargohold")


def make_file(path, size):
    """A file of the size whose bytes depend on its name, so that swapped or shifted contents show."""
    seed = hashlib.sha256(os.path.basename(path).encode()).digest()
    block = (seed * (65536 // len(seed) + 1))[:65536]
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)


class TransferCase(base.SessionCase):
    """The fixture of the session tests, with the client stand-in beside both services and a script for it."""

    supporter_env = {}
    other_env = {}
    SIZE = 256 << 20  # of the download that a killed side breaks off: far more than every socket buffer holds

    def setUp(self):
        self.scratch = None
        super().setUp()
        self.client_name = transfer_name()
        for s in self.services:
            target = os.path.join(s.program_dir, self.client_name)
            shutil.copy2(CARGOHOLD, target)
            os.chmod(target, 0o755)

    def service(self, name, env):
        folder_env = dict(env)
        if name == "supporter":
            self.scratch = os.path.join(self.root, "client-files")
            os.makedirs(self.scratch)
            folder_env.update(CARGOHOLD_STANDIN_SCRIPT=os.path.join(self.scratch, "script.txt"),
                              CARGOHOLD_STANDIN_REPORT=os.path.join(self.scratch, "report.txt"))
        return super().service(name, folder_env)

    def script(self, lines):
        with open(os.path.join(self.scratch, "script.txt"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def report(self):
        return read(os.path.join(self.scratch, "report.txt"))

    def wait_client_done(self, timeout=240.0):
        if not wait_for(lambda: "standin-done rc=" in self.report(), timeout):
            self.fail("the client did not finish:\n%s\n--- supporter log\n%s\n--- other log\n%s" %
                      (self.report()[-4000:], self.supporter.log_tail(), self.other.log_tail()))
        return self.report()

    def disconnect_and_check_no_client(self):
        self.assertEqual(self.supporter.invoke(cmdType=0x80, identifier=self.ident), {0x80: 0})
        self.supporter.notice(self.ident, base.NOTICE_DISCONNECTED)
        self.assertTrue(wait_for(lambda: not self.supporter.program(self.client_name), 10),
                        self.supporter.started())

    def download_and_kill(self, killed, survivor, side):
        """A download of SIZE at 2 MiB/s, one side's lanternd killed once more than 1 MiB arrived: the survivor
        hears notice 13 for the broken transfer within 10 s, then notice 5; the killed side heard nothing more.
        Returns the text of that notice 13."""
        make_file(os.path.join(self.other.path, "big.bin"), self.SIZE)
        target = os.path.join(self.scratch, "big.bin")
        self.script(['get "/big.bin" "%s"' % target])
        got = self.supporter.invoke(cmdType=0x2 | 0x20, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, paramFlag=9, paramValue="2048")
        self.assertEqual(got, {0x2: 0, 0x20: 0})
        self.start_transfer()

        def received():  # the client writes beside the target and renames at the end
            names = [n for n in os.listdir(self.scratch) if n.startswith("big.bin")]
            return max([os.path.getsize(os.path.join(self.scratch, n)) for n in names] or [0])

        self.assertTrue(wait_for(lambda: received() > (1 << 20), 60), self.report())
        killed_codes = killed.codes(self.ident)
        killed.proc.kill()
        killed.proc.wait()
        at = time.monotonic()
        notice = survivor.notice(self.ident, NOTICE_TRANSFER_FAILED, timeout=10)
        self.assertLess(time.monotonic() - at, 10.5)
        self.assertIn("transferfailed| side=%s|" % side, notice["param"])
        survivor.notice(self.ident, base.NOTICE_DISCONNECTED, timeout=60)
        self.assertLess(received(), self.SIZE)
        codes = survivor.codes(self.ident)
        self.assertEqual(codes.count(NOTICE_TRANSFER_FAILED), 1, codes)
        self.assertEqual(codes[-1], base.NOTICE_DISCONNECTED, codes)
        self.assertEqual(killed.codes(self.ident), killed_codes)
        self.assertTrue(wait_for(lambda: not survivor.program(self.client_name), 10), survivor.started())
        return notice["param"]

    def sent_8038(self, service_dir):
        """The texts of the 8038 frames that the relay saw leave the given side ('d>c' from the other side)."""
        return [e.get("text", "") for e in self.relay.events("frame") if e.get("id") == 8038 and
                e.get("dir") == service_dir]


class Transfers(TransferCase):
    """Files of 0 B, 1 B, 1 MiB and 100 MiB both ways, with a blank in every name, and the listing of the home."""

    def check_transfers(self):
        names = []
        script = ["ls /"]
        for size in SIZES:
            down = "from other %d.bin" % size
            up = "from supporter %d.bin" % size
            make_file(os.path.join(self.other.path, down), size)
            make_file(os.path.join(self.scratch, up), size)
            script.append('get "/%s" "%s"' % (down, os.path.join(self.scratch, down)))
            script.append('put "%s" "/%s"' % (os.path.join(self.scratch, up), up))
            names.append((down, up))
        self.script(script)
        self.start_transfer()
        report = self.wait_client_done()
        self.assertIn("standin-done rc=0", report, report[-4000:])
        # The listing shows the partner's home: its own files are there.
        self.assertIn("Listing of /:", report)
        self.assertIn(" from other 1.bin", report)
        for down, up in names:
            self.assertTrue(filecmp.cmp(os.path.join(self.other.path, down), os.path.join(self.scratch, down),
                                        shallow=False), down)
            self.assertTrue(filecmp.cmp(os.path.join(self.scratch, up), os.path.join(self.other.path, up),
                                        shallow=False), up)
        # Every connection of the client announced itself with its token and reached the partner's server.
        self.assertIn("OnLocalPortConnected|", self.supporter.log_tail(10 ** 7))
        # A client that ran and ended by itself is no failed start.
        self.assertTrue(wait_for(lambda: "onCargoholdClientEnded|" in self.supporter.log_tail(10 ** 7), 10))
        for s in (self.supporter, self.other):
            self.assertNotIn(NOTICE_LOCAL_FAILED, s.codes(self.ident), s.name)
        self.disconnect_and_check_no_client()


class RelayedTransfer(Transfers):
    def test_files_cross_the_relay(self):
        self.check_transfers()
        self.assertTrue(self.relay.events("data_join"), "no data connection joined at the relay")


class DirectTransfer(Transfers):
    def test_files_cross_the_direct_path(self):
        for s in (self.supporter, self.other):
            self.direct(s, False)
        self.check_transfers()
        self.assertEqual(self.relay.events("data_join"), [])


class DirectTlsTransfer(Transfers):
    """The direct path under TLS: each stream's end crosses it as TLS ends a stream, both ways."""

    tls_direct = True

    def test_files_cross_the_direct_tls_path(self):
        for s in (self.supporter, self.other):
            self.direct(s, True)
        self.check_transfers()
        self.assertEqual(self.relay.events("data_join"), [])


class RelayedTlsTransfer(Transfers):
    """The relayed path with TLS to the relay."""

    relay_tls = True

    def test_files_cross_the_relay_under_tls(self):
        for s in (self.supporter, self.other):
            self.assertEqual(s.invoke(cmdType=0x20, identifier=self.ident, paramFlag=2,
                                      paramValue=str(self.relay.tls_port)), {0x20: 0})
            self.assertEqual(s.invoke(cmdType=0x20, identifier=self.ident, paramFlag=1, paramValue="1"), {0x20: 0})
        self.check_transfers()
        joins = self.relay.events("data_wait")
        self.assertTrue(joins and all(e.get("tls") for e in joins), joins)


class Blackhole:
    """A 127.0.0.1 port that never answers a connect: a listener whose queue is full drops further SYNs."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.fillers = []
        for _ in range(4):
            f = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            f.setblocking(False)
            try:
                f.connect(("127.0.0.1", self.port))
            except BlockingIOError:
                pass
            self.fillers.append(f)

    def close(self):
        for f in self.fillers:
            f.close()
        self.listener.close()


class DirectConnectFails(Transfers):
    """Both sides take direct connections, but every direct connect goes to a port that never answers (the relay
    rewrites the announced and offered listening ports): the partner's connect for the first data pair gives up
    and tells the supporter, whose own connect then gives up too, and that pair and every later one fall back to
    the relay on both sides. The files arrive whole and nothing is lost between the tries."""

    def setUp(self):
        self.blackhole = Blackhole()
        self.addCleanup(self.blackhole.close)
        self.relay_args = ("--direct-port-to", str(self.blackhole.port))
        super().setUp()

    def test_files_cross_the_relay_after_the_direct_tries_fail(self):
        for s in (self.supporter, self.other):
            self.direct(s, False)
        self.check_transfers()
        self.assertTrue(self.relay.events("data_join"), "no data connection joined at the relay")
        supporter_log, other_log = self.supporter.log_tail(10 ** 8), self.other.log_tail(10 ** 8)
        # The partner's try ended on its limit and was reported; the supporter's own try failed after it.
        self.assertIn("direct channel connect timeout", other_log)
        self.assertIn("UM_DIRECT_CONN_RESULT|", supporter_log)
        self.assertIn("direct channel connect timeout", supporter_log)
        for text in (other_log, supporter_log):
            for lost in ("my_pairid can not be found", "no such pair, ignored", "no pair waits for this direct"):
                self.assertNotIn(lost, text)


class DirectPerSession(TransferCase):
    """Two sessions of the same two services: the one whose direct parameter is on moves its files directly, the
    other announces no direct listener and moves its files through the relay."""

    def run_transfer(self, ident, name):
        self.ident = ident
        make_file(os.path.join(self.other.path, name), 200000)
        target = os.path.join(self.scratch, name)
        report = os.path.join(self.scratch, "report.txt")
        if os.path.exists(report):
            os.unlink(report)
        self.script(['get "/%s" "%s"' % (name, target)])
        self.start_transfer()
        report = self.wait_client_done()
        self.assertIn("standin-done rc=0", report, report[-4000:])
        self.assertTrue(filecmp.cmp(os.path.join(self.other.path, name), target, shallow=False), name)
        self.disconnect_and_check_no_client()

    def announced_ports(self, ident):
        ports = []
        for e in self.relay.events("frame"):
            if e.get("id") == 8038 and e.get("session", "").find(ident) >= 0:
                fields = dict(f.split("=", 1) for f in e.get("text", "").split("&") if "=" in f)
                ports.append((int(fields.get("partnerlocalport", "0")), int(fields.get("partnersupportdirect", "0"))))
        return ports

    def test_direct_parameter_holds_per_session(self):
        direct_ident, relayed_ident = self.ident + "-d", self.ident + "-r"
        for s in (self.supporter, self.other):
            self.ident = direct_ident
            self.direct(s, False)
        self.run_transfer(direct_ident, "direct.bin")
        self.assertEqual(self.relay.events("data_join"), [])
        self.run_transfer(relayed_ident, "relayed.bin")
        self.assertTrue(self.relay.events("data_join"), "the second session's files did not cross the relay")
        direct_ports, relayed_ports = self.announced_ports(direct_ident), self.announced_ports(relayed_ident)
        self.assertTrue(direct_ports and all(p > 0 and d == 1 for p, d in direct_ports), direct_ports)
        self.assertTrue(relayed_ports and all(p == 0 and d == 0 for p, d in relayed_ports), relayed_ports)


class SecretsOutOfLog(TransferCase):
    """A relayed session with a file transfer leaves no secret in either service's log or standard output: not the
    data channels' join keys (as the relay saw them join), the access key, the FTP passwords or a proxy password."""

    FTP_ANON, FTP_USER, PROXY_PWD = "ftpAnonE2e9137", "ftpUserE2e5521", "proxyPwdE2e7730"
    extra_ini = "ftp_anonymous_password=%s\nftp_myuser_password=%s\n" % (FTP_ANON, FTP_USER)

    def test_no_secret_in_log_or_output(self):
        for s in (self.supporter, self.other):
            self.assertEqual(s.invoke(cmdType=0x4, identifier=self.ident, proxyType=1, proxyServer="127.0.0.1",
                                      proxyPort=9, proxyUser="proxyuser", proxyPwd=self.PROXY_PWD), {0x4: 0})
        make_file(os.path.join(self.other.path, "secret-check.bin"), 4096)
        self.script(["ls /", 'get "/secret-check.bin" "%s"' % os.path.join(self.scratch, "secret-check.bin")])
        self.start_transfer()
        report = self.wait_client_done()
        self.assertIn("standin-done rc=0", report, report[-4000:])
        keys = {e["key"] for e in self.relay.events("data_join")}
        # The transfer's channels joined at the relay.
        self.assertTrue(keys, self.relay.events("data_join"))
        secrets = {base.KEY: "access key", self.FTP_ANON: "FTP password", self.FTP_USER: "FTP password",
                   self.PROXY_PWD: "proxy password"}
        secrets.update({k: "join key" for k in keys})
        self.disconnect_and_check_no_client()
        for s in (self.supporter, self.other):
            self.assertIn("OnWrapperMessage|", s.log_tail(10 ** 8))
            for where, text in (("log", s.log_tail(10 ** 8)), ("stdout", read(s.out))):
                for secret, what in secrets.items():
                    at = text.find(secret)
                    self.assertEqual(at, -1, "%s: the %s in the %s: ...%s..." %
                                     (s.name, what, where, text[max(0, at - 200):at + 100]))


STRANGER = r"""
import socket, sys
port, head = int(sys.argv[1]), sys.argv[2].encode()
conn = socket.create_connection(("127.0.0.1", port), timeout=10)
conn.sendall(head)
try:
    got = conn.recv(100)
    print("closed" if got == b"" else "bytes %r" % got, flush=True)
except OSError as e:
    print("error %r" % e, flush=True)
"""


class SparePairs(TransferCase):
    """Many small files both ways: the client's connections take the spare pairs kept ahead of them, each with
    all its bytes; a process of another user that connects to the listener with a valid head for the partner's
    FTP server while spares stand is refused, and the partner never hears of it."""

    FILES = 120

    def test_small_files_take_spares_and_a_stranger_gets_none(self):
        script = []
        for i in range(self.FILES):
            make_file(os.path.join(self.other.path, "down%03d" % i), 1000 + i)
            make_file(os.path.join(self.scratch, "up%03d" % i), 2000 + i)
            script.append('get "/down%03d" "%s"' % (i, os.path.join(self.scratch, "down%03d" % i)))
            script.append('put "%s" "/up%03d"' % (os.path.join(self.scratch, "up%03d" % i), i))
        self.script(script)
        self.start_transfer()
        log = lambda: self.supporter.log_tail(10 ** 8)
        self.assertTrue(wait_for(lambda: "sparepairid=" in log(), 60), log()[-4000:])
        listener = int(re.search(r"local_relay_mgr::startListenPort\| port=(\d+)", log()).group(1))
        ftp_port = int(re.search(r"ftp://anonymous@127\.0\.0\.1:(\d+) ", log()).group(1))
        stranger = None
        if os.geteuid() == 0 and shutil.which("setpriv"):
            head = ("1_%d_%d_111111" % (ftp_port, ftp_port + 1)).ljust(20, "_")[:20]
            stranger = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                       "/usr/bin/python3", "-c", STRANGER, str(listener), head], cwd="/",
                                      capture_output=True, text=True, timeout=30)
        report = self.wait_client_done()
        self.assertIn("standin-done rc=0", report, report[-4000:])
        for i in range(self.FILES):
            self.assertTrue(filecmp.cmp(os.path.join(self.other.path, "down%03d" % i),
                                        os.path.join(self.scratch, "down%03d" % i), shallow=False), i)
            self.assertTrue(filecmp.cmp(os.path.join(self.scratch, "up%03d" % i),
                                        os.path.join(self.other.path, "up%03d" % i), shallow=False), i)
        # Most connections found a spare standing.
        self.assertGreater(log().count("sparepairid="), self.FILES)
        if stranger is not None:
            self.assertEqual(stranger.stdout.strip(), "closed", stranger.stdout + stranger.stderr)
            self.assertIn("peer process not admitted for the session, closed", log())
            # Only the client's own control connection asked the partner for its FTP port.
            opens = re.findall(r"UM_NOTICE_COMMON_OPEN\| dstport=%d\|" % ftp_port, self.other.log_tail(10 ** 8))
            self.assertEqual(len(opens), 1, opens)
        self.disconnect_and_check_no_client()
        # The spare nobody took is closed with the session, on both sides.
        def spares_closed():
            other = self.other.log_tail(10 ** 8)
            spares = set(re.findall(r"UM_NOTICE_COMMON_OPEN\| msg=spare\| pairid=(\d+)", other))
            closed = set(re.findall(r"common relay pair closed\| pairid=(\d+)", other))
            return spares and spares <= closed
        self.assertTrue(wait_for(spares_closed, 10), self.other.log_tail()[-4000:])


class ForbiddenTransfer(TransferCase):
    def test_side_that_forbids_serves_nothing(self):
        # A side that forbids file transfer starts none itself, so its command channel comes from a server-side
        # start that runs before the forbidding flag; both are posted to its session before the channel is up.
        got = self.other.invoke(cmdType=0x2 | 0x800 | 0x20, identifier=self.ident, serverAddr="127.0.0.1",
                                serverPort=self.relay.port, asDriver=0, isViewer=0, paramFlag=8, paramValue="1")
        self.assertEqual(got, {0x2: 0, 0x800: 0, 0x20: 0})
        self.other.notice(self.ident, base.NOTICE_CONNECTED)
        self.script(["ls /"])
        got = self.supporter.invoke(cmdType=0x2 | 0x800, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, isViewer=1)
        self.assertEqual(got, {0x2: 0, 0x800: 0})
        self.supporter.notice(self.ident, NOTICE_LOCAL_FAILED)
        texts = wait_for(lambda: self.sent_8038("d>c"), 10)
        self.assertTrue(texts, self.relay.events("frame"))
        self.assertTrue(all(t.endswith("&partnerfileport=0") for t in texts), texts)
        self.assertIsNone(self.supporter.program(self.client_name), self.supporter.started())
        self.assertEqual(self.report(), "")
        other_log = self.other.log_tail(10 ** 7)
        self.assertNotIn("cmd=USER", other_log)
        self.assertNotIn("ftp server is ready.", other_log)


class ClientThatCannotStart(TransferCase):
    """A client that exits with status 1 at once, before it opened any connection: both front-ends hear notice 11,
    as for a client that cannot be started, and the log gives the exit status."""

    def test_client_that_exits_at_once(self):
        client = os.path.join(self.supporter.program_dir, self.client_name)
        os.unlink(client)  # a copy, but never write through a link
        with open(client, "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(client, 0o755)
        make_file(os.path.join(self.other.path, "never.bin"), 1000)
        self.start_transfer()
        for s in (self.supporter, self.other):
            s.notice(self.ident, NOTICE_LOCAL_FAILED)
        log = self.supporter.log_tail(10 ** 7)
        self.assertRegex(log, r"onCargoholdClientEnded\| pid=\d+\| running=0\| status=1\| openedchannel=0\|")
        self.assertIn("the file-transfer client ended before it opened a channel", log)
        for s in (self.supporter, self.other):
            self.assertEqual(s.codes(self.ident).count(NOTICE_LOCAL_FAILED), 1, s.name)
        self.disconnect_and_check_no_client()


class PartnerGone(TransferCase):
    """A download of 256 MiB runs at 2 MiB/s when one side's lanternd is killed. The
    surviving side's front-end hears notice 13 for the broken transfer within 10 s, its command channel stays
    (or comes back: notice 0 keeps its meaning), and, the partner not coming back within the relay's reconnect
    settings (3 attempts 1 s apart) and the grace for one connect, notice 5 ends the session there; the killed
    side's front-end hears nothing more. This relay reports a side that went (8029 with lParam 1)."""

    def run_download_and_kill(self, killed, survivor, side):
        return self.download_and_kill(killed, survivor, side)

    def test_serving_side_killed(self):
        self.run_download_and_kill(self.other, self.supporter, "client")

    def test_client_side_killed(self):
        text = self.run_download_and_kill(self.supporter, self.other, "server")
        self.assertEqual(text, "transferfailed| side=server| direction=download| file=/big.bin|")


def heard(service, ident):
    """What a front-end heard of the session, as the notice table prints it."""
    return ", ".join("%d %s" % (n["callType"], n["param"]) for n in service.control.notices(ident)) or "nothing"


class TransferNotices(TransferCase):
    """Notice 13 only for a transfer that really broke, one row per case; each row prints what both front-ends
    heard. The manual's file recipe (a listing, a file down, one up), disconnected by the supporter at once after
    the client's end, and once the spare pair opened after the client's last connection stands: its own stop
    breaks nothing, though the relay reports the partner's close (8029 with lParam 1) as the partner's side gone.
    200 files at 4 MiB/s through a relay that drops the ids it does not know: the partner announces presence=1
    but no probe crosses, so silence proves nothing. A partner killed mid-download with a relay that forwards
    everything: notice 13 within 10 s. Killed with a relay of the original protocol (the ids it knows, no word
    of a side that went): nothing proves the partner gone, so no 13, as without the watch."""

    ROWS = {
        "recipe_disconnect_at_once": (),
        "recipe_disconnect_after_the_spare": (),
        "known_ids_relay_200_files": ("--known-ids-only",),
        "partner_killed_forwarding_relay": (),
        "partner_killed_original_relay": ("--known-ids-only", "--silent-partner-end"),
    }

    def setUp(self):
        self.relay_args = self.ROWS[self._testMethodName[5:]]
        super().setUp()

    def tearDown(self):
        for s in (self.supporter, self.other):
            print("%s: %s heard: %s" % (self._testMethodName[5:], s.name, heard(s, self.ident)), flush=True)

    def recipe(self, wait_for_spare):
        make_file(os.path.join(self.other.path, "notes.txt"), 27)
        make_file(os.path.join(self.scratch, "report one.pdf"), 28)
        self.script(["ls /", 'get "/notes.txt" "%s"' % os.path.join(self.scratch, "notes.txt"),
                     'put "%s" "/report one.pdf"' % os.path.join(self.scratch, "report one.pdf")])
        self.start_transfer()
        self.assertIn("standin-done rc=0", self.wait_client_done())
        if wait_for_spare:
            log = lambda: self.supporter.log_tail(10 ** 8)
            # Every pair the supporter opened has joined at the relay, the spare opened after the last one too.
            opened = lambda: (log().count("openSparePair|") +
                              len(re.findall(r"OnLocalPortConnected\| dstport=\d+\|\n", log())))
            self.assertTrue(wait_for(lambda: "openSparePair|" in log() and
                                     len(self.relay.events("data_join")) >= opened(), 20), log()[-3000:])
        self.disconnect_both()
        self.assertTrue(filecmp.cmp(os.path.join(self.other.path, "notes.txt"), os.path.join(self.scratch,
                                    "notes.txt"), shallow=False))
        self.assertTrue(filecmp.cmp(os.path.join(self.scratch, "report one.pdf"),
                                    os.path.join(self.other.path, "report one.pdf"), shallow=False))

    def disconnect_both(self):
        """The supporter disconnects; both sides end with notice 5 and neither heard notice 13."""
        self.disconnect_and_check_no_client()
        self.other.notice(self.ident, base.NOTICE_DISCONNECTED)
        for s in (self.supporter, self.other):
            self.assertNotIn(NOTICE_TRANSFER_FAILED, s.codes(self.ident), heard(s, self.ident))

    def test_recipe_disconnect_at_once(self):
        self.recipe(False)

    def test_recipe_disconnect_after_the_spare(self):
        self.recipe(True)

    def test_known_ids_relay_200_files(self):
        script = []
        for i in range(100):
            make_file(os.path.join(self.other.path, "down%03d" % i), 200 << 10)
            make_file(os.path.join(self.scratch, "up%03d" % i), 200 << 10)
            script.append('get "/down%03d" "%s"' % (i, os.path.join(self.scratch, "down%03d" % i)))
            script.append('put "%s" "/up%03d"' % (os.path.join(self.scratch, "up%03d" % i), i))
        self.script(script)
        got = self.supporter.invoke(cmdType=0x2 | 0x20, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, paramFlag=9, paramValue="4096")
        self.assertEqual(got, {0x2: 0, 0x20: 0})
        began = time.monotonic()
        self.start_transfer()
        self.assertIn("standin-done rc=0", self.wait_client_done())
        # Longer than a probe's deadline: the first probe went unanswered while files moved.
        self.assertGreater(time.monotonic() - began, 7.0)
        self.assertTrue("the partner never answered on this channel: no verdict" in self.supporter.log_tail(10 ** 8),
                        "the first probe was answered or never sent")
        self.assertTrue(all(e.get("how") == "dropped" for e in self.relay.events("frame")
                            if e.get("id") in (8031, 8032)))
        for i in range(100):
            self.assertTrue(filecmp.cmp(os.path.join(self.other.path, "down%03d" % i),
                                        os.path.join(self.scratch, "down%03d" % i), shallow=False), i)
            self.assertTrue(filecmp.cmp(os.path.join(self.scratch, "up%03d" % i),
                                        os.path.join(self.other.path, "up%03d" % i), shallow=False), i)
        self.disconnect_both()

    def test_partner_killed_forwarding_relay(self):
        self.download_and_kill(self.other, self.supporter, "client")

    def test_partner_killed_original_relay(self):
        log = lambda: self.supporter.log_tail(10 ** 8)
        no_verdict = "the partner never answered on this channel: no verdict"
        make_file(os.path.join(self.other.path, "big.bin"), self.SIZE)
        self.script(['get "/big.bin" "%s"' % os.path.join(self.scratch, "big.bin")])
        got = self.supporter.invoke(cmdType=0x2 | 0x20, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, paramFlag=9, paramValue="2048")
        self.assertEqual(got, {0x2: 0, 0x20: 0})
        self.start_transfer()
        self.assertTrue(wait_for(lambda: no_verdict in log(), 30), log()[-3000:])
        self.other.proc.kill()
        self.other.proc.wait()
        # The client's transfer broke off; the probe that asked for the partner went unanswered, and says nothing.
        self.assertIn("standin-done rc=1", self.wait_client_done(60))
        self.assertTrue(wait_for(lambda: log().count(no_verdict) >= 2, 30), log()[-3000:])
        self.assertNotIn(NOTICE_TRANSFER_FAILED, self.supporter.codes(self.ident))
        self.assertNotIn(base.NOTICE_DISCONNECTED, self.supporter.codes(self.ident))


class ReconnectOutcomes(TransferCase):
    """Every "reconnecting." ends in an outcome. The relay is killed (SIGKILL) under a file-only session while the
    client downloads and still runs afterwards, while it downloads and ends 0.3 s later (in the wait), and after it
    ended; the relay comes back once the client side's first attempt failed, or not at all. After a notice 8 each
    front-end hears 0 (back) or 5 (given up) within the relay's attempts times their interval plus the command
    channel's connect limit (3 x 1 s + 10 s); a client that had ended leaves nothing to keep, and the client's side
    ends at once with notice 5. Each row prints what both front-ends heard."""

    LIMIT = 3 * 1.0 + 10.0
    ROWS = {  # the client's linger after its script (None: it has ended when the relay goes), the relay back
        "client_running_relay_back": (600, True),
        "client_running_relay_not_back": (600, False),
        "client_ends_in_the_wait_relay_back": (0.3, True),
        "client_ends_in_the_wait_relay_not_back": (0.3, False),
        "client_ended_relay_back": (None, True),
        "client_ended_relay_not_back": (None, False),
    }

    def setUp(self):
        super().setUp()
        linger, _ = self.ROWS[self._testMethodName[5:]]
        # The client: the stand-in, then a linger before the process ends, as a client whose window stays open.
        client = os.path.join(self.supporter.program_dir, self.client_name)
        os.unlink(client)  # a copy, but never write through a link
        with open(client, "w") as f:
            f.write('#!/bin/sh\n"%s" "$@"\nexec sleep %s\n' % (CARGOHOLD, linger or 0))
        os.chmod(client, 0o755)

    def tearDown(self):
        for s in (self.supporter, self.other):
            print("%s: %s heard: %s" % (self._testMethodName[5:], s.name, heard(s, self.ident)), flush=True)

    def outcomes_after_8(self, since):
        """For each side, the notice 0 or 5 that followed its first notice 8 of this row and the seconds from that 8
        to it, both sides watched together; a side that hears no 8 is left out."""
        seen8, outcome = {}, {}
        deadline = time.monotonic() + self.LIMIT + 15
        while time.monotonic() < deadline:
            now = time.monotonic()
            for s in (self.supporter, self.other):
                codes = s.codes(self.ident)[since[s.name]:]
                if 8 in codes and s.name not in seen8:
                    seen8[s.name] = now
                later = codes[codes.index(8) + 1:] if 8 in codes else []
                done = [c for c in later if c in (base.NOTICE_CONNECTED, base.NOTICE_DISCONNECTED)]
                if done and s.name not in outcome:
                    outcome[s.name] = (done[0], now - seen8[s.name])
            if seen8 and all(name in outcome for name in seen8) and "other" in seen8:
                break
            time.sleep(0.02)
        for name, first in seen8.items():
            s = self.supporter if name == "supporter" else self.other
            self.assertIn(name, outcome, "%s: no outcome after notice 8: %s" % (name, heard(s, self.ident)))
            code, took = outcome[name]
            print("%s: %s: notice %d %.1f s after notice 8" % (self._testMethodName[5:], name, code, took), flush=True)
            self.assertLess(took, self.LIMIT + 1.0, "%s: outcome after %.1f s" % (name, took))
        return {name: code for name, (code, _) in outcome.items()}

    def run_row(self):
        linger, back = self.ROWS[self._testMethodName[5:]]
        if linger is None:
            make_file(os.path.join(self.other.path, "small.bin"), 4096)
            self.script(['get "/small.bin" "%s"' % os.path.join(self.scratch, "small.bin")])
        else:
            make_file(os.path.join(self.other.path, "big.bin"), self.SIZE)
            self.script(['get "/big.bin" "%s"' % os.path.join(self.scratch, "big.bin")])
            got = self.supporter.invoke(cmdType=0x2 | 0x20, identifier=self.ident, serverAddr="127.0.0.1",
                                        serverPort=self.relay.port, asDriver=1, paramFlag=9, paramValue="2048")
            self.assertEqual(got, {0x2: 0, 0x20: 0})
        self.start_transfer()
        log = lambda: self.supporter.log_tail(10 ** 8)
        if linger is None:
            self.assertIn("standin-done rc=0", self.wait_client_done())
            self.assertTrue(wait_for(lambda: "onCargoholdClientEnded|" in log(), 10))
        else:
            partial = lambda: max([os.path.getsize(os.path.join(self.scratch, n)) for n in os.listdir(self.scratch)
                                   if n.startswith("big.bin")] or [0])
            self.assertTrue(wait_for(lambda: partial() > (1 << 20), 60), self.report())
        before = {s.name: len(s.codes(self.ident)) for s in (self.supporter, self.other)}
        self.relay.kill()
        if back:
            # Back once the client side's first attempt failed.
            self.assertTrue(wait_for(lambda: 1 in self.supporter.codes(self.ident)[before["supporter"]:] or
                                     base.NOTICE_DISCONNECTED in self.supporter.codes(self.ident)[before["supporter"]:],
                                     20), heard(self.supporter, self.ident))
            self.relay.start()
        expected = base.NOTICE_CONNECTED if back else base.NOTICE_DISCONNECTED
        outcomes = self.outcomes_after_8(before)
        if linger is None:
            # Nothing of the client's side is kept: it ends at once, without a reconnection.
            self.supporter.notice(self.ident, base.NOTICE_DISCONNECTED)
            self.assertNotIn(8, self.supporter.codes(self.ident)[before["supporter"]:])
        else:
            self.assertEqual(outcomes.get("supporter"), expected, heard(self.supporter, self.ident))
        self.assertEqual(outcomes.get("other"), expected, heard(self.other, self.ident))
        # One "reconnecting." and one outcome on each side, nothing told twice.
        for s in (self.supporter, self.other):
            after = s.codes(self.ident)[before[s.name]:]
            self.assertLessEqual(after.count(8), 1, heard(s, self.ident))
            self.assertEqual(after.count(base.NOTICE_CONNECTED) + after.count(base.NOTICE_DISCONNECTED), 1,
                             heard(s, self.ident))
        # The client (its linger a program of its own by then) runs on only where the session came back with it.
        running = bool(self.supporter.started())
        self.assertEqual(running, linger == 600 and back, self.supporter.started())

    def test_client_running_relay_back(self):
        self.run_row()

    def test_client_running_relay_not_back(self):
        self.run_row()

    def test_client_ends_in_the_wait_relay_back(self):
        self.run_row()

    def test_client_ends_in_the_wait_relay_not_back(self):
        self.run_row()

    def test_client_ended_relay_back(self):
        self.run_row()

    def test_client_ended_relay_not_back(self):
        self.run_row()


class PartnerGoneSilentRelay(PartnerGone):
    """The same with a relay that tells nobody that a side went: the surviving side asks its partner whether it
    is still there when a data channel ends, and takes the missing answer for its going."""

    relay_args = ("--silent-partner-end",)

    def run_download_and_kill(self, killed, survivor, side):
        text = super().run_download_and_kill(killed, survivor, side)
        self.assertNotIn("partner gone", json.dumps(self.relay.events("frame")))
        self.assertIn("the partner does not answer on the command channel", survivor.log_tail(10 ** 7))
        return text


class StandinCommandLine(unittest.TestCase):
    """The client stand-in reads the client's command line with the client's messages."""

    def test_refused_command_lines(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("CARGOHOLD_STANDIN_")}
        rows = [
            (["ftp://anonymous:x@127.0.0.1:21", "-l=never"],
             "Logontype has to be either 'ask' or 'interactive' (without the quotes)."),
            (["-l=ask", "-p=5"], "-l can only be used together with an FTP URL."),
            (["ftp://[::1", "-p=5"], "Parameter not a valid URL\nSyntax error in command line"),
            (["ftp://anonymous:x@127.0.0.1:21", "--colour=blue"], "Syntax error in command line"),
        ]
        for args, message in rows:
            with self.subTest(args=args):
                done = subprocess.run([CARGOHOLD] + args, env=env, capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2, done.stdout)
                self.assertEqual(done.stdout, message + "\nstandin-done rc=2\n")

    def test_unreachable_main_port_fails_the_connect(self):
        import socket
        with socket.socket() as s:  # a port of this machine where nothing listens
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        env = {k: v for k, v in os.environ.items() if not k.startswith("CARGOHOLD_STANDIN_")}
        done = subprocess.run([CARGOHOLD, "ftp://anonymous:x@127.0.0.1:2121", "-l=ask", "-p=%d" % port, "-i=3",
                               "-m=0"], env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("Connecting to 127.0.0.1:%d" % port, done.stdout)
        self.assertTrue(done.stdout.endswith("standin-done rc=1\n"), done.stdout)


class Inactivity(base.SessionCase):
    """A viewer whose window is in the background, on a session with an inactivity limit of 2 s."""

    supporter_env = {"PEERGLASS_STANDIN": "rfb", "PEERGLASS_STANDIN_BACKGROUND": "1"}

    def limits(self, wait):
        for flag, value in ((14, "2"), (15, str(wait))):
            self.assertEqual(self.supporter.invoke(cmdType=0x20, identifier=self.ident, paramFlag=flag,
                                                   paramValue=value), {0x20: 0})

    def timeout_notices(self):
        return [(n, t) for n, t in self.stamped() if n["callType"] == NOTICE_TIMEOUT]

    def stamped(self):
        """The supporter's notices with the time each was first seen."""
        seen = getattr(self, "_seen", [])
        now = time.monotonic()
        current = self.supporter.control.notices(self.ident)
        for n in current[len(seen):]:
            seen.append((n, now))
        self._seen = seen
        return list(seen)

    def wait_code(self, code, count=1, timeout=20.0):
        found = wait_for(lambda: [x for x in self.stamped() if x[0]["callType"] == code][count - 1:], timeout)
        self.assertTrue(found, "no notice %d (x%d): %r" % (code, count, [n["callType"] for n, _ in self.stamped()]))
        return found[0]

    def test_disconnect_at_once(self):
        self.start_session()
        self.limits(0)
        notice, _ = self.wait_code(NOTICE_TIMEOUT)
        self.assertEqual(json.loads(notice["param"]), {"type": 1, "waitinterval": 0,
                                                       "msg": "remote inactive time is more than 2 seconds"})
        self.assertEqual(notice["param"],
                         '{"type":1, "waitinterval":0, "msg":"remote inactive time is more than 2 seconds"}')
        self.wait_code(base.NOTICE_STOPPED)
        self.wait_code(base.NOTICE_DISCONNECTED)
        self.assertEqual(len(self.timeout_notices()), 1)
        self.wait_gone(self.supporter)

    def test_disconnect_after_the_wait(self):
        self.start_session()
        self.limits(3)
        notice, at = self.wait_code(NOTICE_TIMEOUT)
        self.assertEqual(json.loads(notice["param"])["waitinterval"], 3)
        _, closed = self.wait_code(base.NOTICE_DISCONNECTED)
        self.assertTrue(2.5 <= closed - at <= 6.0, closed - at)
        self.assertEqual(len(self.timeout_notices()), 1)

    def test_continue_in_the_wait_prevents_the_disconnect(self):
        self.start_session()
        self.limits(3)
        _, first = self.wait_code(NOTICE_TIMEOUT)
        # Each notice is answered with flag 16 within its wait. The background period starts again, but no
        # input came, so a new notice follows at a later check; the session stays although the first wait
        # (3 s, checked every second) has long run out.
        last = first
        for answered in range(1, 6):
            self.assertEqual(self.supporter.invoke(cmdType=0x20, identifier=self.ident, paramFlag=16,
                                                   paramValue="1"), {0x20: 0})
            _, last = self.wait_code(NOTICE_TIMEOUT, answered + 1)
        self.assertGreater(last - first, 4.0)
        self.assertNotIn(base.NOTICE_DISCONNECTED, [n["callType"] for n, _ in self.stamped()])
        # Left unanswered, the last one ends the session after its wait.
        _, closed = self.wait_code(base.NOTICE_DISCONNECTED)
        self.assertTrue(2.5 <= closed - last <= 6.0, closed - last)


if __name__ == "__main__":
    paths = [os.path.abspath(a) for a in sys.argv[1:8]]
    base.LANTERND, base.RELAY, base.SCREENHOST, base.PEERGLASS, CARGOHOLD, base.SERVERSET, base.WORKDIR = paths
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[8:], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
