#!/usr/bin/python3
"""End to end: the remote pane of the real cargohold, under a private Xvfb and HOME, connected by URL to a
server of the test, driven by xdotool.

usage: remote_pane_e2e_test.py CARGOHOLD WORKDIR CASE [ZUZOZI]

ftp   vsftpd (writes allowed): a click on "Filesize" sorts by size; the smallest file, dragged onto a directory
      row, is moved there on the server's disk; type-to-find and Enter enter a directory of 20,000 files (the
      server's protocol log shows its listing), Backspace goes back up; comparing with a local copy where one file
      differs in size colours that row pair on both sides (screenshot, pixels checked).
sftp  OpenSSH's sshd through the SFTP helper: after the host key, type-to-find and Enter enter a directory (the
      helper's "cd" and "ls" in the client's protocol log) and Backspace goes up.
Screenshots are kept in WORKDIR.
"""
import os
import pwd
import random
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import zlib
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import cargohold_session  # noqa: E402
from cargohold_session import Failure, Vsftpd, fail, read_text  # noqa: E402
from private_display import Display, picture, screenshot, settled, wait_for, window_by_name, x  # noqa: E402

PROGRAM, WORK, CASE = sys.argv[1:4]
ZUZOZI = sys.argv[4] if len(sys.argv) > 4 else ""
SKIP = 77

# The panes' area is found from the bottom's fixed height as in the local pane's test; the remote list starts
# at the middle of the window.
PANES_HEIGHT = 577
ROW0_Y = 81
ROW_PITCH = 23
NAME_X = 40
HEADER_Y = 58


class Client(cargohold_session.Client):
    def __init__(self, display, home, args, name):
        super().__init__(PROGRAM, WORK, display, home, args, name, {"WH_ZUZOZI": ZUZOZI} if ZUZOZI else None)


def geometry(display, window):
    info = x(display, "xwininfo", "-id", window)
    values = dict(line.strip().split(":", 1) for line in info.splitlines()
                  if "Absolute upper-left" in line or line.strip().startswith(("Height:", "Width:")))
    bars = max(0, int(values["Height"]) - PANES_HEIGHT)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]) + bars, int(values["Width"])


def remote_point(display, window, row, column_x=NAME_X):
    wx, wy, width = geometry(display, window)
    return wx + width // 2 + column_x, wy + ROW0_Y + row * ROW_PITCH


def local_point(display, window, row):
    wx, wy, _ = geometry(display, window)
    return wx + NAME_X, wy + ROW0_Y + row * ROW_PITCH


def click(display, point, button="1"):
    x(display, "xdotool", "mousemove", str(point[0]), str(point[1]), "sleep", "0.2", "click", button)
    time.sleep(0.4)


def key(display, window, *keys):
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", "--delay", "120", *keys)


def drag(display, source, target):
    x(display, "xdotool", "mousemove", str(source[0]), str(source[1]), "sleep", "0.3", "mousedown", "1")
    steps = 12
    for i in range(1, steps + 1):
        px = source[0] + (target[0] - source[0]) * i // steps
        py = source[1] + (target[1] - source[1]) * i // steps
        x(display, "xdotool", "mousemove", str(px), str(py), "sleep", "0.08")
    x(display, "xdotool", "sleep", "0.5", "mouseup", "1")
    time.sleep(0.5)


