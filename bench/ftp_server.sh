#!/usr/bin/env bash
# Embedded FTP server against vsftpd, both on 127.0.0.1 in the same run: RETR and STOR of a 1 GiB file, LIST of a
# 100,000-entry directory, and 200 clients that log in at once. Each figure is taken in FTP_BENCH_RUNS runs
# (default 3); a run measures both servers FTP_BENCH_REPEAT times each (default 5), taking turns, and takes each
# server's best time and their ratio, vsftpd time / our time (1.00 or more: at least as fast as vsftpd), within
# the run, so that a load that changes between runs does not tilt it. A transfer of 1 GiB takes about half a
# second and is paced by the client (curl at full CPU), so single transfers swing by a fifth on either server; the
# best of a few is what each server can do. Before the first run the prepared files are synced and each transfer is
# done once on both servers unmeasured, so that the write-back of the prepared files does not slow whichever server
# comes first. RETR and STOR are measured twice: with curl, and with this script's own client on zero-copy calls
# (splice(2) to /dev/null for RETR, sendfile(2) for STOR), which does not limit the figure, so that it is the
# server's. Printed: the medians, each run's ratio, and for RETR and STOR the CPU seconds per GiB that each server
# spent (user and system, from /proc; vsftpd's session processes are counted once they have ended), which a busy
# machine changes much less than the clock.
#
#   bench/ftp_server.sh [preset]      (default: the build in build/bin; builds nothing)
#
# Needs curl and /usr/sbin/vsftpd; run as root (vsftpd's anonymous mode changes root and user), else skips.
# Smoke mode (BENCH_SMOKE=1): a file of 1 MiB, a directory of 100 entries, 20 clients, one run of one turn.
# row: RETR * (MiB/s) *
# row: STOR * (MiB/s) *
# row: RETR *, splice client (MiB/s) *
# row: STOR *, sendfile client (MiB/s) *
# row: LIST * entries *
# row: * clients log in at once *
# row: clients that did not get in within 30 s (worst run): ftpd 0, vsftpd 0
# row: RETR * CPU s per GiB *
# row: STOR * CPU s per GiB *
set -euo pipefail
. "$(dirname "$0")/common.bash" # bench_bin, bench_pick and bench_skip: this script keeps its own folder
bench_name=ftp_server
cd "$(dirname "$0")/.."
preset=${1:-default}
bindir=$(bench_bin "$preset")
ftpd=$bindir/ftpd-standalone
[ -x "$ftpd" ] || { echo "ftp_server.sh: $ftpd not found; build first (make build)"; exit 1; }
bench_need_cmd curl /usr/sbin/vsftpd
[ "$(id -u)" -eq 0 ] || bench_skip "vsftpd's anonymous mode needs root"
id ftp >/dev/null 2>&1 || bench_skip "the vsftpd package's user ftp is missing"
PY=/usr/bin/python3
RUNS=${FTP_BENCH_RUNS:-$(bench_pick 3 1)}
REPEAT=${FTP_BENCH_REPEAT:-$(bench_pick 5 1)}
MIB=$(bench_pick 1024 1)
ENTRIES=$(bench_pick 100000 100)
CLIENTS=$(bench_pick 200 20)
SIZE=$([ "$MIB" = 1024 ] && echo "1 GiB" || echo "$MIB MiB")

work=$(mktemp -d /tmp/ftp-bench-XXXXXX)
ours_pid=""
vsftpd_pid=""
bench_cleanup() { bench_stop $ours_pid $vsftpd_pid; }

# One tree for both servers: vsftpd's anonymous root must not be writable, uploads go to up/.
tree=$work/tree
mkdir -p "$tree/up" "$tree/dir100k" "$work/empty" "$work/client"
chmod 755 "$work" "$tree" "$tree/dir100k" "$work/empty"
chmod 777 "$tree/up"
echo "preparing a $SIZE file and a directory of $ENTRIES entries in $work ..."
dd if=/dev/urandom of="$tree/big.bin" bs=1M count="$MIB" status=none
chmod 644 "$tree/big.bin"
cp "$tree/big.bin" "$work/client/upload.bin"
"$PY" - "$tree/dir100k" "$ENTRIES" <<'PYEOF'
import os, sys
d = sys.argv[1]
for i in range(int(sys.argv[2])):
    with open(os.path.join(d, "entry-%06d.txt" % i), "w") as f:
        f.write("x" * (i % 97))
