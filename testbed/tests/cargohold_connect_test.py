#!/usr/bin/python3
"""End to end: the real cargohold program connects from its command line, under a private Xvfb and HOME.

usage: cargohold_connect_test.py CARGOHOLD FTPD_STANDALONE TOKEN_RELAY WORKDIR CASE [ZUZOZI]

vsftpd   a vsftpd of the test on 127.0.0.1 with a user of its own (root only): "ftp://user:pw@127.0.0.1:P" logs
         in and lists; the password shows nowhere; the log page shows the coloured lines; closing exits 0.
ask      the same server with "-l=ask" and no password: "Enter password" asks, the typed password logs in;
         Escape connects nothing.
interactive  the same server with "-l=interactive": "Enter password" comes after vsftpd's 331 reply (shown as
         the challenge, see the screenshot) and the typed password logs in.
relay    lanternd's command line for the client (controller id 5) through the token relay into ftpd-standalone:
         every connection carries its token, the title names the server root, no menu bar, no log line with
         127.0.0.1.
quickconnect  the same vsftpd typed into the quick-connect bar (host field focused at start) and Enter: login and
         LIST; recentservers.xml holds Host and Port and the password only protected; the drop-down's entry
         connects a second tab, "Clear history" empties the file.
badpassword  the vsftpd typed into the bar with its password: the recent servers hold it; a second client, the same
         server with a mistyped password: vsftpd refuses it (530), the recent servers file is left as it was, and
         the drop-down's entry still logs in.
quickconnect_sftp  OpenSSH's sshd with a user of the test, "sftp://user@127.0.0.1" and the port typed into the bar,
         the SFTP helper ZUZOZI: the host-key question, then login and listing.
Every server is started and stopped here, on 127.0.0.1 with ports the system picks.
"""
import os
import pwd
import random
import re
import secrets
import shutil
import signal
import subprocess
import sys
import time

import cargohold_session
from cargohold_session import (Failure, Vsftpd, copy_message_log, fail, read_text, settings_files_text,
                               type_into_bar, window_name, window_size)
from private_display import dismiss, ready, screenshot, settled, unpainted_bands, wait_for, window_by_name, x

PROGRAM, STANDALONE, TOKEN_RELAY, WORK, CASE = sys.argv[1:6]
ZUZOZI = sys.argv[6] if len(sys.argv) > 6 else ""
SKIP = 77


class Client(cargohold_session.Client):
    def __init__(self, display, home, args, name):
        super().__init__(PROGRAM, WORK, display, home, args, name, {"WH_ZUZOZI": ZUZOZI} if ZUZOZI else None)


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
            settled(display, window)
            screenshot(display, os.path.join(WORK, "cargohold-vsftpd-listing.png"))
            # Every control paints its background (the session's client is checked alike).
            bands = unpainted_bands(display, window)
            if bands:
                fail("unpainted black bands (row, column, length): %r" % bands[:8])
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
            if not ready(display, prompt):
                fail("the password prompt took no focus")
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
            # The embedded server names its root "/", never where it lies on the partner's machine.
            if not title or not title.endswith(" /") or root in title:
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


# ---- the quick-connect bar


def recent_servers(home):
    return os.path.join(home, ".bayhold", "recentservers.xml")


def xml_count(path, xpath):
    out = subprocess.run(["xmllint", "--xpath", "count(%s)" % xpath, path], capture_output=True, text=True)
    return int(float(out.stdout.strip())) if out.returncode == 0 else -1


