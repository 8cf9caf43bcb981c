#!/usr/bin/python3
"""The driver of bench/session_transfer.sh: see there. Uses the service helpers of the session tests."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "testbed", "tests"))
import session_e2e_test as base  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
BYTES = int(os.environ.get("SESSION_BENCH_BYTES", str(1 << 30)))
FILES = int(os.environ.get("SESSION_BENCH_FILES", "1000"))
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
    from the moments the report lines appeared (new lines are read every 5 ms)."""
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
    return first, rest


def prepare(served, local, kind):
    if kind == "big":
        big = os.path.join(served, "big.bin")
        if not os.path.exists(big):
            make_file(big, BYTES)
        return
    os.makedirs(os.path.join(served, "small"), exist_ok=True)
    os.makedirs(os.path.join(served, "up"), exist_ok=True)
    os.makedirs(os.path.join(local, "down"), exist_ok=True)
    os.makedirs(os.path.join(local, "small"), exist_ok=True)
    for i in range(FILES):
        for folder in (os.path.join(served, "small"), os.path.join(local, "small")):
            with open(os.path.join(folder, "f%04d" % i), "wb") as f:
                f.write(os.urandom(1024))


def run_session(work, kind, direct):
    """One session: the client stand-in started by the supporter's service; returns the timings."""
    root = tempfile.mkdtemp(prefix="bench-", dir=work)
    local = os.path.join(root, "client-files")
    os.makedirs(local)
    relay = base.Relay(root)
    services = []
    try:
        env = {"CARGOHOLD_STANDIN_SCRIPT": os.path.join(local, "script.txt"),
               "CARGOHOLD_STANDIN_REPORT": os.path.join(local, "report.txt")}
        supporter = base.Service(root, "supporter", env)
        services.append(supporter)
        other = base.Service(root, "other", {})
        services.append(other)
        for s in services:
            shutil.copy2(CLIENT, os.path.join(s.path, "tolvincargohold"))
        prepare(other.path, local, kind)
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
        return timed_report(env["CARGOHOLD_STANDIN_REPORT"], 1 if kind == "big" else FILES)
    finally:
        for s in services:
            s.stop()
        relay.stop()
        shutil.rmtree(root, ignore_errors=True)


def run_straight(work, kind):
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
        prepare(served, local, kind)
        script = os.path.join(local, "script.txt")
        with open(script, "w") as f:
            f.write("\n".join(script_lines(kind, served, local)) + "\n")
        report = os.path.join(local, "report.txt")
        env = dict(os.environ, CARGOHOLD_STANDIN_SCRIPT=script, CARGOHOLD_STANDIN_REPORT=report)
        client = subprocess.Popen([CLIENT, "ftp://anonymous:x@127.0.0.1:%d" % port, "-l=ask"], env=env)
        try:
            return timed_report(report, 1 if kind == "big" else FILES)
        finally:
            client.wait(60)
    finally:
        ftpd.terminate()
        ftpd.wait(10)
        shutil.rmtree(root, ignore_errors=True)


def main():
    work = tempfile.mkdtemp(prefix="session-transfer-bench-")
    try:
        mib = BYTES / float(1 << 20)
        straight, _ = run_straight(work, "big")
        print("RETR %.0f MiB straight from ftpd-standalone: %.2f s (%.0f MiB/s)" % (mib, straight, mib / straight))
        for direct in (False, True):
            name = "direct" if direct else "relayed"
            t, _ = run_session(work, "big", direct)
            print("RETR %.0f MiB through the session, %s: %.2f s (%.0f MiB/s), ratio %.2f" %
                  (mib, name, t, mib / t, t / straight))
        down0, up0 = run_straight(work, "small")
        print("%d files of 1 KiB straight: down %.2f ms/file, up %.2f ms/file" %
              (FILES, 1000 * down0 / FILES, 1000 * up0 / FILES))
        for direct in (False, True):
            name = "direct" if direct else "relayed"
            down, up = run_session(work, "small", direct)
            print("%d files of 1 KiB through the session, %s: down %.2f ms/file (ratio %.2f), up %.2f ms/file "
                  "(ratio %.2f)" % (FILES, name, 1000 * down / FILES, down / down0, 1000 * up / FILES, up / up0))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
