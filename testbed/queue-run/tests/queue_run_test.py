#!/usr/bin/python3
"""queue-run end to end: queue files run on real engines against real servers on 127.0.0.1.

    queue_run_test.py QUEUE_RUN FLAKY_FTPD GROUP

GROUP vsftpd: downloads, uploads and folders of both directions with 1 and 2 transfers (compared byte for
byte), a missing remote file, a local file that is not replaced, --export with --no-start, and bad input.
GROUP flaky: testbed/flaky-ftpd.py breaking downloads (resumed to the end), refusing REST as well (fails
instead of looping), refusing logins, stalling once, and refusing a second connection.
GROUP sftp_stall (root): OpenSSH's sshd whose session stops mid-file, in both directions: the transfer times out
and is resumed.
Exit code 77 means the servers cannot run here.
"""

import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from xml.sax.saxutils import escape

SKIP = 77
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
failures = []


def check(condition, what, output=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s\n%s\n" % (what, output[-4000:]))
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def greets(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            return s.recv(64)
    except OSError:
        return b""


def wait_for(pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def queue_file(path, port, items, protocol=0, user=None):
    """items: (kind, fields) with kind "File" or "Folder" and fields a list of (name, text). Without a user the
    server is logged on to anonymously; with one, normally (a key file given with --opt 31 for SFTP)."""
    body = "".join("<%s>%s</%s>" % (kind, "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in fields), kind)
                   for kind, fields in items)
    logon = "<Logontype>0</Logontype>" if user is None else "<Logontype>1</Logontype><User>%s</User>" % escape(user)
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Queue><Server><Host>127.0.0.1</Host>'
                "<Port>%d</Port><Protocol>%d</Protocol><Type>0</Type>%s%s</Server></Queue>"
                "</Wharfside3>\n" % (port, protocol, logon, body))


def safe_path(remote_dir):
    """The stored text form of a Unix path: "1 0" and each segment as its length and text."""
    text = "1 0"
    for segment in [s for s in remote_dir.split("/") if s]:
        text += " %d %s" % (len(segment), segment)
    return text


def download(local, remote_dir, name):
    return ("File", [("LocalFile", local), ("RemoteFile", name), ("RemotePath", safe_path(remote_dir)),
                     ("Download", "1")])


def upload(local, remote_dir, name):
    return ("File", [("LocalFile", local), ("RemoteFile", name), ("RemotePath", safe_path(remote_dir)),
                     ("Download", "0")])


def run(queue_run, *args, timeout=180):
    result = subprocess.run([queue_run, *args], capture_output=True, text=True, timeout=timeout, env=ENV)
    return result.returncode, result.stdout, result.stdout + result.stderr


class Server:
    def __init__(self, command, ready_port=None, log=None):
        self.proc = None
        self.port = ready_port

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                if self.proc.stdin:
                    self.proc.stdin.close()
            except OSError:
                pass
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_vsftpd(tmp, root):
    if not os.path.exists("/usr/sbin/vsftpd"):
        raise RuntimeError("skip")
    empty = os.path.join(tmp, "empty")
    os.makedirs(empty, exist_ok=True)
    try:
        ftp = pwd.getpwnam("ftp")
        os.chown(os.path.join(root, "pub"), ftp.pw_uid, ftp.pw_gid)
    except (KeyError, PermissionError):
        pass
    server = Server(None)
    for _ in range(5):
        port = free_port()
        conf = os.path.join(tmp, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
                "background=NO", "anonymous_enable=YES", "no_anon_password=YES", "anon_root=" + root,
                "local_enable=NO", "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
                "anon_other_write_enable=YES", "anon_umask=022", "anon_world_readable_only=NO",
                "secure_chroot_dir=" + empty, "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
                "xferlog_enable=YES", "syslog_enable=NO", "vsftpd_log_file=" + os.path.join(tmp, "vsftpd.log"),
                "pasv_enable=YES", "pasv_address=127.0.0.1", "port_enable=YES", "connect_from_port_20=NO",
                "max_per_ip=0", ""]))
        log = open(os.path.join(tmp, "vsftpd.out"), "w")
        server.proc = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, env=ENV)
        server.port = port
        if wait_for(lambda: greets(port) or server.proc.poll() is not None) and server.proc.poll() is None:
            return server
        server.stop()
    raise RuntimeError("skip")


def start_flaky(flaky, root, *options):
    proc = subprocess.Popen(["/usr/bin/python3", flaky, root, *options], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=ENV)
    line = proc.stdout.readline().strip()
    server = Server(None)
    server.proc = proc
    if not line.isdigit():
        server.stop()
        raise RuntimeError("skip")
    server.port = int(line)
    return server


