#!/usr/bin/env bash
# File transfer through a session against the same transfer straight from the embedded FTP server, in one run:
# a 1 GiB RETR through the relayed path, through the direct path and from ftpd-standalone (the median of 7 rounds
# of the three, the order turned each round, each run after a sync, all serving one file written once and writing
# the copy to the same file system; the best and the range are printed beside it), and 1,000 files of 1 KiB and
# 1,000 of 64 KiB each way (time per file), relayed and direct. While the small files go, a second
# session between the same services pings its screen channel every millisecond (the viewer stand-in against the
# screen server's echo); the p99 of those round trips is printed beside each run. The client is the client
# stand-in on the real engine; two services and the relay stand-in run on 127.0.0.1, each started and stopped
# here. Prints each figure and the ratios (session time / straight time; for the 1 GiB RETR straight / session).
# Goal: each 1 KiB row at most 2.0 times straight, relayed and direct, both ways; the 1 GiB RETR at least 0.9 of
# straight on both paths; screen p99 under 5 ms. The last lines say whether the first two goals were met, and the
# machine's load and steal over the run. For a table of figures run it three times on a quiet machine, e.g.
#   SESSION_BENCH_FILES=200 bench/session_transfer.sh     (about a minute; 1,000 files by default)
# with about 3 GiB free for its scratch files (the 1 GiB file and its copies).
#
#   bench/session_transfer.sh [preset]      (default: the build in build/bin; builds nothing)
#   SESSION_BENCH_BYTES (default 1 GiB)   SESSION_BENCH_FILES (default 1000)   SESSION_BENCH_SIZES (bytes per small
#   file, default 1024,65536)   SESSION_BENCH_ROUNDS (rounds of the 1 GiB RETR, default 7)
# Smoke mode (BENCH_SMOKE=1): 4 MiB, 5 small files of each size, one round.
# row: RETR * MiB straight from ftpd-standalone, median of *
# row: RETR * MiB through the session, relayed, median of *
# row: RETR * MiB through the session, direct, median of *
# row: 1 KiB   down *
# row: 1 KiB   up *
# row: 64 KiB  down *
# row: 64 KiB  up *
# row: goal: 1 KiB rows at most 2.0 times straight: *
# row: goal: 1 GiB RETR at least 0.9 of straight: *
# row: machine: load averages *
set -euo pipefail
. "$(dirname "$0")/common.bash" # bench_bin, bench_machine_start and bench_machine_report
cd "$(dirname "$0")/.."
preset=${1:-default}
bindir=$(bench_bin "$preset")
for p in lanternd relay-standin tolvinscreenhost cargohold-standin ftpd-standalone; do
    [ -x "$bindir/$p" ] || { echo "session_transfer.sh: $bindir/$p is missing (build first)" >&2; exit 1; }
done
bench_machine_start
/usr/bin/python3 bench/session_transfer.py "$bindir"
bench_machine_report
