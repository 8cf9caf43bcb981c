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
#   bench_stop PID...           ends those processes: TERM, then KILL for what is still there after 5 s (said so)
#   bench_wait_for WHAT SECONDS PID COMMAND...
#                               runs COMMAND every 50 ms until it succeeds; else prints "NAME: WHAT did not come
#                               within SECONDS s" (or "... process PID ended first", when PID is not "-" and that
#                               process is gone) and returns 1
#   bench_has_line FILE REGEX   true when a line of FILE matches REGEX (for bench_wait_for)
#   bench_tree PID...           sets bench_tree_pids to those processes and their descendants still running
#   bench_listen_port PID       prints the TCP port on which process PID listens (the first), false while none:
#                               a server given port 0 picks its own, which no other program can take meanwhile
#                               (port=$(bench_wait_for "vsftpd's listening port" 30 "$pid" bench_listen_port "$pid"))
#   bench_daemon CMD ARG...     runs a server the script starts in the background (bench_daemon vsftpd CONF &): it
#                               gets KILL should the script itself be killed, which no trap sees
#   bench_server NAME LOG CMD ARG...
#                               starts a server given port 0 with bench_daemon, its output in LOG, and waits for it
#                               to listen: sets server_pid and server_port; stops with LOG when it does not listen
#                               within 30 s
#   bench_figures VAR... -- CMD ARG...
#                               runs CMD (a function of the script, say) and reads the line it prints into the VARs;
#                               stops with "NAME: CMD ARG... gave no figures" when it fails or prints nothing
#   bench_curl ARG...           curl with limits: 30 s to connect, and an end with curl's message when nothing
#                               moved for 60 s (the options: bench_curl_limits, for curl run by another program)
#
# Everything a benchmark starts ends with it, however it ends: sourcing this file exports BENCH_OWNER, which every
# program the script starts inherits, and sets the EXIT trap. At the end (a failure, exit, TERM, HUP or INT) the
# trap runs the script's own bench_cleanup, when it defines one, then ends every process still running that
# carries the script's BENCH_OWNER (servers, their session processes, a client that was still running), or that
# is still in the script's process group when the script leads one; then the scratch folder goes. A script
# defines bench_cleanup for its servers rather than a trap of its own. TERM and HUP are left to bash, which runs
# the EXIT trap at once (a trap of their own would wait for the program running in the foreground to end first);
# an INT sent to the script alone ends it once that program has ended.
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
work=

# The mark of this run's processes: unique on the machine, inherited through every exec that keeps the
# environment.
BENCH_OWNER=$$.${EPOCHREALTIME/[.,]/}
export BENCH_OWNER
trap bench_exit EXIT
trap 'exit 130' INT

# The top of the tree, found once: a script may change its folder (bench/run-all runs them from bench/).
bench_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_start() {
    bench_name=$1
    preset=${2:-default}
    cd "$bench_top"
    bin=$(bench_bin "$preset")
    work=$(mktemp -d)
}

bench_bin() {
    if [ -n "${BENCH_BIN:-}" ]; then
        echo "$BENCH_BIN"
    elif [ "${1:-default}" = sanitize ]; then
        echo "$bench_top/build-sanitize/bin"
    else
        echo "$bench_top/build/bin"
    fi
}

bench_exit() {
    local status=$?
    set +e
    if declare -F bench_cleanup > /dev/null; then bench_cleanup; fi
    bench_owned
    bench_stop "${bench_owned_pids[@]}"
    [ -z "$work" ] || rm -rf "$work"
    exit "$status"
}