PYEOF

# The zero-copy client: logs in anonymously, one passive transfer in binary mode, waits for the 226 reply. A
# download ends with the size the 150 reply gave or with the end of the connection.
cat >"$work/client.py" <<'PYEOF'
import os, re, socket, struct, sys
kind, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
control = socket.create_connection(("127.0.0.1", port), 30)
lines = control.makefile("rb")
def reply():
    line = lines.readline()
    while len(line) >= 4 and line[3:4] == b"-":
        line = lines.readline()
    return line.decode("latin-1").strip()
def command(text, expected):
    control.sendall(text.encode() + b"\r\n")
    r = reply()
    if not r.startswith(expected):
        sys.exit("%s: %s" % (text, r))
    return r
if not reply().startswith("220"):
    sys.exit("no greeting")
command("USER anonymous", "331")
command("PASS bench@example.com", "230")
command("TYPE I", "200")
fields = re.search(r"\((\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\)", command("PASV", "227")).groups()
data = socket.create_connection(("127.0.0.1", int(fields[4]) * 256 + int(fields[5])), 30)
data.settimeout(None)  # splice and sendfile need a blocking socket
# The system's own limits on the blocking socket, which splice and sendfile keep: 60 s without a byte ends them.
limit = struct.pack("ll", 60, 0)
data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, limit)
data.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, limit)
if kind == "retr":
    r = command("RETR " + path, "150")
    size = re.search(r"Sending file,(\d+)|\((\d+) bytes\)", r)
    size = int(size.group(1) or size.group(2)) if size else -1
    sink = os.open("/dev/null", os.O_WRONLY)
    pipe_out, pipe_in = os.pipe()
    total = 0
    while total != size:
        try:
            n = os.splice(data.fileno(), pipe_in, 1 << 20)
        except BlockingIOError:
            sys.exit("RETR: no byte came for 60 s after %d of %d bytes" % (total, size))
        if n == 0:
            break
        total += n
        while n:
            n -= os.splice(pipe_out, sink, n)
    if size >= 0 and total != size:
        sys.exit("RETR: %d of %d bytes" % (total, size))
else:
    command("STOR " + path, "150")
    with open(sys.argv[4], "rb") as source:
        try:
            data.sendfile(source)
        except (BlockingIOError, socket.timeout):
            sys.exit("STOR: the server took no byte for 60 s")
    data.shutdown(socket.SHUT_WR)
data.close()
r = reply()
if not r.startswith("226"):
    sys.exit("after the data: " + r)
PYEOF

# Our server.
bench_daemon "$ftpd" --root "$tree" >"$work/ours.out" 2>&1 &
ours_pid=$!
bench_wait_for "the port line of ftpd-standalone" 30 "$ours_pid" bench_has_line "$work/ours.out" '^port=' ||
    { cat "$work/ours.out" >&2; exit 1; }
ours_port=$(sed -n 's/^port=//p' "$work/ours.out" | head -1)

# vsftpd, anonymous only, on 127.0.0.1 with a private configuration.
# Port 0: vsftpd takes one the system picks, read back from its listening socket.
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=0
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_upload_enable=YES
anon_root=$tree
anon_umask=022
pasv_enable=YES
connect_from_port_20=NO
xferlog_enable=NO
dirmessage_enable=NO
use_localtime=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
max_clients=0
max_per_ip=0
secure_chroot_dir=$work/empty
ftp_username=ftp
nopriv_user=ftp
vsftpd_log_file=/dev/null
CONF
bench_server vsftpd "$work/vsftpd.out" /usr/sbin/vsftpd "$work/vsftpd.conf"
vsftpd_pid=$server_pid vs_port=$server_port

