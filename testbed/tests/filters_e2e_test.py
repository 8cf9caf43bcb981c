#!/usr/bin/python3
"""End to end: file filters in the real cargohold program, under a private Xvfb, openbox and HOME.

usage: filters_e2e_test.py CARGOHOLD WORKDIR CASE

dialog   the filter dialog by keys over a local folder with keep.txt and x.bak: View > "Directory listing
         filters", "Edit filter rules", New filter "no-bak" with Filename "ends with" ".bak", OK; back in the
         filter dialog the new filter is ticked with Shift+Space (both sides), OK. filters.xml holds the filter
         and its ticks, and the local list hides x.bak at once, without a restart.
dialogremote (root only) the same steps connected by URL to a vsftpd of the test with x.bak, the filter ticked
         with Space in the remote list alone: filters.xml ticks it remotely only, and the remote list
         hides x.bak at once.
remote   (root only) a filters.xml whose filter "no-tmp" (Filename ends with ".tmp") is ticked for remote entries
         only; connected by URL to a vsftpd of the test: the remote list lacks a.tmp while the local list still
         shows its own a.tmp; Ctrl+Shift+I switches filtering off (a.tmp listed) and on again (hidden).
folder   (root only) the same filters.xml; the server's folder tree (keep.txt, x.tmp, sub/normal.bin, sub/y.tmp),
         chosen in the remote list by type-to-find and downloaded with Alt+Down, arrives without its .tmp files:
         the others byte for byte, and the server's log shows no RETR of a .tmp file.
The lists' rows are told apart by the text pixels in each row of the name column; the screenshots before
and after are kept in WORKDIR.
"""
import os
import re
import subprocess
import sys
import time

import cargohold_session
from cargohold_session import fail, read_text
from private_display import ready, screenshot, settled, wait_for, window_by_name, x

PROGRAM, WORK, CASE = sys.argv[1:4]

# Where the local list's rows are, as the local pane's test measured them: below the bars, the panes' area has
# a fixed height; the first row's middle and the row pitch from there.
PANES_HEIGHT = 577
ROW0_Y = 81
ROW_PITCH = 23
NAME_X0, NAME_X1 = 30, 180
REMOTE_X0, REMOTE_X1 = 462, 612
SKIP = 77


class Client(cargohold_session.Client):
    def __init__(self, display, home, args, name):
        super().__init__(PROGRAM, WORK, display, home, list(args) + ["--language", "en"], name)


def keys(display, window, *names):
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", "--clearmodifiers", "--delay", "120", *names)


def visible_windows(display):
    return set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split())


def dialog(display, title, what):
    window = wait_for(lambda: window_by_name(display, title), 15)
    if not window:
        screenshot(display, os.path.join(WORK, "missing-%s.png" % what))
        fail("no %r window (%s)" % (title, what))
    if not ready(display, window):
        fail("the %r window took no focus (%s)" % (title, what))
    return window


def gone(display, window, what):
    if not wait_for(lambda: window not in visible_windows(display), 15):
        screenshot(display, os.path.join(WORK, "stayed-%s.png" % what))
        fail("the %s window stayed" % what)


def panes_origin(display, window):
    info = x(display, "xwininfo", "-id", window)
    values = dict(line.strip().split(":", 1) for line in info.splitlines()
                  if "Absolute upper-left" in line or line.strip().startswith("Height:"))
    bars = max(0, int(values["Height"]) - PANES_HEIGHT)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]) + bars


def rows_with_text(display, window, path, count=6, remote=False):
    """Which of the first rows of the local (or remote) list show text in the name column: one flag per row."""
    screenshot(display, path)
    ox, oy = panes_origin(display, window)
    top = oy + ROW0_Y - ROW_PITCH // 2
    x0, x1 = (REMOTE_X0, REMOTE_X1) if remote else (NAME_X0, NAME_X1)
    geometry = "%dx%d+%d+%d" % (x1 - x0, count * ROW_PITCH, ox + x0, top)
    data = subprocess.run(["convert", path, "-crop", geometry, "-colorspace", "Gray", "-depth", "8", "gray:-"],
                          capture_output=True, check=True).stdout
    width = x1 - x0
    flags = []
    for row in range(count):
        dark = 0
        for y in range(row * ROW_PITCH + 4, (row + 1) * ROW_PITCH - 4):
            line = data[y * width:(y + 1) * width]
            dark += sum(1 for value in line if value < 110)
        flags.append(dark > 15)
    return flags


