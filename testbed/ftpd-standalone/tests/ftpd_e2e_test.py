#!/usr/bin/python3
"""End-to-end tests of ftpd-standalone (lanternd's embedded FTP server) with real clients.

    ftpd_e2e_test.py <path of ftpd-standalone> {ftplib|curl|lftp}

Each run starts its own server on 127.0.0.1 (port chosen by the system) over a private fixture tree, and stops it.
"""

import ftplib
import io
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None

BIG = bytes((i * 7919 + (i >> 12)) & 0xFF for i in range(3 * 1024 * 1024 + 4321))


def wait_for(pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(0.01)
    return pred()


class Ftpd:
    """One ftpd-standalone process over a fixture tree; its console goes to a file so it can never block."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="ftpd-e2e-")
        self.root = os.path.join(self.tmp, "root")
        self.outside = os.path.join(self.tmp, "outside")
        os.makedirs(os.path.join(self.root, "docs"))
        os.makedirs(self.outside)
        with open(os.path.join(self.outside, "secret.txt"), "w") as f:
            f.write("secret outside the root")
        with open(os.path.join(self.root, "big.bin"), "wb") as f:
            f.write(BIG)
        with open(os.path.join(self.root, 'it"s.txt'), "w") as f:
            f.write("quoted name")
        open(os.path.join(self.root, "empty.txt"), "w").close()
        with open(os.path.join(self.root, "docs", "a.txt"), "w") as f:
            f.write("alpha")
        os.symlink("big.bin", os.path.join(self.root, "link.bin"))
        os.symlink("nowhere", os.path.join(self.root, "dangling"))
        self.console_path = os.path.join(self.tmp, "console.txt")
        self.console = open(self.console_path, "w")
        self.proc = subprocess.Popen([BINARY, "--root", self.root], stdout=self.console,
                                     stderr=subprocess.STDOUT)
        line = wait_for(self._first_line)
        if not line or not line.startswith("port="):
            self.stop()
            raise RuntimeError("no port line from ftpd-standalone: %r" % line)
        self.port = int(line[5:])

    def _first_line(self):
        with open(self.console_path) as f:
            line = f.readline()
        return line.strip() if line.endswith("\n") else None

    def console_text(self):
        with open(self.console_path, errors="replace") as f:
            return f.read()

    def path(self, *names):
        return os.path.join(self.root, *names)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.console.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


class ServerTest(unittest.TestCase):
    def setUp(self):
        self.ftpd = Ftpd()
        self.home = tempfile.mkdtemp(prefix="ftpd-e2e-home-")
        self.env = dict(os.environ, HOME=self.home, LC_ALL="C")

    def tearDown(self):
        code = self.ftpd.proc.poll()
        self.ftpd.stop()
        shutil.rmtree(self.home, ignore_errors=True)
        self.assertIsNone(code, "the server ended by itself")

    def run_tool(self, args, timeout=60, check=True, stdin=None):
        r = subprocess.run(args, capture_output=True, env=self.env, timeout=timeout, input=stdin)
        if check and r.returncode != 0:
            self.fail("%s exited %d: %s" % (args[0], r.returncode, r.stderr.decode(errors="replace")))
        return r


class FtplibTest(ServerTest):
    def connect(self, user="anonymous", password="guest"):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.ftpd.port, timeout=10)
        ftp.login(user, password)
        return ftp

    def test_dialogue(self):
        ftp = ftplib.FTP()
        self.assertEqual(ftp.connect("127.0.0.1", self.ftpd.port, timeout=10), "220 Welcome to cargohold Server")
        self.assertEqual(ftp.login("anonymous", "hunter2"), "230 Login successful, /")
        self.assertEqual(ftp.pwd(), "/")
        self.assertEqual(ftp.mkd("made"), "/made")
        self.assertEqual(ftp.cwd("made"), "250 Working directory changed to /made")
        self.assertEqual(ftp.pwd(), "/made")
        ftp.cwd("..")
        self.assertEqual(ftp.rename("docs/a.txt", "made/b.txt"), "250 OK")
        self.assertTrue(os.path.exists(self.ftpd.path("made", "b.txt")))
        with self.assertRaises(ftplib.error_temp):  # 450: no replacing
            ftp.rename("big.bin", "empty.txt")
        self.assertEqual(ftp.size("big.bin"), len(BIG))
        self.assertEqual(ftp.size("link.bin"), len(BIG))
        self.assertEqual(ftp.delete("made/b.txt"), "250 Successfully deleted file")
        self.assertEqual(ftp.rmd("made"), "250 Successfully removed directory")
        self.assertEqual(ftp.quit(), "221 Connection shutting down")
        console = self.ftpd.console_text()
        self.assertIn("FTP << PASS\n", console)
        self.assertNotIn("hunter2", console)
        self.assertIn("FTP >> 221 Connection shutting down", console)

    def test_transfers(self):
        ftp = self.connect()
        for name, want in (("big.bin", BIG), ("link.bin", BIG), ('it"s.txt', b"quoted name"), ("empty.txt", b"")):
            got = io.BytesIO()
            self.assertEqual(ftp.retrbinary("RETR " + name, got.write), "226 Done")
            self.assertEqual(got.getvalue(), want, name)
        with self.assertRaises(ftplib.error_temp):  # 451
            ftp.retrbinary("RETR dangling", lambda b: None)
        with self.assertRaises(ftplib.error_perm):  # 550
            ftp.retrbinary("RETR docs", lambda b: None)
        upload = BIG[::-1]
        self.assertEqual(ftp.storbinary("STOR up.bin", io.BytesIO(upload)), "226 Done")
        with open(self.ftpd.path("up.bin"), "rb") as f:
            self.assertEqual(f.read(), upload)
        self.assertEqual(ftp.storbinary("APPE up.bin", io.BytesIO(b"tail")), "226 Done")
        self.assertEqual(os.path.getsize(self.ftpd.path("up.bin")), len(upload) + 4)
        ftp.quit()

    def test_listings(self):
        ftp = self.connect()
        names = ftp.nlst()
        self.assertEqual(names, sorted(names, key=lambda n: n.encode()))
        for name in (".", "..", "big.bin", "dangling", "docs", "empty.txt", 'it"s.txt', "link.bin"):
            self.assertIn(name, names)
        lines = []
        ftp.retrlines("LIST", lines.append)
        self.assertEqual(len(lines), len(names))
        by_name = {line.rsplit(" ", 1)[1]: line for line in lines}
        self.assertTrue(by_name["docs"].startswith("d"))
        self.assertIn(" %10d " % len(BIG), by_name["link.bin"])
        self.assertTrue(by_name["dangling"].startswith("----------   1     server     server          0 Jan  1 1970"))
        self.assertEqual(ftp.nlst("docs"), [".", "..", "a.txt"])
        ftp.quit()

    def test_paths_stay_inside_the_root(self):
        ftp = self.connect("MyUser", "ToKelbrund")
        secret = os.path.relpath(os.path.join(self.ftpd.outside, "secret.txt"), self.ftpd.root)
        for path in (secret, "/" + secret, "/../../" + secret, "docs/../../" + secret, "//..//..//" + secret,
                     "..%2foutside%2fsecret.txt", "%2e%2e/outside/secret.txt"):
            got = io.BytesIO()
            try:
                ftp.retrbinary("RETR " + path, got.write)
            except ftplib.error_temp:
                pass
            self.assertNotIn(b"secret", got.getvalue(), path)
        ftp.cwd("../../..")
        self.assertEqual(ftp.pwd(), "/")
        self.assertNotIn("outside", ftp.nlst("/.."))
        ftp.storbinary("STOR ../../escape.txt", io.BytesIO(b"x"))
        self.assertTrue(os.path.exists(self.ftpd.path("escape.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.ftpd.tmp, "escape.txt")))
        ftp.quit()


class CurlTest(ServerTest):
    def url(self, path=""):
        return "ftp://127.0.0.1:%d/%s" % (self.ftpd.port, path)

    def test_download_upload_listing(self):
        out = os.path.join(self.home, "out.bin")
        self.run_tool(["curl", "-sS", "--max-time", "30", self.url("big.bin"), "-o", out])
        with open(out, "rb") as f:
            self.assertEqual(f.read(), BIG)
        src = os.path.join(self.home, "src.bin")
        with open(src, "wb") as f:
            f.write(BIG[1000:])
        self.run_tool(["curl", "-sS", "--max-time", "30", "-T", src, self.url("docs/uploaded.bin")])
        with open(self.ftpd.path("docs", "uploaded.bin"), "rb") as f:
            self.assertEqual(f.read(), BIG[1000:])
        listing = self.run_tool(["curl", "-sS", "--max-time", "30", self.url("docs/")]).stdout.decode()
        self.assertEqual([l.rsplit(" ", 1)[1] for l in listing.splitlines()], [".", "..", "a.txt", "uploaded.bin"])
        self.assertTrue(listing.splitlines()[3].startswith("-rw"))
        names = self.run_tool(["curl", "-sS", "--max-time", "30", "-l", self.url()]).stdout.decode().splitlines()
        self.assertIn('it"s.txt', names)
        self.run_tool(["curl", "-sS", "--max-time", "30", "--disable-epsv", self.url("empty.txt"), "-o", out])
        self.assertEqual(os.path.getsize(out), 0)

    def test_paths_stay_inside_the_root(self):
        rel = os.path.relpath(os.path.join(self.ftpd.outside, "secret.txt"), self.ftpd.root)
        for args in (["--path-as-is", self.url(rel)], [self.url(rel.replace("..", "%2e%2e"))],
                     ["--path-as-is", self.url("/" + rel)], ["--path-as-is", self.url("docs/../../" + rel)]):
            r = self.run_tool(["curl", "-sS", "--max-time", "30"] + args, check=False)
            self.assertNotEqual(r.returncode, 0, args)
            self.assertNotIn(b"secret", r.stdout, args)


class LftpTest(ServerTest):
    def lftp(self, script):
        prefix = ("set cmd:interactive false; set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 15; "
                  "set net:reconnect-interval-base 1; set xfer:clobber on; "
                  "open -u anonymous,x -p %d 127.0.0.1; " % self.ftpd.port)
        return self.run_tool(["lftp", "-c", prefix + script]).stdout.decode()

    def test_session(self):
        names = self.lftp("cls -1a").split()
        for name in ("big.bin", "docs", "empty.txt", 'it"s.txt', "link.bin"):
            self.assertIn(name.rstrip("/"), [n.rstrip("/") for n in names])
        got = os.path.join(self.home, "got.bin")
        self.lftp("get big.bin -o %s" % got)
        with open(got, "rb") as f:
            self.assertEqual(f.read(), BIG)
        self.lftp("put %s -o docs/put.bin; mkdir new; mv docs/put.bin new/put.bin" % got)
        with open(self.ftpd.path("new", "put.bin"), "rb") as f:
            self.assertEqual(f.read(), BIG)
        listing = self.lftp("cd new; ls")
        self.assertIn(" %d " % len(BIG), listing)
        self.lftp("rm new/put.bin; rmdir new")
        self.assertFalse(os.path.exists(self.ftpd.path("new")))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    BINARY = sys.argv[1]
    suite = {"ftplib": FtplibTest, "curl": CurlTest, "lftp": LftpTest}[sys.argv[2]]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(suite))
    sys.exit(0 if result.wasSuccessful() else 1)
