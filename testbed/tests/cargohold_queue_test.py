#!/usr/bin/python3
"""End to end: the transfer queue of the real cargohold, under a private Xvfb, openbox and HOME, connected by URL
to a writable vsftpd of the test (root only), driven by xdotool.

usage: cargohold_queue_test.py CARGOHOLD DRAGSRC WORKDIR CASE

Cases:
  upload   Alt+Down on a file and on an empty folder of the local list: both arrive on the server.
  failed   a file added to the queue from the local list's context menu, deleted, then Ctrl+P: the failed page
           reads "Failed transfers (1)" with the reason (screenshot), nothing reached the server.
  drop     two files of another program (the drag stand-in) dropped on the queue list are only queued; Delete
           on the second one's row removes it, and "Process Queue" of the queue's context menu uploads the first.
  manual   Transfer > Manual transfer: an upload of a local file under another name to the current server.
Screenshots are kept in WORKDIR.
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cargohold_session  # noqa: E402
from cargohold_session import Vsftpd, copy_message_log, fail  # noqa: E402
from private_display import screenshot, wait_for, window_by_name, x  # noqa: E402

PROGRAM, DRAGSRC, WORK, CASE = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4]
SKIP = 77

# The local list's rows and the queue list, as measured on the screenshots of these tests: the panes' area is
# PANES_HEIGHT high above the bottom of the window; the queue list's rows begin QUEUE_ROWS_UP above the bottom.
PANES_HEIGHT = 577
ROW0_Y = 81
ROW_PITCH = 23
NAME_X = 40
QUEUE_ROWS_UP = 120
SECOND_FILE_UP = 73
FAILED_TAB_X = 225
TABS_UP = 41
# Points in the manual transfer dialog, from its upper left corner.
MANUAL_UPLOAD = (122, 39)
MANUAL_LOCALFILE = (291, 99)
MANUAL_REMOTEFILE = (343, 167)
MANUAL_OK = (547, 670)


def geometry(display, window):
    info = x(display, "xwininfo", "-id", window)
    values = {}
    for line in info.splitlines():
        if ":" in line:
            key, value = line.strip().split(":", 1)
            values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]))


def row_point(display, window, row):
    left, top, _, height = geometry(display, window)
    bars = max(0, height - PANES_HEIGHT)
    return left + NAME_X, top + bars + ROW0_Y + row * ROW_PITCH


def queue_point(display, window):
    left, top, width, height = geometry(display, window)
    return left + width // 4, top + height - QUEUE_ROWS_UP


def keys(display, window, *names):
    x(display, "xdotool", "windowactivate", "--sync", window)
    for name in names:
        x(display, "xdotool", "key", "--clearmodifiers", name)
        time.sleep(0.2)


def find_row(display, window, prefix):
    """Selects the local row that type-to-find reaches with the prefix (the list forgets typed text after a
    second)."""
    time.sleep(1.2)
    keys(display, window, *list(prefix))
    time.sleep(0.4)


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
    client = cargohold_session.Client(PROGRAM, WORK, display, home, [url, "--language", "en"], name)
    window = client.main_window()
    if not window:
        client.kill()
        fail("no main window")
    if not client.wait_stdout(r"^Directory listing successful"):
        client.kill()
        fail("no listing; stdout:\n" + client.stdout())
    time.sleep(0.8)
    # A click on the ".." row gives the local list the focus.
    px, py = row_point(display, window, 0)
    x(display, "xdotool", "mousemove", str(px), str(py), "sleep", "0.2", "click", "1")
    time.sleep(0.3)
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
            find_row(display, window, "pa")
            keys(display, window, "alt+Down")
            if not wait_for(lambda: same_file(os.path.join(data, "payload.bin"), stored(server, "payload.bin")), 30):
                screenshot(display, os.path.join(WORK, "queue-upload-failed.png"))
                fail("payload.bin did not arrive:\n%s\n%s" % (server.log_text(), client.stdout()))
            find_row(display, window, "em")
            keys(display, window, "alt+Down")
            if not wait_for(lambda: os.path.isdir(stored(server, "emptydir")), 30):
                screenshot(display, os.path.join(WORK, "queue-upload-folder-failed.png"))
                fail("the empty folder was not made on the server:\n%s\n%s" % (server.log_text(), client.stdout()))
            time.sleep(0.5)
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
            # Rows: "..", emptydir, payload.bin, vanishing.txt; the context menu's "Add files to queue".
            find_row(display, window, "va")
            px, py = row_point(display, window, 3)
            x(display, "xdotool", "mousemove", str(px), str(py), "sleep", "0.2", "click", "3")
            time.sleep(0.6)
            x(display, "xdotool", "key", "a")
            time.sleep(0.6)
            screenshot(display, os.path.join(WORK, "queue-failed-queued.png"))
            os.remove(os.path.join(data, "vanishing.txt"))
            keys(display, window, "ctrl+p")
            # The queue's engine tells the message log why the upload failed.
            log = wait_for(lambda: "vanishing.txt" in copy_message_log(display, window), 30) and \
                copy_message_log(display, window)
            if not log:
                screenshot(display, os.path.join(WORK, "queue-failed-nothing.png"))
                fail("the message log says nothing of the missing file:\n" + client.stdout())
            reason = [line for line in log.splitlines() if "vanishing.txt" in line]
            print("logged:", reason)
            # The failed page to the front: a click on the second tab of the queue notebook, whose tabs are the
            # last row above the status bar.
            left, top, width, height = geometry(display, window)
            x(display, "xdotool", "mousemove", str(left + FAILED_TAB_X), str(top + height - TABS_UP), "click", "1")
            time.sleep(0.8)
            screenshot(display, os.path.join(WORK, "queue-failed.png"))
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
            px, py = queue_point(display, window)
            drag = subprocess.run(["/usr/bin/python3", DRAGSRC, str(px), str(py)] + dropped, env=display.env(),
                                  capture_output=True, text=True, timeout=60)
            time.sleep(1.5)
            screenshot(display, os.path.join(WORK, "queue-drop-queued.png"))
            if drag.returncode != 0:
                fail("the drop was not accepted (status %d): %s" % (drag.returncode, drag.stderr))
            # Only queued: nothing runs until processing is switched on.
            if any(os.path.exists(stored(server, os.path.basename(p))) for p in dropped):
                fail("a dropped file was uploaded before the queue was started")
            # The second file's row selected and Delete: it leaves the queue.
            left, top, width, height = geometry(display, window)
            x(display, "xdotool", "mousemove", str(left + width // 4), str(top + height - SECOND_FILE_UP), "sleep",
              "0.2", "click", "1")
            time.sleep(0.4)
            keys(display, window, "Delete")
            time.sleep(0.6)
            screenshot(display, os.path.join(WORK, "queue-drop-removed.png"))
            # "Process Queue" of the queue's context menu starts the rest.
            x(display, "xdotool", "mousemove", str(left + width // 4), str(top + height - QUEUE_ROWS_UP), "sleep",
              "0.2", "click", "3")
            time.sleep(0.8)
            x(display, "xdotool", "key", "p")
            if not wait_for(lambda: same_file(dropped[0], stored(server, os.path.basename(dropped[0]))), 30):
                screenshot(display, os.path.join(WORK, "queue-drop-failed.png"))
                fail("%s did not arrive:\n%s\n%s" % (dropped[0], server.log_text(), client.stdout()))
            time.sleep(1)
            if os.path.exists(stored(server, os.path.basename(dropped[1]))):
                fail("the file removed from the queue was uploaded")
            screenshot(display, os.path.join(WORK, "queue-drop.png"))
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def dialog_click(display, dialog, point):
    left, top, _, _ = geometry(display, dialog)
    x(display, "xdotool", "mousemove", str(left + point[0]), str(top + point[1]), "sleep", "0.2", "click", "1")
    time.sleep(0.3)


def case_manual(display, home, work):
    data = prepare(home, work)
    server = Vsftpd(work, writable=True)
    try:
        client, window = start(display, home, work, server, "manual")
        try:
            keys(display, window, "ctrl+m")
            dialog = wait_for(lambda: window_by_name(display, "Manual transfer"), 15)
            if not dialog:
                fail("no manual transfer dialog")
            time.sleep(0.8)
            # An upload of payload.bin under another name, to the current tab's server and remote directory
            # (both filled in), started at once.
            dialog_click(display, dialog, MANUAL_UPLOAD)
            dialog_click(display, dialog, MANUAL_LOCALFILE)
            x(display, "xdotool", "key", "ctrl+a")
            x(display, "xdotool", "type", "--delay", "20", os.path.join(data, "payload.bin"))
            dialog_click(display, dialog, MANUAL_REMOTEFILE)
            x(display, "xdotool", "type", "--delay", "20", "by-hand.bin")
            time.sleep(0.4)
            screenshot(display, os.path.join(WORK, "queue-manual-dialog.png"))
            dialog_click(display, dialog, MANUAL_OK)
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
