#!/usr/bin/python3
# A scripted key helper: for each request line it writes the next reply of the script named by
# FAKE_VADADIVIRI_SCRIPT (a JSON list; each reply a list of [text, seconds to wait after writing it]) and
# appends the request to FAKE_VADADIVIRI_LOG. A reply of null says nothing until the input ends.
import json
import os
import sys
import time

script = json.load(open(os.environ["FAKE_VADADIVIRI_SCRIPT"]))
log = os.environ.get("FAKE_VADADIVIRI_LOG")
out = sys.stdout.buffer
for raw in sys.stdin.buffer:
    if log:
        with open(log, "ab") as f:
            f.write(raw)
    if not script:
        continue
    reply = script.pop(0)
    if reply is None:
        sys.stdin.buffer.read()
        break
    for text, wait in reply:
        out.write(text.encode("utf-8"))
        out.flush()
        if wait:
            time.sleep(wait)
