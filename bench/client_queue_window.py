"""Driver of bench/client_queue_window.sh: a folder of many small files moved by the real cargohold window, with
the queue shown and with it hidden, and by lftp's mirror, against servers of its own on 127.0.0.1.

    client_queue_window.py CARGOHOLD ZUZOZI WORK FILES ROUNDS [PROFILE_DIR]

For each case it prints one line "CASE shown S hidden S lftp S cpu_shown S cpu_hidden S": the best time of
ROUNDS rounds (seconds from the key that starts the transfer to the last file in place) and the client's
processor time in that best round. Cases: ftp-download, ftp-upload, sftp-download (this one needs root, for
sshd's user; without it the line says "skipped"). With PROFILE_DIR, each window run is recorded by
`perf record --call-graph dwarf` (PERF_FREQ samples a second, default 499) into PROFILE_DIR/CASE-shown.data
and CASE-hidden.data."""
import os
import pwd
import random
import secrets
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "testbed", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "testbed", "engine-cli", "tests"))
import cargohold_session  # noqa: E402
from cargohold_session import fail, find_row, geometry, keys, row_point  # noqa: E402
from listen_port import wait_listening  # noqa: E402
from private_display import Display, screenshot, settled, wait_for, x  # noqa: E402

PROGRAM, ZUZOZI, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
FILES, ROUNDS = int(sys.argv[4]), int(sys.argv[5])
PROFILE = sys.argv[6] if len(sys.argv) > 6 and sys.argv[6] else ""
FOLDERS = 10
# SHOTS=DIR keeps a screenshot of each window run half a second after its start and one at its end.
SHOTS = os.environ.get("SHOTS", "")
# CASES=ftp-download,... runs only those cases.
CASES = [c for c in os.environ.get("CASES", "").split(",") if c]
TRANSFERS = 3
# The toolbar button that shows and hides the queue, from the window's upper left corner.
QUEUE_BUTTON = (132, 47)


def make_tree(top):
    """FILES files of 0 to 50 KB in FOLDERS folders; {relative path: size}."""
    rng = random.Random(61)
    tree = {}
    for n in range(FILES):
        rel = os.path.join("d%02d" % (n % FOLDERS), "f%04d.bin" % n)
        size = rng.randint(0, 50 * 1024)
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(size))
        tree[rel] = size
    return tree


def arrived(top, tree):
    """True once every file of the tree is in top with its size (downloads move a file into place when whole)."""
    found = 0
    for folder in {os.path.dirname(rel) for rel in tree}:
        try:
            with os.scandir(os.path.join(top, folder)) as entries:
                for entry in entries:
                    if tree.get(os.path.join(folder, entry.name)) == entry.stat().st_size:
                        found += 1
        except OSError:
            return False
    return found == len(tree)


class Arrivals:
    """Waits for a tree to arrive in top, looking every 5 ms: the window moves 1,000 files in about half a second,
    so the 50 ms steps of a plain wait would be a tenth of the figure. Each look stats only files not yet seen,
    in the order the queue sends them, and stops after a few that are still missing, so it costs little."""

    AHEAD = 16

    def __init__(self, top, tree):
        self.missing = [(os.path.join(top, rel), size) for rel, size in sorted(tree.items())]

    def done(self):
        still = []
        absent = 0
        for n, (path, size) in enumerate(self.missing):
            try:
                ok = os.stat(path).st_size == size
            except OSError:
                ok = False
            if not ok:
                still.append((path, size))
                absent += 1
                if absent > self.AHEAD:
                    still += self.missing[n + 1:]
                    break
        self.missing = still
        return not still

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.done():
                return True
            time.sleep(0.005)
        return False


