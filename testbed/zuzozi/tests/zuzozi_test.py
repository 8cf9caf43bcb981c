#!/usr/bin/python3
"""The zuzozi helper spoken to directly over its pipes, alone and against OpenSSH's sshd on 127.0.0.1.

usage: zuzozi_test.py ZUZOZI WORK_DIR

Checks what engine-cli cannot see: the exact events, that a transfer never moves more bytes than were granted,
and that activity events keep coming while the helper waits for a grant.
"""
import os
import pwd
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # the shared fixture stays a plain source file
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../engine-cli/tests"))
from engine_cli_sftp_test import Sshd, check, failures, keygen  # noqa: E402


class Helper:
    """One zuzozi process; its output is collected by a thread."""

    def __init__(self, program, home):
        self.process = subprocess.Popen([program, "-v"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        env=dict(os.environ, HOME=home))
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            data = os.read(self.process.stdout.fileno(), 65536)
            if not data:
                return
            with self.lock:
                self.output += data

    def send(self, line):
        self.process.stdin.write(line.encode() + b"\n")
        self.process.stdin.flush()

    def take(self):
        with self.lock:
            data, self.output = self.output, b""
        return data

    def wait_for(self, needle, timeout=20.0):
        """Everything up to and including needle, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                at = self.output.find(needle)
                if at >= 0:
                    data = self.output[:at + len(needle)]
                    self.output = self.output[at + len(needle):]
                    return data
            time.sleep(0.01)
        return None

    def close(self):
        self.process.stdin.close()
        code = self.process.wait(10)
        self.reader.join(5)
        return code




def complete_events(data):
    """The events complete in data, as (character, payload) pairs, and the rest."""
    events = []
    at = 0
    while at < len(data):
        kind = data[at:at + 1]
        if kind in (b"5", b"6", b">", b"?"):
            events.append((kind, b""))
            at += 1
            continue
        end = data.find(b"\n", at + 1)
        if end < 0:
            break
        events.append((kind, data[at + 1:end]))
        at = end + 1
    return events, data[at:]


def reply_of(helper, timeout=20.0, grant=None):
    """The events up to and including the next reply (a "0" or "1" event). With grant, every budget request on
    the way is answered with it, as the engine does: an unlimited grant holds for a second only, so a transfer
    that takes longer asks again."""
    deadline = time.monotonic() + timeout
    data = b""
    answered = 0
    while time.monotonic() < deadline:
        data += helper.take()
        events, _ = complete_events(data)
        for index, (kind, _) in enumerate(events):
            if kind in (b">", b"?") and grant is not None:
                if index >= answered:
                    helper.send(grant)
                    answered = index + 1
                continue
            if kind in (b"0", b"1"):
                # Give back what follows the reply.
                consumed = b"".join(k + (p + b"\n" if k not in (b"5", b"6", b">", b"?") else b"")
                                    for k, p in events[:index + 1])
                with helper.lock:
                    helper.output = data[len(consumed):] + helper.output
                return consumed
        time.sleep(0.01)
    return data


def without_server(program, work):
    helper = Helper(program, work)
    check(helper.wait_for(b"50zuzozi ready\n") is not None, "the first reply comes when the helper is ready")
    rows = [
        ("pwd", b"2Not connected\n510\n"),
        ('rm "a" "b"', b"2Malformed request\n510\n"),
        ('cd "open', b"2Malformed request\n510\n"),
        ("frobnicate", b"2Unknown command\n510\n"),
        ('proxy 3 "h" 1', b"2Bad proxy request\n510\n"),
    ]
    for request, expected in rows:
        helper.send(request)
        got = helper.wait_for(expected, 5)
        check(got is not None and got.endswith(expected), "%s is answered with %r" % (request, expected),
              repr(helper.take()))
    check(helper.close() == 0, "the helper ends with its input")


def with_server(program, work):
    host_key = os.path.join(work, "host_key")
    client_key = os.path.join(work, "client_key")
    keygen(host_key)
    keygen(client_key)
    authorized = os.path.join(work, "authorized_keys")
    with open(client_key + ".pub") as source, open(authorized, "w") as target:
        target.write(source.read())
    served = os.path.join(work, "served")
    os.makedirs(served)
    size = 3 * 1024 * 1024
    with open(os.path.join(served, "big.bin"), "wb") as f:
        f.write(os.urandom(size))
    os.utime(os.path.join(served, "big.bin"), (1700000000, 1700000000))
    home = os.path.join(work, "home")
    os.makedirs(home)
    sshd = Sshd(work, host_key, authorized)
    helper = Helper(program, home)
    try:
        helper.wait_for(b"zuzozi ready\n")
        helper.send('keyfile "%s"' % client_key)
        check(helper.wait_for(b"511\n") is not None, "the key file is taken")
        helper.send('open "%s@127.0.0.1" %d' % (pwd.getpwuid(os.getuid()).pw_name, sshd.port))
        request = helper.wait_for(b"\n%d\n" % sshd.port)
        check(request is not None and request.endswith(b"81127.0.0.1\n%d\n" % sshd.port),
              "an unknown host key is asked about", repr(request))
        fingerprint = helper.wait_for(b"\n")
        check(fingerprint is not None and fingerprint.startswith(b"ssh-ed25519 SHA256:"),
              "the request carries the fingerprint", repr(fingerprint))
        helper.send("n")
        events = reply_of(helper)
        for event in b"@ABCDEF":
            check(b"\n" + bytes([event]) in events or events.startswith(bytes([event])),
                  "event %c follows the open" % event, repr(events))
        check(b"50Connected to 127.0.0.1\n" in events, "the open succeeds", repr(events))
        check(not os.path.exists(os.path.join(home, ".ssh/known_hosts")), "a key trusted once is not stored")

        helper.send('cd "%s"' % served)
        check(reply_of(helper).endswith(b'50"%s"\n' % served.encode()), "cd answers the quoted new directory")
        helper.send("ls")
        listing = reply_of(helper)
        check(b"\n9-rw-r--r-- 1 " in b"\n" + listing and b" big.bin\n" in listing and listing.endswith(b"511\n"),
              "ls sends the entries, then the reply", repr(listing))
        helper.send('mtime "big.bin"')
        check(reply_of(helper).endswith(b"501700000000\n"), "mtime answers the seconds")

        # A download moves only what was granted, and says it is alive while it waits for more.
        local = os.path.join(work, "down.bin")
        helper.send('get "big.bin" "%s"' % local)
        check(helper.wait_for(b">") is not None, "a download asks for a budget")
        helper.send("-0100000")
        check(helper.wait_for(b">") is not None, "a used-up budget is asked for again")
        waited = time.monotonic()
        time.sleep(2.2)
        during = helper.take()
        check(os.path.getsize(local) <= 100000, "no more than the grant was written (%d bytes)"
              % os.path.getsize(local))
        check(during.count(b"5") >= 2, "activity at least once a second while waiting (%r in %.1f s)"
              % (during, time.monotonic() - waited))
        helper.send("-0-")
        result = reply_of(helper, 60, "-0-")
        if not check(result.endswith(b"511\n"), "the download ends well once unlimited", repr(result[-200:])):
            if os.environ.get("ZUZOZI_DEBUG"):
                subprocess.run(["gdb", "-p", str(helper.process.pid), "-batch", "-ex", "thread apply all bt"])
        with open(local, "rb") as a, open(os.path.join(served, "big.bin"), "rb") as b:
            check(a.read() == b.read(), "the download is byte-identical")

        # A download that is not a resume replaces what the local file held, even when that was longer.
        small = os.urandom(1000)
        with open(os.path.join(served, "small.bin"), "wb") as f:
            f.write(small)
        replaced = os.path.join(work, "replaced.bin")
        with open(replaced, "wb") as f:
            f.write(os.urandom(size))
        helper.send('get "small.bin" "%s"' % replaced)
        result = reply_of(helper, 60, "-0-")
        with open(replaced, "rb") as f:
            check(result.endswith(b"511\n") and f.read() == small, "a shorter download replaces a longer file",
                  repr(result[-200:]))

        # Uploads ask in the other direction.
        helper.send('put "%s" "up.bin"' % local)
        check(helper.wait_for(b"?") is not None, "an upload asks for an outbound budget")
        helper.send("-1-")
        result = reply_of(helper, 60, "-1-")
        check(result.endswith(b"611\n"), "the upload ends well", repr(result[-200:]))
        with open(local, "rb") as a, open(os.path.join(served, "up.bin"), "rb") as b:
            check(a.read() == b.read(), "the upload is byte-identical")

        # Several writes are in flight: when the server refuses them the upload fails, and the replies still
        # due are taken in, so that the next request gets its own answer.
        if os.access("/dev/full", os.W_OK):
            helper.send('put "%s" "/dev/full"' % local)
            check(helper.wait_for(b"?") is not None, "the refused upload asks for a budget")
            helper.send("-1-")
            result = reply_of(helper, 60, "-1-")
            check(b"2Write failed: " in result and result.endswith(b"610\n"), "a refused write fails the upload",
                  repr(result[-200:]))
            helper.send('mtime "big.bin"')
            check(reply_of(helper).endswith(b"501700000000\n"), "the session answers in step after the failure")

        helper.send('rm "no\\*such"')
        check(reply_of(helper).endswith(b"510\n"), "a failed request answers with a failure")
        check(helper.close() == 0, "the helper ends with its input")
    finally:
        if helper.process.poll() is None:
            helper.process.kill()
        sshd.stop()


def with_shuffling_server(program, work):
    """Downloads from a server that answers reads out of order and short are byte-identical, also resumed."""
    work = os.path.join(work, "shuffled")
    os.makedirs(work)
    host_key = os.path.join(work, "host_key")
    client_key = os.path.join(work, "client_key")
    keygen(host_key)
    keygen(client_key)
    authorized = os.path.join(work, "authorized_keys")
    with open(client_key + ".pub") as source, open(authorized, "w") as target:
        target.write(source.read())
    data = os.urandom(5 * 1024 * 1024 + 12345)
    served = os.path.join(work, "served.bin")
    with open(served, "wb") as f:
        f.write(data)
    tally = os.path.join(work, "tally")
    shim = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sftp_shuffle.py")
    sshd = Sshd(work, host_key, authorized,
                "/usr/bin/python3 %s /usr/lib/openssh/sftp-server %s" % (shim, tally))
    helper = Helper(program, work)
    try:
        helper.wait_for(b"zuzozi ready\n")
        helper.send('keyfile "%s"' % client_key)
        helper.send('open "%s@127.0.0.1" %d' % (pwd.getpwuid(os.getuid()).pw_name, sshd.port))
        helper.wait_for(b"\n%d\n" % sshd.port)
        helper.wait_for(b"\n")
        helper.send("n")
        check(b"50Connected to 127.0.0.1\n" in reply_of(helper), "the shuffling server is reached")
        local = os.path.join(work, "local.bin")
        # A fresh download, then one resumed at an offset inside a block.
        for name, start in (("fresh", None), ("resumed", 1234567)):
            request = "get"
            if start is not None:
                with open(local, "wb") as f:
                    f.write(data[:start])
                request = "reget"
            helper.send('%s "%s" "%s"' % (request, served, local))
            check(helper.wait_for(b">") is not None, "the %s download asks for a budget" % name)
            helper.send("-0-")
            result = reply_of(helper, 60, "-0-")
            check(result.endswith(b"511\n"), "the %s download ends well" % name, repr(result[-200:]))
            with open(local, "rb") as f:
                check(f.read() == data, "the %s download is byte-identical" % name)
        # A local file that takes no bytes fails the download; the replies still due are taken in, so that
        # the next request gets its own answer.
        if os.access("/dev/full", os.W_OK):
            helper.send('get "%s" "/dev/full"' % served)
            check(helper.wait_for(b">") is not None, "the download into a full disk asks for a budget")
            helper.send("-0-")
            result = reply_of(helper, 60, "-0-")
            check(b"2Could not write local file: " in result and result.endswith(b"510\n"),
                  "a failed local write fails the download", repr(result[-200:]))
            helper.send('cd "%s"' % work)
            check(reply_of(helper).endswith(b'50"%s"\n' % work.encode()), "the session answers in step after it")
        with open(tally) as f:
            reordered, shortened = map(int, f.read().split())
        check(reordered > 0 and shortened > 0, "replies came out of order (%d) and short (%d)"
              % (reordered, shortened))
        check(helper.close() == 0, "the helper ends with its input")
    finally:
        if helper.process.poll() is None:
            helper.process.kill()

    # The server goes away after a later block came but earlier ones did not: the helper ends, and the local
    # file holds only bytes that came, without a hole, so that a resumed download can go on from its end.
    open(tally + ".cut", "w").close()
    helper = Helper(program, work)
    try:
        helper.wait_for(b"zuzozi ready\n")
        helper.send('keyfile "%s"' % client_key)
        helper.send('open "%s@127.0.0.1" %d' % (pwd.getpwuid(os.getuid()).pw_name, sshd.port))
        helper.wait_for(b"\n%d\n" % sshd.port)
        helper.wait_for(b"\n")
        helper.send("n")
        check(b"50Connected to 127.0.0.1\n" in reply_of(helper), "the cutting server is reached")
        local = os.path.join(work, "cut.bin")
        helper.send('get "%s" "%s"' % (served, local))
        helper.wait_for(b">")
        helper.send("-0-")
        check(helper.wait_for(b"2Connection lost") is not None, "the helper says the connection is lost")
        code = helper.process.wait(20)
        check(code == 0, "the helper ends on the lost connection (%r)" % code)
        with open(local, "rb") as f:
            kept = f.read()
        check(0 < len(kept) < len(data) and kept == data[:len(kept)],
              "the local file is a whole prefix (%d bytes)" % len(kept))
    finally:
        if helper.process.poll() is None:
            helper.process.kill()
        sshd.stop()


def main():
    program, work_root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work_root, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zuzozi-", dir=work_root)
    os.chmod(work, 0o755)
    without_server(program, work)
    try:
        with_server(program, work)
        with_shuffling_server(program, work)
    except RuntimeError as error:
        if os.getuid() == 0:
            raise
        # Without root sshd cannot enter its privilege-separation directory.
        print("%s; sshd needs root here, so only the checks without a server ran" % error)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
