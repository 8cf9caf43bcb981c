#!/usr/bin/python3
"""The driver of bench/wan.sh: see there. Uses the helpers of testbed/tests/wan_e2e_test.py (services and the relay
stand-in in network namespaces joined by the link emulator of testbed/wan)."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testbed", "tests"))
sys.path.insert(0, os.path.join(ROOT, "testbed", "wan"))
import session_e2e_test as base  # noqa: E402
import file_transfer_e2e_test as transfer  # noqa: E402
import wan_e2e_test as wan  # noqa: E402
import wanlink  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
# Smoke mode (BENCH_SMOKE=1): the 20 ms link alone, 1 MiB and 5 small files.
SMOKE = os.environ.get("BENCH_SMOKE") == "1"
MIB = int(os.environ.get("WAN_BENCH_MIB", "1" if SMOKE else "50"))
FILES = int(os.environ.get("WAN_BENCH_FILES", "5" if SMOKE else "200"))
FILE_SIZE = 4096
OUTAGE = float(os.environ.get("WAN_BENCH_OUTAGE", "10"))
ONLY = [n for n in os.environ.get("WAN_BENCH_LINKS", "20ms" if SMOKE else "").split(",") if n]
# Each row's logs (services, relay, client, emulators) are kept there; the big payloads are not.
# The bound of one row (link and path), iperf3 and the session together: a row that hangs ends as a failed row.
ROW_S = float(os.environ.get("WAN_BENCH_ROW_S", "0")) or 180 + 4 * MIB + 4 * FILES
LOGS = os.environ.get("WAN_BENCH_LOGS") or os.path.join(tempfile.gettempdir(),
                                                         "wan-bench-logs-%s" % time.strftime("%Y%m%d-%H%M%S"))

base.LANTERND = os.path.join(BIN, "lanternd")
base.RELAY = os.path.join(BIN, "relay-standin")
base.SCREENHOST = os.path.join(BIN, "tolvinscreenhost")
base.PEERGLASS = os.path.join(ROOT, "testbed", "siblings", "peerglass_standin.py")
base.SERVERSET = os.path.join(ROOT, "lanternd", "serverset.ini")
wan.CARGOHOLD = transfer.CARGOHOLD = os.path.join(BIN, "cargohold-standin")
wan.WANWIRE = os.path.join(BIN, "wanwire")

# name, per-emulator one-way delay (ms; the round trip between the sides is four times it), loss, dup, reorder
# (per emulator and direction), rate (Mbit/s, 0 none), outage during the big download (s)
LINKS = [
    ("20ms", 5, 0.0, 0.0, 0.0, 0, 0),
    ("100ms+1%", 25, 0.0025, 0.0, 0.0, 0, 0),
    ("250ms+3%+10Mbit", 62.5, 0.0075, 0.0, 0.0, 10, 0),
    ("outage10s", 5, 0.0, 0.0, 0.0, 0, OUTAGE),
    ("reorder+dup1%", 5, 0.0, 0.0025, 0.0025, 0, 0),
]


class Bench(wan.WanCase):
    """The fixture of the WAN tests, driven by hand (not as a unittest run)."""

    RATE = 0

    def __init__(self, link_row, direct):
        super().__init__("run")
        self.row = link_row
        self.DELAY = link_row[1]
        self.direct = direct
        self.path_name = "direct" if direct else "relayed"
        self.deadline = time.monotonic() + ROW_S
        self.noticed = {}  # side -> seconds from the link going down to its notice 8
        self.ending = threading.Event()

    def left(self):
        return max(1.0, self.deadline - time.monotonic())

    def run(self):  # unittest's entry, not used
        pass

    def setUp(self):
        """Everything a row needs; each step's undoing is registered before the next step, so that a failure at
        any point (or a signal) still undoes what was made (tearDown)."""
        os.makedirs(base.WORKDIR, exist_ok=True)
        self.root = tempfile.mkdtemp(prefix="wan-bench-", dir=base.WORKDIR)
        self.cleanups = [lambda: shutil.rmtree(self.root, ignore_errors=True), self.keep_logs]
        name, delay, loss, dup, reorder, rate, _ = self.row
        self.link = wanlink.WanLink("b%d" % (os.getpid() % 100000), 100 + os.getpid() % 100, rate, wan.WANWIRE,
                                    self.root)
        self.cleanups.append(self.link.down)
        self.link.up()
        self.link.shape(delay=delay, loss=loss, dup=dup, reorder=reorder)
        notice = "b=%s&a=%s&d=1&c=0&e=0&f=0&%s&g=1&k=0" % (self.link.relay_ip, self.link.relay_ip, self.RECONNECT)
        self.relay = wan.NsRelay(self.link, self.root, notice)
        self.cleanups.append(self.relay.stop)
        self.services = []
        self.cleanups.append(lambda: [s.stop() for s in self.services])
        self.scratch = os.path.join(self.root, "client-files")
        os.makedirs(self.scratch)
        client_env = dict(CARGOHOLD_STANDIN_SCRIPT=os.path.join(self.scratch, "script.txt"),
                          CARGOHOLD_STANDIN_REPORT=os.path.join(self.scratch, "report.txt"))
        self.supporter = self.service("supporter", "sup", dict(self.supporter_env, **client_env))
        self.other = self.service("other", "oth", self.other_env)
        self.client_name = transfer.transfer_name()
        for s in self.services:
            shutil.copy2(wan.CARGOHOLD, os.path.join(s.program_dir, self.client_name))

    def tearDown(self):
        while self.cleanups:
            fn = self.cleanups.pop()
            try:
                fn()
            except BaseException as e:  # every step runs, a second Ctrl-C included
                print("wan.sh: cleanup: %r" % e, file=sys.stderr)

    def keep_logs(self):
        """The row's logs into LOGS/<link>-<path>: everything of the row's folder but the payloads."""
        target = os.path.join(LOGS, "%s-%s" % (self.row[0], self.path_name))
        payloads = ("small", "up", "down", "mine")
        shutil.copytree(self.root, target, dirs_exist_ok=True, symlinks=True,
                        ignore=lambda d, names: [n for n in names if n.endswith(".bin") or n in payloads or
                                                 (os.path.isfile(os.path.join(d, n)) and
                                                  os.access(os.path.join(d, n), os.X_OK))])

    # ---- figures
    def iperf(self):
        """Seconds for MIB MiB each way over the same link with a plain TCP stream (iperf3)."""
        server = self.link.popen("oth", ["iperf3", "-s", "-B", self.link.other_ip], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        out = []
        try:
            for reverse in ([], ["-R"]):
                got = float("nan")
                for _ in range(20):  # until the server listens
                    done = self.link.run("sup", ["iperf3", "-c", self.link.other_ip, "-n", "%dM" % MIB, "-J"] +
                                         reverse, capture_output=True, text=True, timeout=self.left())
                    data = json.loads(done.stdout or "{}")
                    if "end" in data:
                        got = data["end"].get("sum_received", {}).get("seconds", got)
                        break
                    time.sleep(0.2)
                out.append(got)
        finally:
            server.kill()
            server.wait()
        return out  # [supporter to other, other to supporter]

    def establish(self, ident, direct):
        if direct:
            self.set_direct(ident)
        t0 = time.monotonic()
        self.other.invoke(cmdType=0x2 | 0x8, identifier=ident, isViewer=0, **self.relay_members(0))
        self.supporter.invoke(cmdType=0x2 | 0x8, identifier=ident, isViewer=1, isControl=1, quality=1,
                              **self.relay_members(1))
        ok = base.wait_for(lambda: base.NOTICE_VIEWER_OK in self.supporter.codes(ident) and
                           base.NOTICE_REMOTE_OK in self.other.codes(ident), 60)
        took = time.monotonic() - t0 if ok else float("nan")
        self.supporter.invoke(cmdType=0x80, identifier=ident)
        base.wait_for(lambda: base.NOTICE_DISCONNECTED in self.other.codes(ident), 15)
        return took

    def set_direct(self, ident):
        for s in self.services:
            s.invoke(cmdType=0x20 | 0x200, identifier=ident, paramFlag=3, paramValue="1", isSSL=0)

    def transfers(self, ident, direct):
        """The big file down and up, then the small files down and up, in one client run."""
        served, local = self.other.path, self.scratch
        for folder in ("small", "up", "down", "mine"):
            os.makedirs(os.path.join(served if folder in ("small", "up") else local, folder), exist_ok=True)
        transfer.make_file(os.path.join(served, "big.bin"), MIB << 20)
        transfer.make_file(os.path.join(local, "mine.bin"), MIB << 20)
        for i in range(FILES):
            for folder in (os.path.join(served, "small"), os.path.join(local, "mine")):
                with open(os.path.join(folder, "f%04d" % i), "wb") as f:
                    f.write(os.urandom(FILE_SIZE))
        lines = ['get "/big.bin" "%s"' % os.path.join(local, "big.bin"),
                 'put "%s" "/mine.bin"' % os.path.join(local, "mine.bin")]
        lines += ['get "/small/f%04d" "%s"' % (i, os.path.join(local, "down", "f%04d" % i)) for i in range(FILES)]
        lines += ['put "%s" "/up/f%04d"' % (os.path.join(local, "mine", "f%04d" % i), i) for i in range(FILES)]
        report = os.path.join(local, "report.txt")
        if os.path.exists(report):
            os.unlink(report)
        self.script(lines)
        if direct:
            self.set_direct(ident)
        outage = self.row[6]
        if outage:
            threading.Thread(target=self.outage_during_download, args=(ident, report, outage), daemon=True).start()
        self.other.invoke(cmdType=0x2 | 0x800, identifier=ident, isViewer=0, **self.relay_members(0))
        self.supporter.invoke(cmdType=0x2 | 0x800, identifier=ident, isViewer=1, **self.relay_members(1))
        starts, ends, rc, flowing = timed_report(report, self.left())
        same = [files_equal(os.path.join(served, "big.bin"), os.path.join(local, "big.bin")),
                files_equal(os.path.join(local, "mine.bin"), os.path.join(served, "mine.bin"))]
        same += [files_equal(os.path.join(served, "small", "f%04d" % i), os.path.join(local, "down", "f%04d" % i))
                 and files_equal(os.path.join(local, "mine", "f%04d" % i), os.path.join(served, "up", "f%04d" % i))
                 for i in range(FILES)]

        def span(a, b):
            return ends[b] - starts[a] if len(ends) > b and len(starts) > a else float("nan")
        def data(k):
            return ends[k] - flowing[k] if len(ends) > k and len(flowing) > k else float("nan")
        result = dict(rc=rc, identical=all(same), big_down=span(0, 0), big_up=span(1, 1),
                      data_down=data(0), data_up=data(1),
                      small_down=span(2, 1 + FILES), small_up=span(2 + FILES, 1 + 2 * FILES))
        self.ending.set()
        self.supporter.invoke(cmdType=0x80, identifier=ident)
        base.wait_for(lambda: all(base.NOTICE_DISCONNECTED in s.codes(ident) for s in self.services), 15)
        for name in ("big.bin", "mine.bin"):
            for folder in (served, local):
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    os.unlink(path)
        return result

    def outage_during_download(self, ident, report, seconds):
        """The supporter's link goes down once the big download's bytes flow (at 20 ms it lasts little more than a
        second), for the given time; notes how long each side's front-end waits for notice 8 (reconnecting)."""
        if not base.wait_for(lambda: "Response: 150 Sending file" in base.read(report) or self.ending.is_set(), 120):
            return
        if self.ending.wait(0.2):
            return
        self.link.set_down(True)
        went_down = time.monotonic()
        before = {s.name: s.codes(ident).count(wan.NOTICE_RECONNECTING) for s in self.services}
        while time.monotonic() < went_down + seconds and not self.ending.is_set():
            for s in self.services:
                if s.name not in self.noticed and s.codes(ident).count(wan.NOTICE_RECONNECTING) > before[s.name]:
                    self.noticed[s.name] = time.monotonic() - went_down
            time.sleep(0.02)
        self.link.set_down(False)