# Seconds for one command, from the clock before and after it.
timed() {
    local start end
    start=$(date +%s.%N)
    "$@" || { echo "ftp_server.sh: failed: $*" >&2; return 1; }
    end=$(date +%s.%N)
    "$PY" -c "print('%.4f' % ($end - $start))"
}
# CPU ms (user and system) of a server so far: the process and its ended, reaped children (vsftpd's session
# processes are waited for first).
cpu_ms() {
    bench_wait_for "the end of the session processes of server $1" 10 - eval "! pgrep -P $1 >/dev/null" ||
        echo "ftp_server.sh: the CPU figure leaves their time out" >&2
    awk -v hz="$(getconf CLK_TCK)" '{printf "%d", ($14 + $15 + $16 + $17) * 1000 / hz}' "/proc/$1/stat"
}
# Runs "$@ <port>" against both servers RUNS times, each time REPEAT times per server in turns; each line of the
# result: our best seconds, vsftpd's best seconds, our CPU ms per transfer, vsftpd's CPU ms per transfer.
one() {
    local port=$1 pid=$2 c0 t c
    shift 2
    c0=$(cpu_ms "$pid")
    t=$(timed "$@" "$port") || return 1
    c=$(($(cpu_ms "$pid") - c0))
    echo "$t $c"
}
both() {
    local r i o v
    for r in $(seq "$RUNS"); do
        o=()
        v=()
        for i in $(seq "$REPEAT"); do
            if [ $(((r + i) % 2)) -eq 0 ]; then
                o+=("$(one "$ours_port" "$ours_pid" "$@")") || return 1
                v+=("$(one "$vs_port" "$vsftpd_pid" "$@")") || return 1
            else
                v+=("$(one "$vs_port" "$vsftpd_pid" "$@")") || return 1
                o+=("$(one "$ours_port" "$ours_pid" "$@")") || return 1
            fi
        done
        "$PY" -c '
import sys
n = int(sys.argv[1])
o = [[float(x) for x in p.split()] for p in sys.argv[2:2 + n]]
v = [[float(x) for x in p.split()] for p in sys.argv[2 + n:]]
print(min(t for t, _ in o), min(t for t, _ in v), sum(c for _, c in o) / n, sum(c for _, c in v) / n)
' "$REPEAT" "${o[@]}" "${v[@]}"
    done
}

curl_opts=(-sS --fail --max-time 300 --disable-epsv -u anonymous:bench@example.com)
retr() { curl "${curl_opts[@]}" "ftp://127.0.0.1:$1/big.bin" -o /dev/null; }
stor() {
    curl "${curl_opts[@]}" -T "$work/client/upload.bin" "ftp://127.0.0.1:$1/up/upload-$1.bin"
    rm -f "$tree/up/upload-$1.bin"
}
retr_fast() { "$PY" "$work/client.py" retr "$1" big.bin; }
stor_fast() {
    "$PY" "$work/client.py" stor "$1" "up/fast-$1.bin" "$work/client/upload.bin"
    rm -f "$tree/up/fast-$1.bin"
}
list() {
    local n
    n=$(curl "${curl_opts[@]}" "ftp://127.0.0.1:$1/dir100k/" | wc -l)
    [ "$n" -ge "$ENTRIES" ] || { echo "LIST gave $n lines" >&2; return 1; }
}
# Prints "<seconds until every client was logged in> <clients that failed>"; a client gives up after 30 s.
logins() {
    "$PY" - "$1" "$CLIENTS" <<'PYEOF'
import socket, sys, threading, time
port, count = int(sys.argv[1]), int(sys.argv[2])
barrier = threading.Barrier(count + 1)
failures = []
def reply(f):
    line = f.readline()
    while len(line) >= 4 and line[3:4] == b"-":
        line = f.readline()
    return line
def one():
    try:
        barrier.wait()
        s = socket.create_connection(("127.0.0.1", port), 30)
        f = s.makefile("rb")
        assert reply(f).startswith(b"220")
        s.sendall(b"USER anonymous\r\n")
        assert reply(f).startswith(b"331")
        s.sendall(b"PASS bench@example.com\r\n")
        assert reply(f).startswith(b"230")
        s.sendall(b"QUIT\r\n")
        reply(f)
        s.close()
    except Exception as e:
        failures.append(repr(e))
threads = [threading.Thread(target=one) for _ in range(count)]
for t in threads: t.start()
barrier.wait()
start = time.monotonic()
for t in threads: t.join()
print("%.4f %d" % (time.monotonic() - start, len(failures)))
PYEOF
}
both_logins() {
    local r o v
    for r in $(seq "$RUNS"); do
        o=$(logins "$ours_port")
        v=$(logins "$vs_port")
        echo "$o $v"
    done
}

