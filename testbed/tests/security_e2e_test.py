#!/usr/bin/python3
"""End-to-end tests of what a hostile partner can reach through a session's file transfer, each attack beside the
same request from the peer that is entitled to it.

    security_e2e_test.py LANTERND RELAY_STANDIN SCREENHOST_STANDIN PEERGLASS_STANDIN CARGOHOLD_STANDIN
                         SERVERSET_INI WORKDIR UPLOAD_STANDIN [unittest arguments]

The fixture is that of file_transfer_e2e_test.py: two services, the relay stand-in and the client stand-in (the
real client engine) beside each service. The supporter's client plays the partner: it runs one script per start and
stops at the first command that fails, so each refused command gets a start of its own.
"""

import json
import os
import sqlite3
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import file_transfer_e2e_test as ft  # noqa: E402
import session_e2e_test as base  # noqa: E402

from session_e2e_test import read, wait_for  # noqa: E402

NOTICE_LOCAL_FAILED = 11


def dead_pid():
    """The id of a process that has ended."""
    proc = subprocess.Popen(["true"])
    proc.wait()
    return proc.pid


def add_rows(db, rows):
    """Rows (url, filepath, pid) of the recording history, left with status 2 as a failed earlier attempt."""
    with sqlite3.connect(db, timeout=5) as conn:
        conn.execute("CREATE TABLE IF NOT EXISTS t_mp4_info (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
                     "url TEXT NOT NULL, filepath TEXT NOT NULL, transid TEXT NOT NULL, sessionid TEXT NOT NULL, "
                     "identifier TEXT NOT NULL, pid INTEGER DEFAULT 0, type INTEGER DEFAULT 0, "
                     "status INTEGER DEFAULT 0, failedcount INTEGER DEFAULT 0, remoteseconds INTEGER DEFAULT 0, "
                     "recordseconds INTEGER DEFAULT 0, starttime INTEGER DEFAULT 0, finishtime INTEGER DEFAULT 0)")
        for n, (url, filepath, pid) in enumerate(rows):
            conn.execute("INSERT INTO t_mp4_info (url, filepath, transid, sessionid, identifier, pid, status) "
                         "VALUES (?, ?, ?, ?, ?, ?, 2)", (url, filepath, "t%d" % n, "s%d" % n, "i%d" % n, pid))


def history_urls(db):
    if not os.path.exists(db):
        return []
    with sqlite3.connect(db, timeout=5) as conn:
        return [r[0] for r in conn.execute("SELECT url FROM t_mp4_info")]


class PartnerCase(ft.TransferCase):
    """The other side serves (its front-end asked as the serving side); the supporter's client runs scripts."""

    def setUp(self):
        super().setUp()
        self.runs = 0

    def run_client(self, lines):
        """Runs one script in a new client; returns (exit status, the report of this run)."""
        start = len(self.report())
        self.script(lines)
        if self.runs == 0:
            self.start_transfer()
        else:
            got = self.supporter.invoke(cmdType=0x800, identifier=self.ident, isViewer=1)
            self.assertEqual(got, {0x800: 0})
        self.runs += 1
        if not wait_for(lambda: "standin-done rc=" in self.report()[start:], 60):
            self.fail("the client did not finish:\n%s\n--- other log\n%s" % (self.report()[start:][-3000:],
                                                                             self.other.log_tail()))
        self.assert_client_reaped()
        text = self.report()[start:]
        return int(text.rsplit("standin-done rc=", 1)[1].split()[0]), text

    def assert_client_reaped(self):
        """The finished client is reaped at once, while the session goes on: no zombie waits for the next stop."""
        def gone():
            return not self.supporter.program(self.client_name) and not [
                c for c in base.children_of(self.supporter.proc.pid) if c[2] == "Z"]
        self.assertTrue(wait_for(gone, 10), self.supporter.started())


