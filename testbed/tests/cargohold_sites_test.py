#!/usr/bin/python3
"""End to end: stored sites and bookmarks in the real cargohold program, under a private Xvfb with openbox and a
private HOME, against a vsftpd of the test on 127.0.0.1.

usage: cargohold_sites_test.py CARGOHOLD FTPD_STANDALONE TOKEN_RELAY WORKDIR CASE
(the arguments of cargohold_connect_test.py, whose client and server helpers these cases use)

site     a site file of the test: -c "0/Work/Local ftp" logs in (the password typed at the prompt of a site that
         asks for it); -c "0/Work/Local ftp/Docs" lists the bookmark's directory; -c 0/nope says "Invalid site
         path".
manager  -s, New site, host, port, user and password typed, OK: no file of the settings directory holds the
         password and -c "0/New site" logs in with it; a second -s meanwhile asks "Site Manager already open".
Every server is started and stopped here, on 127.0.0.1 with a port the system picks.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cargohold_connect_test as connect  # noqa: E402  (reads the same command line)
from cargohold_connect_test import Client, Failure, Vsftpd, fail, settings_files_text  # noqa: E402
from private_display import Display, dismiss, screenshot, wait_for, window_by_name, x  # noqa: E402

WORK, CASE = connect.WORK, connect.CASE
SKIP = 77


def keys(display, window, *names):
    x(display, "xdotool", "windowactivate", "--sync", window)
    for name in names:
        x(display, "xdotool", "key", "--clearmodifiers", name)
        time.sleep(0.15)


def type_text(display, text):
    x(display, "xdotool", "type", "--delay", "20", text)


def safe_path(path):
    """A Unix path in the stored form of remote directories."""
    segments = [s for s in path.split("/") if s]
    return "1 0" + "".join(" %d %s" % (len(s), s) for s in segments)


def write_site_file(home, server):
    os.makedirs(os.path.join(home, ".bayhold"), mode=0o700, exist_ok=True)
    docs = os.path.join(server.home, "docs")
    with open(os.path.join(home, ".bayhold", "sitemanager.xml"), "w") as f:
        f.write("""<?xml version="1.0" encoding="UTF-8"?>
<Wharfside3><Servers>
  <Folder expanded="1">Work
    <Server><Host>127.0.0.1</Host><Port>%d</Port><Protocol>0</Protocol><Type>0</Type><User>%s</User>
      <Logontype>2</Logontype><Name>Local ftp</Name>Local ftp
      <Bookmark><Name>Docs</Name><RemoteDir>%s</RemoteDir></Bookmark>
    </Server>
  </Folder>
