#!/usr/bin/python3
"""End-to-end checks of the settings dialog in the real cargohold program, each case under its own Xvfb with
openbox and a private HOME: the dialog is opened from the main window's Edit menu ("&Settings...") and driven by
keys through xdotool, as a person does; the effects are read from the settings file on disk after the program
has been closed (closing writes what is pending).

usage: settings_dialog_e2e_test.py CARGOHOLD WORKDIR CASE
The key helper stand-in vadadiviri lies beside CARGOHOLD with the SFTP helper. CASE is one of: pages, retries,
restart, invalid, cancel, speedlimit, sftpkey.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cargohold_session  # noqa: E402
import private_display  # noqa: E402
from private_display import wait_for  # noqa: E402

PROGRAM, WORK, CASE = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
BIN = os.path.dirname(os.path.abspath(PROGRAM))

def fail(message):
    print("FAIL:", message)
    sys.exit(1)


class Display(private_display.Display):
    """The private display with the key and window helpers of these cases."""

    def __init__(self):
        super().__init__(fail)

    def x(self, *args):
        return private_display.x(self, *args)

    def window(self, name, timeout=20.0):
        def find():
            ids = self.x("xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(name) + "$").split()
            return ids[-1] if ids else None
        return wait_for(find, timeout)

    def gone(self, window, timeout=10.0):
        return wait_for(lambda: window not in self.x("xdotool", "search", "--onlyvisible", "--name", ".").split(),
                        timeout)

    def keys(self, window, *keys):
        self.x("xdotool", "windowactivate", "--sync", window)
        for key in keys:
            self.x("xdotool", "key", "--clearmodifiers", key)
            time.sleep(0.08)

    def type(self, window, text):
        self.x("xdotool", "windowactivate", "--sync", window)
        self.x("xdotool", "type", "--delay", "20", text)

    def screenshot(self, name, window="root"):
        path = os.path.join(WORK, name + ".png")
        subprocess.run(["import", "-window", window, path], env=self.env())
        print("screenshot:", path)


class Client:
    """The real program, its main window up and its settings dialog opened through Edit, Settings."""

    runs = 0

    def __init__(self, display, home, *args, env=None):
        environment = {"GSETTINGS_BACKEND": "memory"}  # the file chooser keeps its state in memory
        environment.update(env or {})
        Client.runs += 1
        self.display = display
        self.program = cargohold_session.Client(PROGRAM, WORK, display, home, ["--language=en"] + list(args),
                                                "%s-%d" % (CASE, Client.runs), environment)
        self.main = self.program.main_window()
        if not self.main:
            self.program.kill()
            fail("no main window: " + cargohold_session.read_text(self.program.err_path))
        self.dialog = None
        for _ in range(3):
            cargohold_session.menu_entry(display, self.main, "e", "s")
            self.dialog = display.window("Settings", 20)
            if self.dialog:
                break
        if not self.dialog:
            display.screenshot("settings-not-opened")
            self.program.kill()
            fail("Edit, Settings opened no Settings window")

    def finish(self, expected):
        """Waits for the dialog to end (with OK or Cancel, as expected says), then closes the program."""
        if not self.display.gone(self.dialog, 16):
            self.display.screenshot("settings-%s-stayed" % expected)
            self.program.kill()
            fail("the dialog stayed after %s" % expected)
        status = self.program.close(self.main)
        if status != 0:
            fail("exit status %d after the dialog ended with %s; errors: %s"
                 % (status, expected, cargohold_session.read_text(self.program.err_path)))


def settings_file(home):
    return os.path.join(home, ".bayhold", "wharfside.xml")


def all_settings(home):
    """Every stored option by name (an empty element and an empty text alike)."""
    text = open(settings_file(home), encoding="utf-8").read()
    found = {}
    for match in re.finditer(r'<Setting name="([^"]*)"[^>/]*(?:/>|>([^<]*)</Setting>)', text):
        found[match.group(1)] = match.group(2) or ""
    return found


def setting(home, name):
    text = open(settings_file(home), encoding="utf-8").read()
    found = re.search(r'<Setting name="%s"[^>]*>([^<]*)</Setting>' % re.escape(name), text)
    return found.group(1) if found else None


def seed(display, home, settings):
    """Starts and closes the program once, so the settings file exists, then sets these stored values in it."""
    program = cargohold_session.Client(PROGRAM, WORK, display, home, ["--language=en"], CASE + "-seed")
    main = program.main_window()
    if not main:
        program.kill()
        fail("no main window")
    if program.close(main) != 0:
        fail("the first run did not end cleanly")
    path = settings_file(home)
    text = open(path, encoding="utf-8").read()
    for name, value in settings.items():
        text, count = re.subn(r'(<Setting name="%s"[^>]*>)[^<]*(</Setting>)' % re.escape(name),
                              lambda m: m.group(1) + value + m.group(2), text)
        if not count:
            fail("no setting " + name)
    open(path, "w", encoding="utf-8").write(text)


def stores_nothing(home, before, what):
    after = all_settings(home)
    changed = sorted(name for name in set(after) | set(before) if after.get(name) != before.get(name))
    if changed:
        fail("%s stored %r" % (what, changed))


def shown_text(display, dialog, *keys):
    """The text of the control the keys lead to, all of it selected and copied through the clipboard (empty on
    a fresh display)."""
    display.keys(dialog, *keys)
    display.keys(dialog, "ctrl+a", "ctrl+c")
    return wait_for(lambda: display.x("xclip", "-o", "-selection", "clipboard"), 5) or ""


def count_pages(display, home, expected, pictures):
    """Walks the tree from "Connection" with the Down key until a key press no longer changes the dialog."""
    client = Client(display, home)

    def picture():
        return subprocess.run(["import", "-window", client.dialog, "rgb:-"],
                              env=dict(os.environ, DISPLAY=display.name), capture_output=True).stdout

    def settled_after(before, timeout):
        """The dialog's picture once it differs from before and holds still; None when it did not change."""
        deadline = time.monotonic() + timeout
        now = picture()
        while now == before:
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)
            now = picture()
        while True:
            time.sleep(0.2)
            again = picture()
            if again == now or time.monotonic() > deadline:
                return again
            now = again

    pixels = settled_after(None, 10)
    pages = 0
    for _ in range(30):
        pages += 1
        if pictures:
            display.screenshot("settings-page-%02d" % pages, client.dialog)
        display.keys(client.dialog, "Down")
        # The last page: Down changes nothing, which takes the whole wait to know; a page that loads its
        # pictures (Themes) may take seconds to draw on a loaded machine.
        pixels = settled_after(pixels, 15)
        if pixels is None:
            break
    if pages != expected:
        display.screenshot("settings-walk-stopped-%d" % expected, client.dialog)
    display.keys(client.dialog, "Escape")
    client.finish("cancel")
    if pages != expected:
        fail("%d pages, expected %d" % (pages, expected))


