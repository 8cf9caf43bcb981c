#!/usr/bin/python3
"""Listings fetched from real servers on 127.0.0.1, read by parse-listing and compared with the files behind them.

    peer_listing_test.py <parse-listing> {vsftpd|proftpd|pure-ftpd|lanternd|sftp|ls} [ftpd-standalone]

Each run builds a private file tree, starts its own server on 127.0.0.1 with a private configuration and a port
the system picked, fetches the listings, stops the server and removes the tree. The servers and the driver run
with TZ=UTC, so that listed times and file times compare directly. Exit code 77 means the peer cannot run here.
"""

import ftplib
import os
import pwd
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

SKIP = 77
PROFTPD = "/opt/lantern-peers/proftpd-core/usr/sbin/proftpd"
PURE_FTPD = "/opt/lantern-peers/pure-ftpd/usr/sbin/pure-ftpd"
PURE_PW = "/opt/lantern-peers/pure-ftpd/usr/bin/pure-pw"
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")


class Skip(Exception):
    pass


def wait_for(pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.01)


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


class Tree:
    """The files every server lists; times are whole minutes, so that minute-precise listings compare exactly."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="listing-peer-")
        os.chmod(self.tmp, 0o755)  # the FTP servers read it as an unprivileged user
        self.root = os.path.join(self.tmp, "root")
        os.mkdir(self.root, 0o755)
        recent = (int(time.time()) // 60 - 2 * 24 * 60) * 60
        old = 1058272200  # 2003-07-15 12:30:00 UTC
        files = {"report.txt": (1234, recent), "old.dat": (77, old), "with space.txt": (5, recent),
                 "\u00fcn\u00efc\u00f6d\u00e9.txt": (7, recent), "big.bin": (5000000, recent),
                 ".hidden": (3, recent)}
        for name, (size, mtime) in files.items():
            path = os.path.join(self.root, name)
            with open(path, "wb") as f:
                f.truncate(size)
            os.chmod(path, 0o644)
            os.utime(path, (mtime, mtime))
        docs = os.path.join(self.root, "docs")
        os.mkdir(docs, 0o755)
        with open(os.path.join(docs, "inner.txt"), "w") as f:
            f.write("inner")
        os.utime(docs, (recent, recent))
        os.symlink("docs", os.path.join(self.root, "lib"))

    def expected(self, hidden=True, links="link"):
        """name -> (kind, size, mtime, st_mode, target); links: "link", "dir" (followed) or "file" (link size)."""
        result = {}
        for name in os.listdir(self.root):
            if name.startswith(".") and not hidden:
                continue
            st = os.lstat(os.path.join(self.root, name))
            if stat.S_ISLNK(st.st_mode):
                kind = {"link": "link", "dir": "dir", "file": "file"}[links]
                target = os.readlink(os.path.join(self.root, name)) if links == "link" else ""
                result[name] = (kind, st.st_size, None, None, target)
            elif stat.S_ISDIR(st.st_mode):
                result[name] = ("dir", None, int(st.st_mtime), st.st_mode, "")
            else:
                result[name] = ("file", st.st_size, int(st.st_mtime), st.st_mode, "")
        return result

    def remove(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


class Server:
    """A server process started on a free port; retried when another process took the port first."""

    user, password = "anonymous", "guest@example.invalid"

    def __init__(self, tree):
        self.tree = tree
        self.proc = None
        self.log = open(os.path.join(tree.tmp, type(self).__name__ + ".log"), "w")
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(self.command(), stdout=self.log, stderr=subprocess.STDOUT, env=ENV)
            if wait_for(lambda: greets(self.port) or self.proc.poll() is not None, 10) and self.proc.poll() is None:
                return
            self.stop()
        raise Skip("%s did not start; see %s" % (type(self).__name__, self.log.name))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def fetch(self, command):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=20)
        ftp.login(self.user, self.password)
        ftp.cwd(self.start_dir())
        chunks = []
        ftp.retrbinary(command, chunks.append)
        ftp.quit()
        return b"".join(chunks)

    def start_dir(self):
        return "/"


class Vsftpd(Server):
    def command(self):
        empty = os.path.join(self.tree.tmp, "empty")
        os.makedirs(empty, exist_ok=True)
        conf = os.path.join(self.tree.tmp, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % self.port,
                "background=NO", "anonymous_enable=YES", "no_anon_password=YES", "anon_root=" + self.tree.root,
                "local_enable=NO", "write_enable=NO", "secure_chroot_dir=" + empty, "seccomp_sandbox=NO",
                "isolate=NO", "isolate_network=NO", "force_dot_files=YES", "hide_ids=NO", "xferlog_enable=NO",
                "vsftpd_log_file=" + os.path.join(self.tree.tmp, "vsftpd.xfer"), "pasv_enable=YES", ""]))
        return ["/usr/sbin/vsftpd", conf]


class Proftpd(Server):
    def command(self):
        if not os.path.exists(PROFTPD):
            raise Skip("proftpd is not unpacked at " + PROFTPD)
        t = self.tree.tmp
        conf = os.path.join(t, "proftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "ServerType standalone", "DefaultServer on", 'ServerName "listing test"', "Port %d" % self.port,
                "DefaultAddress 127.0.0.1", "SocketBindTight on", "UseIPv6 off", "UseReverseDNS off",
                "User nobody", "Group nogroup", "PidFile %s/proftpd.pid" % t,
                "ScoreboardFile %s/proftpd.scoreboard" % t, "SystemLog %s/proftpd.syslog" % t,
                "DelayTable none", "WtmpLog off",
                "RequireValidShell off", 'ListOptions "-a"',
                "<Anonymous %s>" % self.tree.root, "  User ftp", "  Group nogroup", "  UserAlias anonymous ftp",
                "  RequireValidShell off", "</Anonymous>", ""]))
        return [PROFTPD, "-n", "-c", conf]


class PureFtpd(Server):
    user, password = "tester", "listing-test-password"

    def command(self):
        if not os.path.exists(PURE_FTPD):
            raise Skip("pure-ftpd is not unpacked at " + PURE_FTPD)
        t = self.tree.tmp
        pdb = os.path.join(t, "pureftpd.pdb")
        if not os.path.exists(pdb):
            # A virtual user with a SHA-512 crypt password: pure-pw's own argon2 hashes take seconds to check.
            digest = subprocess.run(["openssl", "passwd", "-6", self.password], capture_output=True, check=True,
                                    env=ENV).stdout.decode().strip()
            ftp = pwd.getpwnam("ftp")
            passwd = os.path.join(t, "pureftpd.passwd")
            with open(passwd, "w") as f:
                f.write("%s:%s:%d:%d::%s/./::::::::::::\n" % (self.user, digest, ftp.pw_uid, ftp.pw_gid,
                                                                self.tree.root))
            subprocess.run([PURE_PW, "mkdb", pdb, "-f", passwd], check=True, stdout=subprocess.DEVNULL, env=ENV)
        # pure-ftpd keeps a scoreboard under /run; a private mount namespace keeps it out of the system's.
        server = " ".join(shlex.quote(a) for a in [
            PURE_FTPD, "-S", "127.0.0.1,%d" % self.port, "-l", "puredb:" + pdb, "-E", "-H",
            "-g", os.path.join(t, "pure-ftpd.pid")])
        return ["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /run && exec " + server]


class Lanternd(Server):
    """lanternd's embedded FTP server, alone; it prints its own port."""

    def __init__(self, tree, binary):
        self.binary = binary
        self.tree = tree
        self.out = os.path.join(tree.tmp, "ftpd.out")
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen([binary, "--root", tree.root, "--quiet"], stdout=out,
                                         stderr=subprocess.STDOUT, env=ENV)
        line = wait_for(self.first_line)
        if not line or not line.startswith("port="):
            self.stop()
            raise RuntimeError("no port line from ftpd-standalone: %r" % line)
        self.port = int(line[5:])

    def first_line(self):
        with open(self.out) as f:
            line = f.readline()
        return line.strip() if line.endswith("\n") else None