def png_pixels(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG without interlacing."""
    with open(path, "rb") as f:
        data = f.read()
    pos = 8
    chunks = []
    width = height = channels = 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                fail("screenshot format %d/%d not handled" % (depth, colour))
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            chunks.append(body)
        pos += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    offset = 0
    for _ in range(height):
        kind = raw[offset]
        line = bytearray(raw[offset + 1:offset + 1 + stride])
        offset += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
        previous = line
    return width, height, rows


def make_user(work, prefix):
    name = prefix + "%05d" % random.randint(0, 99999)
    password = "pw" + secrets.token_hex(8)
    return name, password


def chown_tree(path, user):
    for root, dirs, files in os.walk(path):
        os.chown(root, user.pw_uid, user.pw_gid)
        for entry in dirs + files:
            os.chown(os.path.join(root, entry), user.pw_uid, user.pw_gid)


def write_settings(home, local_dir, extra=()):
    settings = os.path.join(home, ".bayhold")
    os.makedirs(settings, exist_ok=True)
    values = [("Last local directory", local_dir + "/"), ("Disable update check", "1")] + list(extra)
    with open(os.path.join(settings, "wharfside.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>' +
                "".join('<Setting name="%s">%s</Setting>' % item for item in values) +
                "</Settings></Wharfside3>\n")


def listing_count(client):
    return client.stdout().count("Directory listing successful")


def case_ftp(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    local = os.path.join(work, "local")
    os.makedirs(local)
    # Comparison by size (mode 0).
    write_settings(home, local, [("Comparison mode", "0")])
    server = Vsftpd(work, writable=True)
    try:
        root = server.home
        for name in os.listdir(root):
            path = os.path.join(root, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        os.makedirs(os.path.join(root, "target"))
        os.makedirs(os.path.join(root, "big"))
        sizes = {"aaa-large.bin": 3000, "mmm-mid.bin": 100, "zzz-small.bin": 1}
        for name, size in sizes.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(b"r" * size)
        for i in range(20000):
            with open(os.path.join(root, "big", "entry-%05d.dat" % i), "wb") as f:
                f.write(b"x" * (i % 97))
        chown_tree(root, pwd.getpwnam(server.name))
        # The local copy: aaa-large.bin the same, mmm-mid.bin one byte longer.
        os.makedirs(os.path.join(local, "target"))
        with open(os.path.join(local, "aaa-large.bin"), "wb") as f:
            f.write(b"r" * 3000)
        with open(os.path.join(local, "mmm-mid.bin"), "wb") as f:
            f.write(b"r" * 101)

        url = "ftp://%s:%s@127.0.0.1:%d" % (server.name, server.password, server.port)
        client = Client(display, home, [url, "--language", "en"], "remotepane")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            if not client.wait_stdout(r"^Directory listing successful"):
                fail("no listing; stdout:\n" + client.stdout())
            settled(display, window)
            # By name: "..", big, target, aaa-large.bin, mmm-mid.bin, zzz-small.bin. A click on "Filesize" sorts
            # by size, the directories by the sizes the server lists for them too: "..", target, big (of 20,000
            # entries), zzz-small.bin, mmm-mid.bin, aaa-large.bin.
            before = picture(display, window)
            click(display, remote_point(display, window, 0, 110)[:1] + (geometry(display, window)[1] + HEADER_Y,))
            # The rows in their new order.
            if not settled(display, window, before=before):
                fail("the click on Filesize changed nothing")
            screenshot(display, os.path.join(WORK, "remote-pane-by-size.png"))
            drag(display, remote_point(display, window, 3), remote_point(display, window, 1))
            moved = os.path.join(root, "target", "zzz-small.bin")
            if not wait_for(lambda: os.path.exists(moved), 15):
                screenshot(display, os.path.join(WORK, "remote-pane-drag-failed.png"))
                fail("the file dragged onto target was not moved: %s\n%s" %
                     (sorted(os.listdir(root)), server.log_text()[-3000:]))
            if os.path.exists(os.path.join(root, "zzz-small.bin")):
                fail("zzz-small.bin is still in the root")
            for name in ("aaa-large.bin", "mmm-mid.bin"):
                if not os.path.exists(os.path.join(root, name)):
                    fail("%s went too" % name)
            time.sleep(1)
            screenshot(display, os.path.join(WORK, "remote-pane-after-move.png"))

            # Type-to-find and Enter enter "big".
            click(display, remote_point(display, window, 0))
            before = len(server.log_text())
            listings = listing_count(client)
            key(display, window, "b", "i", "g")
            time.sleep(0.4)
            key(display, window, "Return")
            if not wait_for(lambda: listing_count(client) > listings, 60):
                screenshot(display, os.path.join(WORK, "remote-pane-enter-failed.png"))
                fail("Enter on big listed nothing:\n" + client.stdout()[-2000:])
            log = server.log_text()[before:]
            if not re.search(r'"CWD [^"]*big"', log):
                fail("vsftpd's log shows no change into big:\n" + log[-2000:])
            if '"LIST' not in log and '"MLSD' not in log:
                fail("vsftpd's log shows no listing of big:\n" + log[-2000:])
            time.sleep(1.5)
            screenshot(display, os.path.join(WORK, "remote-pane-big.png"))

            # Backspace goes up.
            before = len(server.log_text())
            key(display, window, "BackSpace")
            if not wait_for(lambda: re.search(r'"CWD [^"]*(ftphome|\.\.)"|"CDUP"', server.log_text()[before:]), 30):
                screenshot(display, os.path.join(WORK, "remote-pane-up-failed.png"))
                fail("Backspace did not go up:\n" + client.stdout()[-2000:])
            settled(display, window)

            # The comparison: one row pair coloured "different" on both sides.
            x(display, "xdotool", "windowactivate", "--sync", window)
            menu_ok = toggle_comparison(display, window)
            if not menu_ok:
                fail("the comparison could not be started")
            settled(display, window)
            shot = os.path.join(WORK, "remote-pane-comparison.png")
            # The colours come once both listings are compared, which a loaded machine may draw late.
            wait_for(lambda: screenshot(display, shot) or comparison_colours_ok(display, window, shot), 15)
            check_comparison_colours(display, window, shot)
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        server.stop()
    return 0


def toggle_comparison(display, window):
    """The View menu's "Directory comparison" entry, by its accelerator."""
    x(display, "xdotool", "windowactivate", "--sync", window)
    x(display, "xdotool", "key", "ctrl+o")
    return True


def comparison_colours(display, window, shot):
    width, height, rows = png_pixels(shot)
    wx, wy, ww = geometry(display, window)
    found = {}
    for side, base_x in (("local", wx + 60), ("remote", ww // 2 + wx + 60)):
        for row in range(0, 8):
            py = wy + ROW0_Y + row * ROW_PITCH
            colours = set(rows[py][px] for px in range(base_x, base_x + 80) if px < width)
            if (255, 128, 128) in colours:
                found.setdefault(side, []).append(row)
    return found


def comparison_colours_ok(display, window, shot):
    found = comparison_colours(display, window, shot)
    return len(found.get("local", [])) == 1 and found.get("local") == found.get("remote")


def check_comparison_colours(display, window, shot):
    found = comparison_colours(display, window, shot)
    if len(found.get("local", [])) != 1 or found.get("local") != found.get("remote"):
        fail("not one row pair in the \"different\" colour: %s (see %s)" % (found, shot))


def case_sftp(display, home, work):
    if os.getuid() != 0:
        print("SKIP: a user of the test's own can only be made by root")
        return SKIP
    if not ZUZOZI or not os.path.exists("/usr/sbin/sshd"):
        print("SKIP: no SFTP helper or no sshd")
        return SKIP
    sys.path.insert(0, os.path.join(HERE, "..", "engine-cli", "tests"))
    from engine_cli_sftp_test import Sshd, keygen  # noqa: E402

    name, password = make_user(work, "whrp")
    user_home = os.path.join(work, "userhome")
    os.makedirs(os.path.join(user_home, "inner"))
    with open(os.path.join(user_home, "inner", "inside.txt"), "w") as f:
        f.write("sftp\n")
    with open(os.path.join(user_home, "outside.txt"), "w") as f:
        f.write("sftp\n")
    local = os.path.join(work, "local")
    os.makedirs(local)
    write_settings(home, local)
    subprocess.run(["/usr/sbin/useradd", "-M", "-d", user_home, "-s", "/bin/sh", name], check=True)
    sshd = None
    try:
        subprocess.run(["/usr/sbin/chpasswd"], input="%s:%s\n" % (name, password), text=True, check=True)
        chown_tree(user_home, pwd.getpwnam(name))
        host_key = os.path.join(work, "host_key")
        keygen(host_key)
        authorized = os.path.join(work, "authorized_keys")
        open(authorized, "w").close()
        sshd = Sshd(work, host_key, authorized)
        log = os.path.join(work, "sshd.log")
        url = "sftp://%s:%s@127.0.0.1:%d" % (name, password, sshd.port)
        client = Client(display, home, [url, "--language", "en"], "remotepane-sftp")
        try:
            window = client.main_window()
            if not window:
                fail("no main window")
            box = wait_for(lambda: window_by_name(display, "Unknown host key"), 30)
            if not box:
                fail("no host-key question; stdout:\n" + client.stdout())
            for _ in range(20):
                x(display, "xdotool", "windowactivate", "--sync", box)
                x(display, "xdotool", "key", "--clearmodifiers", "Return")
                if wait_for(lambda: not window_by_name(display, "Unknown host key"), 1):
                    break
            if not client.wait_stdout(r"^Directory listing successful", 60):
                fail("no listing:\n" + client.stdout())
            settled(display, window)
            # Rows: "..", inner, outside.txt.
            click(display, remote_point(display, window, 0))
            listings = listing_count(client)
            key(display, window, "i", "n", "n")
            time.sleep(0.4)
            key(display, window, "Return")
            if not wait_for(lambda: listing_count(client) > listings, 30):
                screenshot(display, os.path.join(WORK, "remote-pane-sftp-enter-failed.png"))
                fail("Enter on inner listed nothing:\n" + client.stdout()[-2000:])
            # The helper's protocol lines in the client's log: the change into inner and its listing.
            out = client.stdout()
            if 'cd "inner"' not in out or not re.search(r'"%s/inner"\nls\n' % re.escape(user_home), out):
                fail("no change into inner in the protocol log:\n" + out[-1500:])
            if "Accepted password for " + name not in read_text(log):
                fail("sshd logged no login:\n" + read_text(log)[-1500:])
            time.sleep(1)
            screenshot(display, os.path.join(WORK, "remote-pane-sftp-inner.png"))
            up = len(client.stdout())
            key(display, window, "BackSpace")
            if not wait_for(lambda: re.search(r'cd "\.\."|"%s"\n' % re.escape(user_home), client.stdout()[up:]), 30):
                screenshot(display, os.path.join(WORK, "remote-pane-sftp-up-failed.png"))
                fail("Backspace did not go up:\n" + client.stdout()[-1500:])
            time.sleep(1)
            screenshot(display, os.path.join(WORK, "remote-pane-sftp-up.png"))
            if client.close(window) != 0:
                fail("exit status after closing")
        finally:
            client.kill()
    finally:
        if sshd:
            sshd.stop()
        subprocess.run(["/usr/sbin/userdel", name], stderr=subprocess.DEVNULL)
    return 0


def main():
    os.makedirs(WORK, exist_ok=True)
    work = tempfile.mkdtemp(prefix="remotepane-", dir=WORK)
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
