#!/usr/bin/python3
"""End to end: the real cargohold program's menus and keys, under a private Xvfb, openbox and HOME.

usage: cargohold_mainwindow_test.py CARGOHOLD XDG_OPEN WORKDIR CASE

tabs     connected to a vsftpd of the test (root only): Ctrl+T opens a tab ("Cargohold"), Ctrl+1 and Ctrl+2 switch
         between the connected tab's title and the new one's, Ctrl+W closes the new tab, Ctrl+Q ends with 0.
command  Server > "Enter custom command" with NOOP reaches vsftpd's log; "quote NOOP" asks "Raw FTP command"
         first, and Yes sends it.
help     Help > "Getting help" and "Report a bug" hand the support page with the version to the xdg-open
         stand-in (put first in PATH), which writes it to a file instead of opening a browser.
reduced  started as the remote-assistance service starts it (controller id 3): no menu bar, so Alt+F opens
         nothing and Ctrl+T opens no tab; the toolbar's four tools; screenshots of this and of a full window.
dark     started with a dark GTK theme (Adwaita:dark): the queue's tab bar is drawn in dark shades, the selected
         tab lighter than the others (screenshot), as the light theme draws it light.
Every server is started and stopped here, on 127.0.0.1 with ports the system picks.
"""
import os
import re
import shutil
import subprocess
import sys
import time

import cargohold_session
from cargohold_session import Vsftpd, fail, read_text, window_name, window_size
from private_display import screenshot, settled, wait_for, window_by_name, x

PROGRAM, XDG_OPEN, WORK, CASE = sys.argv[1:5]
SKIP = 77


class Client(cargohold_session.Client):
    def __init__(self, display, home, args, name, env=None):
        super().__init__(PROGRAM, WORK, display, home, list(args) + ["--language", "en"], name, env)


def keys(display, window, *names):
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", "--clearmodifiers", "--delay", "100", *names)


def wait_title(display, window, pattern, what):
    title = wait_for(lambda: re.fullmatch(pattern, window_name(display, window)), 15)
    if not title:
        fail("%s: the title is %r, not %r" % (what, window_name(display, window), pattern))


def visible_windows(display):
    return set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split())


def menu_entry(display, window, menu_key, entry_key):
    """Opens a menu by its mnemonic (Alt+key), once its window shows, and picks an entry by its mnemonic."""
    for _ in range(5):
        before = visible_windows(display)
        keys(display, window, "alt+" + menu_key)
        if wait_for(lambda: visible_windows(display) - before, 3):
            x(display, "xdotool", "key", entry_key)
            return
        x(display, "xdotool", "key", "Escape")
    fail("Alt+%s opened no menu" % menu_key)


def connected_client(display, home, server, name):
    url = "ftp://%s:%s@127.0.0.1:%d" % (server.name, server.password, server.port)
    client = Client(display, home, [url], name)
    window = client.main_window()
    if not window:
        fail("no main window")
    if not client.wait_stdout(r"^Directory listing successful"):
        fail("no listing; stdout:\n" + client.stdout())
    return client, window


def needs_root():
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return True
    if not os.path.exists("/usr/sbin/vsftpd"):
        print("SKIP: no vsftpd")
        return True
    return False


def case_tabs(display, home, work):
    if needs_root():
        return SKIP
    server = Vsftpd(work)
    try:
        client, window = connected_client(display, home, server, "tabs")
        try:
            connected = r"(ftp://)?%s@127\.0\.0\.1:%d - Cargohold" % (server.name, server.port)
            # A server set on the tab in front leaves the plain title; switching tabs shows the tab's own.
            wait_title(display, window, "Cargohold", "after the login")
            keys(display, window, "ctrl+t")
            wait_title(display, window, "Cargohold", "Ctrl+T")
            screenshot(display, os.path.join(WORK, "mainwindow-two-tabs.png"))
            keys(display, window, "ctrl+1")
            wait_title(display, window, connected, "Ctrl+1")
            keys(display, window, "ctrl+2")
            wait_title(display, window, "Cargohold", "Ctrl+2")
            keys(display, window, "ctrl+w")
            wait_title(display, window, connected, "Ctrl+W closes the second tab")
            # With one tab left, Ctrl+2 has nowhere to go.
            keys(display, window, "ctrl+2")
            time.sleep(0.5)
            wait_title(display, window, connected, "Ctrl+2 with one tab")
            keys(display, window, "ctrl+q")
            try:
                status = client.proc.wait(15)
            except subprocess.TimeoutExpired:
                fail("Ctrl+Q did not end the program")
            if status != 0:
                fail("exit status %d after Ctrl+Q" % status)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def raw_command(display, window, text):
    menu_entry(display, window, "s", "c")
    box = wait_for(lambda: window_by_name(display, "Enter custom command"), 10)
    if not box:
        fail("no \"Enter custom command\" box")
    x(display, "xdotool", "windowactivate", "--sync", box)
    x(display, "xdotool", "type", "--delay", "30", text)
    x(display, "xdotool", "key", "Return")
    return box


