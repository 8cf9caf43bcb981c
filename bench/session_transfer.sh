#!/usr/bin/env bash
# File transfer through a session against the same transfer straight from the embedded FTP server, in one run:
# a 1 GiB RETR through the relayed path, through the direct path and from ftpd-standalone, and 1,000 files of
# 1 KiB each way (time per file). The client is the client stand-in on the real engine; two services and the
# relay stand-in run on 127.0.0.1, each started and stopped here. Prints each figure and the ratios
# (session time / straight time).
#
#   bench/session_transfer.sh [preset]      (default: the build in build/bin; builds nothing)
#   SESSION_BENCH_BYTES (default 1 GiB)   SESSION_BENCH_FILES (default 1000)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
bindir=build/bin
[ "$preset" = default ] || bindir=build-$preset/bin
for p in lanternd relay-standin tolvinscreenhost cargohold-standin ftpd-standalone; do
    [ -x "$bindir/$p" ] || { echo "session_transfer.sh: $bindir/$p is missing (build first)" >&2; exit 1; }
done
exec /usr/bin/python3 bench/session_transfer.py "$bindir"
