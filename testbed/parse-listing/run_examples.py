#!/usr/bin/python3
"""Feeds every case of examples.txt to parse-listing and compares the entries it prints."""
import os
import subprocess
import sys


def load_cases(path):
    cases = []
    case = None
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith("#") or (not line.strip() and not line.startswith(">")):
                continue
            if line.startswith("== "):
                case = {"title": line[3:], "line": number, "options": [], "input": [], "expected": [], "eol": "\n"}
                cases.append(case)
            elif case is None:
                raise SystemExit(f"{path}:{number}: text before the first case")
            elif line.startswith("options:"):
                case["options"] += line[len("options:"):].split()
            elif line == ">crlf":
                case["eol"] = "\r\n"
            elif line == ">cr":
                case["eol"] = "\r"
            elif line.startswith(">"):
                case["input"].append(line[2:].replace("\\t", "\t").replace("\\r", "\r"))
            elif line.startswith("< "):
                fields = line[2:].split("|")
                if len(fields) != 7 and line[2:] != "failed":
                    raise SystemExit(f"{path}:{number}: expected 7 fields, found {len(fields)}")
                case["expected"].append(line[2:])
            else:
                raise SystemExit(f"{path}:{number}: cannot read {line!r}")
    return cases


def main():
    driver, table = sys.argv[1], sys.argv[2]
    env = dict(os.environ, TZ="UTC")
    failures = 0
    cases = load_cases(table)
    for case in cases:
        options = list(case["options"])
        if "--today" not in options:
            options += ["--today", "2004-08-01"]
        data = "".join(text + case["eol"] for text in case["input"]).encode("utf-8")
        result = subprocess.run([driver, "--split-check"] + options, input=data, capture_output=True, env=env,
                                timeout=60)
        got = [line.replace("\t", "|") for line in result.stdout.decode("utf-8").splitlines()]
        if result.returncode != 0 or got != case["expected"]:
            failures += 1
            print(f"FAIL line {case['line']}: {case['title']} (exit {result.returncode})")
            print("  expected:\n    " + "\n    ".join(case["expected"] or ["(no entries)"]))
            print("  got:\n    " + "\n    ".join(got or ["(no entries)"]))
            if result.stderr:
                print("  stderr: " + result.stderr.decode("utf-8", "replace").strip())
    print(f"{len(cases) - failures} of {len(cases)} cases pass")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
