#!/usr/bin/python3
"""End-to-end checks of the settings dialog in the real client, each case under its own Xvfb with openbox and a
private HOME, driven by keys through xdotool; the effects are read from the settings file on disk.

usage: settings_dialog_e2e_test.py SETTINGS_OPENER WORKDIR CASE
SETTINGS_OPENER is the client with its settings dialog opened at start (testbed/settings-opener); the key
helper stand-in vadadiviri lies beside it with the SFTP helper. CASE is one of: pages, retries, invalid,
cancel, speedlimit, sftpkey.
"""
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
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
    def __init__(self, display, home, *args, env=None):
        environment = {"HOME": home, "DISPLAY": display.name, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
                       # The file chooser keeps its state in memory, not through a session bus.
                       "GSETTINGS_BACKEND": "memory",
                       "LSAN_OPTIONS": "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                      "toolkit-leaks.supp")}
        environment.update(env or {})
        self.process = subprocess.Popen([PROGRAM, "--language=en"] + list(args), env=environment,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.display = display
        self.dialog = display.window("Settings")
        if not self.dialog:
            self.process.kill()
            fail("no Settings window: " + self.process.communicate()[1])

    def finish(self, expected):
        try:
            out, err = self.process.communicate(timeout=16)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the client did not end after the dialog")
        if ("settings-opener: " + expected) not in out:
            fail("dialog ended %r, expected %s; errors: %s" % (out, expected, err))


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
    """Starts and cancels once, so the settings file exists, then sets these stored values in it."""
    client = Client(display, home)
    client.display.keys(client.dialog, "Escape")
    client.finish("cancelled")
    path = settings_file(home)
    text = open(path, encoding="utf-8").read()
    for name, value in settings.items():
        text, count = re.subn(r'(<Setting name="%s"[^>]*>)[^<]*(</Setting>)' % re.escape(name),
                              lambda m: m.group(1) + value + m.group(2), text)
        if not count:
            fail("no setting " + name)
    open(path, "w", encoding="utf-8").write(text)


def count_pages(display, home, expected, pictures):
    """Walks the tree from "Connection" with the Down key until the screen stops changing."""
    client = Client(display, home)
    pixels = None
    pages = 0
    for _ in range(30):
        now = subprocess.run(["import", "-window", client.dialog, "rgb:-"],
                             env=dict(os.environ, DISPLAY=display.name), capture_output=True).stdout
        if now == pixels:
            break
        pixels = now
        pages += 1
        if pictures:
            display.screenshot("settings-page-%02d" % pages, client.dialog)
        display.keys(client.dialog, "Down")
        time.sleep(0.15)
    display.keys(client.dialog, "Escape")
    client.finish("cancelled")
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
    client.finish("ok")
    if setting(home, "Reconnect count") != "7" or setting(home, "Use Pasv mode") != "1":
        fail("stored: Reconnect count %s, Use Pasv mode %s" % (setting(home, "Reconnect count"),
                                                             setting(home, "Use Pasv mode")))
    after = all_settings(home)
    changed = [name for name in after if after[name] != before.get(name)]
    if changed != ["Reconnect count"]:
        fail("more than the one option written: %r" % changed)
    # After a restart the dialog holds the value, and OK without changes writes nothing.
    after = open(settings_file(home)).read()
    client = Client(display, home)
    display.screenshot("settings-retries-after-restart")
    display.keys(client.dialog, "Tab", "Return")
    client.finish("ok")
    if open(settings_file(home)).read() != after:
        fail("OK without changes rewrote the settings")


def case_invalid(display, home):
    seed(display, home, {})
    before = open(settings_file(home)).read()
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
    client.finish("cancelled")
    if open(settings_file(home)).read() != before:
        fail("a failed check stored something")


def case_cancel(display, home):
    seed(display, home, {})
    before = open(settings_file(home)).read()
    client = Client(display, home)
    display.keys(client.dialog, "Tab", "ctrl+a")
    display.type(client.dialog, "9")
    display.keys(client.dialog, "Escape")
    client.finish("cancelled")
    if open(settings_file(home)).read() != before:
        fail("Cancel stored something")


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
    time.sleep(0.5)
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
    time.sleep(0.5)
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
    for tool in ("Xvfb", "openbox", "xdotool", "wmctrl", "import", "ssh-keygen"):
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