# Sets bench_tree_pids to the given processes and their descendants that still run (zombies aside), the
# script itself left out.
bench_tree() {
    local -A parent=() in=()
    local f p stat rest grown=1
    for f in /proc/[0-9]*/stat; do
        read -r stat 2> /dev/null < "$f" || continue
        rest=${stat##*) }
        [ "${rest%% *}" = Z ] && continue
        rest=${rest#* }
        parent[${stat%% *}]=${rest%% *}
    done
    for p; do in[$p]=1; done
    while [ "$grown" = 1 ]; do
        grown=0
        for p in "${!parent[@]}"; do
            [ -z "${in[$p]:-}" ] && [ -n "${in[${parent[$p]}]:-}" ] && in[$p]=1 && grown=1
        done
    done
    bench_tree_pids=()
    for p in "${!in[@]}"; do
        [ "$p" != $$ ] && [ -n "${parent[$p]:-}" ] && bench_tree_pids+=("$p")
    done
    return 0
}

# Sets bench_owned_pids to the processes of this run still running: those that carry its BENCH_OWNER, and every
# descendant of those or of the script (a program may start its own with a cleared environment).
bench_owned() {
    local p roots=($$)
    # grep runs without the mark, so that it does not find itself.
    while read -r p; do
        p=${p#/proc/}
        roots+=("${p%/environ}")
    done < <(env -u BENCH_OWNER grep -lzxF "BENCH_OWNER=$BENCH_OWNER" /proc/[0-9]*/environ 2> /dev/null)
    bench_tree "${roots[@]}"
    bench_owned_pids=("${bench_tree_pids[@]}")
}

bench_alive() {
    local stat
    read -r stat 2> /dev/null < "/proc/$1/stat" || return 1
    stat=${stat##*) }
    [ "${stat%% *}" != Z ]
}

# Safe under set -e: a process already gone, or one that ends by the signal (wait gives 143), stops no script.
bench_stop() {
    [ $# -gt 0 ] || return 0
    local p left deadline names
    kill -TERM "$@" 2> /dev/null || true
    deadline=$(( ${EPOCHREALTIME/[.,]/} + 5000000 ))
    while :; do
        left=()
        for p; do bench_alive "$p" && left+=("$p"); done
        [ ${#left[@]} -gt 0 ] || break
        if [ "${EPOCHREALTIME/[.,]/}" -ge "$deadline" ]; then
            names=
            for p in "${left[@]}"; do names+=" $p $(cat "/proc/$p/comm" 2> /dev/null)"; done
            echo "${bench_name:-$(basename "$0" .sh)}: still running 5 s after TERM, killed:$names" >&2
            kill -KILL "${left[@]}" 2> /dev/null || true
            break
        fi
        sleep 0.05
    done
    # Reaps the script's own children among them, so that none stays a zombie.
    for p; do wait "$p" 2> /dev/null || true; done
    return 0
}

bench_wait_for() {
    local what=$1 seconds=$2 pid=$3 deadline
    shift 3
    deadline=$(( ${EPOCHREALTIME/[.,]/} + seconds * 1000000 ))
    until "$@"; do
        # A process that ended may have done what was waited for just before.
        if [ "$pid" != - ] && ! bench_alive "$pid"; then
            "$@" && return 0
            echo "${bench_name:-$(basename "$0" .sh)}: $what did not come: process $pid ended first" >&2
            return 1
        fi
        if [ "${EPOCHREALTIME/[.,]/}" -ge "$deadline" ]; then
            echo "${bench_name:-$(basename "$0" .sh)}: $what did not come within $seconds s" >&2
            return 1
        fi
        sleep 0.05
    done
}

bench_listen_port() {
    local fd link inodes=" "
    for fd in /proc/"$1"/fd/*; do
        link=$(readlink "$fd" 2> /dev/null) || continue
        [[ $link == socket:\[*\] ]] && inodes+="${link:8:-1} "
    done
    [ "$inodes" != " " ] || return 1
    # One pass of awk: the tables of a busy machine hold thousands of lines, which bash reads slowly.
    local hex
    hex=$(awk -v inodes="$inodes" '$4 == "0A" && index(inodes, " " $10 " ") { split($2, a, ":"); print a[2]; exit }' \
        /proc/"$1"/net/tcp /proc/"$1"/net/tcp6 2> /dev/null)
    [ -n "$hex" ] && echo $((16#$hex))
}

bench_daemon() {
    exec setpriv --pdeathsig KILL -- "$@"
}

bench_server() {
    local name=$1 log=$2
    shift 2
    bench_daemon "$@" > "$log" 2>&1 &
    server_pid=$!
    server_port=$(bench_wait_for "the listening port of $name" 30 "$server_pid" bench_listen_port "$server_pid") || {
        tail -20 "$log" >&2
        exit 1
    }
}

bench_figures() {
    local names=() out
    while [ "$1" != -- ]; do
        names+=("$1")
        shift
    done
    shift
    if ! out=$("$@") || [ -z "$out" ]; then
        echo "${bench_name:-$(basename "$0" .sh)}: $* gave no figures" >&2
        exit 1
    fi
    read -r "${names[@]}" <<< "$out"
}

bench_curl_limits=(--connect-timeout 30 --speed-limit 1 --speed-time 60)
bench_curl() {
    curl "${bench_curl_limits[@]}" "$@"
}

# True when a line of FILE matches the extended regular expression; builtins only, for waits that poll.
bench_has_line() {
    local line
    [ -r "$1" ] || return 1
    while IFS= read -r line || [ -n "$line" ]; do
        [[ $line =~ $2 ]] && return 0
    done < "$1"
    return 1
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
