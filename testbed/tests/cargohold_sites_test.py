#!/usr/bin/python3
"""End to end: stored sites and bookmarks in the real cargohold program, under a private Xvfb with openbox and a
private HOME, against a vsftpd of the test on 127.0.0.1.

usage: cargohold_sites_test.py CARGOHOLD WORKDIR CASE

site     a site file of the test: -c "0/Work/Local ftp" logs in (the password typed at the prompt of a site that
         asks for it); -c "0/Work/Local ftp/Docs" lists the bookmark's directory; -c 0/nope says "Invalid site
         path".
manager  -s, New site, host, port, logon type Normal, user and password typed into the fields as they come
         (empty, the caret at their end), OK: the site holds the typed user, no file of the settings directory
         holds the password and -c "0/New site" logs in with it; a second -s meanwhile asks "Site Manager
         already open".
menu     with predefined sites the toolbar's Sites menu has "Predefined Sites" and "My Sites"; a site chosen there
         logs in; a global bookmark in the Bookmarks menu changes to its directory.
transfer File > Export writes sites and settings to one file; File > Import merges its sites into a fresh HOME
         (the site "Alpha" beside a folder "alpha" becomes "Alpha 2"); Edit > Clear private data deletes the
         site file, after which the Sites menu says "No sites available".
Every server is started and stopped here, on 127.0.0.1 with a port the system picks.
"""
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cargohold_session  # noqa: E402
from cargohold_session import Vsftpd, fail, settings_files_text  # noqa: E402
from private_display import dismiss, opens, picture, ready, screenshot, settled, wait_for, window_by_name, x  # noqa: E402

PROGRAM, WORK, CASE = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
SKIP = 77


def Client(display, home, args, name):
    return cargohold_session.Client(PROGRAM, WORK, display, home, args, name)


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
    if not ready(display, prompt):
        fail("the password prompt took no focus")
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
            if not ready(display, dialog):
                fail("the Site Manager took no focus")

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
            before = picture(display, dialog)
            keys(display, dialog, "alt+n")
            # The new site's row, its name open for editing.
            if not settled(display, dialog, before=before):
                fail("alt+N made no new site")
            keys(display, dialog, "Return")
            keys(display, dialog, *["Tab"] * 8)
            type_text(display, "127.0.0.1")
            keys(display, dialog, "Tab")
            type_text(display, str(server.port))
            keys(display, dialog, "Tab", "Tab", "Tab")
            if not opens(display, lambda: keys(display, dialog, "space")):
                fail("the logon type's list did not open")
            keys(display, dialog, "Down", "Return")
            # The fields of "Normal" start empty: End leaves the caret where a click into the field puts it
            # (nothing selected), so any text left in a field would be kept in front of what is typed.
            keys(display, dialog, "Tab", "End")
            type_text(display, server.name)
            keys(display, dialog, "Tab", "End")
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
            stored_user = re.search(r"<User>(.*?)</User>", open(site_file).read())
            if not stored_user or stored_user.group(1) != server.name:
                fail("the site's user is %r, typed %r" % (stored_user and stored_user.group(1), server.name))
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


def write_predefined(home, server):
    os.makedirs(os.path.join(home, ".wharfside"), exist_ok=True)
    with open(os.path.join(home, ".wharfside", "baysetting.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Servers><Folder>Shared<Server><Host>127.0.0.1'
                '</Host><Port>%d</Port><Logontype>0</Logontype>Predefined one</Server></Folder></Servers></Wharfside3>'
                % server.port)


def write_global_bookmark(home, name, remote):
    with open(os.path.join(home, ".bayhold", "bookmarks.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Bookmark><Name>%s</Name><RemoteDir>%s'
                '</RemoteDir></Bookmark></Wharfside3>' % (name, safe_path(remote)))


def popup_sites_menu(display, window):
    """Right-clicks the site manager's tool, the first of the toolbar below the menu bar."""
    before = set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split())
    for _ in range(3):
        x(display, "xdotool", "windowactivate", "--sync", window)
        x(display, "xdotool", "mousemove", "--window", window, "14", "45", "click", "3")
        if wait_for(lambda: set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split()) - before, 3):
            return True
    return False


def case_menu(display, home, work):
    server = Vsftpd(work)
    try:
        os.mkdir(os.path.join(server.home, "docs"))
        shutil.chown(os.path.join(server.home, "docs"), server.name)
        write_site_file(home, server)
        write_predefined(home, server)
        write_global_bookmark(home, "Global docs", os.path.join(server.home, "docs"))
        client = Client(display, home, ["--language", "en"], "menu")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            ready(display, window)
            if not popup_sites_menu(display, window):
                fail("no Sites menu")
            screenshot(display, os.path.join(WORK, "sites-menu-both.png"))
            # "My Sites" > "Work" > "Local ftp".
            before = logins(server)
            for key in ("Down", "Down", "Right", "Right", "Return"):
                if key == "Right":
                    # Each Right opens a submenu; the next key waits for it on the screen.
                    screen = picture(display, "root")
                    x(display, "xdotool", "key", key)
                    if not settled(display, "root", before=screen, still=0.3):
                        fail("Right opened no submenu")
                else:
                    x(display, "xdotool", "key", key)
                    time.sleep(0.3)
            answer_password(display, server)
            if not wait_for(lambda: logins(server) > before, 30):
                screenshot(display, os.path.join(WORK, "sites-menu-stuck.png"))
                fail("the site of the menu did not log in:\n" + client.stdout())
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing after the menu's site")

            # The global bookmark, third entry of the Bookmarks menu.
            docs = os.path.join(server.home, "docs")
            if not opens(display, lambda: keys(display, window, "alt+b")):
                fail("Alt+B opened no menu")
            screenshot(display, os.path.join(WORK, "sites-bookmarks-menu.png"))
            for key in ("Down", "Down", "Return"):
                x(display, "xdotool", "key", key)
                time.sleep(0.3)
            if not wait_for(lambda: re.search(r'"CWD %s"' % re.escape(docs), server.log_text()), 15):
                screenshot(display, os.path.join(WORK, "sites-bookmark-stuck.png"))
                fail("the global bookmark did not change the directory:\n" + server.log_text())
            close_client(client)
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def choose_file(display, title, path, location_key=None):
    chooser = wait_for(lambda: window_by_name(display, re.escape(title)), 20)
    if not chooser:
        fail("no file chooser %r" % title)
    if not ready(display, chooser):
        fail("the file chooser %r took no focus" % title)
    if location_key:
        before = picture(display, chooser)
        keys(display, chooser, location_key)
        # The location field shows.
        settled(display, chooser, before=before)
    keys(display, chooser, "ctrl+a")
    type_text(display, path)
    time.sleep(0.3)
    keys(display, chooser, "Return")
    if not wait_for(lambda: not window_by_name(display, re.escape(title)), 10):
        fail("the file chooser %r stayed open" % title)


