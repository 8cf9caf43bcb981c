#!/usr/bin/python3
"""engine-cli against real FTP servers, each started by this test on 127.0.0.1 with a private configuration:

    engine_cli_ftp_test.py ENGINE_CLI FTPD_STANDALONE GROUP [RELAY_STANDIN RELAY_PAIR_HARNESS]

GROUP is one of: vsftpd, proftpd, pure-ftpd, standalone, pyftpdlib (the file operations and transfers per
server), quirks (multi-line replies, a "120" greeting, "550 No files found.", refusals), proxies (microsocks
with and without a user, tinyproxy with 200 and 407), relay (relay mode through a token relay into
ftpd-standalone, vsftpd and a mimic of the embedded server), relay_pairs (relay mode through lanternd's
local-program listener and common relay pairs, joined by the relay stand-in, into ftpd-standalone and vsftpd).
Exit code 77 means the peers cannot run here.
"""

import glob
import os
import pwd
import random
import re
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
HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "ftp_peers.py")
PROFTPD = "/opt/lantern-peers/proftpd-core/usr/sbin/proftpd"
PURE_FTPD = "/opt/lantern-peers/pure-ftpd/usr/sbin/pure-ftpd"
PURE_PW = "/opt/lantern-peers/pure-ftpd/usr/bin/pure-pw"
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")

failures = []


class Skip(Exception):
    pass


def check(condition, what, output=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s\n%s\n" % (what, output[-6000:]))
    return condition


def wait_for(pred, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.02)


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


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


class Process:
    """A peer started with a free port; the command is retried when another process took the port."""

    def __init__(self, make_command, ready, log, attempts=5):
        self.proc = None
        for _ in range(attempts):
            self.port = free_port()
            self.proc = subprocess.Popen(make_command(self.port), stdout=log, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, env=ENV)
            if wait_for(lambda: ready(self.port) or self.proc.poll() is not None) and self.proc.poll() is None:
                return
            self.stop()
        raise Skip("%s did not start; see %s" % (make_command(0)[0], log.name))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class PortPrinter:
    """A peer of ftp_peers.py or ftpd-standalone, which print their own port first."""

    def __init__(self, command):
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=ENV, text=True)
        line = self.proc.stdout.readline().strip()
        if line.startswith("port="):
            line = line[5:]
        if not line.isdigit():
            self.stop()
            raise RuntimeError("no port from %s: %r" % (command, line))
        self.port = int(line)

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Work:
    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="engine-cli-ftp-")
        os.chmod(self.tmp, 0o755)
        self.root = os.path.join(self.tmp, "root")  # what the server serves; read-only for anonymous users
        os.mkdir(self.root, 0o755)
        self.pub = os.path.join(self.root, "pub")  # writable by the servers' unprivileged user
        os.mkdir(self.pub, 0o777)
        self.local = os.path.join(self.tmp, "local")
        os.mkdir(self.local)
        rnd = random.Random(17)
        self.content = {"zero.bin": b"", "one.bin": b"x", "five.bin": rnd.randbytes(5 * 1024 * 1024)}
        for name, data in self.content.items():
            self.write_local(name, data)

    def write_local(self, name, data):
        with open(os.path.join(self.local, name), "wb") as f:
            f.write(data)

    def log(self, name):
        return open(os.path.join(self.tmp, name), "w")

    def remove(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def run(cli, url, *commands, options=(), timeout=120, env=None):
    """engine-cli's exit code and output. One that hangs is killed after timeout and fails with what it printed
    by then, so that the failure shows where it stopped."""
    try:
        result = subprocess.run([cli, *options, url, *commands], capture_output=True, text=True, timeout=timeout,
                                env=dict(ENV, **(env or {})))
    except subprocess.TimeoutExpired as e:
        printed = "".join(part.decode(errors="replace") if isinstance(part, bytes) else part
                          for part in (e.stdout, e.stderr) if part)
        return -1, "%s\nengine-cli %s did not end within %d s" % (printed, " ".join(commands), timeout)
    return result.returncode, result.stdout + result.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def own_by_ftp(path):
    try:
        ftp = pwd.getpwnam("ftp")
        os.chown(path, ftp.pw_uid, ftp.pw_gid)
    except (KeyError, PermissionError):
        pass


# ---- the servers


def start_vsftpd(work, write=True):
    empty = os.path.join(work.tmp, "empty")
    os.makedirs(empty, exist_ok=True)
    own_by_ftp(work.pub)

    def command(port):
        conf = os.path.join(work.tmp, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % port,
                "background=NO", "anonymous_enable=YES", "no_anon_password=YES", "anon_root=" + work.root,
                "local_enable=NO", "write_enable=%s" % ("YES" if write else "NO"), "anon_upload_enable=YES",
                "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES", "anon_umask=022",
                "anon_world_readable_only=NO", "secure_chroot_dir=" + empty, "seccomp_sandbox=NO", "isolate=NO",
                "isolate_network=NO", "xferlog_enable=YES", "log_ftp_protocol=YES", "syslog_enable=NO",
                "vsftpd_log_file=" + os.path.join(work.tmp, "vsftpd.log"), "pasv_enable=YES",
                "pasv_address=127.0.0.1", "port_enable=YES", "connect_from_port_20=NO", ""]))
        return ["/usr/sbin/vsftpd", conf]

    return Process(command, greets, work.log("vsftpd.out")), "anonymous", "guest"


