# The start every benchmark script shares; sourced right after `set -euo pipefail`:
#   bench_start NAME [preset]   moves to the top of the tree and sets preset, bin (bench_bin) and work, a scratch
#                               folder removed at exit (after the script's own bench_cleanup, when it defines one:
#                               servers it started, say)
#   bench_bin [preset]          prints the folder of the built programs: $BENCH_BIN when set (the smoke tests set
#                               it to their build's), else build/bin, build-sanitize/bin for "sanitize"
#   bench_need PATH...          stops with "NAME: PATH is not built" unless each is an executable
#   bench_need_cmd CMD...       skips (bench_skip) unless each command is installed
#   bench_skip REASON           prints "NAME: skipped: REASON" and exits 77, as the end-to-end tests do when root or
#                               a package is missing; bench/run-all goes on with the next benchmark
#   bench_best BEST TIME        the smaller of two times (whole or decimal); a BEST of "" or 0 is none yet
#   bench_pick FULL SMOKE       prints SMOKE in smoke mode, else FULL (sizes and rounds: FILES=${FILES:-$(bench_pick
#                               100000 500)})
#
# Smoke mode: with BENCH_SMOKE=1 in the environment a benchmark runs tiny sizes and one round, judges no figure
# and prints every row of its full run. `make test` runs each bench/*.sh so (CTest label bench_smoke, through
# bench/run-smoke), and checks that it exits 0 (77: skipped) and prints every row it names. A script names its
# rows in comment lines of its own, one per row:
#   # row: ratio message log / plain
# A row is found when a line of standard output, leading blanks aside, starts with its text; a "*" in the text
# stands for any characters ("# row: best of *, * MiB download:"). Name the lines that carry the figures, so that
# a benchmark that stops half-way, or loses a figure, fails its smoke test.
bench_smoke=${BENCH_SMOKE:-0}
[ "$bench_smoke" = 1 ] || bench_smoke=0

bench_start() {
    bench_name=$1
    preset=${2:-default}
    cd "$(dirname "${BASH_SOURCE[0]}")/.."
    bin=$(bench_bin "$preset")
    work=$(mktemp -d)
    trap bench_exit EXIT
}

bench_bin() {
    if [ -n "${BENCH_BIN:-}" ]; then
        echo "$BENCH_BIN"
    elif [ "${1:-default}" = sanitize ]; then
        echo "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build-sanitize/bin"
    else
        echo "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/bin"
    fi
}

bench_exit() {
    if declare -F bench_cleanup > /dev/null; then bench_cleanup || true; fi
    rm -rf "$work"
}

bench_best() {
    awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || a == 0 || b < a) ? b : a }'
}

bench_pick() {
    if [ "$bench_smoke" = 1 ]; then echo "$2"; else echo "$1"; fi
}

bench_skip() {
    echo "${bench_name:-$(basename "$0" .sh)}: skipped: $*" >&2
    exit 77
}

# True when BIN was built with AddressSanitizer, which valgrind cannot run.
bench_sanitized() {
    ldd "$1" 2> /dev/null | grep -q libasan
}

bench_need() {
    local p
    for p; do
        [ -x "$p" ] || { echo "${bench_name:-$(basename "$0" .sh)}: $p is not built" >&2; exit 1; }
    done
}

bench_need_cmd() {
    local c
    for c; do
        command -v "$c" > /dev/null || [ -x "$c" ] || bench_skip "$c is not installed (scripts/install-deps)"
    done
}

# The machine's load while figures are taken, for the benchmarks that print it with them:
#   bench_machine_start         notes the time the processors spent so far, and the time the host took away (steal)
#   bench_machine_report        prints "machine: load averages ..., steal N % of processor time over the run"
bench_machine_start() {
    bench_machine_cpu=$(awk '/^cpu / { print $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9, $9; exit }' /proc/stat)
}

bench_machine_report() {
    local now
    now=$(awk '/^cpu / { print $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9, $9; exit }' /proc/stat)
    awk -v before="$bench_machine_cpu" -v now="$now" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
        split(before, b, " "); split(now, n, " ")
        total = n[1] - b[1]
        printf "machine: load averages %s, steal %.1f %% of processor time over the run\n", load,
            (total > 0 ? 100 * (n[2] - b[2]) / total : 0) }'
}