def files_equal(a, b):
    try:
        return subprocess.run(["cmp", "-s", a, b]).returncode == 0
    except OSError:
        return False


def timed_report(report, timeout=3600):
    """The moments (monotonic) each transfer started and finished, the client's last line, and the moments the
    bytes of each transfer began to flow (the server's 150 for the file, after the listing and the data pair)."""
    starts, ends, flowing = [], [], []
    pending, offset, last = b"", 0, None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and last is None:
        try:
            with open(report, "rb") as f:
                f.seek(offset)
                data = f.read()
        except FileNotFoundError:
            data = b""
        offset += len(data)
        now = time.monotonic()
        pending += data
        *lines, pending = pending.split(b"\n")
        for line in lines:
            if line.startswith(b"Status: Starting "):
                starts.append(now)
            elif line.startswith((b"Response: 150 Sending file", b"Response: 150 Receiving file")):
                flowing.append(now)
            elif line.startswith(b"Finished: transfer"):
                ends.append(now)
            elif line.startswith(b"standin-done rc="):
                last = line.decode()
        if last is None:
            time.sleep(0.005)
    return starts, ends, last or "no end", flowing


def fmt(x, unit=""):
    return "-" if x != x else ("%.2f%s" % (x, unit))


def on_signal(signum, _frame):
    raise KeyboardInterrupt("signal %d" % signum)


