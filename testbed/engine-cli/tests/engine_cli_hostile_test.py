#!/usr/bin/python3
"""engine-cli against servers on 127.0.0.1 that never stop sending (an endless multi-line FTP reply, endless HTTP
header lines, an endless LIST): each operation must fail with its message and the program must end with its memory
bounded. Beside each, the largest legal form of the same thing must still work.

usage: engine_cli_hostile_test.py ENGINE_CLI
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.path.join(HERE, "hostile_peers.py")
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
# Far above what the limits leave the client (a listing of a million entries takes about half a gigabyte), far
# below what the endless forms took without them; a client that passes it is stopped there.
MEMORY_BOUND_KIB = 1536 * 1024

failures = []


def check(condition, what, output=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s\n%s\n" % (what, output[-4000:]))
    return condition


class Peer:
    def __init__(self, mode, count):
        self.proc = subprocess.Popen(["/usr/bin/python3", "-u", PEERS, mode, count], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline())

    def stop(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(cli, arguments, timeout=120):
    """Runs engine-cli to its end, or kills it past the memory bound or the time-out; returns its exit code,
    output and peak resident size in KiB."""
    proc = subprocess.Popen([cli, *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ENV)
    chunks = []
    reader = threading.Thread(target=lambda: chunks.append(proc.stdout.read()), daemon=True)
    reader.start()
    ended = threading.Event()

    def watch():
        deadline = time.monotonic() + timeout
        while not ended.wait(0.05):
            if resident_kib(proc.pid) > MEMORY_BOUND_KIB or time.monotonic() > deadline:
                proc.kill()
                return

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    _, status, usage = os.wait4(proc.pid, 0)
    ended.set()
    watcher.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    reader.join(10)
    output = b"".join(chunks).decode(errors="replace")
    return proc.returncode, output, usage.ru_maxrss


def main():
    global MEMORY_BOUND_KIB
    cli = sys.argv[1]
    # The address sanitizer's shadow and red zones about double what the heap takes.
    linked = subprocess.run(["ldd", cli], capture_output=True, text=True).stdout
    if "libasan" in linked:
        MEMORY_BOUND_KIB *= 2
    work = tempfile.mkdtemp(prefix="engine-cli-hostile-")
    local = os.path.join(work, "got.txt")
    # name, peer mode and count, URL scheme, command, whether it succeeds, the text the output must hold
    cases = [
        ("endless multi-line reply", "ftp-greeting", "endless", "ftp", ["ls", "/"], False,
         "The server sent a multi-line reply of more than 10000 lines"),
        ("long multi-line greeting", "ftp-greeting", "5000", "ftp", ["ls", "/"], True, "Listing of /: 3 entries"),
        ("endless header lines", "http-headers", "endless", "http", ["get", "/file.txt", local], False,
         "The server sent a response header of more than 256 lines"),
        ("many header lines", "http-headers", "200", "http", ["get", "/file.txt", local], True,
         "Finished: transfer, reply code 0"),
        ("endless listing", "ftp-list", "endless", "ftp", ["ls", "/"], False,
         "The directory listing is longer than 1048576 entries"),
        ("large listing", "ftp-list", "300000", "ftp", ["ls", "/"], True, "Listing of /: 300000 entries"),
    ]
    try:
        for name, mode, count, scheme, commands, succeeds, text in cases:
            peer = Peer(mode, count)
            try:
                if os.path.exists(local):
                    os.remove(local)
                code, output, peak = run(cli, ["--opt", "0=1", "%s://127.0.0.1:%d" % (scheme, peer.port), *commands])
            finally:
                peer.stop()
            print("%s: exit %d, peak %d MiB" % (name, code, peak // 1024))
            check((code == 0) == succeeds and text in output, "%s: %s" % (name, text), output)
            check(peak < MEMORY_BOUND_KIB, "%s: peak memory %d MiB stays bounded" % (name, peak // 1024))
            if mode == "http-headers" and succeeds:
                check(os.path.exists(local) and open(local).read() == "hello\n", "%s: the download is whole" % name)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failure(s): %s" % (len(failures), "; ".join(failures)))
        return 1
    print("all hostile-server cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
