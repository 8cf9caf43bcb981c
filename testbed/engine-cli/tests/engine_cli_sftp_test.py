#!/usr/bin/python3
"""engine-cli with the zuzozi helper against OpenSSH's sshd, microsocks and tinyproxy, all on 127.0.0.1.

usage: engine_cli_sftp_test.py ENGINE_CLI WORK_DIR GROUP
GROUP: transfers | files | hostkeys | logins | proxies | speed

Every server is started and stopped here, on ports the system picks, with its own host key and
authorized_keys. Password logins need a user of their own, so the logins group creates one when it runs as
root and is skipped (77) otherwise; key logins always run, as the user running the test.
"""
import os
import pwd
import random
import re
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from listen_port import wait_listening  # noqa: E402

SKIP = 77
failures = []


def check(condition, what, output=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s\n%s" % (what, output))
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, timeout=10.0):
    """True once the process itself listens on the port: a connect would reach another test's server that took
    the port (and disturb it), and sshd that could not take it ends."""
    return wait_listening(process, timeout, port) is not None


def keygen(path):
    subprocess.run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path], check=True)


class Sshd:
    """OpenSSH's sshd on 127.0.0.1 with a host key and authorized_keys of this test."""

    def __init__(self, work, host_key, authorized_keys, subsystem="internal-sftp"):
        self.work = work
        self.subsystem = subsystem
        self.config = os.path.join(work, "sshd_config")
        self.authorized_keys = authorized_keys
        self.process = None
        self.port = None
        self.start(host_key)

    def start(self, host_key, port=None):
        for _ in range(5):
            self.port = port or free_port()
            with open(self.config, "w") as f:
                f.write("Port %d\nListenAddress 127.0.0.1\nHostKey %s\nPidFile none\n"
                        "AuthorizedKeysFile %s\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                        "UsePAM no\nStrictModes no\nPermitRootLogin yes\nMaxStartups 50\n"
                        "Subsystem sftp %s\n"
                        % (self.port, host_key, self.authorized_keys, self.subsystem))
            os.makedirs("/run/sshd", exist_ok=True)
            self.process = subprocess.Popen(
                ["/usr/sbin/sshd", "-D", "-e", "-f", self.config], stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.work, "sshd.log"), "ab"))
            if wait_for_port(self.port, self.process):
                return
            self.stop()
        raise RuntimeError("sshd did not start")

    def restart(self, host_key):
        # The same port: the client must meet another key at the same address.
        self.stop()
        self.start(host_key, self.port)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)

    def sessions(self):
        """The processes sshd runs for its connections: every descendant of the listening one."""
        children = {}
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, ValueError, IndexError):
                    continue
                children.setdefault(ppid, []).append(int(entry))
        found, todo = [], [self.process.pid]
        while todo:
            for child in children.get(todo.pop(), []):
                found.append(child)
                todo.append(child)
        return found


