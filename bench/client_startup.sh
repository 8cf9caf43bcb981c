#!/usr/bin/env bash
# Start-up time of cargohold from exec to its shown main window on a private Xvfb, median of 10 cold starts
# (a fresh HOME each: settings directory, settings file and layout cache are made) and of 10 warm starts (the
# same HOME again), against a bare toolkit program that shows one frame of the same size (minimal-wxframe).
# A start ends when xdotool sees a visible window titled "Wharfside" (cargohold's frame retitles itself "Cargohold"
# as soon as its first tab is current, so that title counts too); polling costs the same for both programs.
#   bench/client_startup.sh [preset]     runs against build/bin (build-sanitize/bin for "sanitize")
# Smoke mode (BENCH_SMOKE=1): one start of each kind. RUNS=N sets the starts.
# row: cargohold *
# row: minimal-wxframe *
# row: ratio cargohold / minimal-wxframe: cold *, warm *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start client_startup "${1:-}"
for p in cargohold minimal-wxframe; do bench_need "$bin/$p"; done
bench_need_cmd Xvfb xdotool
runs="${RUNS:-$(bench_pick 10 1)}"

xvfb_pid=""
bench_cleanup() { bench_stop $xvfb_pid; }

# -noreset: between two starts no client is connected, and a server that resets then refuses the next start's
# first connection ("Unable to initialize GTK+").
bench_daemon Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
bench_wait_for "Xvfb's display number" 30 "$xvfb_pid" test -s "$work/display" || exit 1
export DISPLAY=":$(head -n1 "$work/display")"

title='^(Wharfside|Cargohold)$'
# Milliseconds from exec to the visible window; the program is stopped afterwards.
one_start() {
    local program="$1" home="$2"
    local start end pid
    start=$(date +%s%N)
    HOME="$home" LANG=C.UTF-8 "$program" >"$work/program.out" 2>&1 &
    pid=$!
    local limit=$(( ${EPOCHREALTIME/[.,]/} + 60000000 ))
    until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
        if ! bench_alive "$pid"; then
            local status=0
            wait "$pid" || status=$?
            echo "client_startup: $program ended early (exit status $status; Xvfb on $DISPLAY" \
                "$(bench_alive "$xvfb_pid" && echo runs || echo "has ended"))" >&2
            tail -5 "$work/program.out" >&2
            exit 1
        fi
        if [ "${EPOCHREALTIME/[.,]/}" -ge "$limit" ]; then
            echo "client_startup: $program showed no window titled $title within 60 s" >&2
            tail -5 "$work/program.out" >&2
            exit 1
        fi
    done
    end=$(date +%s%N)
    bench_stop "$pid"
    # The window must be gone before the next start is timed.
    bench_wait_for "the end of $program's window" 30 - eval '! xdotool search --onlyvisible --name "$title" >/dev/null 2>&1' ||
        exit 1
    echo $(((end - start) / 1000000))
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

measure() {
    local program="$1" mode="$2" i home
    for i in $(seq "$runs"); do
        if [ "$mode" = cold ]; then
            home="$work/home-cold-$(basename "$program")-$i"
        else
            home="$work/home-warm-$(basename "$program")"
        fi
        mkdir -p "$home"
        one_start "$program" "$home"
    done | median
}

# One start to make the warm homes before the warm runs are timed.
for p in cargohold minimal-wxframe; do
    mkdir -p "$work/home-warm-$p"
    one_start "$bin/$p" "$work/home-warm-$p" >/dev/null
done

declare -A result
for p in cargohold minimal-wxframe; do
    for mode in cold warm; do
        result[$p-$mode]=$(measure "$bin/$p" "$mode")
    done
done

printf '%-16s %10s %10s\n' program "cold ms" "warm ms"
for p in cargohold minimal-wxframe; do
    printf '%-16s %10s %10s\n' "$p" "${result[$p-cold]}" "${result[$p-warm]}"
done
awk -v cc="${result[cargohold-cold]}" -v cw="${result[cargohold-warm]}" \
    -v mc="${result[minimal-wxframe-cold]}" -v mw="${result[minimal-wxframe-warm]}" \
    'BEGIN { printf "ratio cargohold / minimal-wxframe: cold %.2f, warm %.2f\n", cc / mc, cw / mw }'
