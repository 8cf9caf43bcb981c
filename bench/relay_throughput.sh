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
# On a loaded machine wall-clock figures swing with the load, so each figure is taken in RELAY_BENCH_RUNS runs
# (each run measures the service and its reference one after the other, and their ratio is taken within the
# run); the median of the runs is printed. Beside each throughput figure: the CPU time that the hop processes
# spent per GiB (user and system, from /proc), and, with valgrind, the instructions per MB that the hops
# execute in user space (callgrind, its counts zeroed with vgdb just before the bytes go, RELAY_BENCH_CG_BYTES
# through each chain less a 1 MiB run, which takes out the connections' set-up): the same on any load. A hop that
# moves the bytes in the kernel (splice) does less per MB than the two runs' counts differ by chance: "~0 *".
# Every wait has a limit (RELAY_BENCH_WAIT seconds, default 90; the tool's own, 60 s) and a failure names what did
# not come, with the error output of the measurement's programs.
#   RELAY_BENCH_BYTES (default 1 GiB)   PINGPONG_COUNT (default 2000)   RELAY_BENCH_TLS (default 1; 0 skips TLS)
#   RELAY_BENCH_RUNS (default 3)   RELAY_BENCH_CG (default 1 when valgrind is there; 0 skips the instructions)
#   RELAY_BENCH_CG_BYTES (default 64 MiB)
# Smoke mode (BENCH_SMOKE=1): 4 MiB per chain, one run, 20 ping-pongs, the instructions of the relayed chain only
# (2 MiB).
# row: relayed (pair A, relay stand-in, pair B) / 3 socat hops
# row: direct (pair A, pair B) / 2 socat hops
# row: relayed, TLS / 3 socat hops with openssl: links
# row: direct, TLS / 2 socat hops with an openssl: link
# row: relay stand-in between 2 socat hops / 3 socat hops
# row: relay stand-in between 2 socat hops / the relayed figure
# row: relay stand-in, TLS, between 2 socat hops / 3 socat hops
# row: relay stand-in, TLS, between 2 socat hops / relayed TLS
# row: one pair alone / 1 socat hop
# row: one pair alone, TLS / 1 socat hop plain to openssl:
# row: CPU seconds per GiB of the hops
# row: user-space instructions per MB of the hops
# row: ping-pong 64 bytes, median of the runs' medians: idle * us, beside a bulk transfer * us
set -euo pipefail
shopt -s inherit_errexit
. "$(dirname "$0")/common.bash" # bench_bin, bench_pick and bench_skip: this script keeps its own folder
bench_name=relay_throughput
cd "$(dirname "$0")/.."
bin=$(bench_bin "${1:-default}")
bytes=${RELAY_BENCH_BYTES:-$(bench_pick 1073741824 4194304)}
rounds=${PINGPONG_COUNT:-$(bench_pick 2000 20)}
with_tls=${RELAY_BENCH_TLS:-1}
runs=${RELAY_BENCH_RUNS:-$(bench_pick 3 1)}
with_cg=${RELAY_BENCH_CG:-1}
cg_bytes=${RELAY_BENCH_CG_BYTES:-$(bench_pick 67108864 2097152)}
for p in relay-standin relay-pair-harness relay-bench-tool; do
    [ -x "$bin/$p" ] || { echo "relay_throughput: $bin/$p is missing (build first)" >&2; exit 1; }
done
bench_need_cmd socat
# Without valgrind, no instruction counts; the smoke test, which asks for their row, skips.
if [ "$with_cg" != 0 ] && ! command -v valgrind > /dev/null; then
    [ "$bench_smoke" = 0 ] || bench_skip "valgrind is not installed (scripts/install-deps)"
    with_cg=0
fi
if [ "$with_cg" != 0 ] && bench_sanitized "$bin/relay-pair-harness"; then
    [ "$bench_smoke" = 0 ] || bench_skip "valgrind cannot run a sanitizer build"
    with_cg=0