def open_dropdown(display, window):
    """A click into the local file list (the middle of the window's left half), F6 (from outside its cycle it
    goes to the quick-connect bar, whose host field takes the focus), five Tabs to the drop-down button (user,
    password, port, connect button), Space presses it; the menu's window once it shows."""
    def visible():
        return set(x(display, "xdotool", "search", "--onlyvisible", "--class", "cargohold").split())

    before = visible()
    width, height = window_size(display, window)
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "mousemove", "--window", window, str(width // 6), str(height // 2), "click", "1")
    time.sleep(0.3)
    x(display, "xdotool", "key", "--delay", "80", "F6", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
    return wait_for(lambda: visible() - before, 5)


def case_quickconnect(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = Vsftpd(work)
    try:
        client = Client(display, home, ["--language", "en"], "quickconnect")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            type_into_bar(display, window, "127.0.0.1", server.name, server.password, str(server.port))
            if not client.wait_stdout(r"^Directory listing successful"):
                screenshot(display, os.path.join(WORK, "quickconnect-failed.png"))
                fail("no listing after Enter; stdout:\n" + client.stdout())
            log = server.log_text()
            if not re.search(r'OK LOGIN: Client "127\.0\.0\.1"', log) or '"LIST' not in log:
                fail("vsftpd saw no login and LIST:\n" + log)
            time.sleep(0.5)
            screenshot(display, os.path.join(WORK, "quickconnect-listing.png"))

            path = recent_servers(home)
            if not wait_for(lambda: xml_count(path, "/Wharfside3/RecentServers/Server") == 1, 10):
                fail("recentservers.xml has no server:\n" + read_text(path))
            entry = "/Wharfside3/RecentServers/Server[Host='127.0.0.1' and Port='%d' and User='%s']" % (
                server.port, server.name)
            if xml_count(path, entry) != 1 or xml_count(path, "//Server/Pass[@encoding]") != 1:
                fail("recentservers.xml lacks Host, Port, User or the protected password:\n" + read_text(path))
            if server.password in settings_files_text(home):
                fail("the password is in the settings directory in the clear")

            # The drop-down's last entry is the server: chosen over the connected tab, the question's default
            # answer connects a second tab, which logs in again.
            if not open_dropdown(display, window):
                fail("the drop-down menu did not open")
            screenshot(display, os.path.join(WORK, "quickconnect-dropdown.png"))
            x(display, "xdotool", "key", "--delay", "100", "Up", "Return")
            box = wait_for(lambda: window_by_name(display, "Already connected"), 15)
            if not box:
                fail("choosing the recent server asked nothing over the connected tab")
            dismiss(display, box)
            if not wait_for(lambda: server.log_text().count("OK LOGIN") == 2, 30):
                fail("the recent server did not log in a second time:\n" + server.log_text())
            if not wait_for(lambda: len(re.findall(r"^Directory listing successful", client.stdout(), re.M)) == 2,
                            30):
                fail("no second listing:\n" + client.stdout())

            # "Clear history" empties the file; the entry is gone from the menu (disabled item, no server).
            if not open_dropdown(display, window):
                fail("the drop-down menu did not open again")
            x(display, "xdotool", "key", "--delay", "100", "Down", "Down", "Return")
            if not wait_for(lambda: xml_count(path, "//Server") == 0, 10):
                fail("'Clear history' kept the servers:\n" + read_text(path))
            if open_dropdown(display, window):
                screenshot(display, os.path.join(WORK, "quickconnect-dropdown-cleared.png"))
                x(display, "xdotool", "key", "Escape")
            if client.close(window) != 0:
                fail("closing the window")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_badpassword(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = Vsftpd(work)
    path = recent_servers(home)
    try:
        client = Client(display, home, ["--language", "en"], "goodpassword")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            type_into_bar(display, window, "127.0.0.1", server.name, server.password, str(server.port))
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing with the right password; stdout:\n" + client.stdout())
            if not wait_for(lambda: xml_count(path, "/Wharfside3/RecentServers/Server") == 1, 10):
                fail("recentservers.xml has no server after the logon:\n" + read_text(path))
            if client.close(window) != 0:
                fail("closing the first client")
        finally:
            client.kill()
        stored = read_text(path)

        client = Client(display, home, ["--language", "en"], "badpassword")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            type_into_bar(display, window, "127.0.0.1", server.name, "wrong" + server.password, str(server.port))
            if not wait_for(lambda: "FAIL LOGIN" in server.log_text(), 30):
                fail("vsftpd refused no login:\n" + server.log_text())
            if not client.wait_stdout(r"^530 ", 30):
                fail("the client did not get the 530:\n" + client.stdout())
            # The refused logon ends the connect; the file is left as the good logon wrote it.
            if not client.wait_stdout(r"Could not connect to server|Critical error", 30):
                fail("the connect did not end:\n" + client.stdout())
            screenshot(display, os.path.join(WORK, "badpassword-refused.png"))
            if read_text(path) != stored:
                fail("the refused logon rewrote recentservers.xml:\n%s\nwas:\n%s" % (read_text(path), stored))
            # The entry that worked still works.
            logins = server.log_text().count("OK LOGIN")
            if not open_dropdown(display, window):
                fail("the drop-down menu did not open")
            x(display, "xdotool", "key", "--delay", "100", "Up", "Return")
            box = wait_for(lambda: window_by_name(display, "Already connected"), 3)
            if box:
                dismiss(display, box)
            if not wait_for(lambda: server.log_text().count("OK LOGIN") > logins, 30):
                screenshot(display, os.path.join(WORK, "badpassword-entry-failed.png"))
                fail("the recent server's entry did not log in after the mistyped password:\n" +
                     server.log_text()[-2000:])
            if client.close(window) != 0:
                fail("closing the second client")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_quickconnect_sftp(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    if not ZUZOZI or not os.path.exists("/usr/sbin/sshd"):
        print("SKIP: no SFTP helper or no sshd")
        return SKIP
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engine-cli", "tests"))
    from engine_cli_sftp_test import Sshd, keygen  # noqa: E402

    name = "whqc%05d" % random.randint(0, 99999)
    password = "pw" + secrets.token_hex(8)
    user_home = os.path.join(work, "userhome")
    os.makedirs(user_home)
    subprocess.run(["/usr/sbin/useradd", "-M", "-d", user_home, "-s", "/bin/sh", name], check=True)
    sshd = None
    try:
        subprocess.run(["/usr/sbin/chpasswd"], input="%s:%s\n" % (name, password), text=True, check=True)
        user = pwd.getpwnam(name)
        with open(os.path.join(user_home, "listed-by-the-test.txt"), "w") as f:
            f.write("sftp\n")
        for path in (user_home, os.path.join(user_home, "listed-by-the-test.txt")):
            os.chown(path, user.pw_uid, user.pw_gid)
        host_key = os.path.join(work, "host_key")
        keygen(host_key)
        authorized = os.path.join(work, "authorized_keys")
        open(authorized, "w").close()
        sshd = Sshd(work, host_key, authorized)
        log = os.path.join(work, "sshd.log")

        client = Client(display, home, ["--language", "en"], "quickconnect-sftp")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            type_into_bar(display, window, "sftp://%s@127.0.0.1" % name, "", password, str(sshd.port))
            box = wait_for(lambda: window_by_name(display, "Unknown host key"), 30)
            if not box:
                screenshot(display, os.path.join(WORK, "quickconnect-sftp-failed.png"))
                fail("no host-key question; stdout:\n" + client.stdout())
            if "Accepted password" in read_text(log):
                fail("logged in before the host key was accepted")
            screenshot(display, os.path.join(WORK, "quickconnect-sftp-hostkey.png"))
            for _ in range(20):
                x(display, "xdotool", "windowactivate", "--sync", box)
                x(display, "xdotool", "key", "--clearmodifiers", "Return")
                if wait_for(lambda: not window_by_name(display, "Unknown host key"), 1):
                    break
            if not wait_for(lambda: "Accepted password for " + name in read_text(log), 30):
                fail("no login after the host key:\n%s\n%s" % (read_text(log), client.stdout()))
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing:\n" + client.stdout())
            time.sleep(0.5)
            screenshot(display, os.path.join(WORK, "quickconnect-sftp-listing.png"))
            path = recent_servers(home)
            entry = "/Wharfside3/RecentServers/Server[Host='127.0.0.1' and Port='%d' and Protocol='1']" % sshd.port
            if not wait_for(lambda: xml_count(path, entry) == 1, 10):
                fail("recentservers.xml lacks the SFTP server:\n" + read_text(path))
            if password in client.stdout() or password in settings_files_text(home):
                fail("the password shows in the clear")
            if client.close(window) != 0:
                fail("closing the window")
        finally:
            client.kill()
    finally:
        if sshd:
            sshd.stop()
        subprocess.run(["/usr/sbin/userdel", name], stderr=subprocess.DEVNULL)
    return 0


def main():
    os.makedirs(WORK, exist_ok=True)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "xclip", "import"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            return SKIP
    if CASE in ("vsftpd", "ask", "interactive", "quickconnect", "badpassword") and not os.path.exists("/usr/sbin/vsftpd"):
        print("SKIP: no vsftpd")
        return SKIP
    return cargohold_session.run_case(CASE, globals(), WORK, "connect-")


if __name__ == "__main__":
    sys.exit(main())
