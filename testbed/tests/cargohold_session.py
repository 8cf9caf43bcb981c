"""What the end-to-end tests of the real cargohold program share: the program with its standard output in a file,
its main window, the message log's text, and a vsftpd on 127.0.0.1 with a user of the test (root only)."""
import os
import pwd
import random
import re
import secrets
import socket
import subprocess
import time

from private_display import client_env, ready, wait_for, x


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Client:
    """The program under test, its standard output collected into a file. With layout, the client writes where
    the toolkit placed its windows (WH_GEOMETRY_DUMP, docs/testbed.md), and layout() reads it."""

    def __init__(self, program, work, display, home, args, name, env=None, layout=False):
        self.display = display
        self.out_path = os.path.join(work, name + ".stdout")
        self.err_path = os.path.join(work, name + ".stderr")
        self.layout_path = os.path.join(work, name + ".layout") if layout else None
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "w")
        extra = dict(env or {})
        if self.layout_path:
            extra["WH_GEOMETRY_DUMP"] = self.layout_path
        self.proc = subprocess.Popen([program] + list(args), env=client_env(display, home, extra), stdout=self.out,
                                     stderr=self.err, stdin=subprocess.DEVNULL)

    def stdout(self):
        return read_text(self.out_path)

    def layout(self):
        """The client's latest geometry dump (an empty Layout before the first)."""
        return Layout(read_text(self.layout_path))

    def wait_layout(self, condition, timeout=20):
        """The first true result of condition(layout) over the client's dumps; None when the time is up."""
        return wait_for(lambda: condition(self.layout()), timeout)

    def wait_stdout(self, pattern, timeout=30):
        return wait_for(lambda: re.search(pattern, self.stdout(), re.M), timeout)

    def main_window(self):
        """The client's main window: the visible window of its process that is not a dialog."""
        def find():
            for wid in x(self.display, "xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)).split():
                if "_NET_WM_WINDOW_TYPE_NORMAL" in x(self.display, "xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"):
                    name = x(self.display, "xdotool", "getwindowname", wid)
                    if "Cargohold" in name or "Wharfside" in name:
                        return wid
            return None
        return wait_for(find, 30)

    def close(self, window):
        """Asks the window manager to close the window; the exit status."""
        x(self.display, "wmctrl", "-i", "-c", window)
        try:
            return self.proc.wait(15)
        except subprocess.TimeoutExpired:
            self.kill()
            manager = getattr(self.display, "manager", None)
            if manager is not None and manager.poll() is not None:
                fail("closing the window did not end the program: openbox had ended (status %s)" % manager.returncode)
            fail("closing the window did not end the program")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Box:
    """A rectangle on the screen and the fields of its line in the geometry dump."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def centre(self):
        return self.x + self.w // 2, self.y + self.h // 2

    def __repr__(self):
        return "Box(%s)" % ", ".join("%s=%r" % item for item in sorted(self.__dict__.items()))


class Layout:
    """One geometry dump of the client: its shown windows, the tabs of its notebooks, the visible rows of its
    lists and the focused window, as the toolkit placed them (screen coordinates)."""

    def __init__(self, text):
        self.windows, self.tabs, self.rows, self.focus = {}, [], [], None
        for line in text.splitlines():
            f = line.split("\t")
            if f[0] == "window" and len(f) >= 10:
                self.windows[f[1]] = Box(id=f[1], parent=f[2], kind=f[3], name=f[4], x=int(f[5]), y=int(f[6]),
                                         w=int(f[7]), h=int(f[8]), label=f[9])
            elif f[0] == "tab" and len(f) >= 10:
                self.tabs.append(Box(bar=f[1], index=int(f[2]), page=f[3], x=int(f[4]), y=int(f[5]), w=int(f[6]),
                                     h=int(f[7]), active=f[8] == "1", caption=f[9]))
            elif f[0] == "row" and len(f) >= 8:
                self.rows.append(Box(list=f[1], index=int(f[2]), x=int(f[3]), y=int(f[4]), w=int(f[5]),
                                     h=int(f[6]), selected=f[7] == "1", texts=f[8:]))
            elif f[0] == "focus" and len(f) >= 2:
                self.focus = f[1]

    def named(self, name):
        """The first shown window of that name (the names of the resource files, e.g. "ID_LOCALFILE")."""
        return next((w for w in self.windows.values() if w.name == name), None)

    def within(self, window_id, ancestor_id):
        while window_id in self.windows:
            if window_id == ancestor_id:
                return True
            window_id = self.windows[window_id].parent
        return False

    def focused_in(self, window):
        return window is not None and self.focus is not None and self.within(self.focus, window.id)

    def pane_list(self, remote=False):
        """The file list of the local (or the remote) pane: the list beside the pane's "Local site:" bar."""
        label = "Remote site:" if remote else "Local site:"
        for bar in self.windows.values():
            if bar.label == label and bar.kind != "wxStaticText":
                for window in self.windows.values():
                    if window.parent == bar.parent and window.kind == "wxListCtrl":
                        return window
        return None

    def tab(self, title):
        """The tab whose caption is title, or title with a count after it ("Failed transfers (1)")."""
        return next((t for t in self.tabs if t.caption == title or t.caption.startswith(title + " (")), None)

    def page(self, title):
        """The window shown by the tab of that title."""
        tab = self.tab(title)
        return self.windows.get(tab.page) if tab else None

    def rows_of(self, window):
        return [r for r in self.rows if window is not None and r.list == window.id]

    def row(self, window, name):
        """The visible row of the list whose first column is name or a path ending in /name."""
        return next((r for r in self.rows_of(window) if r.texts and (r.texts[0] == name or
                                                                    r.texts[0].endswith("/" + name))), None)

    def selected(self, window):
        return [r.texts[0] for r in self.rows_of(window) if r.selected]


# The file lists' rows, as measured on screenshots of the main window: the panes' area is PANES_HEIGHT high above
# the bottom of the window, whatever bars are above it; the local list is the left half, the remote list the right.
PANES_HEIGHT = 577
ROW0_Y = 81
ROW_PITCH = 23
NAME_X = 40


def geometry(display, window):
    """(left, top, width, height) of a window on the screen."""
    info = x(display, "xwininfo", "-id", window)
    values = {}
    for line in info.splitlines():
        if ":" in line:
            key, value = line.strip().split(":", 1)
            values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]))


