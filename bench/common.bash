# The start every benchmark script shares; sourced right after `set -euo pipefail`:
#   bench_start NAME [preset]   moves to the top of the tree and sets preset, bin (build/bin, build-sanitize/bin
#                               for "sanitize") and work, a scratch folder removed at exit (after the script's
#                               own bench_cleanup, when it defines one: servers it started, say)
#   bench_need PATH...          stops with "NAME: PATH is not built" unless each is an executable
#   bench_best BEST TIME        the smaller of two times (whole or decimal); a BEST of "" or 0 is none yet
bench_start() {
    bench_name=$1
    preset=${2:-default}
    cd "$(dirname "${BASH_SOURCE[0]}")/.."
    bin=build/bin
    [ "$preset" = sanitize ] && bin=build-sanitize/bin
    work=$(mktemp -d)
    trap bench_exit EXIT
}

bench_exit() {
    if declare -F bench_cleanup > /dev/null; then bench_cleanup || true; fi
    rm -rf "$work"
}

bench_best() {
    awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || a == 0 || b < a) ? b : a }'
}

bench_need() {
    local p
    for p; do
        [ -x "$p" ] || { echo "$bench_name: $p is not built" >&2; exit 1; }
    done
}
