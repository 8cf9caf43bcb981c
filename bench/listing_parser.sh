#!/usr/bin/env bash
# Listing parser throughput: 1,000,000 Unix lines, 1,000,000 MLSD lines and 200,000 DOS lines through
# parse-listing's timed parse (bytes fed in 4096-byte chunks, then BuildListing), as one listing and as
# listings of 10,000 lines; then instructions per line of the same parse under callgrind, as listings of 10,000
# lines (CALLGRIND_LINES=N limits that to the first N lines of each input, for a quicker look). The Unix input
# runs twice: as the client reads it, and as "unix-r" with the direct ls -l read off (--readers-only).
#   bench/listing_parser.sh [preset]     runs against build/bin (build-sanitize/bin for "sanitize")
# Smoke mode (BENCH_SMOKE=1): inputs of 2,000 lines (DOS 400), one parse each, instructions over 200 lines.
# row: unix   one listing *
# row: unix   listings of 10000 lines *
# row: unix-r one listing *
# row: unix-r listings of 10000 lines *
# row: mlsd   one listing *
# row: mlsd   listings of 10000 lines *
# row: dos    one listing *
# row: dos    listings of 10000 lines *
# row: unix   callgrind: * instructions per line
# row: unix-r callgrind: * instructions per line
# row: mlsd   callgrind: * instructions per line
# row: dos    callgrind: * instructions per line
set -euo pipefail
. "$(dirname "$0")/common.bash"
bench_start listing_parser "${1:-}"
driver="$bin/parse-listing"
bench_need "$driver"
callgrind_lines="${CALLGRIND_LINES:-$(bench_pick 0 200)}"
lines_unix=$(bench_pick 1000000 2000)
lines_dos=$(bench_pick 200000 400)
parses=$(bench_pick 3 1)
# The instruction rows need valgrind; without it the full run prints none, the smoke test skips.
command -v valgrind > /dev/null || [ "$bench_smoke" = 0 ] || bench_skip "valgrind is not installed (scripts/install-deps)"
! bench_sanitized "$driver" || [ "$bench_smoke" = 0 ] || bench_skip "valgrind cannot run a sanitizer build"


# Deterministic inputs: mixed sizes, owners, names, and dates both within the last months and in older years.
/usr/bin/python3 - "$work" "$lines_unix" "$lines_dos" <<'PY'
import random, sys, time
out, lines_unix, lines_dos = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(12)
months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
with open(out + "/unix.txt", "w", newline="") as f:
    for i in range(lines_unix):
        kind = rnd.random()
        perm = "drwxr-xr-x" if kind < 0.1 else ("lrwxrwxrwx" if kind < 0.12 else "-rw-r--r--")
        when = ("%5d" % rnd.randint(1995, 2023)) if i % 3 == 0 else "%02d:%02d" % (rnd.randint(0, 23), rnd.randint(0, 59))
        name = "file_%07d.txt" % i + (" -> target_%d" % i if perm[0] == "l" else "")
        f.write("%s %3d %-8s %-8s %10d %s %2d %s %s\r\n" % (perm, rnd.randint(1, 40), "user%d" % (i % 50),
                "group%d" % (i % 7), rnd.randint(0, 10**9), rnd.choice(months), rnd.randint(1, 28), when, name))
with open(out + "/mlsd.txt", "w", newline="") as f:
    for i in range(lines_unix):
        t = time.gmtime(rnd.randint(946684800, 1700000000))
        kind = "dir" if rnd.random() < 0.1 else "file"
        size = "" if kind == "dir" else "size=%d;" % rnd.randint(0, 10**9)
        f.write("type=%s;%smodify=%s;perm=adfrw;UNIX.mode=0644;UNIX.uid=%d;UNIX.gid=%d; file_%07d.dat\r\n" % (
            kind, size, time.strftime("%Y%m%d%H%M%S", t), 1000 + i % 50, 100 + i % 7, i))
with open(out + "/dos.txt", "w", newline="") as f:
    for i in range(lines_dos):
        t = time.gmtime(rnd.randint(946684800, 1700000000))
        hour = t.tm_hour % 12 or 12
        size = "      <DIR>         " if rnd.random() < 0.1 else "%20s" % format(rnd.randint(0, 10**10), ",")
        f.write("%02d-%02d-%02d  %02d:%02d%s %s Document %06d.docx\r\n" % (
            t.tm_mon, t.tm_mday, t.tm_year % 100, hour, t.tm_min, "PM" if t.tm_hour >= 12 else "AM", size, i))
PY

today="2024-06-01"
echo "listing parser, $(nproc) cores, $(date -u +%Y-%m-%d)"
# "unix-r" is the Unix input with every line sent through the format readers, without the direct ls -l read.
for kind in unix unix-r mlsd dos; do
    input="$work/${kind%-r}.txt"
    extra=()
    [ "$kind" = unix-r ] && extra=(--readers-only)
    for per in 0 10000; do
        best=""
        # Best of three, since other work on the machine only ever slows a run down.
        for run in $(seq "$parses"); do
            r=$(TZ=Europe/Berlin "$driver" --bench "${extra[@]}" --listing-lines "$per" --today "$today" < "$input")
            lps=$(sed -n 's/.*lines_per_second=\([0-9]*\).*/\1/p' <<< "$r")
            if [ -z "$best" ] || [ "$lps" -gt "$best" ]; then best=$lps; line=$r; fi
        done
        shape=$([ "$per" = 0 ] && echo "one listing" || echo "listings of $per lines")
        printf '%-6s %-24s %12s lines/s   (%s)\n' "$kind" "$shape" "$best" "$line"
    done
done

if command -v valgrind > /dev/null; then
    for kind in unix unix-r mlsd dos; do
        input="$work/${kind%-r}.txt"
        extra=()
        [ "$kind" = unix-r ] && extra=(--readers-only)
        if [ "$callgrind_lines" -gt 0 ]; then
            head -n "$callgrind_lines" "$input" > "$work/$kind.cg.txt"
        else
            cp "$input" "$work/$kind.cg.txt"
        fi
        lines=$(wc -l < "$work/$kind.cg.txt")
        TZ=Europe/Berlin valgrind --tool=callgrind --callgrind-out-file="$work/$kind.callgrind" \
            --toggle-collect='RunParse*' "$driver" --bench "${extra[@]}" --listing-lines 10000 --today "$today" \
            < "$work/$kind.cg.txt" > /dev/null 2>&1
        total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p; s/^summary: *\([0-9]*\).*/\1/p' "$work/$kind.callgrind" | head -n 1)
        printf '%-6s callgrind: %d instructions per line (%s instructions, %d lines)\n' "$kind" \
            $((total / lines)) "$total" "$lines"
    done
else
    echo "valgrind is not installed: no instruction counts"
fi
