#!/usr/bin/env bash
# A folder of many small files through the real cargohold window with the queue in view: 1,000 files of 0 to
# 50 KB in 10 folders, 3 transfers, against a private vsftpd (anonymous, on 127.0.0.1) and, as root, OpenSSH's
# sshd with a user of its own through the SFTP helper. Each case is timed with the queue shown and with it hidden
# (the toolbar's button), from the Alt+Down that starts it to the last file in place, and against lftp's mirror
# on one connection in the same run (download "mirror", upload "mirror -R"): ftp download, ftp upload, sftp
# download. Every copy is compared with the files sent. Each figure is the best of ROUNDS rounds; the client's
# processor time in that round follows it. Goals: queue shown / lftp at most 1.5, queue shown / hidden at most
# 1.1; each line says whether they were met. The machine's load and the processor time the host took away
# (steal) over the run are printed with the figures.
#   bench/client_queue_window.sh [preset]    FILES=N (default 1000), ROUNDS=N (default 3), PROFILE=DIR keeps a
#                                            perf record of each window run there, SHOTS=DIR screenshots
#                                            of each window run, CASES=ftp-download,... only those cases
# BENCH_SMOKE=1: 20 files, one round, every row printed, no goal judged. Without root the SFTP row says
# "skipped".
# row: == * files of * in * folders, * transfers, best of * rounds
# row: ftp download: queue shown *, queue hidden *, lftp mirror *
# row: ftp upload: queue shown *, queue hidden *, lftp mirror *
# row: sftp download: *
# row: machine: load averages *
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start client_queue_window "${1:-}"
bench_need "$bin/cargohold"
bench_need_cmd lftp Xvfb openbox xdotool xprop xwininfo wmctrl import /usr/sbin/vsftpd
files=${FILES:-$(bench_pick 1000 20)}
rounds=${ROUNDS:-$(bench_pick 3 1)}
work=$(cd "$work" && pwd)
chmod 755 "$work"

bench_machine_start
/usr/bin/python3 bench/client_queue_window.py "$bin/cargohold" "$(cd "$bin" && pwd)/zuzozi" "$work" "$files" "$rounds" \
    "${PROFILE:-}" > "$work/figures"

echo "== $files files of 0-50 KB in 10 folders, 3 transfers, best of $rounds rounds; seconds (client processor seconds)"
while read -r name rest; do
    label=${name/-/ }
    if [ "$rest" = skipped ]; then
        echo "$label: skipped (sshd's user needs root)"
        continue
    fi
    read -r _ shown _ hidden _ lftp _ cpu_shown _ cpu_hidden <<< "$rest"
    read -r by_lftp by_hidden verdict < <(awk -v s="$shown" -v h="$hidden" -v l="$lftp" 'BEGIN {
        a = l > 0 ? s / l : 0; b = h > 0 ? s / h : 0
        printf "%.2f %.2f %s\n", a, b, (a <= 1.5 && b <= 1.1) ? "met" : "missed" }')
    [ "$bench_smoke" = 1 ] && verdict="not judged"
    echo "$label: queue shown $shown ($cpu_shown), queue hidden $hidden ($cpu_hidden), lftp mirror $lftp;" \
        "shown/lftp $by_lftp (goal 1.5), shown/hidden $by_hidden (goal 1.1): $verdict"
done < "$work/figures"
bench_machine_report
