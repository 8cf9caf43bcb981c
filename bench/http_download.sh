#!/usr/bin/env bash
# Downloads one 100 MiB file from python3's http.server on 127.0.0.1 with engine-cli and with curl, three
# times each and alternating, checks every copy byte for byte and prints the times. Usage: http_download.sh
# [default|sanitize]. Smoke mode (BENCH_SMOKE=1): 1 MiB, once.
# row: run 1: engine-cli * s (* MiB/s), curl * s (* MiB/s)
# row: best of *, * MiB byte-identical: engine-cli * s, curl * s, ratio *
set -euo pipefail
. "$(dirname "$0")/common.bash" # bench_bin, bench_pick and bench_skip: this script keeps its own folder
bench_name=http_download

preset=${1:-default}
root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(bench_bin "$preset")/engine-cli
[ -x "$cli" ] || { echo "http_download: $cli is missing; build first" >&2; exit 1; }
bench_need_cmd curl
mib=$(bench_pick 100 1)
runs=$(bench_pick 3 1)

work=$(mktemp -d /tmp/http-download-bench-XXXXXX)
server_pid=
bench_cleanup() { bench_stop $server_pid; }

mkdir "$work/served" "$work/out"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/served/file"

coproc SERVER { bench_daemon /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$work/served" 0 2> /dev/null; }
server_pid=$SERVER_PID
read -r -t 30 banner <&"${SERVER[0]}" || { echo "http_download: the HTTP server named no port within 30 s" >&2; exit 1; }
port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' <<< "$banner")
url="http://127.0.0.1:$port"

now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
mibs() { awk -v ns="$1" -v mib="$mib" 'BEGIN { printf "%.1f", mib / (ns / 1e9) }'; }

best_cli=0
best_curl=0
for run in $(seq "$runs"); do
    rm -f "$work/out/cli" "$work/out/curl"
    start=$(now)
    "$cli" "$url" get /file "$work/out/cli" > "$work/cli.log"
    cli_ns=$(( $(now) - start ))
    cmp -s "$work/served/file" "$work/out/cli" || { echo "engine-cli copy differs" >&2; exit 1; }

    start=$(now)
    bench_curl -sS -o "$work/out/curl" "$url/file"
    curl_ns=$(( $(now) - start ))
    cmp -s "$work/served/file" "$work/out/curl" || { echo "curl copy differs" >&2; exit 1; }

    echo "run $run: engine-cli $(seconds "$cli_ns") s ($(mibs "$cli_ns") MiB/s), curl $(seconds "$curl_ns") s ($(mibs "$curl_ns") MiB/s)"
    if [ "$best_cli" = 0 ] || [ "$cli_ns" -lt "$best_cli" ]; then best_cli=$cli_ns; fi
    if [ "$best_curl" = 0 ] || [ "$curl_ns" -lt "$best_curl" ]; then best_curl=$curl_ns; fi
done
echo "best of $runs, $mib MiB byte-identical: engine-cli $(seconds "$best_cli") s, curl $(seconds "$best_curl") s," \
     "ratio $(awk -v a="$best_cli" -v b="$best_curl" 'BEGIN { printf "%.2f", a / b }')"
