#!/usr/bin/env bash
# The queue's engines on many small files: 1,000 files of 10 KiB in 20 folders downloaded and uploaded by
# queue-run with 2 transfers, against lftp's "mirror --parallel=2" and "mirror -R --parallel=2" on the same
# private vsftpd on 127.0.0.1. queue-run runs in the client's own data connection mode (active) and with
# --passive; lftp passive (its default) and active. Every copy is checked file for file. Prints each time and
# the ratio lftp / queue-run (1.0: as fast as lftp) against lftp in the same mode, each the best of ROUNDS.
#   bench/engine_queue.sh [preset]    FILES=N (default 1000) in FOLDERS=N (default 20), ROUNDS=N (default 3)
# Smoke mode (BENCH_SMOKE=1): 20 files in 2 folders, one round.
# row: download, passive: queue-run * s, lftp mirror * s, ratio *
# row: upload, passive: queue-run * s, lftp mirror -R * s, ratio *
# row: download, active: queue-run * s, lftp mirror * s, ratio *
# row: upload, active: queue-run * s, lftp mirror -R * s, ratio *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start engine_queue "${1:-}"
bench_need "$bin/queue-run"
bench_need_cmd lftp /usr/sbin/vsftpd
files=${FILES:-$(bench_pick 1000 20)}
folders=${FOLDERS:-$(bench_pick 20 2)}
per=$(( files / folders ))
work=$(cd "$work" && pwd)
chmod 755 "$work"

vsftpd_pid=""
bench_cleanup() { bench_stop $vsftpd_pid; }

root=$work/root
mkdir -p "$root/tree" "$root/pub" "$work/empty"
chmod 777 "$root/pub"
/usr/bin/python3 - "$root/tree" "$folders" "$per" << 'EOF'
import os, sys
top, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for d in range(folders):
    folder = os.path.join(top, "d%02d" % d)
    os.makedirs(folder)
    for f in range(per):
        with open(os.path.join(folder, "f%03d.bin" % f), "wb") as out:
            out.write(os.urandom(10240))
EOF

# Port 0: vsftpd takes one the system picks, read back from its listening socket.
cat > "$work/vsftpd.conf" << CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=0
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$root
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_world_readable_only=NO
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
url="ftp://anonymous:x@127.0.0.1:$port"

# Seconds of one command.
measure() {
    /usr/bin/time -f "%e" -o "$work/time" "$@" > "$work/out" 2> "$work/err" || { cat "$work/out" "$work/err" >&2; return 1; }
    cat "$work/time"
}
ratio() { awk -v lftp="$1" -v queue="$2" 'BEGIN { if (queue > 0) printf "%.2f", lftp / queue; else print "-" }'; }
same() { diff -r "$root/tree" "$1" > /dev/null || { echo "engine_queue: $1 differs from the files sent" >&2; exit 1; }; }

# A queue file: "1" downloads /tree/dNN into local, "0" uploads the tree to /pub/<remote>/dNN.
queue_file() {
    local download=$1 local_top=$2 remote=$3
    /usr/bin/python3 - "$work/queue.xml" "$port" "$download" "$local_top" "$remote" "$root/tree" "$folders" "$per" << 'EOF'
import sys
out, port, download, local_top, remote, tree, folders, per = sys.argv[1:9]
def segments(*parts):
    return "1 0 " + " ".join("%d %s" % (len(p), p) for p in parts)
with open(out, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Wharfside3><Queue><Server><Host>127.0.0.1</Host>'
            "<Port>%s</Port><Protocol>0</Protocol><Type>0</Type><Logontype>0</Logontype>\n" % port)
    for d in range(int(folders)):
        folder = "d%02d" % d
        for n in range(int(per)):
            name = "f%03d.bin" % n
            if download == "1":
                local, path = "%s/%s/%s" % (local_top, folder, name), segments("tree", folder)
            else:
                local, path = "%s/%s/%s" % (tree, folder, name), segments("pub", remote, folder)
            f.write("<File><LocalFile>%s</LocalFile><RemoteFile>%s</RemoteFile><RemotePath>%s</RemotePath>"
                    "<Download>%s</Download><Size>10240</Size></File>\n" % (local, name, path, download))
    f.write("</Server></Queue></Wharfside3>\n")
EOF
}

# Each figure is the best of ROUNDS (default 3) rounds, lftp and queue-run taking turns at going first; every
# round writes to fresh folders.
rounds=${ROUNDS:-$(bench_pick 3 1)}
# timed VAR COPY COMMAND...: runs the command, checks COPY against the tree sent and keeps the best time in VAR.
timed() {
    local var=$1 copy=$2 t
    shift 2
    t=$(measure "$@")
    same "$copy"
    printf -v "$var" '%s' "$(bench_best "${!var}" "$t")"
}
# The four steps of a round; $tag names the round's folders.
lftp_get() { timed lftp_down "$work/lftp-$tag" lftp -e "$lftp_mode; set net:max-retries 1; set net:timeout 60; mirror --parallel=2 /tree $work/lftp-$tag; quit" "$url"; }
lftp_put() { timed lftp_up "$root/pub/lftp-$tag" lftp -e "$lftp_mode; set net:max-retries 1; set net:timeout 60; mirror -R --parallel=2 $root/tree /pub/lftp-$tag; quit" "$url"; }
queue_get() {
    queue_file 1 "$work/queue-$tag" ""
    timed queue_down "$work/queue-$tag" "$bin/queue-run" "${queue_mode[@]}" --transfers 2 "$work/queue.xml"
}
queue_put() {
    queue_file 0 "" "queue-$tag"
    timed queue_up "$root/pub/queue-$tag" "$bin/queue-run" "${queue_mode[@]}" --transfers 2 "$work/queue.xml"
}

echo "== $files files of 10 KiB in $folders folders, 2 transfers, best of $rounds rounds"
for mode in passive active; do
    lftp_mode="set ftp:passive-mode on"
    queue_mode=(--passive)
    if [ "$mode" = active ]; then
        lftp_mode="set ftp:passive-mode off"
        queue_mode=()
    fi
    lftp_down="" queue_down="" lftp_up="" queue_up=""
    for round in $(seq "$rounds"); do
        tag=$mode-$round
        if [ $(( round % 2 )) = 1 ]; then
            lftp_get; queue_get; lftp_put; queue_put
        else
            queue_get; lftp_get; queue_put; lftp_put
        fi
        rm -rf "$work/lftp-$tag" "$work/queue-$tag" "$root/pub/lftp-$tag" "$root/pub/queue-$tag"
    done
    echo "download, $mode: queue-run $queue_down s, lftp mirror $lftp_down s, ratio $(ratio "$lftp_down" "$queue_down")"
    echo "upload, $mode: queue-run $queue_up s, lftp mirror -R $lftp_up s, ratio $(ratio "$lftp_up" "$queue_up")"
done
