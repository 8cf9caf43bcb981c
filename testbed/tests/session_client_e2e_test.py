#!/usr/bin/python3
"""End to end: the real cargohold started by lanternd for a file transfer through a session.

    session_client_e2e_test.py LANTERND RELAY_STANDIN SCREENHOST_STANDIN PEERGLASS_STANDIN CARGOHOLD SERVERSET_INI
                               WORKDIR [unittest arguments]

Two lanternd services in private folders and the relay stand-in (the helpers of session_e2e_test.py). Beside the
supporter's service, under the name that "transfername" gives, is a link to the real cargohold program (which finds
its data through its real location); that service runs with a private Xvfb and openbox as its display. A file
transfer started on the supporter side starts the client, whose remote list shows the other side's home through the
session; type-to-find and Enter on the remote list download a small file and a 100 MiB one into the client's local
folder, and the disconnect of the session ends the client. Screenshots are kept in WORKDIR.
"""

import filecmp
import os
import re
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import file_transfer_e2e_test as transfer  # noqa: E402
import session_e2e_test as base  # noqa: E402
from cargohold_session import find_row, keys, row_point  # noqa: E402
from private_display import Display, screenshot, settled, unpainted_bands, wait_for, x  # noqa: E402

CARGOHOLD = None
SMALL, LARGE = "small-note.txt", "zz-large.bin"
SIZES = {SMALL: 1234, LARGE: 100 << 20}


def display_failed(message):
    raise unittest.SkipTest(message)


class RealClient(base.SessionCase):
    """The session fixture with a display for the supporter's service and the real client beside it."""

    def make_displays(self):
        for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "wmctrl", "import"):
            if not shutil.which(tool):
                raise unittest.SkipTest("missing " + tool)
        self.display = Display(display_failed)
        self.addCleanup(self.display.close)
        self.supporter_env = dict(self.supporter_env, DISPLAY=self.display.name, LANG="C.UTF-8")

    def setUp(self):
        super().setUp()
        self.client_name = transfer.transfer_name()
        os.symlink(CARGOHOLD, os.path.join(self.supporter.program_dir, self.client_name))
        # The client's settings under the service's HOME: an empty local folder, no update check.
        self.local = os.path.join(self.supporter.path, "downloads")
        os.makedirs(self.local)
        settings = os.path.join(self.supporter.path, ".bayhold")
        os.makedirs(settings)
        with open(os.path.join(settings, "wharfside.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Settings>'
                    '<Setting name="Last local directory">%s/</Setting>'
                    '<Setting name="Disable update check">1</Setting></Settings></Wharfside3>\n' % self.local)

    def client_pid(self):
        """The client the supporter's service started: its child whose program file is the real client."""
        for pid, line in self.supporter.started().items():
            if line.partition(": ")[0] == os.path.realpath(CARGOHOLD):
                return pid
        return None

    def client_output(self):
        # The client's standard output is the service's.
        return base.read(self.supporter.out)

    def main_window(self, pid):
        def find():
            for wid in x(self.display, "xdotool", "search", "--onlyvisible", "--pid", str(pid)).split():
                name = x(self.display, "xdotool", "getwindowname", wid)
                if "Cargohold" in name or "Wharfside" in name:
                    return wid
            return None
        return wait_for(find, 30)

    def shot(self, name):
        screenshot(self.display, os.path.join(base.WORKDIR, "session-client-%s.png" % name))

    def failure(self, what):
        self.shot("failed")
        self.fail("%s\n--- local folder %r\n--- client output\n%s\n--- supporter log\n%s" %
                  (what, os.listdir(self.local), self.client_output()[-4000:], self.supporter.log_tail()))

    def download(self, window, prefix, name):
        """Type-to-find on the focused remote list and Enter; waits for the whole file and compares it."""
        find_row(self.display, window, prefix)
        keys(self.display, window, "Return")
        source, target = os.path.join(self.other.path, name), os.path.join(self.local, name)
        if not wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == SIZES[name], 60):
            self.failure("%s did not arrive whole" % name)
        # The file has its size before the transfer ends: the queue empties once the transfer is done.
        if not filecmp.cmp(source, target, shallow=False):
            self.failure("%s differs from the partner's file" % name)

    def test_client_downloads_through_the_session_and_ends_with_it(self):
        for name, size in SIZES.items():
            transfer.make_file(os.path.join(self.other.path, name), size)
        self.start_transfer()

        pid = wait_for(self.client_pid, 20)
        if not pid:
            self.failure("the service started no client: %r" % self.supporter.started())
        window = self.main_window(pid)
        if not window:
            self.failure("the client shows no main window")
        # The remote list shows the partner's home, the root of its embedded server: the files below come from it.
        # The service starts the client in Chinese, whose log says so in Chinese.
        if not wait_for(lambda: re.search("Directory listing successful|列出目录成功", self.client_output()), 30):
            self.failure("no listing of the partner's home")
        settled(self.display, window)
        self.shot("listing")
        # Every control paints its background, as in the client started on its own (cargohold_connect_vsftpd).
        bands = unpainted_bands(self.display, window)
        if bands:
            self.failure("unpainted black bands (row, column, length): %r" % bands[:8])
        self.assertIn("OnLocalPortConnected|", self.supporter.log_tail(10 ** 7))

        # A click on the remote list's ".." row gives it the focus.
        px, py = row_point(self.display, window, 0, remote=True)
        x(self.display, "xdotool", "mousemove", str(px), str(py), "sleep", "0.2", "click", "1")
        time.sleep(0.4)
        started = time.monotonic()
        self.download(window, "sm", SMALL)
        self.download(window, "zz", LARGE)
        print("both files in %.1f s" % (time.monotonic() - started))
        time.sleep(0.5)
        self.shot("downloaded")
        self.assertEqual(sorted(os.listdir(self.local)), sorted(SIZES))

        self.assertEqual(self.supporter.invoke(cmdType=0x80, identifier=self.ident), {0x80: 0})
        self.supporter.notice(self.ident, base.NOTICE_DISCONNECTED)
        if not wait_for(lambda: not self.client_pid(), 10):
            self.failure("the client outlived the session: %r" % self.supporter.started())


if __name__ == "__main__":
    paths = [os.path.abspath(a) for a in sys.argv[1:8]]
    base.LANTERND, base.RELAY, base.SCREENHOST, base.PEERGLASS, CARGOHOLD, base.SERVERSET, base.WORKDIR = paths
    result = unittest.main(argv=[sys.argv[0]] + sys.argv[8:], verbosity=2, exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
