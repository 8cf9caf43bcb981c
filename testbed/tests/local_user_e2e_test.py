#!/usr/bin/python3
"""End-to-end tests of what another user of the same machine can do to a service, each attack run as uid 65534
beside the same use by the service's own user.

    local_user_e2e_test.py LANTERND RELAY_STANDIN SCREENHOST_STANDIN PEERGLASS_STANDIN SERVERSET_INI WORKDIR
                           UPLOAD_STANDIN [unittest arguments]

The fixture is that of session_e2e_test.py: the relay stand-in and two services with the sibling stand-ins. The
tests need root (to run the attacker as another uid) and setpriv; without them they skip.
"""

import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session_e2e_test as base  # noqa: E402

from session_e2e_test import read, wait_for  # noqa: E402


def run_as_nobody(script, *args):
    """The script under /usr/bin/python3 as uid and gid 65534, with its output lines collected as they come."""
    proc = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                             script] + [str(a) for a in args], cwd="/", stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    threading.Thread(target=lambda: lines.extend(iter(proc.stdout.readline, "")), daemon=True).start()
    return proc, lines


class LocalUserCase(base.SessionCase):
    def setUp(self):
        if os.geteuid() != 0 or not shutil.which("setpriv"):
            raise unittest.SkipTest("needs root and setpriv to run the attacker as another uid")
        super().setUp()

    def attacker(self, script, *args):
        proc, lines = run_as_nobody(script, *args)
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        return proc, lines


# Recovers the seed of a generator seeded with the millisecond clock (srand of the time, rand() % 52000 + 3000)
# from one screen server's port, which every user sees in its argument list, and holds the next ports that
# generator gives on 127.0.0.1. It first checks itself against such a generator of its own.
PREDICTOR = r"""
import ctypes, socket, sys
libc = ctypes.CDLL("libc.so.6")

def draws(seed, n):
    libc.srand(ctypes.c_uint(seed & 0xFFFFFFFF))
    return [libc.rand() % 52000 + 3000 for _ in range(n)]

def next_ports(port, lo, hi):
    # The port may be a retry's (the first draw was taken): it is looked for among the first draws of each seed.
    found = []
    for seed in range(lo, hi):
        d = draws(seed, 16)
        if port in d[:4]:
            found += d[d.index(port) + 1:]
    return found

pid, lo, hi = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
known = lo + (hi - lo) // 3
assert draws(known, 3)[2] in next_ports(draws(known, 2)[1], lo, hi), "the predictor misses a clock-seeded draw"
with open("/proc/%d/cmdline" % pid, "rb") as f:
    args = f.read().decode().split("\0")
port = int([a for a in args if a.startswith("-rfbport=")][0].split("=", 1)[1])
print("seen %d" % port, flush=True)
held = []
for p in sorted(set(next_ports(port, lo, hi))):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p))
        s.listen(1)
        held.append(s)
        print("holding %d" % p, flush=True)
    except OSError:
        s.close()
print("ready %d" % len(held), flush=True)
sys.stdin.read()
"""


class ScreenPorts(LocalUserCase):
    """Another user reads the screen server's port of one session and takes the ports that a clock-seeded draw
    would give next: the next session still starts, its screen server on a port that user does not hold."""

    def test_predicted_ports_do_not_stop_the_next_session(self):
        before = int(time.time() * 1000) - 2000
        self.start_session()
        after = int(time.time() * 1000) + 2000
        self.greeting_crossed()
        pid = self.other.program(self.server_name)
        self.assertTrue(pid, self.other.started())
        first = re.findall(r"screenhost-standin: listening port=(\d+)", read(self.other.out))
        proc, lines = self.attacker(PREDICTOR, pid, before, after)
        self.assertTrue(wait_for(lambda: any(l.startswith("ready") for l in lines), 20), lines)
        self.assertIn("seen %s\n" % first[-1], lines)
        held = {int(l.split()[1]) for l in lines if l.startswith("holding ")}

        self.assertEqual(self.supporter.invoke(cmdType=0x10, identifier=self.ident), {0x10: 0})
        self.assert_stopped_on_both_sides()
        self.ident += "-2"
        out_before, log_before = len(read(self.other.out)), len(self.other.log_tail(10 ** 7))
        self.start_session()
        self.greeting_crossed()
        out = read(self.other.out)[out_before:]
        ports = [int(p) for p in re.findall(r"screenhost-standin: listening port=(\d+)", out)]
        self.assertEqual(len(ports), 1, out)
        self.assertNotIn(ports[0], held)
        # Not a port the other user held, and none of the attempts met one.
        self.assertNotIn("cannot listen on port", out)
        self.assertNotIn("start screenhost failed", self.other.log_tail(10 ** 7)[log_before:])
        proc.stdin.close()


