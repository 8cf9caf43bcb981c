#!/usr/bin/env bash
# Load and fault runs of the service (bench/soak.py): relayed channels and FTP uploads at once, sessions at once and
# one after another with memory and descriptors compared, a partner killed during a transfer, killed partners and
# relays, slow and silent peers, malformed front-end traffic. Runs against build/bin (build-sanitize/bin with the
# argument "sanitize"); further arguments pick parts (channels sessions faults malformed). Takes many minutes;
# never part of the tests.
#   SOAK_CHANNELS (50)  SOAK_MIB (10)  SOAK_SESSIONS (1000)  SOAK_MALFORMED (10000)  SOAK_WAVE (10)
#   SOAK_SEQUENCE_SECONDS (no limit)  SOAK_KEEP=1 keeps the folder
# Smoke mode (BENCH_SMOKE=1): a few channels and sessions, small files, nothing judged but that each part works
# (bench/soak.py says what).
# row: channels: * relayed channels and * relayed FTP uploads of * MiB each
# row: moved * MiB in * s (* MiB/s): channels byte-identical
# row: sessions: * at once, then * one after another
# row: * sessions established (waves of *) and running at once
# row: * sessions one after another in * lanes
# row: supporter: resident memory *
# row: other: resident memory *
# row: faults:
# row: partner killed (SIGKILL) during a * MiB download
# row: a new partner and a 1 MiB download: client exit 0
# row: partner killed (SIGKILL) during a session: supporter notices
# row: relay killed during a session: supporter notices
# row: relay restarted: a new session established
# row: front end dropped with *: next invoke answered in
# row: head one byte per second: *; silent peer:
# row: malformed: * frames and invokes from one front end
# row: wrong keys: * connections of 3, * answered 3 refusals and closed
# row: broken websocket frames: * connections, * closed by the service
# row: soak: all checks held
set -euo pipefail
. "$(dirname "$0")/common.bash" # bench_bin only
cd "$(dirname "$0")/.."
case "${1:-default}" in
sanitize) bin=$(bench_bin sanitize); shift ;;
default) bin=$(bench_bin default); shift $(($# > 0)) ;;
*) bin=$(bench_bin default) ;;
esac
for p in lanternd relay-standin relay-pair-harness ftpd-standalone tolvinscreenhost cargohold-standin; do
    [ -x "$bin/$p" ] || { echo "soak: $bin/$p is missing (build first)" >&2; exit 1; }
done
exec /usr/bin/python3 bench/soak.py "$bin" "$PWD" "$@"
