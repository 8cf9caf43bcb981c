#!/usr/bin/env bash
# The main window's hot paths on a private Xvfb, each run in a process of its own (build/bin/client-window-bench):
# - 100,000 log lines in bursts of 100 into the message log, against a plain rich text control that appends
#   each line and colours it with SetStyle (microseconds per line, resident memory grown);
# - the frame with 10 tabs against the frame with 1 (milliseconds per tab, resident memory);
# - 10,000 log notifications through the engine event bridge into a message log whose page is not in front
#   (as in the frame at start), all pending at one engine event, against one event per notification
#   (microseconds per notification).
# Each comparison ends with its ratio.
#   bench/client_window.sh [preset]     runs against build/bin (build-sanitize/bin for "sanitize")
# Smoke mode (BENCH_SMOKE=1): 1,000 log lines and 100 notifications (LINES_TOTAL and NOTIFICATIONS set them).
# row: message log *
# row: AppendText + SetStyle *
# row: ratio message log / plain: time *, memory *
# row: 1 tab *
# row: 10 tabs *
# row: ratio 10 tabs / 1 tab: time per tab *, memory *
# row: one event for the burst *
# row: one event each *
# row: ratio one event a burst / one event each: *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start client_window "${1:-}"
bench="$bin/client-window-bench"
bench_need "$bench"
bench_need_cmd Xvfb
lines="${LINES_TOTAL:-$(bench_pick 100000 1000)}"
notifications="${NOTIFICATIONS:-$(bench_pick 10000 100)}"


# "time_per_item rss_kb" of one run, in a fresh HOME (the frame makes its settings directory there).
run() {
    local home
    home="$(mktemp -d "$work/home-XXXXXX")"
    HOME="$home" LANG=C.UTF-8 testbed/xvfb-run-private "$bench" "$@" |
        awk -F= '/^(us|ms)_per_item=/ { u = $2 } /^rss_kb=/ { r = $2 } END { if (u == "") exit 1; print u, r }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'
}

bench_figures view_us view_kb -- run log-view "$lines" 100
bench_figures plain_us plain_kb -- run log-plain "$lines" 100
printf '%-34s %12s %12s\n' "log, $lines lines in bursts of 100" "us per line" "RSS kB"
printf '%-34s %12s %12s\n' "message log" "$view_us" "$view_kb"
printf '%-34s %12s %12s\n' "AppendText + SetStyle" "$plain_us" "$plain_kb"
echo "ratio message log / plain: time $(ratio "$view_us" "$plain_us"), memory $(ratio "$view_kb" "$plain_kb")"

bench_figures one_ms one_kb -- run tabs 1 1
bench_figures ten_ms ten_kb -- run tabs 10 1
printf '%-34s %12s %12s\n' "frame" "ms per tab" "RSS kB"
printf '%-34s %12s %12s\n' "1 tab" "$one_ms" "$one_kb"
printf '%-34s %12s %12s\n' "10 tabs" "$ten_ms" "$ten_kb"
echo "ratio 10 tabs / 1 tab: time per tab $(ratio "$ten_ms" "$one_ms"), memory $(ratio "$ten_kb" "$one_kb")"

bench_figures burst_us _ -- run notify "$notifications" "$notifications"
bench_figures single_us _ -- run notify "$notifications" 1
printf '%-34s %12s\n' "$notifications notifications" "us each"
printf '%-34s %12s\n' "one event for the burst" "$burst_us"
printf '%-34s %12s\n' "one event each" "$single_us"
echo "ratio one event a burst / one event each: $(ratio "$burst_us" "$single_us")"
