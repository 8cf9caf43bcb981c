#!/usr/bin/python3
"""End to end: the local pane of the real cargohold, under a private Xvfb and HOME, connected by URL to a
vsftpd of the test, driven by xdotool.

usage: local_pane_e2e_test.py CARGOHOLD DRAGSRC WORKDIR

The "Last local directory" of the settings is a scratch folder. Type-to-find selects an entry; F2, a new name
and Return rename it on disk; Delete and Yes delete one; "Create directory" with a/b/c makes three levels; two
files of another folder, dropped by the drag stand-in onto a folder row, are copied there; with the local tree
shown from the View menu, a file dragged from the list onto a tree folder with Shift held moves there.
Screenshots of the pane are kept in WORKDIR.
"""
import os
import shutil
import sys
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from private_display import Display, opens, picture, ready, screenshot, settled, wait_for, window_by_name, x  # noqa: E402

PROGRAM, DRAGSRC, WORK = sys.argv[1:4]
SKIP = 77

# The vsftpd helper of the connect test, which reads its own command line when loaded.
_argv = sys.argv
sys.argv = [_argv[0], PROGRAM, "", "", WORK, "vsftpd"]
import cargohold_connect_test as connect  # noqa: E402
from cargohold_session import menu_entry, window_size  # noqa: E402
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
    """A click on a row; a right click returns once its context menu shows, so that keys pick from it."""
    px, py = row_point(display, window, row)
    click = lambda: x(display, "xdotool", "mousemove", str(px), str(py), "sleep", "0.2", "click", button)  # noqa: E731
    if button == "3":
        if not opens(display, click):
            fail("no context menu on row %d" % row)
        return
    click()
    time.sleep(0.3)


# The colour the toolkit's theme fills a selected row's label with, in the tree and in the list alike.
SELECTED = bytes.fromhex("3584e4")
SCREEN_WIDTH = 1280


def selected_bands(display, window):
    """The screen rows of the selected labels in the local side of the window, top to bottom: (top, height)
    of each run of lines that hold a stretch of the selection's colour."""
    wx, wy = geometry(display, window)
    width, _ = window_size(display, window)
    pixels = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=display.env(),
                            capture_output=True).stdout
    bands = []
    for y in range(wy, min(wy + PANES_HEIGHT, len(pixels) // (SCREEN_WIDTH * 3))):
        start = (y * SCREEN_WIDTH + wx) * 3
        line = pixels[start:start + (width // 2) * 3]
        hits = sum(1 for i in range(0, len(line), 3) if line[i:i + 3] == SELECTED)
        if hits >= 8:
            if bands and bands[-1][0] + bands[-1][1] == y:
                bands[-1][1] += 1
            else:
                bands.append([y, 1])
    return [(top, size) for top, size in bands if size >= 10]


def drag_by_hand(display, start, end, move):
    """A drag as a hand makes it: press, leave the start slowly, travel, rest on the target, release; Shift held
    once the drag runs (on the press it would extend the list's selection) asks for a move."""
    (sx, sy), (ex, ey) = start, end
    script = ["mousemove", str(sx), str(sy), "sleep", "0.3", "mousedown", "1", "sleep", "0.6"]
    for step in range(1, 9):
        script += ["mousemove", str(sx + step * 3), str(sy - step * 2), "sleep", "0.05"]
    if move:
        script += ["keydown", "shift"]
    for step in range(1, 11):
        script += ["mousemove", str(sx + (ex - sx) * step // 10), str(sy + (ey - sy) * step // 10), "sleep", "0.08"]
    # Resting with small moves lets a loaded machine deliver the target's answers before the release.
    for wiggle in range(4):
        script += ["sleep", "0.3", "mousemove", str(ex + (2 if wiggle % 2 else -2)), str(ey)]
    script += ["sleep", "0.5", "mouseup", "1", "sleep", "0.3"]
    if move:
        script += ["keyup", "shift"]
    x(display, "xdotool", *script)


def answer_box(display, title, keys):
    box = wait_for(lambda: window_by_name(display, title), 10)
    if not box:
        fail("no %r box" % title)
    if not ready(display, box):
        fail("the %r box took no focus" % title)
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
            settled(display, window)
            # Rows: "..", sub, alpha.txt, beta.txt, gamma.txt.
            click_row(display, window, 0)
            screenshot(display, os.path.join(WORK, "local-pane.png"))

            # Type-to-find, then F2, a new name and Return.
            key(display, window, "g", "a", "m")
            time.sleep(0.3)
            before = picture(display, window)
            key(display, window, "F2")
            # The name's edit field opens over the row.
            if not settled(display, window, before=before):
                fail("F2 opened no edit field")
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

            # The local tree from the View menu: it shows the shown directory selected, and the folder next to
            # it, "elsewhere" (the work folder's entries are data, elsewhere, empty, ftphome, home), takes
            # alpha.txt dragged from the list with Shift held: a move. Type-to-find selects the file first, so
            # that one row of the list and one of the tree show the selection's colour.
            time.sleep(1.2)
            key(display, window, "a", "l")
            menu_entry(display, window, "v", "l")
            bands = wait_for(lambda: len(selected_bands(display, window)) == 2 and selected_bands(display, window))
            if not bands:
                screenshot(display, os.path.join(WORK, "local-pane-tree-failed.png"))
                fail("not one selected row in the tree and one in the list: %r" % selected_bands(display, window))
            # One wheel step down brings the rows below the selected directory into view.
            top, size = bands[0]
            x(display, "xdotool", "mousemove", str(geometry(display, window)[0] + 200), str(top + size // 2),
              "click", "5")
            time.sleep(0.5)
            bands = wait_for(lambda: len(selected_bands(display, window)) == 2 and selected_bands(display, window))
            screenshot(display, os.path.join(WORK, "local-pane-tree.png"))
            if not bands:
                fail("the tree's selection went out of view: %r" % selected_bands(display, window))
            (tree_top, pitch), (list_top, list_size) = bands
            left = geometry(display, window)[0]
            # The row below the tree's selection is "elsewhere".
            below = tree_top + pitch + pitch // 2
            drag_by_hand(display, (left + NAME_X, list_top + list_size // 2), (left + 200, below), True)
            moved = os.path.join(work, "elsewhere", "alpha.txt")
            if not wait_for(lambda: os.path.exists(moved) and not os.path.exists(os.path.join(data, "alpha.txt")),
                            15):
                screenshot(display, os.path.join(WORK, "local-pane-tree-drop-failed.png"))
                fail("alpha.txt was not moved into elsewhere: data %s, elsewhere %s"
                     % (sorted(os.listdir(data)), sorted(os.listdir(other))))
            time.sleep(0.5)
            screenshot(display, os.path.join(WORK, "local-pane-after-tree-drop.png"))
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
