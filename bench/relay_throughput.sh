#!/usr/bin/env bash
# Throughput of one data channel of the service: a client, pair A (the viewer side's service, listening on
# 127.0.0.1), the relay stand-in, pair B (the screen side's service, connecting to the sink), each service a process
# of its own with its one network thread; against a socat chain with the same hops and the same 16 KiB buffers, in
# the same run. Then the ping-pong latency on a channel, idle and while another channel of the same two services
# carries a bulk transfer (each side's pairs share its network thread). Runs against the build in build/bin
# (build-sanitize/bin with the argument "sanitize"); starts and stops everything it needs, on 127.0.0.1 only.
#   RELAY_BENCH_BYTES (default 1 GiB)   PINGPONG_COUNT (default 2000)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-default}" in
sanitize) bin=build-sanitize/bin ;;
*) bin=build/bin ;;
esac
bytes=${RELAY_BENCH_BYTES:-1073741824}
rounds=${PINGPONG_COUNT:-2000}
for p in relay-standin relay-pair-harness relay-bench-tool; do
    [ -x "$bin/$p" ] || { echo "relay_throughput: $bin/$p is missing (build first)" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "relay_throughput: socat is not installed" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

# Starts a program in the background with its output in $tmp/<name>.out; wait_ready waits for its "ready" line.
launch() {
    local name=$1
    shift
    "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
    pids+=($!)
}
wait_ready() {
    for _ in $(seq 1 1000); do
        grep -qx ready "$tmp/$1.out" 2>/dev/null && return 0
        sleep 0.01
    done
    echo "relay_throughput: $1 did not start" >&2
    cat "$tmp/$1.err" >&2
    exit 1
}
start() {
    launch "$@"
    wait_ready "$1"
}
value() { sed -n "s/^$2=//p" "$tmp/$1.out" | head -1; }
# A port nobody listens on right now.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Waits for the sink to report and prints its MB/s.
sink_rate() {
    for _ in $(seq 1 6000); do
        grep -q '^bytes=' "$tmp/$1.out" && break
        sleep 0.01
    done
    sed -n 's/.*mbps=//p' "$tmp/$1.out"
}

# ---- the service's channel
start relay "$bin/relay-standin" --port 0
start sink1 "$bin/relay-bench-tool" sink
launch viewer1 "$bin/relay-pair-harness" --relay-port "$(value relay port)" --listen bulk
launch screen1 "$bin/relay-pair-harness" --relay-port "$(value relay port)" --connect "bulk=$(value sink1 port)"
wait_ready viewer1
wait_ready screen1
"$bin/relay-bench-tool" source "$(value viewer1 listen_bulk)" "$bytes"
ours=$(sink_rate sink1)

# ---- the socat chain with the same hops
start sink2 "$bin/relay-bench-tool" sink
pa=$(free_port)
pr=$(free_port)
pb=$(free_port)
for hop in "$pb:$(value sink2 port)" "$pr:$pb" "$pa:$pr"; do
    socat -d -d -b16384 "TCP-LISTEN:${hop%%:*},bind=127.0.0.1,reuseaddr" "TCP:127.0.0.1:${hop##*:}" \
        2>"$tmp/socat-${hop%%:*}.err" &
    pids+=($!)
    for _ in $(seq 1 500); do
        grep -q 'listening on' "$tmp/socat-${hop%%:*}.err" 2>/dev/null && break
        sleep 0.01
    done
done
"$bin/relay-bench-tool" source "$pa" "$bytes"
theirs=$(sink_rate sink2)

# ---- latency: one channel idle, then one while another carries a bulk transfer
start sink3 "$bin/relay-bench-tool" sink
start echo1 "$bin/relay-bench-tool" echo
start echo2 "$bin/relay-bench-tool" echo
launch viewer2 "$bin/relay-pair-harness" --relay-port "$(value relay port)" --listen bulk2 --listen idle --listen loaded
launch screen2 "$bin/relay-pair-harness" --relay-port "$(value relay port)" --connect "bulk2=$(value sink3 port)" \
    --connect "idle=$(value echo1 port)" --connect "loaded=$(value echo2 port)"
wait_ready viewer2
wait_ready screen2
idle=$("$bin/relay-bench-tool" pingpong "$(value viewer2 listen_idle)" "$rounds" 64)
"$bin/relay-bench-tool" source "$(value viewer2 listen_bulk2)" $((bytes * 4)) &
bulk=$!
pids+=($bulk)
sleep 0.2 # let the bulk transfer get going
loaded=$("$bin/relay-bench-tool" pingpong "$(value viewer2 listen_loaded)" "$rounds" 64)
running=yes
kill -0 "$bulk" 2>/dev/null || running="no (the bulk transfer ended first)"
kill "$bulk" 2>/dev/null || true

mb=$((bytes / 1048576))
printf 'relay_throughput: %d MiB per chain\n' "$mb"
printf '  service channel (pair A, relay stand-in, pair B): %s MB/s\n' "$ours"
printf '  socat chain (three socat hops, 16 KiB buffers):    %s MB/s\n' "$theirs"
/usr/bin/python3 -c "print('  ratio service/socat: %.2f' % ($ours / $theirs))"
printf '  ping-pong 64 bytes, idle channel:              %s\n' "$idle"
printf '  ping-pong 64 bytes, beside a bulk transfer:    %s (bulk still running: %s)\n' "$loaded" "$running"