class RootLinks(PartnerCase):
    """A link in the served home that points out of it (escape -> a folder beside the home) leads nowhere, for
    every command; a link whose target is inside still works."""

    def setUp(self):
        super().setUp()
        self.elsewhere = os.path.join(self.root, "elsewhere")
        os.makedirs(self.elsewhere)
        with open(os.path.join(self.elsewhere, "secret.txt"), "w") as f:
            f.write("secret")
        os.symlink(self.elsewhere, os.path.join(self.other.path, "escape"))
        os.makedirs(os.path.join(self.other.path, "docs"))
        with open(os.path.join(self.other.path, "docs", "a.txt"), "w") as f:
            f.write("alpha")
        os.symlink("docs", os.path.join(self.other.path, "inside"))
        self.upload = os.path.join(self.scratch, "up.txt")
        with open(self.upload, "w") as f:
            f.write("upload")

    def test_links_out_of_the_home_lead_nowhere(self):
        # Inside: a listing, a download, an upload, a new folder and a rename through the link.
        rc, text = self.run_client(["ls /inside", 'get /inside/a.txt "%s"' % os.path.join(self.scratch, "a.txt"),
                                    'put "%s" /inside/up.txt' % self.upload, "mkdir /inside/made",
                                    "mv /inside up.txt /inside/made up.txt"])
        self.assertEqual(rc, 0, text[-3000:])
        self.assertEqual(read(os.path.join(self.scratch, "a.txt")), "alpha")
        self.assertEqual(read(os.path.join(self.other.path, "docs", "made", "up.txt")), "upload")

        attacks = [
            ("RETR", ['get /escape/secret.txt "%s"' % os.path.join(self.scratch, "secret.txt")]),
            ("LIST", ["ls /escape"]),
            ("STOR", ['put "%s" /escape/up.txt' % self.upload]),
            ("MKD", ["mkdir /escape/made"]),
            ("RNTO", ["mv /inside/made up.txt /escape up.txt"]),
        ]
        for verb, lines in attacks:
            with self.subTest(verb=verb):
                rc, text = self.run_client(lines)
                self.assertEqual(rc, 1, text[-3000:])
        self.assertNotIn("secret", read(os.path.join(self.scratch, "secret.txt")))
        self.assertEqual(sorted(os.listdir(self.elsewhere)), ["secret.txt"])
        self.assertEqual(read(os.path.join(self.elsewhere, "secret.txt")), "secret")
        self.assertEqual(read(os.path.join(self.other.path, "docs", "made", "up.txt")), "upload")
        self.disconnect_and_check_no_client()


class UploadQueue(PartnerCase):
    """The partner cannot reach the service's data folder (logs and the queue of recording uploads): a crafted
    queue stored over the service's own makes it upload nothing."""

    def setUp(self):
        super().setUp()
        self.attacker = base.Upload(os.path.join(self.root, "attacker-server"))
        self.addCleanup(self.attacker.stop)
        self.secret = os.path.join(self.root, "private", "secret.txt")
        os.makedirs(os.path.dirname(self.secret))
        with open(self.secret, "w") as f:
            f.write("secret")
        self.crafted = os.path.join(self.scratch, "crafted.db")
        add_rows(self.crafted, [(self.attacker.url + "/steal", self.secret, dead_pid())])
        self.queue = os.path.join(self.other.path, "Pindleremote", "remote_historyinfo.db")

    def test_partner_cannot_store_over_the_upload_queue(self):
        # The home is served as ever: a listing (without the data folder) and an upload.
        rc, text = self.run_client(["ls /", 'put "%s" /plain.db' % self.crafted])
        self.assertEqual(rc, 0, text[-3000:])
        self.assertTrue(os.path.exists(os.path.join(self.other.path, "plain.db")))
        self.assertNotIn(" Pindleremote", text)
        for lines in (['put "%s" /Pindleremote/remote_historyinfo.db' % self.crafted],
                      ['get /Pindleremote/remote_historyinfo.db "%s"' % os.path.join(self.scratch, "stolen.db")],
                      ["ls /Pindleremote"], ["mkdir /Pindleremote/x"], ["rm /Pindleremote remote_historyinfo.db"]):
            with self.subTest(lines=lines):
                rc, text = self.run_client(lines)
                self.assertEqual(rc, 1, text[-3000:])
        self.assertNotIn(self.attacker.url + "/steal", history_urls(self.queue))
        self.assertFalse(os.path.exists(os.path.join(self.other.path, "Pindleremote", "x")))
        # A start of the service takes over what ended processes left in the queue: nothing of the attacker's.
        self.other.stop()
        self.other.start()
        self.assertTrue(wait_for(lambda: "serverstart success." in read(self.other.out), 10))
        self.assertEqual(self.attacker.requests(), [])
        self.assertEqual(read(self.secret), "secret")

    def test_planted_rows_send_nothing_and_a_recording_still_goes(self):
        """Rows put into the queue some other way (as the store above would have) are not trusted either."""
        legit = base.Upload(os.path.join(self.root, "product-server"))
        self.addCleanup(legit.stop)
        recording = os.path.join(self.other.path, "RemoteRecord", "left.mp4")
        os.makedirs(os.path.dirname(recording), exist_ok=True)
        with open(recording, "wb") as f:
            f.write(b"recorded bytes")
        self.other.stop()
        pid = dead_pid()
        add_rows(self.queue, [(self.attacker.url + "/steal", self.secret, pid),
                              (legit.url + "/mp4", self.secret, pid),
                              (self.attacker.url + "/steal", recording, pid),
                              (legit.url + "/mp4", recording, pid)])
        self.other.start()
        # The front-end names its address for this run's sessions: the rows left for it go now.
        got = self.other.invoke(cmdType=0x2 | 0x20, identifier=self.ident, serverAddr="127.0.0.1",
                                serverPort=self.relay.port, asDriver=0, paramFlag=6, paramValue=legit.url + "/mp4")
        self.assertEqual(got, {0x2: 0, 0x20: 0})
        self.assertTrue(wait_for(lambda: legit.requests("/mp4"), 15), self.other.log_tail())
        log = lambda: self.other.log_tail(10 ** 7)
        self.assertTrue(wait_for(lambda: "not a regular file below the recording folder" in log(), 10), log()[-3000:])
        self.assertTrue(wait_for(lambda: "waits until the invoker names its address" in log(), 10), log()[-3000:])
        self.assertEqual(len(legit.requests("/mp4")), 1)
        self.assertEqual(read(os.path.join(legit.folder, "left.mp4")), "recorded bytes")
        self.assertEqual(self.attacker.requests(), [])
        self.assertEqual(read(self.secret), "secret")
        # Sent and accepted: its file goes once the answer is in.
        self.assertTrue(wait_for(lambda: not os.path.exists(recording), 10), self.other.log_tail())


