#!/usr/bin/python3
"""End to end: `make run` (its recipe, scripts/run-main) as a newcomer meets it, against a built tree.

    run_main_test.py SOURCE_DIR BUILD_DIR WORKDIR [unittest arguments]

make runs the real recipe of `run` (`-o build-run` leaves the build alone) with the run folder under WORKDIR and
ports the system picks. A SIGINT sent to make's process alone (as a supervisor or an editor's stop button sends
it) ends make, the script and lanternd; a second run keeps the log and the history database of the first and says
so; what it prints ends with the next step, whose commands work as printed. A SIGTERM to make, a SIGINT to
the printed lanternd PID and one to the whole group (Ctrl-C in a terminal) end all three too.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = BUILD = WORKDIR = None


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


class MakeRun(unittest.TestCase):
    def setUp(self):
        for tool in ("make", "openssl"):
            if not shutil.which(tool):
                self.skipTest("missing " + tool)
        os.makedirs(WORKDIR, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="run-main-", dir=WORKDIR)
        self.run_dir = os.path.join(self.tmp, "run-lanternd")
        self.procs = []
        self.addCleanup(self.cleanup)

    def cleanup(self):
        for proc in self.procs:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, name):
        env = dict(os.environ, LANTERN_BUILD_DIR=BUILD, LANTERN_RUN_DIR=self.run_dir, LANTERN_RUN_PORTS="0,0")
        path = os.path.join(self.tmp, name)
        with open(path, "w") as out:
            # A supervisor's child takes SIGINT at its default, whatever this test inherited.
            proc = subprocess.Popen(["make", "--no-print-directory", "-C", SOURCE, "-o", "build-run", "run"],
                                    stdout=out, stderr=subprocess.STDOUT, env=env, start_new_session=True,
                                    preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.procs.append(proc)
        text = wait_for(lambda: "Next step" in self.read(path) and self.read(path).rstrip().endswith("}'")
                        and self.read(path), 60)
        if not text:
            self.fail("make run printed no next step:\n" + self.read(path))
        pid = int(re.search(r"lanternd runs \(pid (\d+)\)", text).group(1))
        return proc, pid, text, path

    @staticmethod
    def read(path):
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self, proc, service, signum):
        script = children(proc.pid)
        os.kill(proc.pid, signum)
        gone = wait_for(lambda: proc.poll() is not None and not alive(service)
                        and not any(alive(p) for p in script), 20)
        self.assertTrue(gone, "after signal %d: make %s, script %s, lanternd %s" % (
            signum, proc.poll(), [p for p in script if alive(p)], alive(service)))

    def test_sigint_to_make_ends_everything_and_a_second_run_keeps_the_history(self):
        proc, service, text, path = self.start("first.txt")
        log_dir = os.path.join(self.run_dir, "home", "Pindleremote")
        self.assertIn("log:               %s/" % log_dir, text)
        self.assertIn("(new)", text)

        # The next step's commands, as printed: the relay stand-in, then a session that connects through it.
        lines = text.rstrip().splitlines()
        relay_cmd, invoke_cmd = lines[-2].split("#")[0].strip(), lines[-1].strip()
        self.assertTrue(relay_cmd.endswith("relay-standin --port 0 &"), relay_cmd)
        relay = subprocess.Popen(relay_cmd[:-1].split(), stdout=subprocess.PIPE, text=True)
        self.procs.append(relay)
        port = relay.stdout.readline().strip().partition("port=")[2]
        self.assertTrue(port.isdigit(), port)
        answer = subprocess.run(["bash", "-c", invoke_cmd.replace("RELAY", port)],
                                capture_output=True, text=True, timeout=30)
        self.assertIn('"param":"connected"', answer.stdout, answer.stdout + answer.stderr)
        relay.terminate()
        relay.wait()
        relay.stdout.close()

        logs = wait_for(lambda: [n for n in os.listdir(log_dir) if n.endswith(".log")], 10)
        self.assertTrue(logs, os.listdir(log_dir))
        database = os.path.join(log_dir, "remote_historyinfo.db")
        self.assertTrue(wait_for(lambda: os.path.exists(database), 10), os.listdir(log_dir))

        self.stop(proc, service, signal.SIGINT)
        self.assertIn("lanternd stopped.", self.read(path))

        # The second run takes over the first one's log and database.
        proc, service, text, path = self.start("second.txt")
        self.assertIn("(kept from the last run)", text)
        for name in logs:
            self.assertTrue(os.path.exists(os.path.join(log_dir, name)), name)
        self.assertTrue(os.path.exists(database))
        self.stop(proc, service, signal.SIGTERM)

        # A SIGINT to the printed lanternd PID ends the script and make as well.
        proc, service, text, path = self.start("third.txt")
        script = children(proc.pid)
        os.kill(service, signal.SIGINT)
        self.assertTrue(wait_for(lambda: proc.poll() is not None and not any(alive(p) for p in script), 20),
                        "make %s, script %s" % (proc.poll(), [p for p in script if alive(p)]))
        self.assertFalse(alive(service))

        # Ctrl-C in a terminal: SIGINT to the whole group.
        proc, service, text, path = self.start("fourth.txt")
        script = children(proc.pid)
        os.killpg(proc.pid, signal.SIGINT)
        self.assertTrue(wait_for(lambda: proc.poll() is not None and not alive(service)
                                 and not any(alive(p) for p in script), 20))


if __name__ == "__main__":
    SOURCE, BUILD, WORKDIR = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
