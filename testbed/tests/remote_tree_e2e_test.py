#!/usr/bin/python3
"""End to end: the remote directory tree of the real cargohold and its recursive walks, under a private Xvfb and
HOME, against a vsftpd of the test whose users are kept in their home (root only).

usage: remote_tree_e2e_test.py CARGOHOLD WORKDIR CASE

tree: connected by URL with the path /a/b, the remote tree (shown from the View menu) holds "/" > a > b with b
  selected; a click on a selects it, which the tab lists (vsftpd's protocol log shows it).
deep: connected twelve levels deep with the tree hidden, the tree shown later from the View menu scrolls to its
  selected directory (the selection's fill is in the tree's area of the screenshot).
download: the folder pub, chosen in the remote list by type-to-find and downloaded with Alt+Down, is walked:
  its empty sub-folder is made on disk at once (the local list shows pub), its files (a.txt, sub/b.txt) go to the
  transfer queue (the screenshot shows them), and pub's link to the sibling folder is listed to learn its kind
  but never entered (no command of the server's log reaches below it); the queue then downloads both files,
  which land on disk byte-identical to the server's, and nothing of the sibling reaches the local side.

The commands of the tree (a vsftpd with writes allowed), each checked on the server's disk and in its protocol log:
menudownload: "Download" from the context menu of the folder pub downloads it into pub below the local directory
  (the same tree as on the server, compared like diff -r).
menudelete: "Delete" and Yes on the folder pub, which holds a link to the sibling folder, removes pub; the sibling
  and its files stay, and no command of the walk reaches into the sibling.
rename: F2 on the folder pub, a new name and Return rename it on the server (RNFR pub, RNTO renamed).
mkdir: "Create directory" from the context menu of pub shows "/pub/New directory" with only the new name selected;
  typing a name makes that directory inside pub.
drop: a local file dragged from the local list onto the tree's folder pub is uploaded into pub.
chmod: "File permissions..." on pub, 640 typed into the numeric field and Return: the server's pub is 640
  (stat), sent as one SITE CHMOD of pub.
url: "Copy URL to clipboard" on the folder "my folder#1" puts its URL on the clipboard (read with xclip while the
  program runs), with the blank and the "#" percent-encoded.
"""
import filecmp
import os
import pwd
import re
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cargohold_session as session  # noqa: E402
from private_display import picture, ready, screenshot, settled, wait_for, window_by_name, x  # noqa: E402

PROGRAM, WORK, CASE = sys.argv[1:4]
SKIP = 77
fail = session.fail

# Users see their home as "/": the tree's root item is then "/".
# The remote list's first row below the bars above the panes, whose area has a fixed height (measured on the
# screenshots, as in the local pane's test).
PANES_HEIGHT = 577
ROW0_Y = 81
# The label of the tree's item a, from the middle of the client area's top (measured on the screenshots).
TREE_A = (77, 190)


def make_tree(server, paths, files=(), links=()):
    """Directories and files below the server's home, owned by its user; links: (name, target) pairs."""
    user = pwd.getpwnam(server.name)
    for path in paths:
        os.makedirs(os.path.join(server.home, path), exist_ok=True)
    for path, text in files:
        with open(os.path.join(server.home, path), "w") as f:
            f.write(text)
    for name, target in links:
        os.symlink(target, os.path.join(server.home, name))
    for root, dirs, names in os.walk(server.home):
        for name in dirs + names:
            os.lchown(os.path.join(root, name), user.pw_uid, user.pw_gid)


def start_client(display, home, work, server, path, name):
    url = "ftp://%s:%s@127.0.0.1:%d%s" % (server.name, server.password, server.port, path)
    client = session.Client(PROGRAM, work, display, home, [url, "--language", "en"], name)
    window = client.main_window()
    if not window:
        client.kill()
        fail("no main window")
    if not client.wait_stdout(r"^Directory listing successful"):
        client.kill()
        fail("no listing; stdout:\n" + client.stdout())
    return client, window


def key(display, window, *keys):
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", "--delay", "150", *keys)


def show_tree(display, window):
    """View menu, "Remote directory tree"; returns once the pane with the tree is drawn."""
    before = picture(display, window)
    session.menu_entry(display, window, "v", "e")
    if not settled(display, window, before=before):
        fail("the View menu's remote tree entry changed nothing")


