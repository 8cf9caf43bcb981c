"""A private Xvfb with openbox for the window tests, and the small helpers that drive it."""
import os
import subprocess
import sys
import time


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def wait_for(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.05)
    return None


class Display:
    """A private Xvfb that picks its own display number, with a window manager so that windows get the focus."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                         "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                fail("Xvfb did not start")
            number += chunk
        os.close(read)
        self.name = ":" + number.decode().strip()
        self.manager = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=self.name),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["wmctrl", "-m"], env=dict(os.environ, DISPLAY=self.name),
                                        capture_output=True).returncode == 0, 10)

    def close(self):
        self.manager.terminate()
        self.manager.wait(10)
        self.process.terminate()
        self.process.wait(10)


def x(display, *args):
    result = subprocess.run(list(args), env=dict(os.environ, DISPLAY=display.name), capture_output=True,
                            text=True)
    return result.stdout.strip() if result.returncode == 0 else ""