# Watches for screen servers that the service with pid PARENT starts from now on (their -rfbport=N is on their
# command line) and binds 127.0.0.1:N first, for the first COUNT of them; accepts on each port, sends an RFB greeting
# as a screen server would, and reports every byte it hears. Runs until its standard input ends.
SQUATTER = r"""
import os, socket, sys, threading, time
count, parent = int(sys.argv[1]), int(sys.argv[2])

def child_of_parent(pid):
    try:
        with open("/proc/%s/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1]) == parent
    except (OSError, ValueError, IndexError):
        return False

old = set(int(p) for p in os.listdir("/proc") if p.isdigit())
stop, done, born, held = [], set(), {}, []
threading.Thread(target=lambda: (sys.stdin.read(), stop.append(1)), daemon=True).start()

def serve(s, port):
    while True:
        try:
            c, _ = s.accept()
        except OSError:
            return
        print("accepted %d" % port, flush=True)
        try:
            c.sendall(b"RFB 003.008\n")
            c.settimeout(5)
            got = c.recv(4096)
            if got:
                print("heard %d bytes on %d" % (len(got), port), flush=True)
        except OSError:
            pass
        c.close()

print("watching", flush=True)
while not stop:
    now = time.monotonic()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in old or int(name) in done:
            continue
        # A new process is read again until its program's command line shows (its fork shows the parent's).
        if now - born.setdefault(int(name), now) > 5:
            continue
        try:
            with open("/proc/%s/cmdline" % name, "rb") as f:
                args = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        ports = [a.split("=", 1)[1] for a in args if a.startswith("-rfbport=")]
        if not ports or not child_of_parent(name):
            continue
        done.add(int(name))
        if len(held) >= count:
            continue
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", int(ports[0])))
            s.listen(4)
        except OSError as e:
            print("missed %s: %s" % (ports[0], e), flush=True)
            s.close()
            continue
        held.append(s)
        print("squatting %s" % ports[0], flush=True)
        threading.Thread(target=serve, args=(s, int(ports[0])), daemon=True).start()
    time.sleep(0.005)
"""


class ScreenSquatter(base.PrivateLoopback, LocalUserCase):
    """Another user binds the port of each of the first three screen servers as soon as their command line shows it
    (the screen server takes a second to listen): each taken port is drawn again without counting as an attempt,
    the session starts, and the gate never says a byte to the squatter. In a network namespace of its own, so that
    no other test's attacker that looks for screen servers reaches the squatter's ports."""

    other_env = dict(base.SessionCase.other_env, SCREENHOST_STANDIN_LISTEN_DELAY_MS="1500")

    def test_taken_screen_ports_are_drawn_again_and_never_spoken_to(self):
        proc, lines = self.attacker(SQUATTER, 3, self.other.proc.pid)
        self.assertTrue(wait_for(lambda: "watching\n" in lines, 10), lines)
        self.start_session()
        self.greeting_crossed()
        squatted = [int(l.split()[1]) for l in lines if l.startswith("squatting ")]
        self.assertEqual(len(squatted), 3, lines)
        out = read(self.other.out)
        listening = [int(p) for p in re.findall(r"screenhost-standin: listening port=(\d+)", out)]
        self.assertTrue(listening, out[-3000:])
        self.assertNotIn(listening[-1], squatted)
        log = self.other.log_tail(10 ** 7)
        self.assertEqual(log.count("the screen port is held by another process, drawn again"), 3, log[-3000:])
        proc.stdin.close()
        proc.wait(10)
        self.assertEqual([l for l in lines if l.startswith("accepted") or l.startswith("heard")], [])


# Opens COUNT connections to the control endpoint at PORT (every other one asks for the websocket upgrade, the
# rest never send a byte) and opens each again once the service has closed it, until its standard input ends.
# Reports how many the service closed.
FLOODER = r"""
import select, socket, sys, threading, time
port, count = int(sys.argv[1]), int(sys.argv[2])
upgrade = (b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
stop = []
threading.Thread(target=lambda: (sys.stdin.read(), stop.append(1)), daemon=True).start()

def connect(i):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    if i % 2 == 0:
        s.sendall(upgrade)
    return s

conns = {i: connect(i) for i in range(count)}
closed = 0
print("open %d" % len(conns), flush=True)
while not stop:
    ready, _, _ = select.select(list(conns.values()), [], [], 0.1)
    for s in ready:
        i = [k for k, v in conns.items() if v is s][0]
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        if not data:
            closed += 1
            s.close()
            try:
                conns[i] = connect(i)
            except OSError:
                del conns[i]
    print("closed %d" % closed, flush=True)
"""


