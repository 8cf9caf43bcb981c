#!/usr/bin/python3
"""End to end: the real file-exists dialog of the request queue, reached through request-harness (one real
engine and the real queue in a small window) downloading from an anonymous vsftpd, under a private Xvfb and
HOME.

usage: request_harness_test.py REQUEST_HARNESS WORKDIR

Each answer is checked on disk: overwrite, resume, rename, skip, and "Always use this action", after which the
next download is answered without a dialog. vsftpd is started and stopped here, on 127.0.0.1 with a port the
system picks.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile

from cargohold_session import Failure, fail, free_port
from private_display import Display, client_env, screenshot, wait_for, window_by_name, x

HARNESS, WORK = sys.argv[1:3]
SKIP = 77
TITLE = "Target file already exists"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Vsftpd:
    """An anonymous, read-only vsftpd serving root."""

    def __init__(self, work, root):
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        self.log = os.path.join(work, "vsftpd.log")
        for _ in range(5):
            self.port = free_port()
            conf = os.path.join(work, "vsftpd.conf")
            with open(conf, "w") as f:
                f.write("\n".join([
                    "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % self.port,
                    "background=NO", "anonymous_enable=YES", "no_anon_password=YES", "anon_root=" + root,
                    "local_enable=NO", "write_enable=NO", "anon_world_readable_only=NO",
                    "secure_chroot_dir=" + empty, "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
                    "xferlog_enable=YES", "log_ftp_protocol=YES", "syslog_enable=NO", "vsftpd_log_file=" + self.log,
                    "pasv_enable=YES", "pasv_address=127.0.0.1", "connect_from_port_20=NO", ""]))
            self.proc = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

            def greets():
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                        return s.recv(64).startswith(b"220")
                except OSError:
                    return False

            if wait_for(lambda: greets() or self.proc.poll() is not None, 10) and self.proc.poll() is None:
                return
            self.proc.wait()
        fail("vsftpd did not start")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class Harness:
    def __init__(self, display, home, port, commands, name):
        self.display = display
        self.out_path = os.path.join(WORK, name + ".stdout")
        with open(self.out_path, "w") as out:
            self.proc = subprocess.Popen([HARNESS, "ftp://127.0.0.1:%d" % port] + commands,
                                         env=client_env(display, home), stdout=out,
                                         stderr=open(os.path.join(WORK, name + ".stderr"), "w"),
                                         stdin=subprocess.DEVNULL)

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def answer(self, keys, shot=None, then=None):
        box = wait_for(lambda: window_by_name(self.display, TITLE), 30)
        if not box:
            self.kill()
            fail("no %r; output:\n%s" % (TITLE, self.output()))
        if shot:
            screenshot(self.display, os.path.join(WORK, shot))
        for _ in range(20):
            x(self.display, "xdotool", "windowactivate", "--sync", box)
            x(self.display, "xdotool", "key", "--clearmodifiers", *keys)
            if wait_for(lambda: not window_by_name(self.display, TITLE), 1):
                break
        if then:
            then()

    def finish(self):
        try:
            code = self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.kill()
            fail("the harness did not end; output:\n" + self.output())
        return code, self.output()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def rename_to(display, name):
    box = wait_for(lambda: window_by_name(display, "Rename file"), 20)
    if not box:
        fail("no 'Rename file'")
    x(display, "xdotool", "windowactivate", "--sync", box)
    x(display, "xdotool", "key", "--clearmodifiers", "ctrl+a")
    x(display, "xdotool", "type", "--delay", "20", name)
    x(display, "xdotool", "key", "--clearmodifiers", "Return")


def main():
    for tool in ("Xvfb", "openbox", "xdotool", "wmctrl", "import", "/usr/sbin/vsftpd"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            return SKIP
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(prefix="requests-", dir=WORK)
    os.chmod(work, 0o755)
    root = os.path.join(work, "root")
    os.makedirs(root)
    remote = os.urandom(200 * 1024)
    write(os.path.join(root, "data.bin"), remote)
    write(os.path.join(root, "second.bin"), remote[::-1])
    os.chmod(root, 0o755)
    home = os.path.join(work, "home")
    local = os.path.join(work, "local")
    os.makedirs(home)
    os.makedirs(local)
    target = os.path.join(local, "data.bin")
    display = Display(fail)
    server = None
    try:
        server = Vsftpd(work, root)
        get = ["get", "/data.bin", target]

        # Overwrite (the preselected action).
        write(target, b"old content")
        h = Harness(display, home, server.port, get, "overwrite")
        h.answer(["Return"], shot="fileexists-dialog.png")
        code, out = h.finish()
        if code != 0 or "Answer: 1" not in out or read(target) != remote:
            fail("overwrite: code %d\n%s" % (code, out))

        # Resume from what is there.
        write(target, remote[:70000])
        h = Harness(display, home, server.port, get, "resume")
        h.answer(["alt+r", "Return"])
        code, out = h.finish()
        if code != 0 or "Answer: 5" not in out or read(target) != remote:
            fail("resume: code %d, %d bytes\n%s" % (code, len(read(target)), out))
        if "REST 70000" not in open(server.log, errors="replace").read():
            fail("resume sent no REST 70000")

        # Rename: the download lands under the new name, the old file stays.
        write(target, b"keep me")
        h = Harness(display, home, server.port, get, "rename")
        h.answer(["alt+n", "Return"], then=lambda: rename_to(display, "renamed.bin"))
        code, out = h.finish()
        renamed = os.path.join(local, "renamed.bin")
        if code != 0 or "Answer: 6 renamed.bin" not in out or read(target) != b"keep me" or \
                not os.path.exists(renamed) or read(renamed) != remote:
            fail("rename: code %d\n%s" % (code, out))

        # Skip (Escape).
        h = Harness(display, home, server.port, get, "skip")
        h.answer(["Escape"])
        code, out = h.finish()
        if "Answer: 7" not in out or read(target) != b"keep me":
            fail("skip: code %d\n%s" % (code, out))

        # "Always": the second download of the run is answered without a dialog.
        second = os.path.join(local, "second.bin")
        write(second, b"old")
        h = Harness(display, home, server.port, get + ["get", "/second.bin", second], "always")
        h.answer(["alt+a", "Return"])
        code, out = h.finish()
        if code != 0 or out.count("Request: file exists") != 2 or out.count("Answer: 1") != 2:
            fail("always: code %d\n%s" % (code, out))
        if read(target) != remote or read(second) != remote[::-1]:
            fail("always: the files were not overwritten")
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        if server:
            server.stop()
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
