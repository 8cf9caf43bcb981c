#!/usr/bin/python3
"""End to end: the file operations of the remote list of the real cargohold, under a private Xvfb and HOME,
connected by URL to a writable vsftpd of the test with a local user of its own (root only), driven by xdotool.
Every effect is checked on the server's disk and in its protocol log.

usage: remote_fileops_e2e_test.py CARGOHOLD TESTBED WORKDIR CASE

delete     Delete and Yes on a folder holding a link to its sibling folder remove the folder; the sibling and its
           file stay.
chmod      "File permissions..." with 640 typed into the numeric field: the file's mode becomes 640.
rename     F2 and "../x" move a file of a sub-directory up into its parent as x.
mkdir      "Create directory" with the pre-selected "New directory" replaced: the directory is made.
copyurl    "Copy URL(s) to clipboard" on a file whose name holds a blank and "#": xclip reads its URL, each path
           segment percent-encoded, while the program runs.
editremote "View/Edit" on a server file with the association "txt fake-editor": the copy opens in the editor,
           whose appended line is offered as a change and, after Yes, uploaded through the queue.
Screenshots are kept in WORKDIR.
"""
import json
import os
import pwd
import re
import shutil
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
PROGRAM, TESTBED, WORK, CASE = sys.argv[1:5]

# The remote pane test's row geometry and input helpers.
_argv = sys.argv
sys.argv = [_argv[0], PROGRAM, WORK, CASE]
import remote_pane_e2e_test as pane  # noqa: E402
sys.argv = _argv
import cargohold_session as session  # noqa: E402
from private_display import picture, ready, screenshot, settled, wait_for, window_by_name, x  # noqa: E402

fail = session.fail
read_text = session.read_text
SKIP = 77


def shot(display, name):
    screenshot(display, os.path.join(WORK, "remote-fileops-%s.png" % name))


def commands_after(server, start):
    """The FTP commands in vsftpd's protocol log after the first start characters."""
    return re.findall(r'FTP command: Client "[^"]*", "([^"]*)"', server.log_text()[start:])