def start_proftpd(work):
    if not os.path.exists(PROFTPD):
        raise Skip("proftpd is not unpacked at " + PROFTPD)
    own_by_ftp(work.pub)
    t = work.tmp

    def command(port):
        conf = os.path.join(t, "proftpd.conf")
        with open(conf, "w") as f:
            f.write("\n".join([
                "ServerType standalone", "DefaultServer on", 'ServerName "engine test"', "Port %d" % port,
                "DefaultAddress 127.0.0.1", "SocketBindTight on", "UseIPv6 off", "UseReverseDNS off",
                "User nobody", "Group nogroup", "PidFile %s/proftpd.pid" % t,
                "ScoreboardFile %s/proftpd.scoreboard" % t, "SystemLog %s/proftpd.syslog" % t,
                "DelayTable none", "WtmpLog off", "RequireValidShell off", "AllowOverwrite on",
                "<Anonymous %s>" % work.root, "  User ftp", "  Group nogroup", "  UserAlias anonymous ftp",
                "  RequireValidShell off", "  AllowOverwrite on", "  AllowStoreRestart on",
                "  <Limit WRITE SITE_CHMOD>", "    AllowAll", "  </Limit>", "</Anonymous>", ""]))
        return [PROFTPD, "-n", "-c", conf]

    return Process(command, greets, work.log("proftpd.out")), "anonymous", "guest"


def start_pure_ftpd(work):
    if not os.path.exists(PURE_FTPD):
        raise Skip("pure-ftpd is not unpacked at " + PURE_FTPD)
    t = work.tmp
    own_by_ftp(work.pub)
    user, password = "tester", "engine-test-password"
    pdb = os.path.join(t, "pureftpd.pdb")
    digest = subprocess.run(["openssl", "passwd", "-6", password], capture_output=True, check=True,
                            env=ENV).stdout.decode().strip()
    ftp = pwd.getpwnam("ftp")
    passwd = os.path.join(t, "pureftpd.passwd")
    with open(passwd, "w") as f:
        f.write("%s:%s:%d:%d::%s/./::::::::::::\n" % (user, digest, ftp.pw_uid, ftp.pw_gid, work.root))
    subprocess.run([PURE_PW, "mkdb", pdb, "-f", passwd], check=True, stdout=subprocess.DEVNULL, env=ENV)

    def command(port):
        server = " ".join(shlex.quote(a) for a in [
            PURE_FTPD, "-S", "127.0.0.1,%d" % port, "-l", "puredb:" + pdb, "-E", "-H",
            "-g", os.path.join(t, "pure-ftpd.pid")])
        return ["unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs /run && exec " + server]

    return Process(command, greets, work.log("pure-ftpd.out")), user, password