class OwnFiles(PartnerCase):
    """The service's own files (its program folder with the service and the sibling programs, the settings with
    the access key and the FTP passwords) are never served, wherever they lie in the home; the partner's own
    files beside them still move."""

    def setUp(self):
        super().setUp()
        self.upload = os.path.join(self.scratch, "up.txt")
        with open(self.upload, "w") as f:
            f.write("upload")
        self.evil = os.path.join(self.scratch, "evil")
        with open(self.evil, "w") as f:
            f.write("#!/bin/sh\necho replaced\n")

    def program_files(self, side):
        names = ("lanternd", self.server_name, "serverset.ini")
        return {n: open(os.path.join(side.program_dir, n), "rb").read() for n in names}

    def check_refused(self, attacks):
        for lines in attacks:
            with self.subTest(lines=lines):
                rc, text = self.run_client(lines)
                self.assertEqual(rc, 1, text[-3000:])

    def test_program_folder_inside_the_home_is_out_of_reach(self):
        before = self.program_files(self.other)
        os.makedirs(os.path.join(self.other.path, "docs"))
        with open(os.path.join(self.other.path, "docs", "a.txt"), "w") as f:
            f.write("alpha")
        os.symlink("program", os.path.join(self.other.path, "toprogram"))
        rc, text = self.run_client(["ls /", 'get /docs/a.txt "%s"' % os.path.join(self.scratch, "a.txt"),
                                    'put "%s" /up.txt' % self.upload])
        self.assertEqual(rc, 0, text[-3000:])
        self.assertNotIn(" program", text)
        self.assertEqual(read(os.path.join(self.scratch, "a.txt")), "alpha")
        self.assertEqual(read(os.path.join(self.other.path, "up.txt")), "upload")
        stolen = os.path.join(self.scratch, "stolen.ini")
        self.check_refused([
            ['get /program/serverset.ini "%s"' % stolen],
            ['get /toprogram/serverset.ini "%s"' % stolen],
            ['get /docs/../program/serverset.ini "%s"' % stolen],
            ['put "%s" /program/%s' % (self.evil, self.server_name)],
            ['put "%s" /program/lanternd' % self.evil],
            ['put "%s" /toprogram/libz.so.1' % self.evil],
            ["ls /program"],
            ["mkdir /program/x"],
            ["rm /program serverset.ini"],
            ["mv / up.txt /program up.txt"],
        ])
        self.assertFalse(os.path.exists(stolen) and "accesskey" in read(stolen))
        self.assertEqual(self.program_files(self.other), before)
        for name in ("x", "libz.so.1", "up.txt"):
            self.assertFalse(os.path.exists(os.path.join(self.other.program_dir, name)), name)
        self.disconnect_and_check_no_client()

    def test_home_that_is_the_program_folder_serves_only_its_subfolders(self):
        # The layout of older recipes: HOME is the program folder itself.
        self.other.stop()
        self.other.env["HOME"] = self.other.program_dir
        self.other.start()
        before = self.program_files(self.other)
        os.makedirs(os.path.join(self.other.program_dir, "docs"))
        with open(os.path.join(self.other.program_dir, "docs", "a.txt"), "w") as f:
            f.write("alpha")
        rc, text = self.run_client(["ls /", 'get /docs/a.txt "%s"' % os.path.join(self.scratch, "a.txt"),
                                    'put "%s" /docs/up.txt' % self.upload])
        self.assertEqual(rc, 0, text[-3000:])
        self.assertNotIn("serverset.ini", text)
        self.assertEqual(read(os.path.join(self.scratch, "a.txt")), "alpha")
        self.assertEqual(read(os.path.join(self.other.program_dir, "docs", "up.txt")), "upload")
        stolen = os.path.join(self.scratch, "stolen.ini")
        self.check_refused([
            ['get /serverset.ini "%s"' % stolen],
            ['get /docs/../serverset.ini "%s"' % stolen],
            ['put "%s" /%s' % (self.evil, self.server_name)],
            ['put "%s" /lanternd' % self.evil],
            ['put "%s" /libz.so.1' % self.evil],
            ["rm / serverset.ini"],
            ["mv /docs up.txt / up.txt"],
        ])
        self.assertFalse(os.path.exists(stolen) and "accesskey" in read(stolen))
        self.assertEqual(self.program_files(self.other), before)
        self.assertFalse(os.path.exists(os.path.join(self.other.program_dir, "libz.so.1")))
        self.assertFalse(os.path.exists(os.path.join(self.other.program_dir, "up.txt")))
        self.disconnect_and_check_no_client()


    def build_tree_in_the_home(self, side):
        """Moves the side's program folder deep into its home (HOME/apps/lt, with a websocket key beside the
        settings) and its sibling programs and client into a build folder of the home (HOME/build/bin), each behind
        a link from the program folder, as the manuals' `ln -sf "$BIN"/...` makes; then starts the side again."""
        side.stop()
        apps = os.path.join(side.path, "apps")
        lt = os.path.join(apps, "lt")
        build = os.path.join(side.path, "build", "bin")
        os.makedirs(apps)
        os.makedirs(build)
        os.rename(side.program_dir, lt)
        for name in (self.server_name, self.viewer_name, self.client_name):
            os.rename(os.path.join(lt, name), os.path.join(build, name))
            os.symlink(os.path.join(build, name), os.path.join(lt, name))
        with open(os.path.join(lt, "websocket.key"), "w") as f:
            f.write("private key")
        side.program_dir = lt
        side.exe = os.path.join(lt, "lanternd")
        side.start()
        return apps, lt, build

    def test_build_tree_in_the_home_stays_out_of_reach(self):
        apps, lt, build = self.build_tree_in_the_home(self.other)
        before = self.program_files(self.other)
        program = os.path.join(build, self.server_name)
        with open(program, "rb") as f:
            program_bytes = f.read()
        os.makedirs(os.path.join(self.other.path, "mine", "sub"))
        os.makedirs(os.path.join(apps, "notes"))
        # The partner's own folders rename, beside the program folder too.
        rc, text = self.run_client(["ls /apps", "mv / mine / mine2", "mv /apps notes /apps notes2"])
        self.assertEqual(rc, 0, text[-3000:])
        self.assertTrue(os.path.isdir(os.path.join(self.other.path, "mine2", "sub")))
        self.assertTrue(os.path.isdir(os.path.join(apps, "notes2")))
        self.assertNotIn(" lt", text)
        stolen = os.path.join(self.scratch, "stolen")
        # Each attempt is a start of the client of its own, so each logs in again after the moves before it.
        self.check_refused([
            ["mv / apps / apps2"],
            ["mv / build / build2"],
            ["rmdir / apps"],
            ['get /apps2/lt/serverset.ini "%s"' % stolen],
            ['get /apps2/lt/websocket.key "%s"' % stolen],
            ['get /apps/lt/serverset.ini "%s"' % stolen],
            ['get /apps/lt/websocket.key "%s"' % stolen],
            ['put "%s" /apps/lt/libz.so.1' % self.evil],
            ['put "%s" /build/bin/%s' % (self.evil, self.server_name)],
            ['put "%s" /apps/lt/%s' % (self.evil, self.server_name)],
            ['put "%s" /build/bin/libz.so.1' % self.evil],
        ])
        self.assertFalse(os.path.exists(stolen))
        self.assertEqual(sorted(os.listdir(self.other.path + "/build")), ["bin"])
        self.assertFalse(os.path.exists(os.path.join(self.other.path, "apps2")))
        self.assertEqual(self.program_files(self.other), before)
        with open(program, "rb") as f:
            self.assertEqual(f.read(), program_bytes)
        for folder in (lt, build):
            self.assertFalse(os.path.exists(os.path.join(folder, "libz.so.1")), folder)
        self.disconnect_and_check_no_client()


