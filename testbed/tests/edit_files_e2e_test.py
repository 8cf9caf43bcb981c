#!/usr/bin/python3
"""End to end: opening and editing local files from the local list of the real cargohold, under a private Xvfb
and HOME, with the stand-ins testbed/xdg-open and testbed/fake-editor first in PATH.

usage: edit_files_e2e_test.py CARGOHOLD TESTBED WORKDIR CASE

open       "Open" from the context menu of a folder with a blank in its name hands exactly one file URL of
           that folder to the xdg-open stand-in.
editlocal  with "Edit track local" 0 and the custom association "txt fake-editor", "Edit" on a local file
           whose name holds a blank and a quote starts fake-editor (found in PATH) with exactly that file as its
           one argument; its appended line reaches the file.
editconsole with no editor set and a desktop whose text editor is a console program ("vim", the fake-editor
           stand-in under that name, Terminal=true), "Edit" hands the file to the xdg-open stand-in instead, and
           the console program is not started; with an opener that fails, a message says so.
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from private_display import dismiss, screenshot, wait_for, window_by_name  # noqa: E402

PROGRAM, TESTBED, WORK, CASE = sys.argv[1:5]

# The local pane test's row geometry and keys, measured on its screenshots.
_argv = sys.argv
sys.argv = [_argv[0], PROGRAM, "", WORK]
import local_pane_e2e_test as pane  # noqa: E402
sys.argv = _argv
import cargohold_session as session  # noqa: E402

fail = session.fail
read_text = session.read_text


def prepare(work, home, settings):
    """A data folder with "sub folder" and "it's a note.txt", the settings and the stand-ins' folder."""
    data = os.path.join(work, "data")
    os.makedirs(os.path.join(data, "sub folder"))
    note = os.path.join(data, "it's a note.txt")
    with open(note, "w") as f:
        f.write("first line\n")
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    for name in ("xdg-open", "fake-editor"):
        os.symlink(os.path.join(TESTBED, name), os.path.join(bin_dir, name))
    os.makedirs(os.path.join(home, ".bayhold"))
    with open(os.path.join(home, ".bayhold", "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                '<Setting name="Last local directory">%s/</Setting>'
                '<Setting name="Disable update check">1</Setting>%s</Settings></Wharfside3>\n' % (data, settings))
    no_handlers = os.path.join(work, "no-handlers")
    os.makedirs(no_handlers)
    env = {"PATH": bin_dir + ":/usr/bin:/bin", "XDG_DATA_DIRS": no_handlers, "XDG_DATA_HOME": no_handlers}
    return data, note, env


def start(display, home, work, env, name):
    client = session.Client(PROGRAM, work, display, home, ["--language", "en"], name, env)
    window = client.main_window()
    if not window:
        client.kill()
        fail("no main window")
    return client, window


def menu_command(display, window, row, letter):
    """Selects the row and picks the entry with that mnemonic from the list's context menu."""
    pane.click_row(display, window, row)
    pane.click_row(display, window, row, "3")
    pane.x(display, "xdotool", "key", letter)


def case_open(display, home, work):
    data, _, env = prepare(work, home, "")
    opened = os.path.join(work, "opened.txt")
    env["XDG_OPEN_LOG"] = opened
    client, window = start(display, home, work, env, "open")
    try:
        # Rows: "..", "sub folder", the note.
        menu_command(display, window, 1, "o")
        lines = wait_for(lambda: read_text(opened).splitlines(), 15)
        screenshot(display, os.path.join(work, "..", "edit-open.png"))
        if not lines:
            fail("the xdg-open stand-in got nothing; stderr:\n" + read_text(client.err_path))
        wait_for(lambda: False, 1)
        lines = read_text(opened).splitlines()
        wanted = ["file://" + data.replace(" ", "%20") + "/sub%20folder/"]
        if lines != wanted:
            fail("the stand-in got %r, not %r" % (lines, wanted))
    finally:
        client.kill()
    return 0


def case_editlocal(display, home, work):
    data, note, env = prepare(work, home, '<Setting name="Edit track local">0</Setting>'
                                          '<Setting name="Custom file associations">txt fake-editor</Setting>')
    log = os.path.join(work, "editor.log")
    env.update({"FAKE_EDITOR_LOG": log, "FAKE_EDITOR_DELAY": "0.5", "FAKE_EDITOR_LINE": "appended by the editor"})
    client, window = start(display, home, work, env, "editlocal")
    try:
        menu_command(display, window, 2, "e")
        calls = wait_for(lambda: read_text(log).splitlines(), 15)
        screenshot(display, os.path.join(work, "..", "edit-local.png"))
        if not calls:
            fail("fake-editor was not started; stderr:\n" + read_text(client.err_path))
        if not wait_for(lambda: "appended by the editor" in read_text(note), 10):
            fail("the editor's line did not reach the file: %r" % read_text(note))
        calls = [json.loads(line) for line in read_text(log).splitlines()]
        if calls != [[note]]:
            fail("fake-editor got %r, not one call with [%r]" % (calls, note))
    finally:
        client.kill()
    return 0


def console_desktop(work, env):
    """A desktop database whose text editor is "vim" in a terminal: the fake-editor stand-in under that name."""
    share = os.path.join(work, "console-desktop")
    for sub in ("mime", "applications"):
        os.makedirs(os.path.join(share, sub))
    with open(os.path.join(share, "mime", "globs"), "w") as f:
        f.write("text/plain:*.txt\n")
    with open(os.path.join(share, "applications", "console-vim.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Vim\nExec=vim %F\nTerminal=true\nMimeType=text/plain;\n")
    with open(os.path.join(share, "applications", "defaults.list"), "w") as f:
        f.write("[Default Applications]\ntext/plain=console-vim.desktop\n")
    bin_dir = env["PATH"].split(":")[0]
    os.symlink(os.path.join(TESTBED, "fake-editor"), os.path.join(bin_dir, "vim"))
    env.update({"XDG_DATA_DIRS": share, "XDG_DATA_HOME": share})


def case_editconsole(display, home, work):
    data, note, env = prepare(work, home, '<Setting name="Edit track local">0</Setting>')
    console_desktop(work, env)
    editor_log = os.path.join(work, "editor.log")
    opened = os.path.join(work, "opened.txt")
    env.update({"FAKE_EDITOR_LOG": editor_log, "FAKE_EDITOR_DELAY": "-1", "XDG_OPEN_LOG": opened})
    for status, name in ((0, "editconsole"), (4, "editconsole-failing")):
        env["XDG_OPEN_STATUS"] = str(status)
        client, window = start(display, home, work, env, name)
        try:
            menu_command(display, window, 2, "e")
            if not wait_for(lambda: len(read_text(opened).splitlines()) >= (1 if status == 0 else 2), 15):
                screenshot(display, os.path.join(work, "..", "edit-console-%d.png" % status))
                fail("the opener got nothing (%r); stderr:\n%s" % (read_text(opened), read_text(client.err_path)))
            box = wait_for(lambda: window_by_name(display, "Opening failed"), 10 if status else 2)
            screenshot(display, os.path.join(work, "..", "edit-console-%d.png" % status))
            if status == 0 and box:
                fail("a message came though the opener opened the file")
            if status != 0 and not box:
                fail("no message after the opener failed")
            if box:
                dismiss(display, box)
        finally:
            client.kill()
    if read_text(opened).splitlines() != [note, note]:
        fail("the opener got %r, not the note twice" % read_text(opened))
    if read_text(editor_log):
        fail("the console editor was started: %r" % read_text(editor_log))
    return 0


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    sys.exit(session.run_case(CASE, globals(), WORK, "edit-"))
