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
"""
import os
import pwd
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cargohold_session as session  # noqa: E402
from private_display import screenshot, wait_for, x  # noqa: E402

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
            key(display, window, "alt+v")
            time.sleep(0.5)
            x(display, "xdotool", "key", "e")
            time.sleep(1.0)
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
            key(display, window, "alt+v")
            time.sleep(0.5)
            x(display, "xdotool", "key", "e")
            time.sleep(1.5)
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
            time.sleep(1.0)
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