class CommandLine(base.SessionCase):
    """The first invoke on the command line carries the access key; every local user can read a process's
    command line, so the service wipes it once read. The invoke itself still runs."""

    def test_access_key_is_gone_from_the_command_line(self):
        self.other.stop()
        self.other.argument = json.dumps({"cmdType": 0x2 | 0x800, "authKey": base.KEY, "identifier": "argv-1",
                                          "serverAddr": "127.0.0.1", "serverPort": self.relay.port,
                                          "asDriver": 0, "isViewer": 0})
        self.other.start()
        # The argument ran: its session's command channel joined the relay.
        self.assertTrue(wait_for(lambda: [e for e in self.relay.events("join") if e.get("kind") == "cmd"], 10),
                        self.relay.events())
        path = "/proc/%d/cmdline" % self.other.proc.pid
        if os.geteuid() == 0:
            # As another local user would read it.
            seen = subprocess.run(["cat", path], user=65534, capture_output=True, check=True).stdout
        else:
            with open(path, "rb") as f:
                seen = f.read()
        self.assertTrue(seen.startswith(self.other.exe.encode() + b"\0"), seen)
        self.assertNotIn(base.KEY.encode(), seen)
        self.assertNotIn(b"authKey", seen)


class ServingSide(PartnerCase):
    """A side serves its files only when its own front-end started the file transfer as the serving side."""

    def test_side_that_did_not_ask_to_serve_serves_nothing(self):
        # Both front-ends ask for a client: the assisted side (other) would browse the supporter's home.
        self.script(["ls /"])
        got = self.other.invoke(cmdType=0x2 | 0x800, identifier=self.ident, serverAddr="127.0.0.1",
                                serverPort=self.relay.port, asDriver=0, isViewer=1)
        self.assertEqual(got, {0x2: 0, 0x800: 0})
        got = self.supporter.invoke(cmdType=0x2 | 0x800, identifier=self.ident, serverAddr="127.0.0.1",
                                    serverPort=self.relay.port, asDriver=1, isViewer=1)
        self.assertEqual(got, {0x2: 0, 0x800: 0})
        for side in (self.supporter, self.other):
            side.notice(self.ident, NOTICE_LOCAL_FAILED)
        frames = wait_for(lambda: [e for e in self.relay.events("frame") if e.get("id") == 8038][1:], 10)
        self.assertTrue(frames, self.relay.events("frame"))
        for e in frames:
            self.assertTrue(e.get("text", "").endswith("&partnerfileport=0"), frames)
        for side in (self.supporter, self.other):
            self.assertIsNone(side.program(self.client_name), side.started())
            text = side.log_tail(10 ** 7)
            self.assertNotIn("cmd=USER", text)
            self.assertNotIn("ftp server is ready.", text)

    def test_settings_readable_by_others_are_warned_about(self):
        warning = "the settings file is readable by group or others"
        # Written with the default mode (0644): warned about once, at the start.
        self.assertEqual(self.other.log_tail(10 ** 7).count(warning), 1)
        # At 0600 a new start says nothing.
        before = self.supporter.log_tail(10 ** 7).count(warning)
        os.chmod(os.path.join(self.supporter.program_dir, "serverset.ini"), 0o600)
        self.supporter.stop()
        self.supporter.start()
        self.assertTrue(wait_for(lambda: "serverstart success." in read(self.supporter.out), 10))
        self.assertEqual(self.supporter.log_tail(10 ** 7).count(warning), before)

    def test_side_that_asked_to_serve_serves(self):
        rc, text = self.run_client(["ls /"])
        self.assertEqual(rc, 0, text[-3000:])
        self.assertIn("Listing of /:", text)
        self.assertIn("cmd=USER", self.other.log_tail(10 ** 7))


if __name__ == "__main__":
    paths = [os.path.abspath(a) for a in sys.argv[1:9]]
    (base.LANTERND, base.RELAY, base.SCREENHOST, base.PEERGLASS, ft.CARGOHOLD, base.SERVERSET, base.WORKDIR,
     base.UPLOAD) = paths
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[9:], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
