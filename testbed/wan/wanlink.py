"""A shaped link between two sides and a relay, in network namespaces of its own (see README.md).

    link = WanLink("t123", 201, rate_mbit=0, wanwire=PATH, folder=DIR)
    link.up()                                # five namespaces, the two link emulators running
    link.shape(delay=50, loss=0.01)          # per emulator and direction: half the round trip, half the loss
    link.set_down(True)                      # the supporter's link drops every packet
    link.run("sup", [...])                   # a program in a side's namespace
    link.in_ns("sup", fn)                    # fn() with its sockets made in that namespace
    link.down()                              # everything ends and the namespaces go

The supporter side is 10.N.1.2, the other side 10.N.2.2, the relay 10.N.1.1 (a relay stand-in on 127.0.0.1 of the
relay namespace is reached there once forward_relay(port) has added its rule). Needs root.
"""

import ctypes
import os
import signal
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def namespaces_usable():
    """Why shaped links cannot be made here, or None when they can."""
    if os.geteuid() != 0:
        return "needs root"
    probe = "wanprobe-%d" % os.getpid()
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True)
    if made.returncode != 0:
        return "no network namespaces: " + made.stderr.strip()
    subprocess.run(["ip", "netns", "del", probe], capture_output=True)
    return None


class WanLink:
    SIDES = ("sup", "w1", "rly", "w2", "oth")

    def __init__(self, name, number, rate_mbit=0, wanwire=None, folder="."):
        self.name, self.number, self.rate = name, number, rate_mbit
        self.wanwire = wanwire
        self.folder = folder
        self.emulators = {}
        self.params = {"w1": {}, "w2": {}}
        self.started = False

    # ---- addresses and namespaces
    def ns(self, side):
        return "wan-%s-%s" % (self.name, side)

    @property
    def relay_ip(self):
        return "10.%d.1.1" % self.number

    @property
    def supporter_ip(self):
        return "10.%d.1.2" % self.number

    @property
    def other_ip(self):
        return "10.%d.2.2" % self.number

    def prefix(self, side):
        return ["ip", "netns", "exec", self.ns(side)]

    def run(self, side, argv, **kw):
        return subprocess.run(self.prefix(side) + list(argv), **kw)

    def popen(self, side, argv, **kw):
        return subprocess.Popen(self.prefix(side) + list(argv), **kw)

    def in_ns(self, side, fn):
        """Runs fn on a thread that has entered the side's namespace: sockets it makes live there."""
        out = {}

        def body():
            fd = os.open("/run/netns/" + self.ns(side), os.O_RDONLY)
            try:
                if _libc.setns(fd, CLONE_NEWNET) != 0:
                    out["error"] = OSError(ctypes.get_errno(), "setns " + self.ns(side))
                    return
            finally:
                os.close(fd)
            try:
                out["value"] = fn()
            except BaseException as e:  # handed to the caller's thread
                out["error"] = e

        t = threading.Thread(target=body)
        t.start()
        t.join()
        if "error" in out:
            raise out["error"]
        return out.get("value")

    # ---- life
    def up(self):
        self.down(quiet=True)
        done = subprocess.run(["bash", os.path.join(HERE, "netup.sh"), self.name, str(self.number), str(self.rate)],
                              capture_output=True, text=True)
        self.started = True
        if done.returncode != 0:
            self.down()
            raise OSError("netup failed: " + done.stdout + done.stderr)
        for side, (a, b) in (("w1", ("w1a", "w1b")), ("w2", ("w2a", "w2b"))):
            pfile, sfile = self._files(side)
            self._write(side)
            err = open(os.path.join(self.folder, "wanwire-%s-%s.err" % (self.name, side)), "w+")
            proc = self.popen(side, [self.wanwire, a, b, pfile, sfile], stdout=subprocess.DEVNULL, stderr=err)
            self.emulators[side] = (proc, err)
        deadline = time.monotonic() + 10
        for side, (proc, err) in self.emulators.items():
            while True:
                err.seek(0)
                if "wanwire ready" in err.read():
                    break
                if proc.poll() is not None or time.monotonic() > deadline:
                    err.seek(0)
                    text = err.read()
                    self.down()
                    raise OSError("wanwire %s did not start: %s" % (side, text))
                time.sleep(0.02)

    def forward_relay(self, port):
        """The relay stand-in's 127.0.0.1 port becomes reachable on the relay address."""
        self.run("rly", ["iptables", "-t", "nat", "-A", "PREROUTING", "-p", "tcp", "-d", self.relay_ip, "--dport",
                         str(port), "-j", "DNAT", "--to-destination", "127.0.0.1:%d" % port], check=True)

    def down(self, quiet=False):
        for proc, err in self.emulators.values():
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            err.close()
        self.emulators = {}
        if self.started or quiet:
            self.end_leftovers()
            subprocess.run(["bash", os.path.join(HERE, "netdown.sh"), self.name], capture_output=True)
        self.started = False

    def pids(self):
        """Processes still running in the link's namespaces (all of them started by its user)."""
        found = set()
        for side in self.SIDES:
            out = subprocess.run(["ip", "netns", "pids", self.ns(side)], capture_output=True, text=True).stdout
            found.update(int(p) for p in out.split() if p.isdigit() and int(p) != os.getpid())
        return found

    def end_leftovers(self, grace=3.0):
        """Ends what is still running in the namespaces (a client a service left, a server of a stopped run):
        removing a namespace does not end its processes. SIGTERM, then SIGKILL after the grace time."""
        for sig in (signal.SIGTERM, signal.SIGKILL):
            pids = self.pids()
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while pids and time.monotonic() < deadline:
                pids = {p for p in pids if os.path.exists("/proc/%d" % p) and not _zombie(p)}
                time.sleep(0.05)
            if not pids:
                return

    # ---- shaping
    def _files(self, side):
        base = os.path.join(self.folder, "wanwire-%s-%s" % (self.name, side))
        return base + ".params", base + ".stats"

    def _write(self, side):
        p = self.params[side]
        with open(self._files(side)[0], "w") as f:
            f.write("both " + " ".join("%s=%s" % kv for kv in sorted(p.items())) + "\n")

    def _apply(self, side, **keys):
        self.params[side].update(keys)
        self._write(side)
        if side in self.emulators:
            self.emulators[side][0].send_signal(signal.SIGHUP)

    def shape(self, delay=0, loss=0.0, dup=0.0, reorder=0.0):
        """The whole path supporter - relay - other: each emulator adds half the round trip's delay per direction
        split in two (delay is one emulator's one-way delay in ms), and loss, duplication and reordering as given
        per emulator and direction."""
        for side in ("w1", "w2"):
            self._apply(side, delay=delay, loss=loss, dup=dup, reorder=reorder)

    def set_down(self, down, side="w1"):
        """Drops everything on one emulator (w1: the supporter's link, w2: the other side's)."""
        self._apply(side, down=1 if down else 0)

    def stats(self, side):
        proc = self.emulators[side][0]
        sfile = self._files(side)[1]
        before = os.path.getmtime(sfile) if os.path.exists(sfile) else 0
        proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline and (not os.path.exists(sfile) or os.path.getmtime(sfile) == before):
            time.sleep(0.02)
        with open(sfile) as f:
            return f.read()


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True
