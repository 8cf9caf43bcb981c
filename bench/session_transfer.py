#!/usr/bin/python3
"""The driver of bench/session_transfer.sh: see there. Uses the service helpers of the session tests."""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testbed", "tests"))
import session_e2e_test as base  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
# Smoke mode (BENCH_SMOKE=1): 4 MiB, 5 small files of each size, one round.
SMOKE = os.environ.get("BENCH_SMOKE") == "1"
BYTES = int(os.environ.get("SESSION_BENCH_BYTES", str(4 << 20 if SMOKE else 1 << 30)))
FILES = int(os.environ.get("SESSION_BENCH_FILES", "5" if SMOKE else "1000"))
SIZES = [int(v) for v in os.environ.get("SESSION_BENCH_SIZES", "1024,65536").split(",")]
ROUNDS = max(1, int(os.environ.get("SESSION_BENCH_ROUNDS", "1" if SMOKE else "7")))
base.LANTERND = os.path.join(BIN, "lanternd")
base.RELAY = os.path.join(BIN, "relay-standin")
base.SCREENHOST = os.path.join(BIN, "tolvinscreenhost")
base.PEERGLASS = os.path.join(ROOT, "testbed", "siblings", "peerglass_standin.py")
base.SERVERSET = os.path.join(ROOT, "lanternd", "serverset.ini")
CLIENT = os.path.join(BIN, "cargohold-standin")


def make_file(path, size):
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)


def script_lines(kind, served, local):
    """The client's commands for one measurement: a 1 GiB RETR, or the small files down then up."""
    if kind == "big":
        return ['get "/big.bin" "%s"' % os.path.join(local, "big.bin")]
    lines = ['get "/small/f%04d" "%s"' % (i, os.path.join(local, "down", "f%04d" % i)) for i in range(FILES)]
    lines += ['put "%s" "/up/f%04d"' % (os.path.join(local, "small", "f%04d" % i), i) for i in range(FILES)]
    return lines


def timed_report(report, count_downloads, timeout=1800):
    """Waits for the client's end; returns the seconds of the first `count_downloads` transfers and of the rest,
    from the moments the report lines appeared (new lines are read every 5 ms), and the monotonic times of the
    first start and the last end."""
    starts, ends = [], []
    pending = b""
    offset = 0
    text_end = None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and text_end is None:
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
            elif line.startswith(b"Finished: transfer"):
                ends.append(now)
            elif line.startswith(b"standin-done rc="):
                text_end = line.decode()
        if text_end is None:
            time.sleep(0.005)
    if text_end != "standin-done rc=0":
        raise SystemExit("session_transfer: the client failed:\n" + base.read(report)[-3000:])
    first = ends[count_downloads - 1] - starts[0]
    rest = ends[-1] - starts[count_downloads] if len(starts) > count_downloads else 0.0
    return first, rest, starts[0], ends[-1]


# The 1 GiB file every RETR serves: written once per bench run and linked into each run's served folder, so that
# every run reads the same pages and none pays for writing its own source out.
BIG_SOURCE = None


def prepare(served, local, kind, size=1024):
    if kind == "big":
        os.link(BIG_SOURCE, os.path.join(served, "big.bin"))
        _settle_disk()
        return
    os.makedirs(os.path.join(served, "small"), exist_ok=True)
    os.makedirs(os.path.join(served, "up"), exist_ok=True)
    os.makedirs(os.path.join(local, "down"), exist_ok=True)
    os.makedirs(os.path.join(local, "small"), exist_ok=True)
    for i in range(FILES):
        for folder in (os.path.join(served, "small"), os.path.join(local, "small")):
            with open(os.path.join(folder, "f%04d" % i), "wb") as f:
                f.write(os.urandom(size))
    _settle_disk()


def _settle_disk():
    """Writes out what earlier runs and the preparation left dirty, so that no run pays for another's writeback
    (the copy an earlier RETR wrote is deleted with its run, before this)."""
    os.sync()


def start_screen_session(supporter, other, relay, ident):
    """A second session between the same services, with its screen channel: the viewer stand-in pings the screen
    server's echo through it; returns when the pings have begun."""
    assert other.invoke(cmdType=0x2 | 0x8, identifier=ident, serverAddr="127.0.0.1", serverPort=relay.port,
                        asDriver=0, isViewer=0, myName="other", peerName="supporter") == {0x2: 0, 0x8: 0}
    assert supporter.invoke(cmdType=0x2 | 0x8, identifier=ident, serverAddr="127.0.0.1", serverPort=relay.port,
                            asDriver=1, isViewer=1, isControl=1, quality=1, myName="supporter",
                            peerName="other") == {0x2: 0, 0x8: 0}
    if not base.wait_for(lambda: "peerglass-standin: pinging" in base.read(supporter.out), 30):
        raise SystemExit("session_transfer: the screen channel did not start:\n" + base.read(supporter.out)[-3000:])