def group_vsftpd(queue_run, tmp):
    root = os.path.join(tmp, "root")
    os.makedirs(os.path.join(root, "pub"), mode=0o777)
    os.chmod(os.path.join(root, "pub"), 0o777)
    rnd = random.Random(29)
    remote = {"a.bin": rnd.randbytes(200000), "b.txt": b"line one\r\nline two\n", "empty": b"",
              "sub/c.bin": rnd.randbytes(70000)}
    for name, data in remote.items():
        write(os.path.join(root, name), data)
    local = os.path.join(tmp, "local")
    write(os.path.join(local, "up.bin"), rnd.randbytes(123456))
    server = start_vsftpd(tmp, root)
    try:
        for transfers in ("1", "2"):
            dest = os.path.join(tmp, "dest" + transfers)
            q = os.path.join(tmp, "q%s.xml" % transfers)
            queue_file(q, server.port, [
                download(os.path.join(dest, "a.bin"), "/", "a.bin"),
                download(os.path.join(dest, "text.txt"), "/", "b.txt"),
                download(os.path.join(dest, "empty"), "/", "empty"),
                download(os.path.join(dest, "deeper", "c.bin"), "/sub", "c.bin"),
                upload(os.path.join(local, "up.bin"), "/pub", "up%s.bin" % transfers),
                ("Folder", [("LocalFile", os.path.join(dest, "made")), ("Download", "1")]),
                ("Folder", [("RemoteFile", ""), ("RemotePath", safe_path("/pub/newdir" + transfers)),
                            ("Download", "0")]),
            ])
            code, out, both = run(queue_run, "--transfers", transfers, q)
            check(code == 0, "vsftpd: %s transfers all done" % transfers, both)
            check(out.count("\nok ") + out.startswith("ok ") == 7, "vsftpd: seven ok lines", both)
            check("7 done, 0 failed, 0 left" in out, "vsftpd: summary", both)
            for name, target in (("a.bin", "a.bin"), ("b.txt", "text.txt"), ("empty", "empty"),
                                 ("sub/c.bin", "deeper/c.bin")):
                path = os.path.join(dest, target)
                check(os.path.exists(path) and read(path) == remote[name],
                      "vsftpd: %s downloaded byte for byte (binary)" % target, both)
            check(read(os.path.join(root, "pub", "up%s.bin" % transfers)) == read(os.path.join(local, "up.bin")),
                  "vsftpd: upload identical", both)
            check(os.path.isdir(os.path.join(dest, "made")), "vsftpd: local folder made", both)
            check(os.path.isdir(os.path.join(root, "pub", "newdir" + transfers)), "vsftpd: remote folder made", both)

        # A missing remote file fails with a reason; a local file that exists is never replaced.
        dest = os.path.join(tmp, "dest1")
        write(os.path.join(dest, "keep.bin"), b"mine")
        q = os.path.join(tmp, "bad.xml")
        queue_file(q, server.port, [download(os.path.join(dest, "missing.bin"), "/", "missing.bin"),
                                    download(os.path.join(dest, "keep.bin"), "/", "a.bin")])
        code, out, both = run(queue_run, q)
        check(code == 1, "vsftpd: failures give exit 1", both)
        check("failed %s: " % os.path.join(dest, "missing.bin") in out, "vsftpd: missing file reported", both)
        check("failed %s: local file exists, not replaced" % os.path.join(dest, "keep.bin") in out,
              "vsftpd: existing local file not replaced", both)
        check(read(os.path.join(dest, "keep.bin")) == b"mine", "vsftpd: local file kept", both)
        check("0 done, 2 failed, 0 left" in out, "vsftpd: failure summary", both)

        # Export without starting: the form written back, nothing transferred.
        exported = os.path.join(tmp, "export.xml")
        dest = os.path.join(tmp, "never")
        queue_file(q, server.port, [download(os.path.join(dest, "a.bin"), "/", "a.bin")])
        code, out, both = run(queue_run, "--no-start", "--export", exported, q)
        check(code == 0 and "1 items queued" in out, "vsftpd: --no-start", both)
        check(not os.path.exists(dest), "vsftpd: nothing transferred with --no-start", both)
        lint = subprocess.run(["/usr/bin/xmllint", "--noout", exported], capture_output=True, text=True)
        check(lint.returncode == 0, "vsftpd: export is well-formed XML", lint.stderr)
        check(b"<LocalFile>%s</LocalFile>" % os.path.join(dest, "a.bin").encode() in read(exported),
              "vsftpd: export holds the item", read(exported).decode(errors="replace"))
        check(not os.path.exists(exported + ".tmp"), "vsftpd: no temporary file left")
        code, out, both = run(queue_run, "--no-start", exported)
        check(code == 0 and "1 items queued" in out, "vsftpd: the export reads back", both)
    finally:
        server.stop()

    # Bad input: exit 2.
    relative = os.path.join(tmp, "relative.xml")
    queue_file(relative, 21, [download("relative/a.bin", "/", "a.bin"), download("/x/../etc/a", "/", "a")])
    garbage = os.path.join(tmp, "garbage.xml")
    with open(garbage, "w") as f:
        f.write("<not closed")
    for args, what in (([os.path.join(tmp, "none.xml")], "missing file"), ([garbage], "not XML"),
                       ([relative], "only unsafe local paths"), (["--transfers", "0", relative], "bad count"),
                       (["--bogus", relative], "unknown option"), ([], "no file")):
        code, out, both = run(queue_run, *args)
        check(code == 2, "bad input (%s) gives exit 2" % what, both)


