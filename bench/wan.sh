#!/usr/bin/env bash
# Sessions over shaped links: two services and the relay stand-in, each in a network namespace of its own, joined
# through the link emulator of testbed/wan. For each link (20 ms round trip; 100 ms with 1 % loss; 250 ms with 3 %
# loss at 10 Mbit/s; 20 ms with a 10 s outage of the supporter's link during the big download; 20 ms with 1 %
# reordering and duplication) and each path (relayed, direct) it prints one row: the time to establish a
# remote-control session (both success notices), the big file down and up against iperf3 on the same link
# (ratio = iperf3 time / session time, once for the whole transfer with its listing and data pair set-up, once for
# the time its bytes flow, from the server's 150 reply to the end), the small files down and up (ms per file),
# whether every transfer completed byte-identical, the notices each side's front-end got during the transfers, and
# on the outage row how soon each side heard notice 8. A row that fails prints why; each row's logs are kept.
#
#   bench/wan.sh [preset]        (default: the build in build/bin; builds nothing)
#   WAN_BENCH_MIB (default 50)   WAN_BENCH_FILES (default 200)   WAN_BENCH_OUTAGE (s, default 10)
#   WAN_BENCH_LINKS (comma-separated names of the rows to run, default all)
#   WAN_BENCH_ROW_S (bound of one row in s, default from the sizes)   WAN_BENCH_LOGS (folder of the kept logs)
# Exits 1 when a row failed; skips (exit status 77) without root or network namespaces.
# Smoke mode (BENCH_SMOKE=1): the 20 ms link alone, a big file of 1 MiB and 5 small files.
# row: link | path | establish s |
# row: 20ms | relayed | *
# row: 20ms | direct | *
set -euo pipefail
source "$(dirname "$0")/common.bash"
bench_start wan "${1:-default}"
bench_need "$bin/lanternd" "$bin/relay-standin" "$bin/tolvinscreenhost" "$bin/cargohold-standin" "$bin/wanwire"
bench_need_cmd iperf3 ip iptables tc
[ "$(id -u)" = 0 ] || bench_skip "run as root (network namespaces)"
/usr/bin/python3 bench/wan.py "$bin"
