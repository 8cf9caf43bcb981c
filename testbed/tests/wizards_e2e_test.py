#!/usr/bin/python3
"""End-to-end tests of the client's two wizards, each under its own Xvfb with openbox and a private HOME,
against the stand-ins of the update server and the probe server on 127.0.0.1.

usage: wizards_e2e_test.py RUNNER RESOURCES SOURCE_DIR WORKDIR CASE
CASE: probe-MODE (a mode of testbed/probe-standin, or "resolver": mode ok with the external address from an
address resolver, python's http.server), update-nochecksum, update-otherca, update-nolength: RUNNER is
wizard-runner, which opens the one wizard and prints its pages and outcome.
program-probe-ok, program-probe-tainted, program-update-download, program-update-mismatch: RUNNER is the real
cargohold program; its main window's menus open the wizards (Edit, "&Network configuration wizard..." and Help,
"Check for &updates..."), the pages are followed by what the window shows, and the outcome is read from the
settings file, the folder saved into and the stand-ins' logs.
program-update-asked: the real program asks the update server only when the user asks: a start with a newer
version recorded contacts nothing, and its "New version available!" menu runs the one check.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

RUNNER, RESOURCES, SOURCE, WORK, CASE = sys.argv[1:6]
PROBE_STANDIN = os.path.join(SOURCE, "testbed/probe-standin/probe_standin.py")
UPDATE_STANDIN = os.path.join(SOURCE, "testbed/update-standin/update_standin.py")
PROBE_HEADER = os.path.join(SOURCE, "cargohold/ui/wizards/probeaddress.h")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cargohold_session  # noqa: E402
import private_display  # noqa: E402
from private_display import Display, wait_for, window_by_name, x  # noqa: E402


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def screenshot(display, name):
    os.makedirs(WORK, exist_ok=True)
    path = os.path.join(WORK, name + ".png")
    subprocess.run(["import", "-window", "root", path], env=dict(os.environ, DISPLAY=display.name))
    print("screenshot:", path)


class Runner:
    """The wizard under test; its output lines tell the pages shown and, at the end, the outcome."""

    def __init__(self, display, home, which, extra_env):
        env = {"HOME": home, "DISPLAY": display.name, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
               "LSAN_OPTIONS": "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                              "toolkit-leaks.supp")}
        env.update(extra_env)
        self.process = subprocess.Popen([RUNNER, which, RESOURCES], env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        os.set_blocking(self.process.stdout.fileno(), False)

    def poll(self):
        try:
            chunk = self.process.stdout.read()
        except (OSError, TypeError):
            chunk = None
        if chunk:
            self.lines.extend(chunk.splitlines())
        return self.lines

    def wait_line(self, text, timeout=20):
        if not wait_for(lambda: text in self.poll(), timeout):
            fail("no line %r; got %r" % (text, self.lines))

    def wait_exit(self, timeout=20):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("the wizard did not close; got %r" % self.lines)
        time.sleep(0)
        self.poll()
        return self.lines


def key(display, window, *keys):
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", *keys)


def find_window(display, name, timeout=20):
    pattern = "^" + "".join("\\" + c if c in "?.()[]*+" else c for c in name) + "$"
    found = wait_for(lambda: (x(display, "xdotool", "search", "--onlyvisible", "--name", pattern).split()
                              or [None])[0], timeout)
    if not found:
        screenshot(display, "failure")
        fail("no window named %r" % name)
    return found


def press_while(display, window, keys, done, each, timeout=20):
    """Presses the keys, each seconds apart, until done() holds; false when it did not in time. A key may come
    before the window takes it: at the start, and right after a button's label changed (Next reads Test on page 6
    of the network wizard, Finish on the last page), when the toolkit drops a mnemonic key until it has rebuilt
    its table of keys, which it does only once it is idle."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        key(display, window, *keys)
        if wait_for(done, each):
            return True
    return False


def press_until(display, window, keys, runner, line, timeout=20):
    """Presses the keys until the runner reports the line."""
    if not press_while(display, window, keys, lambda: line in runner.poll(), 1.0, timeout):
        screenshot(display, "failure")
        fail("no line %r after %s; got %r" % (line, keys, runner.lines))


