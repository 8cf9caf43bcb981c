"""A private Xvfb with a small window manager, and the helpers the client's end-to-end tests drive it with."""
import os
import re
import subprocess
import tempfile
import time


def wait_for(condition, timeout=20.0):
    """The first true result of condition, checked every 50 ms; None when the time is up."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    return None


class Display:
    """A private Xvfb that picks its own display number, with openbox so that boxes get the focus and windows
    can be asked to close."""

    def __init__(self, fail):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                fail("Xvfb did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()
        self.manager = None
        # Without the manager windows cannot be asked to close. A manager that ended or did not take the display
        # in time is started again; what the last one printed goes with the failure.
        for attempt in range(3):
            errors = tempfile.TemporaryFile()
            self.manager = subprocess.Popen(["openbox"], env=self.env(), stdout=subprocess.DEVNULL, stderr=errors)
            if wait_for(lambda: self.manager.poll() is not None or
                        subprocess.run(["wmctrl", "-m"], env=self.env(), capture_output=True).returncode == 0, 15) \
                    and self.manager.poll() is None:
                errors.close()
                return
            self.manager.kill()
            self.manager.wait()
            errors.seek(0)
            said = errors.read().decode(errors="replace").strip()
            errors.close()
        self.manager = None
        self.process.terminate()
        self.process.wait(10)
        fail("openbox did not take the display: " + (said or "it printed nothing"))

    def env(self, **extra):
        return dict(os.environ, DISPLAY=self.name, **extra)

    def close(self):
        if self.manager is not None:
            self.manager.terminate()
            self.manager.wait(10)
        self.process.terminate()
        self.process.wait(10)


def x(display, *args, stdin=None, strip=True):
    """Runs an X tool on the display; its output (without surrounding blanks unless strip is false, then only
    without its final line break), or "" when it failed."""
    result = subprocess.run(list(args), env=display.env(), capture_output=True, text=True, input=stdin)
    if result.returncode != 0:
        return ""
    return result.stdout.strip() if strip else result.stdout.rstrip("\n")


def window_by_name(display, name):
    """The first visible window whose whole name is name (a regular expression)."""
    ids = x(display, "xdotool", "search", "--onlyvisible", "--name", "^" + name + "$").split()
    return ids[0] if ids else None


def dismiss(display, window):
    """Presses Return in a message box until it is gone (the box may not take keys the moment it maps)."""
    for _ in range(40):
        x(display, "xdotool", "windowactivate", "--sync", window)
        x(display, "xdotool", "key", "Return")
        if wait_for(lambda: window not in x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split(),
                    0.5):
            return


def picture(display, window):
    """The window's pixels as the X server holds them (b"" when the window is gone)."""
    return subprocess.run(["import", "-window", window, "rgb:-"], env=display.env(), capture_output=True).stdout


def settled(display, window, timeout=20, still=0.5, before=None):
    """The window's picture once it has held still for still seconds (and, with before, once it differs from
    before); None when that did not happen in time. A window drawn late under load is waited for, not guessed."""
    deadline = time.monotonic() + timeout
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        now = picture(display, window)
        if now != last:
            last, since = now, time.monotonic()
        elif now and now != before and time.monotonic() - since >= still:
            return now
        time.sleep(0.1)
    return None


def unpainted_bands(display, window, run=120):
    """Rows of the window's picture with a run of at least run pure black pixels: a control that painted no
    background (text and lines are never that long). A list of (y, x, length)."""
    width = int(re.search(r"Width: (\d+)", x(display, "xwininfo", "-id", window)).group(1))
    pixels = picture(display, window)
    bands = []
    black = re.compile(b"\\x00{%d,}" % (3 * run))
    for y in range(len(pixels) // (3 * width)):
        line = pixels[y * width * 3:(y + 1) * width * 3]
        for match in black.finditer(line):
            # Whole pixels only: a run may start inside a pixel whose last channel is 0.
            start = (match.start() + 2) // 3
            length = match.end() // 3 - start
            if length >= run:
                bands.append((y, start, length))
    return bands


def visible_windows(display):
    """Every mapped window, named or not (a submenu's window may carry no name)."""
    return set(x(display, "xdotool", "search", "--onlyvisible", "--name", "").split())


def opens(display, action, timeout=5):
    """Runs action (a click or key that opens a menu or a box) and returns the new visible windows once one
    shows; None when none did in time."""
    before = visible_windows(display)
    action()
    return wait_for(lambda: visible_windows(display) - before, timeout)


def ready(display, window, timeout=20):
    """Activates the window and waits until it has the focus and its picture holds still: keys typed then reach
    its focused control."""
    def active():
        x(display, "xdotool", "windowactivate", "--sync", window)
        return x(display, "xdotool", "getactivewindow") == window
    if not wait_for(active, timeout):
        return False
    return settled(display, window, timeout) is not None


def screenshot(display, path):
    subprocess.run(["import", "-window", "root", path], env=display.env())
    print("screenshot:", path)


def client_env(display, home, extra=None):
    """The environment of a client under test: only HOME, the display, a plain PATH and a UTF-8 locale."""
    env = {"HOME": home, "DISPLAY": display.name, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
           # A sanitizer build reports what the desktop libraries keep until exit; those are not the client's.
           "LSAN_OPTIONS": "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                          "toolkit-leaks.supp"),
           # A check for updates the test did not mean leaves nothing: not an https address, so nothing is
           # contacted. A test of the check gives the update stand-in's address instead.
           "WH_UPDATE_URL": "off"}
    env.update(extra or {})
    return env