class ControlEndpoint(LocalUserCase):
    """Another user holds 300 connections to the control endpoint and opens each again as soon as it is closed;
    the front-end's own connection is still answered at once, and the other user's are closed at accept."""

    def test_other_users_connections_do_not_lock_out_the_front_end(self):
        port = self.supporter.control.sock.getpeername()[1]
        proc, lines = self.attacker(FLOODER, port, 300)
        self.assertTrue(wait_for(lambda: "open 300\n" in lines, 20), lines[-5:])
        # Every one of them is closed by the service, and opened again.
        self.assertTrue(wait_for(lambda: any(l.startswith("closed ") and int(l.split()[1]) >= 600 for l in lines),
                                 30), lines[-5:])

        start = time.monotonic()
        front = base.Control(port)
        self.addCleanup(front.close)
        self.assertTrue(wait_for(lambda: "0,welcome!" in front.frames, 3), front.frames)
        front.send(base.invoke_text(cmdType=0x2, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, isViewer=1))
        answered = wait_for(lambda: [c for c in front.callbacks() if c["type"] == 1 and c["callType"] == 0x2], 3)
        self.assertTrue(answered, (front.frames, lines[-3:]))
        self.assertEqual(answered[0]["retValue"], 0)
        self.assertLess(time.monotonic() - start, 3.0)
        # The service's own connections stay: the front-end's first one still gets its answers too.
        self.assertEqual(self.supporter.invoke(cmdType=0x2, identifier=self.ident, serverAddr="127.0.0.1",
                                               serverPort=self.relay.port, asDriver=1, isViewer=1), {0x2: 0})
        proc.stdin.close()
        self.assertIn("connection of another user closed.", self.supporter.log_tail(10 ** 7))


# Opens connections to the control endpoint at PORT and closes each at once, as fast as it can, for SECONDS; each
# peer socket is gone (or closing) by the time the service looks at it. Reports how many it made.
CHURNER = r"""
import socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
end = time.monotonic() + seconds
made = failed = 0
while time.monotonic() < end:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=2)
        s.close()
        made += 1
    except OSError:
        failed += 1
    if (made + failed) % 1000 == 0:
        print("made %d failed %d" % (made, failed), flush=True)
print("done %d failed %d" % (made, failed), flush=True)
"""


class ControlChurn(base.PrivateLoopback, LocalUserCase):
    """Two processes of another user open and close connections to the control endpoint as fast as they can for
    10 s; every fresh connection of the front-end meanwhile gets its invoke answered within 3 s. On a loopback of
    its own, so that the churn's thousands of connections touch no other test on the machine."""

    def test_churn_of_another_user_does_not_lock_out_the_front_end(self):
        port = self.supporter.control.sock.getpeername()[1]
        churners = [self.attacker(CHURNER, port, 10) for _ in range(2)]
        self.assertTrue(wait_for(lambda: all(l for _, l in churners), 10), [l[-2:] for _, l in churners])
        slowest, rounds, n = 0.0, 0, 0
        while any(p.poll() is None for p, _ in churners):
            n += 1
            start = time.monotonic()
            front = base.Control(port)
            try:
                self.assertTrue(wait_for(lambda: "0,welcome!" in front.frames, 3), (n, front.frames))
                front.send(base.invoke_text(cmdType=0x40, identifier=self.ident))
                answered = wait_for(lambda: [c for c in front.callbacks() if c["type"] == 1 and
                                             c["callType"] == 0x40], 3)
                took = time.monotonic() - start
                self.assertTrue(answered and took < 3.0, (n, took, front.frames, [l[-1:] for _, l in churners]))
            finally:
                front.close()
            slowest = max(slowest, took)
            rounds += 1
            time.sleep(0.2)
        made = sum(int(l[-1].split()[1]) for _, l in churners if l and l[-1].startswith("done"))
        self.assertTrue(all(l and l[-1].startswith("done") for _, l in churners), [l[-2:] for _, l in churners])
        # The churn was one: thousands of connections, all of them closed by the service at accept.
        self.assertGreater(made, 2000)
        self.assertGreater(rounds, 10)
        print("churn: %d connections in 10 s; %d fresh invokes answered, the slowest in %.2f s" %
              (made, rounds, slowest), flush=True)
        self.assertIn("connection of another user closed.", self.supporter.log_tail(10 ** 7))


if __name__ == "__main__":
    (base.LANTERND, base.RELAY, base.SCREENHOST, base.PEERGLASS, base.SERVERSET, base.WORKDIR,
     base.UPLOAD) = (os.path.abspath(a) for a in sys.argv[1:8])
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[8:], verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
