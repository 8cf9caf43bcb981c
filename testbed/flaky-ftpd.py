#!/usr/bin/python3
"""A misbehaving FTP server for the transfer queue's tests, on 127.0.0.1 with a port the system picks (printed
first). Anonymous users get ROOT with every permission. It runs until its standard input closes.

    flaky-ftpd.py ROOT [--drop N] [--ignore-rest] [--refuse-login] [--stall-once] [--one-connection]

--drop N          every download breaks after N bytes (counted from where it starts) with "426"
--ignore-rest     REST is refused ("502"), so every download starts at byte 0
--refuse-login    every login is answered "530"
--stall-once      the first download is announced ("150") and then never sent
--one-connection  a second connection at the same time is refused with "421"
"""

import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FileProducer, FTPHandler
from pyftpdlib.servers import FTPServer


class DroppingDTP(DTPHandler):
    """Sends at most the command channel's drop_limit bytes of a download, then aborts it with "426"."""

    def send(self, data):
        limit = getattr(self.cmd_channel, "drop_limit", 0)
        if limit and not self.receive:
            left = limit - self.tot_bytes_sent
            if left <= 0:
                # The client gets a moment to take in what was sent before the connection breaks.
                if not getattr(self, "_dropping", False):
                    self._dropping = True
                    self.del_channel()
                    self.ioloop.call_later(0.5, self._drop)
                return 0
            data = data[:left]
        return super().send(data)

    def _drop(self):
        self._resp = ("426 Connection closed; transfer aborted.", logging.info)
        self.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--drop", type=int, default=0)
    parser.add_argument("--ignore-rest", action="store_true")
    parser.add_argument("--refuse-login", action="store_true")
    parser.add_argument("--stall-once", action="store_true")
    parser.add_argument("--one-connection", action="store_true")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.abspath(args.root), perm="elradfmwMT")
    stalled = []

    class Handler(FTPHandler):
        def ftp_PASS(self, line):
            if args.refuse_login:
                self.respond("530 Login incorrect.")
                return
            return super().ftp_PASS(line)

        def ftp_REST(self, line):
            if args.ignore_rest:
                self.respond("502 Command not implemented.")
                return
            return super().ftp_REST(line)

        def ftp_RETR(self, file):
            if args.stall_once and not stalled:
                stalled.append(file)
                self._restart_position = 0
                self.respond("150 File status okay. About to open data connection.")
                return
            position = self._restart_position
            self._restart_position = 0
            try:
                fd = open(file, "rb")
            except OSError as err:
                self.respond("550 %s." % err.strerror)
                return
            fd.seek(min(position, os.path.getsize(file)))
            self.drop_limit = args.drop
            producer = FileProducer(fd, self._current_type)
            self.push_dtp_data(producer, isproducer=True, file=fd, cmd="RETR")
            return file

    Handler.authorizer = authorizer
    Handler.dtp_handler = DroppingDTP
    # Every byte goes through DroppingDTP.send, not the kernel.
    Handler.use_sendfile = False
    Handler.banner = "flaky server ready"
    Handler.passive_ports = None
    Handler.masquerade_address = None
    server = FTPServer(("127.0.0.1", 0), Handler)
    if args.one_connection:
        server.max_cons_per_ip = 1
    print(server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        server.close_all()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
