#!/usr/bin/python3
"""End to end: the real cargohold program asks about an SFTP server's host key, under a private Xvfb and HOME.

usage: cargohold_hostkey_test.py CARGOHOLD ZUZOZI WORKDIR

OpenSSH's sshd on 127.0.0.1 (a port the system picks) with a host key and a user of the test (root only):
"sftp://user:pw@127.0.0.1:P" shows "Unknown host key"; Escape logs nothing in, OK logs in and lists. After an OK
with "Always trust" the helper stores the key; sshd restarted on the same port with another key gives "Host key
mismatch". The server is started and stopped here.
"""
import os
import pwd
import random
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine-cli", "tests"))
from engine_cli_sftp_test import Sshd, keygen  # noqa: E402
from private_display import Display, client_env, screenshot, wait_for, window_by_name, x  # noqa: E402

PROGRAM, ZUZOZI, WORK = sys.argv[1:4]
SKIP = 77


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def fingerprint(public_key):
    """The SHA256 fingerprint as ssh-keygen -lf prints it."""
    out = subprocess.run(["/usr/bin/ssh-keygen", "-lf", public_key], capture_output=True, text=True, check=True)
    return out.stdout.split()[1]


class Client:
    def __init__(self, display, home, url, name):
        self.out_path = os.path.join(WORK, name + ".stdout")
        self.out = open(self.out_path, "w")
        self.proc = subprocess.Popen([PROGRAM, url, "--language", "en"],
                                     env=client_env(display, home, {"WH_ZUZOZI": ZUZOZI}), stdout=self.out,
                                     stderr=open(os.path.join(WORK, name + ".stderr"), "w"),
                                     stdin=subprocess.DEVNULL)

    def stdout(self):
        return read_text(self.out_path)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def answer(display, title, keys, shot):
    """Waits for the box with the title, then types the keys into it until it is gone."""
    box = wait_for(lambda: window_by_name(display, title), 30)
    if not box:
        fail("no box %r" % title)
    screenshot(display, os.path.join(WORK, shot))
    for _ in range(20):
        x(display, "xdotool", "windowactivate", "--sync", box)
        x(display, "xdotool", "key", "--clearmodifiers", *keys)
        if wait_for(lambda: not window_by_name(display, title), 1):
            return
    fail("the box %r did not go" % title)


def selected_fingerprint(display, title):
    """The text of the box's fingerprint field, which holds the keyboard focus when the box opens, as the
    field puts it on the primary selection once selected."""
    box = window_by_name(display, title)
    x(display, "xdotool", "windowactivate", "--sync", box)
    x(display, "xdotool", "key", "--clearmodifiers", "ctrl+a")
    return wait_for(lambda: x(display, "xclip", "-o", "-selection", "primary"), 5) or ""


def main():
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    for tool in ("Xvfb", "openbox", "xdotool", "wmctrl", "xclip", "import", "/usr/sbin/sshd"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            return SKIP
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(prefix="hostkey-", dir=WORK)
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    os.makedirs(home)
    name = "whhk%05d" % random.randint(0, 99999)
    user_home = os.path.join(work, "userhome")
    os.makedirs(user_home)
    password = "pw" + secrets.token_hex(8)
    subprocess.run(["/usr/sbin/useradd", "-M", "-d", user_home, "-s", "/bin/sh", name], check=True)
    subprocess.run(["/usr/sbin/chpasswd"], input="%s:%s\n" % (name, password), text=True, check=True)
    user = pwd.getpwnam(name)
    with open(os.path.join(user_home, "listed-by-the-test.txt"), "w") as f:
        f.write("sftp\n")
    for path in (user_home, os.path.join(user_home, "listed-by-the-test.txt")):
        os.chown(path, user.pw_uid, user.pw_gid)

    first_key = os.path.join(work, "host_a")
    other_key = os.path.join(work, "host_b")
    keygen(first_key)
    keygen(other_key)
    authorized = os.path.join(work, "authorized_keys")
    open(authorized, "w").close()
    display = Display(fail)
    sshd = None
    log = os.path.join(work, "sshd.log")
    try:
        sshd = Sshd(work, first_key, authorized)
        url = "sftp://%s:%s@127.0.0.1:%d" % (name, password, sshd.port)

        # Escape: the key is refused and nobody logs in.
        client = Client(display, home, url, "refused")
        try:
            box = wait_for(lambda: window_by_name(display, "Unknown host key"), 30)
            if not box:
                fail("no 'Unknown host key'; stdout:\n" + client.stdout())
            shown = selected_fingerprint(display, "Unknown host key")
            if fingerprint(first_key + ".pub") not in shown:
                fail("the box shows %r, not sshd's fingerprint %s" % (shown, fingerprint(first_key + ".pub")))
            answer(display, "Unknown host key", ["Escape"], "hostkey-unknown.png")
            time.sleep(1)
            if "Accepted password" in read_text(log):
                fail("logged in after Escape:\n" + read_text(log))
        finally:
            client.kill()

        # OK with "Always trust": logs in and lists; the helper stores the key.
        client = Client(display, home, url, "trusted")
        try:
            box = wait_for(lambda: window_by_name(display, "Unknown host key"), 30)
            if not box:
                fail("no 'Unknown host key' on the second start")
            answer(display, "Unknown host key", ["alt+a", "Return"], "hostkey-always.png")
            if not wait_for(lambda: "Accepted password for " + name in read_text(log), 30):
                fail("no login after OK:\n%s\n%s" % (read_text(log), client.stdout()))
            if not wait_for(lambda: re.search(r"^Directory listing successful", client.stdout(), re.M), 30):
                fail("no listing after OK:\n" + client.stdout())
            if password in client.stdout():
                fail("the password is on standard output")
            known = os.path.join(home, ".ssh", "known_hosts")
            if not wait_for(lambda: "[127.0.0.1]:%d" % sshd.port in read_text(known), 10):
                fail("'Always trust' stored no key")
        finally:
            client.kill()

        # Another key at the same address.
        sshd.restart(other_key)
        client = Client(display, home, url, "changed")
        try:
            if not wait_for(lambda: window_by_name(display, "Host key mismatch"), 30):
                fail("no 'Host key mismatch'; stdout:\n" + client.stdout())
            shown = selected_fingerprint(display, "Host key mismatch")
            if fingerprint(other_key + ".pub") not in shown:
                fail("the mismatch box shows %r, not the new key %s" % (shown, fingerprint(other_key + ".pub")))
            answer(display, "Host key mismatch", ["Escape"], "hostkey-mismatch.png")
        finally:
            client.kill()
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        if sshd:
            sshd.stop()
        display.close()
        subprocess.run(["/usr/sbin/userdel", name], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
