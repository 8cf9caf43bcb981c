#!/usr/bin/python3
"""End to end: a remote file edited through the edit handler and the queue on real engines (testbed/edit-roundtrip)
against a vsftpd of the test with write access (root only), the editor being testbed/fake-editor.

usage: edit_roundtrip_test.py EDIT-ROUNDTRIP FAKE-EDITOR WORKDIR

The file is downloaded into a private "wh3temp-N" folder of the test's TMPDIR, opened in the editor with the
copy as its one argument, the editor's appended line is seen as a change and uploaded back: the server's file
gains the line, and the private folder is gone afterwards.
"""
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cargohold_session as session  # noqa: E402

TOOL, EDITOR, WORK = sys.argv[1:4]


def main():
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return 77
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(prefix="roundtrip-", dir=WORK)
    os.chmod(work, 0o755)
    server = None
    try:
        server = session.Vsftpd(work, writable=True)
        user = pwd.getpwnam(server.name)
        remote = os.path.join(server.home, "notes of the test.txt")
        with open(remote, "w") as f:
            f.write("first line\n")
        os.chown(remote, user.pw_uid, user.pw_gid)
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        log = os.path.join(work, "editor.log")
        env = {"PATH": "/usr/bin:/bin", "TMPDIR": tmp, "FAKE_EDITOR_LOG": log, "FAKE_EDITOR_DELAY": "1",
               "FAKE_EDITOR_LINE": "line of the editor", "LANG": "C.UTF-8"}
        url = "ftp://%s:%s@127.0.0.1:%d" % (server.name, server.password, server.port)
        run = subprocess.run([TOOL, "--timeout", "60", url, server.home, "notes of the test.txt", EDITOR], env=env,
                             capture_output=True, text=True, timeout=120)
        out = run.stdout
        if run.returncode != 0:
            session.fail("edit-roundtrip ended with %d:\n%s%s" % (run.returncode, out, run.stderr))
        copy = os.path.join(tmp, "wh3temp-1", "notes of the test.txt")
        for wanted in ("copy " + copy, "download notes of the test.txt: ok", "opened %s: ok" % copy,
                       "changed notes of the test.txt", "upload notes of the test.txt: ok", "done"):
            if wanted not in out.splitlines():
                session.fail("no line %r in:\n%s" % (wanted, out))
        calls = [json.loads(line) for line in session.read_text(log).splitlines()]
        if calls != [[copy]]:
            session.fail("the editor got %r" % calls)
        if session.read_text(remote) != "first line\nline of the editor\n":
            session.fail("the server's file holds %r" % session.read_text(remote))
        if os.listdir(tmp):
            session.fail("left in TMPDIR: %r" % os.listdir(tmp))
        log_text = server.log_text()
        if "STOR" not in log_text.upper():
            session.fail("no upload in the server's log:\n" + log_text)
    except session.Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        if server:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