def run_row(row, direct):
    """One row of the table, as a line; a row that fails says why, and what it started is undone either way."""
    b = Bench(row, direct)
    path = b.path_name
    try:
        b.setUp()
        ref_up, ref_down = b.iperf()
        est = b.establish("est-%s" % path, direct)
        ident = "xfer-%s" % path
        r = b.transfers(ident, direct)

        def told(s):
            return ",".join(str(c) for c in s.codes(ident))

        def ratio(ref, took):
            return fmt(ref / took if took else float("nan"))
        noticed = "-" if not row[6] else "/".join(fmt(b.noticed.get(s.name, float("nan"))) for s in b.services)
        # iperf3's first run sends from the supporter (an upload), its -R run towards it.
        return "%s | %s | %s | %s (%s, %s; %s, %s) | %s (%s, %s; %s, %s) | %s | %s | %s | %s | %s | %s" % (
            row[0], path, fmt(est), fmt(r["big_down"]), fmt(ref_down), ratio(ref_down, r["big_down"]),
            fmt(r["data_down"]), ratio(ref_down, r["data_down"]),
            fmt(r["big_up"]), fmt(ref_up), ratio(ref_up, r["big_up"]), fmt(r["data_up"]), ratio(ref_up, r["data_up"]),
            fmt(1000 * r["small_down"] / FILES), fmt(1000 * r["small_up"] / FILES),
            "yes" if r["rc"] == "standin-done rc=0" and r["identical"] else "NO (%s)" % r["rc"],
            told(b.supporter), told(b.other), noticed)
    except (Exception, subprocess.TimeoutExpired) as e:
        return "%s | %s | FAILED: %s" % (row[0], path, str(e).strip().splitlines()[0][:200] if str(e) else repr(e))
    finally:
        b.tearDown()


def main():
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, on_signal)
    base.WORKDIR = tempfile.mkdtemp(prefix="wan-bench-")
    why = wanlink.namespaces_usable()
    if why:
        print("wan: skipped: " + why, file=sys.stderr)
        sys.exit(77)
    lines = []
    try:
        print("link | path | establish s | %d MiB down s (iperf3 s, ratio; bytes flowing s, ratio) | "
              "up s (iperf3 s, ratio; bytes flowing s, ratio) | "
              "%d x 4 KiB down ms/file | up ms/file | complete | supporter told | other told | "
              "notice 8 after s (supporter/other)" % (MIB, FILES), flush=True)
        for row in LINKS:
            if ONLY and row[0] not in ONLY:
                continue
            for direct in (False, True):
                lines.append(run_row(row, direct))
                print(lines[-1], flush=True)
    except KeyboardInterrupt:
        print("wan.sh: stopped; rows so far above", file=sys.stderr)
        sys.exit(130)
    finally:
        shutil.rmtree(base.WORKDIR, ignore_errors=True)
        print("wan.sh: logs in %s" % LOGS, file=sys.stderr)
    failed = [line for line in lines if " | FAILED: " in line]
    if failed:
        print("wan.sh: %d row(s) failed" % len(failed), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