def row_point(display, window, row, remote=False):
    """The screen point on the name of a row of the local (or the remote) file list."""
    left, top, width, height = geometry(display, window)
    bars = max(0, height - PANES_HEIGHT)
    return left + (width // 2 if remote else 0) + NAME_X, top + bars + ROW0_Y + row * ROW_PITCH


def keys(display, window, *names):
    x(display, "xdotool", "windowactivate", "--sync", window)
    for name in names:
        x(display, "xdotool", "key", "--clearmodifiers", name)
        time.sleep(0.2)


def type_into_bar(display, window, host, user, password, port):
    """Types the four fields from the host field, which holds the focus when the window opens, then Enter."""
    if not ready(display, window):
        fail("the main window took no focus")
    for text in (host, user, password):
        if text:
            x(display, "xdotool", "type", "--delay", "20", text)
        x(display, "xdotool", "key", "Tab")
    x(display, "xdotool", "type", "--delay", "20", port)
    x(display, "xdotool", "key", "Return")


def find_row(display, window, prefix):
    """Selects the row of the focused list that type-to-find reaches with the prefix (the list forgets typed text
    after a second)."""
    time.sleep(1.2)
    keys(display, window, *list(prefix))
    time.sleep(0.4)


def window_name(display, window):
    return x(display, "xdotool", "getwindowname", window, strip=False)


def window_size(display, window):
    info = x(display, "xwininfo", "-id", window)
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    return width, height


def copy_message_log(display, window, client=None):
    """Brings the message log's page to the front, copies the whole log through its context menu and returns
    the clipboard's text ("" when that did not work in a few attempts). With a client that writes its layout,
    the log's tab and page are found there."""
    width, height = window_size(display, window)
    # The queue notebook's tabs are the last row above the status bar, whatever bars are above the client area.
    pages_y = height - 60

    def visible():
        return set(x(display, "xdotool", "search", "--onlyvisible", "--class", "cargohold").split())

    def log_page():
        layout = client.layout()
        tab = layout.tab("Message log")
        page = layout.windows.get(tab.page) if tab and tab.active else None
        return page and page.centre()

    for _ in range(3):
        x(display, "xdotool", "windowactivate", "--sync", window)
        if client and client.layout_path:
            tab = client.wait_layout(lambda layout: layout.tab("Message log"), 10)
            if not tab:
                return ""
            x(display, "xdotool", "mousemove", "--sync", *map(str, tab.centre()), "click", "1")
            point = wait_for(log_page, 5)
            if not point:
                continue
            before = visible()
            x(display, "xdotool", "mousemove", "--sync", *map(str, point), "click", "3")
        else:
            # A click into the queued-files page, then Right arrow walks to the fourth page, the log.
            x(display, "xdotool", "mousemove", "--window", window, str(width // 2), str(pages_y), "click", "1")
            x(display, "xdotool", "key", "--delay", "50", "Right", "Right", "Right")
            before = visible()
            x(display, "xdotool", "mousemove", "--window", window, str(width // 2), str(pages_y), "click", "3")
        # The context menu is a window of its own; its first entry copies.
        if wait_for(lambda: visible() - before, 5):
            x(display, "xdotool", "key", "Down", "Return")
            text = wait_for(lambda: x(display, "xclip", "-o", "-selection", "clipboard", strip=False), 5)
            if text:
                return text
        x(display, "xdotool", "key", "Escape")
    return ""


def visible_windows(display):
    return set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split())


def menu_entry(display, window, menu_key, entry_key, attempts=5):
    """Opens a menu of the window by its mnemonic (Alt+key), once the menu's window shows, and picks an entry by
    its mnemonic; fails when no menu opened."""
    for _ in range(attempts):
        before = visible_windows(display)
        x(display, "xdotool", "windowactivate", "--sync", window)
        x(display, "xdotool", "key", "--clearmodifiers", "alt+" + menu_key)
        if wait_for(lambda: visible_windows(display) - before, 3):
            x(display, "xdotool", "key", entry_key)
            return
        x(display, "xdotool", "key", "Escape")
    fail("Alt+%s opened no menu" % menu_key)


def settings_files_text(home):
    texts = []
    for root, _, names in os.walk(os.path.join(home, ".bayhold")):
        for name in names:
            texts.append(read_text(os.path.join(root, name)))
    return "\n".join(texts)


# ---- vsftpd with a user of the test


class Vsftpd:
    """writable lets the user store and delete; chroot keeps it in its home (so "/" is the home); extra adds
    lines to the configuration."""

    def __init__(self, work, writable=False, chroot=False, extra=()):
        self.work = work
        self.name = "whcg%05d" % random.randint(0, 99999)
        self.password = "pw" + secrets.token_hex(8)
        self.home = os.path.join(work, "ftphome")
        self.log = os.path.join(work, "vsftpd.log")
        os.makedirs(self.home)
        subprocess.run(["/usr/sbin/useradd", "-M", "-d", self.home, "-s", "/bin/sh", self.name], check=True)
        self.user_made = True
        subprocess.run(["/usr/sbin/chpasswd"], input="%s:%s\n" % (self.name, self.password), text=True, check=True)
        user = pwd.getpwnam(self.name)
        with open(os.path.join(self.home, "readme-of-the-test.txt"), "w") as f:
            f.write("listed by the test\n")
        os.mkdir(os.path.join(self.home, "folder-of-the-test"))
        for path in (self.home, os.path.join(self.home, "readme-of-the-test.txt"),
                     os.path.join(self.home, "folder-of-the-test")):
            os.chown(path, user.pw_uid, user.pw_gid)
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        self.proc = None
        for _ in range(5):
            self.port = free_port()
            conf = os.path.join(work, "vsftpd.conf")
            with open(conf, "w") as f:
                f.write("\n".join([
                    "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", "listen_port=%d" % self.port,
                    "background=NO", "anonymous_enable=NO", "local_enable=YES",
                    "write_enable=%s" % ("YES" if writable else "NO"),
                    "pam_service_name=vsftpd", "secure_chroot_dir=" + empty, "seccomp_sandbox=NO", "isolate=NO",
                    "isolate_network=NO", "xferlog_enable=YES", "log_ftp_protocol=YES", "syslog_enable=NO",
                    "vsftpd_log_file=" + self.log, "pasv_enable=YES", "pasv_address=127.0.0.1",
                    "connect_from_port_20=NO"] +
                    (["chroot_local_user=YES", "allow_writeable_chroot=YES"] if chroot else []) +
                    list(extra) + [""]))
            self.proc = subprocess.Popen(["/usr/sbin/vsftpd", conf], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)

            def greets():
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=1) as s:
                        return s.recv(64).startswith(b"220")
                except OSError:
                    return False

            if wait_for(lambda: greets() or self.proc.poll() is not None, 10) and self.proc.poll() is None:
                # The test's own greeting check is not a client login.
                self.skip_lines = len(self.log_text().splitlines())
                return
            self.proc.wait()
        fail("vsftpd did not start")

    def log_text(self):
        return read_text(self.log)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        if self.user_made:
            subprocess.run(["/usr/sbin/userdel", self.name], stderr=subprocess.DEVNULL)


def run_case(case, cases, work_root, prefix):
    """Runs cases["case_" + case](display, home, work) on a private display with a scratch HOME under a new
    folder of work_root, removed afterwards; a Failure prints "FAIL:" and gives 1."""
    import shutil
    import tempfile

    from private_display import Display

    work = tempfile.mkdtemp(prefix=prefix, dir=work_root)
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    os.makedirs(home)
    display = Display(fail)
    try:
        result = cases["case_" + case](display, home, work)
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    if result == 0:
        print("ok", case)
    return result