def group_flaky(queue_run, flaky, tmp):
    root = os.path.join(tmp, "root")
    os.makedirs(root)
    rnd = random.Random(7)
    big = rnd.randbytes(350000)
    write(os.path.join(root, "big.bin"), big)
    write(os.path.join(root, "small.bin"), b"s" * 5000)
    write(os.path.join(root, "other.bin"), b"o" * 7000)

    def one(options, items, *args):
        server = start_flaky(flaky, root, *options)
        try:
            q = os.path.join(tmp, "q.xml")
            queue_file(q, server.port, items(server))
            return run(queue_run, *args, q)
        finally:
            server.stop()

    dest = os.path.join(tmp, "resume")
    code, out, both = one(["--drop", "100000"], lambda s: [download(os.path.join(dest, "big.bin"), "/", "big.bin")],
                          "--verbose")
    check(code == 0, "flaky: a download that breaks every 100000 bytes is resumed to the end", both)
    check(os.path.exists(os.path.join(dest, "big.bin")) and read(os.path.join(dest, "big.bin")) == big,
          "flaky: the resumed file is identical", both)
    check(both.count("REST ") >= 3, "flaky: resumed with REST", both)

    dest = os.path.join(tmp, "norest")
    code, out, both = one(["--drop", "100000", "--ignore-rest"],
                          lambda s: [download(os.path.join(dest, "big.bin"), "/", "big.bin")], "--verbose")
    check(code == 1, "flaky: breaking at the same byte without REST fails instead of looping", both)
    check(both.count("RETR ") <= 4, "flaky: a bounded number of attempts", both)

    dest = os.path.join(tmp, "login")
    code, out, both = one(["--refuse-login"], lambda s: [download(os.path.join(dest, "small.bin"), "/", "small.bin")])
    check(code == 1 and "failed %s: " % os.path.join(dest, "small.bin") in out, "flaky: a refused login fails", both)

    dest = os.path.join(tmp, "stall")
    code, out, both = one(["--stall-once"], lambda s: [download(os.path.join(dest, "small.bin"), "/", "small.bin")],
                          "--verbose")
    check(code == 0 and read(os.path.join(dest, "small.bin")) == b"s" * 5000,
          "flaky: a stalled download times out and is tried again", both)

    dest = os.path.join(tmp, "single")
    code, out, both = one(["--one-connection"],
                          lambda s: [download(os.path.join(dest, "small.bin"), "/", "small.bin"),
                                     download(os.path.join(dest, "other.bin"), "/", "other.bin")],
                          "--transfers", "2", "--verbose")
    check(code == 0, "flaky: a server that takes one connection still gets both files", both)
    check(os.path.exists(os.path.join(dest, "other.bin")) and read(os.path.join(dest, "other.bin")) == b"o" * 7000,
          "flaky: second file identical", both)


class StalledSshd:
    """OpenSSH's sshd on 127.0.0.1 (the SFTP tests' own) whose running sessions can be stopped with SIGSTOP: their
    connections stay open and answer nothing, as a server that stalls, while the listener still takes new ones."""

    def __init__(self, tmp):
        if os.getuid() != 0 or not os.path.exists("/usr/sbin/sshd"):
            raise RuntimeError("skip")
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "engine-cli", "tests"))
        from engine_cli_sftp_test import Sshd, keygen  # noqa: E402
        self.host_key = os.path.join(tmp, "host_key")
        self.client_key = os.path.join(tmp, "client_key")
        for key in (self.host_key, self.client_key):
            keygen(key)
        authorized_keys = os.path.join(tmp, "authorized_keys")
        shutil.copy(self.client_key + ".pub", authorized_keys)
        self.stopped = []
        self.sshd = Sshd(tmp, self.host_key, authorized_keys)
        self.port = self.sshd.port
        # The client knows the server's key.
        self.home = os.path.join(tmp, "home")
        os.makedirs(os.path.join(self.home, ".ssh"), exist_ok=True)
        with open(os.path.join(self.home, ".ssh", "known_hosts"), "w") as f:
            f.write("[127.0.0.1]:%d %s" % (self.port, open(self.host_key + ".pub").read()))

    def stall(self):
        for pid in self.sshd.sessions():
            os.kill(pid, signal.SIGSTOP)
            self.stopped.append(pid)
        return bool(self.stopped)

    def end_stalled(self):
        for pid in self.stopped:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.stopped = []

    def stop(self):
        self.end_stalled()
        self.sshd.stop()