def ping_p99(path, t0, t1):
    """The 99th percentile of the screen channel's round trips (ms) sent between t0 and t1, and their count."""
    rtts = []
    for line in base.read(path).splitlines():
        parts = line.split()
        if len(parts) == 2 and t0 <= float(parts[0]) <= t1:
            rtts.append(int(parts[1]) / 1000.0)
    if not rtts:
        return float("nan"), 0
    rtts.sort()
    return rtts[min(len(rtts) - 1, int(len(rtts) * 0.99))], len(rtts)


def run_session(work, kind, direct, size=1024, screen=False):
    """One session: the client stand-in started by the supporter's service; returns the timings. With screen, a
    second session's screen channel carries ping-pongs meanwhile and the p99 of those during the transfers (ms)
    comes last."""
    root = tempfile.mkdtemp(prefix="bench-", dir=work)
    local = os.path.join(root, "client-files")
    os.makedirs(local)
    relay = base.Relay(root)
    services = []
    pings = os.path.join(root, "pings.txt")
    try:
        env = {"CARGOHOLD_STANDIN_SCRIPT": os.path.join(local, "script.txt"),
               "CARGOHOLD_STANDIN_REPORT": os.path.join(local, "report.txt")}
        if screen:
            env.update(PEERGLASS_STANDIN="rfb", PEERGLASS_STANDIN_PINGS=pings)
        supporter = base.Service(root, "supporter", env)
        services.append(supporter)
        other = base.Service(root, "other", {"SCREENHOST_STANDIN": "echo"} if screen else {})
        services.append(other)
        for s in services:
            shutil.copy2(CLIENT, os.path.join(s.program_dir, "tolvincargohold"))
        prepare(other.path, local, kind, size)
        if screen:
            start_screen_session(supporter, other, relay, "bench-screen")
        with open(env["CARGOHOLD_STANDIN_SCRIPT"], "w") as f:
            f.write("\n".join(script_lines(kind, other.path, local)) + "\n")
        ident = "bench-%s-%s" % (kind, "direct" if direct else "relayed")
        if direct:
            for s in services:
                s.invoke(cmdType=0x20 | 0x200, identifier=ident, paramFlag=3, paramValue="1", isSSL=0)
        other.invoke(cmdType=0x2 | 0x800, identifier=ident, serverAddr="127.0.0.1", serverPort=relay.port,
                     asDriver=0, isViewer=0)
        supporter.invoke(cmdType=0x2 | 0x800, identifier=ident, serverAddr="127.0.0.1", serverPort=relay.port,
                         asDriver=1, isViewer=1)
        down, up, t0, t1 = timed_report(env["CARGOHOLD_STANDIN_REPORT"], 1 if kind == "big" else FILES)
        if screen:
            return down, up, ping_p99(pings, t0, t1)
        return down, up
    finally:
        for s in services:
            s.stop()
        relay.stop()
        shutil.rmtree(root, ignore_errors=True)


def run_straight(work, kind, size=1024):
    """The same client against ftpd-standalone, without the service between them."""
    root = tempfile.mkdtemp(prefix="bench-", dir=work)
    served = os.path.join(root, "served")
    local = os.path.join(root, "client-files")
    os.makedirs(served)
    os.makedirs(local)
    out = os.path.join(root, "ftpd.out")
    with open(out, "w") as f:
        ftpd = subprocess.Popen([os.path.join(BIN, "ftpd-standalone"), "--root", served], stdout=f,
                                stderr=subprocess.STDOUT)
    try:
        assert base.wait_for(lambda: re.search(r"port=(\d+)", base.read(out)), 10), base.read(out)
        port = int(re.search(r"port=(\d+)", base.read(out)).group(1))
        prepare(served, local, kind, size)
        script = os.path.join(local, "script.txt")
        with open(script, "w") as f:
            f.write("\n".join(script_lines(kind, served, local)) + "\n")
        report = os.path.join(local, "report.txt")
        env = dict(os.environ, CARGOHOLD_STANDIN_SCRIPT=script, CARGOHOLD_STANDIN_REPORT=report)
        client = subprocess.Popen([CLIENT, "ftp://anonymous:x@127.0.0.1:%d" % port, "-l=ask"], env=env)
        try:
            return timed_report(report, 1 if kind == "big" else FILES)[:2]
        finally:
            client.wait(60)
    finally:
        ftpd.terminate()
        ftpd.wait(10)
        shutil.rmtree(root, ignore_errors=True)