def protocol_lines(server):
    return server.log_text().splitlines()[server.skip_lines:]


def case_tree(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = session.Vsftpd(work, chroot=True)
    try:
        make_tree(server, ["a/b/deeper", "a/other", "zeta"], [("a/b/file.txt", "in b\n")])
        client, window = start_client(display, home, work, server, "/a/b", "tree")
        try:
            # View menu, "Remote directory tree".
            show_tree(display, window)
            shot = os.path.join(WORK, "remote-tree.png")
            screenshot(display, shot)
            listed = len([line for line in protocol_lines(server) if '"LIST' in line or '"MLSD' in line])

            # A click on a (the second row of the tree, at the top of the remote pane) selects it, and the tab
            # lists /a. The point is measured on the screenshot: the window's default size is the same each run.
            left, top, width = client_area(display, window)
            x(display, "xdotool", "mousemove", str(left + width // 2 + TREE_A[0]), str(top + TREE_A[1]),
              "sleep", "0.3", "click", "1")
            def listed_a():
                lines = protocol_lines(server)
                text = "\n".join(lines)
                return re.search(r'"CWD /a"', text) and \
                    len([line for line in lines if '"LIST' in line or '"MLSD' in line]) > listed
            if not wait_for(listed_a, 15):
                screenshot(display, os.path.join(WORK, "remote-tree-click-failed.png"))
                fail("a click on a in the tree did not list /a:\n" + "\n".join(protocol_lines(server)[-30:]))
            time.sleep(1.0)
            screenshot(display, os.path.join(WORK, "remote-tree-after-click.png"))
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


# The selection's fill in the tree (the theme's highlight), and the tree's rows below the top of the panes area.
SELECTION = "(53,132,228)"
TREE_ROWS = (50, 220)


def selection_pixels(display, window, shot):
    """How many pixels of the remote tree's area in the screenshot have the selection's fill."""
    left, top, width = client_area(display, window)
    bars = max(0, window_height(display, window) - PANES_HEIGHT)
    crop = "%dx%d+%d+%d" % (width // 2 - 20, TREE_ROWS[1] - TREE_ROWS[0], left + width // 2 + 10,
                            top + bars + TREE_ROWS[0])
    text = x(display, "convert", shot, "-crop", crop, "-depth", "8", "txt:-")
    return text.count(": " + SELECTION + " ")


def case_deep(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = session.Vsftpd(work, chroot=True)
    try:
        deep = "/".join("d%02d" % level for level in range(1, 13))
        make_tree(server, [deep], [(deep + "/file.txt", "deep\n")])
        client, window = start_client(display, home, work, server, "/" + deep, "deep")
        try:
            # The tree, hidden while the tab listed the deep directory, is shown from the View menu: its selection
            # lies twelve rows down, below the rows the pane shows, and must be scrolled to.
            show_tree(display, window)
            shot = os.path.join(WORK, "remote-tree-deep.png")
            screenshot(display, shot)
            if selection_pixels(display, window, shot) < 20:
                fail("the tree shown from the View menu does not show its selected directory (see %s)" % shot)
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def write_settings(home, local_dir):
    settings = os.path.join(home, ".bayhold")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting></Settings></Wharfside3>\n' % local_dir)


def case_download(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    local = os.path.join(work, "down")
    os.makedirs(local)
    write_settings(home, local)
    server = session.Vsftpd(work, chroot=True)
    try:
        for name in os.listdir(server.home):
            path = os.path.join(server.home, name)
            if os.path.isdir(path):
                os.rmdir(path)
            else:
                os.remove(path)
        make_tree(server, ["pub/sub", "pub/empty", "sibling/deeper"],
                  [("pub/a.txt", "file a\n"), ("pub/sub/b.txt", "file b\n"), ("sibling/secret.txt", "not for the walk\n"),
                   ("sibling/deeper/x.txt", "nor this\n")],
                  [("pub/tosib", "../sibling")])
        client, window = start_client(display, home, work, server, "", "download")
        try:
            settled(display, window)
            # Rows: "..", pub, sibling. A click on ".." gives the list the focus; type-to-find selects pub.
            left, top, width = client_area(display, window)
            bars = max(0, window_height(display, window) - PANES_HEIGHT)
            x(display, "xdotool", "mousemove", str(left + width // 2 + 40), str(top + bars + ROW0_Y), "sleep", "0.3",
              "click", "1")
            time.sleep(0.4)
            key(display, window, "p", "u", "b")
            time.sleep(0.4)
            key(display, window, "alt+Down")
            empty = os.path.join(local, "pub", "empty")

            def walked():
                text = "\n".join(protocol_lines(server))
                return os.path.isdir(empty) and '"CWD tosib"' in text and '"CWD sub"' in text
            if not wait_for(walked, 60):
                screenshot(display, os.path.join(WORK, "remote-download-failed.png"))
                fail("the folder was not walked: %s\n%s" % (sorted(walk(local)),
                                                          "\n".join(protocol_lines(server)[-40:])))
            # The queue runs what the walk gave it: both files land on disk as the server holds them.
            wanted = {os.path.join("pub", "a.txt"): "file a\n", os.path.join("pub", "sub", "b.txt"): "file b\n"}

            def arrived():
                for path, text in wanted.items():
                    try:
                        with open(os.path.join(local, path), "rb") as f:
                            if f.read() != text.encode():
                                return False
                    except OSError:
                        return False
                return True
            if not wait_for(arrived, 90):
                screenshot(display, os.path.join(WORK, "remote-download-failed.png"))
                fail("the queued files did not arrive: %s\nstdout:\n%s\n%s" % (
                    sorted(walk(local)), client.stdout()[-3000:], "\n".join(protocol_lines(server)[-40:])))
            time.sleep(2.0)
            screenshot(display, os.path.join(WORK, "remote-download.png"))
            got = sorted(walk(local))
            if any(path.startswith(os.path.join("pub", "tosib")) for path in got):
                fail("something of the sibling reached the local side: %s" % got)
            if any("secret" in path or "deeper" in path or "x.txt" in path or "tosib" in path for path in got):
                fail("the walk left pub through its link: %s" % got)
            commands = [line for line in protocol_lines(server) if "FTP command" in line]
            below = [line for line in commands if "deeper" in line or "secret" in line or "sibling" in line
                     or "x.txt" in line]
            if below:
                fail("the sibling's contents were asked for: %s" % below)
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


# ---- The tree's commands

# The tree's rows, measured on the screenshots from the middle of the client area's top: the first row's middle
# and the pitch, and the label's left for each depth.
TREE_ROW0_Y = 167
TREE_PITCH = 23
TREE_LABEL_X = (62, 88)


def tree_point(display, window, row, depth=1):
    left, top, width = client_area(display, window)
    return left + width // 2 + TREE_LABEL_X[depth], top + TREE_ROW0_Y + row * TREE_PITCH


def click_at(display, point, button="1"):
    x(display, "xdotool", "mousemove", str(point[0]), str(point[1]), "sleep", "0.3", "click", button)
    time.sleep(0.5)


def answer_box(display, title, keys=None, select_all=False):
    """Waits for a box of that title, types keys into it and presses Return; the box must close."""
    box = wait_for(lambda: window_by_name(display, title), 10)
    if not box:
        fail("no %r box" % title)
    if not ready(display, box):
        fail("the %r box took no focus" % title)
    if select_all:
        x(display, "xdotool", "key", "ctrl+a")
    if keys:
        x(display, "xdotool", "type", "--delay", "60", keys)
    x(display, "xdotool", "key", "Return")
    if not wait_for(lambda: not window_by_name(display, title), 10):
        fail("the %r box stayed" % title)


class TreeSession:
    """A writable vsftpd whose user's home holds only what the case makes, the client connected to its root
    with the remote tree shown and "/" expanded, and an empty local directory."""

    def __init__(self, display, home, work, name, paths, files=(), links=()):
        self.display = display
        self.local = os.path.join(work, "local")
        os.makedirs(self.local)
        write_settings(home, self.local)
        self.server = session.Vsftpd(work, writable=True, chroot=True)
        self.client = None
        try:
            for entry in os.listdir(self.server.home):
                path = os.path.join(self.server.home, entry)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
            make_tree(self.server, paths, files, links)
            self.client, self.window = start_client(display, home, work, self.server, "", name)
            show_tree(display, self.window)
            # A click on "/" and Right open the root; its listing is cached, so its folders show.
            click_at(display, tree_point(display, self.window, 0, 0))
            key(display, self.window, "Right")
            settled(display, self.window)
            screenshot(display, os.path.join(WORK, name + "-tree.png"))
        except BaseException:
            self.close()
            raise

    def menu(self, row, entry_key):
        """The context menu of a folder of the tree, and one of its entries by its mnemonic."""
        # The menu is a window of the program's class without a name.
        def shown():
            return set(x(self.display, "xdotool", "search", "--onlyvisible", "--class", "cargohold").split())
        before = shown()
        click_at(self.display, tree_point(self.display, self.window, row), "3")
        if not wait_for(lambda: shown() - before, 5):
            screenshot(self.display, os.path.join(WORK, "tree-menu-failed.png"))
            fail("no context menu over the tree's row %d" % row)
        time.sleep(0.3)
        x(self.display, "xdotool", "key", entry_key)

    def fail(self, shot, message):
        """Keeps a screenshot of what went wrong and fails with the message and the server's last lines."""
        screenshot(self.display, os.path.join(WORK, shot + "-failed.png"))
        fail(message + "\n" + self.log()[-3000:])

    def log(self):
        return "\n".join(protocol_lines(self.server))

    def commands(self):
        return [line for line in protocol_lines(self.server) if "FTP command" in line]

    def finish(self, shot=None):
        """Keeps a screenshot of the end state, then the window must close the program cleanly."""
        if shot:
            time.sleep(1.0)
            screenshot(self.display, os.path.join(WORK, shot + ".png"))
        status = self.client.close(self.window)
        if status != 0:
            fail("exit status %d after closing" % status)

    def close(self):
        if self.client:
            self.client.kill()
        self.server.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def root_only():
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return True
    return False


# Rows of the cases' trees: "/", then its folders in the tree's order.
COMMAND_TREE = (["pub/sub/deeper", "pub/empty", "sibling/inner"],
                [("pub/a.txt", "file a\n"), ("pub/sub/b.txt", "file b\n"), ("pub/sub/deeper/c.txt", "file c\n"),
                 ("sibling/keep.txt", "keep me\n"), ("sibling/inner/keep2.txt", "keep me too\n")],
                [("pub/tosib", "../sibling")])
PUB_ROW = 1
DOWNLOAD_TREE = (["pub/sub/deeper", "pub/empty"],
                 [("pub/a.txt", "file a\n"), ("pub/sub/b.txt", "file b\n"), ("pub/sub/deeper/c.txt", "c\n")])


def same_tree(left, right):
    """Whether two directories hold the same names and file contents, like diff -r."""
    compare = filecmp.dircmp(left, right)
    if compare.left_only or compare.right_only or compare.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(left, right, compare.common_files, shallow=False)
    if mismatch or errors:
        return False
    return all(same_tree(os.path.join(left, d), os.path.join(right, d)) for d in compare.common_dirs)


def case_menudownload(display, home, work):
    if root_only():
        return SKIP
    with TreeSession(display, home, work, "menudownload", *DOWNLOAD_TREE) as t:
        t.menu(PUB_ROW, "d")
        target = os.path.join(t.local, "pub")
        source = os.path.join(t.server.home, "pub")
        if not wait_for(lambda: os.path.isdir(target) and same_tree(source, target), 60):
            t.fail("menudownload", "pub did not arrive as the server holds it: %s" % sorted(walk(t.local)))
        t.finish("menudownload")
    return 0


def case_menudelete(display, home, work):
    if root_only():
        return SKIP
    with TreeSession(display, home, work, "menudelete", *COMMAND_TREE) as t:
        t.menu(PUB_ROW, "e")
        answer_box(display, "Confirmation needed")
        pub = os.path.join(t.server.home, "pub")
        if not wait_for(lambda: not os.path.lexists(pub), 60):
            t.fail("menudelete", "pub is still there: %s" % sorted(walk(t.server.home)))
        sibling = os.path.join(t.server.home, "sibling")
        kept = sorted(walk(sibling))
        if kept != ["inner", os.path.join("inner", "keep2.txt"), "keep.txt"]:
            fail("the sibling lost entries through the link: %s" % kept)
        into = [line for line in t.commands() if "keep" in line or "inner" in line or "sibling" in line]
        if into:
            fail("the walk reached into the sibling: %s" % into)
        if not re.search(r'"(DELE|RMD) tosib"', t.log()):
            fail("the link was not deleted by name:\n" + "\n".join(t.commands()))
        t.finish("menudelete")
    return 0


def case_rename(display, home, work):
    if root_only():
        return SKIP
    with TreeSession(display, home, work, "rename", *COMMAND_TREE) as t:
        click_at(display, tree_point(display, t.window, PUB_ROW))
        settled(display, t.window)
        before = picture(display, t.window)
        key(display, t.window, "F2")
        # The name's edit field opens over the row.
        if not settled(display, t.window, before=before):
            t.fail("rename", "F2 opened no edit field")
        key(display, t.window, "ctrl+a")
        x(display, "xdotool", "type", "--delay", "60", "renamed")
        key(display, t.window, "Return")
        renamed = os.path.join(t.server.home, "renamed")
        if not wait_for(lambda: os.path.isdir(renamed), 20):
            t.fail("rename", "F2 did not rename pub: %s" % sorted(os.listdir(t.server.home)))
        if os.path.exists(os.path.join(t.server.home, "pub")):
            fail("pub is still there")
        if not re.search(r'"RNFR /?pub".*\n(.*\n)*.*"RNTO /?renamed"', t.log()):
            fail("no RNFR and RNTO in the log:\n" + "\n".join(t.commands()))
        if not os.path.isfile(os.path.join(renamed, "sub", "b.txt")):
            fail("the renamed folder lost its contents")
        t.finish("rename")
    return 0


def case_mkdir(display, home, work):
    if root_only():
        return SKIP
    with TreeSession(display, home, work, "mkdir", *COMMAND_TREE) as t:
        t.menu(PUB_ROW, "c")
        box = wait_for(lambda: window_by_name(display, "Create directory"), 10)
        if not box:
            fail("no \"Create directory\" box")
        settled(display, box)
        screenshot(display, os.path.join(WORK, "mkdir-dialog.png"))
        # The preset is "/pub/New directory" with the new name selected: typing replaces only that.
        x(display, "xdotool", "windowactivate", "--sync", box)
        x(display, "xdotool", "type", "--delay", "60", "made here")
        x(display, "xdotool", "key", "Return")
        made = os.path.join(t.server.home, "pub", "made here")
        if not wait_for(lambda: os.path.isdir(made), 20):
            t.fail("mkdir", "the directory was not made: %s" % sorted(walk(t.server.home)))
        if not re.search(r'"MKD (/pub/)?made here"', t.log()):
            fail("no MKD of the new directory:\n" + "\n".join(t.commands()))
        t.finish("mkdir")
    return 0


def case_drop(display, home, work):
    if root_only():
        return SKIP
    with TreeSession(display, home, work, "drop", *COMMAND_TREE) as t:
        with open(os.path.join(t.local, "dropped.bin"), "wb") as f:
            f.write(os.urandom(5000))
        # The local list shows "..", dropped.bin; its row 1 is the file.
        before = picture(display, t.window)
        key(display, t.window, "F5")
        # The refreshed local list shows the new file.
        settled(display, t.window, before=before)
        left, top, width = client_area(display, t.window)
        bars = max(0, window_height(display, t.window) - PANES_HEIGHT)
        source = (left + 40, top + bars + LOCAL_ROW0_Y + 23)
        drag_by_hand(display, source, tree_point(display, t.window, PUB_ROW))
        uploaded = os.path.join(t.server.home, "pub", "dropped.bin")

        def arrived():
            try:
                with open(uploaded, "rb") as f, open(os.path.join(t.local, "dropped.bin"), "rb") as g:
                    return f.read() == g.read()
            except OSError:
                return False
        if not wait_for(arrived, 60):
            t.fail("drop", "the dropped file did not reach pub: %s" % sorted(walk(t.server.home)))
        if not re.search(r'"STOR dropped.bin"', t.log()):
            fail("no STOR in the log:\n" + "\n".join(t.commands()))
        t.finish("drop")
    return 0


# The numeric field of the permissions dialog, from the dialog's top left (measured on the screenshots).
CHMOD_NUMERIC = (140, 229)


def case_chmod(display, home, work):
    if root_only():
        return SKIP
    with TreeSession(display, home, work, "chmod", *COMMAND_TREE) as t:
        t.menu(PUB_ROW, "p")
        box = wait_for(lambda: window_by_name(display, "Change file attributes"), 10)
        if not box:
            t.fail("chmod", "no permissions dialog")
        settled(display, box)
        screenshot(display, os.path.join(WORK, "chmod-dialog.png"))
        info = x(display, "xwininfo", "-id", box)
        left = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        top = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        x(display, "xdotool", "mousemove", str(left + CHMOD_NUMERIC[0]), str(top + CHMOD_NUMERIC[1]), "sleep", "0.3",
          "click", "--repeat", "3", "1")
        time.sleep(0.3)
        x(display, "xdotool", "key", "ctrl+a")
        x(display, "xdotool", "type", "--delay", "80", "640")
        time.sleep(0.3)
        screenshot(display, os.path.join(WORK, "chmod-dialog-640.png"))
        x(display, "xdotool", "key", "Return")
        pub = os.path.join(t.server.home, "pub")
        if not wait_for(lambda: oct(os.stat(pub).st_mode & 0o777) == "0o640", 20):
            t.fail("chmod", "pub has mode %s, not 640" % oct(os.stat(pub).st_mode & 0o777))
        if not re.search(r'"SITE CHMOD 640 (/?pub)"', t.log()):
            t.fail("chmod", "no SITE CHMOD 640 pub")
        t.finish("chmod")
    return 0


def case_url(display, home, work):
    if root_only():
        return SKIP
    with TreeSession(display, home, work, "url", ["my folder#1/inner"]) as t:
        t.menu(1, "o")
        wanted = "ftp://%s@127.0.0.1:%d/my%%20folder%%231" % (t.server.name, t.server.port)
        got = wait_for(lambda: x(display, "xclip", "-o", "-selection", "clipboard") == wanted, 10)
        if not got:
            fail("the clipboard holds %r, not %r" % (x(display, "xclip", "-o", "-selection", "clipboard"), wanted))
        t.finish()
    return 0


# The local list's first row, below the bars above the panes (as in the local pane's test).
LOCAL_ROW0_Y = 81


def drag_by_hand(display, start, end):
    """Press, leave the start slowly, travel, rest on the target with small moves, release."""
    (sx, sy), (ex, ey) = start, end
    script = ["mousemove", str(sx), str(sy), "sleep", "0.3", "mousedown", "1", "sleep", "0.6"]
    for step in range(1, 9):
        script += ["mousemove", str(sx + step * 3), str(sy - step * 2), "sleep", "0.05"]
    for step in range(1, 11):
        script += ["mousemove", str(sx + (ex - sx) * step // 10), str(sy + (ey - sy) * step // 10), "sleep", "0.08"]
    for wiggle in range(4):
        script += ["sleep", "0.3", "mousemove", str(ex + (2 if wiggle % 2 else -2)), str(ey)]
    script += ["sleep", "0.5", "mouseup", "1", "sleep", "0.3"]
    x(display, "xdotool", *script)


def walk(root):
    for folder, dirs, names in os.walk(root):
        for name in dirs + names:
            yield os.path.relpath(os.path.join(folder, name), root)


def window_height(display, window):
    return int(re.search(r"Height: (\d+)", x(display, "xwininfo", "-id", window)).group(1))


def client_area(display, window):
    """The main window's client area: its left and top on the screen and its width."""
    info = x(display, "xwininfo", "-id", window)
    left = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    top = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
    width = int(re.search(r"Width: (\d+)", info).group(1))
    return left, top, width


def main():
    os.makedirs(WORK, exist_ok=True)
    return session.run_case(CASE, globals(), WORK, "remotetree-")


if __name__ == "__main__":
    sys.exit(main())
