#!/usr/bin/python3
"""End-to-end start-up checks of the real cargohold program, each under its own Xvfb and a private HOME.

usage: cargohold_start_test.py CARGOHOLD WORKDIR CASE
CASE is one of: window, version, syntax, nodata, languages.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

from private_display import Display, client_env, dismiss, window_by_name, x
from private_display import wait_for as private_wait_for
from private_display import screenshot as take_screenshot

PROGRAM, WORK, CASE = sys.argv[1], sys.argv[2], sys.argv[3]


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


# The limits below only end waits that failed: a sanitizer build on a loaded machine takes its box 15 s and more
# to show (measured: 11 to 15 s with four runs at once), so they are generous.
def wait_for(condition, timeout=60.0):
    return private_wait_for(condition, timeout)


def start(display, home, *args, program=PROGRAM, extra_env=None):
    return subprocess.Popen([program] + list(args), env=client_env(display, home, extra_env),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def screenshot(display, name):
    take_screenshot(display, os.path.join(WORK, name + ".png"))


def case_window(display, home):
    child = start(display, home, "--language", "en")
    window = wait_for(lambda: window_by_name(display, "Cargohold"))
    if not window:
        child.kill()
        fail("no window named Cargohold")
    classes = x(display, "xprop", "-id", window, "WM_CLASS")
    if '"cargohold"' not in classes:
        fail("window class: " + classes)
    geometry = x(display, "xdotool", "getwindowgeometry", window)
    # The client area is 860x600; the menu bar and the toolbar above it and the status bar below it are the
    # frame's own.
    info = x(display, "xwininfo", "-id", window)
    width = int([l for l in info.splitlines() if "Width:" in l][0].split()[-1])
    height = int([l for l in info.splitlines() if "Height:" in l][0].split()[-1])
    if width != 860 or not 640 < height <= 720:
        fail("window size %dx%d (%s)" % (width, height, geometry))
    settings = os.path.join(home, ".bayhold")
    if oct(os.stat(settings).st_mode & 0o777) != "0o700":
        fail("settings directory mode " + oct(os.stat(settings).st_mode))
    layout = os.path.join(settings, "layout.xml")
    if not wait_for(lambda: os.path.exists(layout)):
        fail("no layout.xml")
    for xpath, wanted in (("count(/Wharfside3/Layout[@Builddate])", "1"),
                          ("count(//Resources/xrc[@file='dialogs.xrc'])", "1"),
                          ("count(//Resources/xrc[@file='menus.xrc'])", "1")):
        got = subprocess.run(["xmllint", "--xpath", xpath, layout], capture_output=True, text=True).stdout.strip()
        if got != wanted:
            fail("%s gave %s" % (xpath, got))
    screenshot(display, "cargohold-window")
    # Closing ends the process at once with status 0.
    x(display, "wmctrl", "-i", "-c", window)
    try:
        status = child.wait(30)
    except subprocess.TimeoutExpired:
        child.kill()
        fail("window close did not end the program")
    if status != 0:
        fail("exit status after close %d" % status)

    # SIGTERM writes pending options and ends with 0 as well.
    child = start(display, home)
    if not wait_for(lambda: window_by_name(display, "Cargohold")):
        child.kill()
        fail("no window on the second start")
    child.send_signal(signal.SIGTERM)
    if child.wait(30) != 0:
        fail("exit status after SIGTERM")


def case_version(display, home):
    # Answered before the toolkit starts: no display needed, nothing written.
    for switch in ("-v", "--version"):
        result = subprocess.run([PROGRAM, switch], env={"HOME": home}, capture_output=True, text=True, timeout=60)
        if (result.returncode != 0 or
                re.fullmatch(r"Wharfside 3\.5\.0, compiled on \d{4}-\d{2}-\d{2}\n", result.stdout) is None):
            fail("version: %d %r %r" % (result.returncode, result.stdout, result.stderr))
    if os.path.exists(os.path.join(home, ".bayhold")):
        fail("-v made the settings directory")
    result = subprocess.run([PROGRAM, "-h"], env={"HOME": home}, capture_output=True, text=True, timeout=60)
    if result.returncode != 0 or "--language" not in result.stderr or "FTP URL" not in result.stderr:
        fail("help: %d %r" % (result.returncode, result.stderr))
    # With a display, the same line.
    result = subprocess.run([PROGRAM, "-v"], env={"HOME": home, "DISPLAY": display.name}, capture_output=True,
                            text=True, timeout=60)
    if result.returncode != 0 or not result.stdout.startswith("Wharfside 3.5.0, compiled on "):
        fail("version on a display: %d %r" % (result.returncode, result.stdout))


def case_syntax(display, home):
    child = start(display, home, "-s", "-c", "0/x", "--language", "en")
    box = wait_for(lambda: window_by_name(display, "Syntax error in command line"))
    if not box:
        child.kill()
        fail("no box 'Syntax error in command line'")
    screenshot(display, "cargohold-syntax")
    dismiss(display, box)
    try:
        status = child.wait(45)
    except subprocess.TimeoutExpired:
        child.kill()
        fail("did not end after the box")
    if status != 2:
        fail("exit status %d after a command-line error" % status)
    # Errors the parser finds itself go to standard error, without a box.
    child = start(display, home, "ftp://a", "ftp://b")
    output = child.communicate(timeout=60)
    if child.returncode != 2 or "Unexpected parameter" not in output[1]:
        fail("two parameters: %d %r" % (child.returncode, output[1]))


def case_nodata(display, home):
    # The program alone, without its data tree beside it.
    lonely = os.path.join(WORK, "lonely", "bin")
    os.makedirs(lonely, exist_ok=True)
    program = os.path.join(lonely, "cargohold")
    shutil.copy(PROGRAM, program)
    child = start(display, home, "--language", "en", program=program)

    # Without catalogs the language cannot be switched either; that box comes first.
    def next_box():
        return window_by_name(display, "Wharfside Error") or window_by_name(display, "Failed to change language")

    box = wait_for(next_box)
    if box and box == window_by_name(display, "Failed to change language"):
        dismiss(display, box)
        box = wait_for(lambda: window_by_name(display, "Wharfside Error"))
    if not box:
        child.kill()
        fail("no box 'Wharfside Error'")
    screenshot(display, "cargohold-nodata")
    dismiss(display, box)
    try:
        status = child.wait(45)
    except subprocess.TimeoutExpired:
        child.kill()
        fail("did not end after the box")
    if status != 1:
        fail("exit status %d without data" % status)


def case_hashpath(display, home):
    # The data tree under a folder whose name the toolkit's file system would otherwise misread.
    base = os.path.join(WORK, "da#ta%20dir")
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(os.path.join(base, "bin"))
    shutil.copy(PROGRAM, os.path.join(base, "bin", "cargohold"))
    shutil.copytree(os.path.join(os.path.dirname(os.path.dirname(PROGRAM)), "share"), os.path.join(base, "share"))
    child = start(display, home, "--language", "en", program=os.path.join(base, "bin", "cargohold"))
    window = wait_for(lambda: window_by_name(display, "Cargohold"))
    if not window:
        child.kill()
        fail("no window from the data tree at " + base)
    layout = os.path.join(home, ".bayhold", "layout.xml")
    wait_for(lambda: os.path.exists(layout))
    child.send_signal(signal.SIGTERM)
    _, errors = child.communicate(timeout=30)
    if "resource" in errors.lower():
        fail("resources not loaded: " + errors)
    got = subprocess.run(["xmllint", "--xpath", "count(//Resources/xrc)", layout], capture_output=True,
                         text=True).stdout.strip()
    wanted = len([name for name in os.listdir(os.path.join(base, "share", "wharfside", "resources"))
                  if name.endswith(".xrc")])
    if got != str(wanted):
        fail("layout.xml lists %s resource files, not %d" % (got, wanted))


def case_languages(display, home):
    for args in ((), ("--language", "en")):
        child = start(display, home, *args)
        window = wait_for(lambda: window_by_name(display, "Cargohold"))
        failed = window_by_name(display, "Failed to change language") or window_by_name(display, "切换语言失败")
        if not window or failed:
            child.kill()
            fail("language %r: window %s, failure box %s" % (args, window, failed))
        screenshot(display, "cargohold-language-" + ("default" if not args else args[1]))
        # The File menu open (Alt+F in both languages), for a person to look at the texts of each language.
        for attempt in range(5):
            shown = set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split())
            x(display, "xdotool", "windowactivate", "--sync", window)
            x(display, "xdotool", "key", "--clearmodifiers", "alt+f")
            menu = wait_for(lambda: set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split())
                            - shown, 3)
            if menu:
                screenshot(display, "cargohold-language-menu-" + ("default" if not args else args[1]))
            x(display, "xdotool", "key", "Escape")
            if menu:
                break
        else:
            child.kill()
            fail("language %r: Alt+F opened no menu" % (args,))
        child.send_signal(signal.SIGTERM)
        child.wait(30)


def main():
    os.makedirs(WORK, exist_ok=True)
    for tool in ("Xvfb", "xdotool", "xprop", "xwininfo", "xmllint", "import"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            sys.exit(77)
    home = tempfile.mkdtemp(prefix="cargohold-home-", dir=WORK)
    display = Display(fail)
    try:
        globals()["case_" + CASE](display, home)
    finally:
        display.close()
        shutil.rmtree(home, ignore_errors=True)
    print("ok", CASE)


if __name__ == "__main__":
    main()
