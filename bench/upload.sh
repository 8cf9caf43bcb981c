#!/usr/bin/env bash
# Uploads one 1 GiB recording to the upload server stand-in on 127.0.0.1 through the service's upload manager
# (build/bin/upload-bench) and with curl -F upload=@FILE, in one run; checks both stored copies byte for byte and
# prints the time ratio and the peak memory (maximum resident set) of each. The file streams from disk: the
# manager's peak memory stays far below the file's size. Usage: upload.sh [default|sanitize]
# Smoke mode (BENCH_SMOKE=1): a recording of 1 MiB.
# row: * MiB upload: upload manager * s, peak memory * KiB
# row: * MiB upload: curl -F        * s, peak memory * KiB
# row: time ratio (manager / curl): *
set -euo pipefail
. "$(dirname "$0")/common.bash" # bench_bin, bench_pick and bench_skip: this script keeps its own folder
bench_name=upload

preset=${1:-default}
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(bench_bin "$preset")/upload-bench
[ -x "$tool" ] || { echo "upload: $tool is missing; build first" >&2; exit 1; }
bench_need_cmd curl
mib=$(bench_pick 1024 1)

work=$(mktemp -d /tmp/upload-bench-XXXXXX)
server_pid=
bench_cleanup() { bench_stop $server_pid; }

key=benchKy
mkdir -p "$work/store-mgr" "$work/store-curl" "$work/home" "$work/src"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/src/recording.mp4"

start_server() {
    coproc SERVER { bench_daemon /usr/bin/python3 -u "$root/testbed/upload-standin/upload_standin.py" --port 0 \
        --key "$key" --store "$1" --log "$work/requests.jsonl"; }
    server_pid=$SERVER_PID
    read -r -t 30 line <&"${SERVER[0]}" || { echo "upload: the upload stand-in named no port within 30 s" >&2; exit 1; }
    port=${line#port=}
}
stop_server() {
    bench_stop $server_pid
    server_pid=
}
now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# The manager deletes a file the server accepted: it uploads a second link to the same bytes.
ln "$work/src/recording.mp4" "$work/src/upload.mp4"
start_server "$work/store-mgr"
begin=$(now)
HOME=$work/home /usr/bin/time -f '%M' -o "$work/mgr.mem" "$tool" "http://127.0.0.1:$port/mp4" \
    "$work/src/upload.mp4" "$key" > "$work/mgr.out"
mgr_ns=$(( $(now) - begin ))
stop_server
grep -q accepted=1 "$work/mgr.out" || { echo "upload manager: not accepted" >&2; cat "$work/mgr.out" >&2; exit 1; }
cmp -s "$work/src/recording.mp4" "$work/store-mgr/upload.mp4" || { echo "manager copy differs" >&2; exit 1; }
rm -f "$work/store-mgr/upload.mp4"

start_server "$work/store-curl"
ts=$(date +%s)
rand=$(printf '%s_%s_bench-session' "$key" "$ts" | md5sum | cut -c1-32)
begin=$(now)
/usr/bin/time -f '%M' -o "$work/curl.mem" curl "${bench_curl_limits[@]}" -sS -o /dev/null -H 'Expect:' -F "upload=@$work/src/recording.mp4" \
    "http://127.0.0.1:$port/mp4?sessionid=bench-session&timestamp=$ts&rand=$rand"
curl_ns=$(( $(now) - begin ))
stop_server
cmp -s "$work/src/recording.mp4" "$work/store-curl/recording.mp4" || { echo "curl copy differs" >&2; exit 1; }

mgr_mem=$(tail -1 "$work/mgr.mem")
curl_mem=$(tail -1 "$work/curl.mem")
echo "$mib MiB upload: upload manager $(seconds "$mgr_ns") s, peak memory ${mgr_mem} KiB"
echo "$mib MiB upload: curl -F        $(seconds "$curl_ns") s, peak memory ${curl_mem} KiB"
awk -v a="$mgr_ns" -v b="$curl_ns" 'BEGIN { printf "time ratio (manager / curl): %.2f\n", a / b }'
