#!/usr/bin/python3
"""engine-cli against python3's http.server and the scripted fixture server, all on 127.0.0.1.

usage: engine_cli_e2e_test.py ENGINE_CLI HTTPFIXTURE
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile


def start_http_server(directory):
    process = subprocess.Popen(
        ["/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", directory, "0"],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, text=True)
    match = re.search(r" port (\d+) ", process.stdout.readline())
    return process, int(match.group(1))


def start_fixture(script):
    process = subprocess.Popen(["/usr/bin/python3", "-u", script], stdout=subprocess.PIPE,
                               stdin=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return process, int(process.stdout.readline())


def run(cli, *arguments, home):
    result = subprocess.run([cli, *arguments], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, HOME=home))
    return result.returncode, result.stdout + result.stderr


failures = []


def check(condition, what, output=""):
    if not condition:
        failures.append(what)
        print("FAILED: %s\n%s" % (what, output))


def main():
    cli, fixture_script = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="engine-cli-e2e-")
    served = os.path.join(work, "served")
    local = os.path.join(work, "local")
    os.makedirs(served)
    os.makedirs(local)
    content = random.Random(5).randbytes(5 * 1024 * 1024 + 3)
    with open(os.path.join(served, "file.bin"), "wb") as f:
        f.write(content)

    server, port = start_http_server(served)
    fixture, fixture_port = start_fixture(fixture_script)
    url = "http://127.0.0.1:%d" % port
    out = os.path.join(local, "out.bin")
    try:
        code, output = run(cli, url, "get", "/file.bin", out, home=work)
        check(code == 0, "download exits 0", output)
        check(open(out, "rb").read() == content, "download is byte-identical", output)
        check("Finished: transfer, reply code 0 (0x0000)" in output, "transfer end is printed", output)
        check("Command: GET /file.bin HTTP/1.1" in output, "request is logged", output)

        # An existing file is asked about; without an answer it is skipped and kept.
        with open(out, "wb") as f:
            f.write(b"keep me")
        code, output = run(cli, url, "get", "/file.bin", out, home=work)
        check(code == 0 and open(out, "rb").read() == b"keep me", "existing file is skipped", output)
        check("Request: file exists: " + out in output, "the question is printed", output)
        code, output = run(cli, "--file-exists=overwrite", url, "get", "/file.bin", out, home=work)
        check(code == 0 and open(out, "rb").read() == content, "overwrite replaces the file", output)
        code, output = run(cli, "--file-exists=rename:renamed.bin", url, "get", "/file.bin", out, home=work)
        check(code == 0 and open(os.path.join(local, "renamed.bin"), "rb").read() == content,
              "rename downloads under the new name", output)

        # Failures: exit 1 with the reply code, and no file that looks complete.
        missing = os.path.join(local, "missing.bin")
        code, output = run(cli, url, "get", "/nothing-here", missing, home=work)
        check(code == 1 and "Finished: transfer, reply code 2 (0x0002)" in output, "404 fails", output)
        check(not os.path.exists(missing), "a failed download leaves no file", output)
        fixture_url = "http://127.0.0.1:%d" % fixture_port
        code, output = run(cli, fixture_url, "get", "/short", missing, home=work)
        check(code == 1 and not os.path.exists(missing), "a body that ends early fails", output)
        code, output = run(cli, "--file-exists=overwrite", fixture_url, "get", "/chunked", out,
                           "get", "/redirect/5", missing, home=work)
        check(code == 0 and open(out, "rb").read() == b"helloabcdefghijklmnopqrstuvwxyz"
              and open(missing, "rb").read() == b"arrived", "chunked body and redirects, two commands", output)
        code, output = run(cli, url, "ls", "/", home=work)
        check(code == 1 and "Command not supported by this protocol" in output, "listing over HTTP is refused",
              output)
        secure_target = os.path.join(work, "local", "secure.bin")
        code, output = run(cli, "https://127.0.0.1:%d" % port, "get", "/file.bin", secure_target, home=work)
        check(code == 1 and "TLS handshake failed" in output and not os.path.exists(secure_target),
              "HTTPS to a plain server fails in the handshake", output)

        # Bad command lines.
        for arguments in ([], [url, "fly", "/x"], ["--hostkey=maybe", url], [url, "get", "/x"]):
            code, output = run(cli, *arguments, home=work)
            check(code == 2 and "usage:" in output, "usage error for %r" % (arguments,), output)
    finally:
        server.terminate()
        server.wait()
        fixture.stdin.close()
        fixture.wait()
        shutil.rmtree(work)

    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all engine-cli checks passed")


if __name__ == "__main__":
    main()
