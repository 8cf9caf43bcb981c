#!/usr/bin/python3
"""The remote file search of the real cargohold program under a private Xvfb with openbox and HOME, against a
vsftpd of the test (a user of its own, chrooted, with write access; root only), driven by keys:

download  F3 opens the search on "/" with the stored conditions (Filename ends with ".bin" in search.xml); the
          value becomes ".txt", Alt+S searches, Ctrl+A and the context menu's Download write the found files in
          their tree into a fresh folder; the context menu's Delete and Yes delete them on the server; after
          Escape search.xml holds the new condition
tree      (root only) Filename is equal to "tree" finds the directory /d1/tree; downloaded without flatten it
          arrives as target/tree, equal to the server's subtree (diff -r, its empty folder and a file that a
          remote filter of the tab hides included); with flatten every file of it lands in the target itself;
          deleted, it is gone on the server while its sibling /d1/keep stays
hostile   the scripted server hostile_ftpd.py, whose listings name "..", "../../evil.txt" and "a/b.txt": all results
          selected and downloaded into a target two levels down in a sandbox; ok.txt arrives and the directory
          "sub" through the tree download (sub/inner.txt, not its "../escape.txt"), and nothing lands outside the
          target

    search_e2e_test.py CARGOHOLD WORK CASE
"""
import os
import pwd
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cargohold_session  # noqa: E402
from cargohold_session import Vsftpd, fail, read_text, run_case  # noqa: E402
from private_display import ready, screenshot, settled, wait_for, window_by_name, x  # noqa: E402

PROGRAM, WORK, CASE = sys.argv[1:4]
SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


def keys(display, window, *names):
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", "--clearmodifiers", "--delay", "120", *names)


def type_text(display, text):
    x(display, "xdotool", "type", "--delay", "30", text)


def files_below(root):
    out = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            out.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(out)


def seed_conditions(home, value, condition=3):
    settings = os.path.join(home, ".bayhold")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "search.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Filter><Name></Name><ApplyToFiles>1'
                '</ApplyToFiles><ApplyToDirs>1</ApplyToDirs><MatchType>All</MatchType><MatchCase>1</MatchCase>'
                '<Conditions><Condition><Type>0</Type><Condition>%d</Condition><Value>%s</Value></Condition>'
                '</Conditions></Filter></Wharfside3>\n' % (condition, value))


def open_search(display, client, window):
    keys(display, window, "F3")
    dialog = wait_for(lambda: window_by_name(display, "Remote file search"), 20)
    if not dialog:
        screenshot(display, os.path.join(WORK, "search-not-opened.png"))
        fail("F3 opened no search dialog")
    if not ready(display, dialog):
        fail("the search dialog took no focus")
    return dialog


