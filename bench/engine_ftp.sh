#!/usr/bin/env bash
# engine-cli against curl on one private vsftpd on 127.0.0.1 (passive mode, binary): a 1 GiB download, a
# 1 GiB upload and the listing of a directory of 100,000 entries, best of three runs each (of nine for the
# listing, with the median of the nine pairs' ratios beside it), alternating. Every copy is checked byte for byte and the listing's entry count is checked;
# engine-cli's timed listings print only their count (each run also times the listing printed entry by entry).
# Prints each figure and the ratio curl time / engine-cli time (1.0: as fast as curl), the listing's memory per
# entry (peak resident size beyond that of listing an empty directory), then one listing of 1,000,000 entries
# with its memory and curl's time for it, and the download and upload over FTPES against "curl --ssl-reqd" on
# a second vsftpd with TLS, best of three each (skipped if engine-cli refuses ftpes://), and five FTPES uploads of
# engine-cli in a row, where a stall would stand out. Every timed step starts after a sync, with the file to be
# sent read once, so that no client meets it on the disk. Last come the machine's load and a line of the ratios
# for the table.
# Usage: engine_ftp.sh [default|sanitize]
#   MIB=N (default 1024) for the file, ENTRIES=N (default 100000), BIG_ENTRIES=N (default 1000000, 0: none)
# Smoke mode (BENCH_SMOKE=1): 1 MiB, 100 and 1,000 entries, one run.
# row: download run 1: engine-cli * s (* MiB/s), curl * s (* MiB/s)
# row: upload run 1: engine-cli * s (* MiB/s), curl * s (* MiB/s)
# row: listing run 1.1: engine-cli * s, curl * s, ratio *
# row: best of *, * MiB download: engine-cli * s, curl * s, ratio *
# row: best of *, * MiB upload: engine-cli * s, curl * s, ratio *
# row: best of *, *-entry listing: engine-cli * s, curl * s, ratio *; median of the passes' ratios *
# row: memory, *-entry listing: * KiB peak against * KiB for an empty one, * bytes per entry
# row: *-entry listing: engine-cli * s, * KiB peak, * bytes per entry, CPU * s; curl * s, ratio *
# row: FTPES get run 1: *
# row: FTPES put run 1: *
# row: FTPES best of *, * MiB download: engine-cli * s, curl --ssl-reqd * s, ratio *
# row: FTPES best of *, * MiB upload: engine-cli * s, curl --ssl-reqd * s, ratio *
# row: FTPES * uploads in a row: *
# row: machine: load averages *
# row: table: FTP down *
set -euo pipefail
. "$(dirname "$0")/common.bash" # bench_bin, bench_best, bench_pick and bench_skip: this script keeps its own folder
bench_name=engine_ftp

preset=${1:-default}
mib=${MIB:-$(bench_pick 1024 1)}
entries=${ENTRIES:-$(bench_pick 100000 100)}
big_entries=${BIG_ENTRIES:-$(bench_pick 1000000 1000)}
runs=$(bench_pick 3 1)
root=$(cd "$(dirname "$0")/.." && pwd)
cli=$(bench_bin "$preset")/engine-cli
[ -x "$cli" ] || { echo "engine_ftp: $cli is missing; build first" >&2; exit 1; }
bench_need_cmd curl openssl /usr/sbin/vsftpd
bench_machine_start

work=$(mktemp -d /tmp/engine-ftp-bench-XXXXXX)
chmod 755 "$work"
plain_pid=
tls_pid=
# The servers, and whatever else still runs (common.bash), end with the script however it ends.
bench_cleanup() { bench_stop $plain_pid $tls_pid; }

mkdir -p "$work/root/pub" "$work/root/many" "$work/root/none" "$work/empty" "$work/out"
chmod 777 "$work/root/pub"
chown ftp: "$work/root/pub" 2> /dev/null || true
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/root/big"
make_entries() {
    /usr/bin/python3 - "$1" "$2" <<'EOF'
import os, sys
d, count = sys.argv[1], int(sys.argv[2])
os.makedirs(d, exist_ok=True)
for i in range(count):
    open(os.path.join(d, "entry-%07d.txt" % i), "w").close()
EOF
}
make_entries "$work/root/many" "$entries"

# Port 0: vsftpd takes one the system picks, read back from its listening socket.
cat > "$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=0
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/root
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
anon_world_readable_only=NO
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
pasv_enable=YES
pasv_address=127.0.0.1
EOF
bench_server vsftpd "$work/vsftpd.log" /usr/sbin/vsftpd "$work/vsftpd.conf"
plain_pid=$server_pid port=$server_port
url="ftp://anonymous:guest@127.0.0.1:$port"

