#!/usr/bin/env bash
# Throughput of one data channel of the service, each service a process of its own with its one network thread,
# against socat chains with the same hops and the same 16 KiB buffers, in the same run:
#   relayed  a client, pair A (the viewer side's service, listening on 127.0.0.1), the relay stand-in, pair B (the
#            screen side's service, connecting to the sink); against three socat hops
#   direct   a client, pair A, pair B over a direct link, the sink; against two socat hops
# each plain and with TLS on the links between the services and the relay (socat then uses openssl: hops there).
# Then each hop's own figure: the relay stand-in alone between two socat hops (it must not be what limits the
# relayed figure), and one pair alone (a client, pair A, a sink that answers as the relay does) against one socat
# hop. Then the ping-pong latency on a channel, idle and while another channel of the same two services carries a
# bulk transfer (each side's pairs share its network thread). Runs against the build in build/bin
# (build-sanitize/bin with the argument "sanitize"); starts and stops everything it needs, on 127.0.0.1 only.
#   RELAY_BENCH_BYTES (default 1 GiB)   PINGPONG_COUNT (default 2000)   RELAY_BENCH_TLS (default 1; 0 skips TLS)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-default}" in
sanitize) bin=build-sanitize/bin ;;
*) bin=build/bin ;;
esac
bytes=${RELAY_BENCH_BYTES:-1073741824}
rounds=${PINGPONG_COUNT:-2000}
with_tls=${RELAY_BENCH_TLS:-1}
for p in relay-standin relay-pair-harness relay-bench-tool; do
    [ -x "$bin/$p" ] || { echo "relay_throughput: $bin/$p is missing (build first)" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "relay_throughput: socat is not installed" >&2; exit 1; }
[ "$with_tls" = 0 ] || command -v openssl >/dev/null || { echo "relay_throughput: openssl is missing" >&2; exit 1; }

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
# Stops the programs of one measurement, so that the next one has the machine to itself.
stop_all() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
}
# One socat hop from address $2 to address $3 (a listening first address is waited for); $1 names its log.
hop=0
socat_hop() {
    hop=$((hop + 1))
    socat -d -d -b16384 "$2" "$3" 2>"$tmp/socat-$1-$hop.err" &
    pids+=($!)
    case "$2" in
    *LISTEN*)
        for _ in $(seq 1 500); do
            grep -q 'listening on' "$tmp/socat-$1-$hop.err" 2>/dev/null && return 0
            sleep 0.01
        done
        echo "relay_throughput: socat $2 did not start" >&2
        cat "$tmp/socat-$1-$hop.err" >&2
        exit 1
        ;;
    esac
}
listen_at() { echo "TCP-LISTEN:$1,bind=127.0.0.1,reuseaddr"; }
tls_listen_at() { echo "OPENSSL-LISTEN:$1,bind=127.0.0.1,reuseaddr,cert=$tmp/server.pem,key=$tmp/server.key,verify=0"; }
tls_to() { echo "OPENSSL:127.0.0.1:$1,verify=0"; }
# Sends the bytes to port $1 (with the relay head $2, if given) and prints the MB/s the sink $3 saw.
measure() {
    "$bin/relay-bench-tool" source "$1" "$bytes" ${2:+"$2"}
    sink_rate "$3"
}

# Certificates for the TLS runs: an authority, the relay stand-in's and the direct listener's chain (its key
# encrypted under a pass phrase, as the service loads it).
if [ "$with_tls" != 0 ]; then
    ssl() { openssl "$@" >/dev/null 2>&1 || { echo "relay_throughput: openssl $1 failed" >&2; exit 1; }; }
    ssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout "$tmp/ca.key" -out "$tmp/ca.pem" -subj /CN=bench-ca
    ssl req -newkey rsa:2048 -sha256 -nodes -keyout "$tmp/server.key" -out "$tmp/server.csr" -subj /CN=127.0.0.1
    echo "subjectAltName=IP:127.0.0.1" >"$tmp/server.ext"
    ssl x509 -req -sha256 -days 2 -in "$tmp/server.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial \
        -out "$tmp/server.pem" -extfile "$tmp/server.ext"
    ssl pkey -in "$tmp/server.key" -aes256 -passout pass:bench-pass -out "$tmp/server.enc"
    cat "$tmp/server.pem" "$tmp/server.enc" >"$tmp/direct.pem"
fi

# ---- relayed: the service's channel (pair A, relay stand-in, pair B), then three socat hops
# $1: "" or "tls"
relayed() {
    local tls_args=() relay_port
    if [ "$1" = tls ]; then
        start relay "$bin/relay-standin" --port 0 --tls-port 0 --cert "$tmp/server.pem" --key "$tmp/server.key"
        relay_port=$(value relay tls_port)
        tls_args=(--tls --ca "$tmp/ca.pem")
    else
        start relay "$bin/relay-standin" --port 0
        relay_port=$(value relay port)
    fi
    start sink "$bin/relay-bench-tool" sink
    launch viewer "$bin/relay-pair-harness" --relay-port "$relay_port" "${tls_args[@]}" --listen bulk
    launch screen "$bin/relay-pair-harness" --relay-port "$relay_port" "${tls_args[@]}" \
        --connect "bulk=$(value sink port)"
    wait_ready viewer
    wait_ready screen
    ours=$(measure "$(value viewer listen_bulk)" "" sink)
    stop_all

    start sink "$bin/relay-bench-tool" sink
    local pa pr pb
    pa=$(free_port)
    pr=$(free_port)
    pb=$(free_port)
    if [ "$1" = tls ]; then
        socat_hop "$1" "$(tls_listen_at "$pb")" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(tls_listen_at "$pr")" "$(tls_to "$pb")"
        socat_hop "$1" "$(listen_at "$pa")" "$(tls_to "$pr")"
    else
        socat_hop "$1" "$(listen_at "$pb")" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(listen_at "$pr")" "TCP:127.0.0.1:$pb"
        socat_hop "$1" "$(listen_at "$pa")" "TCP:127.0.0.1:$pr"
    fi
    theirs=$(measure "$pa" "" sink)
    stop_all
}