class Session:
    """A writable vsftpd whose home holds what prepare made, and the client connected to path below it."""

    def __init__(self, display, home, work, prepare, subdir="", settings=(), env=None):
        self.display = display
        self.server = session.Vsftpd(work, writable=True)
        self.client = None
        root = self.server.home
        for name in os.listdir(root):
            path = os.path.join(root, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        prepare(root)
        pane.chown_tree(root, pwd.getpwnam(self.server.name))
        local = os.path.join(work, "local")
        os.makedirs(local)
        pane.write_settings(home, local, list(settings))
        self.root = root
        path = os.path.join(root, subdir) if subdir else root
        url = "ftp://%s:%s@127.0.0.1:%d%s" % (self.server.name, self.server.password, self.server.port,
                                                urllib.parse.quote(path))
        self.client = session.Client(PROGRAM, work, display, home, [url, "--language", "en"], CASE, env)
        self.window = self.client.main_window()
        if not self.window:
            self.close()
            fail("no main window")
        if not self.client.wait_stdout(r"^Directory listing successful"):
            self.close()
            fail("no listing; stdout:\n" + self.client.stdout())
        # The list is drawn once the window holds still.
        settled(display, self.window)

    def select(self, row):
        pane.click(self.display, pane.remote_point(self.display, self.window, row))

    def menu(self, row, letter):
        """The entry with that mnemonic from the list's context menu on the row."""
        self.select(row)
        before = session.visible_windows(self.display)
        pane.click(self.display, pane.remote_point(self.display, self.window, row), "3")
        if not wait_for(lambda: session.visible_windows(self.display) - before, 5):
            fail("no context menu on row %d" % row)
        x(self.display, "xdotool", "key", letter)

    def dialog(self, title, timeout=15):
        box = wait_for(lambda: window_by_name(self.display, title), timeout)
        if not box:
            shot(self.display, CASE + "-no-dialog")
            fail("no window %r; stdout:\n%s" % (title, self.client.stdout()[-2000:]))
        if not ready(self.display, box):
            fail("the window %r took no focus" % title)
        return box

    def keys(self, *keys):
        x(self.display, "xdotool", "key", "--delay", "80", *keys)

    def type(self, text):
        x(self.display, "xdotool", "type", "--delay", "60", text)

    def close(self):
        if self.client:
            self.client.kill()
        self.server.stop()


def needs_root():
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return True
    return False


def case_delete(display, home, work):
    if needs_root():
        return SKIP

    def prepare(root):
        os.makedirs(os.path.join(root, "tree", "inner"))
        os.makedirs(os.path.join(root, "sibling"))
        for path in ("tree/a.txt", "tree/inner/b.txt", "sibling/keep.txt"):
            with open(os.path.join(root, path), "w") as f:
                f.write(path + "\n")
        os.symlink("../sibling", os.path.join(root, "tree", "link"))

    s = Session(display, home, work, prepare)
    try:
        start = len(s.server.log_text())
        # Rows: "..", sibling, tree.
        s.select(2)
        s.keys("Delete")
        box = s.dialog("Confirmation needed")
        shot(display, "delete-question")
        s.keys("Return")
        if not wait_for(lambda: not os.path.lexists(os.path.join(s.root, "tree")), 30):
            shot(display, "delete-failed")
            fail("tree is still there: %s\n%s" % (os.listdir(os.path.join(s.root, "tree")),
                                                   "\n".join(commands_after(s.server, start))))
        del box
        if read_text(os.path.join(s.root, "sibling", "keep.txt")) != "sibling/keep.txt\n":
            fail("the link's target lost its file: %s" % os.listdir(os.path.join(s.root, "sibling")))
        commands = commands_after(s.server, start)
        if "DELE link" not in commands:
            fail("the link was not deleted by name:\n" + "\n".join(commands))
        if any(c.startswith(("CWD", "DELE", "RMD")) and ("sibling" in c or "keep" in c) for c in commands):
            fail("the walk went into the sibling:\n" + "\n".join(commands))
        if not any(c.startswith("RMD") and c.endswith("tree") for c in commands):
            fail("no removal of tree:\n" + "\n".join(commands))
        time.sleep(1)
        shot(display, "delete-done")
    finally:
        s.close()
    return 0


def case_chmod(display, home, work):
    if needs_root():
        return SKIP

    def prepare(root):
        path = os.path.join(root, "file.txt")
        with open(path, "w") as f:
            f.write("mode\n")
        os.chmod(path, 0o644)

    s = Session(display, home, work, prepare)
    try:
        start = len(s.server.log_text())
        # Rows: "..", file.txt.
        s.menu(1, "p")
        s.dialog("Change file attributes")
        # Nine boxes, then the numeric field.
        s.keys(*(["Tab"] * 9))
        s.keys("ctrl+a")
        s.type("640")
        time.sleep(0.3)
        shot(display, "chmod-dialog")
        s.keys("Return")
        path = os.path.join(s.root, "file.txt")
        if not wait_for(lambda: oct(os.stat(path).st_mode & 0o777) == "0o640", 20):
            shot(display, "chmod-failed")
            fail("file.txt has mode %o:\n%s" % (os.stat(path).st_mode & 0o777,
                                               "\n".join(commands_after(s.server, start))))
        if "SITE CHMOD 640 file.txt" not in commands_after(s.server, start):
            fail("no SITE CHMOD in the log:\n" + "\n".join(commands_after(s.server, start)))
    finally:
        s.close()
    return 0


def case_rename(display, home, work):
    if needs_root():
        return SKIP

    def prepare(root):
        os.makedirs(os.path.join(root, "sub"))
        with open(os.path.join(root, "sub", "file.txt"), "w") as f:
            f.write("moved\n")

    s = Session(display, home, work, prepare, "sub")
    try:
        start = len(s.server.log_text())
        # Rows: "..", file.txt.
        s.select(1)
        before = picture(display, s.window)
        s.keys("F2")
        # The name's edit field opens over the row.
        if not settled(display, s.window, before=before):
            fail("F2 opened no edit field")
        s.keys("ctrl+a")
        s.type("../x")
        shot(display, "rename-editing")
        s.keys("Return")
        moved = os.path.join(s.root, "x")
        if not wait_for(lambda: os.path.exists(moved), 20):
            shot(display, "rename-failed")
            fail("no x in the parent: %s\n%s" % (os.listdir(s.root), "\n".join(commands_after(s.server, start))))
        if read_text(moved) != "moved\n" or os.path.exists(os.path.join(s.root, "sub", "file.txt")):
            fail("file.txt was not moved to x")
        commands = commands_after(s.server, start)
        if not any(c.startswith("RNFR") and c.endswith("file.txt") for c in commands) or \
                not any(c.startswith("RNTO") and c.endswith("/x") for c in commands):
            fail("no RNFR/RNTO pair in the log:\n" + "\n".join(commands))
    finally:
        s.close()
    return 0


def case_mkdir(display, home, work):
    if needs_root():
        return SKIP

    def prepare(root):
        with open(os.path.join(root, "present.txt"), "w") as f:
            f.write("x\n")

    s = Session(display, home, work, prepare)
    try:
        start = len(s.server.log_text())
        s.menu(0, "c")
        s.dialog("Create directory")
        shot(display, "mkdir-dialog")
        # The name part of the pre-filled path is selected: typing replaces only it.
        s.type("made by the test")
        s.keys("Return")
        made = os.path.join(s.root, "made by the test")
        if not wait_for(lambda: os.path.isdir(made), 20):
            shot(display, "mkdir-failed")
            fail("no new directory: %s\n%s" % (os.listdir(s.root), "\n".join(commands_after(s.server, start))))
        if not any(c.startswith("MKD") and c.endswith("made by the test") for c in commands_after(s.server, start)):
            fail("no MKD in the log:\n" + "\n".join(commands_after(s.server, start)))
        time.sleep(1)
        shot(display, "mkdir-done")
    finally:
        s.close()
    return 0


def case_copyurl(display, home, work):
    if needs_root():
        return SKIP
    name = "my file #1.txt"

    def prepare(root):
        with open(os.path.join(root, name), "w") as f:
            f.write("url\n")

    s = Session(display, home, work, prepare)
    try:
        s.menu(1, "o")
        segments = [urllib.parse.quote(seg, safe="!$&'()*+,=:@") for seg in (s.root + "/" + name).split("/")[1:]]
        wanted = "ftp://%s@127.0.0.1:%d/%s" % (s.server.name, s.server.port, "/".join(segments))
        text = wait_for(lambda: x(display, "xclip", "-o", "-selection", "clipboard"), 10)
        if text != wanted:
            fail("the clipboard holds %r, not %r" % (text, wanted))
        if s.client.proc.poll() is not None:
            fail("the program ended")
        if s.server.password in text:
            fail("the password is in the URL")
    finally:
        s.close()
    return 0


def case_editremote(display, home, work):
    if needs_root():
        return SKIP

    def prepare(root):
        with open(os.path.join(root, "notes.txt"), "w") as f:
            f.write("first line\n")

    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.join(TESTBED, "fake-editor"), os.path.join(bin_dir, "fake-editor"))
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    no_handlers = os.path.join(work, "no-handlers")
    os.makedirs(no_handlers)
    log = os.path.join(work, "editor.log")
    env = {"PATH": bin_dir + ":/usr/bin:/bin", "TMPDIR": tmp, "XDG_DATA_DIRS": no_handlers,
           "XDG_DATA_HOME": no_handlers, "FAKE_EDITOR_LOG": log,
           # File times have whole seconds: a save in the second the download ended would look unchanged.
           "FAKE_EDITOR_DELAY": "1.5", "FAKE_EDITOR_LINE": "line of the editor"}
    s = Session(display, home, work, prepare, settings=[("Custom file associations", "txt fake-editor")], env=env)
    try:
        start = len(s.server.log_text())
        s.menu(1, "v")
        calls = wait_for(lambda: read_text(log).splitlines(), 30)
        if not calls:
            shot(display, "edit-no-editor")
            fail("fake-editor was not started; stderr:\n" + read_text(s.client.err_path))
        copy = os.path.join(tmp, "wh3temp-1", "notes.txt")
        calls = [json.loads(line) for line in read_text(log).splitlines()]
        if calls != [[copy]]:
            fail("fake-editor got %r, not one call with [%r]" % (calls, copy))
        if not wait_for(lambda: "line of the editor" in read_text(copy), 10):
            fail("the editor's line did not reach the copy")
        # The check timer sees the change and asks.
        s.dialog("File has changed", 40)
        shot(display, "edit-changed")
        s.keys("Return")
        remote = os.path.join(s.root, "notes.txt")
        if not wait_for(lambda: read_text(remote) == "first line\nline of the editor\n", 30):
            shot(display, "edit-not-uploaded")
            fail("the server's file holds %r:\n%s" % (read_text(remote), "\n".join(commands_after(s.server, start))))
        commands = commands_after(s.server, start)
        if "RETR notes.txt" not in commands or "STOR notes.txt" not in commands:
            fail("no download and upload in the log:\n" + "\n".join(commands))
    finally:
        s.close()
    return 0


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    sys.exit(session.run_case(CASE, globals(), WORK, "fileops-"))