def sftp_listing(tree):
    """The long names that OpenSSH's sftp prints for the tree, from a private sshd on 127.0.0.1."""
    t = tree.tmp
    for tool in ("/usr/sbin/sshd", "/usr/bin/sftp", "/usr/bin/ssh-keygen", "/usr/bin/unshare"):
        if not os.path.exists(tool):
            raise Skip(tool + " is missing")
    for key in ("host", "user"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", os.path.join(t, key)], check=True)
    shutil.copy(os.path.join(t, "user.pub"), os.path.join(t, "authorized_keys"))
    home = os.path.join(t, "home")
    os.mkdir(home, 0o700)
    for _ in range(5):
        port = free_port()
        conf = os.path.join(t, "sshd_config")
        with open(conf, "w") as f:
            f.write("\n".join([
                "Port %d" % port, "ListenAddress 127.0.0.1", "HostKey %s/host" % t, "PidFile %s/sshd.pid" % t,
                "AuthorizedKeysFile %s/authorized_keys" % t, "PasswordAuthentication no",
                "KbdInteractiveAuthentication no", "PubkeyAuthentication yes", "PermitRootLogin prohibit-password",
                "StrictModes no", "UsePAM no", "Subsystem sftp internal-sftp", "LogLevel ERROR", ""]))
        # sshd insists on its privilege-separation directory; a private mount namespace gives it one without
        # touching the system's /run.
        script = "mount -t tmpfs tmpfs /run && mkdir -m 755 /run/sshd && exec /usr/sbin/sshd -D -e -f " + conf
        log = open(os.path.join(t, "sshd.log"), "w")
        proc = subprocess.Popen(["unshare", "-m", "sh", "-c", script], stdout=log, stderr=subprocess.STDOUT,
                                env=ENV)
        if wait_for(lambda: greets(port) or proc.poll() is not None, 10) and proc.poll() is None:
            break
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    else:
        with open(os.path.join(t, "sshd.log")) as f:
            raise Skip("sshd did not start on 127.0.0.1: " + f.read().strip())
    try:
        batch = os.path.join(t, "batch")
        with open(batch, "w") as f:
            f.write("cd %s\nls -la\n" % tree.root)
        result = subprocess.run(
            ["sftp", "-q", "-b", batch, "-P", str(port), "-i", os.path.join(t, "user"),
             "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=" + os.path.join(t, "known_hosts"),
             "-o", "BatchMode=yes", "root@127.0.0.1"],
            capture_output=True, timeout=60, env=dict(ENV, HOME=home))
        if result.returncode != 0:
            raise RuntimeError("sftp failed: " + result.stderr.decode(errors="replace"))
        lines = [l for l in result.stdout.split(b"\n") if l and not l.startswith(b"sftp> ")]
        return b"\n".join(lines) + b"\n"
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(10)


def unescape(text):
    """Undoes the C escapes with which parse-listing prints tabs, line ends, backslashes and control bytes."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x":
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"t": "\t", "n": "\n", "r": "\r", "0": "\0"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def sftp_shown(name):
    """sftp prints bytes outside printable ASCII of a name as backslash and three octal digits."""
    return "".join(c if 0x20 <= ord(c) < 0x7F else "".join("\\%03o" % b for b in c.encode()) for c in name)


def parse(driver, data, lines=False):
    args = [driver, "--split-check"] + (["--lines"] if lines else [])
    result = subprocess.run(args, input=data, capture_output=True, env=ENV, timeout=120)
    if result.returncode != 0:
        raise RuntimeError("parse-listing failed (%d): %s" % (result.returncode, result.stderr.decode()))
    entries = {}
    for line in result.stdout.decode("utf-8").splitlines():
        flags, size, when, owner, perms, name, target = [unescape(f) for f in line.split("\t")]
        entries[name] = {"flags": flags, "size": int(size), "time": when, "owner": owner, "perms": perms,
                         "target": target}
    return entries


def compare(label, got, expected, precision, errors):
    """precision: "listing" (Unix rule: time of day for recent files, year for old ones) or "seconds"."""
    if set(got) != set(expected):
        errors.append("%s: names %s, expected %s" % (label, sorted(got), sorted(expected)))
    for name, (kind, size, mtime, mode, target) in expected.items():
        entry = got.get(name)
        if not entry:
            continue
        flags = {"file": "--", "dir": "d-", "link": "dl"}[kind]
        if entry["flags"] != flags:
            errors.append("%s: %s has flags %s, expected %s" % (label, name, entry["flags"], flags))
        if size is not None and kind == "file" and entry["size"] != size:
            errors.append("%s: %s has size %d, expected %d" % (label, name, entry["size"], size))
        if entry["target"] != target:
            errors.append("%s: %s links to %r, expected %r" % (label, name, entry["target"], target))
        if mtime is not None:
            if precision == "seconds":
                want = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(mtime))
            elif abs(time.time() - mtime) < 150 * 86400:
                want = time.strftime("%Y-%m-%d %H:%M", time.gmtime(mtime))
            else:
                want = time.strftime("%Y-%m-%d", time.gmtime(mtime))
            if entry["time"] != want:
                errors.append("%s: %s has time %s, expected %s" % (label, name, entry["time"], want))
        if mode and precision == "listing" and entry["perms"] != stat.filemode(mode):
            errors.append("%s: %s has permissions %s, expected %s" % (label, name, entry["perms"], mode))
        if mode and precision == "seconds" and "%04o" % stat.S_IMODE(mode) not in entry["perms"]:
            errors.append("%s: %s has permissions %s without its mode" % (label, name, entry["perms"]))


def run(driver, peer, ftpd_binary):
    errors = []
    server = None
    try:
        if peer == "vsftpd":
            server = Vsftpd(TREE)
            compare("vsftpd LIST", parse(driver, server.fetch("LIST")), TREE.expected(), "listing", errors)
        elif peer == "proftpd":
            server = Proftpd(TREE)
            compare("proftpd LIST", parse(driver, server.fetch("LIST")), TREE.expected(), "listing", errors)
            # proftpd writes a symbolic link as "type=OS.unix=symlink", not the "OS.unix=slink" form that
            # marks links, so the link reads as a file of the link's own size.
            compare("proftpd MLSD", parse(driver, server.fetch("MLSD")), TREE.expected(links="file"), "seconds",
                    errors)
        elif peer == "pure-ftpd":
            server = PureFtpd(TREE)
            compare("pure-ftpd LIST", parse(driver, server.fetch("LIST")), TREE.expected(hidden=False), "listing",
                    errors)
            compare("pure-ftpd LIST -a", parse(driver, server.fetch("LIST -a")), TREE.expected(), "listing",
                    errors)
            # pure-ftpd marks links as "OS.unix=slink:" without naming the target.
            mlsd = TREE.expected()
            mlsd["lib"] = ("link", None, None, None, "")
            compare("pure-ftpd MLSD", parse(driver, server.fetch("MLSD")), mlsd, "seconds", errors)
        elif peer == "lanternd":
            if not ftpd_binary or not os.path.exists(ftpd_binary):
                raise Skip("ftpd-standalone is not built")
            server = Lanternd(TREE, ftpd_binary)
            # The embedded server follows links and shows no owner names, nor the service's data folder that it
            # makes in its root (HOME).
            served = TREE.expected(links="dir")
            served.pop("Pindleremote", None)
            compare("lanternd LIST", parse(driver, server.fetch("LIST")), served, "listing", errors)
            # A name list: the server's "." and ".." are no entries. (At the root, "with space.txt" would end
            # the names-only reading, since a line with a blank is no single name.)
            names = parse(driver, server.fetch("NLST docs"))
            if set(names) != {"inner.txt"}:
                errors.append("lanternd NLST docs: names %s" % sorted(names))
            if any(e["size"] != -1 or e["flags"] != "--" or e["time"] != "-" for e in names.values()):
                errors.append("lanternd NLST docs: names-only entries carry details")
        elif peer == "sftp":
            # sftp's own long names: no link count ("?") and no link targets.
            sftp = {sftp_shown(name): value for name, value in TREE.expected().items()}
            sftp["lib"] = ("link", None, None, None, "")
            compare("sftp ls -la", parse(driver, sftp_listing(TREE), lines=True), sftp, "listing", errors)
        elif peer == "ls":
            result = subprocess.run(["ls", "-la", "--quoting-style=literal", TREE.root], capture_output=True,
                                    env=ENV, check=True)
            compare("ls -la", parse(driver, result.stdout, lines=True), TREE.expected(), "listing", errors)
            compare("ls -la as bytes", parse(driver, result.stdout), TREE.expected(), "listing", errors)
        else:
            raise SystemExit("unknown peer " + peer)
    finally:
        if server:
            server.stop()
    return errors


def main():
    global TREE
    driver, peer = sys.argv[1], sys.argv[2]
    ftpd_binary = sys.argv[3] if len(sys.argv) > 3 else None
    if os.geteuid() != 0 and peer in ("vsftpd", "proftpd", "pure-ftpd", "sftp"):
        print("SKIP: %s needs root here to switch users and chroot" % peer)
        return SKIP
    TREE = Tree()
    try:
        errors = run(driver, peer, ftpd_binary)
    except Skip as reason:
        print("SKIP: %s" % reason)
        return SKIP
    finally:
        TREE.remove()
    for error in errors:
        print("FAIL " + error)
    print("%s: %s" % (peer, "ok" if not errors else "%d differences" % len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