def same(a, b):
    result = subprocess.run(["diff", "-r", "-q", a, b], capture_output=True, text=True)
    if result.returncode != 0:
        fail("%s differs from %s:\n%s" % (b, a, result.stdout[-2000:]))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Vsftpd:
    """Anonymous vsftpd over ROOT (/tree to read, /pub to write)."""

    def __init__(self, root):
        empty = os.path.join(WORK, "empty")
        os.makedirs(empty, exist_ok=True)
        conf = os.path.join(WORK, "vsftpd.conf")
        # Port 0: a port the system picks, read back from vsftpd's own listening socket.
        with open(conf, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=0",
                "background=NO", "anonymous_enable=YES", "no_anon_password=YES", "anon_root=" + root,
                "local_enable=NO", "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
                "anon_other_write_enable=YES", "anon_umask=022", "anon_world_readable_only=NO",
                "secure_chroot_dir=" + empty, "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
                "syslog_enable=NO", "xferlog_enable=NO", "pasv_enable=YES", "pasv_address=127.0.0.1",
                "max_per_ip=0", "max_clients=0", ""]))
        self.proc = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.port = wait_listening(self.proc)
        if self.port is None:
            fail("vsftpd did not listen within 30 s (or ended first)")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class SshServer:
    """sshd on 127.0.0.1 with a user of its own whose home holds the tree; known_hosts lines for its host key."""

    def __init__(self, tree_source):
        from engine_cli_sftp_test import Sshd, keygen

        self.user = "whqw%05d" % random.randint(0, 99999)
        self.password = "pw" + secrets.token_hex(8)
        self.home = os.path.join(WORK, "sshhome")
        shutil.copytree(tree_source, os.path.join(self.home, "tree"))
        subprocess.run(["/usr/sbin/useradd", "-M", "-d", self.home, "-s", "/bin/sh", self.user], check=True)
        self.sshd = None
        subprocess.run(["/usr/sbin/chpasswd"], input="%s:%s\n" % (self.user, self.password), text=True, check=True)
        user = pwd.getpwnam(self.user)
        for root, dirs, files in os.walk(self.home):
            for entry in [root] + [os.path.join(root, n) for n in dirs + files]:
                os.chown(entry, user.pw_uid, user.pw_gid)
        host_key = os.path.join(WORK, "host_key")
        keygen(host_key)
        authorized = os.path.join(WORK, "authorized_keys")
        open(authorized, "w").close()
        self.sshd = Sshd(WORK, host_key, authorized)
        with open(host_key + ".pub") as f:
            kind, key = f.read().split()[:2]
        self.known_hosts = os.path.join(WORK, "known_hosts")
        with open(self.known_hosts, "w") as f:
            f.write("[127.0.0.1]:%d %s %s\n" % (self.sshd.port, kind, key))

    def stop(self):
        if self.sshd:
            self.sshd.stop()
        subprocess.run(["/usr/sbin/userdel", self.user], stderr=subprocess.DEVNULL)