class Run:
    """One engine-cli run; output lines are kept with the time they arrived."""

    def __init__(self, cli, args, home, password=None, watch=None):
        env = dict(os.environ, HOME=home)
        started = time.monotonic()
        process = subprocess.Popen([cli, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, env=env)
        if password is not None:
            process.stdin.write((password + "\n").encode())
        process.stdin.close()
        self.lines = []
        watcher = None
        if watch:
            watcher = threading.Thread(target=watch, args=(process,))
            watcher.start()
        for raw in process.stdout:
            self.lines.append((time.monotonic() - started, raw.decode("utf-8", "replace").rstrip("\n")))
        self.code = process.wait(120)
        if watcher:
            watcher.join()
        self.output = "\n".join(line for _, line in self.lines)

    def has(self, text):
        return any(text in line for _, line in self.lines)

    def count(self, text):
        return sum(1 for _, line in self.lines if text in line)

    def time_of(self, text):
        for moment, line in self.lines:
            if text in line:
                return moment
        return None


class Fixture:
    def __init__(self, cli, work):
        self.cli = cli
        self.work = work
        self.served = os.path.join(work, "served")
        self.local = os.path.join(work, "local")
        self.home = os.path.join(work, "home")
        for d in (self.served, self.local, self.home):
            os.makedirs(d, exist_ok=True)
        self.host_key = os.path.join(work, "host_key_a")
        self.other_host_key = os.path.join(work, "host_key_b")
        self.client_key = os.path.join(work, "client_key")
        for key in (self.host_key, self.other_host_key, self.client_key):
            keygen(key)
        self.authorized_keys = os.path.join(work, "authorized_keys")
        shutil.copy(self.client_key + ".pub", self.authorized_keys)
        os.chmod(self.authorized_keys, 0o644)
        self.user = pwd.getpwuid(os.getuid()).pw_name
        self.sshd = Sshd(work, self.host_key, self.authorized_keys)

    def url(self, user=None):
        return "sftp://%s@127.0.0.1:%d" % (user or self.user, self.sshd.port)

    def run(self, *commands, opts=(), home=None, hostkey="yes", password=None, key=True, user=None, watch=None,
            extra=()):
        args = []
        if key:
            args += ["--opt", "31=" + self.client_key]
        for opt in opts:
            args += ["--opt", opt]
        args += ["--hostkey=" + hostkey, *extra]
        if password is not None:
            args.append("--password-stdin")
        args += [self.url(user), *commands]
        return Run(self.cli, args, home or self.home, password, watch)

    def close(self):
        self.sshd.stop()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def group_transfers(fx):
    rnd = random.Random(20)
    sizes = {"empty.bin": 0, "one.bin": 1, "five.bin": 5 * 1024 * 1024 + 7}
    contents = {name: rnd.randbytes(size) for name, size in sizes.items()}
    odd = 'with space "quote" *star'
    contents[odd] = b"odd name\n"
    for name, data in contents.items():
        write(os.path.join(fx.served, name), data)

    commands = []
    for name in contents:
        commands += ["get", os.path.join(fx.served, name), os.path.join(fx.local, name)]
    r = fx.run(*commands)
    check(r.code == 0, "downloads end well", r.output)
    for name, data in contents.items():
        path = os.path.join(fx.local, name)
        check(os.path.exists(path) and read(path) == data, "download of %r is byte-identical" % name)
    check(not [n for n in os.listdir(fx.local) if n not in contents], "no temporary file is left after downloads",
          str(os.listdir(fx.local)))

    up = os.path.join(fx.served, "up")
    os.makedirs(up)
    commands = []
    for name in contents:
        commands += ["put", os.path.join(fx.local, name), os.path.join(up, name)]
    r = fx.run(*commands)
    check(r.code == 0, "uploads end well", r.output)
    for name, data in contents.items():
        path = os.path.join(up, name)
        check(os.path.exists(path) and read(path) == data, "upload of %r is byte-identical" % name)

    # Missing directories are made: remote ones by the upload, local ones by the download.
    deep = os.path.join(fx.served, "new/deep/one.bin")
    nested = os.path.join(fx.local, "made/here/one.bin")
    r = fx.run("put", os.path.join(fx.local, "one.bin"), deep, "get", deep, nested)
    check(r.code == 0 and read(deep) == contents["one.bin"] and read(nested) == contents["one.bin"],
          "transfers make missing directories", r.output)

    # Resuming: the local file holds the first part, the rest is appended.
    big = contents["five.bin"]
    partial = os.path.join(fx.local, "partial.bin")
    write(partial, big[:1234567])
    r = fx.run("get", os.path.join(fx.served, "five.bin"), partial, extra=["--file-exists=resume"])
    check(r.code == 0 and read(partial) == big, "reget completes the local file", r.output)
    check(r.has("Command: reget "), "the download was resumed", r.output)
    write(os.path.join(up, "partial.bin"), big[:999999])
    r = fx.run("put", os.path.join(fx.local, "five.bin"), os.path.join(up, "partial.bin"),
               extra=["--file-exists=resume"])
    check(r.code == 0 and read(os.path.join(up, "partial.bin")) == big, "reput completes the remote file", r.output)
    check(r.has("Command: reput "), "the upload was resumed", r.output)

    # A missing remote file fails and leaves nothing behind.
    missing = os.path.join(fx.local, "missing.bin")
    before = sorted(os.listdir(fx.local))
    r = fx.run("get", os.path.join(fx.served, "no-such-file"), missing)
    check(r.code == 1 and not os.path.exists(missing), "a missing remote file fails without a local file", r.output)
    check(sorted(os.listdir(fx.local)) == before, "a failed download leaves no temporary file",
          str(os.listdir(fx.local)))

    # Preserved modification times in both directions.
    old = os.path.join(fx.served, "old.txt")
    write(old, b"old\n")
    os.utime(old, (1700000000, 1700000000))
    kept = os.path.join(fx.local, "old.txt")
    r = fx.run("get", old, kept, opts=["22=1"])
    check(r.code == 0 and int(os.stat(kept).st_mtime) == 1700000000, "download keeps the mtime with option 22",
          r.output)
    local_old = os.path.join(fx.local, "older.txt")
    write(local_old, b"older\n")
    os.utime(local_old, (1600000000, 1600000000))
    r = fx.run("put", local_old, os.path.join(up, "older.txt"), opts=["22=1"])
    check(r.code == 0 and int(os.stat(os.path.join(up, "older.txt")).st_mtime) == 1600000000,
          "upload keeps the mtime with option 22", r.output)


def group_files(fx):
    base = fx.served
    odd = 'a"b*'
    # A trailing asterisk is read as the executable mark of "ls -F" listings, so the listed name has it inside.
    listed = 'x "q" *y'
    for name in ("keep.txt", odd, listed, "move-me.txt", "perm.txt"):
        write(os.path.join(base, name), b"x")
    os.makedirs(os.path.join(base, "empty-dir"))
    r = fx.run("ls", base)
    check(r.code == 0, "ls ends well", r.output)
    for name in ("keep.txt", listed, "move-me.txt", "perm.txt", "empty-dir"):
        check(r.has("Entry: ") and any(line.endswith(" " + name) for _, line in r.lines),
              "ls shows %r" % name, r.output)
    check(r.has("Entry: d drwx"), "ls shows the directory as one", r.output)

    # A name holding a line feed (or another control character) is left out alone, and said so in one line.
    lf_dir = os.path.join(base, "lf-dir")
    os.makedirs(lf_dir)
    for name in ("bad\nname", "bell\x07name", "good.txt"):
        write(os.path.join(lf_dir, name), b"x")
    r = fx.run("ls", lf_dir)
    check(r.code == 0 and any(line.endswith(" good.txt") for _, line in r.lines), "a line feed in a name "
          "leaves the rest of the directory listable", r.output)
    check("bad\\nname" in r.output and "bell\\x07name" in r.output and "\x07" not in r.output,
          "the skipped names are logged escaped", r.output)
    check(not any("bad" in line or "bell" in line for _, line in r.lines if line.startswith("Entry: ")),
          "no entry is made of a name the helper could not pass on", r.output)
    shutil.rmtree(lf_dir)

    r = fx.run("mkdir", os.path.join(base, "a/b/c"), "rm", base, odd, "rmdir", base, "empty-dir",
               "mv", base, "move-me.txt", os.path.join(base, "a/b"), "moved.txt", "chmod", base, "perm.txt", "600")
    check(r.code == 0, "file operations end well", r.output)
    check(os.path.isdir(os.path.join(base, "a/b/c")), "mkdir made the missing parents")
    check(not os.path.exists(os.path.join(base, odd)), "rm removed a\"b*")
    check(os.path.exists(os.path.join(base, "keep.txt")), "rm removed nothing else")
    check(not os.path.exists(os.path.join(base, "empty-dir")), "rmdir removed the directory")
    check(os.path.exists(os.path.join(base, "a/b/moved.txt")) and not os.path.exists(os.path.join(base, "move-me.txt")),
          "mv moved the file")
    check(os.stat(os.path.join(base, "perm.txt")).st_mode & 0o777 == 0o600, "chmod 600 is seen with stat",
          oct(os.stat(os.path.join(base, "perm.txt")).st_mode))
    check(r.has('Command: rm "%s/a""b*"' % base), "the log shows the name without escapes", r.output)

    r = fx.run("rmdir", base, "not-there")
    check(r.code == 1, "rmdir of a missing directory fails", r.output)

    # A name that is not UTF-8 goes back to the server as the bytes that came, and lands locally under them.
    latin = b"r\xe9sum\xe9.txt"
    write(os.path.join(os.fsencode(base), latin), b"latin\n")
    r = fx.run("ls", base)
    check(r.has(" r\ufffdsum\ufffd.txt"), "ls shows the ISO-8859-1 name", r.output)
    local_latin = os.path.join(os.fsencode(fx.local), latin)
    r = fx.run("get", os.path.join(os.fsencode(base), latin), local_latin, "rm", base, latin)
    check(r.code == 0 and os.path.exists(local_latin) and read(local_latin) == b"latin\n",
          "the ISO-8859-1 name is downloaded under its own bytes", r.output)
    check(not os.path.exists(os.path.join(os.fsencode(base), latin)), "and removed by its bytes", r.output)


def group_hostkeys(fx):
    fresh = os.path.join(fx.work, "fresh-home")
    os.makedirs(fresh)
    r = fx.run("ls", fx.served, home=fresh, hostkey="no")
    check(r.code == 1, "a refused host key fails the connect", r.output)
    check(r.count("Request: host key") == 1, "a refused host key is not asked again", r.output)
    check(not os.path.exists(os.path.join(fresh, ".ssh/known_hosts")), "a refused key is not stored")

    r = fx.run("ls", fx.served, home=fresh, hostkey="once")
    check(r.code == 0 and r.has("Request: host key ssh-ed25519 SHA256:"), "a key trusted once lets in", r.output)
    check(not os.path.exists(os.path.join(fresh, ".ssh/known_hosts")), "a key trusted once is not stored")

    r = fx.run("ls", fx.served, home=fresh, hostkey="yes")
    check(r.code == 0, "a stored key lets in", r.output)
    known = os.path.join(fresh, ".ssh/known_hosts")
    check(os.path.exists(known) and "[127.0.0.1]:%d" % fx.sshd.port in open(known).read(),
          "the key is stored in $HOME/.ssh/known_hosts")

    r = fx.run("ls", fx.served, home=fresh, hostkey="no")
    check(r.code == 0 and not r.has("Request:"), "a known key is not asked about", r.output)

    fx.sshd.restart(fx.other_host_key)
    r = fx.run("ls", fx.served, home=fresh, hostkey="no")
    check(r.code == 1 and r.count("Request: changed host key") == 1, "a changed key is asked about as changed",
          r.output)
    r = fx.run("ls", fx.served, home=fresh, hostkey="yes")
    check(r.code == 0 and r.has("Request: changed host key"), "a changed key can be trusted", r.output)
    r = fx.run("ls", fx.served, home=fresh, hostkey="no")
    check(r.code == 0 and not r.has("Request:"), "the new key replaced the old one", r.output)


def make_user(fx):
    name = "whsftp%d" % random.randint(10000, 99999)
    home = os.path.join(fx.work, "userhome")
    subprocess.run(["/usr/sbin/useradd", "-M", "-d", home, "-s", "/bin/sh", name], check=True)
    os.makedirs(home)
    password = "pw-" + secrets.token_hex(8) + " x"
    subprocess.run(["/usr/sbin/chpasswd"], input=("%s:%s\n" % (name, password)).encode(), check=True)
    user = pwd.getpwnam(name)
    os.chown(home, user.pw_uid, user.pw_gid)
    return name, home, password


def group_logins(fx):
    if os.getuid() != 0:
        print("password logins need a user of their own, which only root can create")
        return SKIP
    name, home, password = make_user(fx)
    try:
        write(os.path.join(home, "file.bin"), os.urandom(300 * 1024))
        log = os.path.join(fx.work, "engine.log")
        seen = []

        def scan(process):
            # Every process's command line, while the transfer runs.
            while process.poll() is None:
                for pid in os.listdir("/proc"):
                    if pid.isdigit():
                        try:
                            with open("/proc/%s/cmdline" % pid, "rb") as f:
                                if password.encode() in f.read():
                                    seen.append(pid)
                        except OSError:
                            pass
                time.sleep(0.1)

        r = fx.run("get", os.path.join(home, "file.bin"), os.path.join(fx.local, "pw.bin"), key=False, user=name,
                   password=password, opts=["17=1", "18=200", "37=" + log], watch=scan)
        check(r.code == 0 and r.has("Command: Pass: ********"), "password login works", r.output)
        check(read(os.path.join(fx.local, "pw.bin")) == read(os.path.join(home, "file.bin")),
              "the download with a password login is byte-identical")
        check(not seen, "the password is on no process's command line", str(seen))
        check(password not in r.output, "the password is not in the output")
        check(os.path.exists(log) and password.encode() not in read(log), "the password is not in the log file")

        r = fx.run("ls", home, key=False, user=name, password="wrong", opts=["15=3"])
        check(r.code == 1 and re.search(r"Finished: connect, reply code \d+ \(0x04[0-9a-f]{2}\)", r.output),
              "a wrong password ends with 0x406", r.output)
        check(r.count("Command: Pass:") == 1 and r.has("Error: Authentication failed."),
              "a wrong password is sent once and not retried", r.output)

        # Key login for the same user: no password is asked for.
        r = fx.run("ls", fx.served)
        check(r.code == 0 and not r.has("Pass:"), "key login needs no password", r.output)
    finally:
        subprocess.run(["/usr/sbin/userdel", name], check=False)


def group_proxies(fx):
    write(os.path.join(fx.served, "via.txt"), b"through the proxy\n")
    socks_port = free_port()
    socks = subprocess.Popen(["/usr/bin/microsocks", "-i", "127.0.0.1", "-p", str(socks_port), "-u", "pu", "-P",
                              "proxy pw"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    http_port = free_port()
    config = os.path.join(fx.work, "tinyproxy.conf")
    with open(config, "w") as f:
        f.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nConnectPort %d\nBasicAuth hu hpw\nLogLevel Critical\n"
                "MaxClients 10\n" % (http_port, fx.sshd.port))
        if os.getuid() == 0:
            f.write("User nobody\nGroup nogroup\n")
    http = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", config], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        check(wait_for_port(socks_port, socks) and wait_for_port(http_port, http), "the proxies started")
        rows = [
            ("SOCKS5", ["32=2", "34=%d" % socks_port, "35=pu", "36=proxy pw"], 0),
            ("SOCKS5 with a wrong password", ["32=2", "34=%d" % socks_port, "35=pu", "36=nope"], 1),
            ("HTTP CONNECT", ["32=1", "34=%d" % http_port, "35=hu", "36=hpw"], 0),
            ("HTTP CONNECT with a wrong password", ["32=1", "34=%d" % http_port, "35=hu", "36=nope"], 1),
        ]
        for what, opts, code in rows:
            target = os.path.join(fx.local, "via-%s.txt" % what.replace(" ", "_"))
            r = fx.run("get", os.path.join(fx.served, "via.txt"), target, opts=["33=127.0.0.1", *opts])
            check(r.code == code, "%s: exit %d" % (what, code), r.output)
            check(r.has("Command: proxy %s \"127.0.0.1\"" % opts[0][3:]), "%s: the helper was told the proxy" % what,
                  r.output)
            if code == 0:
                check(read(target) == b"through the proxy\n", "%s: file arrives" % what)
            check("proxy pw" not in r.output and "hpw" not in r.output.replace('"********"', ""),
                  "%s: the proxy password is masked in the log" % what, r.output)
    finally:
        for p in (socks, http):
            p.terminate()
            p.wait(10)


def steady_rate(directory, prefix, low, high):
    """A watcher for Run: samples the growing file and gives the bytes per second between two sizes, which
    leaves out the budget an idle connection may have saved before the transfer."""
    result = {}

    def watch(process):
        samples = []
        while process.poll() is None:
            size = 0
            for name in os.listdir(directory):
                if name.startswith(prefix):
                    try:
                        size = max(size, os.path.getsize(os.path.join(directory, name)))
                    except OSError:
                        pass
            samples.append((time.monotonic(), size))
            time.sleep(0.02)
        first = next((s for s in samples if s[1] >= low), None)
        last = next((s for s in samples if s[1] >= high), None)
        if first and last and last[0] > first[0]:
            result["rate"] = (last[1] - first[1]) / (last[0] - first[0])
    return watch, result


def group_speed(fx):
    size = 600 * 1024
    limit = 100 * 1024
    write(os.path.join(fx.served, "limited.bin"), os.urandom(size))
    target = os.path.join(fx.local, "limited.bin")
    rows = [("download", "18=100", os.path.join(fx.served, "limited.bin"), target, fx.local, "limited.bin"),
            ("upload", "19=100", target, os.path.join(fx.served, "limited-up.bin"), fx.served, "limited-up.bin")]
    for what, opt, source, destination, directory, prefix in rows:
        watch, result = steady_rate(directory, prefix, 150 * 1024, 550 * 1024)
        command = "get" if what == "download" else "put"
        r = fx.run(command, source, destination, opts=["17=1", opt], watch=watch)
        check(r.code == 0 and os.path.getsize(destination) == size, "the limited %s ends well" % what, r.output)
        rate = result.get("rate")
        check(rate is not None, "the %s was sampled" % what)
        if rate is not None:
            print("100 KiB/s limit, %s: %.1f KiB/s" % (what, rate / 1024))
            check(abs(rate - limit) <= limit * 0.1, "%s at 100 KiB/s within 10 %% (%.1f KiB/s)" % (what, rate / 1024))


GROUPS = {"transfers": group_transfers, "files": group_files, "hostkeys": group_hostkeys,
          "logins": group_logins, "proxies": group_proxies, "speed": group_speed}


def main():
    cli, work_root, group = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    os.makedirs(work_root, exist_ok=True)
    work = tempfile.mkdtemp(prefix="sftp-%s-" % group, dir=work_root)
    os.chmod(work, 0o755)
    try:
        fx = Fixture(cli, work)
    except RuntimeError as error:
        if os.getuid() != 0:
            # Without root sshd cannot enter its privilege-separation directory.
            print("%s; sshd needs root here" % error)
            return SKIP
        raise
    try:
        result = GROUPS[group](fx)
    finally:
        fx.close()
    if result == SKIP:
        return SKIP
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