def dialog_keys(display, title, *names):
    dialog = wait_for(lambda: window_by_name(display, re.escape(title)), 20)
    if not dialog:
        fail("no dialog %r" % title)
    if not ready(display, dialog):
        fail("the dialog %r took no focus" % title)
    keys(display, dialog, *names[:-1])
    time.sleep(0.3)
    screenshot(display, os.path.join(WORK, "sites-%s.png" % title.lower().replace(" ", "-")))
    keys(display, dialog, names[-1])
    # A question of the same title may follow at once, so the dialog's own window is what must go.
    if not wait_for(lambda: window_by_name(display, re.escape(title)) != dialog, 10):
        fail("the dialog %r stayed open" % title)


def site_file_text(home):
    return cargohold_session.read_text(os.path.join(home, ".bayhold", "sitemanager.xml"))


def case_transfer(display, home, work):
    os.makedirs(os.path.join(home, ".bayhold"), mode=0o700)
    with open(os.path.join(home, ".bayhold", "sitemanager.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Servers><Folder>Work<Server><Host>w.example'
                '</Host><Port>21</Port><Logontype>0</Logontype><Name>In work</Name>In work</Server></Folder><Server>'
                '<Host>a.example</Host><Port>21</Port><Logontype>0</Logontype><Name>Alpha</Name>Alpha</Server>'
                '</Servers></Wharfside3>')
    exported = os.path.join(work, "Wharfside.xml")
    client = Client(display, home, ["--language", "en"], "export")
    try:
        window = client.main_window()
        if not window:
            fail("no main window")
        ready(display, window)
        cargohold_session.menu_entry(display, window, "f", "e")
        dialog_keys(display, "Export settings", "alt+m", "alt+s", "alt+q", "alt+o")
        choose_file(display, "Select file for exported data", exported)
        if not wait_for(lambda: os.path.exists(exported), 10):
            fail("nothing exported")
        text = cargohold_session.read_text(exported)
        if "<Servers>" not in text or "<Settings>" not in text or "In work" not in text or "<Queue" not in text:
            fail("the export lacks sites, settings or the queue:\n" + text)
        close_client(client)
    finally:
        client.kill()

    fresh = os.path.join(work, "fresh")
    os.makedirs(os.path.join(fresh, ".bayhold"), mode=0o700)
    with open(os.path.join(fresh, ".bayhold", "sitemanager.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Servers><Folder>alpha</Folder></Servers>'
                '</Wharfside3>')
    client = Client(display, fresh, ["--language", "en"], "import")
    try:
        window = client.main_window()
        if not window:
            fail("no main window in the fresh HOME")
        ready(display, window)
        cargohold_session.menu_entry(display, window, "f", "i")
        choose_file(display, "Select file to import settings from", exported, "ctrl+l")
        dialog_keys(display, "Import settings", "alt+m", "alt+o")
        done = wait_for(lambda: window_by_name(display, "Import successful"), 20)
        if not done:
            fail("no 'Import successful'")
        dismiss(display, done)
        text = site_file_text(fresh)
        if "<Name>Alpha 2</Name>" not in text or "In work" not in text:
            fail("the import did not merge as expected:\n" + text)

        keys(display, window, "alt+e", "p")
        dialog_keys(display, "Clear private data", "alt+m", "alt+o")
        question = wait_for(lambda: window_by_name(display, "Clear private data"), 20)
        if not question:
            fail("no confirmation")
        keys(display, question, "alt+y")
        if not wait_for(lambda: not os.path.exists(os.path.join(fresh, ".bayhold", "sitemanager.xml")), 10):
            fail("the site file stayed")
        time.sleep(0.5)
        if not popup_sites_menu(display, window):
            fail("no Sites menu after clearing")
        screenshot(display, os.path.join(WORK, "sites-menu-none.png"))
        x(display, "xdotool", "key", "Escape")
        close_client(client)
    finally:
        client.kill()
    return 0


def main():
    os.makedirs(WORK, exist_ok=True)
    for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "wmctrl", "import"):
        if not shutil.which(tool):
            print("SKIP: missing", tool)
            return SKIP
    if CASE != "transfer" and not os.path.exists("/usr/sbin/vsftpd"):
        print("SKIP: no vsftpd")
        return SKIP
    if CASE != "transfer" and os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    return cargohold_session.run_case(CASE, globals(), WORK, "sites-")


if __name__ == "__main__":
    sys.exit(main())