def case_pages(display, home):
    count_pages(display, home, 21, True)
    # A defaults file that disables the update check removes its page.
    os.makedirs(os.path.join(home, ".wharfside"))
    with open(os.path.join(home, ".wharfside", "baysetting.xml"), "w") as defaults:
        defaults.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                       '<Setting name="Disable update check">1</Setting></Settings></Wharfside3>\n')
    count_pages(display, home, 20, False)


def case_retries(display, home):
    seed(display, home, {"Use Pasv mode": "1", "Reconnect count": "2"})
    before = all_settings(home)
    client = Client(display, home)
    # From the tree to "Reconnect count", all of it replaced by 7, Enter for the default button.
    display.keys(client.dialog, "Tab", "ctrl+a")
    display.type(client.dialog, "7")
    display.screenshot("settings-retries-7")
    display.keys(client.dialog, "Return")
    if not display.gone(client.dialog, 10):
        fail("OK did not close the dialog")
    # The store writes its file on its own a little while after a change, the program still running.
    if not wait_for(lambda: setting(home, "Reconnect count") == "7", 16 + 14):
        fail("after OK the file holds Reconnect count %r" % setting(home, "Reconnect count"))
    if setting(home, "Use Pasv mode") != "1":
        fail("stored Use Pasv mode %r" % setting(home, "Use Pasv mode"))
    after = all_settings(home)
    changed = [name for name in after if after[name] != before.get(name)]
    if changed != ["Reconnect count"]:
        fail("more than the one option written: %r" % changed)
    client.finish("ok")


def case_restart(display, home):
    """A value changed in the dialog is in the file after the program ended and in the dialog after a restart;
    OK there without a change writes nothing."""
    seed(display, home, {"Timeout": "20"})
    client = Client(display, home)
    # The third control of the connection page is the time-out.
    display.keys(client.dialog, "Tab", "Tab", "Tab", "ctrl+a")
    display.type(client.dialog, "47")
    display.keys(client.dialog, "Return")
    client.finish("ok")
    if setting(home, "Timeout") != "47":
        fail("after the program ended the file holds Timeout %r" % setting(home, "Timeout"))
    before = all_settings(home)
    client = Client(display, home)
    display.screenshot("settings-restart-connection-page", client.dialog)
    shown = shown_text(display, client.dialog, "Tab", "Tab", "Tab")
    if shown != "47":
        fail("after a restart the dialog shows the time-out %r" % shown)
    display.keys(client.dialog, "Return")
    client.finish("ok")
    stores_nothing(home, before, "OK without a change")


