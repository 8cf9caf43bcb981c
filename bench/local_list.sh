#!/usr/bin/env bash
# The local pane's list on a private Xvfb (build/bin/local-list-bench, one process per run):
# - ShowDirectory of a folder of 100,000 files (milliseconds, resident memory grown) against
#   find DIR -maxdepth 1 -printf '%s %T@\n' over the same folder;
# - 1,000 new files announced one by one into that shown folder (what finished downloads cause), per entry.
# Each comparison ends with its ratio.
#   bench/local_list.sh [preset]     against build/bin (build-sanitize/bin for "sanitize"); FILES and UPDATES
#                                   change the counts
# Smoke mode (BENCH_SMOKE=1): 1,000 files and 10 new ones.
# row: ShowDirectory (* rows) *
# row: find -maxdepth 1 *
# row: ratio ShowDirectory / find: *
# row: * UpdateEntry of new files *
# row: per UpdateEntry: * ms (* rows at the end); ratio to a full ShowDirectory: *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start local_list "${1:-}"
files="${FILES:-$(bench_pick 100000 1000)}"
updates="${UPDATES:-$(bench_pick 1000 10)}"
bench="$bin/local-list-bench"
bench_need "$bench"
bench_need_cmd Xvfb

dir="$work/files"
mkdir "$dir"
( cd "$dir" && seq -f 'file-%06g.dat' 1 "$files" | xargs touch )

run() {
    local home
    home="$(mktemp -d "$work/home-XXXXXX")"
    HOME="$home" LANG=C.UTF-8 testbed/xvfb-run-private "$bench" "$@" |
        awk -F= '/^ms=/ { m = $2 } /^rows=/ { n = $2 } /^rss_kb=/ { r = $2 } END { if (m == "") exit 1; print m, n, r }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'
}

# Warm the directory cache for both sides alike.
find "$dir" -maxdepth 1 -printf '%s %T@\n' > /dev/null
bench_figures show_ms show_rows show_kb -- run show "$dir"
start=$(date +%s%N)
find "$dir" -maxdepth 1 -printf '%s %T@\n' > /dev/null
find_ms=$(awk -v a="$start" -v b="$(date +%s%N)" 'BEGIN { printf "%.3f", (b - a) / 1e6 }')
printf '%-44s %12s %12s\n' "folder of $files files" "ms" "RSS kB"
printf '%-44s %12s %12s\n' "ShowDirectory ($show_rows rows)" "$show_ms" "$show_kb"
printf '%-44s %12s %12s\n' "find -maxdepth 1 -printf '%s %T@'" "$find_ms" "-"
echo "ratio ShowDirectory / find: $(ratio "$show_ms" "$find_ms")"

bench_figures update_ms update_rows update_kb -- run update "$dir" "$updates"
per_entry=$(awk -v a="$update_ms" -v n="$updates" 'BEGIN { printf "%.3f", a / n }')
printf '%-44s %12s %12s\n' "$updates UpdateEntry of new files" "$update_ms" "$update_kb"
echo "per UpdateEntry: $per_entry ms ($update_rows rows at the end); ratio to a full ShowDirectory: $(awk -v a="$per_entry" -v b="$show_ms" 'BEGIN { printf "%.5f", a / b }')"
