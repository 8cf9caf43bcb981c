#!/usr/bin/python3
"""search-cli, the remote search's collector without windows, against real servers on 127.0.0.1:

vsftpd   a tree in a vsftpd user's home (chrooted, so "/" is the home): Filename ends with ".txt" finds exactly
         the .txt files and folders below "/" and below a start directory, other conditions (size, path, any,
         match case off, a bad regex) choose what they should, and --download writes the found files in their
         tree below the start (and all into the target with --flatten)
hostile  the scripted server testbed/tests/hostile_ftpd.py, whose listings name "..", ".", "../../evil.txt",
         "a/b.txt", "../../evildir" and names with control characters: the walk enters no such directory, the
         download writes only target/ok.txt and target/sub/inner.txt, nothing outside the target, and each name
         with control characters is logged as skipped

    search_cli_test.py SEARCH_CLI WORK CASE
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cargohold_session import Failure, Vsftpd, fail  # noqa: E402

SEARCH_CLI, WORK_ROOT, CASE = sys.argv[1:4]


def search(url, start, *conditions, options=()):
    result = subprocess.run([SEARCH_CLI] + list(options) + [url, start] + list(conditions), capture_output=True,
                            text=True, timeout=120)
    found = sorted(line[len("Found: "):] for line in result.stdout.splitlines() if line.startswith("Found: "))
    return result, found


def files_below(root):
    out = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            out.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(out)


def case_vsftpd(work):
    server = Vsftpd(work, chroot=True)
    try:
        user = pwd.getpwnam(server.name)
        tree = {"a.txt": "1", "b.bin": "22", "d1/c.txt": "333", "d1/d2/e.TXT": "4444", "d1/d2/f.txt": "55555",
                "g.txt/h.txt": "6", "d1/d2/d3/i.log": "7"}
        for name, text in tree.items():
            path = os.path.join(server.home, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        for folder, dirs, files in os.walk(server.home):
            for name in dirs + files:
                os.chown(os.path.join(folder, name), user.pw_uid, user.pw_gid)
        url = "ftp://%s:%s@127.0.0.1:%d/" % (server.name, server.password, server.port)

        result, found = search(url, "/", "name:ends:.txt")
        expected = ["- 1 /a.txt", "- 20 /readme-of-the-test.txt", "- 3 /d1/c.txt", "- 5 /d1/d2/f.txt",
                    "- 1 /g.txt/h.txt", "d -1 /g.txt"]
        sizes_seen = [f.split(" ", 2)[2] for f in found]
        if result.returncode != 0 or sorted(sizes_seen) != sorted(e.split(" ", 2)[2] for e in expected):
            fail("ends with .txt below /: %r\n%s%s" % (found, result.stdout, result.stderr))
        if "Matches: 6, directories listed: 6" not in result.stdout:
            fail("match and listing counts:\n" + result.stdout)

        checks = [
            (("name:ends:.txt",), ("--nocase",), ["/a.txt", "/readme-of-the-test.txt", "/d1/c.txt", "/d1/d2/e.TXT",
                                                  "/d1/d2/f.txt", "/g.txt/h.txt", "/g.txt"]),
            # Directories have the size the server lists (vsftpd: 4096).
            (("size:gt:3", "name:contains:."), (), ["/d1/d2/e.TXT", "/d1/d2/f.txt", "/readme-of-the-test.txt",
                                                    "/g.txt"]),
            (("path:begins:/d1/d2",), (), ["/d1/d2/e.TXT", "/d1/d2/f.txt", "/d1/d2/d3", "/d1/d2/d3/i.log"]),
            (("name:is:b.bin", "name:is:i.log"), ("--any",), ["/b.bin", "/d1/d2/d3/i.log"]),
            (("name:regex:^[a-c]\\.",), (), ["/a.txt", "/b.bin", "/d1/c.txt"]),
        ]
        for conditions, options, names in checks:
            result, found = search(url, "/", *conditions, options=options)
            paths = sorted(f.split(" ", 2)[2] for f in found)
            if result.returncode != 0 or paths != sorted(names):
                fail("%r %r: %r\n%s%s" % (conditions, options, paths, result.stdout, result.stderr))

        result, _ = search(url, "/", "name:regex:(")
        if result.returncode != 2 or "Invalid regular expression in search conditions." not in result.stderr:
            fail("a bad regex was not refused:\n" + result.stdout + result.stderr)

        # Below a start directory the tree starts there: d1/d2/f.txt lands in target/d2/f.txt.
        target = os.path.join(work, "target")
        result, found = search(url, "/d1", "name:ends:.txt", options=("--download=" + target,))
        if result.returncode != 0 or files_below(target) != ["c.txt", "d2", "d2/f.txt"]:
            fail("download below /d1: %r\n%s%s" % (files_below(target), result.stdout, result.stderr))
        with open(os.path.join(target, "d2", "f.txt")) as f:
            if f.read() != "55555":
                fail("d2/f.txt has the wrong content")
        flat = os.path.join(work, "flat")
        result, _ = search(url, "/", "name:ends:.txt", "name:contains:e", options=("--download=" + flat,
                                                                                  "--flatten"))
        if result.returncode != 0 or files_below(flat) != ["readme-of-the-test.txt"]:
            fail("flattened download: %r\n%s%s" % (files_below(flat), result.stdout, result.stderr))
        result, _ = search(url, "/", "name:ends:.txt", options=("--download=/proc/1/nonexistent",))
        if result.returncode != 2 or "writable local directory" not in result.stderr:
            fail("an unwritable target was not refused:\n" + result.stderr)
    finally:
        server.stop()
    return 0


def hostile_run(work, listing):
    log = os.path.join(work, listing + ".log")
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "hostile_ftpd.py"), log, listing],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        # The target sits two levels down in a sandbox, so that "../../evil.txt" would land inside the sandbox.
        sandbox = os.path.join(work, listing, "sandbox")
        target = os.path.join(sandbox, "one", "target")
        os.makedirs(target)
        result, found = search("ftp://u:p@127.0.0.1:%d/" % port, "/", options=("--download=" + target,))
        everything = files_below(sandbox)
        if everything != ["one", "one/target", "one/target/ok.txt", "one/target/sub", "one/target/sub/inner.txt"]:
            fail("%s: files written: %r\n%s%s" % (listing, everything, result.stdout, result.stderr))
        for folder, _, files in os.walk(work):
            for name in files:
                if "evil" in name or "escape" in name:
                    fail("%s: a hostile name was written: %s" % (listing, os.path.join(folder, name)))
        for name in ("esc\\x1b[31m", "bell\\x07", "ctl\\x07dir"):
            if 'Skipped "%s" in /: the name holds control characters' % name not in result.stdout + result.stderr:
                fail("%s: no line about the skipped %s:\n%s%s" % (listing, name, result.stdout, result.stderr))
        with open(log) as f:
            commands = f.read().splitlines()
        retrieved = sorted(c[5:] for c in commands if c.startswith("RETR "))
        if retrieved != ["inner.txt", "ok.txt"]:
            fail("%s: RETR commands: %r" % (listing, retrieved))
        entered = [c for c in commands if c.startswith("CWD ")]
        if any(".." in c or "evil" in c or "x/y" in c for c in entered):
            fail("%s: the walk entered a hostile directory: %r" % (listing, entered))
        return result.stdout
    finally:
        server.stdin.close()
        server.wait(10)


def case_hostile(work):
    # Over LIST and over MLSD: whatever the listing parser keeps, the walk and the download must hold the line.
    hostile_run(work, "list")
    hostile_run(work, "mlsd")
    return 0


def main():
    if CASE == "vsftpd" and (os.geteuid() != 0 or not os.path.exists("/usr/sbin/vsftpd")):
        print("SKIP: vsftpd with a user of the test needs root and /usr/sbin/vsftpd")
        return 77
    os.makedirs(WORK_ROOT, exist_ok=True)
    work = tempfile.mkdtemp(prefix="search-cli-", dir=WORK_ROOT)
    os.chmod(work, 0o755)
    try:
        result = globals()["case_" + CASE](work)
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok", CASE)
    return result


if __name__ == "__main__":
    sys.exit(main())
