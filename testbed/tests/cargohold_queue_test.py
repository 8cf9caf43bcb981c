#!/usr/bin/python3
"""End to end: the transfer queue of the real cargohold, under a private Xvfb, openbox and HOME, connected by URL
to a writable vsftpd of the test (root only), driven by xdotool at the rows, tabs and controls where the client's
geometry dump (WH_GEOMETRY_DUMP, docs/testbed.md) says they are.

usage: cargohold_queue_test.py CARGOHOLD DRAGSRC WORKDIR CASE [ZUZOZI]

Cases:
  upload   Alt+Down on a file and on an empty folder of the local list: both arrive on the server.
  failed   a file added to the queue from the local list's context menu, deleted, then Ctrl+P: the failed tab
           reads "Failed transfers (1)", the message log names the file, and the failed page, brought to the front
           by its tab, holds the file's one row with the reason "Could not start transfer" (screenshot); nothing
           reached the server.
  drop     two files of another program (the drag stand-in) dropped on the queue list are only queued; Delete
           on the second one's row removes it, and "Process Queue" of the queue's context menu uploads the first.
  manual   Transfer > Manual transfer: an upload of a local file under another name to the current server.
  download type-to-find + Enter on a remote file (the double-click action downloads): it arrives in the empty
           local folder byte-identical.
  downloadall  Ctrl+A in the remote list + Alt+Down on files and a sub-directory with files and a folder inside
           it: the local folder equals the server's tree.
  sftp     the download of one remote file by type-to-find + Enter over SFTP, against OpenSSH's sshd through
           the SFTP helper (after its host key is accepted).
  sftpdrop the same download, limited in speed, with sshd's session processes killed in its middle: the client
           notices, connects anew and resumes its own partial file without a question; the file ends byte-identical.
  sftpstall the same download with sshd's session processes stopped (SIGSTOP) in its middle, so that the
           connection stays open and nothing moves: "Connection timed out" within the time-out (20 s) and 2 s of the
           last byte, then the client connects anew and resumes without a question; the file ends byte-identical.
  ftpkill  a download from vsftpd, limited in speed, whose session child (the process that logs the RETR) is
           killed in its middle: the client resumes with REST at its partial file's size, asks nothing, and the file
           ends byte-identical among the successful transfers.
  ftpkillboth  the same with both of vsftpd's session processes killed.
  readonly a download into a read-only folder: one attempt and no RETR, the failed row and the log give the
           system's reason ("Could not write to local file: Read-only file system").
  ftpes    "ftpes://127.0.0.1" typed into the quick-connect bar, against a vsftpd with TLS forced for the login and
           the data and a self-signed certificate of the test: "Unknown certificate" asks before any login;
           Escape refuses and the tab is not connected, so the next Enter in the bar asks about the certificate
           again (not "Already connected"); OK logs in, lists, and a download arrives byte-identical.
Screenshots are kept in WORKDIR.
"""
import os
import filecmp
import pwd
import random
import secrets
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cargohold_session  # noqa: E402
from cargohold_session import Vsftpd, copy_message_log, fail, type_into_bar  # noqa: E402
from private_display import opens, ready, screenshot, settled, wait_for, window_by_name, x  # noqa: E402

PROGRAM, DRAGSRC, WORK, CASE = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4]
ZUZOZI = sys.argv[5] if len(sys.argv) > 5 else ""
SKIP = 77

# Rows, tabs and controls are found where the client's geometry dump says the toolkit put them
# (cargohold_session.Layout); every step waits for the change it causes.
QUEUED, FAILED, SUCCESSFUL = "Queued files", "Failed transfers", "Successful transfers"
# The failed page's reason for a local file that is gone when its upload starts.
REASON_MISSING = "Could not start transfer"


def click(display, point, button="1"):
    x(display, "xdotool", "mousemove", "--sync", str(point[0]), str(point[1]), "click", button)


def press(display, window, key):
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", "--clearmodifiers", key)


def file_list(remote):
    return lambda layout: layout.pane_list(remote)


def queue_list(title=QUEUED):
    return lambda layout: layout.page(title)


def select_row(display, client, which, name):
    """Clicks the row of name in the list which(layout) finds, once it shows, and waits until that row alone is
    selected and the list has the focus."""
    layout = client.wait_layout(lambda layout: layout.row(which(layout), name) and layout)
    if not layout:
        fail("no row %r; layout:\n%s" % (name, cargohold_session.read_text(client.layout_path)))
    row = layout.row(which(layout), name)
    click(display, row.centre())
    if not client.wait_layout(lambda layout: layout.selected(which(layout)) == [row.texts[0]] and
                              layout.focused_in(which(layout)), 10):
        fail("a click on the row %r did not select it alone: %s" % (name, client.layout().selected(which(layout))))
    return row


def type_to_find(display, client, window, which, prefix, name):
    """Types prefix into the focused list and waits until type-to-find has selected the row of name."""
    for key in prefix:
        press(display, window, key)
    if not client.wait_layout(lambda layout: layout.selected(which(layout)) == [name], 10):
        layout = client.layout()
        fail("typing %r selected %s, not %r" % (prefix, layout.selected(which(layout)), name))


