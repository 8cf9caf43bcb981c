#!/usr/bin/env bash
# Moves one 1 GiB file down and up over SFTP with engine-cli and the zuzozi helper, and with OpenSSH's
# "sftp -b" on the same sshd (127.0.0.1, a host key and client key of its own), checks every copy byte for byte
# and prints each time and the ratio sftp/engine-cli (above 1: engine-cli is faster), against sftp's default
# cipher and against the AES-GCM the helper offers first. Usage: engine_sftp.sh
# [default|sanitize] [MiB]
set -euo pipefail

preset=${1:-default}
mib=${2:-1024}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
[ "$preset" = sanitize ] && build=$root/build-sanitize
cli=$build/bin/engine-cli
[ -x "$cli" ] && [ -x "$build/bin/zuzozi" ] || { echo "engine_sftp: engine-cli or zuzozi missing; build first" >&2; exit 1; }
[ -x /usr/sbin/sshd ] || { echo "engine_sftp: /usr/sbin/sshd is missing" >&2; exit 1; }

work=$(mktemp -d /tmp/engine-sftp-bench-XXXXXX)
chmod 755 "$work"
sshd_pid=
cleanup() {
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2> /dev/null && wait "$sshd_pid" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/sshd_config" << EOF
Port $port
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
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2> "$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
    sleep 0.05
done

mkdir "$work/served" "$work/out" "$work/home"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$work/served/file"
user=$(id -un)
url="sftp://$user@127.0.0.1:$port"
ssh_options=(-o "UserKnownHostsFile=$work/known_hosts" -o StrictHostKeyChecking=accept-new -o BatchMode=yes
             -o IdentitiesOnly=yes -i "$work/client_key" -P "$port")

now() { date +%s%N; }
seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }
mibs() { awk -v ns="$1" -v mib="$mib" 'BEGIN { printf "%.0f", mib / (ns / 1e9) }'; }

cli_run() {
    HOME=$work/home "$cli" --opt 31="$work/client_key" --hostkey=yes "$url" "$@" > "$work/cli.log" 2>&1 ||
        { cat "$work/cli.log" >&2; exit 1; }
}

# Down
start=$(now)
cli_run get "$work/served/file" "$work/out/cli-down"
cli_down=$(( $(now) - start ))
cmp -s "$work/served/file" "$work/out/cli-down" || { echo "engine-cli download differs" >&2; exit 1; }
rm -f "$work/out/cli-down"

echo "get $work/served/file $work/out/sftp-down" > "$work/down.batch"
start=$(now)
sftp -q "${ssh_options[@]}" -b "$work/down.batch" "$user@127.0.0.1" > /dev/null
sftp_down=$(( $(now) - start ))
cmp -s "$work/served/file" "$work/out/sftp-down" || { echo "sftp download differs" >&2; exit 1; }
# The helper offers AES-GCM first; sftp's own default is ChaCha20-Poly1305. The same cipher, for a like pair.
echo "get $work/served/file $work/out/sftp-gcm" > "$work/gcm.batch"
start=$(now)
sftp -q "${ssh_options[@]}" -c aes128-gcm@openssh.com -b "$work/gcm.batch" "$user@127.0.0.1" > /dev/null
gcm_down=$(( $(now) - start ))
cmp -s "$work/served/file" "$work/out/sftp-gcm" || { echo "sftp download differs" >&2; exit 1; }
rm -f "$work/out/sftp-gcm"

# Up
start=$(now)
cli_run put "$work/out/sftp-down" "$work/served/cli-up"
cli_up=$(( $(now) - start ))
cmp -s "$work/served/file" "$work/served/cli-up" || { echo "engine-cli upload differs" >&2; exit 1; }
rm -f "$work/served/cli-up"

echo "put $work/out/sftp-down $work/served/sftp-up" > "$work/up.batch"
start=$(now)
sftp -q "${ssh_options[@]}" -b "$work/up.batch" "$user@127.0.0.1" > /dev/null
sftp_up=$(( $(now) - start ))
cmp -s "$work/served/file" "$work/served/sftp-up" || { echo "sftp upload differs" >&2; exit 1; }
echo "put $work/out/sftp-down $work/served/sftp-gcm" > "$work/gcm.batch"
start=$(now)
sftp -q "${ssh_options[@]}" -c aes128-gcm@openssh.com -b "$work/gcm.batch" "$user@127.0.0.1" > /dev/null
gcm_up=$(( $(now) - start ))
cmp -s "$work/served/file" "$work/served/sftp-gcm" || { echo "sftp upload differs" >&2; exit 1; }

ratio() { awk -v cli="$1" -v sftp="$2" 'BEGIN { printf "%.2f", sftp / cli }'; }
echo "download $mib MiB: engine-cli $(seconds "$cli_down") s ($(mibs "$cli_down") MiB/s)," \
     "sftp -b $(seconds "$sftp_down") s ($(mibs "$sftp_down") MiB/s), ratio $(ratio "$cli_down" "$sftp_down");" \
     "sftp -b -c aes128-gcm $(seconds "$gcm_down") s, ratio $(ratio "$cli_down" "$gcm_down")"
echo "upload $mib MiB: engine-cli $(seconds "$cli_up") s ($(mibs "$cli_up") MiB/s)," \
     "sftp -b $(seconds "$sftp_up") s ($(mibs "$sftp_up") MiB/s), ratio $(ratio "$cli_up" "$sftp_up");" \
     "sftp -b -c aes128-gcm $(seconds "$gcm_up") s, ratio $(ratio "$cli_up" "$gcm_up")"