def case_command(display, home, work):
    if needs_root():
        return SKIP
    server = Vsftpd(work)
    try:
        client, window = connected_client(display, home, server, "command")
        try:
            raw_command(display, window, "NOOP")
            if not wait_for(lambda: '"NOOP"' in server.log_text(), 15):
                fail("vsftpd saw no NOOP:\n" + server.log_text())
            if not client.wait_stdout(r"^200 ", 10):
                fail("no reply to NOOP on standard output:\n" + client.stdout())

            raw_command(display, window, "quote NOOP")
            question = wait_for(lambda: window_by_name(display, "Raw FTP command"), 10)
            if not question:
                fail("\"quote NOOP\" was not questioned")
            if "quote NOOP" in server.log_text():
                fail("sent before the answer")
            screenshot(display, os.path.join(WORK, "mainwindow-quote-question.png"))
            # The focus starts on "Don't show this dialog again."; the next control is Yes.
            x(display, "xdotool", "windowactivate", "--sync", question)
            x(display, "xdotool", "key", "--delay", "100", "Tab", "Return")
            if not wait_for(lambda: '"quote noop"' in server.log_text().lower(), 15):
                fail("Yes did not send \"quote NOOP\":\n" + server.log_text())
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_help(display, home, work):
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    os.symlink(XDG_OPEN, os.path.join(bin_dir, "xdg-open"))
    opened = os.path.join(work, "opened.txt")
    no_handlers = os.path.join(work, "no-handlers")
    os.makedirs(no_handlers)
    # Nothing but the stand-in can take the address: no desktop file of the system names a browser.
    env = {"PATH": bin_dir + ":/usr/bin:/bin", "XDG_OPEN_LOG": opened, "XDG_DATA_DIRS": no_handlers,
           "XDG_DATA_HOME": no_handlers}
    client = Client(display, home, [], "help", env)
    try:
        window = client.main_window()
        if not window:
            fail("no main window")
        menu_entry(display, window, "h", "g")
        if not wait_for(lambda: read_text(opened), 15):
            fail("the stand-in got nothing; stderr:\n" + read_text(client.err_path))
        menu_entry(display, window, "h", "r")
        lines = wait_for(lambda: len(read_text(opened).splitlines()) >= 2 and read_text(opened).splitlines(), 15)
        if not lines:
            screenshot(display, os.path.join(WORK, "mainwindow-help-failed.png"))
            fail("the bug report page did not reach the stand-in:\n" + read_text(opened))
        wanted = ["https://wharfside.invalid/support.php?type=client&mode=help&version=3.5.0",
                  "https://wharfside.invalid/support.php?type=client&mode=bugreport&version=3.5.0"]
        if lines != wanted:
            fail("the stand-in got %r" % lines)
    finally:
        client.kill()
    return 0


def case_reduced(display, home, work):
    full = Client(display, home, [], "full")
    try:
        window = full.main_window()
        if not window:
            fail("no main window")
        # The size is final once the window is drawn and holds still.
        settled(display, window)
        _, full_height = window_size(display, window)
        screenshot(display, os.path.join(WORK, "mainwindow-full.png"))
    finally:
        full.kill()

    reduced = Client(display, home, ["--controllerid", "3", "--mainport", "1"], "reduced")
    try:
        window = reduced.main_window()
        if not window:
            fail("no main window")
        settled(display, window)
        width, height = window_size(display, window)
        if width != 860 or height >= full_height:
            fail("reduced window %dx%d, full height %d: a menu bar?" % (width, height, full_height))
        # No menu bar: its mnemonics and keys reach nothing.
        visible = set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split())
        keys(display, window, "alt+f")
        time.sleep(0.5)
        if set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split()) - visible:
            fail("Alt+F opened something")
        x(display, "xdotool", "key", "Escape")
        keys(display, window, "ctrl+t")
        time.sleep(0.5)
        if window_name(display, window) != "Cargohold":
            fail("title %r" % window_name(display, window))
        screenshot(display, os.path.join(WORK, "mainwindow-reduced.png"))
    finally:
        reduced.kill()
    return 0


def tab_bar_shades(display, window):
    """The median brightness (red + green + blue) of the selected queue tab and of the next one, along a line
    through the lower part of the queue's tab bar (the median leaves the captions' letters out)."""
    _, _, width, height = cargohold_session.geometry(display, window)
    raw = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"], env=display.env(),
                         capture_output=True).stdout
    row = height - QUEUE_TABS_UP

    def median(first, last):
        values = sorted(sum(raw[(row * width + px) * 3:(row * width + px) * 3 + 3]) for px in range(first, last))
        return values[len(values) // 2]
    return median(*QUEUE_SELECTED_TAB), median(*QUEUE_OTHER_TAB)


# The queue's tab bar runs about QUEUE_TABS_UP pixels above the bottom of the window; the spans of the first
# (selected) tab and of the second one.
QUEUE_TABS_UP = 31
QUEUE_SELECTED_TAB = (12, 105)
QUEUE_OTHER_TAB = (125, 230)


def case_dark(display, home, work):
    shades = {}
    for theme in ("Adwaita", "Adwaita:dark"):
        name = "dark" if theme.endswith("dark") else "light"
        client = Client(display, home, [], name, {"GTK_THEME": theme})
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            settled(display, window)
            shades[name] = tab_bar_shades(display, window)
            screenshot(display, os.path.join(WORK, "mainwindow-%s.png" % name))
        finally:
            client.kill()
    print("selected and other tab, light theme %s, dark theme %s" % (shades["light"], shades["dark"]))
    if not all(value > 383 for value in shades["light"]):
        fail("the light theme's tabs are not light: %s" % (shades["light"],))
    selected, other = shades["dark"]
    if not (selected <= 383 and other <= 383):
        fail("the dark theme's tabs are not dark: %s" % (shades["dark"],))
    if not selected > other:
        fail("the selected tab is not lighter than the others on the dark theme: %s" % (shades["dark"],))
    return 0


def main():
    os.makedirs(WORK, exist_ok=True)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "import"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            return SKIP
    return cargohold_session.run_case(CASE, globals(), WORK, "mainwindow-")


if __name__ == "__main__":
    sys.exit(main())
