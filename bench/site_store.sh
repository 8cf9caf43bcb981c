#!/usr/bin/env bash
# The site store on a large site file (build/bin/site-store-bench): 10,000 sites in 500 folders with 5,000 site
# bookmarks, and 5,000 global bookmarks. Each operation runs once per round in a fresh HOME; the medians of the
# rounds are printed with their ratio to one plain TinyXML load and save of the same file in the same round.
#   bench/site_store.sh [preset] [rounds]     runs against build/bin (build-sanitize/bin for "sanitize")
# Smoke mode (BENCH_SMOKE=1): one round.
# row: operation * ms * ratio
# row: tinyxml_load_save *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start site_store "${1:-}"
rounds="${2:-$(bench_pick 3 1)}"
bench="$bin/site-store-bench"
bench_need "$bench"


for round in $(seq "$rounds"); do
    home="$(mktemp -d "$work/home-XXXXXX")"
    HOME="$home" LANG=C.UTF-8 "$bench" > "$work/round-$round.txt"
done

cat "$work"/round-*.txt | awk -F= -v rounds="$rounds" '
    { values[$1] = values[$1] " " $2; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    function median(list,    parts, count, i, j, t) {
        count = split(list, parts, " ")
        for (i = 1; i <= count; ++i) for (j = i + 1; j <= count; ++j) if (parts[j] + 0 < parts[i] + 0) { t = parts[i]; parts[i] = parts[j]; parts[j] = t }
        return parts[int((count + 1) / 2)]
    }
    END {
        base = median(values["tinyxml_load_save"])
        printf "%-22s %10s %8s   (median of %d rounds)\n", "operation", "ms", "ratio", rounds
        for (i = 1; i <= n; ++i) {
            m = median(values[order[i]])
            printf "%-22s %10.1f %8.2f\n", order[i], m, (base > 0 ? m / base : 0)
        }
    }'