# ---- direct: pair A and pair B over a direct link (B connects to A's direct listener), then two socat hops
direct() {
    local listen_args=() connect_args=()
    if [ "$1" = tls ]; then
        listen_args=(--cert "$tmp/direct.pem" --pass bench-pass)
        connect_args=(--tls --ca "$tmp/ca.pem")
    fi
    start sink "$bin/relay-bench-tool" sink
    launch viewer "$bin/relay-pair-harness" --direct-listen bulk "${listen_args[@]}"
    for _ in $(seq 1 1000); do
        grep -q '^direct_controller=' "$tmp/viewer.out" 2>/dev/null && break
        sleep 0.01
    done
    launch screen "$bin/relay-pair-harness" --direct-connect "bulk=$(value sink port)" "${connect_args[@]}" \
        --direct-to "$(value viewer direct_port)" --direct-controller "$(value viewer direct_controller)"
    wait_ready viewer
    wait_ready screen
    ours=$(measure "$(value viewer listen_bulk)" "" sink)
    stop_all

    start sink "$bin/relay-bench-tool" sink
    local pa pb
    pa=$(free_port)
    pb=$(free_port)
    if [ "$1" = tls ]; then
        socat_hop "$1" "$(tls_listen_at "$pb")" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(listen_at "$pa")" "$(tls_to "$pb")"
    else
        socat_hop "$1" "$(listen_at "$pb")" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(listen_at "$pa")" "TCP:127.0.0.1:$pb"
    fi
    theirs=$(measure "$pa" "" sink)
    stop_all
}

# ---- hops alone: the relay stand-in between two socat hops (each end speaks the relay's head through them)
relay_alone() {
    local relay_port pa
    if [ "$1" = tls ]; then
        start relay "$bin/relay-standin" --port 0 --tls-port 0 --cert "$tmp/server.pem" --key "$tmp/server.key"
        relay_port=$(value relay tls_port)
    else
        start relay "$bin/relay-standin" --port 0
        relay_port=$(value relay port)
    fi
    local to_relay="TCP:127.0.0.1:$relay_port"
    [ "$1" = tls ] && to_relay=$(tls_to "$relay_port")
    start sink "$bin/relay-bench-tool" sink f
    socat_hop "$1" "$to_relay" "TCP:127.0.0.1:$(value sink port)"
    pa=$(free_port)
    socat_hop "$1" "$(listen_at "$pa")" "$to_relay"
    alone=$(measure "$pa" e sink)
    stop_all
}

# ---- one pair alone: a client, pair A, a sink that answers the pair's head as the relay does; one socat hop
pair_alone() {
    start sink "$bin/relay-bench-tool" sink answer
    launch viewer "$bin/relay-pair-harness" --relay-port "$(value sink port)" --listen bulk
    wait_ready viewer
    ours=$(measure "$(value viewer listen_bulk)" "" sink)
    stop_all

    start sink "$bin/relay-bench-tool" sink
    local pa
    pa=$(free_port)
    socat_hop plain "$(listen_at "$pa")" "TCP:127.0.0.1:$(value sink port)"
    theirs=$(measure "$pa" "" sink)
    stop_all
}

ratio() { /usr/bin/python3 -c "print('%.2f' % ($1 / $2))"; }
results=()
row() { results+=("$(printf '  %-58s %9s MB/s %9s MB/s %6s' "$1" "$2" "$3" "$(ratio "$2" "$3")")"); }

relayed plain
row "relayed (pair A, relay stand-in, pair B) / 3 socat hops" "$ours" "$theirs"
relayed_plain=$ours
socat_plain=$theirs
direct plain
row "direct (pair A, pair B) / 2 socat hops" "$ours" "$theirs"
if [ "$with_tls" != 0 ]; then
    relayed tls
    row "relayed, TLS / 3 socat hops with openssl: links" "$ours" "$theirs"
    relayed_tls=$ours
    socat_tls=$theirs
    direct tls
    row "direct, TLS / 2 socat hops with an openssl: link" "$ours" "$theirs"
fi
# The stand-in in place of the middle socat hop: at least the socat chain's figure, and above the service's
# relayed figure, says it is not what limits that figure.
relay_alone plain
row "relay stand-in between 2 socat hops / 3 socat hops" "$alone" "$socat_plain"
row "relay stand-in between 2 socat hops / the relayed figure" "$alone" "$relayed_plain"
if [ "$with_tls" != 0 ]; then
    relay_alone tls
    row "relay stand-in, TLS, between 2 socat hops / 3 socat hops" "$alone" "$socat_tls"
    row "relay stand-in, TLS, between 2 socat hops / relayed TLS" "$alone" "$relayed_tls"
fi
pair_alone
row "one pair alone / 1 socat hop" "$ours" "$theirs"

start relay "$bin/relay-standin" --port 0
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
printf '  %-58s %14s %14s %6s\n' "figure (service / reference)" "service" "reference" "ratio"
printf '%s\n' "${results[@]}"
printf '  ping-pong 64 bytes, idle channel:              %s\n' "$idle"
printf '  ping-pong 64 bytes, beside a bulk transfer:    %s (bulk still running: %s)\n' "$loaded" "$running"
