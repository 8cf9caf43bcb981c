#!/usr/bin/python3
"""End-to-end tests of lanternd's control endpoint, driven by ws-invoke (and Python's websockets as a second,
independent client), against the relay stand-in.

    control_e2e_test.py LANTERND WS_INVOKE RELAY_STANDIN WORKDIR [unittest arguments]

Every test runs its own lanternd from a private folder under WORKDIR (the program hard-linked beside its own
serverset.ini, HOME pointing there), on 127.0.0.1 with ports chosen by the system, and stops it.
"""

import asyncio
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

LANTERND = WS_INVOKE = RELAY = WORKDIR = None
KEY = "e2e-access-key-0123456789"


def wait_for(pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(0.01)
    return pred()


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Folder:
    """A private folder with lanternd in it, its serverset.ini and a HOME for its log."""

    def __init__(self, ini):
        os.makedirs(WORKDIR, exist_ok=True)
        self.path = tempfile.mkdtemp(prefix="control-e2e-", dir=WORKDIR)
        self.exe = os.path.join(self.path, "lanternd")
        try:
            os.link(LANTERND, self.exe)
        except OSError:
            shutil.copy2(LANTERND, self.exe)
        if ini is not None:
            with open(os.path.join(self.path, "serverset.ini"), "w") as f:
                f.write(ini)
        self.env = dict(os.environ, HOME=self.path)

    def run(self, *args, timeout=20):
        return subprocess.run([self.exe, *args], cwd=self.path, env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Service:
    """A running lanternd; its standard output goes to a file so it can never block."""

    def __init__(self, folder, argument='{"cmdType":-1, "authKey":""}'):
        self.folder = folder
        self.out = os.path.join(folder.path, "stdout.txt")
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen([folder.exe, argument], cwd=folder.path, env=folder.env, stdout=out,
                                         stderr=subprocess.STDOUT)
        ok = wait_for(lambda: "serverstart success." in read(self.out) or self.proc.poll() is not None)
        if not ok or self.proc.poll() is not None:
            self.stop()
            raise AssertionError("lanternd did not start:\n" + read(self.out))

    def ports(self):
        found = []
        for line in read(self.out).splitlines():
            if line.startswith("Started on port "):
                found.append(int(line.rsplit(":", 1)[-1].split()[-1]))
        return found

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Relay:
    def __init__(self, tmp):
        self.out = os.path.join(tmp, "relay.txt")
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen([RELAY, "--port", "0"], stdout=out, stderr=subprocess.STDOUT)
        assert wait_for(lambda: "ready" in read(self.out)), read(self.out)
        self.port = int(read(self.out).split("port=")[1].split()[0])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(10)


def ws_invoke(url, *invokes, until=(), wait=10, extra=()):
    args = [WS_INVOKE, url, "--wait", str(wait), *extra]
    for u in until:
        args += ["--until", u]
    done = subprocess.run(args + list(invokes), capture_output=True, text=True, timeout=wait + 20)
    return done.returncode, done.stdout.splitlines()


def invoke(**members):
    members.setdefault("authKey", KEY)
    return json.dumps(members, separators=(",", ":"))


def callbacks(lines):
    return [json.loads(line[1:]) for line in lines if line.startswith("1{\"callType\"")]


PLAIN_INI = "[set]\nversion=1.0.0.2\nserverport=127.0.0.1:0,\naccesskey=%s\n" % KEY


class ControlEndToEnd(unittest.TestCase):
    def setUp(self):
        self.folder = Folder(PLAIN_INI)
        self.service = Service(self.folder)
        self.url = "ws://127.0.0.1:%d" % self.service.ports()[0]

    def tearDown(self):
        self.service.stop()
        self.folder.remove()

    def test_version_answer_and_refused_key(self):
        rc, lines = ws_invoke(self.url, invoke(cmdType=256, controlName="e2e"),
                              invoke(cmdType=256, controlName="e2e", authKey="wrong"), "hello",
                              until=['"retValue":-1', "echo"])
        self.assertEqual(rc, 0, lines)
        self.assertEqual(lines[0], "0,welcome!")
        answers = callbacks(lines)
        self.assertEqual(answers[0], {"callType": 256, "identifer": "", "retValue": 0, "type": 1,
                                      "param": '{"controlName":"e2e", "version":"1.0.0.2"}'})
        self.assertEqual(answers[1]["callType"], 0)
        self.assertEqual(answers[1]["retValue"], -1)
        self.assertIn('1{"command":"echo"}', lines)
        log = "".join(read(os.path.join(root, f)) for root, _, files in os.walk(self.folder.path)
                      for f in files if f.endswith(".log"))
        self.assertNotIn(KEY, log)
        self.assertIn("authKey", log)

    def test_session_connects_and_disconnects_through_the_relay(self):
        relay = Relay(self.folder.path)
        try:
            start = invoke(cmdType=0x2 | 0x8, identifier="e2e-s1", serverAddr="127.0.0.1", serverPort=relay.port,
                           asDriver=1)
            rc, lines = ws_invoke(self.url, start, until=['"param":"connected"'])
            self.assertEqual(rc, 0, lines)
            got = callbacks(lines)
            self.assertEqual([(c["type"], c["callType"], c["retValue"]) for c in got],
                             [(1, 2, 0), (1, 8, 0), (2, 0, 0)])
            self.assertEqual(got[2]["identifer"], "e2e-s1")
            rc, lines = ws_invoke(self.url, invoke(cmdType=0x40, identifier="e2e-s1"), until=['"callType":64'])
            self.assertEqual(callbacks(lines)[0]["retValue"], 200002)  # connected, screen-server side
            # A second client takes the session over; the disconnect's notices go to it.
            rc, lines = ws_invoke(self.url, invoke(cmdType=0x80, identifier="e2e-s1"),
                                  until=['"param":"remotestopped"', '"param":"disconnected"'])
            self.assertEqual(rc, 0, lines)
            got = [(c["type"], c["callType"]) for c in callbacks(lines)]
            # The notices run on the session's thread and may overtake the step's answer.
            self.assertIn((1, 128), got)
            self.assertEqual([g for g in got if g[0] == 2], [(2, 4), (2, 5)])
        finally:
            relay.stop()

    def test_unresolvable_relay_leaves_a_session_that_refuses_calls(self):
        rc, lines = ws_invoke(self.url, invoke(cmdType=0x2 | 0x8 | 0x80, identifier="e2e-bad",
                                               serverAddr="no-such-host.invalid", serverPort=1),
                              until=['"callType":128'])
        self.assertEqual([(c["callType"], c["retValue"]) for c in callbacks(lines)], [(2, 4), (8, 4), (128, 4)])

    def test_second_independent_client(self):
        import websockets

        async def talk():
            async with websockets.connect(self.url) as ws:
                self.assertEqual(await asyncio.wait_for(ws.recv(), 10), "0,welcome!")
                await ws.send("1" + invoke(cmdType=0x100, identifier="py-1", controlName="py"))
                answer = await asyncio.wait_for(ws.recv(), 10)
                self.assertTrue(answer.startswith('1{"callType":256,"identifer":"py-1"'), answer)
                self.assertTrue(answer.endswith("\n"))

        asyncio.run(talk())


class ControlOverTls(unittest.TestCase):
    def test_version_over_tls_with_test_certificate(self):
        folder = Folder("[set]\nserverport=,127.0.0.1:0\naccesskey=%s\n" % KEY)
        try:
            pem, key = os.path.join(folder.path, "websocket.pem"), os.path.join(folder.path, "websocket.key")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", pem],
                           check=True, capture_output=True)
            service = Service(folder)
            try:
                ports = service.ports()
                self.assertEqual(len(ports), 1)
                url = "wss://127.0.0.1:%d" % ports[0]
                rc, lines = ws_invoke(url, invoke(cmdType=256, controlName="tls"), extra=["--ca", pem],
                                      until=['"callType":256'])
                self.assertEqual(rc, 0, lines)
                self.assertEqual(lines[0], "0,welcome!")
                # Without the test certificate as trust anchor the client refuses the server.
                rc, _ = ws_invoke(url, invoke(cmdType=256), wait=2)
                self.assertEqual(rc, 2)
            finally:
                service.stop()
        finally:
            folder.remove()


class EntryPoint(unittest.TestCase):
    def setUp(self):
        self.folder = Folder(PLAIN_INI)

    def tearDown(self):
        self.folder.remove()

    def test_exit_codes_and_texts(self):
        short = self.folder.run("lanternd://")
        self.assertEqual(short.returncode, 1)
        self.assertIn("command line is too short:", short.stdout)
        short = self.folder.run('{"a":1}')
        self.assertEqual(short.returncode, 1)

        with open(os.path.join(self.folder.path, "serverset.ini"), "w") as f:
            f.write("[set]\nserverport=8081\naccesskey=x\n")
        bad = self.folder.run('{"cmdType":-1, "authKey":""}')
        self.assertEqual(bad.returncode, 0)
        self.assertNotIn("serverstart success.", bad.stdout)

        with open(os.path.join(self.folder.path, "serverset.ini"), "w") as f:
            f.write("[set\nserverport=1,2\n")
        broken = self.folder.run('{"cmdType":-1, "authKey":""}')
        self.assertEqual(broken.returncode, 1)
        self.assertIn("configfile invalid", broken.stdout)

        os.remove(os.path.join(self.folder.path, "serverset.ini"))
        missing = self.folder.run('{"cmdType":-1, "authKey":""}')
        self.assertEqual(missing.returncode, 0)
        self.assertIn("configfile not found, %s/serverset.ini, /opt/lanternd/serverset.ini" % self.folder.path,
                      missing.stdout)

    def test_listenport_replaces_both_listeners(self):
        port = free_port()
        argument = "lanternd://" + json.dumps({"cmdType": 256, "authKey": KEY, "controlName": "arg",
                                                "isssl": 0, "listenport": port})
        service = Service(self.folder, argument)
        try:
            self.assertEqual(service.ports(), [port])
            rc, lines = ws_invoke("ws://127.0.0.1:%d" % port, invoke(cmdType=256, controlName="x"),
                                  until=['"callType":256'])
            self.assertEqual(rc, 0, lines)
        finally:
            service.stop()

    def test_command_line_invoke_is_read_as_written(self):
        """The argument's invoke reaches the engine as written: its key (with "+" and "%2B") matches, its
        listenport is read and its session identifier arrives unchanged, in every form the argument may take."""
        key = "k+y%2B7"
        with open(os.path.join(self.folder.path, "serverset.ini"), "w") as f:
            f.write("[set]\nversion=1.0.0.2\nserverport=127.0.0.1:0,\naccesskey=%s\n" % key)

        def argument(identifier, port, ascii_only):
            return json.dumps({"cmdType": 2, "authKey": key, "identifier": identifier, "asDriver": 1,
                               "serverAddr": "127.0.0.1", "serverPort": 9, "listenport": port},
                              separators=(",", ":"), ensure_ascii=ascii_only)

        # A JSON string holding the invoke, inner quotes escaped; the wrapped form is percent-decoded as well, so
        # its key is written encoded.
        quoted = lambda text: json.dumps(text.replace(key, urllib.parse.quote(key, safe="")))
        rows = [  # name, identifier, form, non-ASCII written as \u escapes
            ("plain behind the scheme", 'cli "1" \\ \u00fc +%2B', lambda a: "lanternd://" + a, True),
            ("plain in raw UTF-8", "cli-\u00fc+%2B", lambda a: a, False),
            ("encoded behind the scheme", "cli+enc", lambda a: "lanternd://" + urllib.parse.quote(a, safe=""), True),
            ("quoted and escaped", "cli-quoted", quoted, True),
        ]
        built = 0  # controllers the earlier rows' services built, as their logs in this folder say
        for name, identifier, form, ascii_only in rows:
            with self.subTest(name):
                port = free_port()
                service = Service(self.folder, form(argument(identifier, port, ascii_only)))
                try:
                    self.assertEqual(service.ports(), [port])
                    # The argument runs once the listener stands; its controller takes the side when it runs.
                    logdir = os.path.join(self.folder.path, "Pindleremote")

                    def controllers_built():
                        names = os.listdir(logdir) if os.path.isdir(logdir) else []
                        return sum(read(os.path.join(logdir, n)).count("CRemoteController constructor")
                                   for n in names if os.path.isfile(os.path.join(logdir, n)))
                    self.assertTrue(wait_for(lambda: controllers_built() > built), read(service.out))
                    built = controllers_built()
                    # The session exists, set up as the driving side: the other side is refused (3).
                    again = json.dumps({"cmdType": 2, "authKey": key, "identifier": identifier, "asDriver": 0,
                                        "serverAddr": "127.0.0.1", "serverPort": 9}, separators=(",", ":"))
                    rc, lines = ws_invoke("ws://127.0.0.1:%d" % port, again, until=['"callType":2'])
                    self.assertEqual(rc, 0, lines)
                    answers = callbacks(lines)
                    self.assertEqual((answers[0]["identifer"], answers[0]["retValue"]), (identifier, 3), lines)
                finally:
                    service.stop()


if __name__ == "__main__":
    LANTERND, WS_INVOKE, RELAY, WORKDIR = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0]] + sys.argv[5:], verbosity=2)
