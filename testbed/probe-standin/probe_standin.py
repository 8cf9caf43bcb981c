#!/usr/bin/python3
"""Stand-in for the network wizard's probe server, on 127.0.0.1 with a port the system picks (asyncio).

  probe_standin.py --client-header PATH [--mode MODE] [--log FILE] [--number N]

Prints "port=N" and "ready", then serves until its standard input closes or it gets SIGTERM. PATH is the
client's header that defines how the second address of the "IP " command is disguised (its substitute for
the dot and its character offset). Every line received is logged as one JSON object as soon as it came.

The dialogue: greeting 220; USER 331; PASS 230; "IP A B": 200 when B undisguised equals A and A is the peer's
address, else 5xy with x=1 for a wrong address and y=1 for a rewritten command; "PREP P": "200 Ok N";
"PORT h,h,h,h,p,p": 200; LIST: 150, then a connection to h.h.h.h:p that carries "N ", the four bytes of A,
and closes, then 226; QUIT: 221 and the end. Each connection is a numbered session: its entries carry "session",
and its "connect" entry the processes behind its far end ("pids").

Modes: ok (default), tainted, wrong-ip, both (the IP reply forced to 501, 510, 511), port-tainted (501 to
PORT), wrong-number, wrong-address (the data's number or address bytes differ), short-data (three address
bytes, then the close), two-segments (the data in two writes 0.2 s apart), silent (no greeting at all),
close (the connection closed on USER), multiline (the greeting "220-").
"""
import argparse
import asyncio
import json
import os
import re
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from listen_port import peer_pids  # noqa: E402

options = None
substitute = None
offset = None


def log(entry):
    if options.log:
        with open(options.log, "a") as out:
            out.write(json.dumps(entry) + "\n")


def read_header(path):
    text = open(path).read()
    dot = re.search(r"probeDotSubstitute\s*=\s*'(.)'", text).group(1)
    shift = int(re.search(r"probeCharOffset\s*=\s*(-?\d+)", text).group(1))
    return dot, shift


def undisguise(text):
    return "".join("." if c == substitute else chr(ord(c) - offset) for c in text)


async def send_data(host, port, payload, mode):
    _, writer = await asyncio.open_connection(host, port)
    if mode == "two-segments":
        writer.write(payload[:-4])
        await writer.drain()
        await asyncio.sleep(0.2)
        writer.write(payload[-4:])
    else:
        writer.write(payload)
    await writer.drain()
    writer.close()
    await writer.wait_closed()


sessions = 0


async def session(reader, writer):
    global sessions
    sessions += 1
    session_number = sessions
    peer = writer.get_extra_info("peername")[0]
    # The process behind the connection, so that a test tells its client from another program that tried the port.
    log({"event": "connect", "peer": peer, "session": session_number,
         "pids": peer_pids(writer.get_extra_info("socket"))})
    mode = options.mode

    def log_session(entry):
        entry["session"] = session_number
        log(entry)

    def reply(text):
        writer.write((text + "\r\n").encode())

    if mode != "silent":
        reply("220-ready" if mode == "multiline" else "220 Probe stand-in ready")
    address = None
    data_target = None
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            command = line.decode("latin-1").rstrip("\r\n")
            log_session({"command": command})
            verb = command.split(" ")[0]
            if verb == "USER":
                if mode == "close":
                    break
                reply("331 Password please")
            elif verb == "PASS":
                reply("230 Logged on")
            elif verb == "IP":
                parts = command.split(" ")
                address = parts[1] if len(parts) > 1 else ""
                disguised = parts[2] if len(parts) > 2 else ""
                wrong = address != peer
                tainted = undisguise(disguised) != address
                forced = {"tainted": "501", "wrong-ip": "510", "both": "511"}.get(mode)
                if forced:
                    reply(forced + " Address check failed")
                elif wrong or tainted:
                    reply("5%d%d Address check failed" % (int(wrong), int(tainted)))
                else:
                    reply("200 Address ok")
            elif verb == "PREP":
                reply("200 Ok %d" % options.number)
            elif verb == "PORT":
                if mode == "port-tainted":
                    reply("501 PORT command tainted")
                    continue
                fields = command[5:].split(",")
                data_target = (".".join(fields[:4]), int(fields[4]) * 256 + int(fields[5]))
                reply("200 Port ok")
            elif verb == "LIST":
                reply("150 Opening data connection")
                await writer.drain()
                number = options.number + (1 if mode == "wrong-number" else 0)
                raw = bytes(int(part) for part in address.split(".")) if address else b""
                if mode == "wrong-address":
                    raw = raw[:3] + bytes([(raw[3] + 1) % 256])
                if mode == "short-data":
                    raw = raw[:3]
                try:
                    await send_data(data_target[0], data_target[1], b"%d " % number + raw, mode)
                    log_session({"event": "data_sent", "bytes": len(raw) + len(b"%d " % number)})
                except (OSError, TypeError) as error:
                    log_session({"event": "data_failed", "reason": str(error)})
                await asyncio.sleep(0.1)
                reply("226 Transfer done")
            elif verb == "QUIT":
                reply("221 Goodbye")
                await writer.drain()
                break
            else:
                reply("500 Unknown command")
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    log_session({"event": "close"})
    writer.close()


async def main_async():
    server = await asyncio.start_server(session, "127.0.0.1", options.port)
    port = server.sockets[0].getsockname()[1]
    log({"event": "start", "port": port, "mode": options.mode})
    sys.stdout.write("port=%d\nready\n" % port)
    sys.stdout.flush()
    loop = asyncio.get_running_loop()
    # Serves until the starter closes standard input.
    await loop.run_in_executor(None, lambda: [None for _ in iter(lambda: sys.stdin.read(4096), "")])
    os._exit(0)


def main():
    global options, substitute, offset
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", default="ok")
    parser.add_argument("--log")
    parser.add_argument("--number", type=int, default=4711)
    parser.add_argument("--client-header", required=True)
    options = parser.parse_args()
    substitute, offset = read_header(options.client_header)
    signal.signal(signal.SIGTERM, lambda *args: os._exit(0))
    asyncio.run(main_async())


if __name__ == "__main__":
    main()