# ---- the checks


def file_suite(name, cli, url, work, remote_dir, local_dir_of_remote, chmod=True, resume=True, options=()):
    """Transfers and file operations on one server; remote_dir is where the server lets us write."""
    def cli_run(*commands, extra=()):
        return run(cli, url, *commands, options=tuple(options) + tuple(extra))

    def remote_local(*parts):
        return os.path.join(local_dir_of_remote, *parts)

    code, output = cli_run("ls", "/")
    check(code == 0 and "Listing of /:" in output, "%s: ls /" % name, output)
    # The same count without a line per entry.
    count = re.search(r"Listing of /: (\d+) entries", output)
    code, quiet = cli_run("ls", "/", extra=("--count-only",))
    check(code == 0 and count is not None and count.group(0) in quiet and "Entry: " not in quiet,
          "%s: ls / --count-only" % name, quiet)

    # Uploads and downloads of 0 B, 1 B and 5 MiB are byte-identical; names may hold a space and a quote.
    for local_name, data in work.content.items():
        remote_name = "it's a " + local_name
        code, output = cli_run("put", os.path.join(work.local, local_name), remote_dir + "/" + remote_name)
        check(code == 0, "%s: put %s" % (name, local_name), output)
        check(os.path.isfile(remote_local(remote_name)) and read(remote_local(remote_name)) == data,
              "%s: uploaded %s is identical" % (name, local_name), output)
        target = os.path.join(work.local, "got-" + local_name)
        code, output = cli_run("get", remote_dir + "/" + remote_name, target)
        check(code == 0 and os.path.isfile(target) and read(target) == data,
              "%s: downloaded %s is identical" % (name, local_name), output)

    # Resume: a partial local file is completed with REST.
    five = work.content["five.bin"]
    if resume:
        partial = os.path.join(work.local, "partial.bin")
        with open(partial, "wb") as f:
            f.write(five[:1234567])
        code, output = cli_run("get", remote_dir + "/it's a five.bin", partial, extra=("--file-exists=resume",))
        check(code == 0 and read(partial) == five and "REST 1234567" in output, "%s: resumed download" % name,
              output)
        # A resumed upload continues the remote file (REST with STOR, or APPE without REST STREAM).
        with open(remote_local("resumed.bin"), "wb") as f:
            f.write(five[:2345678])
        os.chmod(remote_local("resumed.bin"), 0o666)  # the servers write as their unprivileged user
        own_by_ftp(remote_local("resumed.bin"))
        code, output = cli_run("put", os.path.join(work.local, "five.bin"), remote_dir + "/resumed.bin",
                               extra=("--file-exists=resume",))
        check(code == 0 and read(remote_local("resumed.bin")) == five
              and ("REST 2345678" in output or "APPE resumed.bin" in output), "%s: resumed upload" % name, output)

    # A missing file fails and leaves no local file.
    missing = os.path.join(work.local, "missing.bin")
    code, output = cli_run("get", remote_dir + "/no-such-file", missing)
    check(code == 1 and not os.path.exists(missing), "%s: missing file fails without a local file" % name, output)

    # Directories and file operations.
    code, output = cli_run("mkdir", remote_dir + "/a/b/c")
    check(code == 0 and os.path.isdir(remote_local("a", "b", "c")), "%s: mkdir a/b/c" % name, output)
    code, output = cli_run("mv", remote_dir, "it's a one.bin", remote_dir + "/a", "moved one.bin")
    check(code == 0 and os.path.isfile(remote_local("a", "moved one.bin")), "%s: mv into a directory" % name, output)
    if chmod:
        code, output = cli_run("chmod", remote_dir + "/a", "moved one.bin", "600")
        mode = stat.S_IMODE(os.stat(remote_local("a", "moved one.bin")).st_mode) if code == 0 else None
        check(mode == 0o600, "%s: chmod 600 (mode %r)" % (name, mode), output)
    code, output = cli_run("rm", remote_dir + "/a", "moved one.bin")
    check(code == 0 and not os.path.exists(remote_local("a", "moved one.bin")), "%s: rm" % name, output)
    code, output = cli_run("rmdir", remote_dir + "/a/b", "c")
    check(code == 0 and not os.path.exists(remote_local("a", "b", "c")), "%s: rmdir" % name, output)
    code, output = cli_run("raw", "NOOP")
    check(code == 0, "%s: raw NOOP" % name, output)


