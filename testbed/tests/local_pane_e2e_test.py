#!/usr/bin/python3
"""End to end: the local pane of the real cargohold, under a private Xvfb and HOME, connected by URL to a
vsftpd of the test, driven by xdotool.

usage: local_pane_e2e_test.py CARGOHOLD DRAGSRC WORKDIR

The "Last local directory" of the settings is a scratch folder. Type-to-find selects an entry; F2, a new name
and Return rename it on disk; Delete and Yes delete one; "Create directory" with a/b/c makes three levels; two
files of another folder, dropped by the drag stand-in onto a folder row, are copied there. Screenshots of the
pane are kept in WORKDIR.
"""
import os
import shutil
import sys
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from private_display import Display, screenshot, wait_for, window_by_name, x  # noqa: E402

PROGRAM, DRAGSRC, WORK = sys.argv[1:4]
SKIP = 77

# The vsftpd helper of the connect test, which reads its own command line when loaded.
_argv = sys.argv
sys.argv = [_argv[0], PROGRAM, "", "", WORK, "vsftpd"]
import cargohold_connect_test as connect  # noqa: E402
sys.argv = _argv

Failure = connect.Failure
fail = connect.fail

# Where the local list's rows are: the window grows by the bars above the panes, so the rows are found from the
# bottom's fixed height (the panes, queue and status bar: PANES_HEIGHT) and the first row's middle and the
# distance between rows, measured on the screenshots of this test.
PANES_HEIGHT = 577
ROW0_Y = 81
ROW_PITCH = 23
NAME_X = 40


def geometry(display, window):
    """The screen position of the panes' area: the client area below the bars above it."""
    info = x(display, "xwininfo", "-id", window)
    values = dict(line.strip().split(":", 1) for line in info.splitlines()
                  if "Absolute upper-left" in line or line.strip().startswith("Height:"))
    bars = max(0, int(values["Height"]) - PANES_HEIGHT)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]) + bars


def key(display, window, *keys):
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", "--delay", "120", *keys)


def row_point(display, window, row):
    wx, wy = geometry(display, window)
    return wx + NAME_X, wy + ROW0_Y + row * ROW_PITCH


def click_row(display, window, row, button="1"):
    px, py = row_point(display, window, row)
    x(display, "xdotool", "mousemove", str(px), str(py), "sleep", "0.2", "click", button)
    time.sleep(0.3)


def answer_box(display, title, keys):
    box = wait_for(lambda: window_by_name(display, title), 10)
    if not box:
        fail("no %r box" % title)
    x(display, "xdotool", "windowactivate", "--sync", box)
    time.sleep(0.3)
    x(display, "xdotool", "type", "--delay", "60", keys) if keys else None
    x(display, "xdotool", "key", "Return")
    if not wait_for(lambda: not window_by_name(display, title), 10):
        fail("the %r box stayed" % title)


def run(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, "sub"))
    for name in ("alpha.txt", "beta.txt", "gamma.txt"):
        with open(os.path.join(data, name), "w") as f:
            f.write(name * 10)
    other = os.path.join(work, "elsewhere")
    os.makedirs(other)
    dropped = []
    for name in ("dropped-one.bin", "dropped-two.bin"):
        dropped.append(os.path.join(other, name))
        with open(dropped[-1], "wb") as f:
            f.write(os.urandom(2000))
    settings = os.path.join(home, ".bayhold")
    os.makedirs(settings)
    with open(os.path.join(settings, "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting></Settings></Wharfside3>\n' % data)

    server = connect.Vsftpd(work)
    try:
        url = "ftp://%s:%s@127.0.0.1:%d" % (server.name, server.password, server.port)
        client = connect.Client(display, home, [url, "--language", "en"], "localpane")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing; stdout:\n" + client.stdout())
            time.sleep(0.5)
            # Rows: "..", sub, alpha.txt, beta.txt, gamma.txt.
            click_row(display, window, 0)
            screenshot(display, os.path.join(WORK, "local-pane.png"))

            # Type-to-find, then F2, a new name and Return.
            key(display, window, "g", "a", "m")
            time.sleep(0.3)
            key(display, window, "F2")
            time.sleep(0.8)
            key(display, window, "ctrl+a")
            x(display, "xdotool", "type", "--delay", "60", "renamed.txt")
            key(display, window, "Return")
            if not wait_for(lambda: os.path.exists(os.path.join(data, "renamed.txt")), 10):
                screenshot(display, os.path.join(WORK, "local-pane-rename-failed.png"))
                fail("F2 did not rename gamma.txt: %s" % sorted(os.listdir(data)))
            if os.path.exists(os.path.join(data, "gamma.txt")):
                fail("gamma.txt is still there")

            # Delete and Yes.
            time.sleep(1.2)
            key(display, window, "b", "e", "t")
            time.sleep(0.3)
            key(display, window, "Delete")
            answer_box(display, "Confirmation needed", None)
            if not wait_for(lambda: not os.path.exists(os.path.join(data, "beta.txt")), 10):
                fail("Delete and Yes did not delete beta.txt")
            if not os.path.exists(os.path.join(data, "alpha.txt")):
                fail("alpha.txt went too")

            # "Create directory" from the context menu with a three-level path.
            click_row(display, window, 0, "3")
            time.sleep(0.5)
            x(display, "xdotool", "key", "c")
            answer_box(display, "Create directory", "a/b/c")
            if not wait_for(lambda: os.path.isdir(os.path.join(data, "a", "b", "c")), 10):
                fail("a/b/c was not made: %s" % sorted(os.listdir(data)))
            time.sleep(0.5)
            screenshot(display, os.path.join(WORK, "local-pane-after-mkdir.png"))

            # Rows now: "..", a, sub, alpha.txt, renamed.txt. Two files dropped from another program onto "sub".
            px, py = row_point(display, window, 2)
            drag = subprocess.run(["/usr/bin/python3", DRAGSRC, str(px), str(py)] + dropped, env=display.env(),
                                  capture_output=True, text=True, timeout=60)
            for path in dropped:
                target = os.path.join(data, "sub", os.path.basename(path))
                if not wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == 2000, 10):
                    screenshot(display, os.path.join(WORK, "local-pane-drop-failed.png"))
                    fail("%s was not copied into sub (drag status %d %s): %s" %
                         (path, drag.returncode, drag.stderr, os.listdir(os.path.join(data, "sub"))))
                if not os.path.exists(path):
                    fail("a copy drop moved %s" % path)
            screenshot(display, os.path.join(WORK, "local-pane-after-drop.png"))
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def main():
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(prefix="localpane-", dir=WORK)
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    os.makedirs(home)
    display = Display(fail)
    try:
        result = run(display, home, work)
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    if result == 0:
        print("ok")
    return result


if __name__ == "__main__":
    sys.exit(main())
