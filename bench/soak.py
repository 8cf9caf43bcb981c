#!/usr/bin/python3
"""Load and fault runs of the service, on 127.0.0.1 only; prints the figures of each part.

    soak.py BIN_DIR SOURCE_DIR [PART ...]      PART: channels sessions faults malformed (default: all)

channels  SOAK_CHANNELS (50) data channels at once through the relay stand-in between two processes of relay
          pairs (the service's pairs with their network thread): each moves SOAK_MIB (10) MiB into a sink that
          hashes it, and as many uploads of the same size go into the embedded FTP server (ftpd-standalone) with
          the control connection relayed; every byte is compared.
sessions  two services and the relay stand-in: SOAK_CHANNELS sessions started at once and ended, then
          SOAK_SESSIONS (1000) sessions started and ended one after another; resident memory, descriptors and
          threads of both services after the first batch, after half the sequence and at the end. The batch
          starts in waves of SOAK_WAVE (10), each established before the next; the sequence runs in SOAK_LANES
          (4) lanes, each one session after another; SOAK_SEQUENCE_SECONDS ends the sequence early.
faults    the partner service killed with SIGKILL during a 100 MiB download of the client from its embedded FTP
          server, then during a session; the relay stand-in killed and restarted during
          a session; a front-end connection dropped in the middle of an invoke frame and right after an invoke; a
          peer sending a direct link's 78-byte head one byte per second; a peer that connects and sends nothing.
          After each, the surviving service must run a new session or answer an invoke.
malformed SOAK_MALFORMED (10000) malformed frames and invokes from one front-end connection, wrong keys three to a
          connection (each answered, then the connection closed), and broken websocket frames on connections of
          their own; after each, the next valid invoke must be answered within 1 s.

Smoke mode (BENCH_SMOKE=1): 3 channels of 1 MiB, 3 sessions at once and 4 one after another in 2 lanes, a 16 MiB
download, a slow head of 3 bytes, 100 malformed messages; the figures are taken without waiting for the idle
clean-up, and memory, descriptors and threads are printed but not judged.
"""

import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

BIN, SOURCE = (os.path.abspath(a) for a in sys.argv[1:3])
sys.path.insert(0, os.path.join(SOURCE, "testbed", "tests"))
import session_e2e_test as e2e  # noqa: E402  (the service, relay and control-connection helpers)

e2e.LANTERND = os.path.join(BIN, "lanternd")
e2e.RELAY = os.path.join(BIN, "relay-standin")
e2e.SCREENHOST = os.path.join(BIN, "tolvinscreenhost")
e2e.PEERGLASS = os.path.join(SOURCE, "testbed", "siblings", "peerglass_standin.py")
e2e.SERVERSET = os.path.join(SOURCE, "lanternd", "serverset.ini")

SMOKE = os.environ.get("BENCH_SMOKE") == "1"
CHANNELS = int(os.environ.get("SOAK_CHANNELS", "3" if SMOKE else "50"))
MIB = int(os.environ.get("SOAK_MIB", "1" if SMOKE else "10"))
SESSIONS = int(os.environ.get("SOAK_SESSIONS", "4" if SMOKE else "1000"))
MALFORMED = int(os.environ.get("SOAK_MALFORMED", "100" if SMOKE else "10000"))
WAVE = max(1, int(os.environ.get("SOAK_WAVE", "10")))
LANES = max(1, int(os.environ.get("SOAK_LANES", "2" if SMOKE else "4")))
SEQUENCE_SECONDS = int(os.environ.get("SOAK_SEQUENCE_SECONDS", "0"))  # 0: no time limit
CLIENT = os.path.join(BIN, "cargohold-standin")  # the client stand-in: the real engine run by a script

failures = []


def report(line):
    print(line, flush=True)


def check(condition, what):
    if not condition:
        failures.append(what)
        report("  FAILED: " + what)
    return condition