def menu_entry(display, window, menu_key, entry_key):
    for _ in range(5):
        before = visible_windows(display)
        keys(display, window, "alt+" + menu_key)
        if wait_for(lambda: visible_windows(display) - before, 3):
            x(display, "xdotool", "key", entry_key)
            return
        x(display, "xdotool", "key", "Escape")
    fail("Alt+%s opened no menu" % menu_key)


def new_no_bak_filter(display, window):
    """View > "Directory listing filters", "Edit filter rules", New filter "no-bak" with Filename "ends with"
    ".bak", OK: the filter dialog, back in front, with the local list focused."""
    menu_entry(display, window, "v", "f")
    filters = dialog(display, "Directory listing filters", "filters")
    keys(display, filters, "alt+e")
    editor = dialog(display, "Edit filter rules", "editor")
    keys(display, editor, "alt+n")
    name = dialog(display, "Enter filter name", "name")
    keys(display, name, "ctrl+a")
    x(display, "xdotool", "type", "--delay", "60", "no-bak")
    keys(display, name, "Return")
    gone(display, name, "name")
    # The new filter's one row: the value has the focus; its operator is one Shift+Tab back.
    if not ready(display, editor):
        fail("the filter editor took no focus back")
    x(display, "xdotool", "type", "--delay", "60", ".bak")
    keys(display, editor, "shift+Tab", "Down", "Down", "Down")
    time.sleep(0.3)
    screenshot(display, os.path.join(WORK, "editor.png"))
    keys(display, editor, "alt+o")
    gone(display, editor, "editor")
    if not ready(display, filters):
        fail("the filter dialog took no focus back")
    return filters


def check_no_bak_saved(filters_file, ticks, sides):
    """filters.xml holds no-bak as Filename ends with ".bak", and the custom set ticks it alone, (local, remote)."""
    text = read_text(filters_file)
    match = re.search(r"<Filter>\s*<Name>no-bak</Name>.*?</Filter>", text, re.S)
    if not match:
        fail("filters.xml lacks no-bak:\n" + text)
    if not re.search(r"<Type>0</Type>\s*<Condition>3</Condition>\s*<Value>\.bak</Value>", match.group(0)):
        fail("no-bak is not Filename ends with .bak:\n" + match.group(0))
    items = re.findall(r"<Item>\s*<Local>(\d)</Local>\s*<Remote>(\d)</Remote>\s*</Item>",
                       text.split("<Sets")[1].split("</Set>")[0])
    if len(items) != 5 or items[-1] != ticks or any(item != ("0", "0") for item in items[:-1]):
        fail("the custom set does not tick no-bak alone %s: %s\n%s" % (sides, items, text))