now() { date +%s%N; }
# Each figure starts with nothing left to write back: the gigabytes the transfers leave in the page cache
# otherwise drain during the next timed step, and each run adds more, so later runs would time the disk.
settle() {
    sync
    cat "$work/root/big" > /dev/null
}
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
rate() { awk -v ns="$1" -v mib="$mib" 'BEGIN { printf "%.0f", mib / (ns / 1e9) }'; }
ratio() { awk -v cli="$1" -v curl="$2" 'BEGIN { printf "%.2f", curl / cli }'; }

cli_get=0 curl_get=0 cli_put=0 curl_put=0 cli_ls=0 curl_ls=0
ls_ratios=()
for run in $(seq "$runs"); do
    rm -f "$work/out/cli" "$work/out/curl"
    settle
    start=$(now)
    "$cli" --opt 0=1 "$url" get /big "$work/out/cli" > "$work/cli.log"
    ns=$(( $(now) - start )); cli_get=$(bench_best "$cli_get" "$ns")
    cmp -s "$work/root/big" "$work/out/cli" || { echo "engine-cli download differs" >&2; exit 1; }
    settle
    start=$(now)
    bench_curl -sS -o "$work/out/curl" "$url/big"
    ns2=$(( $(now) - start )); curl_get=$(bench_best "$curl_get" "$ns2")
    cmp -s "$work/root/big" "$work/out/curl" || { echo "curl download differs" >&2; exit 1; }
    echo "download run $run: engine-cli $(seconds "$ns") s ($(rate "$ns") MiB/s), curl $(seconds "$ns2") s ($(rate "$ns2") MiB/s)"

    rm -f "$work/root/pub/cli" "$work/root/pub/curl"
    settle
    start=$(now)
    "$cli" --opt 0=1 "$url" put "$work/root/big" /pub/cli > "$work/cli.log"
    ns=$(( $(now) - start )); cli_put=$(bench_best "$cli_put" "$ns")
    cmp -s "$work/root/big" "$work/root/pub/cli" || { echo "engine-cli upload differs" >&2; exit 1; }
    settle
    start=$(now)
    bench_curl -sS -T "$work/root/big" "$url/pub/curl"
    ns2=$(( $(now) - start )); curl_put=$(bench_best "$curl_put" "$ns2")
    cmp -s "$work/root/big" "$work/root/pub/curl" || { echo "curl upload differs" >&2; exit 1; }
    echo "upload run $run: engine-cli $(seconds "$ns") s ($(rate "$ns") MiB/s), curl $(seconds "$ns2") s ($(rate "$ns2") MiB/s)"

    # The timed listing ends in the engine's listing and its directory cache; engine-cli prints only the count
    # (formatting and writing a line per entry is the tool's own work). The same listing printed entry by entry
    # is timed beside it. The three take turns at going first: the first listing after the upload's sync is
    # the slowest, whichever client makes it. vsftpd's own work before the first byte (a stat of every entry)
    # swings by up to a third from one listing to the next, more than the clients differ, so each run lists
    # three times (the order turned each time), and beside the best of nine the figure is the median of the
    # nine passes' ratios: each pass's two listings run back to back, and one listing that caught the server at
    # a quick moment decides a best-of alone.
    for pass in 0 1 2; do
        for step in $(( (run + pass) % 3 )) $(( (run + pass + 1) % 3 )) $(( (run + pass + 2) % 3 )); do
            settle
            case $step in
            1)
                start=$(now)
                "$cli" --count-only --opt 0=1 "$url" ls /many > "$work/ls.log"
                ns=$(( $(now) - start )); cli_ls=$(bench_best "$cli_ls" "$ns")
                grep -q "Listing of /many: $entries entries" "$work/ls.log" || { echo "engine-cli listing is incomplete" >&2; exit 1; }
                ;;
            2)
                start=$(now)
                bench_curl -sS "$url/many/" > "$work/curl-ls.txt"
                ns2=$(( $(now) - start )); curl_ls=$(bench_best "$curl_ls" "$ns2")
                [ "$(wc -l < "$work/curl-ls.txt")" -eq "$entries" ] || { echo "curl listing is incomplete" >&2; exit 1; }
                ;;
            0)
                start=$(now)
                "$cli" --opt 0=1 "$url" ls /many > "$work/ls.log"
                ns3=$(( $(now) - start ))
                [ "$(grep -c "^Entry: " "$work/ls.log")" -eq "$entries" ] || { echo "engine-cli printed listing is incomplete" >&2; exit 1; }
                ;;
            esac
        done
        ls_ratios+=("$(ratio "$ns" "$ns2")")
        echo "listing run $run.$((pass + 1)): engine-cli $(seconds "$ns") s, curl $(seconds "$ns2") s, ratio ${ls_ratios[-1]}; engine-cli printing every entry $(seconds "$ns3") s"
    done