def overwrite_broken_by_kill(name, cli, url, work, remote_dir, local_dir_of_remote, server, options=()):
    """An overwrite broken by killing the server (one process holding every session) keeps the old local file."""
    big = os.path.join(local_dir_of_remote, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(32 * 1024 * 1024))
    target = os.path.join(work.local, "old.bin")
    with open(target, "wb") as f:
        f.write(b"the old content")
    process = subprocess.Popen([cli, *options, "--opt", "17=1", "--opt", "18=4000", "--file-exists=overwrite", url,
                                "get", remote_dir + "/big.bin", target],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=ENV)
    # Wait until the download is running, then take the server away.
    leftovers = lambda: [n for n in os.listdir(work.local) if n.startswith("old.bin.")]
    wait_for(lambda: any(os.path.getsize(os.path.join(work.local, n)) > 0 for n in leftovers()), 20)
    server.stop()
    output = process.communicate(timeout=60)[0]
    check(process.returncode == 1, "%s: the broken overwrite fails" % name, output)
    check(read(target) == b"the old content" and not leftovers(), "%s: the old file is kept" % name, output)


def listing_lines(cli, url, work):
    """The entry lines of a listing: directory, file and link kinds, sizes, times, a name beyond ASCII."""
    folder = os.path.join(work.root, "kinds")
    os.mkdir(folder)
    os.mkdir(os.path.join(folder, "sub"))
    with open(os.path.join(folder, "gr\u00fc\u00dfe.txt"), "wb") as f:
        f.write(b"12345")
    os.symlink("gr\u00fc\u00dfe.txt", os.path.join(folder, "link"))
    os.utime(os.path.join(folder, "gr\u00fc\u00dfe.txt"), (1600000000, 1600000000))
    code, output = run(cli, url, "ls", "/kinds", options=("--opt", "0=1"))
    entries = sorted(line for line in output.splitlines() if line.startswith("Entry: "))
    stamp = time.strftime("%Y-%m-%d", time.gmtime(1600000000))
    check(code == 0 and len(entries) == 3, "kinds: three entries", output)
    # The directory's size is the file system's own.
    wanted = [r"Entry: - -rw-r--r-- 5 %s gr\u00fc\u00dfe\.txt" % stamp,
              r"Entry: d drwxr-xr-x \d+ \d{4}-\d\d-\d\d \d\d:\d\d sub",
              r"Entry: d lrwxrwxrwx 11 \d{4}-\d\d-\d\d \d\d:\d\d link -> gr\u00fc\u00dfe\.txt"]
    for line, pattern in zip(entries, wanted):
        check(re.fullmatch(pattern, line), "kinds: line %r is %r" % (line, pattern), output)