def focus_list(display, client, remote):
    """A click on the ".." row of a file list gives it the focus."""
    select_row(display, client, file_list(remote), "..")


def find_remote(display, client, window, prefix, name):
    """Gives the remote list the focus and selects the row of name by typing prefix."""
    focus_list(display, client, remote=True)
    type_to_find(display, client, window, file_list(True), prefix, name)


def captions(layout):
    return [t.caption for t in layout.tabs]


def queue_drained(client, done=None, timeout=30):
    """Waits until the queued-files page holds no row and its caption no count, every transfer having ended, with
    none failed and (unless done is None) done of them on the successful page; fails otherwise."""
    def drained(layout):
        tabs = captions(layout)
        return (QUEUED in tabs and FAILED in tabs and not layout.rows_of(layout.page(QUEUED)) and
                (done is None or "%s (%d)" % (SUCCESSFUL, done) in tabs))
    if not client.wait_layout(drained, timeout):
        layout = client.layout()
        rows = [r.texts for r in layout.rows_of(layout.page(QUEUED))]
        fail("the queue did not end with %s transfers done and none failed: %s, rows %s" %
             ("its" if done is None else done, captions(layout), rows))


def prepare(home, work):
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, "emptydir"))
    with open(os.path.join(data, "payload.bin"), "wb") as f:
        f.write(os.urandom(300000))
    with open(os.path.join(data, "vanishing.txt"), "w") as f:
        f.write("gone before the queue runs\n")
    settings = os.path.join(home, ".bayhold")
    os.makedirs(settings)
    with open(os.path.join(settings, "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting></Settings></Wharfside3>\n' % data)
    return data


def start(display, home, work, server, name):
    url = "ftp://%s:%s@127.0.0.1:%d" % (server.name, server.password, server.port)
    client = cargohold_session.Client(PROGRAM, WORK, display, home, [url, "--language", "en"], name, layout=True)
    try:
        window = client.main_window()
        if not window:
            fail("no main window")
        if not client.wait_stdout(r"^Directory listing successful"):
            fail("no listing; stdout:\n" + client.stdout())
        x(display, "xdotool", "windowactivate", "--sync", window)
        focus_list(display, client, remote=False)
    except BaseException:
        client.kill()
        raise
    return client, window


def same_file(a, b):
    return os.path.exists(b) and os.path.getsize(a) == os.path.getsize(b) and open(a, "rb").read() == open(
        b, "rb").read()


def stored(server, name):
    return os.path.join(server.home, name)


def case_upload(display, home, work):
    data = prepare(home, work)
    server = Vsftpd(work, writable=True)
    try:
        client, window = start(display, home, work, server, "upload")
        try:
            select_row(display, client, file_list(False), "payload.bin")
            press(display, window, "alt+Down")
            if not wait_for(lambda: same_file(os.path.join(data, "payload.bin"), stored(server, "payload.bin")), 30):
                screenshot(display, os.path.join(WORK, "queue-upload-failed.png"))
                fail("payload.bin did not arrive:\n%s\n%s" % (server.log_text(), client.stdout()))
            select_row(display, client, file_list(False), "emptydir")
            press(display, window, "alt+Down")
            if not wait_for(lambda: os.path.isdir(stored(server, "emptydir")), 30):
                screenshot(display, os.path.join(WORK, "queue-upload-folder-failed.png"))
                fail("the empty folder was not made on the server:\n%s\n%s" % (server.log_text(), client.stdout()))
            queue_drained(client, done=2)
            screenshot(display, os.path.join(WORK, "queue-upload.png"))
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_failed(display, home, work):
    data = prepare(home, work)
    server = Vsftpd(work, writable=True)
    try:
        client, window = start(display, home, work, server, "failed")
        try:
            # The context menu's "Add files to queue" on the selected row.
            row = select_row(display, client, file_list(False), "vanishing.txt")
            if not opens(display, lambda: click(display, row.centre(), "3")):
                fail("no context menu on vanishing.txt")
            x(display, "xdotool", "key", "a")
            # Only queued: the file goes once its row is on the queued-files page.
            if not client.wait_layout(lambda layout: layout.row(layout.page(QUEUED), "vanishing.txt") and
                                      layout.tab(QUEUED).caption == QUEUED + " (1)", 10):
                fail("the context menu's \"Add files to queue\" queued nothing: %s" % client.layout().tabs)
            screenshot(display, os.path.join(WORK, "queue-failed-queued.png"))
            os.remove(os.path.join(data, "vanishing.txt"))
            press(display, window, "ctrl+p")
            if not client.wait_layout(lambda layout: layout.tab(FAILED) and
                                      layout.tab(FAILED).caption == FAILED + " (1)", 30):
                screenshot(display, os.path.join(WORK, "queue-failed-nothing.png"))
                fail("no \"%s (1)\": %s\n%s" % (FAILED, client.layout().tabs, client.stdout()))
            # The queue's engine tells the message log why the upload failed.
            log = wait_for(lambda: "vanishing.txt" in copy_message_log(display, window, client), 30) and \
                copy_message_log(display, window, client)
            if not log:
                screenshot(display, os.path.join(WORK, "queue-failed-nothing.png"))
                fail("the message log says nothing of the missing file:\n" + client.stdout())
            logged = [line for line in log.splitlines() if "vanishing.txt" in line]
            print("logged:", logged)
            # The failed page to the front by its tab: the one file's row, with the reason in its last column.
            click(display, client.layout().tab(FAILED).centre())
            layout = client.wait_layout(lambda layout: layout.tab(FAILED).active and
                                        layout.row(layout.page(FAILED), "vanishing.txt") and layout, 10)
            if not layout:
                fail("the failed page did not come to the front with the file's row: %s" % client.layout().tabs)
            failed = layout.row(layout.page(FAILED), "vanishing.txt")
            print("failed row:", failed.texts)
            screenshot(display, os.path.join(WORK, "queue-failed.png"))
            files = [r for r in layout.rows_of(layout.page(FAILED)) if "/" in r.texts[0]]
            if files != [failed]:
                fail("the failed page lists more than the missing file: %s" % [r.texts for r in files])
            if failed.texts[-1] != REASON_MISSING:
                fail("the failed row gives the reason %r, not %r" % (failed.texts[-1], REASON_MISSING))
            if os.path.exists(stored(server, "vanishing.txt")):
                fail("a file that did not exist reached the server")
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_drop(display, home, work):
    prepare(home, work)
    server = Vsftpd(work, writable=True)
    other = os.path.join(work, "elsewhere")
    os.makedirs(other)
    dropped = []
    for name in ("dropped-one.bin", "dropped-two.bin"):
        dropped.append(os.path.join(other, name))
        with open(dropped[-1], "wb") as f:
            f.write(os.urandom(4000))
    try:
        client, window = start(display, home, work, server, "drop")
        try:
            names = [os.path.basename(p) for p in dropped]
            queue = client.wait_layout(queue_list())
            if not queue:
                fail("no queued-files page: %s" % client.layout().tabs)
            drag = subprocess.run(["/usr/bin/python3", DRAGSRC] + [str(v) for v in queue.centre()] + dropped,
                                  env=display.env(), capture_output=True, text=True, timeout=60)
            if drag.returncode != 0:
                fail("the drop was not accepted (status %d): %s" % (drag.returncode, drag.stderr))
            if not client.wait_layout(lambda layout: all(layout.row(layout.page(QUEUED), n) for n in names), 10):
                screenshot(display, os.path.join(WORK, "queue-drop-failed.png"))
                fail("the dropped files are not both on the queued-files page")
            screenshot(display, os.path.join(WORK, "queue-drop-queued.png"))
            # Only queued: nothing runs until processing is switched on.
            if any(os.path.exists(stored(server, n)) for n in names):
                fail("a dropped file was uploaded before the queue was started")
            # The second file's row selected and Delete: it leaves the queue, the first stays.
            select_row(display, client, queue_list(), names[1])
            press(display, window, "Delete")
            if not client.wait_layout(lambda layout: layout.row(layout.page(QUEUED), names[0]) and
                                      not layout.row(layout.page(QUEUED), names[1]), 10):
                fail("Delete left the queue as it was")
            screenshot(display, os.path.join(WORK, "queue-drop-removed.png"))
            # "Process Queue" of the queue's context menu starts the rest.
            first = client.layout().row(client.layout().page(QUEUED), names[0])
            if not opens(display, lambda: click(display, first.centre(), "3")):
                fail("no context menu in the queue")
            x(display, "xdotool", "key", "p")
            if not wait_for(lambda: same_file(dropped[0], stored(server, names[0])), 30):
                screenshot(display, os.path.join(WORK, "queue-drop-failed.png"))
                fail("%s did not arrive:\n%s\n%s" % (dropped[0], server.log_text(), client.stdout()))
            # Once the queue is empty nothing more can go.
            queue_drained(client, done=1)
            if os.path.exists(stored(server, names[1])):
                fail("the file removed from the queue was uploaded")
            screenshot(display, os.path.join(WORK, "queue-drop.png"))
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def dialog_click(display, client, name, focus=True):
    """Clicks the dialog's control of that name; with focus, waits until the control has the focus."""
    control = client.wait_layout(lambda layout: layout.named(name))
    if not control:
        fail("no control %s" % name)
    click(display, control.centre())
    if focus and not client.wait_layout(lambda layout: layout.focused_in(layout.named(name)), 10):
        fail("a click on %s gave it no focus" % name)


def case_manual(display, home, work):
    data = prepare(home, work)
    server = Vsftpd(work, writable=True)
    try:
        client, window = start(display, home, work, server, "manual")
        try:
            press(display, window, "ctrl+m")
            dialog = wait_for(lambda: window_by_name(display, "Manual transfer"), 15)
            if not dialog:
                fail("no manual transfer dialog")
            if not ready(display, dialog):
                fail("the manual transfer dialog took no focus")
            # An upload of payload.bin under another name, to the current tab's server and remote directory
            # (both filled in), started at once.
            dialog_click(display, client, "ID_UPLOAD")
            dialog_click(display, client, "ID_LOCALFILE")
            x(display, "xdotool", "key", "ctrl+a")
            x(display, "xdotool", "type", "--delay", "20", os.path.join(data, "payload.bin"))
            dialog_click(display, client, "ID_REMOTEFILE")
            x(display, "xdotool", "type", "--delay", "20", "by-hand.bin")
            settled(display, dialog)
            screenshot(display, os.path.join(WORK, "queue-manual-dialog.png"))
            dialog_click(display, client, "wxID_OK", focus=False)
            if not wait_for(lambda: same_file(os.path.join(data, "payload.bin"), stored(server, "by-hand.bin")), 30):
                screenshot(display, os.path.join(WORK, "queue-manual-failed.png"))
                fail("the manual transfer did not arrive:\n%s\n%s" % (server.log_text(), client.stdout()))
            if window_by_name(display, "Manual transfer"):
                fail("the dialog stayed after OK")
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def prepare_download(home, work, settings=()):
    """An empty local folder as the last local directory; settings: more (name, value) settings."""
    local = os.path.join(work, "local")
    os.makedirs(local)
    folder = os.path.join(home, ".bayhold")
    os.makedirs(folder)
    more = "".join('<Setting name="%s">%s</Setting>' % pair for pair in settings)
    with open(os.path.join(folder, "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting>%s</Settings></Wharfside3>\n' % (local, more))
    return local


def fill_server(server, tree):
    """Files of random bytes (path: size) on the server, owned by its user."""
    user = pwd.getpwnam(server.name)
    for path, size in tree.items():
        full = os.path.join(server.home, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(os.urandom(size))
    for root, dirs, files in os.walk(server.home):
        for entry in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(entry, user.pw_uid, user.pw_gid)


def same_tree(a, b):
    """The differences of two folders, recursively and by content ("" when equal)."""
    def walk(cmp, prefix):
        found = ["%s%s only in %s" % (prefix, n, cmp.left) for n in cmp.left_only]
        found += ["%s%s only in %s" % (prefix, n, cmp.right) for n in cmp.right_only]
        found += [prefix + n for n in cmp.common_funny]
        _, mismatch, errors = filecmp.cmpfiles(cmp.left, cmp.right, cmp.common_files, shallow=False)
        found += [prefix + n + " differs" for n in mismatch + errors]
        for name, sub in cmp.subdirs.items():
            found += walk(sub, prefix + name + "/")
        return found
    return "\n".join(walk(filecmp.dircmp(a, b), ""))


def case_download(display, home, work):
    local = prepare_download(home, work)
    server = Vsftpd(work, writable=True)
    try:
        fill_server(server, {"remote-payload.bin": 700000})
        client, window = start(display, home, work, server, "download")
        try:
            # Remote rows: "..", folder-of-the-test, readme-of-the-test.txt, remote-payload.bin.
            find_remote(display, client, window, "rem", "remote-payload.bin")
            press(display, window, "Return")
            source = stored(server, "remote-payload.bin")
            if not wait_for(lambda: same_file(source, os.path.join(local, "remote-payload.bin")), 30):
                screenshot(display, os.path.join(WORK, "queue-download-failed.png"))
                fail("remote-payload.bin did not arrive: %s\n%s\n%s" %
                     (os.listdir(local), server.log_text()[-3000:], client.stdout()[-3000:]))
            queue_drained(client, done=1)
            screenshot(display, os.path.join(WORK, "queue-download.png"))
            if sorted(os.listdir(local)) != ["remote-payload.bin"]:
                fail("more than the one file came down: %s" % os.listdir(local))
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_downloadall(display, home, work):
    local = prepare_download(home, work)
    server = Vsftpd(work, writable=True)
    try:
        fill_server(server, {"alpha.bin": 120000, "empty.txt": 0, "sub/one.bin": 5000, "sub/two.txt": 17,
                             "sub/deeper/three.bin": 64000})
        client, window = start(display, home, work, server, "downloadall")
        try:
            focus_list(display, client, remote=True)
            press(display, window, "ctrl+a")
            # Every row but "..".
            everything = ["alpha.bin", "empty.txt", "folder-of-the-test", "readme-of-the-test.txt", "sub"]
            if not client.wait_layout(lambda layout: sorted(layout.selected(file_list(True)(layout))) == everything,
                                      10):
                layout = client.layout()
                fail("Ctrl+A selected %s" % layout.selected(layout.pane_list(True)))
            screenshot(display, os.path.join(WORK, "queue-downloadall-selected.png"))
            press(display, window, "alt+Down")
            if not wait_for(lambda: not same_tree(server.home, local), 60):
                screenshot(display, os.path.join(WORK, "queue-downloadall-failed.png"))
                fail("the local folder differs from the server's tree:\n%s\n%s\n%s" %
                     (same_tree(server.home, local), server.log_text()[-3000:], client.stdout()[-3000:]))
            queue_drained(client)
            screenshot(display, os.path.join(WORK, "queue-downloadall.png"))
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


class SftpSession:
    """A user of the test's own with one remote file, OpenSSH's sshd on 127.0.0.1 and the client connected to it
    over SFTP with the host key accepted, the file's row found in the remote list. settings: more settings of
    the client, as (name, value)."""

    def __init__(self, display, home, work, case, name, size, settings=()):
        sys.path.insert(0, os.path.join(HERE, "..", "engine-cli", "tests"))
        from engine_cli_sftp_test import Sshd, keygen  # noqa: E402

        self.display = display
        self.local = prepare_download(home, work, settings)
        self.user = "whsq%05d" % random.randint(0, 99999)
        password = "pw" + secrets.token_hex(8)
        user_home = os.path.join(work, "userhome")
        os.makedirs(user_home)
        self.payload = os.path.join(user_home, name)
        with open(self.payload, "wb") as f:
            f.write(os.urandom(size))
        subprocess.run(["/usr/sbin/useradd", "-M", "-d", user_home, "-s", "/bin/sh", self.user], check=True)
        self.sshd = None
        self.client = None
        try:
            subprocess.run(["/usr/sbin/chpasswd"], input="%s:%s\n" % (self.user, password), text=True, check=True)
            user = pwd.getpwnam(self.user)
            for path in (user_home, self.payload):
                os.chown(path, user.pw_uid, user.pw_gid)
            host_key = os.path.join(work, "host_key")
            keygen(host_key)
            authorized = os.path.join(work, "authorized_keys")
            open(authorized, "w").close()
            self.sshd = Sshd(work, host_key, authorized)
            url = "sftp://%s:%s@127.0.0.1:%d" % (self.user, password, self.sshd.port)
            self.client = cargohold_session.Client(PROGRAM, WORK, display, home, [url, "--language", "en"], case,
                                                   {"WH_ZUZOZI": ZUZOZI}, layout=True)
            self.window = self.client.main_window()
            if not self.window:
                fail("no main window")
            box = wait_for(lambda: window_by_name(display, "Unknown host key"), 30)
            if not box:
                fail("no host-key question; stdout:\n" + self.client.stdout())
            for _ in range(20):
                x(display, "xdotool", "windowactivate", "--sync", box)
                x(display, "xdotool", "key", "--clearmodifiers", "Return")
                if wait_for(lambda: not window_by_name(display, "Unknown host key"), 1):
                    break
            if not self.client.wait_stdout(r"^Directory listing successful", 60):
                fail("no listing:\n" + self.client.stdout())
            # Remote rows: "..", the file.
            x(display, "xdotool", "windowactivate", "--sync", self.window)
            focus_list(display, self.client, remote=True)
            type_to_find(display, self.client, self.window, file_list(True), name[:3], name)
        except BaseException:
            self.close()
            raise

    def arrived(self):
        return same_file(self.payload, os.path.join(self.local, os.path.basename(self.payload)))

    def session_processes(self):
        """The processes sshd runs for the connection: every descendant of the listening one."""
        return self.sshd.sessions()

    def received(self):
        """The size of the largest file in the local folder: a download that does not resume is written beside
        the target until it is complete."""
        sizes = []
        for entry in os.listdir(self.local):
            try:
                sizes.append(os.path.getsize(os.path.join(self.local, entry)))
            except OSError:
                pass
        return max(sizes, default=0)

    def close(self):
        if self.client:
            self.client.kill()
        if self.sshd:
            self.sshd.stop()
        subprocess.run(["/usr/sbin/userdel", self.user], stderr=subprocess.DEVNULL)


def sftp_available():
    if not ZUZOZI or not os.path.exists("/usr/sbin/sshd"):
        print("SKIP: no SFTP helper or no sshd")
        return False
    return True


def case_sftp(display, home, work):
    if not sftp_available():
        return SKIP
    session = SftpSession(display, home, work, "sftp", "sftp-payload.bin", 400000)
    try:
        press(display, session.window, "Return")
        if not wait_for(session.arrived, 60):
            screenshot(display, os.path.join(WORK, "queue-sftp-failed.png"))
            fail("sftp-payload.bin did not arrive: %s\n%s" % (os.listdir(session.local),
                                                               session.client.stdout()[-3000:]))
        queue_drained(session.client, done=1)
        screenshot(display, os.path.join(WORK, "queue-sftp.png"))
        if session.client.close(session.window) != 0:
            fail("exit status after closing")
    finally:
        session.close()
    return 0


def limited_download(display, home, work, case, name, size):
    """An SftpSession whose download runs at 1000 KiB/s, for seconds, so that the connection can be broken in its
    middle; started, and a quarter in. Gives the session and the log file of its engines."""
    log = os.path.join(work, case + ".log")
    session = SftpSession(display, home, work, case, name, size,
                          [("Enable speed limits", "1"), ("Speedlimit inbound", "1000"), ("Reconnect delay", "1"),
                           ("Logging file", log)])
    try:
        press(display, session.window, "Return")
        if not wait_for(lambda: session.received() >= size // 4, 30):
            fail("the download did not start: %s\n%s" % (os.listdir(session.local), session.client.stdout()[-3000:]))
    except BaseException:
        session.close()
        raise
    return session, log


def asked_or_arrived(session):
    """Waits until the file has arrived; True when the client asked about its own partial file instead."""
    asked = []

    def done():
        if window_by_name(session.display, "Target file already exists"):
            asked.append(True)
            return True
        return session.arrived()
    wait_for(done, 60)
    return bool(asked)


def case_sftpdrop(display, home, work):
    if not sftp_available():
        return SKIP
    size = 6 * 1024 * 1024
    session, log = limited_download(display, home, work, "sftpdrop", "dropped-payload.bin", size)
    try:
        target = os.path.join(session.local, "dropped-payload.bin")
        received = session.received
        killed = session.session_processes()
        if not killed:
            fail("no session process of sshd")
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        at_kill = received()
        if at_kill >= size:
            fail("the download ended before the connection was killed")
        print("killed sshd's session processes %s at %d of %d bytes" % (killed, at_kill, size))
        asked = asked_or_arrived(session)
        screenshot(display, os.path.join(WORK, "queue-sftpdrop.png"))
        # The queue's engines log to the message log and the log file, not to standard output.
        out = open(log, errors="replace").read() if os.path.exists(log) else ""
        if asked:
            fail("the client asked about its own partial file:\n" + out[-3000:])
        if not session.arrived():
            fail("the file is not complete: %s\n%s" % (os.path.getsize(target), out[-4000:]))
        if "Disconnected from server" not in out or out.count("Connected to 127.0.0.1") < 2:
            fail("no reconnect after the connection was lost:\n" + out[-4000:])
        if "Command: reget " not in out:
            fail("the retry did not resume the partial file:\n" + out[-4000:])
        if sorted(os.listdir(session.local)) != ["dropped-payload.bin"]:
            fail("more than the one file in the local folder: %s" % os.listdir(session.local))
        if session.client.close(session.window) != 0:
            fail("exit status after closing")
    finally:
        session.close()
    return 0


def case_sftpstall(display, home, work):
    if not sftp_available():
        return SKIP
    size = 6 * 1024 * 1024
    timeout = 20  # the client's own time-out
    session, log = limited_download(display, home, work, "sftpstall", "stalled-payload.bin", size)
    stopped = []
    try:
        received = session.received

        def logged(text):
            return os.path.exists(log) and text in open(log, errors="replace").read()
        stopped = session.session_processes()
        if not stopped:
            fail("no session process of sshd")
        for pid in stopped:
            os.kill(pid, signal.SIGSTOP)
        # What was on its way still arrives; the clock runs from the last byte.
        last_size, last_growth = received(), time.monotonic()
        while not logged("Connection timed out") and time.monotonic() - last_growth < timeout + 30:
            if received() != last_size:
                last_size, last_growth = received(), time.monotonic()
            time.sleep(0.05)
        timed_out = time.monotonic()
        print("stopped sshd's session processes %s; last byte at %d of %d bytes; \"Connection timed out\" %.1f s "
              "after it" % (stopped, last_size, size, timed_out - last_growth))
        if not logged("Connection timed out"):
            screenshot(display, os.path.join(WORK, "queue-sftpstall-failed.png"))
            fail("no time-out %d s after the last byte:\n%s" % (timeout + 30, open(log, errors="replace").read()[-3000:]))
        if timed_out - last_growth > timeout + 2:
            fail("the time-out came %.1f s after the last byte" % (timed_out - last_growth))
        screenshot(display, os.path.join(WORK, "queue-sftpstall-timedout.png"))
        asked = asked_or_arrived(session)
        queue_drained(session.client, done=1)
        screenshot(display, os.path.join(WORK, "queue-sftpstall.png"))
        out = open(log, errors="replace").read() if os.path.exists(log) else ""
        # The engines' log of the run is kept beside the screenshots.
        with open(os.path.join(WORK, "queue-sftpstall.log"), "w") as f:
            f.write(out)
        if asked:
            fail("the client asked about its own partial file:\n" + out[-3000:])
        if not session.arrived():
            fail("the file is not complete:\n" + out[-4000:])
        if "Command: reget " not in out or out.count("Connected to 127.0.0.1") < 2:
            fail("no reconnect that resumed the partial file:\n" + out[-4000:])
        if sorted(os.listdir(session.local)) != ["stalled-payload.bin"]:
            fail("more than the one file in the local folder: %s" % os.listdir(session.local))
        if session.client.close(session.window) != 0:
            fail("exit status after closing")
    finally:
        for pid in stopped:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        session.close()
    return 0


def vsftpd_pid_of(server, command):
    """The pid of the vsftpd process that logged the FTP command (its session child), or None."""
    found = None
    for line in server.log_text().splitlines():
        if 'FTP command: Client "127.0.0.1", "%s"' % command in line and "[pid " in line:
            found = int(line.split("[pid ", 1)[1].split("]", 1)[0])
    return found


def parent_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def kill_download(display, home, work, name, both):
    """A download from vsftpd, limited in speed, whose session is killed in its middle: only the session child
    that logs the RETR ("500 OOPS: child died" from its privileged parent, which then closes the connection), or
    both processes. The client must resume its own partial file with REST at the partial size, without a
    question, and the file must end byte-identical, counted once among the successful transfers."""
    size = 12 * 1024 * 1024
    log = os.path.join(work, name + ".log")
    # 1500 KiB/s: the download runs for seconds, so the session is killed in its middle.
    local = prepare_download(home, work, [("Enable speed limits", "1"), ("Speedlimit inbound", "1500"),
                                          ("Reconnect delay", "1"), ("Logging file", log)])
    server = Vsftpd(work, writable=True)
    payload = "killed-payload.bin"
    try:
        fill_server(server, {payload: size})
        source = stored(server, payload)
        target = os.path.join(local, payload)
        client, window = start(display, home, work, server, name)
        try:
            find_remote(display, client, window, "kil", payload)

            def received():
                # A download that does not resume is written beside the target until it is complete.
                sizes = []
                for entry in os.listdir(local):
                    try:
                        sizes.append(os.path.getsize(os.path.join(local, entry)))
                    except OSError:
                        pass
                return max(sizes, default=0)
            press(display, window, "Return")
            if not wait_for(lambda: received() >= size // 4, 30):
                fail("the download did not start: %s\n%s" % (os.listdir(local), server.log_text()[-3000:]))
            child = vsftpd_pid_of(server, "RETR " + payload)
            if not child:
                fail("no session of vsftpd logged the RETR:\n" + server.log_text()[-3000:])
            killed = [parent_of(child), child] if both else [child]
            logged_before = len(server.log_text())
            for pid in killed:
                os.kill(pid, signal.SIGKILL)
            at_kill = received()
            if at_kill >= size:
                fail("the download ended before the session was killed")
            print("killed vsftpd's %s %s at %d of %d bytes" %
                  ("session processes" if both else "session child", killed, at_kill, size))

            # Until the file is complete: no question may come, and the sizes the partial file had are kept,
            # so that the REST of the retry can be compared with what lay on disk.
            sizes, asked = set(), []

            def done():
                if window_by_name(display, "Target file already exists"):
                    asked.append(True)
                    return True
                sizes.add(received())
                return same_file(source, target)
            wait_for(done, 90)
            screenshot(display, os.path.join(WORK, "queue-%s.png" % name))
            out = open(log, errors="replace").read() if os.path.exists(log) else ""
            if asked:
                fail("the client asked about its own partial file:\n" + out[-3000:])
            if not same_file(source, target):
                fail("the file is not complete: %s\n%s" % (received(), out[-4000:]))
            after = server.log_text()[logged_before:]
            rests = [int(line.rsplit('"REST ', 1)[1].split('"')[0]) for line in after.splitlines()
                     if '"REST ' in line]
            print("REST after the kill:", rests, "; the partial file had that size on disk:", bool(rests) and rests[0] in sizes)
            if not rests or rests[0] < at_kill or rests[0] not in sizes:
                fail("the retry did not resume at the partial file's size (%d at the kill): REST %s\n%s" %
                     (at_kill, rests, after[-3000:]))
            queue_drained(client, done=1)
            if sorted(os.listdir(local)) != [payload]:
                fail("more than the one file in the local folder: %s" % os.listdir(local))
            lines = copy_message_log(display, window, client)
            print("message log:\n" + lines)
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_readonly(display, home, work):
    """A download into a read-only folder (a read-only tmpfs, which refuses root too) fails at once: one attempt,
    no RETR, and the system's reason in the failed row and the log."""
    log = os.path.join(work, "readonly.log")
    local = prepare_download(home, work, [("Logging file", log)])
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", local]).returncode != 0:
        print("SKIP: no read-only tmpfs can be mounted here")
        return SKIP
    server = Vsftpd(work, writable=True)
    try:
        fill_server(server, {"unwritable.bin": 50000})
        client, window = start(display, home, work, server, "readonly")
        try:
            find_remote(display, client, window, "unw", "unwritable.bin")
            press(display, window, "Return")
            if not client.wait_layout(lambda layout: layout.tab(FAILED) and
                                      layout.tab(FAILED).caption == FAILED + " (1)", 30):
                screenshot(display, os.path.join(WORK, "queue-readonly-failed.png"))
                fail("no \"%s (1)\": %s" % (FAILED, client.layout().tabs))
            click(display, client.layout().tab(FAILED).centre())
            layout = client.wait_layout(lambda layout: layout.tab(FAILED).active and
                                        layout.row(layout.page(FAILED), "unwritable.bin") and layout, 10)
            if not layout:
                fail("the failed page did not come to the front with the file's row")
            row = layout.row(layout.page(FAILED), "unwritable.bin")
            print("failed row:", row.texts)
            screenshot(display, os.path.join(WORK, "queue-readonly.png"))
            reason = os.strerror(30)  # EROFS
            if row.texts[-1] != "Could not write to local file: " + reason:
                fail("the failed row gives the reason %r" % row.texts[-1])
            out = open(log, errors="replace").read()
            opened = [line for line in out.splitlines() if "Failed to open" in line]
            print("logged:", opened)
            if len(opened) != 1 or not opened[0].endswith("for writing: " + reason):
                fail("the log does not give the system's reason once:\n" + out[-3000:])
            if out.count("Starting download of") != 1:
                fail("the download was tried more than once:\n" + out[-3000:])
            if '"RETR ' in server.log_text():
                fail("a RETR went out for a file that cannot be written:\n" + server.log_text()[-3000:])
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
        subprocess.run(["umount", local])
    return 0


def case_ftpkill(display, home, work):
    return kill_download(display, home, work, "ftpkill", both=False)


def case_ftpkillboth(display, home, work):
    return kill_download(display, home, work, "ftpkillboth", both=True)


def self_signed(work):
    cert, key = os.path.join(work, "server.pem"), os.path.join(work, "server.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1/O=Queue test",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return cert, key


def answer_box(display, title, key):
    """Types the key into the box with the title until it is gone."""
    for _ in range(20):
        box = window_by_name(display, title)
        if not box:
            return
        x(display, "xdotool", "windowactivate", "--sync", box)
        x(display, "xdotool", "key", "--clearmodifiers", key)
        if wait_for(lambda: not window_by_name(display, title), 1):
            return
    fail("the box %r did not go" % title)


def case_ftpes(display, home, work):
    local = prepare_download(home, work)
    cert, key = self_signed(work)
    server = Vsftpd(work, writable=True, extra=[
        "ssl_enable=YES", "force_local_logins_ssl=YES", "force_local_data_ssl=YES", "require_ssl_reuse=YES",
        "rsa_cert_file=" + cert, "rsa_private_key_file=" + key])
    try:
        fill_server(server, {"secure-payload.bin": 1 << 20})
        client = cargohold_session.Client(PROGRAM, WORK, display, home, ["--language", "en"], "ftpes", layout=True)
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            type_into_bar(display, window, "ftpes://127.0.0.1", server.name, server.password, str(server.port))
            box = wait_for(lambda: window_by_name(display, "Unknown certificate"), 30)
            if not box:
                screenshot(display, os.path.join(WORK, "queue-ftpes-failed.png"))
                fail("no certificate question; stdout:\n" + client.stdout()[-3000:])
            settled(display, box)
            screenshot(display, os.path.join(WORK, "queue-ftpes-certificate.png"))
            if '", "USER' in server.log_text():
                fail("a login went out before the certificate was accepted:\n" + server.log_text()[-3000:])
            answer_box(display, "Unknown certificate", "Escape")
            if not client.wait_stdout(r"^The server's certificate was not accepted"):
                fail("no refusal after Escape; stdout:\n" + client.stdout()[-3000:])
            if '", "USER' in server.log_text():
                fail("a login went out after the certificate was refused:\n" + server.log_text()[-3000:])

            # The refused connect left no connection behind: the bar's Enter asks about the certificate again.
            x(display, "xdotool", "windowactivate", "--sync", window)
            focus_list(display, client, remote=False)
            press(display, window, "F6")
            if not client.wait_layout(lambda layout: layout.focused_in(layout.named("ID_QUICKCONNECTBAR")), 10):
                fail("F6 from the local list did not go to the quick-connect bar")
            press(display, window, "Return")
            if not wait_for(lambda: window_by_name(display, "Unknown certificate")
                            or window_by_name(display, "Already connected"), 30):
                screenshot(display, os.path.join(WORK, "queue-ftpes-second-failed.png"))
                fail("no question on the second connect; stdout:\n" + client.stdout()[-3000:])
            if window_by_name(display, "Already connected"):
                screenshot(display, os.path.join(WORK, "queue-ftpes-already-connected.png"))
                fail('"Already connected" asked after a refused connect')
            answer_box(display, "Unknown certificate", "Return")
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing after the certificate was accepted; stdout:\n" + client.stdout()[-3000:])
            log = server.log_text()
            if '"PROT P"' not in log or "OK LOGIN" not in log:
                fail("vsftpd saw no PROT P or login:\n" + log[-3000:])
            find_remote(display, client, window, "sec", "secure-payload.bin")
            press(display, window, "Return")
            source = stored(server, "secure-payload.bin")
            if not wait_for(lambda: same_file(source, os.path.join(local, "secure-payload.bin")), 30):
                screenshot(display, os.path.join(WORK, "queue-ftpes-download-failed.png"))
                fail("secure-payload.bin did not arrive: %s\n%s\n%s" %
                     (os.listdir(local), server.log_text()[-3000:], client.stdout()[-3000:]))
            if "OK DOWNLOAD" not in server.log_text():
                fail("vsftpd logged no download:\n" + server.log_text()[-3000:])
            queue_drained(client, done=1)
            screenshot(display, os.path.join(WORK, "queue-ftpes-download.png"))
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def main():
    os.makedirs(WORK, exist_ok=True)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "import", "xclip"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            return SKIP
    if not os.path.exists("/usr/sbin/vsftpd"):
        print("SKIP: no vsftpd")
        return SKIP
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    return cargohold_session.run_case(CASE, globals(), WORK, "queue-")


if __name__ == "__main__":
    sys.exit(main())
