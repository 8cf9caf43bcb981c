#!/usr/bin/env bash
# lanternd ends in order on SIGTERM and on SIGINT: with a session connected to the relay stand-in, the signal
# stops the control listener, the session and the network thread, and the process exits 0 within seconds (under
# the sanitizers, a use after free on the way out would turn the status non-zero).
# Usage: service_stop_test.sh LANTERND RELAY_STANDIN WS_INVOKE
set -euo pipefail
lanternd=$1
relay=$2
invoke=$3
tmp=$(mktemp -d)
relay_pid=
service_pid=
cleanup() {
    [ -n "$service_pid" ] && kill -KILL "$service_pid" 2>/dev/null || true
    [ -n "$relay_pid" ] && kill -TERM "$relay_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for f in "$tmp"/*/stdout.txt; do echo "--- $f"; tail -n 40 "$f"; done
    exit 1
}
# Waits up to $2 seconds (in tenths) for the text $1 in the file $3.
wait_text() {
    for _ in $(seq 1 $(($2 * 10))); do
        grep -qF "$1" "$3" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

"$relay" --port 0 >"$tmp/relay.txt" 2>&1 &
relay_pid=$!
wait_text ready 10 "$tmp/relay.txt" || fail "relay stand-in did not start"
relay_port=$(sed -n 's/^port=//p' "$tmp/relay.txt")

for sig in TERM INT; do
    dir="$tmp/$sig"
    mkdir -p "$dir"
    cp "$lanternd" "$dir/lanternd"
    printf '[set]\nserverport=127.0.0.1:0,\naccesskey=k\n' >"$dir/serverset.ini"
    (cd "$dir" && HOME="$dir" exec ./lanternd '{"cmdType":-1, "authKey":""}' >"$dir/stdout.txt" 2>&1) &
    service_pid=$!
    wait_text "serverstart success." 20 "$dir/stdout.txt" || fail "$sig: service did not start"
    port=$(sed -n 's/^Started on port .*:\([0-9]*\)$/\1/p' "$dir/stdout.txt")
    [ -n "$port" ] || fail "$sig: no control port"
    "$invoke" "ws://127.0.0.1:$port" --wait 15 --until '"param":"connected"' \
        "{\"cmdType\":10,\"authKey\":\"k\",\"identifier\":\"stop-$sig\",\"serverAddr\":\"127.0.0.1\",\"serverPort\":$relay_port,\"asDriver\":1}" \
        >"$dir/invoke.txt" 2>&1 || fail "$sig: session did not connect: $(cat "$dir/invoke.txt")"

    kill -"$sig" "$service_pid"
    status=
    for _ in $(seq 1 200); do
        if ! kill -0 "$service_pid" 2>/dev/null; then
            set +e
            wait "$service_pid"
            status=$?
            set -e
            break
        fi
        sleep 0.1
    done
    [ -n "$status" ] || fail "$sig: service still running 20 s after the signal"
    service_pid=
    [ "$status" -eq 0 ] || fail "$sig: exit status $status"
    grep -qF "lanternd stopped." "$dir/stdout.txt" || fail "$sig: no orderly end"
    log=$(cat "$dir"/Pindleremote/*.log)
    grep -qF "CRemoteContainer::shutdown| msg=stopped|" <<<"$log" || fail "$sig: container did not stop"
    if grep -qF "controllers still alive at exit" <<<"$log"; then fail "$sig: a controller outlived the end"; fi
    echo "$sig: exit 0 after an orderly end"
done
