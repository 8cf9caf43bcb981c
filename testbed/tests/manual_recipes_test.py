#!/usr/bin/python3
"""The recipes of a manual, run as written against a built tree.

    manual_recipes_test.py MANUAL BIN_DIR WORKDIR RECIPE

A recipe is the manual's fenced blocks whose info string reads `sh recipe=NAME[,NAME...]`, run in the order they
stand as one bash script (`set -e`) in a fresh folder, with BIN set to the build's bin folder and LT to a folder of
its own (the recipes default both for a reader at the top of the tree). What the recipe says you will see is in the
blocks `text expect=NAME`: each of their lines must be a line of what the script printed. A block `sh recipe=NAME
display=NAME` needs a screen: the recipe then runs on a private Xvfb, and skips where there is none. Every process a
recipe leaves is ended with it.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

FENCE = re.compile(r"^```(\S+)((?: \S+=\S+)*)\s*$")


def blocks(path):
    """(language, attributes, lines) of every fenced block of the file."""
    with open(path) as f:
        lines = f.read().splitlines()
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        attributes = dict(item.split("=", 1) for item in m.group(2).split())
        body = []
        i += 1
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        yield m.group(1), attributes, body
        i += 1


def main():
    manual, bin_dir, workdir, name = sys.argv[1:5]
    workdir = os.path.abspath(workdir)
    script, expected, display = [], [], False
    for language, attributes, body in blocks(manual):
        if language == "sh" and name in attributes.get("recipe", "").split(","):
            script += body
            display = display or name in attributes.get("display", "").split(",")
        elif language == "text" and name in attributes.get("expect", "").split(","):
            expected += [line.strip() for line in body if line.strip()]
    if not script or not expected:
        print("FAIL: the manual has no recipe %r with what it shows (%d lines, %d expected)" %
              (name, len(script), len(expected)))
        return 1

    os.makedirs(workdir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="recipe-%s-" % name, dir=workdir)
    env = dict(os.environ, BIN=os.path.abspath(bin_dir), LT=os.path.join(tmp, "lt"), LANG="C.UTF-8")
    screen = None
    if display:
        for tool in ("Xvfb", "openbox", "wmctrl"):
            if not shutil.which(tool):
                print("SKIP: missing " + tool)
                return 77
        from private_display import Display

        def no_screen(message):
            raise SystemExit("SKIP: " + message)
        screen = Display(no_screen)
        env["DISPLAY"] = screen.name
    else:
        env.pop("DISPLAY", None)
    path = os.path.join(tmp, "recipe.sh")
    with open(path, "w") as f:
        f.write("set -e\n" + "\n".join(script) + "\n")
    proc = subprocess.Popen(["bash", path], cwd=tmp, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True)
    try:
        output, _ = proc.communicate(timeout=150)
        failed = None
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        output, _ = proc.communicate()
        failed = "the recipe did not end within 150 s"
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # what the recipe left running
        except ProcessLookupError:
            pass
        if screen:
            screen.close()
    printed = [line.strip() for line in output.splitlines()]
    missing = [line for line in expected if line not in printed]
    if failed is None and proc.returncode != 0:
        failed = "the recipe ended with status %d" % proc.returncode
    if failed is None and missing:
        failed = "the recipe did not print:\n  " + "\n  ".join(missing)
    if failed:
        print("FAIL: %s\n--- script %s\n--- output\n%s" % (failed, path, output[-6000:]))
        for out in sorted(f for f in os.listdir(env["LT"]) if f.endswith(".out")) if os.path.isdir(env["LT"]) else []:
            with open(os.path.join(env["LT"], out), errors="replace") as f:
                print("--- %s\n%s" % (out, f.read()[-3000:]))
        return 1
    print("recipe %s: %d commands ran, %d lines seen" % (name, len(script), len(expected)))
    shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