def group_servers(group, cli, standalone):
    work = Work()
    try:
        if group == "vsftpd":
            server, user, password = start_vsftpd(work)
            url = "ftp://%s:%s@127.0.0.1:%d" % (user, password, server.port)
            file_suite("vsftpd passive", cli, url, work, "/pub", work.pub, chmod=False, options=("--opt", "0=1"))
            listing_lines(cli, url, work)
            shutil.rmtree(os.path.join(work.pub, "a"), ignore_errors=True)
            file_suite("vsftpd active", cli, url, work, "/pub", work.pub, chmod=False)
            server.stop()
        elif group == "proftpd":
            server, user, password = start_proftpd(work)
            url = "ftp://%s:%s@127.0.0.1:%d" % (user, password, server.port)
            file_suite("proftpd", cli, url, work, "/pub", work.pub, options=("--opt", "0=1"))
            server.stop()
        elif group == "pure-ftpd":
            server, user, password = start_pure_ftpd(work)
            url = "ftp://%s:%s@127.0.0.1:%d" % (user, password, server.port)
            file_suite("pure-ftpd", cli, url, work, "/pub", work.pub, options=("--opt", "0=1"))
            server.stop()
        elif group == "standalone":
            server = PortPrinter([standalone, "--root", work.root, "--quiet"])
            url = "ftp://127.0.0.1:%d" % server.port
            # The embedded server has no SITE CHMOD nor REST and refuses active mode (the fallback takes over).
            file_suite("ftpd-standalone", cli, url, work, "/pub", work.pub, chmod=False, resume=False)
            overwrite_broken_by_kill("ftpd-standalone", cli, url, work, "/pub", work.pub, server)
        elif group == "pyftpdlib":
            server = PortPrinter(["/usr/bin/python3", "-u", PEERS, "pyftpdlib", work.root])
            url = "ftp://tester:secret@127.0.0.1:%d" % server.port
            file_suite("pyftpdlib", cli, url, work, "/pub", work.pub, options=("--opt", "0=1"))
            overwrite_broken_by_kill("pyftpdlib", cli, url, work, "/pub", work.pub, server, options=("--opt", "0=1"))
    finally:
        work.remove()


