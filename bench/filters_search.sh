#!/usr/bin/env bash
# Filters and search. The search half: search-cli over a vsftpd tree of 1,000 directories of 100 files against
# `lftp -e "find /"` on the same server in the same run (same number of matches), both times and their ratio.
# Needs root for the vsftpd user of the bench (skipped otherwise).
#   bench/filters_search.sh [preset] [rounds]     runs against build/bin (build-sanitize/bin for "sanitize")
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
rounds="${2:-3}"
bin="build/bin"
[ "$preset" = "sanitize" ] && bin="build-sanitize/bin"

search_cli="$bin/search-cli"
if [ ! -x "$search_cli" ]; then
    echo "filters_search: $search_cli is not built" >&2
elif [ "$(id -u)" != 0 ] || ! command -v lftp >/dev/null || [ ! -x /usr/sbin/vsftpd ]; then
    echo "filters_search: the search half needs root, lftp and vsftpd; skipped" >&2
else
    work="$(mktemp -d)"
    chmod 755 "$work"
    trap 'rm -rf "$work"' EXIT
    /usr/bin/python3 bench/search_tree.py "$search_cli" "$work" 1000 100 "$rounds"
fi
