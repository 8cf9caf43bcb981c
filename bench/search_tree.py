#!/usr/bin/python3
"""The search half of bench/filters_search.sh: a vsftpd of the bench (a user of its own, chrooted, on
127.0.0.1) serving DIRS directories of FILES files each, searched for names ending in ".txt" by search-cli and by
`lftp -e "find /"` on the same server in the same run. Both must report the same number of matches; the times,
medians of ROUNDS runs each, and their ratio are printed. Needs root (the bench adds and removes its user).

    search_tree.py SEARCH_CLI WORK [DIRS FILES ROUNDS]
"""
import os
import pwd
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed", "tests"))
from cargohold_session import Vsftpd  # noqa: E402


def main():
    search_cli, work = sys.argv[1:3]
    dirs, files, rounds = (int(v) for v in (sys.argv[3:6] + ["1000", "100", "3"][len(sys.argv[3:6]):]))
    server = Vsftpd(work, chroot=True)
    try:
        user = pwd.getpwnam(server.name)
        expected = 0
        for d in range(dirs):
            folder = os.path.join(server.home, "dir%04d" % d)
            os.mkdir(folder)
            os.chown(folder, user.pw_uid, user.pw_gid)
            for f in range(files):
                name = "file%03d.%s" % (f, "txt" if f % 4 == 0 else "bin")
                expected += name.endswith(".txt")
                open(os.path.join(folder, name), "w").close()
        expected += 1  # the readme of the test's user
        url = "ftp://%s:%s@127.0.0.1:%d/" % (server.name, server.password, server.port)

        def run(command):
            # Each search has a limit (lftp's own retries and waits run for many minutes); one that fails or runs
            # out says so.
            try:
                return subprocess.run(command, capture_output=True, text=True, check=True, timeout=600).stdout
            except subprocess.TimeoutExpired:
                sys.exit("search_tree: %s did not end within 600 s" % command[0])
            except subprocess.CalledProcessError as e:
                sys.exit("search_tree: %s failed (status %d): %s" % (command[0], e.returncode, e.stderr[-2000:]))

        cli_times, lftp_times = [], []
        for _ in range(rounds):
            begin = time.monotonic()
            out = run([search_cli, "--quiet", url, "/", "name:ends:.txt"])
            cli_times.append(time.monotonic() - begin)
            cli_matches = int(out.split("Matches: ")[1].split(",")[0])

            begin = time.monotonic()
            out = run(["lftp", "-u", "%s,%s" % (server.name, server.password), "-p", str(server.port), "-e",
                       "set ftp:passive-mode on; set cmd:fail-exit yes; set net:max-retries 2; set net:timeout 60; "
                       "find /; quit", "127.0.0.1"])
            lftp_times.append(time.monotonic() - begin)
            lftp_matches = sum(1 for line in out.splitlines() if line.endswith(".txt"))
            if cli_matches != expected or lftp_matches != expected:
                print("match counts differ: search-cli %d, lftp %d, expected %d" % (cli_matches, lftp_matches,
                                                                                   expected))
                return 1
        cli, lftp = statistics.median(cli_times), statistics.median(lftp_times)
        print("search over %d directories x %d files, %d matches (median of %d rounds)" % (dirs, files, expected,
                                                                                          rounds))
        print("%-12s %8.3f s" % ("search-cli", cli))
        print("%-12s %8.3f s" % ("lftp find", lftp))
        print("%-12s %8.2f" % ("ratio", cli / lftp if lftp > 0 else 0))
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