</Servers></Wharfside3>
""" % (server.port, server.name, safe_path(docs)))


def answer_password(display, server):
    prompt = wait_for(lambda: window_by_name(display, "Enter password"), 30)
    if not prompt:
        fail("no prompt 'Enter password'")
    x(display, "xdotool", "windowactivate", "--sync", prompt)
    time.sleep(0.3)
    type_text(display, server.password)
    x(display, "xdotool", "key", "--clearmodifiers", "Return")


def logins(server):
    return server.log_text().count("OK LOGIN")


def connect_to_site(display, home, server, path, name, typed_password=True):
    """Starts the client with -c path; the client once it listed."""
    before = logins(server)
    client = Client(display, home, ["-c", path, "--language", "en"], name)
    if typed_password:
        answer_password(display, server)
    if not wait_for(lambda: logins(server) > before, 30):
        client.kill()
        fail("%s did not log in:\n%s\n%s" % (path, server.log_text(), client.stdout()))
    if not client.wait_stdout(r"^Directory listing successful"):
        client.kill()
        fail("no listing for %s:\n%s" % (path, client.stdout()))
    return client


def close_client(client):
    window = client.main_window()
    if not window or client.close(window) != 0:
        fail("closing the client")


def case_site(display, home, work):
    server = Vsftpd(work)
    try:
        os.mkdir(os.path.join(server.home, "docs"))
        shutil.chown(os.path.join(server.home, "docs"), server.name)
        write_site_file(home, server)

        client = connect_to_site(display, home, server, "0/Work/Local ftp", "site")
        try:
            time.sleep(0.5)
            screenshot(display, os.path.join(WORK, "sites-site-connected.png"))
            close_client(client)
        finally:
            client.kill()

        docs = os.path.join(server.home, "docs")
        client = connect_to_site(display, home, server, "0/Work/Local ftp/Docs", "bookmark")
        try:
            if not wait_for(lambda: re.search(r'"CWD %s"' % re.escape(docs), server.log_text()), 10):
                fail("the bookmark's directory was not listed:\n" + server.log_text())
            time.sleep(0.5)
            screenshot(display, os.path.join(WORK, "sites-bookmark-listed.png"))
            close_client(client)
        finally:
            client.kill()

        before = server.log_text().count("CONNECT:")
        client = Client(display, home, ["-c", "0/nope", "--language", "en"], "nope")
        try:
            box = wait_for(lambda: window_by_name(display, "Invalid site path"), 30)
            if not box:
                fail("no box 'Invalid site path'; stdout:\n" + client.stdout())
            time.sleep(0.3)
            screenshot(display, os.path.join(WORK, "sites-invalid-path.png"))
            dismiss(display, box)
            close_client(client)
            if server.log_text().count("CONNECT:") != before:
                fail("an unknown site still connected")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def case_manager(display, home, work):
    server = Vsftpd(work)
    try:
        client = Client(display, home, ["-s", "--language", "en"], "manager")
        try:
            dialog = wait_for(lambda: window_by_name(display, "Site Manager"), 30)
            if not dialog:
                fail("no Site Manager; stdout:\n" + client.stdout())
            time.sleep(0.5)

            # A second client meanwhile: the site manager is open elsewhere; No opens nothing.
            second = Client(display, home, ["-s", "--language", "en"], "second")
            try:
                question = wait_for(lambda: window_by_name(display, "Site Manager already open"), 30)
                if not question:
                    fail("the second client did not ask; stdout:\n" + second.stdout())
                time.sleep(0.3)
                screenshot(display, os.path.join(WORK, "sites-already-open.png"))
                keys(display, question, "alt+n")
                if not wait_for(lambda: not window_by_name(display, "Site Manager already open"), 10):
                    fail("No did not close the question")
                close_client(second)
            finally:
                second.kill()

            # New site (the name's edit is taken as it is), then the fields of the General page.
            keys(display, dialog, "alt+n")
            time.sleep(0.3)
            keys(display, dialog, "Return")
            keys(display, dialog, *["Tab"] * 8)
            type_text(display, "127.0.0.1")
            keys(display, dialog, "Tab")
            type_text(display, str(server.port))
            keys(display, dialog, "Tab", "Tab", "Tab", "space")
            time.sleep(0.5)
            keys(display, dialog, "Down", "Return")
            keys(display, dialog, "Tab")
            type_text(display, server.name)
            keys(display, dialog, "Tab")
            type_text(display, server.password)
            time.sleep(0.5)
            screenshot(display, os.path.join(WORK, "sites-manager-filled.png"))
            keys(display, dialog, "alt+o")
            if not wait_for(lambda: not window_by_name(display, "Site Manager"), 10):
                screenshot(display, os.path.join(WORK, "sites-manager-stuck.png"))
                fail("OK did not close the site manager")
            site_file = os.path.join(home, ".bayhold", "sitemanager.xml")
            if not wait_for(lambda: os.path.exists(site_file) and "New site" in open(site_file).read(), 10):
                fail("no site stored")
            if os.stat(site_file).st_mode & 0o077:
                fail("the site file is readable by others")
            if server.password in settings_files_text(home):
                fail("the password is in the settings directory")
            close_client(client)
        finally:
            client.kill()

        client = connect_to_site(display, home, server, "0/New site", "newsite", typed_password=False)
        try:
            close_client(client)
        finally:
            client.kill()
        if server.password in settings_files_text(home):
            fail("the password reached the settings directory after connecting")
    finally:
        server.stop()
    return 0


def main():
    os.makedirs(WORK, exist_ok=True)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "import"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            return SKIP
    if not os.path.exists("/usr/sbin/vsftpd"):
        print("SKIP: no vsftpd")
        return SKIP
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    work = tempfile.mkdtemp(prefix="sites-", dir=WORK)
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
