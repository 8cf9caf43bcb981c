#!/usr/bin/python3
"""engine-cli against the scripted server testbed/tests/hostile_ftpd.py in its "names" mode, on 127.0.0.1: every
name it lists can be seen, fetched and removed.

- names of 249 to 255 bytes are downloaded under their own names (the temporary name beside them is cut short),
  and one of 256 bytes fails with the system's reason, "File name too long";
- a line whose name is three blanks gives no entry, and no entry is made of its date or its group;
- "cr\\rinside.txt" is left out and logged, never listed as "cr";
- "r\\xe9sum\\xe9.txt" (ISO-8859-1) goes back to the server as those bytes in SIZE, RETR and DELE, and lands under
  those bytes locally, beside "résumé.txt" in UTF-8;
- a local name with the byte 0xFF is uploaded under its own bytes.

usage: engine_cli_names_test.py ENGINE_CLI
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "tests", "hostile_ftpd.py")
ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")

failures = []


def check(condition, what, output=b""):
    if not condition:
        failures.append(what)
        text = output.decode("utf-8", "backslashreplace") if isinstance(output, bytes) else output
        print("FAILED: %s\n%s\n" % (what, text[-4000:]))
    return condition


def long_name(length):
    return ("long%d-" % length).ljust(length, "x").encode()


def main():
    cli = sys.argv[1]
    work = tempfile.mkdtemp(prefix="engine-cli-names-")
    log = os.path.join(work, "server.log")
    server = subprocess.Popen(["/usr/bin/python3", "-u", SERVER, log, "list", "names"], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        url = "ftp://u:p@127.0.0.1:%d" % port

        def run(*commands):
            result = subprocess.run([cli, "--opt", "11=1", url, *commands], capture_output=True, env=ENV,
                                    timeout=120)
            return result.returncode, result.stdout + result.stderr

        def server_log():
            with open(log, "rb") as f:
                return f.read().split(b"\n")

        # What the listing shows.
        code, out = run("ls", "/")
        entries = [line[len(b"Entry: "):] for line in out.split(b"\n") if line.startswith(b"Entry: ")]
        names = [entry.split(b" ", 4)[4] for entry in entries]
        check(code == 0, "the listing ends well", out)
        for length in range(249, 257):
            check(long_name(length) in names, "a name of %d bytes is listed" % length, out)
        check(b"r\xe9sum\xe9.txt" in names and "résumé.txt".encode() in names,
              "the ISO-8859-1 and the UTF-8 name are listed apart, each as its bytes", out)
        check(not [n for n in names if n.startswith(b"cr")], "no entry is made of part of cr\\rinside.txt", out)
        check(b'Skipped "cr\\rinside.txt" in /: the name holds control characters' in out,
              "cr\\rinside.txt is logged as left out", out)
        check(len(entries) == 12, "no entry is made of the lines whose names are blanks (12 entries)", out)
        check(not [n for n in names if n.strip() in (b"", b"10:00", b"2018", b"Oct 12 10:00")],
              "no entry is named after a date or is blank", out)
        check(out.count(b"it has no name after its date") == 2, "both nameless lines are logged", out)

        # Long names come down under their own names; the temporary name beside them was cut short.
        local = os.path.join(work, "local").encode()
        os.makedirs(local)
        commands = []
        for length in range(249, 256):
            commands += [b"get", b"/" + long_name(length), os.path.join(local, long_name(length))]
        code, out = run(*commands)
        check(code == 0, "names of 249 to 255 bytes are downloaded", out)
        for length in range(249, 256):
            path = os.path.join(local, long_name(length))
            check(os.path.exists(path) and open(path, "rb").read() == b"payload of l",
                  "the file of %d bytes' name is there, whole" % length, out)
        check(sorted(os.listdir(local)) == sorted(long_name(n) for n in range(249, 256)),
              "no temporary file is left", str(os.listdir(local)))
        retrieved = [line for line in server_log() if line.startswith(b"RETR ")]
        check(len(retrieved) == 7, "every one was sent for (RETR)", b"\n".join(retrieved))

        # A name the local system cannot hold fails with its reason.
        code, out = run("get", b"/" + long_name(256), os.path.join(local, long_name(256)))
        check(code == 1 and b"File name too long" in out, "a 256-byte local name fails, saying why", out)

        # An ISO-8859-1 name goes back as its bytes, and lands under them.
        latin = b"r\xe9sum\xe9.txt"
        code, out = run("get", b"/" + latin, os.path.join(local, latin), "rm", "/", latin)
        check(code == 0, "the ISO-8859-1 name is downloaded and removed", out)
        check(os.path.exists(os.path.join(local, latin)), "it lands under the same bytes", str(os.listdir(local)))
        sent = server_log()
        for command in (b"RETR", b"DELE"):
            check(any(line.startswith(command + b" ") and line.endswith(latin) for line in sent),
                  "%s names it with the bytes that came" % command.decode(), b"\n".join(sent[-20:]))
        check(not any("résumé".encode() in line for line in sent if line.startswith((b"RETR", b"DELE"))),
              "it is never sent as UTF-8", b"\n".join(sent[-20:]))

        # A local name with the byte 0xFF goes out as its own bytes.
        odd = os.path.join(local, b"odd\xff.bin")
        with open(odd, "wb") as f:
            f.write(b"odd bytes")
        code, out = run("put", odd, b"/up\xff.bin")
        check(code == 0, "the upload of a name with the byte 0xFF ends well", out)
        check(b"STOR up\xff.bin" in server_log(), "STOR names it with the byte 0xFF", b"\n".join(server_log()[-10:]))
    finally:
        server.stdin.close()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