def group_quirks(cli):
    work = Work()
    servers = []
    try:
        os.mkdir(os.path.join(work.pub, "empty"))
        quirks = PortPrinter(["/usr/bin/python3", "-u", PEERS, "quirks", work.root])
        servers.append(quirks)
        url = "ftp://tester:secret@127.0.0.1:%d" % quirks.port
        code, output = run(cli, url, "ls", "/pub/empty", "ls", "/pub", options=("--opt", "0=1"))
        check(code == 0 and "Listing of /pub/empty: 0 entries" in output, "an empty directory lists", output)
        check("Response: 120 Service ready in a moment" in output and "Finished: connect, reply code 0" in output,
              "a 120 greeting waits for the final one", output)
        check("Response: 231 not the end" in output and "Command: FEAT" in output,
              "a multi-line SYST reply closes only on its own code", output)

        # A step of the wall clock while a reply is awaited ends nothing: the server jumps the client's clock an
        # hour ahead (libfaketime, with the monotonic clock left true) and answers within the time-out.
        faketime = glob.glob("/usr/lib/*/faketime/libfaketime.so.1")
        check(faketime, "libfaketime is installed")
        if faketime:
            step = os.path.join(work.tmp, "clock-step")
            with open(step, "w") as f:
                f.write("+0\n")
            stepping = PortPrinter(["/usr/bin/python3", "-u", PEERS, "quirks", work.root, step])
            servers.append(stepping)
            env = dict(LD_PRELOAD=faketime[0], FAKETIME_TIMESTAMP_FILE=step, FAKETIME_NO_CACHE="1",
                       DONT_FAKE_MONOTONIC="1",
                       ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
            code, output = run(cli, "ftp://tester:secret@127.0.0.1:%d" % stepping.port, "mkdir", "/pub/clock-step",
                               options=("--opt", "0=1"), env=env)
            with open(step) as f:
                stepped = f.read().strip()
            check(stepped == "+3600", "the server stepped the client's clock (%r)" % stepped)
            check(code == 0 and "Connection timed out" not in output
                  and os.path.isdir(os.path.join(work.pub, "clock-step")),
                  "a wall clock step during a reply does not time the connection out", output)

        # Commands that hold a line break are never sent.
        code, output = run(cli, url, "raw", "NOOP\r\nDELE x", options=("--opt", "0=1"))
        check(code == 1 and "Command: DELE" not in output and "Refusing to send" in output,
              "a raw command with CR LF is refused", output)
        code, output = run(cli, url, "mkdir", "/pub/bad\nname", options=("--opt", "0=1"))
        check(code == 1 and "Refusing to send" in output and not os.path.exists(os.path.join(work.pub, "bad")),
              "a name with LF is refused", output)
        code, output = run(cli, url, "raw", "PASS topsecret", options=("--opt", "0=1"))
        check("topsecret" not in output and "Command: PASS *********" in output, "a raw PASS is masked", output)

        # FTPES to a server without TLS (pyftpdlib answers AUTH with 500): the logon ends before any login.
        code, output = run(cli, url.replace("ftp://", "ftpes://", 1), "ls", "/")
        check(code == 1 and "Command: AUTH SSL" in output and "refused FTP over TLS" in output
              and "Command: USER" not in output and "Command: PASS" not in output,
              "ftpes:// to a server without TLS sends no login", output)

        # An SSH server's greeting fails at once, without a retry.
        ssh = socket.socket()
        ssh.bind(("127.0.0.1", 0))
        ssh.listen(4)
        port = ssh.getsockname()[1]
        import threading
        accepted = []

        def greet():
            ssh.settimeout(5)
            try:
                while True:
                    conn, _ = ssh.accept()
                    accepted.append(conn)
                    conn.sendall(b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n")
            except OSError:
                pass

        threading.Thread(target=greet, daemon=True).start()
        code, output = run(cli, "ftp://127.0.0.1:%d" % port, "ls", "/")
        ssh.close()
        check(code == 1 and "Cannot establish FTP connection to an SFTP server" in output and len(accepted) == 1,
              "an SSH greeting fails without retry (%d connections)" % len(accepted), output)
    finally:
        for s in servers:
            s.stop()
        work.remove()


def start_microsocks(work, user=None, password=None):
    if not os.path.exists("/usr/bin/microsocks"):
        raise Skip("microsocks is not installed")

    def command(port):
        c = ["/usr/bin/microsocks", "-i", "127.0.0.1", "-p", str(port)]
        if user:
            c += ["-u", user, "-P", password]
        return c

    return Process(command, listening, work.log("microsocks.out"))


def start_tinyproxy(work, auth=False):
    if not os.path.exists("/usr/bin/tinyproxy"):
        raise Skip("tinyproxy is not installed")

    def command(port):
        conf = os.path.join(work.tmp, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("\n".join(["Port %d" % port, "Listen 127.0.0.1", "Timeout 60", "MaxClients 10",
                               "Allow 127.0.0.1", "LogLevel Info",
                               "LogFile \"%s\"" % os.path.join(work.tmp, "tinyproxy.log"),
                               "PidFile \"%s\"" % os.path.join(work.tmp, "tinyproxy.pid")]
                              + (["BasicAuth proxyuser proxypass"] if auth else []) + [""]))
        return ["/usr/bin/tinyproxy", "-d", "-c", conf]

    return Process(command, listening, work.log("tinyproxy.out"))


def group_proxies(cli):
    work = Work()
    stop = []
    try:
        server, user, password = start_vsftpd(work)
        stop.append(server)
        url = "ftp://%s:%s@127.0.0.1:%d" % (user, password, server.port)
        five = os.path.join(work.local, "five.bin")

        def through(kind, port, proxy_user=None, proxy_pass=None, expect_ok=True, label=""):
            options = ["--opt", "32=%d" % kind, "--opt", "33=127.0.0.1", "--opt", "34=%d" % port]
            if proxy_user:
                options += ["--opt", "35=" + proxy_user, "--opt", "36=" + proxy_pass]
            target = os.path.join(work.local, "via-%s.bin" % label)
            code, output = run(cli, url, "ls", "/pub", "put", five, "/pub/%s.bin" % label, "get",
                               "/pub/%s.bin" % label, target, options=options)
            if expect_ok:
                check(code == 0 and read(target) == work.content["five.bin"], "%s: list, put, get" % label, output)
                check("Connection with proxy established" in output or "Proxy reply: HTTP/1." in output,
                      "%s: the proxy was used" % label, output)
            else:
                check(code == 1 and not os.path.exists(target), "%s: refused" % label, output)
            return output

        socks = start_microsocks(work)
        stop.append(socks)
        through(2, socks.port, label="socks5")
        socks_auth = start_microsocks(work, "proxyuser", "proxypass")
        stop.append(socks_auth)
        through(2, socks_auth.port, "proxyuser", "proxypass", label="socks5-user")
        output = through(2, socks_auth.port, expect_ok=False, label="socks5-nouser")
        check("Proxy handshake failed" in output, "socks5 without user: handshake failure is logged", output)

        tiny = start_tinyproxy(work)
        stop.append(tiny)
        output = through(1, tiny.port, label="http")
        check("Proxy reply: HTTP/1.0 200" in output or "Proxy reply: HTTP/1.1 200" in output,
              "http: the 200 reply is logged", output)
        tiny.stop()
        tiny_auth = start_tinyproxy(work, auth=True)
        stop.append(tiny_auth)
        output = through(1, tiny_auth.port, expect_ok=False, label="http-407")
        check(" 407 " in output, "http without credentials: 407 is logged", output)
        through(1, tiny_auth.port, "proxyuser", "proxypass", label="http-auth")
    finally:
        for s in stop:
            s.stop()
        work.remove()


def group_relay(cli, standalone):
    work = Work()
    stop = []
    try:
        relay_log = os.path.join(work.tmp, "relay.log")
        relay = PortPrinter(["/usr/bin/python3", "-u", PEERS, "relay", relay_log])
        stop.append(relay)
        relay_options = ("--mainport", str(relay.port), "--controllerid", "7")
        five = os.path.join(work.local, "five.bin")

        def relayed(label, port, root_dir, expect_sizes=True):
            url = "ftp://127.0.0.1:%d" % port
            target = os.path.join(work.local, "relay-%s.bin" % label)
            empty = os.path.join(work.local, "relay-%s-empty.bin" % label)
            code, output = run(cli, url, "ls", "/", "get", "/five.bin", target, "get", "/zero.bin", empty,
                               options=relay_options)
            check(code == 0 and read(target) == work.content["five.bin"] and read(empty) == b"",
                  "relay %s: list and downloads" % label, output)
            check(output.count("generate: 7_") >= 3, "relay %s: data connections send the token" % label, output)
            if expect_sizes:
                check("set expected size: 5242880" in output and "set expected size: 0" in output,
                      "relay %s: the announced sizes are used" % label, output)
            with open(relay_log) as f:
                tokens = f.read()
            check("token 7_%d_%d_1" % (port, port + 7) in tokens, "relay %s: the control token names the port" % label,
                  tokens)

        for name in ("five.bin", "zero.bin"):
            shutil.copy(os.path.join(work.local, name), os.path.join(work.root, name))

        mimic = PortPrinter(["/usr/bin/python3", "-u", PEERS, "mimic", work.root])
        stop.append(mimic)
        relayed("mimic", mimic.port, work.root)

        # Without relay mode the "150" size is not used: the mimic's data sockets stay open, so only a
        # listing without a size rule would hang; the relay mode is what makes this server usable.
        standalone_server = PortPrinter([standalone, "--root", work.root, "--quiet"])
        stop.append(standalone_server)
        relayed("ftpd-standalone", standalone_server.port, work.root)

        server, user, password = start_vsftpd(work)
        stop.append(server)
        # vsftpd's 150 replies name no size in the relayed forms: the close of the data ends it.
        relayed("vsftpd", server.port, work.root, expect_sizes=False)

        # A data connection that the relay refuses ends the transfer at once, without waiting for the server.
        once = PortPrinter(["/usr/bin/python3", "-u", PEERS, "relay", os.path.join(work.tmp, "relay.once")])
        stop.append(once)
        started = time.monotonic()
        code, output = run(cli, "ftp://127.0.0.1:%d" % mimic.port, "get", "/five.bin",
                           os.path.join(work.local, "refused.bin"),
                           options=("--mainport", str(once.port), "--controllerid", "7"))
        check(code == 1 and "The data connection could not be established" in output
              and time.monotonic() - started < 15, "relay: a refused data connection fails at once", output)

        # A data connection that cannot reach the relay fails the transfer at once.
        code, output = run(cli, "ftp://127.0.0.1:%d" % mimic.port, "get", "/five.bin",
                           os.path.join(work.local, "never.bin"), options=("--controllerid", "7"))
        check(code == 1, "relay without a main port fails", output)
    finally:
        for s in stop:
            s.stop()
        work.remove()


def group_relay_pairs(cli, standalone, relay_standin, harness):
    """engine-cli in relay mode through the service's listener and common pairs, the relay stand-in between."""
    work = Work()
    stop = []
    try:
        relay = PortPrinter([relay_standin, "--port", "0"])
        stop.append(relay)
        pairs = subprocess.Popen([harness, "--relay-port", str(relay.port), "--files"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True, env=ENV)
        values = {}
        while "ready" not in values:
            line = pairs.stdout.readline()
            if not line:
                raise RuntimeError("relay-pair-harness ended before it was ready")
            key, _, value = line.strip().partition("=")
            values[key] = value
        options = ("--mainport", values["mainport"], "--controllerid", values["controllerid"])
        for name in ("five.bin", "zero.bin", "one.bin"):
            shutil.copy(os.path.join(work.local, name), os.path.join(work.root, name))

        standalone_server = PortPrinter([standalone, "--root", work.root, "--quiet"])
        stop.append(standalone_server)
        server, _, _ = start_vsftpd(work)
        stop.append(server)
        for label, port in (("ftpd-standalone", standalone_server.port), ("vsftpd", server.port)):
            url = "ftp://127.0.0.1:%d" % port
            got = {name: os.path.join(work.local, "%s-%s" % (label, name)) for name in ("five.bin", "zero.bin", "one.bin")}
            commands = ["ls", "/"]
            for name, target in got.items():
                commands += ["get", "/" + name, target]
            code, output = run(cli, url, *commands, options=options)
            check(code == 0 and all(read(t) == work.content[n] for n, t in got.items()),
                  "relay pairs %s: list and byte-identical downloads of 0 B, 1 B and 5 MiB" % label, output)
            check("generate: %s_" % values["controllerid"] in output, "relay pairs %s: tokens sent" % label, output)
        if pairs.poll() is None:
            pairs.terminate()
            pairs.wait(10)
    finally:
        for s in stop:
            s.stop()
        work.remove()


def main():
    cli, standalone, group = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        if group == "quirks":
            group_quirks(cli)
        elif group == "proxies":
            group_proxies(cli)
        elif group == "relay":
            group_relay(cli, standalone)
        elif group == "relay_pairs":
            group_relay_pairs(cli, standalone, sys.argv[4], sys.argv[5])
        else:
            group_servers(group, cli, standalone)
    except Skip as reason:
        print("SKIP: %s" % reason)
        sys.exit(SKIP)
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all %s checks passed" % group)


if __name__ == "__main__":
    main()
