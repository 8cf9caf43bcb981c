#!/usr/bin/python3
"""End to end: the remote directory tree of the real cargohold and its recursive walks, under a private Xvfb and
HOME, against a vsftpd of the test whose users are kept in their home (root only).

usage: remote_tree_e2e_test.py CARGOHOLD WORKDIR CASE

tree: connected by URL with the path /a/b, the remote tree (shown from the View menu) holds "/" > a > b with b
  selected; Up in the tree selects a, which the tab lists (vsftpd's protocol log shows it).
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
CHROOT = ["chroot_local_user=YES", "allow_writeable_chroot=YES"]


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
    server = session.Vsftpd(work, CHROOT)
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

            # The tree takes the keyboard focus with Tab cycles from the list; a click on its selected item is
            # plainer: b's row is the third of the tree.
            tree = find_tree(display, window)
            if not tree:
                fail("the remote tree is not shown; see %s" % shot)
            tx, ty, _, _ = tree
            x(display, "xdotool", "mousemove", str(tx + 60), str(ty + 8 + 2 * 20), "click", "1")
            time.sleep(0.5)
            x(display, "xdotool", "key", "Up")

            def listed_a():
                lines = protocol_lines(server)
                text = "\n".join(lines)
                return re.search(r'"CWD /a"', text) and \
                    len([line for line in lines if '"LIST' in line or '"MLSD' in line]) > listed
            if not wait_for(listed_a, 15):
                screenshot(display, os.path.join(WORK, "remote-tree-up-failed.png"))
                fail("Up in the tree did not list /a:\n" + "\n".join(protocol_lines(server)[-30:]))
            time.sleep(1.0)
            screenshot(display, os.path.join(WORK, "remote-tree-after-up.png"))
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def find_tree(display, window):
    """The screen rectangle of the remote tree: the client's visible window named "treeCtrl" that lies right of
    the middle of the main window (the local tree is hidden)."""
    info = x(display, "xwininfo", "-id", window)
    left = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
    width = int(re.search(r"Width: (\d+)", info).group(1))
    for wid in x(display, "xdotool", "search", "--onlyvisible", "--name", "^treeCtrl$").split():
        geometry = x(display, "xwininfo", "-id", wid)
        gx = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", geometry).group(1))
        gy = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", geometry).group(1))
        gw = int(re.search(r"Width: (\d+)", geometry).group(1))
        gh = int(re.search(r"Height: (\d+)", geometry).group(1))
        if gx >= left + width // 2 - 10 and gh > 30:
            return gx, gy, gw, gh
    return None


def main():
    os.makedirs(WORK, exist_ok=True)
    return session.run_case(CASE, globals(), WORK, "remotetree-")


if __name__ == "__main__":
    sys.exit(main())
