#!/usr/bin/env bash
# The transfer queue:
# - 10,000 QueueFile calls and one commit, then the queue written in its XML form (through CXmlFile: temporary
#   file, fsync, rename) and loaded into a fresh queue (build/bin/queue-bench), and the same file loaded by
#   queue-run --no-start, against xmllint --noout of that file (time and peak resident memory);
# - 1,000 downloads of 4 KiB files from one vsftpd on 127.0.0.1 by queue-run with 1, 2 and 4 transfers, against
#   lftp's mirror and one curl with a URL range, same server, same run (seconds, ratio to lftp).
#   bench/queue.sh [preset]     runs against build/bin (build-sanitize/bin for "sanitize")
# Smoke mode (BENCH_SMOKE=1): 100 queue items and 20 downloads (ITEMS and FILES set them).
# row: file: * KiB, * items
# row: queue-bench: add+commit * ms, write * ms, load * ms
# row: queue-run --no-start (load only): *
# row: xmllint --noout: *
# row: ratio load (queue-run / xmllint): time *, memory *
# row: lftp mirror: * s
# row: curl URL range: * s
# row: queue-run --transfers 1: *
# row: queue-run --transfers 2: *
# row: queue-run --transfers 4: *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start queue "${1:-}"
for p in queue-bench queue-run; do bench_need "$bin/$p"; done
bench_need_cmd /usr/bin/xmllint lftp curl /usr/sbin/vsftpd
items="${ITEMS:-$(bench_pick 10000 100)}"
files="${FILES:-$(bench_pick 1000 20)}"

chmod 755 "$work"
vsftpd_pid=""
bench_cleanup() { bench_stop $vsftpd_pid; }

# "seconds peak_kib" of a command; a command that fails stops the script with its error output.
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
        echo "queue: $1 failed:" >&2
        cat "$work/err" >&2
        exit 1
    }
    cat "$work/time"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "== $items QueueFile + commit, the XML form written and loaded"
bench_figures total_s total_kb -- measure "$bin/queue-bench" "$items" "$work/queue.xml"
read -r add_ms write_ms load_ms loaded <"$work/out"
bench_figures run_s run_kb -- measure "$bin/queue-run" --no-start "$work/queue.xml"
bench_figures lint_s lint_kb -- measure /usr/bin/xmllint --noout "$work/queue.xml"
size_kb=$(( $(stat -c %s "$work/queue.xml") / 1024 ))
echo "file: ${size_kb} KiB, $loaded items"
echo "queue-bench: add+commit ${add_ms} ms, write ${write_ms} ms, load ${load_ms} ms; whole process ${total_s} s, ${total_kb} KiB peak"
echo "queue-run --no-start (load only): ${run_s} s, ${run_kb} KiB peak"
echo "xmllint --noout: ${lint_s} s, ${lint_kb} KiB peak"
echo "ratio load (queue-run / xmllint): time $(ratio "$run_s" "$lint_s"), memory $(ratio "$run_kb" "$lint_kb")"

echo "== $files x 4 KiB downloads from vsftpd"
root="$work/root"
mkdir -p "$root/files" "$work/empty"
for i in $(seq -f "%04g" 1 "$files"); do head -c 4096 /dev/urandom >"$root/files/f$i.bin"; done
# Port 0: vsftpd takes one the system picks, read back from its listening socket.
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=0
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$root
local_enable=NO
write_enable=NO
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
syslog_enable=NO
xferlog_enable=NO
pasv_enable=YES
pasv_address=127.0.0.1
max_per_ip=0
max_clients=0
CONF
bench_server vsftpd "$work/vsftpd.log" /usr/sbin/vsftpd "$work/vsftpd.conf"
vsftpd_pid=$server_pid port=$server_port

queue_for() {
    local dest="$1"
    {
        echo '<?xml version="1.0" encoding="UTF-8"?>'
        echo "<Wharfside3><Queue><Server><Host>127.0.0.1</Host><Port>$port</Port><Protocol>0</Protocol><Type>0</Type><Logontype>0</Logontype>"
        for i in $(seq -f "%04g" 1 "$files"); do
            echo "<File><LocalFile>$dest/f$i.bin</LocalFile><RemoteFile>f$i.bin</RemoteFile><RemotePath>1 0 5 files</RemotePath><Download>1</Download><Size>4096</Size></File>"
        done
        echo "</Server></Queue></Wharfside3>"
    } >"$work/dl.xml"
}
check_copy() {
    diff -r "$root/files" "$1" >/dev/null || { echo "queue: $1 differs from the server's files" >&2; exit 1; }
}

mkdir -p "$work/lftp"
bench_figures lftp_s _ -- measure lftp -e "set net:max-retries 1; set net:timeout 60; mirror /files $work/lftp/files; quit" "ftp://anonymous:x@127.0.0.1:$port"
check_copy "$work/lftp/files"
echo "lftp mirror: ${lftp_s} s"
mkdir -p "$work/curl"
bench_figures curl_s _ -- measure curl "${bench_curl_limits[@]}" -sS --ftp-pasv "ftp://127.0.0.1:$port/files/f[0001-$(printf %04d "$files")].bin" -o "$work/curl/f#1.bin"
check_copy "$work/curl"
echo "curl URL range: ${curl_s} s (ratio to lftp $(ratio "$curl_s" "$lftp_s"))"
for n in 1 2 4; do
    dest="$work/q$n"
    queue_for "$dest"
    bench_figures q_s q_kb -- measure "$bin/queue-run" --transfers "$n" "$work/dl.xml"
    check_copy "$dest"
    echo "queue-run --transfers $n: ${q_s} s, ${q_kb} KiB peak (ratio to lftp $(ratio "$q_s" "$lftp_s"), to curl $(ratio "$q_s" "$curl_s"))"
done
