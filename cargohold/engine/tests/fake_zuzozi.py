#!/usr/bin/python3
"""A scripted stand-in for the SFTP helper, for the engine's tests of its pipe protocol.

Started as "fake_zuzozi.py -v" like the real helper. $FAKE_ZUZOZI_SCRIPT names a file of steps, one a line:
  w TEXT   write TEXT to standard output (Python escapes: \\n, \\r, \\x00, ...)
  r        read one request line from standard input
  s SECS   sleep
  x        exit at once
The first line of the log lists the descriptors the helper inherited ("fds 0 1 2"). Every line read from
standard input is appended to $FAKE_ZUZOZI_LOG, also those that arrive after the last
step, until the input ends.
"""
import codecs
import os
import sys
import time


def main():
    if sys.argv[1:] != ["-v"]:
        sys.stderr.write("usage: fake_zuzozi.py -v\n")
        return 2
    inherited = []
    for name in os.listdir("/proc/self/fd"):
        try:
            os.fstat(int(name))
            inherited.append(int(name))
        except OSError:
            pass  # the listing's own descriptor, closed by now
    log = open(os.environ["FAKE_ZUZOZI_LOG"], "ab", buffering=0)
    log.write(("fds %s\n" % " ".join(str(fd) for fd in sorted(inherited))).encode())
    stdin = sys.stdin.buffer
    stdout = sys.stdout.buffer

    def read_line():
        line = stdin.readline()
        if line:
            log.write(line if line.endswith(b"\n") else line + b"\n")
        return line

    with open(os.environ["FAKE_ZUZOZI_SCRIPT"], encoding="utf-8") as script:
        for step in script.read().split("\n"):
            if not step:
                continue
            kind, _, argument = step.partition(" ")
            if kind == "w":
                stdout.write(codecs.decode(argument, "unicode_escape").encode("latin-1"))
                stdout.flush()
            elif kind == "r":
                if not read_line():
                    return 0
            elif kind == "s":
                time.sleep(float(argument))
            elif kind == "x":
                return 0
    while read_line():
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
