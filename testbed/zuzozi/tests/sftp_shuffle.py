#!/usr/bin/python3
"""An SFTP subsystem for sshd that runs OpenSSH's sftp-server behind it and hands its read replies on out of
order and some of them short, as a server may.

usage: sftp_shuffle.py SFTP_SERVER TALLY_FILE

Data replies are held back in groups of four and sent newest first; every third one loses the second half of
its bytes. Any other reply first lets the held ones go. When the server stays quiet for a moment the held
replies go as well, so that a client waiting for them is never stuck. The tally file gets the number of
replies sent out of order and of shortened ones. While a file named like the tally file with ".cut" added
exists, the subsystem ends right after the first reply of the second group, which leaves the client with a
block beyond three that never came.
"""
import os
import select
import struct
import subprocess
import sys
import threading

DATA = 103
GROUP = 4


def copy_requests(server):
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            server.stdin.close()
            return
        server.stdin.write(chunk)
        server.stdin.flush()


def main():
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    tally_file = sys.argv[2]
    threading.Thread(target=copy_requests, args=(server,), daemon=True).start()
    source = server.stdout.fileno()
    pending = b""
    held = []
    reordered = shortened = seen = 0

    def send(packet):
        view = memoryview(packet)
        while view:
            view = view[os.write(1, view):]

    cut = os.path.exists(tally_file + ".cut")
    released = 0

    def release():
        nonlocal reordered, released
        if len(held) > 1:
            reordered += len(held)
        for packet in reversed(held):
            send(packet)
            released += 1
            if cut and released == GROUP + 1:
                os._exit(0)
        held.clear()
        # Written aside and renamed, so that a reader never finds the file empty between truncating and writing.
        with open(tally_file + ".new", "w") as f:
            f.write("%d %d\n" % (reordered, shortened))
        os.replace(tally_file + ".new", tally_file)

    while True:
        ready, _, _ = select.select([source], [], [], 0.02)
        if not ready:
            release()
            continue
        chunk = os.read(source, 262144)
        if not chunk:
            release()
            return
        pending += chunk
        while len(pending) >= 4:
            length = struct.unpack(">I", pending[:4])[0]
            if len(pending) < 4 + length:
                break
            packet, pending = pending[:4 + length], pending[4 + length:]
            if packet[4] != DATA:
                release()
                send(packet)
                continue
            seen += 1
            count = struct.unpack(">I", packet[9:13])[0]
            if seen % 3 == 0 and count > 1:
                keep = count // 2
                packet = struct.pack(">IBI", 1 + 4 + 4 + keep, DATA, struct.unpack(">I", packet[5:9])[0]) + \
                    struct.pack(">I", keep) + packet[13:13 + keep]
                shortened += 1
            held.append(packet)
            if len(held) >= GROUP:
                release()


if __name__ == "__main__":
    main()
