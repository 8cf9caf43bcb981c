#!/usr/bin/env bash
# The remote pane's list on a private Xvfb (build/bin/remote-list-bench, one process per run), over a listing of
# 100,000 files fetched once from a vsftpd of the bench on 127.0.0.1 (anonymous, a port the system picks):
# - SetDirectoryListing until the rows are ready (milliseconds, resident memory grown) against the engine's
#   parse of the same bytes;
# - one appended file given in place (TryFastUpdate) against a full rebuild of the same listing.
# Each comparison ends with its ratio.
#   bench/remote_list.sh [preset]     against build/bin (build-sanitize/bin for "sanitize"); FILES changes the count
# Smoke mode (BENCH_SMOKE=1): a listing of 1,000 files.
# row: engine parse (* entries) *
# row: SetDirectoryListing to rows ready (* rows) *
# row: ratio SetDirectoryListing / parse: time *, memory *
# row: one appended file, TryFastUpdate (* rows) *
# row: one appended file, full rebuild (* rows) *
# row: ratio full rebuild / TryFastUpdate: *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start remote_list "${1:-}"
files="${FILES:-$(bench_pick 100000 1000)}"
bench="$bin/remote-list-bench"
bench_need "$bench"
bench_need_cmd /usr/sbin/vsftpd curl Xvfb

server=""
bench_cleanup() { bench_stop $server; }
mkdir -p "$work/ftp/big" "$work/empty"
chmod 755 "$work" "$work/ftp"
( cd "$work/ftp/big" && seq -f 'file-%06g.dat' 1 "$files" | xargs touch )
# Port 0: vsftpd takes one the system picks, read back from its listening socket.
cat > "$work/vsftpd.conf" << CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=0
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/ftp
local_enable=NO
write_enable=NO
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
pasv_enable=YES
pasv_address=127.0.0.1
run_as_launching_user=$( [ "$(id -u)" = 0 ] && echo NO || echo YES )
CONF
bench_server vsftpd "$work/vsftpd.log" /usr/sbin/vsftpd "$work/vsftpd.conf"
server=$server_pid port=$server_port
curl -sS --max-time 120 "ftp://127.0.0.1:$port/big/" > "$work/listing.txt"
lines=$(wc -l < "$work/listing.txt")
[ "$lines" -ge "$files" ] || { echo "remote_list: the listing has $lines lines" >&2; exit 1; }

# "ms rows rss_kb" of one run of the tool.
run() {
    local home
    home="$(mktemp -d "$work/home-XXXXXX")"
    HOME="$home" LANG=C.UTF-8 testbed/xvfb-run-private "$bench" "$@" |
        awk -F= '/^ms=/ { m = $2 } /^rows=/ { n = $2 } /^rss_kb=/ { r = $2 } END { if (m == "") exit 1; print m, n, r }'
}


ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'
}

bench_figures parse_ms parse_rows parse_kb -- run parse "$work/listing.txt"
bench_figures show_ms show_rows show_kb -- run show "$work/listing.txt"
printf '%-48s %12s %12s\n' "listing of $files files ($(wc -c < "$work/listing.txt") bytes)" "ms" "RSS kB"
printf '%-48s %12s %12s\n' "engine parse ($parse_rows entries)" "$parse_ms" "$parse_kb"
printf '%-48s %12s %12s\n' "SetDirectoryListing to rows ready ($show_rows rows)" "$show_ms" "$show_kb"
echo "ratio SetDirectoryListing / parse: time $(ratio "$show_ms" "$parse_ms"), memory $(ratio "$show_kb" "$parse_kb")"

bench_figures fast_ms fast_rows fast_kb -- run append "$work/listing.txt"
bench_figures full_ms full_rows full_kb -- run rebuild "$work/listing.txt"
printf '%-48s %12s %12s\n' "one appended file, TryFastUpdate ($fast_rows rows)" "$fast_ms" "$fast_kb"
printf '%-48s %12s %12s\n' "one appended file, full rebuild ($full_rows rows)" "$full_ms" "$full_kb"
echo "ratio full rebuild / TryFastUpdate: $(ratio "$full_ms" "$fast_ms")"
