#!/usr/bin/env bash
# Load and fault runs of the service (bench/soak.py): relayed channels and FTP uploads at once, sessions at once and
# one after another with memory and descriptors compared, a partner killed during a transfer, killed partners and
# relays, slow and silent peers, malformed front-end traffic. Runs against build/bin (build-sanitize/bin with the
# argument "sanitize"); further arguments pick parts (channels sessions faults malformed). Takes many minutes;
# never part of the tests.
#   SOAK_CHANNELS (50)  SOAK_MIB (10)  SOAK_SESSIONS (1000)  SOAK_MALFORMED (10000)  SOAK_WAVE (10)
#   SOAK_SEQUENCE_SECONDS (no limit)  SOAK_KEEP=1 keeps the folder
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-default}" in
sanitize) bin=build-sanitize/bin; shift ;;
default) bin=build/bin; shift $(($# > 0)) ;;
*) bin=build/bin ;;
esac
for p in lanternd relay-standin relay-pair-harness ftpd-standalone tolvinscreenhost cargohold-standin; do
    [ -x "$bin/$p" ] || { echo "soak: $bin/$p is missing (build first)" >&2; exit 1; }
done
exec /usr/bin/python3 bench/soak.py "$bin" "$PWD" "$@"
