#!/usr/bin/env bash
# Invoke-to-answer latency of lanternd's control endpoint: 1,000 version invokes on one connection, then
# 1,000 on each of 20 connections at once; ws-invoke prints the median and the 99th percentile.
# Smoke mode (BENCH_SMOKE=1): 10 invokes per connection.
# row: version invoke, one connection:
# row: connections=1 invokes=* failed_connections=0 median_us=* p99_us=*
# row: version invoke, 20 connections at once:
# row: connections=20 invokes=* failed_connections=0 median_us=* p99_us=*
set -euo pipefail
. "$(dirname "$0")/common.bash" # bench_bin and bench_pick: this script keeps its own folder
bench_name=control_latency
preset=${1:-default}
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(bench_bin "$preset")
bench_need "$bin/lanternd" "$bin/ws-invoke"
repeat=$(bench_pick 1000 10)
# A folder of its own beside the build, so that the service's hard link to its program stays on one file system.
work=$(mktemp -d "$(dirname "$bin")/bench-control-XXXXXX")
pid=
bench_cleanup() { [ -z "$pid" ] || bench_stop "$pid"; }
ln "$bin/lanternd" "$work/lanternd" 2>/dev/null || cp "$bin/lanternd" "$work/lanternd"
key=bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '[set]\nserverport=127.0.0.1:0,\naccesskey=%s\n' "$key" > "$work/serverset.ini"
HOME="$work" "$work/lanternd" '{"cmdType":-1, "authKey":""}' > "$work/stdout.txt" 2>&1 &
pid=$!
bench_wait_for "lanternd's \"serverstart success.\"" 60 "$pid" bench_has_line "$work/stdout.txt" '^serverstart success' ||
    { cat "$work/stdout.txt" >&2; exit 1; }
port=$(sed -n 's/^Started on port .*:\([0-9]*\)$/\1/p' "$work/stdout.txt" | head -1)
[ -n "$port" ] || { echo "control_latency: lanternd named no port" >&2; cat "$work/stdout.txt" >&2; exit 1; }
invoke="{\"cmdType\":256,\"authKey\":\"$key\",\"controlName\":\"bench\"}"
echo "version invoke, one connection:"
"$bin/ws-invoke" "ws://127.0.0.1:$port" --repeat "$repeat" "$invoke"
echo "version invoke, 20 connections at once:"
"$bin/ws-invoke" "ws://127.0.0.1:$port" --repeat "$repeat" --connections 20 "$invoke"
