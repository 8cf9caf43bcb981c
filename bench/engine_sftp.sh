#!/usr/bin/env bash
# Moves one 1 GiB file down and up over SFTP with engine-cli and the zuzozi helper, and with OpenSSH's
# "sftp -b" on the same sshd (127.0.0.1, a host key and client key of its own), checks every copy byte for byte
# and prints each time and the ratio sftp/engine-cli (above 1: engine-cli is faster), against sftp's default
# cipher and against the AES-GCM the helper offers first, each the best of three rounds, then the machine's load
# and a line of the ratios for the table. Usage: engine_sftp.sh [default|sanitize] [MiB]. Smoke mode
# (BENCH_SMOKE=1): 1 MiB, one round.
# row: down run 1: *
# row: up run 1: *
# row: best of *, download * MiB: engine-cli * s (* MiB/s), sftp -b * s (* MiB/s), ratio *
# row: best of *, upload * MiB: engine-cli * s (* MiB/s), sftp -b * s (* MiB/s), ratio *
# row: machine: load averages *
# row: table: SFTP down *
set -euo pipefail
. "$(dirname "$0")/common.bash" # bench_bin, bench_best, bench_pick and bench_skip: this script keeps its own folder
bench_name=engine_sftp

preset=${1:-default}
mib=${2:-$(bench_pick 1024 1)}
runs=$(bench_pick 3 1)
root=$(cd "$(dirname "$0")/.." && pwd)
build_bin=$(bench_bin "$preset")
cli=$build_bin/engine-cli
[ -x "$cli" ] && [ -x "$build_bin/zuzozi" ] || { echo "engine_sftp: engine-cli or zuzozi missing; build first" >&2; exit 1; }
bench_need_cmd /usr/sbin/sshd sftp ssh-keygen
bench_machine_start

work=$(mktemp -d /tmp/engine-sftp-bench-XXXXXX)
chmod 755 "$work"
sshd_pid=
bench_cleanup() { bench_stop $sshd_pid; }

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
cat > "$work/sshd_config" << EOF
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin yes
Subsystem sftp internal-sftp
EOF
mkdir -p /run/sshd 2> /dev/null || true
# sshd takes no port 0: a free one is picked, and sshd is seen listening on it itself (another program may take it
# first, which sshd then reports by ending), else tried again with the next.
for attempt in 1 2 3 4 5; do
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    bench_daemon /usr/sbin/sshd -D -e -o "Port=$port" -f "$work/sshd_config" 2> "$work/sshd.log" &
    sshd_pid=$!
    listened=$(bench_wait_for "sshd's listening port (try $attempt)" 30 "$sshd_pid" bench_listen_port "$sshd_pid") &&
        [ "$listened" = "$port" ] && break
    bench_stop "$sshd_pid"
    sshd_pid=
done
[ -n "$sshd_pid" ] || { echo "engine_sftp: sshd did not listen in 5 tries" >&2; tail -5 "$work/sshd.log" >&2; exit 1; }

mkdir "$work/served" "$work/out" "$work/home"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/served/file"
user=$(id -un)
url="sftp://$user@127.0.0.1:$port"
# Limits: 30 s to connect, and the end of a transfer whose server has answered nothing for 60 s.
ssh_options=(-o "UserKnownHostsFile=$work/known_hosts" -o StrictHostKeyChecking=accept-new -o BatchMode=yes
             -o IdentitiesOnly=yes -o ConnectTimeout=30 -o ServerAliveInterval=15 -o ServerAliveCountMax=4
             -i "$work/client_key" -P "$port")

now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }
mibs() { awk -v ns="$1" -v mib="$mib" 'BEGIN { printf "%.0f", mib / (ns / 1e9) }'; }

cli_run() {
    HOME=$work/home "$cli" --opt 31="$work/client_key" --hostkey=yes "$url" "$@" > "$work/cli.log" 2>&1 ||
        { cat "$work/cli.log" >&2; exit 1; }
}

# Each timed step starts after a sync, so that the writeback of the file made above or of the step before does not
# fall into it; each figure is the best of three rounds, engine-cli and sftp taking turns at going first.
sftp_batch() {
    echo "$1" > "$work/step.batch"
    shift
    sftp -q "${ssh_options[@]}" "$@" -b "$work/step.batch" "$user@127.0.0.1" > /dev/null
}
# step NAME: one timed transfer, its copy checked and removed; the best time goes to the variable NAME.
step() {
    local copy=$work/served/copy
    case $1 in *_down) copy=$work/out/copy ;; esac
    sync
    # Read once, so that no client meets the file on the disk.
    cat "$work/served/file" > /dev/null
    local start=$(now)
    case $1 in
    cli_down) cli_run get "$work/served/file" "$copy" ;;
    sftp_down) sftp_batch "get $work/served/file $copy" ;;
    gcm_down) sftp_batch "get $work/served/file $copy" -c aes128-gcm@openssh.com ;;
    cli_up) cli_run put "$work/served/file" "$copy" ;;
    sftp_up) sftp_batch "put $work/served/file $copy" ;;
    gcm_up) sftp_batch "put $work/served/file $copy" -c aes128-gcm@openssh.com ;;
    esac
    local ns=$(( $(now) - start ))
    cmp -s "$work/served/file" "$copy" || { echo "engine_sftp: $1 copy differs" >&2; exit 1; }
    rm -f "$copy"
    printf -v "$1" '%s' "$(bench_best "${!1}" "$ns")"
    last=$ns
}
cli_down=0 sftp_down=0 gcm_down=0 cli_up=0 sftp_up=0 gcm_up=0
# The helper offers AES-GCM first; sftp's own default is ChaCha20-Poly1305. The same cipher, for a like pair.
for run in $(seq "$runs"); do
    if [ $(( run % 2 )) = 1 ]; then order="cli sftp gcm"; else order="gcm sftp cli"; fi
    for way in down up; do
        line="$way run $run:"
        for client in $order; do
            step "${client}_$way"
            line="$line $client $(seconds "$last") s"
        done
        echo "$line"
    done
done

ratio() { awk -v cli="$1" -v sftp="$2" 'BEGIN { printf "%.2f", sftp / cli }'; }
echo "best of $runs, download $mib MiB: engine-cli $(seconds "$cli_down") s ($(mibs "$cli_down") MiB/s)," \
     "sftp -b $(seconds "$sftp_down") s ($(mibs "$sftp_down") MiB/s), ratio $(ratio "$cli_down" "$sftp_down");" \
     "sftp -b -c aes128-gcm $(seconds "$gcm_down") s, ratio $(ratio "$cli_down" "$gcm_down")"
echo "best of $runs, upload $mib MiB: engine-cli $(seconds "$cli_up") s ($(mibs "$cli_up") MiB/s)," \
     "sftp -b $(seconds "$sftp_up") s ($(mibs "$sftp_up") MiB/s), ratio $(ratio "$cli_up" "$sftp_up");" \
     "sftp -b -c aes128-gcm $(seconds "$gcm_up") s, ratio $(ratio "$cli_up" "$gcm_up")"
bench_machine_report
echo "table: SFTP down $(ratio "$cli_down" "$sftp_down") (aes128-gcm $(ratio "$cli_down" "$gcm_down")), up" \
     "$(ratio "$cli_up" "$sftp_up") (aes128-gcm $(ratio "$cli_up" "$gcm_up"))"
