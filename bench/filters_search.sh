# File filters and the remote search.
# Filters: IsItemFiltered over 100,000 entries with 20 enabled filters (text, regular expression, size and
# date conditions, none of which matches, so every filter is tried per entry) against no filters, by
# testbed/filter-bench (Google Benchmark); the figures per entry and the ratio are printed.
# Search: search-cli over a vsftpd tree of 1,000 directories of 100 files against `lftp -e "find /"` on the same
# server in the same run (same number of matches), both times and their ratio; needs root for the vsftpd user
# of the bench (skipped otherwise).
#   bench/filters_search.sh [preset] [rounds]     runs against build/bin (build-sanitize/bin for "sanitize")
# Without root, lftp or vsftpd the filter figures are printed and the search half skips (exit status 77).
# Smoke mode (BENCH_SMOKE=1): one repetition of each filter figure, a tree of 10 directories of 10 files, one round.
# row: no filters: * ms per 100,000 entries
# row: 20 filters: * ms per 100,000 entries
# row: ratio 20 filters / none: *
# row: search over * directories x * files, * matches
# row: search-cli  *
# row: lftp find  *
# row: ratio  *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start filters_search "${1:-}"
rounds="${2:-$(bench_pick 3 1)}"

filter_bench="$bin/filter-bench"
[ -x "$filter_bench" ] || bench_skip "$filter_bench is not built (libbenchmark-dev)"

echo "== IsItemFiltered, 100,000 entries"
"$filter_bench" --benchmark_repetitions="$(bench_pick 5 1)" --benchmark_min_time="$(bench_pick 0.5 0.01)" \
    --benchmark_report_aggregates_only=true \
    --benchmark_format=console --benchmark_out="$work/filters.json" --benchmark_out_format=json
/usr/bin/python3 - "$work/filters.json" <<'PY'
import json, sys
benchmarks = json.load(open(sys.argv[1]))["benchmarks"]
# The median of the repetitions; a single repetition (the smoke mode's) has no aggregates, only its run.
runs = {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"} or \
    {b["run_name"]: b for b in benchmarks if b.get("run_type") == "iteration"}
none, twenty = runs["NoFilters"]["real_time"], runs["TwentyFilters"]["real_time"]
print("no filters: %.2f ms per 100,000 entries (%.1f ns per entry)" % (none, none * 1e6 / 100000))
print("20 filters: %.2f ms per 100,000 entries (%.1f ns per entry)" % (twenty, twenty * 1e6 / 100000))
print("ratio 20 filters / none: %.1f" % (twenty / none))
PY

echo "== search-cli against lftp find"
search_cli="$bin/search-cli"
if [ ! -x "$search_cli" ]; then
    echo "filters_search: $search_cli is not built" >&2
    exit 1
elif [ "$(id -u)" != 0 ] || ! command -v lftp >/dev/null || [ ! -x /usr/sbin/vsftpd ]; then
    bench_skip "the search half needs root, lftp and vsftpd"
else
    chmod 755 "$work"
    /usr/bin/python3 bench/search_tree.py "$search_cli" "$work" "$(bench_pick 1000 10)" "$(bench_pick 100 10)" \
        "$rounds"
fi
