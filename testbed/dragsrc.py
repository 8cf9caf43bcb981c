#!/usr/bin/python3
"""A stand-in for a drag from another program: a small GTK 3 window that offers text/uri-list for the given
paths and drags them itself, with the pointer moved by xdotool, onto a point of the screen.

usage: dragsrc.py [--move] X Y PATH...

--move offers only the move action (a person holding Shift), else only copy. Exit status 0 when the drag
ended with a drop that the target accepted, 1 when it failed, 2 when nothing happened within 30 seconds.
"""
import os
import subprocess
import sys
import threading
import urllib.parse

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    args = sys.argv[1:]
    move = False
    if args and args[0] == "--move":
        move = True
        args = args[1:]
    if len(args) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    target_x, target_y = int(args[0]), int(args[1])
    uris = ["file://" + urllib.parse.quote(os.path.abspath(p)) for p in args[2:]]
    result = {"status": 2}

    window = Gtk.Window(title="dragsrc")
    window.set_default_size(120, 80)
    window.move(0, 0)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="drag me"))
    window.add(box)
    action = Gdk.DragAction.MOVE if move else Gdk.DragAction.COPY
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], action)
    box.drag_source_add_uri_targets()

    def on_get(_widget, _context, data, _info, _time):
        data.set_uris(uris)

    def on_end(_widget, _context):
        if result["status"] == 2:
            result["status"] = 0
        GLib.timeout_add(300, Gtk.main_quit)

    def on_failed(_widget, _context, reason):
        print("drag failed:", reason, file=sys.stderr)
        result["status"] = 1
        return False

    box.connect("drag-data-get", on_get)
    box.connect("drag-end", on_end)
    box.connect("drag-failed", on_failed)

    def drive():
        # The pointer presses inside this window, then travels to the point in steps and lets go there.
        x, y = box.get_window().get_origin()[1:]
        start_x, start_y = x + 40, y + 30
        commands = ["mousemove", str(start_x), str(start_y), "sleep", "0.3", "mousedown", "1", "sleep", "0.2"]
        for step in range(1, 13):
            px = start_x + (target_x - start_x) * step // 12
            py = start_y + (target_y - start_y) * step // 12
            commands += ["mousemove", str(px), str(py), "sleep", "0.08"]
        commands += ["mousemove", str(target_x + 1), str(target_y), "sleep", "0.4", "mouseup", "1"]
        subprocess.run(["xdotool"] + commands)

    def start():
        threading.Thread(target=drive, daemon=True).start()
        return False

    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.timeout_add(500, start)
    GLib.timeout_add(30000, Gtk.main_quit)
    Gtk.main()
    return result["status"]


if __name__ == "__main__":
    sys.exit(main())