fi
[ "$with_tls" = 0 ] || bench_need_cmd openssl

# Each wait of this script has a limit and says what did not come; the tools' own waits end after 60 s.
wait_s=${RELAY_BENCH_WAIT:-90}
tmp=$(mktemp -d)
work=$tmp # removed at the end, after every process of the run has ended (common.bash)
pids=()
declare -A pid_of=() # the process of each name (its latest start)
hop_pids=() # the processes whose CPU time and instructions are counted (the hops, not the ends)
socat_pids=() # the socat hops among them, which end by themselves
wrap=()     # a command put before each hop (valgrind in the instruction runs)
cg_seq=0

# Stops with the reason and the end of the standard error of each program of the measurement that wrote any (of
# socat's, its warnings and errors).
fail() {
    echo "relay_throughput: $1" >&2
    local f name
    for f in "$tmp"/*.err; do
        [ -s "$f" ] || continue
        name=$(basename "$f" .err)
        case $name in
        socat-*) grep -v ' [ND] ' "$f" | tail -5 | sed "s|^|$name: |" >&2 ;;
        *) echo "--- $name:" >&2; tail -10 "$f" >&2 ;;
        esac
    done
    exit 1
}

# Starts a program in the background with its output in $tmp/<name>.out; wait_ready waits for its "ready" line.
launch() {
    local name=$1
    shift
    # An earlier program of the name left its files: gone first, so that no wait reads their lines.
    rm -f "$tmp/$name.out" "$tmp/$name.err"
    "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
    pids+=($!)
    pid_of[$name]=$!
}
# A hop of the service's chain (relay stand-in or pair harness): counted, and wrapped in the instruction runs.
launch_hop() {
    local name=$1
    shift
    rm -f "$tmp/$name.out" "$tmp/$name.err"
    cg_seq=$((cg_seq + 1))
    if [ ${#wrap[@]} -gt 0 ]; then
        "${wrap[@]}" --callgrind-out-file="$tmp/cg.$cg_seq.out" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
    else
        "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
    fi
    pids+=($!)
    hop_pids+=($!)
    pid_of[$name]=$!
}
start_hop() {
    launch_hop "$@"
    wait_ready "$1"
}
wait_ready() {
    bench_wait_for "the \"ready\" line of $1" "$wait_s" "${pid_of[$1]}" bench_has_line "$tmp/$1.out" '^ready$' ||
        fail "$1 did not start"
}
start() {
    launch "$@"
    wait_ready "$1"
}
value() { sed -n "s/^$2=//p" "$tmp/$1.out" | head -1; }
# Waits for the sink to report, checks that all the bytes came, and prints its MB/s.
sink_rate() {
    bench_wait_for "the report of the sink $1" "$wait_s" "${pid_of[$1]}" bench_has_line "$tmp/$1.out" '^bytes=' ||
        fail "the sink $1 did not report"
    local got
    got=$(sed -n 's/^bytes=\([0-9]*\) .*/\1/p' "$tmp/$1.out")
    [ "$got" = "$2" ] || fail "the sink $1 received $got bytes of $2"
    sed -n 's/.*mbps=//p' "$tmp/$1.out"
}
# Milliseconds of CPU (user and system) that the hops have used so far.
hop_cpu_ms() {
    local ticks=0 t
    for p in "${hop_pids[@]}"; do
        t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)
        ticks=$((ticks + t))
    done
    local ms=$((ticks * 1000 / $(getconf CLK_TCK))) f
    # The socat hops: once they have ended, from time(1). Their connection has ended: they follow at once.
    for p in "${socat_pids[@]}"; do
        bench_wait_for "the end of socat hop $p after its connection" 20 - eval '! bench_alive '"$p" ||
            echo "relay_throughput: its CPU time is left out of the figure" >&2
    done
    for f in "$tmp"/cpu.*; do
        [ -e "$f" ] || continue
        ms=$((ms + $(awk 'NF == 2 {printf "%d", ($1 + $2) * 1000}' "$f")))
        rm -f "$f"
    done
    echo "$ms"
}
# Stops the programs of one measurement (and what they started: socat under time(1)), so that the next one has
# the machine to itself; sets last_cpu (the hops' CPU ms) and, in the instruction runs, last_ir (the
# instructions they executed).
stop_all() {
    last_cpu=$(hop_cpu_ms)
    bench_tree "${pids[@]}"
    bench_stop "${bench_tree_pids[@]}"
    pids=()
    hop_pids=()
    socat_pids=()
    rm -f "$tmp"/cpu.* "$tmp"/socat-*.err
    last_ir=0
    if [ ${#wrap[@]} -gt 0 ]; then
        local f n
        for f in "$tmp"/cg.*.out; do
            [ -e "$f" ] || continue
            n=$(sed -n 's/^summary: *//p; s/^totals: *//p' "$f" | head -1)
            # A program that did not end on its own terms (killed) leaves no count: the figure would be short.
            [ -n "$n" ] || fail "callgrind wrote no count into $(basename "$f")"
            last_ir=$((last_ir + n))
            rm -f "$f"
        done
    fi
}
# One socat hop from address $2 to address $3; $1 names its log. A listening first address (port 0: the system
# picks) is waited for, and its port left in $hop_port: no other program can take it between a look-up and the
# listen.
hop=0
socat_hop() {
    hop=$((hop + 1))
    cg_seq=$((cg_seq + 1))
    local err=$tmp/socat-$1-$hop.err
    if [ ${#wrap[@]} -gt 0 ]; then
        "${wrap[@]}" --callgrind-out-file="$tmp/cg.$cg_seq.out" socat -d -d -b16384 "$2" "$3" >/dev/null 2>"$err" &
    else
        # socat ends by itself after its connection; its CPU time is what time(1) reports then.
        /usr/bin/time -f '%U %S' -o "$tmp/cpu.$cg_seq" socat -d -d -b16384 "$2" "$3" >/dev/null 2>"$err" &
    fi
    pids+=($!)
    socat_pids+=($!)
    case "$2" in
    *LISTEN*)
        bench_wait_for "the listening line of socat $2" "$wait_s" $! bench_has_line "$err" 'listening on' || {
            cat "$err" >&2
            fail "socat $2 did not start"
        }
        hop_port=$(sed -n 's/.*listening on .*:\([0-9][0-9]*\)$/\1/p' "$err" | head -1)
        [ -n "$hop_port" ] || fail "socat $2 named no port: $(cat "$err")"
        ;;
    esac
}
# A socat hop that belongs to the measuring ends, not to the chain (neither counted nor wrapped).
end_hop() {
    local keep_wrap=("${wrap[@]}") keep_socats=("${socat_pids[@]}")
    wrap=()
    socat_hop "$@"
    rm -f "$tmp/cpu.$cg_seq"
    wrap=("${keep_wrap[@]}")
    socat_pids=("${keep_socats[@]}")
}
# The benchmark's own connections to its socat hops come from an address of their own, the only one the hops take
# connections from: another program that tries a hop's port as its own (a test that found it free a moment before)
# is refused, and the hop goes on listening for the chain. The source and ping-pong connect from it too.
from=127.77.0.1
export RELAY_BENCH_FROM=$from
listen_at() { echo "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,range=$from/32"; }
tls_listen_at() {
    # An argument (empty) in place of the range: for a hop the service's pair connects to.
    echo "OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,${1-range=$from/32,}cert=$tmp/server.pem,key=$tmp/server.key,verify=0"
}
hop_to() { echo "TCP:127.0.0.1:$1,bind=$from"; }
tls_to() { echo "OPENSSL:127.0.0.1:$1,bind=$from,verify=0"; }
# In the instruction runs, the hops' counts start again from zero just before the bytes go: what the programs
# did to start (loading, reading keys, the service's own set-up) varies by millions of instructions from one
# start to the next, more than what the service's pairs do per MB.
zero_counts() {
    local p name
    for p in "${hop_pids[@]}" "${socat_pids[@]}"; do
        timeout 30 vgdb --pid="$p" zero >/dev/null 2>"$tmp/vgdb.err" && continue
        name=socat
        for n in "${!pid_of[@]}"; do [ "${pid_of[$n]}" != "$p" ] || name=$n; done
        bench_alive "$p" || name="$name, which has ended"
        fail "callgrind's counts of process $p ($name) could not be zeroed (vgdb: $(tail -1 "$tmp/vgdb.err"))"
    done
}
# Sends the bytes to port $1 (with the relay head $2, if given) and prints the MB/s the sink $3 saw.
measure() {
    [ ${#wrap[@]} -eq 0 ] || zero_counts
    "$bin/relay-bench-tool" source "$1" "$bytes" ${2:+"$2"} >/dev/null ||
        fail "the source could not send $bytes bytes through port $1 (its reason above)"
    sink_rate "$3" "$bytes"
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
        start_hop relay "$bin/relay-standin" --port 0 --tls-port 0 --cert "$tmp/server.pem" --key "$tmp/server.key"
        relay_port=$(value relay tls_port)
        tls_args=(--tls --ca "$tmp/ca.pem")
    else
        start_hop relay "$bin/relay-standin" --port 0
        relay_port=$(value relay port)
    fi
    start sink "$bin/relay-bench-tool" sink
    launch_hop viewer "$bin/relay-pair-harness" --relay-port "$relay_port" "${tls_args[@]}" --listen bulk
    launch_hop screen "$bin/relay-pair-harness" --relay-port "$relay_port" "${tls_args[@]}" \
        --connect "bulk=$(value sink port)"
    wait_ready viewer
    wait_ready screen
    ours=$(measure "$(value viewer listen_bulk)" "" sink)
    stop_all
    ours_cpu=$last_cpu ours_ir=$last_ir

    start sink "$bin/relay-bench-tool" sink
    # Built from the sink back: each hop listens on a port of its own choice and the next connects to it.
    if [ "$1" = tls ]; then
        socat_hop "$1" "$(tls_listen_at)" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(tls_listen_at)" "$(tls_to "$hop_port")"
        socat_hop "$1" "$(listen_at)" "$(tls_to "$hop_port")"
    else
        socat_hop "$1" "$(listen_at)" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(listen_at)" "$(hop_to "$hop_port")"
        socat_hop "$1" "$(listen_at)" "$(hop_to "$hop_port")"
    fi
    theirs=$(measure "$hop_port" "" sink)
    stop_all
    theirs_cpu=$last_cpu theirs_ir=$last_ir
}

# ---- direct: pair A and pair B over a direct link (B connects to A's direct listener), then two socat hops
direct() {
    local listen_args=() connect_args=()
    if [ "$1" = tls ]; then
        listen_args=(--cert "$tmp/direct.pem" --pass bench-pass)
        connect_args=(--tls --ca "$tmp/ca.pem")
    fi
    start sink "$bin/relay-bench-tool" sink
    launch_hop viewer "$bin/relay-pair-harness" --direct-listen bulk "${listen_args[@]}"
    bench_wait_for "the direct listener's keys from the viewer side" "$wait_s" "${pid_of[viewer]}" \
        bench_has_line "$tmp/viewer.out" '^partner_key=' || fail "the viewer side's direct listener did not open"
    # The keys cross: what the listener checks heads under, the connecting side proves its head with.
    launch_hop screen "$bin/relay-pair-harness" --direct-connect "bulk=$(value sink port)" "${connect_args[@]}" \
        --direct-to "$(value viewer direct_port)" --direct-controller "$(value viewer direct_controller)" \
        --direct-key "$(value viewer partner_key)" --partner-key "$(value viewer direct_key)"
    wait_ready viewer
    wait_ready screen
    ours=$(measure "$(value viewer listen_bulk)" "" sink)
    stop_all
    ours_cpu=$last_cpu ours_ir=$last_ir

    start sink "$bin/relay-bench-tool" sink
    if [ "$1" = tls ]; then
        socat_hop "$1" "$(tls_listen_at)" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(listen_at)" "$(tls_to "$hop_port")"
    else
        socat_hop "$1" "$(listen_at)" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(listen_at)" "$(hop_to "$hop_port")"
    fi
    theirs=$(measure "$hop_port" "" sink)
    stop_all
    theirs_cpu=$last_cpu theirs_ir=$last_ir
}

# ---- hops alone: the relay stand-in between two socat hops (each end speaks the relay's head through them)
relay_alone() {
    local relay_port pa
    if [ "$1" = tls ]; then
        start_hop relay "$bin/relay-standin" --port 0 --tls-port 0 --cert "$tmp/server.pem" --key "$tmp/server.key"
        relay_port=$(value relay tls_port)
    else
        start_hop relay "$bin/relay-standin" --port 0
        relay_port=$(value relay port)
    fi
    local to_relay="TCP:127.0.0.1:$relay_port"
    [ "$1" = tls ] && to_relay=$(tls_to "$relay_port")
    start sink "$bin/relay-bench-tool" sink f
    end_hop "$1" "$to_relay" "TCP:127.0.0.1:$(value sink port)"
    end_hop "$1" "$(listen_at)" "$to_relay"
    alone=$(measure "$hop_port" e sink)
    stop_all
}

# ---- one pair alone: a client, pair A, a sink that answers the pair's head as the relay does; one socat hop.
# With TLS the pair's remote side speaks TLS to a socat that ends it in front of that sink (an end, not a hop),
# against a socat hop plain to openssl: in front of the same.
pair_alone() {
    local tls_args=() to
    start sink "$bin/relay-bench-tool" sink answer
    to=$(value sink port)
    if [ "$1" = tls ]; then
        end_hop "$1" "$(tls_listen_at "")" "TCP:127.0.0.1:$to"
        to=$hop_port
        tls_args=(--tls --ca "$tmp/ca.pem")
    fi
    launch_hop viewer "$bin/relay-pair-harness" --relay-port "$to" "${tls_args[@]}" --listen bulk
    wait_ready viewer
    ours=$(measure "$(value viewer listen_bulk)" "" sink)
    stop_all
    ours_cpu=$last_cpu ours_ir=$last_ir

    start sink "$bin/relay-bench-tool" sink
    if [ "$1" = tls ]; then
        end_hop "$1" "$(tls_listen_at)" "TCP:127.0.0.1:$(value sink port)"
        socat_hop "$1" "$(listen_at)" "$(tls_to "$hop_port")"
    else
        socat_hop plain "$(listen_at)" "TCP:127.0.0.1:$(value sink port)"
    fi
    theirs=$(measure "$hop_port" "" sink)
    stop_all
    theirs_cpu=$last_cpu theirs_ir=$last_ir
}

# One run of every figure; each line of $tmp/rows: key, service MB/s, reference MB/s, their CPU ms.
res=$tmp/rows
: >"$res"
row() { echo "$1 ${2:-0} ${3:-0} ${4:-0} ${5:-0}" >>"$res"; }
one_run() {
    relayed plain
    row relayed "$ours" "$theirs" "$ours_cpu" "$theirs_cpu"
    relayed_plain=$ours
    socat_plain=$theirs
    direct plain
    row direct "$ours" "$theirs" "$ours_cpu" "$theirs_cpu"
    if [ "$with_tls" != 0 ]; then
        relayed tls
        row relayed_tls "$ours" "$theirs" "$ours_cpu" "$theirs_cpu"
        relayed_tls=$ours
        socat_tls=$theirs
        direct tls
        row direct_tls "$ours" "$theirs" "$ours_cpu" "$theirs_cpu"
    fi
    # The stand-in in place of the middle socat hop: at least the socat chain's figure, and above the service's
    # relayed figure, says it is not what limits that figure.
    relay_alone plain
    row alone_socat "$alone" "$socat_plain"
    row alone_relayed "$alone" "$relayed_plain"
    if [ "$with_tls" != 0 ]; then
        relay_alone tls
        row alone_tls_socat "$alone" "$socat_tls"
        row alone_tls_relayed "$alone" "$relayed_tls"
    fi
    pair_alone plain
    row pair "$ours" "$theirs" "$ours_cpu" "$theirs_cpu"
    if [ "$with_tls" != 0 ]; then
        pair_alone tls
        row pair_tls "$ours" "$theirs" "$ours_cpu" "$theirs_cpu"
    fi
}
for run in $(seq 1 "$runs"); do
    echo "relay_throughput: run $run of $runs, load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
    one_run
done

# Instructions per MB: each chain with RELAY_BENCH_CG_BYTES and with 1 MiB under callgrind, the difference.
cg=$tmp/cg-rows
: >"$cg"
if [ "$with_cg" != 0 ]; then
    echo "relay_throughput: instruction counts under callgrind ($((cg_bytes / 1048576)) MiB per chain)" >&2
    keep_bytes=$bytes
    wrap=(valgrind --tool=callgrind --quiet)
    cg_figure() { # key, function, its argument
        local small_ours small_theirs
        bytes=1048576
        "$2" "$3"
        small_ours=$ours_ir small_theirs=$theirs_ir
        bytes=$cg_bytes
        "$2" "$3"
        # The difference of the two runs may be 0 or below: a hop that splices does next to nothing per byte in
        # user space, less than the two runs' counts differ by chance (the report says so).
        echo "$1 $((ours_ir - small_ours)) $((theirs_ir - small_theirs))" >>"$cg"
    }
    cg_figure relayed relayed plain
    # In smoke mode the relayed chain alone: it runs every step of the count, and valgrind's starts are slow.
    if [ "$bench_smoke" = 0 ]; then
        cg_figure direct direct plain
        if [ "$with_tls" != 0 ]; then
            cg_figure relayed_tls relayed tls
            cg_figure direct_tls direct tls
        fi
        cg_figure pair pair_alone plain
        [ "$with_tls" = 0 ] || cg_figure pair_tls pair_alone tls
    fi
    wrap=()
    bytes=$keep_bytes
fi

# ---- latency: one channel idle, then one while another carries a bulk transfer; once per run
lat=$tmp/latency
: >"$lat"
for run in $(seq 1 "$runs"); do
start relay "$bin/relay-standin" --port 0
start sink3 "$bin/relay-bench-tool" sink
start echo1 "$bin/relay-bench-tool" echo
start echo2 "$bin/relay-bench-tool" echo
launch viewer2 "$bin/relay-pair-harness" --relay-port "$(value relay port)" --listen bulk2 --listen idle --listen loaded
launch screen2 "$bin/relay-pair-harness" --relay-port "$(value relay port)" --connect "bulk2=$(value sink3 port)" \
    --connect "idle=$(value echo1 port)" --connect "loaded=$(value echo2 port)"
wait_ready viewer2
wait_ready screen2
idle=$("$bin/relay-bench-tool" pingpong "$(value viewer2 listen_idle)" "$rounds" 64)
# The bulk transfer runs until it is stopped; the loaded ping-pong starts once its first 4 MiB have left.
launch bulk "$bin/relay-bench-tool" source "$(value viewer2 listen_bulk2)" $((1 << 50))
bulk=$!
bench_wait_for "the first 4 MiB of the bulk transfer" "$wait_s" "$bulk" bench_has_line "$tmp/bulk.out" '^sending$' ||
    fail "the bulk transfer beside the ping-pong did not get going"
loaded=$("$bin/relay-bench-tool" pingpong "$(value viewer2 listen_loaded)" "$rounds" 64)
running=yes
kill -0 "$bulk" 2>/dev/null || running=no
kill "$bulk" 2>/dev/null || true
stop_all
echo "$idle $loaded bulk_running=$running load=$(cut -d' ' -f1 /proc/loadavg)" >>"$lat"
done

mb=$((bytes / 1048576))
printf 'relay_throughput: %d MiB per chain, median of %d runs (ratios taken within each run)\n' "$mb" "$runs"
/usr/bin/python3 - "$res" "$cg" "$lat" "$bytes" "$cg_bytes" <<'PYEOF'
import re, statistics, sys
rows, cg_rows, lat_rows, nbytes, cg_bytes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
labels = [
    ("relayed", "relayed (pair A, relay stand-in, pair B) / 3 socat hops"),
    ("direct", "direct (pair A, pair B) / 2 socat hops"),
    ("relayed_tls", "relayed, TLS / 3 socat hops with openssl: links"),
    ("direct_tls", "direct, TLS / 2 socat hops with an openssl: link"),
    ("alone_socat", "relay stand-in between 2 socat hops / 3 socat hops"),
    ("alone_relayed", "relay stand-in between 2 socat hops / the relayed figure"),
    ("alone_tls_socat", "relay stand-in, TLS, between 2 socat hops / 3 socat hops"),
    ("alone_tls_relayed", "relay stand-in, TLS, between 2 socat hops / relayed TLS"),
    ("pair", "one pair alone / 1 socat hop"),
    ("pair_tls", "one pair alone, TLS / 1 socat hop plain to openssl:"),
]
runs = {}
for line in open(rows):
    k, o, t, oc, tc = line.split()
    runs.setdefault(k, []).append((float(o), float(t), float(oc), float(tc)))
gib = nbytes / 1073741824.0
med = statistics.median
print("  %-58s %10s %10s %6s  %s" % ("MB/s (service / reference)", "service", "reference", "ratio", "ratio of each run"))
for k, label in labels:
    if k not in runs:
        continue
    r = runs[k]
    ratios = [o / t if t else 0 for o, t, _, _ in r]
    print("  %-58s %10.1f %10.1f %6.2f  %s" % (label, med([x[0] for x in r]), med([x[1] for x in r]), med(ratios),
                                                " ".join("%.2f" % x for x in ratios)))
print("  CPU seconds per GiB of the hops, user+system (reference / service: 1.00 or more, the service uses less)")
for k, label in labels:
    r = runs.get(k)
    if not r or not r[0][2]:
        continue
    o = med([x[2] for x in r]) / 1000.0 / gib
    t = med([x[3] for x in r]) / 1000.0 / gib
    ratios = [x[3] / x[2] if x[2] else 0 for x in r]
    print("  %-58s %10.2f %10.2f %6.2f  %s" % (label, o, t, med(ratios), " ".join("%.2f" % x for x in ratios)))
cg = {}
for line in open(cg_rows):
    k, o, t = line.split()
    cg[k] = (int(o), int(t))
if cg:
    mb = (cg_bytes - 1048576) / 1e6
    print("  user-space instructions per MB of the hops, callgrind (reference / service)")
    below = False
    for k, label in labels:
        if k in cg:
            o, t = cg[k]
            shown = ["%10.0f" % (x / mb) if x > 0 else "%10s" % "~0 *" for x in (o, t)]
            below = below or o <= 0 or t <= 0
            print("  %-58s %s %s %6s" % (label, shown[0], shown[1], "%.2f" % (t / o) if o > 0 and t > 0 else "-"))
    if below:
        print("  * the longer run counted no more than the shorter one: per MB these hops execute less than the two")
        print("    runs' counts differ by chance (they move the bytes in the kernel, with splice)")
idle, loaded, lines = [], [], []
for line in open(lat_rows):
    m = re.findall(r"median_us=(\d+)", line)
    if len(m) >= 2:
        idle.append(int(m[0]))
        loaded.append(int(m[1]))
    lines.append(line.strip())
if idle:
    print("  ping-pong 64 bytes, median of the runs' medians: idle %d us, beside a bulk transfer %d us" %
          (med(idle), med(loaded)))
for l in lines:
    print("    " + l)
PYEOF