def start_probe(display, wizard, log, pid):
    """Presses Test (Next on page 6) until the probe of the program `pid` connects to the stand-in. A second press
    does nothing: the button is disabled while the test runs and reads Next again after it."""
    if not press_while(display, wizard, ["alt+t"], lambda: probe_entries(log, pid), 2.0):
        screenshot(display, "failure")
        fail("Test started no probe; stand-in log %r" % read_log(log))


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path) as log:
        return [json.loads(line) for line in log if line.strip()]


def probe_entries(log, pid):
    """The stand-in's entries of the program's own session: another program on the machine that tries the
    stand-in's port as its own makes a session of its own, whose close and commands are not the probe's."""
    entries = read_log(log)
    mine = {e["session"] for e in entries if e.get("event") == "connect" and pid in e.get("pids", ())}
    return [e for e in entries if e.get("session") in mine]


def probe_ended(log, pid):
    return any(entry.get("event") == "close" for entry in probe_entries(log, pid))


def probe_commands(log, pid):
    return [entry["command"] for entry in probe_entries(log, pid) if "command" in entry]


class Standin:
    def __init__(self, args):
        self.process = subprocess.Popen(["/usr/bin/python3", "-u"] + args, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        self.values = {}
        while True:
            line = self.process.stdout.readline().strip()
            if not line:
                fail("stand-in ended early: %s" % args)
            if line == "ready":
                break
            name, _, value = line.partition("=")
            self.values[name] = int(value)

    def close(self):
        self.process.stdin.close()
        self.process.wait(10)


# The summary and outcome each probe mode leads to.
PROBE_MODES = {
    "ok": (1, "Congratulations, your configuration seems to be working."),
    "two-segments": (1, "Congratulations, your configuration seems to be working."),
    "tainted": (3, "Active mode FTP test failed. Wharfside knows the correct external IP address, but your router "
                   "or firewall has misleadingly modified the sent address."),
    "wrong-ip": (2, "Active mode FTP test failed. Wharfside does not know the correct external IP address."),
    "both": (4, "Active mode FTP test failed. Wharfside does not know the correct external IP address. In "
                "addition to that, your router has modified the sent address."),
    "port-tainted": (3, "Active mode FTP test failed. Wharfside knows the correct external IP address, but your "
                        "router or firewall has misleadingly modified the sent address."),
    "wrong-number": (7, "Transferred data got tainted."),
    "wrong-address": (7, "Transferred data got tainted."),
    "short-data": (0, "Connection with server got closed prematurely."),
    "silent": (0, "Connection with server got closed prematurely."),
    "close": (0, "Connection with server got closed prematurely."),
    "multiline": (5, "The server sent an unexpected or unrecognized reply."),
}


def address_resolver():
    """python's http.server answering the resolver's request with the address "127.0.0.1"."""
    served = os.path.join(WORK, "resolver")
    os.makedirs(served)
    with open(os.path.join(served, "ip"), "w") as out:
        out.write("127.0.0.1\n")
    server = subprocess.Popen(["/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                               served, "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = server.stdout.readline()
    if " port " not in line:
        fail("http.server did not start: %r" % line)
    return server, int(line.split(" port ")[1].split()[0])


def probe_case(display, home, mode):
    log = os.path.join(WORK, "probe-log.jsonl")
    resolver = None
    if mode == "resolver":
        resolver, resolver_port = address_resolver()
        mode = "ok"
    standin = Standin([PROBE_STANDIN, "--client-header", PROBE_HEADER, "--mode", mode, "--log", log])
    runner = Runner(display, home, "netconf", {"WH_PROBE_SERVER": "127.0.0.1:%d" % standin.values["port"]})
    wizard = find_window(display, "Firewall and router configuration wizard")
    runner.wait_line("page NETCONF_PANEL1")
    for page in range(2, 7):
        press_until(display, wizard, ["alt+n"], runner, "page NETCONF_PANEL%d" % page)
        if page == 4 and resolver:
            # The external address from the resolver's URL.
            key(display, wizard, "alt+g")
            x(display, "xdotool", "key", "Tab")
            x(display, "xdotool", "type", "--delay", "5", "http://127.0.0.1:%d/ip" % resolver_port)
        elif page == 4:
            # A fixed external address, so that saving shows in the options.
            key(display, wizard, "alt+i")
            x(display, "xdotool", "key", "Tab")
            x(display, "xdotool", "type", "--delay", "5", "127.0.0.1")
    # Next reads "Test" on page 6: the test runs on the page.
    pid = runner.process.pid
    start_probe(display, wizard, log, pid)
    want_result, want_summary = PROBE_MODES[mode]
    if resolver:
        # The address came from the resolver, and the test passed with it.
        ended_ip = wait_for(lambda: [c for c in probe_commands(log, pid) if c.startswith("IP ")], 30)
        if not ended_ip or not ended_ip[0].startswith("IP 127.0.0.1 "):
            fail("IP command after the resolver: %r" % read_log(log))
    ended = wait_for(lambda: probe_ended(log, pid), 30)
    if not ended:
        fail("the probe did not end; stand-in log %r" % read_log(log))
    press_until(display, wizard, ["alt+n"], runner, "page NETCONF_PANEL7", 25)
    screenshot(display, "probe-%s" % mode)
    commands = [command.split(" ")[0] for command in probe_commands(log, pid)]
    if mode in ("ok", "two-segments") and commands != ["USER", "PASS", "IP", "PREP", "PORT", "LIST", "QUIT"]:
        fail("commands %r" % commands)
    if mode == "ok":
        ip = [command for command in probe_commands(log, pid) if command.startswith("IP ")][0]
        if not ip.startswith("IP 127.0.0.1 ") or "." in ip.split(" ")[2]:
            fail("IP command %r" % ip)
    # Finish closes the wizard (the runner then prints the result), after a failed test it asks first.
    if not press_while(display, wizard, ["alt+f"], lambda: any(line.startswith("probe=") for line in runner.poll()) or
                       window_by_name(display, "Save settings\\?"), 3.0):
        screenshot(display, "failure")
        fail("Finish did nothing; got %r" % runner.lines)
    if want_result != 1:
        # The answer No keeps the settings as they were.
        box = find_window(display, "Save settings?")
        screenshot(display, "probe-%s-ask" % mode)
        # The box may not take keys the moment it maps.
        for _ in range(10):
            key(display, box, "Escape")
            if gone(display, box, 2):
                break
    lines = runner.wait_exit()
    standin.close()
    if resolver:
        resolver.terminate()
        resolver.wait(10)
        # The fixed address was never typed: the resolver's mode is what got saved.
        if "option 4=2" not in lines or "closed result=1" not in lines:
            fail("resolver: %r" % lines)
        return
    if "probe=%d" % want_result not in lines:
        fail("probe result: %r" % lines)
    if "summary " + want_summary not in lines:
        fail("summary: %r" % lines)
    saved = "option 4=1" in lines and "option 5=127.0.0.1" in lines
    if want_result == 1 and "closed result=1" not in lines:
        fail("finish after success: %r" % lines)
    if want_result == 1 and not saved:
        fail("the settings were not saved after a successful test")
    if want_result != 1 and saved:
        fail("the settings were saved after the answer No: %r" % lines)


def update_case(display, home, variant):
    certs = os.path.join(WORK, "certs")
    subprocess.run(["/usr/bin/python3", UPDATE_STANDIN, "--make-certs", certs], check=True)
    subprocess.run(["/usr/bin/python3", UPDATE_STANDIN, "--make-certs", os.path.join(WORK, "othercerts"),
                    "--ca", "other"], check=True)
    packages = os.path.join(WORK, "packages")
    os.makedirs(packages, exist_ok=True)
    content = os.urandom(300000)
    with open(os.path.join(packages, "wharfside-9.9.9.tar.bz2"), "wb") as package:
        package.write(content)
    digest = hashlib.sha512(content).hexdigest()
    if variant == "mismatch":
        digest = ("0" if digest[0] != "0" else "1") + digest[1:]
    body = os.path.join(WORK, "body")
    log = os.path.join(WORK, "update-log.jsonl")
    args = [UPDATE_STANDIN, "--cert", os.path.join(certs, "server.pem"), "--key", os.path.join(certs, "server.key"),
            "--body", body, "--log", log, "--packages", packages]
    if variant == "nolength":
        args.append("--no-length")
    standin = Standin(args)
    checksum = "" if variant == "nochecksum" else " sha512 " + digest
    with open(body, "w") as out:
        out.write("release 9.9.9 http://127.0.0.1:%d/dl/wharfside-9.9.9.tar.bz2%s\n\nNews of 9.9.9: faster lists.\n"
                  % (standin.values["http_port"], checksum))
    ca = os.path.join(WORK, "othercerts/other.pem") if variant == "otherca" else os.path.join(certs, "ca.pem")
    runner = Runner(display, home, "update", {"WH_UPDATE_URL": "https://127.0.0.1:%d" % standin.values["https_port"],
                                              "WH_UPDATE_CA": ca})
    wizard = find_window(display, "Check for updates")
    runner.wait_line("page ID_CHECKFORUPDATE1")
    if variant == "otherca":
        press_until(display, wizard, ["alt+n"], runner, "page ID_CHECKFORUPDATE4")
        screenshot(display, "update-otherca")
        requests = [entry for entry in read_log(log) if "path" in entry]
        if requests or not any(entry.get("event") == "tls_fail" for entry in read_log(log)):
            fail("a request passed the refused certificate: %r" % read_log(log))
        key(display, wizard, "alt+f")
        lines = runner.wait_exit()
        if "state=3 package=" not in lines:
            fail("state: %r" % lines)
        standin.close()
        return
    press_until(display, wizard, ["alt+n"], runner, "page ID_CHECKFORUPDATE2")
    screenshot(display, "update-offer-%s" % variant)
    target_dir = os.path.join(home, "fresh folder")
    os.makedirs(target_dir)
    if variant == "nochecksum":
        # Without a checksum there is no download: Next finishes the wizard.
        key(display, wizard, "alt+f")
        lines = runner.wait_exit()
        if "state=1 package=" not in lines or any(entry.get("scheme") == "http" for entry in read_log(log)):
            fail("nochecksum: %r %r" % (lines, read_log(log)))
        standin.close()
        return
    key(display, wizard, "alt+n")
    chooser = find_window(display, "Select download location for package")
    target = os.path.join(target_dir, "wharfside-9.9.9.tar.bz2")
    if not private_display.ready(display, chooser):
        fail("the file chooser took no focus")
    before = pixels(display, chooser)
    key(display, chooser, "ctrl+l")
    # The location field shows.
    private_display.settled(display, chooser, before=before)
    x(display, "xdotool", "key", "ctrl+a")
    x(display, "xdotool", "type", "--delay", "5", target)
    x(display, "xdotool", "key", "Return")
    if variant == "mismatch":
        runner.wait_line("page ID_CHECKFORUPDATE4", 30)
        screenshot(display, "update-mismatch")
        key(display, wizard, "alt+f")
        lines = runner.wait_exit()
        if "state=3 package=" not in lines or os.listdir(target_dir):
            fail("mismatch: %r, left %r" % (lines, os.listdir(target_dir)))
        standin.close()
        return
    runner.wait_line("page ID_CHECKFORUPDATE3", 30)
    if not wait_for(lambda: os.path.exists(target), 30):
        fail("no package at %s; left %r" % (target, os.listdir(target_dir)))
    screenshot(display, "update-downloaded-%s" % variant)
    press_until(display, wizard, ["alt+f"], runner, "closed result=1")
    lines = runner.wait_exit()
    got = subprocess.run(["sha512sum", target], capture_output=True, text=True).stdout.split()[0]
    if got != digest or os.listdir(target_dir) != ["wharfside-9.9.9.tar.bz2"]:
        fail("package %s, folder %r" % (got, os.listdir(target_dir)))
    if "state=2 package=" + target not in lines:
        fail("state: %r" % lines)
    standin.close()


# ---- the real program


class Program:
    """The real cargohold with its main window up."""

    def __init__(self, display, home, extra_env, name):
        env = {"GSETTINGS_BACKEND": "memory"}  # the file chooser keeps its state in memory
        env.update(extra_env)
        self.display = display
        self.client = cargohold_session.Client(RUNNER, WORK, display, home, ["--language=en"], name, env)
        self.main = self.client.main_window()
        if not self.main:
            self.client.kill()
            fail("no main window: " + cargohold_session.read_text(self.client.err_path))

    def open(self, menu_key, entry_key, title):
        for _ in range(3):
            cargohold_session.menu_entry(self.display, self.main, menu_key, entry_key)
            found = wait_for(lambda: (x(self.display, "xdotool", "search", "--onlyvisible", "--name",
                                        "^" + title + "$").split() or [None])[0], 20)
            if found:
                return found
        screenshot(self.display, "failure")
        fail("the menu opened no %r" % title)

    def close(self):
        status = self.client.close(self.main)
        if status != 0:
            fail("exit status %d; errors: %s" % (status, cargohold_session.read_text(self.client.err_path)))


def pixels(display, window):
    return subprocess.run(["import", "-window", window, "rgb:-"], env=dict(os.environ, DISPLAY=display.name),
                          capture_output=True).stdout


def settled(display, window, timeout=20):
    """The window's picture once it stays the same for half a second."""
    last, since = None, time.monotonic()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        now = pixels(display, window)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= 0.5:
            return now
        time.sleep(0.1)
    return last


def next_page(display, wizard, keys, what):
    """Presses the keys until the wizard shows something else (a key may come before the window takes it)."""
    before = settled(display, wizard)
    for _ in range(4):
        key(display, wizard, *keys)
        if wait_for(lambda: pixels(display, wizard) != before, 4):
            settled(display, wizard)
            return
    screenshot(display, "failure")
    fail("%s: %s changed nothing" % (what, keys))


def gone(display, window, timeout=15):
    return wait_for(lambda: window not in x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split(),
                    timeout)


def stored_settings(home):
    text = cargohold_session.read_text(os.path.join(home, ".bayhold", "wharfside.xml"))
    return {m.group(1): m.group(2) or "" for m in
            re.finditer(r'<Setting name="([^"]*)"[^>/]*(?:/>|>([^<]*)</Setting>)', text)}


def program_probe_case(display, home, mode):
    log = os.path.join(WORK, "probe-log.jsonl")
    standin = Standin([PROBE_STANDIN, "--client-header", PROBE_HEADER, "--mode", mode, "--log", log])
    program = Program(display, home, {"WH_PROBE_SERVER": "127.0.0.1:%d" % standin.values["port"]}, "probe")
    wizard = program.open("e", "n", "Firewall and router configuration wizard")
    for page in range(2, 7):
        next_page(display, wizard, ["alt+n"], "to page %d" % page)
        if page == 4:
            # A fixed external address, so that saving shows in the settings file.
            key(display, wizard, "alt+i")
            x(display, "xdotool", "key", "Tab")
            x(display, "xdotool", "type", "--delay", "5", "127.0.0.1")
    screenshot(display, "program-probe-%s-page6" % mode)
    # Next reads "Test" on page 6: the test runs on the page.
    pid = program.client.proc.pid
    start_probe(display, wizard, log, pid)
    if not wait_for(lambda: probe_ended(log, pid), 30):
        screenshot(display, "failure")
        fail("the probe did not end; stand-in log %r" % read_log(log))
    commands = [command.split(" ")[0] for command in probe_commands(log, pid)]
    if mode == "ok" and commands != ["USER", "PASS", "IP", "PREP", "PORT", "LIST", "QUIT"]:
        fail("commands %r" % commands)
    next_page(display, wizard, ["alt+n"], "to the results")
    screenshot(display, "program-probe-%s" % mode)
    key(display, wizard, "alt+f")
    if mode == "ok":
        if not gone(display, wizard):
            screenshot(display, "failure")
            fail("Finish after a passed test did not close the wizard")
        time.sleep(0.5)
        if x(display, "xdotool", "search", "--onlyvisible", "--name", "^Save settings\\?$"):
            fail("Finish after a passed test asked before saving")
    else:
        box = find_window(display, "Save settings?")
        screenshot(display, "program-probe-%s-ask" % mode)
        # No keeps the settings as they were.
        for _ in range(10):
            key(display, box, "Escape")
            if gone(display, box, 2):
                break
        if not gone(display, wizard):
            fail("the wizard stayed after the answer No")
    program.close()
    standin.close()
    stored = stored_settings(home)
    saved = stored.get("External IP mode") == "1" and stored.get("External IP") == "127.0.0.1"
    if mode == "ok" and not saved:
        fail("the settings were not saved after a passed test: %r" % stored)
    if mode != "ok" and saved:
        fail("the settings were saved after the answer No")


def write_settings(home, settings):
    folder = os.path.join(home, ".bayhold")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "wharfside.xml"), "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>%s</Settings></Wharfside3>\n'
                  % "".join('<Setting name="%s">%s</Setting>' % item for item in settings.items()))


def program_update_asked_case(display, home):
    """The program never asks the update server on its own, not even at a first start with a newer version
    recorded; the "New version available!" menu that this version gets runs the check at once, which is then the
    only request the stand-in sees."""
    write_settings(home, {"Update Check New Version": "9.9.9"})
    certs = os.path.join(WORK, "certs")
    subprocess.run(["/usr/bin/python3", UPDATE_STANDIN, "--make-certs", certs], check=True)
    body = os.path.join(WORK, "body")
    with open(body, "w") as out:
        out.write("release 9.9.9 none\n\nNews of 9.9.9.\n")
    log = os.path.join(WORK, "update-log.jsonl")
    standin = Standin([UPDATE_STANDIN, "--cert", os.path.join(certs, "server.pem"), "--key",
                       os.path.join(certs, "server.key"), "--body", body, "--log", log])
    program = Program(display, home, {"WH_UPDATE_URL": "https://127.0.0.1:%d" % standin.values["https_port"],
                                      "WH_UPDATE_CA": os.path.join(certs, "ca.pem")}, "asked")
    checks = lambda: [e for e in read_log(log) if e.get("path", "").startswith("/updatecheck.php")]  # noqa: E731
    if checks():
        fail("the update server was asked before the user asked: %r" % read_log(log))
    # "&New version available!" > "&Version 9.9.9"
    wizard = program.open("n", "v", "Check for updates")
    if not wait_for(checks, 30):
        screenshot(display, "failure")
        fail("the menu's entry did not check: %r" % read_log(log))
    settled(display, wizard)
    screenshot(display, "program-update-asked-offer")
    # The user's check has had its answer: anything the program had started on its own by then shows as well.
    if len(checks()) != 1:
        fail("requests besides the user's check: %r" % read_log(log))
    for _ in range(10):
        key(display, wizard, "Escape")
        if gone(display, wizard, 2):
            break
    program.close()
    standin.close()
    if len(checks()) != 1:
        fail("requests besides the user's check: %r" % read_log(log))
    stored = stored_settings(home)
    if stored.get("Update Check New Version") != "9.9.9" or stored.get("Last automatic update check"):
        fail("settings after the user's check: %r" % stored)


def program_update_case(display, home, variant):
    # The user's own check, from Help; the frame keeps no update checker.
    write_settings(home, {"Update Check": "0"})
    certs = os.path.join(WORK, "certs")
    subprocess.run(["/usr/bin/python3", UPDATE_STANDIN, "--make-certs", certs], check=True)
    packages = os.path.join(WORK, "packages")
    os.makedirs(packages)
    content = os.urandom(300000)
    with open(os.path.join(packages, "wharfside-9.9.9.tar.bz2"), "wb") as package:
        package.write(content)
    digest = hashlib.sha512(content).hexdigest()
    if variant == "mismatch":
        digest = ("0" if digest[0] != "0" else "1") + digest[1:]
    body = os.path.join(WORK, "body")
    log = os.path.join(WORK, "update-log.jsonl")
    standin = Standin([UPDATE_STANDIN, "--cert", os.path.join(certs, "server.pem"), "--key",
                       os.path.join(certs, "server.key"), "--body", body, "--log", log, "--packages", packages])
    with open(body, "w") as out:
        out.write("release 9.9.9 http://127.0.0.1:%d/dl/wharfside-9.9.9.tar.bz2 sha512 %s\n\n"
                  "News of 9.9.9: faster lists.\n" % (standin.values["http_port"], digest))
    program = Program(display, home, {"WH_UPDATE_URL": "https://127.0.0.1:%d" % standin.values["https_port"],
                                      "WH_UPDATE_CA": os.path.join(certs, "ca.pem")}, "update")
    wizard = program.open("h", "u", "Check for updates")
    settled(display, wizard)
    key(display, wizard, "alt+n")
    if not wait_for(lambda: any(entry.get("path", "").startswith("/updatecheck.php") for entry in read_log(log)),
                    20):
        key(display, wizard, "alt+n")
    if not wait_for(lambda: any(entry.get("path", "").startswith("/updatecheck.php") for entry in read_log(log)),
                    20):
        screenshot(display, "failure")
        fail("no update check reached the stand-in: %r" % read_log(log))
    settled(display, wizard)
    screenshot(display, "program-update-offer-%s" % variant)
    target_dir = os.path.join(home, "fresh folder")
    os.makedirs(target_dir)
    key(display, wizard, "alt+n")
    chooser = find_window(display, "Select download location for package")
    target = os.path.join(target_dir, "wharfside-9.9.9.tar.bz2")
    if not private_display.ready(display, chooser):
        fail("the file chooser took no focus")
    before = pixels(display, chooser)
    key(display, chooser, "ctrl+l")
    # The location field shows.
    private_display.settled(display, chooser, before=before)
    x(display, "xdotool", "key", "ctrl+a")
    x(display, "xdotool", "type", "--delay", "5", target)
    x(display, "xdotool", "key", "Return")
    if not gone(display, chooser, 5):
        # The name field's completion can take the first Return.
        key(display, chooser, "Return")
    if not gone(display, chooser):
        screenshot(display, "failure")
        fail("the file chooser stayed")
    downloaded = lambda: any(entry.get("scheme") == "http" for entry in read_log(log))  # noqa: E731
    if not wait_for(downloaded, 30):
        screenshot(display, "failure")
        fail("the package was never asked for: %r" % read_log(log))
    if variant == "mismatch":
        if not wait_for(lambda: not os.listdir(target_dir), 30):
            fail("the mismatched package was left: %r" % os.listdir(target_dir))
        settled(display, wizard)
        screenshot(display, "program-update-mismatch")
    else:
        if not wait_for(lambda: os.listdir(target_dir) == ["wharfside-9.9.9.tar.bz2"], 30):
            fail("no package at %s; left %r" % (target, os.listdir(target_dir)))
        settled(display, wizard)
        screenshot(display, "program-update-downloaded")
    for _ in range(10):
        key(display, wizard, "alt+f")
        if gone(display, wizard, 2):
            break
    else:
        screenshot(display, "failure")
        fail("Finish did not close the wizard")
    program.close()
    standin.close()
    left = os.listdir(target_dir)
    if variant == "mismatch":
        if left:
            fail("the mismatched package was left: %r" % left)
        return
    got = subprocess.run(["sha512sum", target], capture_output=True, text=True).stdout.split()[0]
    if got != digest or left != ["wharfside-9.9.9.tar.bz2"]:
        fail("package %s, folder %r" % (got, left))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    home = tempfile.mkdtemp(prefix="wizard-home-")
    display = Display(fail)
    try:
        if CASE.startswith("program-probe-"):
            program_probe_case(display, home, CASE[len("program-probe-"):])
        elif CASE == "program-update-asked":
            program_update_asked_case(display, home)
        elif CASE.startswith("program-update-"):
            program_update_case(display, home, CASE[len("program-update-"):])
        elif CASE.startswith("probe-"):
            probe_case(display, home, CASE[len("probe-"):])
        else:
            update_case(display, home, CASE[len("update-"):])
    finally:
        display.close()
        shutil.rmtree(home, ignore_errors=True)
    print("PASS", CASE)


if __name__ == "__main__":
    main()
