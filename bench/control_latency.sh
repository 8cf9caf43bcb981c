#!/usr/bin/env bash
# Invoke-to-answer latency of lanternd's control endpoint: 1,000 version invokes on one connection, then
# 1,000 on each of 20 connections at once; ws-invoke prints the median and the 99th percentile.
set -euo pipefail
preset=${1:-default}
top=$(cd "$(dirname "$0")/.." && pwd)
case "$preset" in
    sanitize) bin="$top/build-sanitize/bin" ;;
    *) bin="$top/build/bin" ;;
esac
work=$(mktemp -d "$top/build/bench-control-XXXXXX")
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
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
    sleep 0.1
done
port=$(sed -n 's/^Started on port .*:\([0-9]*\)$/\1/p' "$work/stdout.txt" | head -1)
[ -n "$port" ] || { cat "$work/stdout.txt"; exit 1; }
invoke="{\"cmdType\":256,\"authKey\":\"$key\",\"controlName\":\"bench\"}"
echo "version invoke, one connection:"
"$bin/ws-invoke" "ws://127.0.0.1:$port" --repeat 1000 "$invoke"
echo "version invoke, 20 connections at once:"
"$bin/ws-invoke" "ws://127.0.0.1:$port" --repeat 1000 --connections 20 "$invoke"