done

echo "best of $runs, $mib MiB download: engine-cli $(seconds "$cli_get") s, curl $(seconds "$curl_get") s, ratio $(ratio "$cli_get" "$curl_get")"
echo "best of $runs, $mib MiB upload: engine-cli $(seconds "$cli_put") s, curl $(seconds "$curl_put") s, ratio $(ratio "$cli_put" "$curl_put")"
echo "best of ${#ls_ratios[@]}, $entries-entry listing: engine-cli $(seconds "$cli_ls") s, curl $(seconds "$curl_ls") s, ratio $(ratio "$cli_ls" "$curl_ls");" \
    "median of the passes' ratios $(printf '%s\n' "${ls_ratios[@]}" | sort -n | awk '{ r[NR] = $1 } END { print r[int((NR + 1) / 2)] }')"

# Peak resident KiB of one engine-cli listing of a directory; the entry count is checked. Its CPU seconds (user
# plus system), which other work on the machine disturbs less than the elapsed time, go to $work/cpu.
listing_kib() {
    /usr/bin/time -f "%M %U %S" -o "$work/rss" "$cli" --count-only --opt 0=1 "$url" ls "$1" > "$work/ls.log"
    grep -q "Listing of $1: $2 entries" "$work/ls.log" || { echo "engine-cli listing of $1 is incomplete" >&2; exit 1; }
    awk '{ printf "%.2f", $2 + $3 }' "$work/rss" > "$work/cpu"
    awk '{ print $1 }' "$work/rss"
}
per_entry() { awk -v kib="$1" -v base="$2" -v n="$3" 'BEGIN { printf "%.0f", (kib - base) * 1024 / n }'; }
base_kib=$(listing_kib /none 0)
many_kib=$(listing_kib /many "$entries")
echo "memory, $entries-entry listing: $many_kib KiB peak against $base_kib KiB for an empty one," \
     "$(per_entry "$many_kib" "$base_kib" "$entries") bytes per entry; engine-cli CPU $(cat "$work/cpu") s"
if [ "$big_entries" -gt 0 ]; then
    make_entries "$work/root/huge" "$big_entries"
    settle
    start=$(now)
    huge_kib=$(listing_kib /huge "$big_entries")
    ns=$(( $(now) - start ))
    settle
    start=$(now)
    bench_curl -sS "$url/huge/" > "$work/curl-ls.txt"
    ns2=$(( $(now) - start ))
    [ "$(wc -l < "$work/curl-ls.txt")" -eq "$big_entries" ] || { echo "curl listing is incomplete" >&2; exit 1; }
    rm -f "$work/curl-ls.txt"
    echo "$big_entries-entry listing: engine-cli $(seconds "$ns") s, $huge_kib KiB peak," \
         "$(per_entry "$huge_kib" "$base_kib" "$big_entries") bytes per entry, CPU $(cat "$work/cpu") s;" \
         "curl $(seconds "$ns2") s, ratio $(ratio "$ns" "$ns2")"
    rm -rf "$work/root/huge"
fi

# FTPES on a second vsftpd: TLS forced for logins and data, data connections resuming the control
# connection's session, a self-signed certificate that engine-cli is told to accept.
table="table: FTP down $(ratio "$cli_get" "$curl_get"), up $(ratio "$cli_put" "$curl_put")"
if ! "$cli" --certificate=always --opt 0=1 "ftpes://anonymous:guest@127.0.0.1:$port" ls / > "$work/probe.log" 2>&1 &&
    grep -q "not supported\|unknown option" "$work/probe.log"; then
    echo "FTPES: skipped, engine-cli refuses ftpes:// ($(grep -m1 "Error:\|unknown option" "$work/probe.log"))"
    bench_machine_report
    echo "$table"
    exit 0
fi
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout "$work/tls.key" \
    -out "$work/tls.pem" 2> /dev/null