def results_area_click(display, dialog):
    """A click into the result list (the lower part of the dialog), then Ctrl+A selects every result."""
    info = x(display, "xwininfo", "-id", dialog)
    width = int(re.search(r"Width: (\d+)", info).group(1))
    height = int(re.search(r"Height: (\d+)", info).group(1))
    x(display, "xdotool", "windowactivate", "--sync", dialog)
    x(display, "xdotool", "mousemove", "--window", dialog, str(width // 2), str(int(height * 0.72)), "click", "1")
    time.sleep(0.3)
    x(display, "xdotool", "key", "--clearmodifiers", "ctrl+a")
    time.sleep(0.3)


def context_entry(display, dialog, downs):
    """The result list's context menu by keyboard, then its entry after that many Down keys."""
    before = set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split())
    x(display, "xdotool", "key", "--clearmodifiers", "shift+F10")
    if not wait_for(lambda: set(x(display, "xdotool", "search", "--onlyvisible", "--name", ".").split()) - before, 5):
        screenshot(display, os.path.join(WORK, "search-no-menu.png"))
        fail("the result list showed no context menu")
    time.sleep(0.3)
    # A menu opened by keys has no entry highlighted: the first Down reaches the first entry.
    x(display, "xdotool", "key", "--delay", "100", *(["Down"] * (downs + 1)), "Return")


def download_into(display, target, flatten=False, picture="search-download-dialog.png"):
    box = wait_for(lambda: window_by_name(display, "Download search results"), 10)
    if not box:
        fail("no download dialog")
    if not ready(display, box):
        fail("the download dialog took no focus")
    # The target field: the dialog's first text field, after its description.
    x(display, "xdotool", "key", "--clearmodifiers", "alt+l")
    x(display, "xdotool", "key", "--clearmodifiers", "ctrl+a")
    type_text(display, target)
    if flatten:
        x(display, "xdotool", "key", "--clearmodifiers", "alt+f")
        time.sleep(0.2)
    screenshot(display, os.path.join(WORK, picture))
    x(display, "xdotool", "key", "--clearmodifiers", "alt+o")
    if not wait_for(lambda: not window_by_name(display, "Download search results"), 10):
        fail("the download dialog stayed open")


def seed_tree(server, files):
    """Writes the files (relative path: text) into the server user's home, owned by that user."""
    user = pwd.getpwnam(server.name)
    for name, text in files.items():
        path = os.path.join(server.home, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    for folder, dirs, names in os.walk(server.home):
        for name in dirs + names:
            os.chown(os.path.join(folder, name), user.pw_uid, user.pw_gid)


def confirm_deletion(display, dialog, picture):
    """The result list's Delete, and Yes in "Confirm deletion" (the screen saved as picture)."""
    results_area_click(display, dialog)
    context_entry(display, dialog, 1)
    question = wait_for(lambda: window_by_name(display, "Confirm deletion"), 10)
    if not question:
        screenshot(display, os.path.join(WORK, "search-no-question.png"))
        fail("no deletion question")
    screenshot(display, os.path.join(WORK, picture))
    x(display, "xdotool", "windowactivate", "--sync", question)
    x(display, "xdotool", "key", "--clearmodifiers", "alt+y")


def connected(display, home, work, url, name):
    client = cargohold_session.Client(PROGRAM, work, display, home, [url, "--language=en"], name)
    window = client.main_window()
    if not window:
        fail("no main window")
    if not client.wait_stdout(r"^Directory listing successful", 30):
        fail("no listing; stdout:\n" + client.stdout())
    return client, window


def case_download(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = Vsftpd(work, writable=True, chroot=True)
    client = None
    try:
        seed_tree(server, {"a.txt": "1", "b.bin": "22", "d1/c.txt": "333", "d1/d2/f.txt": "55555",
                           "d1/keep.bin": "7"})
        seed_conditions(home, ".bin")
        url = "ftp://%s:%s@127.0.0.1:%d/" % (server.name, server.password, server.port)
        client, window = connected(display, home, work, url, "search")

        dialog = open_search(display, client, window)
        screenshot(display, os.path.join(WORK, "search-opened.png"))
        # The first condition's value has the focus: ".bin" from search.xml becomes ".txt".
        x(display, "xdotool", "key", "--clearmodifiers", "ctrl+a")
        type_text(display, ".txt")
        keys(display, dialog, "alt+s")
        # The start directory comes from the engine's cache; the deepest directory is listed last.
        if not wait_for(lambda: '"CWD /d1/d2"' in server.log_text(), 30):
            fail("the search did not list the tree:\n" + server.log_text())
        # The last directory's results are in the list once the dialog holds still.
        settled(display, dialog)
        screenshot(display, os.path.join(WORK, "search-results.png"))

        target = os.path.join(work, "fresh", "target")
        results_area_click(display, dialog)
        context_entry(display, dialog, 0)
        download_into(display, target)
        wanted = ["a.txt", "d1", "d1/c.txt", "d1/d2", "d1/d2/f.txt", "readme-of-the-test.txt"]
        if not wait_for(lambda: files_below(target) == wanted, 30):
            screenshot(display, os.path.join(WORK, "search-after-download.png"))
            fail("downloaded: %r\n%s\n%s" % (files_below(target) if os.path.isdir(target) else None,
                                             read_text(client.err_path)[-1500:], server.log_text()[-3000:]))
        with open(os.path.join(target, "d1", "d2", "f.txt")) as f:
            if f.read() != "55555":
                fail("d1/d2/f.txt has the wrong content")

        confirm_deletion(display, dialog, "search-delete-question.png")
        left = lambda: sorted(os.path.relpath(os.path.join(f, n), server.home)  # noqa: E731
                              for f, _, names in os.walk(server.home) for n in names)
        if not wait_for(lambda: left() == ["b.bin", "d1/keep.bin"], 30):
            fail("left on the server: %r\n%s" % (left(), server.log_text()[-3000:]))
        for name in ("a.txt", "c.txt", "f.txt", "readme-of-the-test.txt"):
            if not re.search(r'"DELE %s"' % re.escape(name), server.log_text()):
                fail("no DELE of " + name)

        keys(display, dialog, "Escape")
        if not wait_for(lambda: not window_by_name(display, "Remote file search"), 10):
            fail("Escape did not close the search")
        stored = read_text(os.path.join(home, ".bayhold", "search.xml"))
        if "<Value>.txt</Value>" not in stored or "<Condition>3</Condition>" not in stored:
            fail("search.xml lacks the conditions:\n" + stored)
        if client.close(window) != 0:
            fail("the client did not end well")
        client = None
    finally:
        if client:
            client.kill()
        server.stop()
    return 0


def case_tree(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    server = Vsftpd(work, writable=True, chroot=True)
    client = None
    try:
        files = {"top.txt": "top", "d1/a.txt": "a", "d1/tree/t1.txt": "one", "d1/tree/sub/t2.txt": "two two",
                 "d1/tree/sub/deeper/t3.txt": "three", "d1/tree/hidden.tmp": "not filtered here",
                 "d1/keep/k.txt": "kept"}
        os.makedirs(os.path.join(server.home, "d1", "tree", "empty"))
        seed_tree(server, files)
        subtree = os.path.join(server.home, "d1", "tree")
        seed_conditions(home, "tree", condition=1)
        # A remote filter of the tab: the tree's download takes every file all the same.
        with open(os.path.join(home, ".bayhold", "filters.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Filters><Filter><Name>no-tmp</Name>'
                    '<ApplyToFiles>1</ApplyToFiles><ApplyToDirs>0</ApplyToDirs><MatchType>All</MatchType>'
                    '<MatchCase>1</MatchCase><Conditions><Condition><Type>0</Type><Condition>3</Condition>'
                    '<Value>.tmp</Value></Condition></Conditions></Filter></Filters>'
                    '<Sets Current="0"><Set><Item><Local>0</Local><Remote>1</Remote></Item></Set></Sets>'
                    '</Wharfside3>\n')
        url = "ftp://%s:%s@127.0.0.1:%d/" % (server.name, server.password, server.port)
        client, window = connected(display, home, work, url, "tree")

        dialog = open_search(display, client, window)
        keys(display, dialog, "alt+s")
        if not wait_for(lambda: '"CWD /d1/tree/sub/deeper"' in server.log_text(), 30):
            fail("the search did not list the tree:\n" + server.log_text())
        # The last directory's results are in the list once the dialog holds still.
        settled(display, dialog)
        screenshot(display, os.path.join(WORK, "search-tree-result.png"))

        kept = os.path.join(work, "fresh", "kept")
        results_area_click(display, dialog)
        context_entry(display, dialog, 0)
        download_into(display, kept, picture="search-tree-download-dialog.png")
        arrived = os.path.join(kept, "tree")
        wanted = files_below(subtree)
        if not wait_for(lambda: files_below(arrived) == wanted, 30):
            screenshot(display, os.path.join(WORK, "search-tree-after-download.png"))
            fail("downloaded: %r, wanted %r\n%s" % (files_below(kept), wanted, server.log_text()[-3000:]))
        diff = subprocess.run(["diff", "-r", subtree, arrived], capture_output=True, text=True)
        if diff.returncode != 0:
            fail("the tree differs from the server's:\n" + diff.stdout + diff.stderr)
        if files_below(kept) != ["tree"] + ["tree/" + name for name in wanted]:
            fail("more than the tree arrived: %r" % files_below(kept))

        flat = os.path.join(work, "fresh", "flat")
        results_area_click(display, dialog)
        context_entry(display, dialog, 0)
        download_into(display, flat, flatten=True, picture="search-tree-flatten-dialog.png")
        flat_wanted = sorted(n for n in files if n.startswith("d1/tree/"))
        flat_names = sorted(os.path.basename(n) for n in flat_wanted)
        if not wait_for(lambda: os.path.isdir(flat) and sorted(os.listdir(flat)) == flat_names
                        and all(os.path.isfile(os.path.join(flat, n)) for n in flat_names), 30):
            fail("flattened: %r, wanted %r" % (files_below(flat) if os.path.isdir(flat) else None, flat_names))
        for name in flat_wanted:
            with open(os.path.join(flat, os.path.basename(name))) as f:
                if f.read() != files[name]:
                    fail("%s arrived with the wrong content" % name)

        confirm_deletion(display, dialog, "search-tree-delete-question.png")
        if not wait_for(lambda: not os.path.exists(subtree), 30):
            fail("the tree is still on the server: %r\n%s" % (files_below(subtree), server.log_text()[-3000:]))
        left = sorted(os.path.relpath(os.path.join(f, n), server.home)
                      for f, dirs, names in os.walk(server.home) for n in dirs + names)
        if left != sorted(["d1", "d1/a.txt", "d1/keep", "d1/keep/k.txt", "folder-of-the-test",
                           "readme-of-the-test.txt", "top.txt"]):
            fail("left on the server: %r" % left)
        keys(display, dialog, "Escape")
        if not wait_for(lambda: not window_by_name(display, "Remote file search"), 10):
            fail("Escape did not close the search")
        if client.close(window) != 0:
            fail("the client did not end well")
        client = None
    finally:
        if client:
            client.kill()
        server.stop()
    return 0


def case_hostile(display, home, work):
    log = os.path.join(work, "commands.log")
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "hostile_ftpd.py"), log, "list"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    client = None
    try:
        port = int(server.stdout.readline())
        seed_conditions(home, "zzz-unused")
        client, window = connected(display, home, work, "ftp://u:p@127.0.0.1:%d/" % port, "hostile")
        dialog = open_search(display, client, window)
        # No condition: every entry of the tree is a result.
        x(display, "xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace")
        keys(display, dialog, "alt+s")
        if not wait_for(lambda: "CWD /sub" in read_text(log), 30):
            fail("the search did not enter /sub:\n" + read_text(log))
        settled(display, dialog)
        screenshot(display, os.path.join(WORK, "search-hostile-results.png"))
        sandbox = os.path.join(work, "sandbox")
        target = os.path.join(sandbox, "one", "target")
        os.makedirs(target)
        results_area_click(display, dialog)
        context_entry(display, dialog, 0)
        download_into(display, target)
        # The listing never offers the hostile names as results; should one come through, a box tells that it
        # was left out.
        time.sleep(1)
        box = window_by_name(display, "Downloading search results")
        if box:
            x(display, "xdotool", "windowactivate", "--sync", box)
            x(display, "xdotool", "key", "Return")
        # The directory "sub" is in the selection: its files come through the tree download into target/sub.
        if not wait_for(lambda: "RETR ok.txt" in read_text(log) and os.path.exists(os.path.join(target, "ok.txt"))
                        and os.path.exists(os.path.join(target, "sub", "inner.txt")), 30):
            fail("ok.txt and sub/inner.txt were not downloaded:\n" + read_text(log))
        time.sleep(1)
        if files_below(sandbox) != ["one", "one/target", "one/target/ok.txt", "one/target/sub",
                                    "one/target/sub/inner.txt"]:
            fail("files written: %r" % files_below(sandbox))
        if any("escape" in c for c in read_text(log).splitlines() if c.startswith("RETR")):
            fail("a file whose name leaves its directory was fetched:\n" + read_text(log))
        for folder, _, names in os.walk(work):
            for name in names:
                if "evil" in name or "escape" in name:
                    fail("a hostile name was written: " + os.path.join(folder, name))
        commands = read_text(log).splitlines()
        if any(c.startswith("CWD ") and (".." in c or "evil" in c) for c in commands):
            fail("the search entered a hostile directory")
        keys(display, dialog, "Escape")
        if client.close(window) != 0:
            fail("the client did not end well")
        client = None
    finally:
        if client:
            client.kill()
        server.stdin.close()
        server.wait(10)
    return 0


def main():
    for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "wmctrl", "import"):
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            print("SKIP: missing", tool)
            return SKIP
    if CASE in ("download", "tree") and not os.path.exists("/usr/sbin/vsftpd"):
        print("SKIP: no vsftpd")
        return SKIP
    os.makedirs(WORK, exist_ok=True)
    return run_case(CASE, globals(), WORK, "search-e2e-")


if __name__ == "__main__":
    sys.exit(main())
