#!/usr/bin/python3
"""Every CTest name of the build is stable and readable.

    test_names_test.py CTEST BUILD_DIR

Lists the build's tests with `ctest -N` and fails for a name that holds gtest's printed parameter ("GetParam() =",
"TypeParam ="), the bytes of an object ("40-byte object <9D-0F ...>", which change with every build), a character
other than letters, digits and "_./-", more than 160 characters, or a parameterised case known only by its number
(a suite without a name generator), and for a name that two tests share.
"""

import re
import subprocess
import sys

MAX_LENGTH = 160
LINE = re.compile(r"^\s*Test\s+#\d+: (.*)$")
ALLOWED = re.compile(r"^[A-Za-z0-9_./-]+$")
PRINTED = re.compile(r"GetParam\(\)|TypeParam")
BYTES = re.compile(r"\d+-byte object|<[0-9A-F]{2}[- ][0-9A-F]{2}|[0-9A-F]{2}-[0-9A-F]{2} [0-9A-F]{2}-[0-9A-F]{2}")
# "Suite/Test.Name/3" (a value-parameterised case) or "Prefix/Suite/3.Name" (a typed one).
NUMBERED = re.compile(r"/\d+$|/\d+\.")


def faults(name):
    found = []
    if PRINTED.search(name):
        found.append("holds gtest's printed parameter")
    if BYTES.search(name):
        found.append("holds bytes of memory")
    if not ALLOWED.match(name):
        found.append("holds characters other than letters, digits and _./-")
    if len(name) > MAX_LENGTH:
        found.append("is %d characters long (at most %d)" % (len(name), MAX_LENGTH))
    if NUMBERED.search(name):
        found.append("names a parameterised case by its number (give its suite a name generator)")
    return found


def main():
    ctest, build_dir = sys.argv[1:3]
    listing = subprocess.run([ctest, "--test-dir", build_dir, "-N"], capture_output=True, text=True, timeout=120)
    if listing.returncode != 0:
        print("FAIL: ctest -N ended with %d\n%s" % (listing.returncode, listing.stderr[-2000:]))
        return 1
    names = [m.group(1) for m in map(LINE.match, listing.stdout.splitlines()) if m]
    total = re.search(r"^Total Tests: (\d+)", listing.stdout, re.M)
    if not names or not total or int(total.group(1)) != len(names):
        print("FAIL: could not read the test list (%d names, %s)\n%s" %
              (len(names), total.group(0) if total else "no total", listing.stdout[-2000:]))
        return 1
    bad = [(name, fault) for name in names for fault in faults(name)]
    seen = set()
    for name in names:
        if name in seen:
            bad.append((name, "is the name of two tests"))
        seen.add(name)
    for name, fault in bad:
        print("FAIL: %s %s" % (name[:300], fault))
    if bad:
        return 1
    print("%d test names, each stable and readable" % len(names))
    return 0


if __name__ == "__main__":
    sys.exit(main())