def group_sftp_stall(queue_run, tmp):
    """A session of the SFTP server stops mid-file (SIGSTOP of sshd's session processes): the transfer ends with
    "Connection timed out" within the time-out plus 2 s of the last byte, and the next try resumes to an
    identical file."""
    timeout = 5
    server = StalledSshd(tmp)
    try:
        data = random.Random(68).randbytes(24 * 1024 * 1024)
        served = os.path.join(tmp, "served")
        local = os.path.join(tmp, "local")
        write(os.path.join(served, "down.bin"), data)
        write(os.path.join(local, "up.bin"), data)
        rows = [
            ("download", download(os.path.join(local, "down.bin"), served, "down.bin"), local, "down.bin",
             os.path.join(local, "down.bin"), "18", 'reget "'),
            ("upload", upload(os.path.join(local, "up.bin"), served, "up.bin"), served, "up.bin",
             os.path.join(served, "up.bin"), "19", 'reput "'),
        ]
        for what, item, directory, prefix, target, limit, resumed in rows:
            q = os.path.join(tmp, "sftp-%s.xml" % what)
            queue_file(q, server.port, [item], protocol=1, user=pwd.getpwuid(os.getuid()).pw_name)
            # At 3000 KB/s the file takes some 8 s; the session stops once 4 MiB have arrived.
            args = [queue_run, "--verbose", "--transfers", "1", "--opt", "31=" + server.client_key,
                    "--opt", "10=%d" % timeout, "--opt", "17=1", "--opt", "%s=3000" % limit, q]
            proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    env=dict(ENV, HOME=server.home))
            started = time.monotonic()
            lines = []

            def read_lines(stream, into):
                for line in stream:
                    into.append((time.monotonic() - started, line.rstrip("\n")))

            readers = [threading.Thread(target=read_lines, args=(stream, lines)) for stream in (proc.stdout,
                                                                                                  proc.stderr)]
            for reader in readers:
                reader.start()

            def size():
                best = 0
                for name in os.listdir(directory):
                    if name.startswith(prefix):
                        try:
                            best = max(best, os.path.getsize(os.path.join(directory, name)))
                        except OSError:
                            pass
                return best

            # The file grows, the session stops, and the time of the last growth is kept until the time-out.
            stalled = wait_for(lambda: size() >= 4 * 1024 * 1024 or proc.poll() is not None, 60) and \
                proc.poll() is None and server.stall()
            last_size, last_growth = size(), time.monotonic() - started
            while stalled and proc.poll() is None and not any("Connection timed out" in l for _, l in lines):
                now_size = size()
                if now_size != last_size:
                    last_size, last_growth = now_size, time.monotonic() - started
                if time.monotonic() - started > 120:
                    break
                time.sleep(0.02)
            try:
                code = proc.wait(120)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = proc.wait()
            for reader in readers:
                reader.join()
            both = "\n".join("%7.2f %s" % line for line in lines)
            check(stalled, "sftp stall, %s: the session stopped mid-file" % what, both)
            timed_out = [moment for moment, line in lines if "Connection timed out" in line]
            check(len(timed_out) == 1, "sftp stall, %s: one \"Connection timed out\"" % what, both)
            if timed_out:
                print("sftp stall, %s: last byte at %.2f s, \"Connection timed out\" at %.2f s" %
                      (what, last_growth, timed_out[0]))
                check(timed_out[0] - last_growth <= timeout + 2,
                      "sftp stall, %s: timed out within %d s of the last byte (%.2f s)" %
                      (what, timeout + 2, timed_out[0] - last_growth), both)
            check(any(resumed in line for _, line in lines), "sftp stall, %s: the next try resumes" % what, both)
            check(code == 0 and os.path.exists(target) and read(target) == data,
                  "sftp stall, %s: the file is identical" % what, both)
            server.end_stalled()
    finally:
        server.stop()


def main():
    queue_run, flaky, group = sys.argv[1:4]
    tmp = tempfile.mkdtemp(prefix="queue-run-")
    os.chmod(tmp, 0o755)
    try:
        if group == "vsftpd":
            group_vsftpd(queue_run, tmp)
        elif group == "sftp_stall":
            group_sftp_stall(queue_run, tmp)
        else:
            group_flaky(queue_run, flaky, tmp)
    except RuntimeError as err:
        if str(err) == "skip":
            print("servers cannot run here")
            return SKIP
        raise
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