def size_text(size):
    return "%d KiB" % (size // 1024) if size % 1024 == 0 else "%d B" % size


def main():
    global BIG_SOURCE
    work = tempfile.mkdtemp(prefix="session-transfer-bench-")
    try:
        mib = BYTES / float(1 << 20)
        BIG_SOURCE = os.path.join(work, "big.bin")
        make_file(BIG_SOURCE, BYTES)
        # Rounds of the three rows, the order turned by one each round so that no row always runs first or after
        # the same other; each run starts after a sync, with the copy on the same file system for all three. One
        # run takes about half a second on a machine whose other work comes and goes, and the straight row swings
        # as much as the others: the median of the rounds is the figure, the best is shown beside it.
        names = ("straight", "relayed", "direct")
        times = {name: [] for name in names}
        load_before = os.getloadavg()[0]
        for r in range(ROUNDS):
            for name in names[r % 3:] + names[:r % 3]:
                if name == "straight":
                    t, _ = run_straight(work, "big")
                else:
                    t, _ = run_session(work, "big", name == "direct")
                times[name].append(t)
        os.unlink(BIG_SOURCE)
        print("RETR rounds ran at a load average of %.2f to %.2f" % (load_before, os.getloadavg()[0]))
        median = {name: statistics.median(v) for name, v in times.items()}
        best = {name: min(v) for name, v in times.items()}

        def spread(name):
            return "%.2f-%.2f s" % (min(times[name]), max(times[name]))

        print("RETR %.0f MiB straight from ftpd-standalone, median of %d: %.2f s (%.0f MiB/s); best %.2f s, "
              "runs %s" % (mib, ROUNDS, median["straight"], mib / median["straight"], best["straight"],
                           spread("straight")))
        for name in ("relayed", "direct"):
            print("RETR %.0f MiB through the session, %s, median of %d: %.2f s (%.0f MiB/s), straight/session %.2f; "
                  "best %.2f s (straight/session %.2f), runs %s" %
                  (mib, name, ROUNDS, median[name], mib / median[name], median["straight"] / median[name],
                   best[name], best["straight"] / best[name], spread(name)))
        rows = []
        load_before = os.getloadavg()[0]
        for size in SIZES:
            down0, up0 = run_straight(work, "small", size)
            row = [size, 1000 * down0 / FILES, 1000 * up0 / FILES]
            for direct in (False, True):
                down, up, (p99, count) = run_session(work, "small", direct, size, screen=True)
                row += [1000 * down / FILES, 1000 * up / FILES, p99, count]
            rows.append(row)
        print()
        print("small files ran at a load average of %.2f to %.2f" % (load_before, os.getloadavg()[0]))
        print("%d files each way, ms per file (ratio to straight); screen p99: a second session's screen channel "
              "ping-pong during the transfers (pings)" % FILES)
        print("%-7s %-4s %9s %17s %17s %18s %18s" % ("size", "way", "straight", "relayed", "direct",
                                                      "screen p99 relayed", "screen p99 direct"))
        def ratio(ms, base_ms):
            return ms / base_ms if base_ms else float("nan")  # a few files may go within the clock's step

        small = []  # (ratio, row) of the 1 KiB rows
        for size, down0, up0, rd, ru, rp, rn, dd, du, dp, dn in rows:
            for way, base_ms, r_ms, d_ms in (("down", down0, rd, dd), ("up", up0, ru, du)):
                print("%-7s %-4s %9.2f %9.2f (%5.2f) %9.2f (%5.2f) %11.2f ms %5d %11.2f ms %5d" %
                      (size_text(size), way, base_ms, r_ms, ratio(r_ms, base_ms), d_ms, ratio(d_ms, base_ms), rp, rn,
                       dp, dn))
                if size == 1024:
                    small += [(ratio(r_ms, base_ms), "relayed " + way), (ratio(d_ms, base_ms), "direct " + way)]
        print()
        if small:
            worst = max(small)
            print("goal: 1 KiB rows at most 2.0 times straight: %s (worst %.2f, %s)" %
                  ("met" if worst[0] <= 2.0 else "not met", worst[0], worst[1]))
        else:
            print("goal: 1 KiB rows at most 2.0 times straight: no 1 KiB row in this run")
        retr = {name: median["straight"] / median[name] for name in ("relayed", "direct")}
        print("goal: 1 GiB RETR at least 0.9 of straight: %s (relayed %.2f, direct %.2f%s)" %
              ("met" if min(retr.values()) >= 0.9 else "not met", retr["relayed"], retr["direct"],
               "" if BYTES == 1 << 30 else "; %.0f MiB in this run" % mib))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
