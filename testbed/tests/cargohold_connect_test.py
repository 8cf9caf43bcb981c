#!/usr/bin/python3
"""End to end: the real cargohold program connects from its command line, under a private Xvfb and HOME.

usage: cargohold_connect_test.py CARGOHOLD FTPD_STANDALONE TOKEN_RELAY WORKDIR CASE

vsftpd   a vsftpd of the test on 127.0.0.1 with a user of its own (root only): "ftp://user:pw@127.0.0.1:P" logs
         in and lists; the password shows nowhere; the log page shows the coloured lines; closing exits 0.
ask      the same server with "-l=ask" and no password: "Enter password" asks, the typed password logs in;
         Escape connects nothing.
interactive  the same server with "-l=interactive": "Enter password" comes after vsftpd's 331 reply (shown as
         the challenge, see the screenshot) and the typed password logs in.
relay    lanternd's command line for the client (controller id 5) through the token relay into ftpd-standalone:
         every connection carries its token, the title names the server root, no menu bar, no log line with
         127.0.0.1.
Every server is started and stopped here, on 127.0.0.1 with ports the system picks.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import cargohold_session
from cargohold_session import (Failure, Vsftpd, copy_message_log, fail, read_text, settings_files_text,
                               window_name, window_size)
from private_display import Display, screenshot, wait_for, window_by_name, x

PROGRAM, STANDALONE, TOKEN_RELAY, WORK, CASE = sys.argv[1:6]
SKIP = 77


class Client(cargohold_session.Client):
    def __init__(self, display, home, args, name):
        super().__init__(PROGRAM, WORK, display, home, args, name)


def case_vsftpd(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = Vsftpd(work)
    try:
        url = "ftp://%s:%s@127.0.0.1:%d" % (server.name, server.password, server.port)
        client = Client(display, home, [url, "--language", "en"], "vsftpd")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing; stdout:\n" + client.stdout())
            log = server.log_text()
            if not re.search(r'OK LOGIN: Client "127\.0\.0\.1"', log) or '"LIST' not in log:
                fail("vsftpd saw no login and LIST:\n" + log)
            output = client.stdout()
            if not re.search(r"^230 ", output, re.M):
                fail('no "230" reply on standard output:\n' + output)
            if server.password in output:
                fail("the password is on standard output")
            time.sleep(0.5)
            screenshot(display, os.path.join(WORK, "cargohold-vsftpd-listing.png"))
            text = copy_message_log(display, window)
            screenshot(display, os.path.join(WORK, "cargohold-vsftpd-log.png"))
            for wanted in ("Status:\t", "Command:\tUSER " + server.name, "Response:\t230 ", "Command:\tLIST"):
                if wanted not in text:
                    fail("the message log lacks %r:\n%s" % (wanted, text))
            if server.password in text:
                fail("the password is in the message log")
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
            if server.password in settings_files_text(home):
                fail("the password is in the settings directory")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_ask(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = Vsftpd(work)
    try:
        url = "ftp://%s@127.0.0.1:%d" % (server.name, server.port)
        # Typed into the prompt, the password logs in.
        client = Client(display, home, [url, "-l=ask", "--language", "en"], "ask")
        try:
            prompt = wait_for(lambda: window_by_name(display, "Enter password"), 30)
            if not prompt:
                fail("no prompt 'Enter password'")
            x(display, "xdotool", "windowactivate", "--sync", prompt)
            screenshot(display, os.path.join(WORK, "cargohold-ask-prompt.png"))
            # Keys go to the focused window (the toolkit ignores keys sent to a named window).
            x(display, "xdotool", "type", "--delay", "20", server.password)
            x(display, "xdotool", "key", "Return")
            if not wait_for(lambda: "OK LOGIN" in server.log_text(), 30):
                fail("the typed password did not log in:\n%s\n%s" % (server.log_text(), client.stdout()))
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing after the prompt:\n" + client.stdout())
            if server.password in client.stdout():
                fail("the typed password is on standard output")
            window = client.main_window()
            if not window or client.close(window) != 0:
                fail("closing after the prompt")
            if server.password in settings_files_text(home):
                fail("the typed password is in the settings directory")
        finally:
            client.kill()

        # Escape: no connection at all.
        before = server.log_text().count("CONNECT:")
        client = Client(display, home, [url, "-l=ask", "--language", "en"], "ask-escape")
        try:
            prompt = wait_for(lambda: window_by_name(display, "Enter password"), 30)
            if not prompt:
                fail("no prompt on the second start")
            for _ in range(20):
                x(display, "xdotool", "windowactivate", "--sync", prompt)
                x(display, "xdotool", "key", "Escape")
                if wait_for(lambda: not window_by_name(display, "Enter password"), 0.5):
                    break
            if window_by_name(display, "Enter password"):
                fail("Escape did not close the prompt")
            window = client.main_window()
            if not window:
                fail("no main window after Escape")
            # Give a connect that should not happen the time to reach the server, then end the program.
            time.sleep(1.5)
            if client.close(window) != 0:
                fail("closing after Escape")
            if server.log_text().count("CONNECT:") != before:
                fail("Escape still connected:\n" + server.log_text())
            if re.search(r"^Connecting to ", client.stdout(), re.M):
                fail("Escape still started a connect:\n" + client.stdout())
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_interactive(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = Vsftpd(work)
    try:
        url = "ftp://%s@127.0.0.1:%d" % (server.name, server.port)
        # The server's own prompt comes first; the request queue then asks for the password.
        client = Client(display, home, [url, "-l=interactive", "--language", "en"], "interactive")
        try:
            prompt = wait_for(lambda: window_by_name(display, "Enter password"), 30)
            if not prompt:
                fail("no prompt 'Enter password'; stdout:\n" + client.stdout())
            if not re.search(r"^331 ", client.stdout(), re.M):
                fail("the prompt came before the server's 331:\n" + client.stdout())
            if "OK LOGIN" in server.log_text():
                fail("logged in before the password was typed")
            x(display, "xdotool", "windowactivate", "--sync", prompt)
            screenshot(display, os.path.join(WORK, "cargohold-interactive-prompt.png"))
            # Typed into whatever has the focus once the box is active: the password field.
            x(display, "xdotool", "windowactivate", "--sync", prompt)
            time.sleep(0.3)
            x(display, "xdotool", "type", "--delay", "20", server.password)
            x(display, "xdotool", "key", "--clearmodifiers", "Return")
            if not wait_for(lambda: "OK LOGIN" in server.log_text(), 30):
                fail("the typed password did not log in:\n%s\n%s" % (server.log_text(), client.stdout()))
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing after the prompt:\n" + client.stdout())
            if server.password in client.stdout():
                fail("the typed password is on standard output")
            window = client.main_window()
            if not window or client.close(window) != 0:
                fail("closing after the prompt")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


# ---- lanternd's command line through the token relay


class PortPrinter:
    """ftpd-standalone or the token relay: the port comes first on standard output, as "port=N"."""

    def __init__(self, command, log):
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL,
                                     text=True)
        line = self.proc.stdout.readline().strip()
        if not line.startswith("port="):
            self.stop()
            fail("no port from %s: %r" % (command[0], line))
        self.port = int(line[5:])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def case_relay(display, home, work):
    root = os.path.join(work, "partner-home")
    os.makedirs(os.path.join(root, "shared-folder"))
    with open(os.path.join(root, "notes-of-the-partner.txt"), "w") as f:
        f.write("relayed\n")
    errors = open(os.path.join(WORK, "relay-peers.stderr"), "w")
    server = PortPrinter([STANDALONE, "--root", root], errors)
    relay_log = os.path.join(work, "relay.log")
    relay = PortPrinter(["/usr/bin/python3", TOKEN_RELAY, "--port", "0", "--log", relay_log, "--controller-id", "5"],
                        errors)
    try:
        # What lanternd passes: the partner's embedded server, its anonymous password, the relay listener.
        args = ["ftp://anonymous:8068259@127.0.0.1:%d" % server.port, "-l=ask", "-p=%d" % relay.port, "-i=5",
                "-m=0", "--language", "en"]
        client = Client(display, home, args, "relay")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing through the relay:\n" + client.stdout())
            tokens = wait_for(lambda: re.findall(r"^token (5_(\d+)_(\d+)_1+) id=5 port=(\d+)$", read_text(relay_log),
                                                 re.M), 10) or []
            ports = [int(t[3]) for t in tokens]
            if server.port not in ports:
                fail("no control token for port %d in the relay's log:\n%s" % (server.port, read_text(relay_log)))
            if not [p for p in ports if p != server.port]:
                fail("no data token in the relay's log:\n" + read_text(relay_log))
            if "refused" in read_text(relay_log):
                fail("the relay refused a connection:\n" + read_text(relay_log))
            title = wait_for(lambda: window_name(display, window).startswith(" Cargohold -- Server Root: ") and
                             window_name(display, window), 10)
            if not title or root not in title:
                fail("title %r" % window_name(display, window))
            # Reduced interface: no menu bar, so the frame is the 600-pixel client area, the toolbar of small
            # tools and the status bar; a menu bar's row would not fit as well.
            width, height = window_size(display, window)
            if width != 860 or not 600 < height <= 675:
                fail("window %dx%d: a menu bar?" % (width, height))
            output = client.stdout()
            if "127.0.0.1" not in output:
                fail("standard output names no 127.0.0.1 (the lines kept out of the log):\n" + output)
            if "8068259" in output:
                fail("the password is on standard output")
            screenshot(display, os.path.join(WORK, "cargohold-relay.png"))
            text = copy_message_log(display, window)
            screenshot(display, os.path.join(WORK, "cargohold-relay-log.png"))
            if "Response:\t230 Login successful" not in text:
                fail("the message log lacks the login reply:\n" + text)
            if "127.0.0.1" in text:
                fail("a line with 127.0.0.1 reached the message log:\n" + text)
            if "Login successful," in text:
                fail("the server root stayed in the logged reply:\n" + text)
            status = client.close(window)
            if status != 0:
                fail("exit status %d after closing" % status)
        finally:
            client.kill()
    finally:
        relay.stop()
        server.stop()
    return 0


def main():
    os.makedirs(WORK, exist_ok=True)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "xclip", "import"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            return SKIP
    if CASE in ("vsftpd", "ask", "interactive") and not os.path.exists("/usr/sbin/vsftpd"):
        print("SKIP: no vsftpd")
        return SKIP
    work = tempfile.mkdtemp(prefix="connect-", dir=WORK)
    os.chmod(work, 0o755)
    home = os.path.join(work, "home")
    os.makedirs(home)
    display = Display(fail)
    try:
        result = globals()["case_" + CASE](display, home, work)
    except Failure as failure:
        print("FAIL:", failure)
        return 1
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    if result == 0:
        print("ok", CASE)
    return result


if __name__ == "__main__":
    sys.exit(main())
