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
cleanup() {
    # A server ended by the signal makes wait fail, which must not become the script's exit status.
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && { wait "$pid" 2> /dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT
ln "$bin/lanternd" "$work/lanternd" 2>/dev/null || cp "$bin/lanternd" "$work/lanternd"
key=bench-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '[set]\nserverport=127.0.0.1:0,\naccesskey=%s\n' "$key" > "$work/serverset.ini"
HOME="$work" "$work/lanternd" '{"cmdType":-1, "authKey":""}' > "$work/stdout.txt" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
    grep -q "serverstart success." "$work/stdout.txt" && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
done
port=$(sed -n 's/^Started on port .*:\([0-9]*\)$/\1/p' "$work/stdout.txt" | head -1)
[ -n "$port" ] || { cat "$work/stdout.txt"; exit 1; }
invoke="{\"cmdType\":256,\"authKey\":\"$key\",\"controlName\":\"bench\"}"
echo "version invoke, one connection:"
"$bin/ws-invoke" "ws://127.0.0.1:$port" --repeat "$repeat" "$invoke"
echo "version invoke, 20 connections at once:"
"$bin/ws-invoke" "ws://127.0.0.1:$port" --repeat "$repeat" --connections 20 "$invoke"