cp "$work/vsftpd.conf" "$work/vsftpd-tls.conf"
cat >> "$work/vsftpd-tls.conf" <<EOF
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
rsa_cert_file=$work/tls.pem
rsa_private_key_file=$work/tls.key
EOF
bench_server "the TLS vsftpd" "$work/vsftpd-tls.log" /usr/sbin/vsftpd "$work/vsftpd-tls.conf"
tls_pid=$server_pid tls_port=$server_port
tls_url="ftpes://anonymous:guest@127.0.0.1:$tls_port"
curl_tls=(bench_curl -sS --ssl-reqd -k)
# vsftpd's own encryption is the slowest stage here and its speed swings from one transfer to the next, so each
# figure is the best of three, the clients taking turns at going first, each step after a sync.
tls_cli_get=0 tls_curl_get=0 tls_cli_put=0 tls_curl_put=0
tls_step() {
    rm -f "$work/out/cli" "$work/out/curl" "$work/root/pub/cli" "$work/root/pub/curl"
    settle
    start=$(now)
    local status=0
    case $1 in
    cli_get) "$cli" --certificate=always --opt 0=1 "$tls_url" get /big "$work/out/cli" > "$work/cli.log" || status=$?
             copy=$work/out/cli ;;
    curl_get) "${curl_tls[@]}" -o "$work/out/curl" "ftp://anonymous:guest@127.0.0.1:$tls_port/big" || status=$?
              copy=$work/out/curl ;;
    cli_put) "$cli" --certificate=always --opt 0=1 "$tls_url" put "$work/root/big" /pub/cli > "$work/cli.log" || status=$?
             copy=$work/root/pub/cli ;;
    curl_put)
        # vsftpd ends about every second TLS upload of curl with 426 (curl's status 18) and keeps a cut copy; the
        # reference figure is that of a whole upload, taken again a few times (the smoke mode's are quick).
        for attempt in $(seq "$(bench_pick 3 10)"); do
            rm -f "$work/root/pub/curl"
            status=0
            start=$(now)
            "${curl_tls[@]}" -T "$work/root/big" "ftp://anonymous:guest@127.0.0.1:$tls_port/pub/curl" || status=$?
            [ "$status" = 18 ] || break
            echo "FTPES curl_put: vsftpd answered 426 (attempt $attempt)" >&2
            settle
        done
        copy=$work/root/pub/curl ;;
    esac
    ns=$(( $(now) - start ))
    if [ "$status" != 0 ]; then
        echo "FTPES $1: exit status $status" >&2
        case $1 in cli_*) tail -5 "$work/cli.log" >&2 ;; esac
        exit 1
    fi
    cmp -s "$work/root/big" "$copy" || { echo "FTPES $1: the copy differs" >&2; exit 1; }
    local var=tls_$1
    printf -v "$var" '%s' "$(bench_best "${!var}" "$ns")"
    tls_last=$ns
}
for run in $(seq "$runs"); do
    if [ $(( run % 2 )) = 1 ]; then order="cli curl"; else order="curl cli"; fi
    for way in get put; do
        line="FTPES $way run $run:"
        for client in $order; do
            tls_step "${client}_$way"
            line="$line $client $(seconds "$tls_last") s"
        done
        echo "$line"
    done
done
echo "FTPES best of $runs, $mib MiB download: engine-cli $(seconds "$tls_cli_get") s, curl --ssl-reqd $(seconds "$tls_curl_get") s," \
     "ratio $(ratio "$tls_cli_get" "$tls_curl_get")"
echo "FTPES best of $runs, $mib MiB upload: engine-cli $(seconds "$tls_cli_put") s, curl --ssl-reqd $(seconds "$tls_curl_put") s," \
     "ratio $(ratio "$tls_cli_put" "$tls_curl_put")"

table="$table; FTPES down $(ratio "$tls_cli_get" "$tls_curl_get"), up $(ratio "$tls_cli_put" "$tls_curl_put")"
# Five uploads in a row: one that stalls stands out against the others.
in_a_row=$(bench_pick 5 2)
line="FTPES $in_a_row uploads in a row:"
fastest=0 slowest=0
for attempt in $(seq "$in_a_row"); do
    tls_step cli_put
    line="$line $(seconds "$tls_last") s"
    fastest=$(bench_best "$fastest" "$tls_last")
    slowest=$(awk -v a="$slowest" -v b="$tls_last" 'BEGIN { print (b > a ? b : a) }')
done
echo "$line; slowest $(awk -v s="$slowest" -v f="$fastest" 'BEGIN { printf "%.2f", s / f }') times the fastest"
bench_machine_report
echo "$table"