def figures(pid):
    """Resident memory (KiB), open descriptors and threads of a process."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    return {"rss_kib": rss, "fds": len(os.listdir("/proc/%d/fd" % pid)), "threads": threads}


def pattern(seed, size):
    return random.Random(seed).randbytes(size)


def start(cmd, out, env=None):
    f = open(out, "w")
    return subprocess.Popen(cmd, stdout=f, stderr=subprocess.STDOUT, env=env)


def wait_text(path, text, timeout=15.0):
    return e2e.wait_for(lambda: text in e2e.read(path), timeout)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---- channels

def part_channels(root):
    size = MIB << 20
    report("channels: %d relayed channels and %d relayed FTP uploads of %d MiB each" % (CHANNELS, CHANNELS, MIB))
    relay = e2e.Relay(root)
    procs = []
    try:
        sinks, results = [], {}

        def sink(i, listener):
            conn, _ = listener.accept()
            digest, total = hashlib.sha256(), 0
            while True:
                data = conn.recv(1 << 20)
                if not data:
                    break
                digest.update(data)
                total += len(data)
            conn.close()
            results[i] = (total, digest.hexdigest())

        threads = []
        for i in range(CHANNELS):
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            sinks.append(listener)
            threads.append(threading.Thread(target=sink, args=(i, listener), daemon=True))
        for t in threads:
            t.start()
        ftp_root = os.path.join(root, "ftp-root")
        os.makedirs(ftp_root)
        ftpd_out = os.path.join(root, "ftpd.out")
        ftpd = start([os.path.join(BIN, "ftpd-standalone"), "--root", ftp_root, "--quiet"], ftpd_out)
        procs.append(ftpd)
        assert wait_text(ftpd_out, "port="), e2e.read(ftpd_out)
        ftp_port = int(re.search(r"port=(\d+)", e2e.read(ftpd_out)).group(1))

        # The bytes to send and the upload files first: once the relayed pairs stand, each waits only 30 s for
        # its local side.
        source_data = [pattern(i, size) for i in range(CHANNELS)]
        sources = {i: hashlib.sha256(d).hexdigest() for i, d in enumerate(source_data)}
        files = []
        for i in range(CHANNELS):
            path = os.path.join(root, "up%d.bin" % i)
            with open(path, "wb") as f:
                f.write(pattern(1000 + i, size))
            files.append(path)
        harness = os.path.join(BIN, "relay-pair-harness")
        connect_args, listen_args = ["--relay-port", str(relay.port)], ["--relay-port", str(relay.port)]
        for i in range(CHANNELS):
            connect_args += ["--connect", "c%d=%d" % (i, sinks[i].getsockname()[1]), "--connect",
                             "f%d=%d" % (i, ftp_port)]
            listen_args += ["--listen", "c%d" % i, "--listen", "f%d" % i]
        b_out, a_out = os.path.join(root, "harness-b.out"), os.path.join(root, "harness-a.out")
        b = start([harness] + connect_args, b_out)
        a = start([harness] + listen_args, a_out)
        procs += [a, b]
        assert wait_text(a_out, "\nready", 60) or "ready" in e2e.read(a_out), e2e.read(a_out)[-2000:]
        assert wait_text(b_out, "ready", 60), e2e.read(b_out)[-2000:]
        ports = dict(re.findall(r"listen_(\w+)=(\d+)", e2e.read(a_out)))
        before = {"listen side": figures(a.pid), "connect side": figures(b.pid)}


        def source(i):
            # A channel that takes no byte for 60 s ends the send (the check below then counts it).
            try:
                with socket.create_connection(("127.0.0.1", int(ports["c%d" % i])), timeout=60) as s:
                    s.sendall(source_data[i])
            except OSError as e:
                report("  channel %d: the send ended: %r" % (i, e))

        began = time.monotonic()
        senders = [threading.Thread(target=source, args=(i,)) for i in range(CHANNELS)]
        curls = [subprocess.Popen(["curl", "-sS", "--max-time", "600", "-T", files[i],
                                   "ftp://anonymous:x@127.0.0.1:%s/up%d.bin" % (ports["f%d" % i], i)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for i in range(CHANNELS)]
        for t in senders:
            t.start()
        for t in senders:
            t.join(600)
        for t in threads:
            t.join(600)
        curl_status = [c.wait() for c in curls]
        seconds = time.monotonic() - began
        after = {"listen side": figures(a.pid), "connect side": figures(b.pid)}
        same = sum(1 for i in range(CHANNELS) if results.get(i) == (size, sources.get(i)))
        uploaded = 0
        for i in range(CHANNELS):
            target = os.path.join(ftp_root, "up%d.bin" % i)
            if os.path.exists(target) and open(target, "rb").read() == open(files[i], "rb").read():
                uploaded += 1
        total = 2 * CHANNELS * size
        report("  moved %d MiB in %.1f s (%.0f MiB/s): channels byte-identical %d/%d, FTP uploads identical %d/%d "
               "(curl failures %d)" % (total >> 20, seconds, (total >> 20) / seconds, same, CHANNELS, uploaded,
                                      CHANNELS, sum(1 for s in curl_status if s)))
        for side in before:
            report("  %s: before %s, after %s" % (side, before[side], after[side]))
        check(same == CHANNELS, "every relayed channel byte-identical (bytes that arrived where they differ: %s)" %
              ", ".join("%d: %s of %d" % (i, results.get(i, ("none",))[0], size) for i in range(CHANNELS)
                        if results.get(i) != (size, sources.get(i))))
        check(uploaded == CHANNELS, "every relayed FTP upload byte-identical")
    finally:
        for p in procs:
            stop(p)
        relay.stop()


# ---- sessions

class Pair:
    """The relay stand-in and two services, supporter (viewer side) and other (screen-server side)."""

    def __init__(self, root, relay_port=None):
        os.makedirs(root, exist_ok=True)
        self.root = root
        self.relay = e2e.Relay(root) if relay_port is None else None
        self.supporter = e2e.Service(root, "supporter", {"PEERGLASS_STANDIN": "rfb"})
        self.other = e2e.Service(root, "other", {"SCREENHOST_STANDIN": "echo"})

    def start(self, ident, port=None):
        port = port or self.relay.port
        got = self.other.invoke(cmdType=0x2 | 0x8, identifier=ident, serverAddr="127.0.0.1", serverPort=port,
                                asDriver=0, isViewer=0, myName="other", peerName="supporter")
        got2 = self.supporter.invoke(cmdType=0x2 | 0x8, identifier=ident, serverAddr="127.0.0.1", serverPort=port,
                                     asDriver=1, isViewer=1, isControl=1, quality=1, myName="supporter",
                                     peerName="other")
        return got == {0x2: 0, 0x8: 0} and got2 == {0x2: 0, 0x8: 0}

    def established(self, ident, timeout=30.0):
        self.supporter.notice(ident, e2e.NOTICE_VIEWER_OK, timeout)
        self.other.notice(ident, e2e.NOTICE_REMOTE_OK, timeout)

    def end(self, ident, timeout=30.0):
        self.supporter.invoke(cmdType=0x80, identifier=ident)
        for s in (self.supporter, self.other):
            s.notice(ident, e2e.NOTICE_STOPPED, timeout)

    def idle(self, timeout=30.0):
        return all(e2e.wait_for(lambda s=s: not s.started(), timeout) for s in (self.supporter, self.other))

    def stop(self):
        for s in (self.supporter, self.other):
            s.stop()
        if self.relay:
            self.relay.stop()


def settled(pair, base, limit=180.0):
    """Both services' figures once their threads are back at the count of base (the container removes a session
    nobody used for 120 s), or at the limit. The first session starts threads that stay (the embedded FTP server's),
    so that the later figures wait for the count after the batch rather than for the count before any session."""
    def now():
        return {"supporter": figures(pair.supporter.proc.pid), "other": figures(pair.other.proc.pid)}
    if base is not None and not SMOKE:
        e2e.wait_for(lambda: all(now()[k]["threads"] <= base[k]["threads"] for k in base), limit)
        time.sleep(1)
    return now()


def part_sessions(root):
    report("sessions: %d at once, then %d one after another" % (CHANNELS, SESSIONS))
    pair = Pair(root)
    try:
        base = settled(pair, None)
        report("  idle services: %s" % base)
        began = time.monotonic()
        idents = ["batch-%d" % i for i in range(CHANNELS)]
        # Started in waves, each established before the next starts, so that on a loaded machine the sibling
        # programs of one wave come up within the wrappers' connect limit; all of them then run at once.
        for first in range(0, CHANNELS, WAVE):
            for ident in idents[first:first + WAVE]:
                check(pair.start(ident), "start of " + ident)
            for ident in idents[first:first + WAVE]:
                try:
                    pair.established(ident, 120)
                except AssertionError as e:  # counted; the batch and the sequence go on
                    check(False, "batch session %s: %s" % (ident, str(e).split("\n", 1)[0][:300]))
        report("  %d sessions established (waves of %d) and running at once after %.1f s; processes started: "
               "supporter %d, other %d; %s" % (CHANNELS, WAVE, time.monotonic() - began, len(pair.supporter.started()), len(pair.other.started()),
                {"supporter": figures(pair.supporter.proc.pid), "other": figures(pair.other.proc.pid)}))
        for ident in idents:
            try:
                pair.end(ident, 120)
            except AssertionError as e:
                check(False, "end of batch session %s: %s" % (ident, str(e).split("\n", 1)[0][:300]))
        check(pair.idle(60), "every sibling program of the batch ended")
        first = settled(pair, base)
        report("  after the first %d, once the idle sessions were removed: %s" % (CHANNELS, first))
        # The sequence runs in SOAK_LANES lanes, each starting a session only once its previous one has ended:
        # one session costs about 2 s of the service's own waits (the viewer's start polls and its last 1 s
        # sleep, the 500 ms checks after a program is stopped), so that a single lane of 1000 takes over half an
        # hour. Memory is compared between the settled figures after half the sequence and after all of it, so
        # that what the first sessions leave for good (allocator arenas of the controller threads, pools grown to
        # the number of sessions alive before the idle clean-up) is not taken for a per-session leak.
        began = time.monotonic()
        lock = threading.Lock()
        state = {"next": 0, "ran": 0, "errors": []}

        def lane(limit):
            while True:
                with lock:
                    if state["next"] >= limit or (SEQUENCE_SECONDS and time.monotonic() - began > SEQUENCE_SECONDS):
                        return
                    i = state["next"]
                    state["next"] += 1
                ident = "seq-%d" % i
                try:
                    pair.start(ident)
                    pair.established(ident)
                    pair.end(ident)
                except AssertionError as e:
                    with lock:
                        state["errors"].append("%s: %s" % (ident, str(e).split("\n", 1)[0][:300]))
                    # A session that failed on its way up still holds its channel and programs: stop it, so that
                    # the figures after the sequence count no session left running.
                    try:
                        pair.supporter.invoke(cmdType=0x80, identifier=ident)
                    except Exception:
                        pass
                with lock:
                    state["ran"] += 1
                    ran = state["ran"]
                if ran % 100 == 0:
                    report("  %d sessions, %.1f s, supporter %s, other %s" %
                           (ran, time.monotonic() - began, figures(pair.supporter.proc.pid),
                            figures(pair.other.proc.pid)))

        def run_to(limit):
            lanes = [threading.Thread(target=lane, args=(limit,)) for _ in range(LANES)]
            for t in lanes:
                t.start()
            for t in lanes:
                t.join()

        half = SESSIONS // 2
        run_to(half)
        mid_ran, mid_seconds = state["ran"], time.monotonic() - began
        check(pair.idle(60), "every sibling program of the first half of the sequence ended")
        settle_began = time.monotonic()
        mid = settled(pair, first)
        settling = time.monotonic() - settle_began
        report("  after %d sessions of the sequence (%.1f s), once the idle sessions were removed: %s" %
               (mid_ran, mid_seconds, mid))
        began += settling  # the wait for the clean-up is not sequence time
        run_to(SESSIONS)
        ran = state["ran"]
        if ran < SESSIONS:
            report("  the sequence stops at its time limit (SOAK_SEQUENCE_SECONDS=%d)" % SEQUENCE_SECONDS)
        for error in state["errors"][:5]:
            report("  FAILED session: " + error)
        check(not state["errors"], "every session of the sequence ran (%d failed)" % len(state["errors"]))
        check(pair.idle(60), "every sibling program of the sequence ended")
        seconds = time.monotonic() - began
        report("  %d sessions one after another in %d lanes in %.1f s (%.2f s per session and lane)" %
               (ran, LANES, seconds, seconds * LANES / max(ran, 1)))
        last = settled(pair, first)
        report("  after them, once the idle sessions were removed: %s" % last)
        for side in first:
            a, m, b = first[side], mid[side], last[side]
            from_first = 100.0 * (b["rss_kib"] - a["rss_kib"]) / max(a["rss_kib"], 1)
            growth = 100.0 * (b["rss_kib"] - m["rss_kib"]) / max(m["rss_kib"], 1)
            per_session = 1024.0 * (b["rss_kib"] - m["rss_kib"]) / max(ran - mid_ran, 1)
            report("  %s: resident memory %+.1f %% from the first %d, %+.1f %% from the middle of the sequence "
                   "(%+.0f bytes per session); descriptors %d -> %d -> %d, threads %d -> %d -> %d" %
                   (side, from_first, CHANNELS, growth, per_session, a["fds"], m["fds"], b["fds"], a["threads"],
                    m["threads"], b["threads"]))
            if SMOKE:
                continue  # a few sessions, taken before the idle clean-up, say nothing of a leak
            check(growth < 5.0, "%s resident memory within 5 %% of the middle of the sequence (%+.1f %%)" %
                  (side, growth))
            check(b["fds"] <= a["fds"] + 2, "%s descriptors kept (%d -> %d)" % (side, a["fds"], b["fds"]))
            check(b["threads"] <= a["threads"] + 1, "%s threads kept (%d -> %d)" % (side, a["threads"], b["threads"]))
    finally:
        pair.stop()


# ---- faults

def direct_port(service, ident):
    got = service.invoke(cmdType=0x20 | 0x200, identifier=ident, paramFlag=3, paramValue="1", isSSL=0, pempwd="")
    found = []
    e2e.wait_for(lambda: found.extend(re.findall(r"local_direct_mgr::startListen\| port=(\d+)", service.log_tail(10 ** 7)))
                 or found, 10)
    return got, int(found[-1]) if found else 0


def version_answered(service, within=1.0):
    control = e2e.Control(int(re.search(r"Started on port .*?(\d+)\s*$", e2e.read(service.out), re.M).group(1)))
    try:
        e2e.wait_for(lambda: "0,welcome!" in control.frames, 5)
        began = time.monotonic()
        control.send(e2e.invoke_text(cmdType=0x100, identifier="v"))
        ok = e2e.wait_for(lambda: any(c.get("callType") == 0x100 for c in control.callbacks()), 5)
        return ok and time.monotonic() - began <= within, time.monotonic() - began
    finally:
        control.close()


def transfer_kill(root):
    """The partner killed with SIGKILL while the supporter's client downloads 100 MiB from the partner's embedded
    FTP server through the session; then a new partner and a new transfer."""
    size = (16 if SMOKE else 100) << 20
    limit_kib = 4096 if SMOKE else 20480  # the file takes about 4 s at the limit
    folder = os.path.join(root, "transfer")
    local = os.path.join(folder, "client-files")
    os.makedirs(local)
    script, client_report = os.path.join(local, "script.txt"), os.path.join(local, "report.txt")
    relay = e2e.Relay(folder)
    services = []
    try:
        supporter = e2e.Service(folder, "supporter", {"CARGOHOLD_STANDIN_SCRIPT": script,
                                                      "CARGOHOLD_STANDIN_REPORT": client_report})
        services.append(supporter)
        shutil.copy2(CLIENT, os.path.join(supporter.program_dir, "tolvincargohold"))

        def transfer(ident, partner_name, file_size, limit_kib=0):
            partner = e2e.Service(folder, partner_name)
            services.append(partner)
            data = pattern(file_size, file_size)
            with open(os.path.join(partner.path, "big.bin"), "wb") as f:
                f.write(data)
            target = os.path.join(local, "%s.bin" % ident)
            with open(script, "w") as f:
                f.write('get "/big.bin" "%s"\n' % target)
            offset = len(e2e.read(client_report))
            partner.invoke(cmdType=0x2 | 0x800, identifier=ident, serverAddr="127.0.0.1", serverPort=relay.port,
                           asDriver=0, isViewer=0)
            # The session first, then its client's speed limit (so that the kill comes in the middle of the
            # download), then the client.
            supporter.invoke(cmdType=0x2, identifier=ident, serverAddr="127.0.0.1", serverPort=relay.port,
                             asDriver=1, isViewer=1)
            if limit_kib:
                supporter.invoke(cmdType=0x20, identifier=ident, paramFlag=9, paramValue=str(limit_kib))
            supporter.invoke(cmdType=0x800, identifier=ident, isViewer=1)
            return partner, data, target, offset

        def on_disk(target):
            """Bytes of the target, or of the file the client writes before it is renamed to the target."""
            names = [n for n in os.listdir(local) if n.startswith(os.path.basename(target))]
            return max([os.path.getsize(os.path.join(local, n)) for n in names] or [0])

        def client_end(offset, timeout):
            e2e.wait_for(lambda: "standin-done rc=" in e2e.read(client_report)[offset:], timeout)
            text = e2e.read(client_report)[offset:]
            rc = re.findall(r"standin-done rc=(\d+)", text)
            replies = re.findall(r"Finished: transfer, reply code (\d+)", text)
            return (rc[-1] if rc else None), replies

        partner, data, target, offset = transfer("t1", "partner", size, limit_kib)
        moving = e2e.wait_for(lambda: "150 Sending file" in e2e.read(client_report)[offset:], 60)
        # The kill comes once about a third of the file is on disk.
        e2e.wait_for(lambda: on_disk(target) >= size // 3, 60)
        at = on_disk(target)
        partner.proc.send_signal(signal.SIGKILL)
        partner.proc.wait()
        rc, replies = client_end(offset, 120)
        kept = on_disk(target)
        complete = kept == size and open(target, "rb").read() == data
        report("  partner killed (SIGKILL) during a %d MiB download, at %.1f MiB: client exit %s, transfer replies "
               "%s, %.1f MiB on disk (%s); supporter notices %s" %
               (size >> 20, at / 1048576.0, rc, replies, kept / 1048576.0,
                "complete" if complete else "incomplete", supporter.codes("t1")))
        check(moving and at < size, "the download was under way when the partner was killed")
        check(rc != "0", "the client does not end as if the broken download had succeeded (exit %s)" % rc)
        check("0" not in replies, "no transfer reported complete (replies %s)" % replies)
        check(not complete, "the download did not complete")
        # The client reports the failure; the session raises no notice, as the transfer runs in common channels,
        # whose loss only removes them, and the command channel to the relay stays.
        check(relay.proc.poll() is None, "the relay stand-in still runs (exit %s)" % relay.proc.poll())
        _, data, target, offset = transfer("t2", "partner2", 1 << 20)
        rc, replies = client_end(offset, 120)
        same = os.path.exists(target) and open(target, "rb").read() == data
        report("  a new partner and a 1 MiB download: client exit %s, transfer replies %s, %s" %
               (rc, replies, "byte-identical" if same else "NOT identical"))
        check(rc == "0" and same, "a new transfer after the partner was killed")
    except AssertionError as e:
        check(False, "partner kill during a transfer: %s" % str(e)[:300])
    finally:
        for s in services:
            s.stop()
        relay.stop()


def part_faults(root):
    report("faults:")
    transfer_kill(root)
    # The partner service killed with SIGKILL during a session.
    pair = Pair(os.path.join(root, "kill"))
    try:
        pair.start("k1")
        pair.established("k1")
        pair.other.proc.send_signal(signal.SIGKILL)
        pair.other.proc.wait()
        got = e2e.wait_for(lambda: [c for c in pair.supporter.codes("k1") if c in (4, 5, 8)], 30)
        report("  partner killed (SIGKILL) during a session: supporter notices %s" % pair.supporter.codes("k1"))
        check(got, "the surviving side reports the partner's end")
        check(pair.idle(30), "the surviving side's sibling programs ended")
        pair.other = e2e.Service(pair.root, "other2", {"SCREENHOST_STANDIN": "echo"})
        pair.start("k2")
        pair.established("k2")
        report("  a new session with a new partner: established")
        pair.end("k2")
    except AssertionError as e:
        check(False, "partner kill: %s" % str(e)[:300])
    finally:
        pair.stop()

    # The relay stand-in killed and restarted (same port) during a session.
    folder = os.path.join(root, "relay")
    os.makedirs(folder, exist_ok=True)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    relay_out = os.path.join(folder, "relay.out")
    relay = start([e2e.RELAY, "--port", str(port)], relay_out)
    pair = Pair(folder, relay_port=port)
    try:
        assert wait_text(relay_out, "ready"), e2e.read(relay_out)
        pair.start("r1", port)
        pair.established("r1")
        relay.kill()
        relay.wait()
        got = e2e.wait_for(lambda: [c for c in pair.supporter.codes("r1") if c in (4, 5, 8)], 30)
        report("  relay killed during a session: supporter notices %s, other %s" %
               (pair.supporter.codes("r1"), pair.other.codes("r1")))
        check(got, "the loss of the relay is reported")
        relay = start([e2e.RELAY, "--port", str(port)], relay_out)
        assert wait_text(relay_out, "ready"), e2e.read(relay_out)
        pair.start("r2", port)
        pair.established("r2")
        report("  relay restarted: a new session established")
        pair.end("r2")
    except AssertionError as e:
        check(False, "relay restart: %s" % str(e)[:300])
    finally:
        pair.stop()
        stop(relay)

    # The front end, slow and silent peers against one service.
    folder = os.path.join(root, "peers")
    os.makedirs(folder)
    service = e2e.Service(folder, "alone")
    try:
        control_port = int(re.search(r"Started on port .*?(\d+)\s*$", e2e.read(service.out), re.M).group(1))
        for how in ("half a frame", "an invoke, then gone"):
            s = socket.create_connection(("127.0.0.1", control_port))
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            s.recv(4096)
            text = e2e.invoke_text(cmdType=0x2, identifier="fe", serverAddr="127.0.0.1", serverPort=9,
                                   asDriver=1).encode()
            frame = bytes([0x81, 0x80 | 126]) + len(text).to_bytes(2, "big") + b"\0\0\0\0" + text
            s.sendall(frame[:len(frame) // 2] if how == "half a frame" else frame)
            s.close()
            ok, seconds = version_answered(service)
            report("  front end dropped with %s: next invoke answered in %.3f s" % (how, seconds))
            check(ok, "invoke answered after a front end dropped with " + how)
        got, port = direct_port(service, "slow")
        check(port > 0, "direct listener started (%r)" % got)
        if port:
            slow = socket.create_connection(("127.0.0.1", port))
            silent = socket.create_connection(("127.0.0.1", port))
            head = ("a" + "slow".ljust(64) + "800000000").ljust(78).encode()
            closed_after = None
            began = time.monotonic()
            slow_bytes = 3 if SMOKE else 20
            for i, byte in enumerate(head[:slow_bytes]):
                try:
                    slow.send(bytes([byte]))
                except OSError:
                    closed_after = i
                    break
                time.sleep(1)
                if i == min(5, slow_bytes - 1):
                    ok, seconds = version_answered(service)
                    check(ok, "invoke answered while a head arrives a byte per second")
            silent.settimeout(3 if SMOKE else 30)
            try:
                silent_end = "closed by the service" if silent.recv(1) == b"" else "sent bytes"
            except socket.timeout:
                silent_end = "still open after %.0f s" % silent.gettimeout()
            except OSError:
                silent_end = "reset by the service"
            report("  head one byte per second: %s; silent peer: %s (%.0f s)" %
                   ("refused after %d bytes" % closed_after if closed_after is not None else
                    "%d bytes taken" % slow_bytes,
                    silent_end, time.monotonic() - began))
            slow.close()
            silent.close()
            ok, seconds = version_answered(service)
            report("  after the slow and silent peers: invoke answered in %.3f s" % seconds)
            check(ok, "invoke answered after the slow and silent peers")
    finally:
        service.stop()


# ---- malformed

def part_malformed(root):
    report("malformed: %d frames and invokes from one front end" % MALFORMED)
    service = e2e.Service(root, "target")
    try:
        control = service.control
        rng = random.Random(7)
        pad = "p" * 40
        # (message, answered): an empty frame and an invoke of 29 bytes or less are dropped without an answer.
        # Wrong keys are not among them: three close a connection and pace the address (below).
        kinds = [
            lambda: ("1{not json", True),
            lambda: ("", False),
            lambda: ("1" + "x" * rng.randrange(0, 3000), True),
            lambda: ("9" + '{"authKey":"' + e2e.KEY + '","cmdType":"bad"}', True),
            lambda: ("1%7B%22authKey%22%3A%22" + e2e.KEY + "%22%2C%22cmdType%22%3A%22bad%22%7D", True),
            lambda: ("1" + "[" * 500, True),
            lambda: ('1{"authKey":1}', False),
            lambda: ("1" + bytes(rng.randrange(256) for _ in range(60)).decode("latin-1"), True),
            lambda: ("1" + '{"authKey":%s,"pad":"%s"}' % (rng.choice(["[]", "{}"]), pad), True),  # unreadable
        ]
        # Wrong keys in each form that is read as a key, three to a connection of their own.
        wrong_keys = ['1{"authKey":"wrong","cmdType":%d,"identifier":"m"}' % rng.randrange(-5, 5000)] + \
            ['1{"authKey":%s,"pad":"%s"}' % (k, pad) for k in ("1", "null", '"\\u0000"')] + \
            ["1%7B%22authKey%22%3A%22x%22%2C%22pad%22%3A%22" + pad + "%22%7D"]
        before = len(control.frames)
        began = time.monotonic()
        expected = 0
        for i in range(MALFORMED):
            text, answered = kinds[i % len(kinds)]()
            expected += answered
            control.send(text)
        answered = e2e.wait_for(lambda: len(control.frames) - before >= expected, 60)
        time.sleep(1)
        seconds = time.monotonic() - began
        got = len(control.frames) - before
        report("  %d sent (%d of them dropped by rule: empty frames and invokes of 29 bytes or less), %d answered "
               "in %.1f s" % (MALFORMED, MALFORMED - expected, got, seconds))
        check(answered and got == expected, "every malformed message answered (%d of %d)" % (got, expected))
        ok, latency = version_answered(service)
        report("  next valid invoke answered in %.3f s" % latency)
        check(ok, "valid invoke answered within 1 s after the malformed ones")
        # Wrong keys: each connection has its three refusals answered, then the service closes it.
        port = int(re.search(r"Started on port .*?(\d+)\s*$", e2e.read(service.out), re.M).group(1))
        groups = [(wrong_keys * 3)[i:i + 3] for i in range(0, len(wrong_keys), 3)]
        refused = 0
        for group in groups:
            guesser = e2e.Control(port)
            try:
                for text in group:
                    guesser.send(text)
                closed = e2e.wait_for(lambda: not guesser.reader.is_alive(), 20)
                answers = sum(1 for c in guesser.callbacks() if "access denied" in json.dumps(c))
                refused += answers == len(group) and closed
            finally:
                guesser.close()
        report("  wrong keys: %d connections of 3, %d answered 3 refusals and closed" % (len(groups), refused))
        check(refused == len(groups), "every connection with three wrong keys answered and closed")
        ok, latency = version_answered(service)
        report("  next valid invoke answered in %.3f s" % latency)
        check(ok, "valid invoke answered within 1 s after the wrong keys")
        # Broken websocket framing, each on a connection of its own: the service closes it.
        broken = [bytes([0x83, 0x80, 0, 0, 0, 0]),            # reserved opcode
                  bytes([0xF1, 0x80, 0, 0, 0, 0]),            # reserved bits
                  bytes([0x81, 0x05]) + b"hello",             # client frame without mask
                  bytes([0x81, 0xFF]) + b"\xff" * 8 + b"\0" * 4,  # 64-bit length with the top bit
                  bytes([0x89, 0xFE, 0x01, 0x00]) + b"\0" * 4 + b"x" * 256,  # control frame over 125 bytes
                  bytes([0x01, 0x80, 0, 0, 0, 0, 0x01, 0x80, 0, 0, 0, 0])]  # a second start inside a message
        closed = 0
        for frame in broken * 20:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(4096)
            s.sendall(frame)
            try:
                while True:
                    part = s.recv(4096)
                    if not part:
                        closed += 1
                        break
            except (socket.timeout, OSError):
                pass
            s.close()
        report("  broken websocket frames: %d connections, %d closed by the service" % (len(broken) * 20, closed))
        check(closed == len(broken) * 20, "every broken frame closed its connection")
        ok, latency = version_answered(service)
        report("  next valid invoke answered in %.3f s" % latency)
        check(ok, "valid invoke answered within 1 s after the broken frames")
    finally:
        service.stop()


def main():
    parts = sys.argv[3:] or ["channels", "sessions", "faults", "malformed"]
    work = tempfile.mkdtemp(prefix="lantern-soak-")
    e2e.WORKDIR = work
    try:
        for part in parts:
            folder = os.path.join(work, part)
            os.makedirs(folder)
            began = time.monotonic()
            try:
                globals()["part_" + part](folder)
            except AssertionError as e:
                check(False, "%s: %s" % (part, str(e)[:500]))
            report("%s: %.0f s" % (part, time.monotonic() - began))
    finally:
        if not os.environ.get("SOAK_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        report("soak: %d check(s) failed" % len(failures))
        sys.exit(1)
    report("soak: all checks held")


if __name__ == "__main__":
    main()