def case_dialog(display, home, work):
    data = os.path.join(work, "data")
    os.makedirs(data)
    for name in ("keep.txt", "x.bak"):
        with open(os.path.join(data, name), "w") as f:
            f.write(name)
    settings = os.path.join(home, ".bayhold")
    os.makedirs(settings)
    with open(os.path.join(settings, "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting></Settings></Wharfside3>\n' % data)
    filters_file = os.path.join(settings, "filters.xml")

    client = Client(display, home, [], "dialog")
    try:
        window = client.main_window()
        if not window:
            fail("no main window")
        # Rows: "..", keep.txt, x.bak (".." is too short a text to count).
        if not wait_for(lambda: rows_with_text(display, window, os.path.join(WORK, "before.png"))[1:4] ==
                        [True, True, False], 15):
            fail("the local list does not show .., keep.txt and x.bak: %s" %
                 rows_with_text(display, window, os.path.join(WORK, "before.png")))
        if "<Name>Temporary and backup files</Name>" not in read_text(filters_file):
            fail("the default filters were not copied:\n" + read_text(filters_file))

        filters = new_no_bak_filter(display, window)
        # The local list has the focus: the last line is the new filter; Shift+Space ticks it on both sides.
        keys(display, filters, "End", "shift+space")
        time.sleep(0.3)
        screenshot(display, os.path.join(WORK, "filters.png"))
        keys(display, filters, "alt+o")
        gone(display, filters, "filters")
        check_no_bak_saved(filters_file, ("1", "1"), "on both sides")

        # Without a restart the list hides x.bak.
        if not wait_for(lambda: rows_with_text(display, window, os.path.join(WORK, "after.png"))[1:4] ==
                        [True, False, False], 15):
            fail("x.bak is still shown: %s" % rows_with_text(display, window, os.path.join(WORK, "after.png")))
        status = client.close(window)
        if status != 0:
            fail("exit status %d after closing" % status)
    finally:
        client.kill()
    return 0


def write_settings(home, local_dir):
    settings = os.path.join(home, ".bayhold")
    os.makedirs(settings)
    with open(os.path.join(settings, "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting></Settings></Wharfside3>\n' % local_dir)
    return settings


def write_remote_tmp_filter(settings):
    """The filter "no-tmp" (Filename ends with ".tmp"), ticked for remote entries only."""
    with open(os.path.join(settings, "filters.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Filters><Filter><Name>no-tmp</Name>'
                '<ApplyToFiles>1</ApplyToFiles><ApplyToDirs>0</ApplyToDirs><MatchType>All</MatchType>'
                '<MatchCase>1</MatchCase><Conditions><Condition><Type>0</Type><Condition>3</Condition>'
                '<Value>.tmp</Value></Condition></Conditions></Filter></Filters>'
                '<Sets Current="0"><Set><Item><Local>0</Local><Remote>1</Remote></Item></Set></Sets></Wharfside3>\n')


def client_on_server(display, home, server, name, remote_file, text):
    """remote_file (owned by the server's user) in the server's home, then the client connected to the server by
    URL, once its main window shows the first listing: (client, window)."""
    import pwd
    user = pwd.getpwnam(server.name)
    path = os.path.join(server.home, remote_file)
    with open(path, "w") as f:
        f.write(text)
    os.chown(path, user.pw_uid, user.pw_gid)
    url = "ftp://%s:%s@127.0.0.1:%d" % (server.name, server.password, server.port)
    client = Client(display, home, [url], name)
    try:
        window = client.main_window()
        if not window:
            fail("no main window")
        if not client.wait_stdout(r"^Directory listing successful"):
            fail("no listing; stdout:\n" + client.stdout())
    except BaseException:
        client.kill()
        raise
    return client, window


def case_remote(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    data = os.path.join(work, "data")
    os.makedirs(data)
    with open(os.path.join(data, "a.tmp"), "w") as f:
        f.write("local")
    settings = os.path.join(home, ".bayhold")
    os.makedirs(settings)
    with open(os.path.join(settings, "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting></Settings></Wharfside3>\n' % data)
    write_remote_tmp_filter(settings)

    server = cargohold_session.Vsftpd(work)
    try:
        client, window = client_on_server(display, home, server, "remote", "a.tmp", "remote")
        try:
            # Remote rows: "..", folder-of-the-test, (a.tmp,) readme-of-the-test.txt; local: "..", a.tmp.
            shot = os.path.join(WORK, "remote-hidden.png")
            if not wait_for(lambda: rows_with_text(display, window, shot, remote=True)[1:4] == [True, True, False],
                            15):
                fail("the remote list shows a.tmp: %s" % rows_with_text(display, window, shot, remote=True))
            if rows_with_text(display, window, shot)[1:3] != [True, False]:
                fail("the local list lost its a.tmp: %s" % rows_with_text(display, window, shot))

            keys(display, window, "ctrl+shift+i")
            shot = os.path.join(WORK, "remote-switched-off.png")
            if not wait_for(lambda: rows_with_text(display, window, shot, remote=True)[1:5] ==
                            [True, True, True, False], 15):
                fail("Ctrl+Shift+I did not show a.tmp: %s" % rows_with_text(display, window, shot, remote=True))
            keys(display, window, "ctrl+shift+i")
            shot = os.path.join(WORK, "remote-switched-on.png")
            if not wait_for(lambda: rows_with_text(display, window, shot, remote=True)[1:4] == [True, True, False],
                            15):
                fail("Ctrl+Shift+I again did not hide a.tmp: %s" % rows_with_text(display, window, shot, remote=True))
            if "<Name>no-tmp</Name>" not in read_text(os.path.join(settings, "filters.xml")):
                fail("the toggle rewrote filters.xml")
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_dialogremote(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    data = os.path.join(work, "data")
    os.makedirs(data)
    settings = write_settings(home, data)
    server = cargohold_session.Vsftpd(work)
    try:
        client, window = client_on_server(display, home, server, "dialogremote", "x.bak", "remote backup")
        try:
            # Remote rows: "..", folder-of-the-test, readme-of-the-test.txt, x.bak.
            shot = os.path.join(WORK, "dialogremote-before.png")
            if not wait_for(lambda: rows_with_text(display, window, shot, remote=True)[1:5] ==
                            [True, True, True, False], 15):
                fail("the remote list does not show x.bak: %s" % rows_with_text(display, window, shot, remote=True))

            filters = new_no_bak_filter(display, window)
            # From the local list past its two buttons to the remote list; the last line is the new filter, Space
            # ticks it there alone.
            keys(display, filters, "Tab", "Tab", "Tab", "End", "space")
            time.sleep(0.3)
            screenshot(display, os.path.join(WORK, "dialogremote-filters.png"))
            keys(display, filters, "alt+o")
            gone(display, filters, "filters")
            check_no_bak_saved(os.path.join(settings, "filters.xml"), ("0", "1"), "on the remote side")

            # Without a restart the remote list hides x.bak.
            shot = os.path.join(WORK, "dialogremote-after.png")
            if not wait_for(lambda: rows_with_text(display, window, shot, remote=True)[1:5] ==
                            [True, True, False, False], 15):
                fail("x.bak is still listed: %s" % rows_with_text(display, window, shot, remote=True))
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_folder(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    local = os.path.join(work, "down")
    os.makedirs(local)
    write_remote_tmp_filter(write_settings(home, local))
    # Every byte value once, so a text-mode transfer would show.
    files = {"tree/keep.txt": b"kept\n", "tree/x.tmp": b"filtered\n", "tree/sub/normal.bin": bytes(range(256)) * 3,
             "tree/sub/y.tmp": b"filtered too\n"}
    server = cargohold_session.Vsftpd(work, chroot=True)
    try:
        import pwd
        user = pwd.getpwnam(server.name)
        os.makedirs(os.path.join(server.home, "tree", "sub"))
        for path, data in files.items():
            with open(os.path.join(server.home, path), "wb") as f:
                f.write(data)
        for root, dirs, names in os.walk(os.path.join(server.home, "tree")):
            os.chown(root, user.pw_uid, user.pw_gid)
            for name in names:
                os.chown(os.path.join(root, name), user.pw_uid, user.pw_gid)
        url = "ftp://%s:%s@127.0.0.1:%d" % (server.name, server.password, server.port)
        client = Client(display, home, [url], "folder")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing; stdout:\n" + client.stdout())
            settled(display, window)
            # A click on the remote ".." row gives the list the focus; type-to-find selects tree.
            ox, oy = panes_origin(display, window)
            x(display, "xdotool", "mousemove", str(ox + REMOTE_X0 + 20), str(oy + ROW0_Y), "sleep", "0.3",
              "click", "1")
            time.sleep(0.4)
            keys(display, window, "t", "r", "e", "e")
            time.sleep(0.4)
            screenshot(display, os.path.join(WORK, "folder-selected.png"))
            keys(display, window, "alt+Down")
            wanted = {path: data for path, data in files.items() if not path.endswith(".tmp")}

            def arrived():
                for path, data in wanted.items():
                    try:
                        with open(os.path.join(local, path), "rb") as f:
                            if f.read() != data:
                                return False
                    except OSError:
                        return False
                return True
            if not wait_for(arrived, 60):
                screenshot(display, os.path.join(WORK, "folder-failed.png"))
                fail("the folder did not arrive: %s\nstdout:\n%s" % (sorted(walk(local)), client.stdout()[-3000:]))
            # Whatever else the walk queued would follow soon after.
            time.sleep(3.0)
            screenshot(display, os.path.join(WORK, "folder-downloaded.png"))
            got = sorted(walk(local))
            if any(path.endswith(".tmp") for path in got):
                fail("filtered files were downloaded: %s" % got)
            fetched = [line for line in server.log_text().splitlines() if '"RETR' in line and ".tmp" in line]
            if fetched:
                fail("the server was asked for filtered files: %s" % fetched)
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


def main():
    os.makedirs(WORK, exist_ok=True)
    return cargohold_session.run_case(CASE, globals(), WORK, "filters-")


if __name__ == "__main__":
    sys.exit(main())