def case_invalid(display, home):
    seed(display, home, {})
    before = all_settings(home)
    client = Client(display, home)
    display.keys(client.dialog, "Tab", "Tab", "Tab", "ctrl+a")
    display.type(client.dialog, "3")
    display.keys(client.dialog, "Return")
    box = display.window("Failed to validate settings", 10)
    if not box:
        fail("no validation box for a timeout of 3")
    display.screenshot("settings-invalid-timeout")
    for _ in range(20):
        display.keys(box, "Return")
        if display.gone(box, 0.5):
            break
    if not display.window("Settings", 5):
        fail("the dialog closed after a failed check")
    display.keys(client.dialog, "Escape")
    client.finish("cancel")
    stores_nothing(home, before, "a failed check")


def case_cancel(display, home):
    seed(display, home, {})
    before = all_settings(home)
    client = Client(display, home)
    display.keys(client.dialog, "Tab", "ctrl+a")
    display.type(client.dialog, "9")
    display.keys(client.dialog, "Escape")
    client.finish("cancel")
    stores_nothing(home, before, "Cancel")


def case_speedlimit(display, home):
    seed(display, home, {"Enable speed limits": "0", "Speedlimit inbound": "50", "Speedlimit outbound": "40"})
    client = Client(display, home, "-m=100")
    display.keys(client.dialog, "Tab", "Return")
    client.finish("ok")
    stored = [setting(home, name) for name in ("Enable speed limits", "Speedlimit inbound", "Speedlimit outbound")]
    if stored != ["0", "50", "40"]:
        fail("the command-line limit reached the settings file: %r" % stored)


def case_sftpkey(display, home):
    keys = os.path.abspath(os.path.join(WORK, "keys-" + str(os.getpid())))
    shutil.rmtree(keys, ignore_errors=True)
    os.makedirs(keys)
    source = os.path.join(keys, "deploy.pem")
    password = "open sesame"
    subprocess.run(["ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", password, "-C", "deploy",
                    "-f", source], check=True)
    target = os.path.join(keys, "out.ppk")
    log = os.path.join(keys, "vadadiviri.log")
    env = {"WH_ZUZOZI": os.path.join(BIN, "zuzozi"), "VADADIVIRI_LOG": log}
    client = Client(display, home, env=env)
    # The SFTP page is the sixth in the tree; then the list, and the add button.
    display.keys(client.dialog, "Down", "Down", "Down", "Down", "Down", "Tab", "Tab", "space")
    chooser = display.window("Select file containing private key", 15)
    if not chooser:
        fail("no file chooser")
    if not private_display.ready(display, chooser):
        fail("the file chooser took no focus")
    display.keys(chooser, "ctrl+l")
    display.type(chooser, source)
    display.keys(chooser, "Return")
    question = display.window("Convert keyfile", 15)
    if not question:
        fail("no conversion question")
    display.screenshot("settings-sftp-question")
    display.keys(question, "alt+y")
    prompt = display.window("Password required", 15)
    if not prompt:
        display.screenshot("settings-sftp-no-password-dialog")
        fail("no password dialog")
    display.type(prompt, password)
    display.keys(prompt, "Return")
    saver = display.window("Select filename for converted keyfile", 15)
    if not saver:
        fail("no save dialog")
    if not private_display.ready(display, saver):
        fail("the save dialog took no focus")
    display.keys(saver, "ctrl+a")
    display.type(saver, target)
    # The name field's completion can take the first Return; a second one confirms the dialog.
    time.sleep(0.5)
    display.keys(saver, "Return")
    if not wait_for(lambda: os.path.exists(target), 5):
        display.keys(saver, "Return")
    if not wait_for(lambda: os.path.exists(target), 15) or not display.gone(saver):
        display.screenshot("settings-sftp-no-converted-key")
        fail("no converted key")
    time.sleep(0.5)
    display.screenshot("settings-sftp-key-added")
    # From the add button (remove is disabled) past Cancel to OK.
    display.keys(client.dialog, "Tab", "Tab", "Return")
    client.finish("ok")
    mode = stat.S_IMODE(os.stat(target).st_mode)
    if mode != 0o600:
        fail("converted key has mode %o" % mode)
    if subprocess.run(["ssh-keygen", "-y", "-P", "", "-f", target], capture_output=True).returncode != 0:
        fail("ssh-keygen cannot read the converted key")
    if setting(home, "SFTP keyfiles") != target:
        fail("SFTP keyfiles: %r" % setting(home, "SFTP keyfiles"))
    requests = open(log).read()
    if password in requests or "password ********" not in requests or "comment" not in requests:
        fail("helper log: %r" % requests)
    shutil.rmtree(keys, ignore_errors=True)


def main():
    os.makedirs(WORK, exist_ok=True)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "wmctrl", "xclip", "import", "ssh-keygen"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            sys.exit(77)
    home = tempfile.mkdtemp(prefix="settings-home-", dir=WORK)
    display = Display()
    try:
        globals()["case_" + CASE](display, home)
    finally:
        display.close()
        shutil.rmtree(home, ignore_errors=True)
    print("ok", CASE)


if __name__ == "__main__":
    main()