def prepare_home(home, local, known_hosts=None):
    os.makedirs(os.path.join(home, ".bayhold"))
    with open(os.path.join(home, ".bayhold", "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting>'
                '<Setting name="Number of Transfers">%d</Setting></Settings></Wharfside3>\n' % (local, TRANSFERS))
    if known_hosts:
        os.makedirs(os.path.join(home, ".ssh"))
        shutil.copy(known_hosts, os.path.join(home, ".ssh", "known_hosts"))


def window_run(case, display, url, local, upload, target, tree, show_queue, known_hosts=None):
    """Starts the client at url with local as its local folder, selects "tree" in the list the transfer starts
    from, presses Alt+Down and waits until target holds the tree; (seconds, client processor seconds)."""
    home = os.path.join(WORK, "home-%s-%d" % (case, time.monotonic_ns()))
    prepare_home(home, local, known_hosts)
    client = cargohold_session.Client(PROGRAM, WORK, display, home, [url, "--language", "en"],
                                      "%s-%s" % (case, "shown" if show_queue else "hidden"), {"WH_ZUZOZI": ZUZOZI})
    perf = None
    try:
        window = client.main_window()
        if not window:
            fail("no main window")
        if not client.wait_stdout(r"^Directory listing successful", 60):
            fail("no listing; stdout:\n" + client.stdout()[-3000:])
        settled(display, window)
        if not show_queue:
            # The window starts with the queue shown; the toolbar's fourth button hides it.
            before = settled(display, window)
            left, top, _, _ = geometry(display, window)
            x(display, "xdotool", "mousemove", str(left + QUEUE_BUTTON[0]), str(top + QUEUE_BUTTON[1]), "sleep",
              "0.2", "click", "1")
            if not settled(display, window, before=before):
                fail("hiding the queue changed nothing in the window")
        px, py = row_point(display, window, 0, remote=not upload)
        x(display, "xdotool", "mousemove", str(px), str(py), "sleep", "0.2", "click", "1")
        find_row(display, window, "tree")
        if PROFILE:
            perf = subprocess.Popen(["perf", "record", "--call-graph", "dwarf,16384", "-F", os.environ.get("PERF_FREQ", "499"), "-q", "-p", str(client.proc.pid), "-o",
                                     os.path.join(PROFILE, "%s-%s.data" % (case, "shown" if show_queue else
                                                                           "hidden"))],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        arrivals = Arrivals(target, tree)
        cpu = cpu_seconds(client.proc.pid)
        start = time.monotonic()
        keys(display, window, "alt+Down")
        tag = "%s-%s-%d" % (case, "shown" if show_queue else "hidden", time.monotonic_ns())
        if SHOTS:
            for n in range(3):
                wait_for(lambda: time.monotonic() - start > 0.3 * (n + 1) or arrived(target, tree), 300)
                screenshot(display, os.path.join(SHOTS, tag + "-running%d.png" % n))
        if not arrivals.wait(300):
            fail("%s: the files did not arrive; stdout:\n%s" % (case, client.stdout()[-3000:]))
        seconds = time.monotonic() - start
        cpu = cpu_seconds(client.proc.pid) - cpu
        if SHOTS:
            settled(display, window)
            screenshot(display, os.path.join(SHOTS, tag + "-done.png"))
        if perf:
            perf.send_signal(2)
            perf.wait(60)
        if client.close(window) != 0:
            fail("%s: exit status after closing" % case)
        return seconds, cpu
    finally:
        if perf and perf.poll() is None:
            perf.kill()
        client.kill()
        shutil.rmtree(home, ignore_errors=True)


def lftp_run(url, commands, target, tree, env=None):
    """Seconds of one mirror into the empty target. A run that fails (on a busy machine a data connection is
    sometimes refused) is timed again from the start, twice at most."""
    for attempt in range(3):
        start = time.monotonic()
        result = subprocess.run(["lftp", "-e", "set net:max-retries 1; " + commands + "; quit", url],
                                capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, timeout=300)
        seconds = time.monotonic() - start
        if result.returncode == 0 and arrived(target, tree):
            return seconds
        print("client_queue_window: lftp failed, run again: %s" % result.stderr.strip()[-300:], file=sys.stderr)
        shutil.rmtree(target, ignore_errors=True)
    fail("lftp: %s\n%s" % (result.stdout[-2000:], result.stderr[-2000:]))


def wanted(case):
    return not CASES or case in CASES


def best(old, new):
    return new if old is None or new[0] < old[0] else old


def main():
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "lftp", "/usr/sbin/vsftpd"):
        if not shutil.which(tool):
            print("client_queue_window: %s is missing" % tool, file=sys.stderr)
            return 1
    os.chmod(WORK, 0o755)
    root = os.path.join(WORK, "root")
    os.makedirs(os.path.join(root, "pub"))
    os.chmod(os.path.join(root, "pub"), 0o777)
    tree = make_tree(os.path.join(root, "tree"))
    source = os.path.join(WORK, "source")
    shutil.copytree(os.path.join(root, "tree"), os.path.join(source, "tree"))
    server = Vsftpd(root)
    ssh = None
    display = Display(fail)
    results = {}
    try:
        ftp = "ftp://anonymous:x@127.0.0.1:%d" % server.port
        sftp_ok = os.geteuid() == 0 and os.path.exists("/usr/sbin/sshd") and os.path.exists(ZUZOZI)
        if sftp_ok and wanted("sftp-download"):
            ssh = SshServer(os.path.join(root, "tree"))
        for round_ in range(ROUNDS):
            # ftp-download: from /tree into an empty local folder.
            for shown in (True, False) if wanted("ftp-download") else ():
                local = os.path.join(WORK, "down-%d-%d" % (round_, shown))
                os.makedirs(local)
                r = window_run("ftp-download", display, ftp + "/", local, False, os.path.join(local, "tree"), tree,
                               shown)
                same(os.path.join(root, "tree"), os.path.join(local, "tree"))
                key = ("ftp-download", "shown" if shown else "hidden")
                results[key] = best(results.get(key), r)
                shutil.rmtree(local)
            if wanted("ftp-download"):
                dest = os.path.join(WORK, "lftp-down-%d" % round_)
                t = lftp_run(ftp, "mirror /tree " + dest, dest, tree)
                results[("ftp-download", "lftp")] = best(results.get(("ftp-download", "lftp")), (t, 0))
                shutil.rmtree(dest)
            # ftp-upload: the local folder "tree" into /pub.
            for shown in (True, False) if wanted("ftp-upload") else ():
                remote = os.path.join(root, "pub", "tree")
                r = window_run("ftp-upload", display, ftp + "/pub/", source, True, remote, tree, shown)
                same(os.path.join(source, "tree"), remote)
                key = ("ftp-upload", "shown" if shown else "hidden")
                results[key] = best(results.get(key), r)
                shutil.rmtree(remote)
            if wanted("ftp-upload"):
                remote = os.path.join(root, "pub", "lftp-%d" % round_)
                t = lftp_run(ftp, "mirror -R %s /pub/lftp-%d" % (os.path.join(source, "tree"), round_), remote, tree)
                results[("ftp-upload", "lftp")] = best(results.get(("ftp-upload", "lftp")), (t, 0))
                shutil.rmtree(remote)
            if ssh:
                url = "sftp://%s:%s@127.0.0.1:%d" % (ssh.user, ssh.password, ssh.sshd.port)
                for shown in (True, False):
                    local = os.path.join(WORK, "sdown-%d-%d" % (round_, shown))
                    os.makedirs(local)
                    r = window_run("sftp-download", display, url, local, False, os.path.join(local, "tree"), tree,
                                   shown, ssh.known_hosts)
                    same(os.path.join(root, "tree"), os.path.join(local, "tree"))
                    key = ("sftp-download", "shown" if shown else "hidden")
                    results[key] = best(results.get(key), r)
                    shutil.rmtree(local)
                dest = os.path.join(WORK, "lftp-sdown-%d" % round_)
                connect = "ssh -a -x -o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes" % ssh.known_hosts
                t = lftp_run(url, 'set sftp:connect-program "%s"; mirror tree %s' % (connect, dest), dest, tree)
                results[("sftp-download", "lftp")] = best(results.get(("sftp-download", "lftp")), (t, 0))
                shutil.rmtree(dest)
    except cargohold_session.Failure as failure:
        print("client_queue_window: %s" % failure, file=sys.stderr)
        return 1
    finally:
        display.close()
        server.stop()
        if ssh:
            ssh.stop()
    for case in ("ftp-download", "ftp-upload", "sftp-download"):
        if (case, "lftp") not in results:
            print(case, "skipped")
            continue
        shown, hidden, lftp = results[(case, "shown")], results[(case, "hidden")], results[(case, "lftp")]
        print("%s shown %.2f hidden %.2f lftp %.2f cpu_shown %.2f cpu_hidden %.2f" %
              (case, shown[0], hidden[0], lftp[0], shown[1], hidden[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