sync
for port in "$ours_port" "$vs_port"; do
    retr "$port" && stor "$port" && retr_fast "$port" && stor_fast "$port" && list "$port" || { echo "ftp_server.sh: warm-up failed on port $port" >&2; exit 1; }
done
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
retr_rows=$(both retr)
stor_rows=$(both stor)
retr_fast_rows=$(both retr_fast)
stor_fast_rows=$(both stor_fast)
list_rows=$(both list)
login_rows=$(both_logins)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "each run: the best of $REPEAT turns per server (logins: one turn)"
"$PY" - "$RUNS" "$retr_rows" "$stor_rows" "$list_rows" "$login_rows" "$retr_fast_rows" "$stor_fast_rows" \
    "$MIB" "$SIZE" "$ENTRIES" "$CLIENTS" <<'PYEOF'
import statistics, sys
runs = int(sys.argv[1])
mib, size, entries, clients = int(sys.argv[8]), sys.argv[9], int(sys.argv[10]), int(sys.argv[11])
med = statistics.median
def parse(text):
    return [[float(x) for x in line.split()] for line in text.strip().splitlines()]
print("\n%-42s %12s %12s %8s  %s" % ("figure (median of %d runs)" % runs, "ftpd", "vsftpd", "ratio", "ratio of each run"))
cpu_lines = []
for name, text, amount in (("RETR %s (MiB/s)" % size, sys.argv[2], mib), ("STOR %s (MiB/s)" % size, sys.argv[3], mib),
                           ("RETR %s, splice client (MiB/s)" % size, sys.argv[6], mib),
                           ("STOR %s, sendfile client (MiB/s)" % size, sys.argv[7], mib),
                           ("LIST {:,} entries".format(entries), sys.argv[4], None)):
    rows = parse(text)
    ratios = [v / o for o, v, *_ in rows]
    o, v = med([r[0] for r in rows]), med([r[1] for r in rows])
    each = " ".join("%.2f" % x for x in ratios)
    if amount:
        print("%-42s %12.0f %12.0f %8.2f  %s" % (name, amount / o, amount / v, med(ratios), each))
        cpu = [(r[2], r[3]) for r in rows]
        # A transfer too short for a clock tick of CPU (the smoke mode's) has no ratio.
        cpu_ratios = [c[1] / c[0] for c in cpu if c[0]]
        per_gib = 1024.0 / amount / 1000
        cpu_lines.append("%-42s %12.2f %12.2f %8.2f  %s" % (name.split(" (")[0] + " CPU s per GiB",
                         med(c[0] for c in cpu) * per_gib, med(c[1] for c in cpu) * per_gib,
                         med(cpu_ratios) if cpu_ratios else float("nan"), " ".join("%.2f" % x for x in cpu_ratios)))
    else:
        print("%-42s %10.3f s %10.3f s %8.2f  %s" % (name, o, v, med(ratios), each))
rows = parse(sys.argv[5])
ratios = [r[2] / r[0] for r in rows]
print("%-42s %10.3f s %10.3f s %8.2f  %s" % ("%d clients log in at once" % clients, med(r[0] for r in rows), med(r[2] for r in rows),
                                            med(ratios), " ".join("%.2f" % x for x in ratios)))
print("  clients that did not get in within 30 s (worst run): ftpd %d, vsftpd %d" %
      (max(r[1] for r in rows), max(r[3] for r in rows)))
for l in cpu_lines:
    print(l)
print("(ratio = vsftpd time / ftpd time; for CPU, vsftpd CPU / ftpd CPU: 1.00 or more, ftpd spends less)")
PYEOF
