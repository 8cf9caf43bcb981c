#!/usr/bin/env bash
# Runs lanternd-selfcheck from a private folder with a private HOME: it must write its log in the service's
# line format, and stop with a non-zero status when the settings file is missing or does not parse.
set -euo pipefail
program=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/home"
cp "$program" "$tmp/bin/lanternd-selfcheck"
export HOME="$tmp/home"
fail() { echo "FAIL: $*"; exit 1; }

# No settings file in either place.
set +e
out=$("$tmp/bin/lanternd-selfcheck"); status=$?
set -e
[ "$status" -ne 0 ] || fail "missing settings file accepted"
grep -qF "configfile not found, $tmp/bin/serverset.ini, /opt/lanternd-selfcheck/serverset.ini" <<<"$out" \
    || fail "missing-file message: $out"

# A settings file that does not parse.
printf '[set]\nversion=2\nno equals sign here\n' >"$tmp/bin/serverset.ini"
set +e
out=$("$tmp/bin/lanternd-selfcheck"); status=$?
set -e
[ "$status" -eq 1 ] || fail "invalid settings file gave status $status"
grep -qF "configfile invalid, $tmp/bin/serverset.ini, " <<<"$out" || fail "invalid-file message: $out"

# A good one.
printf '[set]\nserverport=8081,8082\naccesskey=k\n' >"$tmp/bin/serverset.ini"
out=$("$tmp/bin/lanternd-selfcheck") || fail "self-check failed: $out"
grep -qF "engine event handled on its own thread" <<<"$out" || fail "event: $out"
grep -qF "version=1.0.0.2 serverport=8081,8082" <<<"$out" || fail "settings: $out"

log_dir="$HOME/Pindleremote"
[ "$(stat -c %a "$log_dir")" = 700 ] || fail "log folder mode $(stat -c %a "$log_dir")"
log=$(ls "$log_dir"/pindleremote_lanternd-selfcheck.log.????-??-??-00000.log)
t='[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}'
th='0x[0-9a-f]{16}'
grep -qE "^\[Debug\]\[$t\]\[$th\]\[\]:DLL_PROCESS_ATTACH\| msg=dll loaded\.\|$" "$log" || fail "attach line"
grep -qE "^\[Info \]\[$t\]\[$th\]\[lanternd\|\]:selfcheck\| handled=1\| msg=done\.\|$" "$log" || fail "info line"
grep -qE "^\[Error\]\[$t\]\[$th\]\[lanternd\|\]\[selfcheck\.cpp:[0-9]+\]:selfcheck\| msg=sample error line\.\|$" "$log" \
    || fail "error line"
grep -qE "^\[Info \]\[$t\]\[$th\]\[[0-9a-f]{12}[0-9]{8}-1[0-9]{4}\]:OnCmdNetEvent\| wParam=1001\| lParam=0\| strParam=selfcheck\|$" "$log" \
    || fail "controller line"
if grep -q 'accesskey=k' "$log"; then fail "access key written to the log"; fi
echo "selfcheck: all good ($log)"
