#!/usr/bin/python3
"""The token relay as a program: which heads it joins to their port, which it closes, what it logs.

usage: token_relay_test.py TOKEN_RELAY
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

RELAY = sys.argv[1]
failures = []


def check(condition, what, detail=""):
    print(("ok   " if condition else "FAIL ") + what + ("" if condition else ": " + str(detail)))
    if not condition:
        failures.append(what)


def echo_server():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def serve(conn):
        with conn:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                conn.sendall(chunk)

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener


def start_relay(log, *extra):
    child = subprocess.Popen(["/usr/bin/python3", RELAY, "--port", "0", "--log", log] + list(extra),
                             stdout=subprocess.PIPE, text=True)
    port = int(child.stdout.readline().strip().split("=")[1])
    check(child.stdout.readline().strip() == "ready", "the relay says ready")
    return child, port


def exchange(port, head, payload=b"through the relay"):
    """What comes back for head + payload; None when the relay closed without answering."""
    conn = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn.sendall(head)
    if len(head) < 20:
        conn.shutdown(socket.SHUT_WR)
    else:
        conn.sendall(payload)
    received = b""
    try:
        while len(received) < len(payload):
            chunk = conn.recv(65536)
            if not chunk:
                break
            received += chunk
    except OSError:
        pass
    conn.close()
    return received or None


def token(ident, port, total=None, pad="1"):
    total = ident + port if total is None else total
    return ("%d_%d_%d_1" % (ident, port, total)).ljust(20, pad).encode()


def wait_for_text(path, text, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path) as f:
            content = f.read()
        if text in content:
            return content
        time.sleep(0.05)
    with open(path) as f:
        return f.read()


def main():
    echo = echo_server()
    target = echo.getsockname()[1]
    unused = socket.socket()
    unused.bind(("127.0.0.1", 0))
    free_port = unused.getsockname()[1]
    unused.close()

    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "relay.log")
        relay, port = start_relay(log, "--controller-id", "7")

        got = exchange(port, token(7, target))
        check(got == b"through the relay", "a valid token is joined to its port", got)
        content = wait_for_text(log, "closed ")
        check("token %s id=7 port=%d" % (token(7, target).decode(), target) in content, "the token is logged",
              content)
        check("closed %s up=17 down=17" % token(7, target).decode() in content, "the bytes each way are logged",
              content)

        # Each of these is closed without reaching any server.
        cases = [
            ("wrong sum", token(7, target, total=target + 8)),
            ("malformed", token(7, target, pad="0")),
            ("malformed", ("07_%d_%d_1" % (target, target + 7)).ljust(20, "1").encode()),
            ("malformed", b"7_%d_%d_2" % (target, target + 7) + b"1" * (20 - len("7_%d_%d_2" % (target, target + 7)))),
            ("other controller", token(8, target)),
            ("out of range", token(7, 70000)),
            ("short head", b"7_%d_" % target),
            ("own port", token(7, port)),
            ("no server", token(7, free_port)),
        ]
        for reason, head in cases:
            got = exchange(port, head)
            check(got is None, "refused (%s): %r" % (reason, head), got)
            content = wait_for_text(log, "refused %s" % reason)
            check(("refused %s" % reason) in content and repr(head) in content, "logged: %s" % reason, content)

        relay.send_signal(signal.SIGTERM)
        check(relay.wait(10) == 0, "SIGTERM ends the relay with 0")

        # --once: the listener goes after the first connection.
        once_log = os.path.join(work, "once.log")
        relay, port = start_relay(once_log, "--once")
        got = exchange(port, token(3, target))
        check(got == b"through the relay", "--once joins the first connection", got)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            refused = False
        except OSError:
            refused = True
        check(refused, "--once refuses the second connection")
        relay.send_signal(signal.SIGTERM)
        relay.wait(10)

    echo.close()
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
