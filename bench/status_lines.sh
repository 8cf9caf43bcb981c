#!/usr/bin/env bash
# Transfer status lines on a private Xvfb (build/bin/status-line-bench): 20 lines, each fed a new status every
# 10 ms for 10 s, drawn by CStatusLineCtrl (kept image, only changed parts) against a line that erases and
# paints every part on each status. Prints the process CPU of both and the ratio.
#   bench/status_lines.sh [preset]     runs against build/bin (build-sanitize/bin for "sanitize")
# Smoke mode (BENCH_SMOKE=1): 1 s per run (SECONDS_PER_RUN sets it).
# row: status line (changed parts) *
# row: repaint everything *
# row: ratio status line / repaint everything: *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start status_lines "${1:-}"
bench="$bin/status-line-bench"
bench_need "$bench"
bench_need_cmd Xvfb
seconds="${SECONDS_PER_RUN:-$(bench_pick 10 1)}"


# "cpu_ms paints" of one run, in a fresh HOME.
run() {
    local home
    home="$(mktemp -d "$work/home-XXXXXX")"
    HOME="$home" LANG=C.UTF-8 testbed/xvfb-run-private "$bench" "$1" 20 "$seconds" |
        awk -F= '/^cpu_ms=/ { c = $2 } /^paints=/ { p = $2 } END { if (c == "") exit 1; print c, p }'
}

bench_figures line_ms line_paints -- run line
bench_figures full_ms full_paints -- run full
printf '%-40s %10s %10s\n' "20 lines, a status every 10 ms, ${seconds} s" "CPU ms" "paints"
printf '%-40s %10s %10s\n' "status line (changed parts)" "$line_ms" "$line_paints"
printf '%-40s %10s %10s\n' "repaint everything" "$full_ms" "$full_paints"
awk -v a="$line_ms" -v b="$full_ms" 'BEGIN { if (b > 0) printf "ratio status line / repaint everything: %.2f\n", a / b }'
