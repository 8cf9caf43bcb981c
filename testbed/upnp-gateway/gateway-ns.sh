#!/usr/bin/env bash
# A UPnP gateway for one test, inside two network namespaces that this script creates and removes:
#   "<name>g" (the gateway: miniupnpd, a LAN side and an unconnected external side) and
#   "<name>c" (the client, where the program under test runs), joined by one veth pair.
# The addresses exist only inside these namespaces; neither namespace has a route to anything else.
#
#   gateway-ns.sh up NAME DIR [MODE]        create; start miniupnpd; print "client=NAMEc" and the addresses.
#                                           MODE "nogateway": no miniupnpd; "refuse": it refuses external ports
#                                           30000 to 30009
#   gateway-ns.sh down NAME DIR             stop miniupnpd and remove both namespaces (also after a partial up)
#
# Exit code 77: network namespaces cannot be created on this machine.
set -u

cmd=${1:-}
name=${2:-}
dir=${3:-}
mode=${4:-}
[ -n "$cmd" ] && [ -n "$name" ] && [ -n "$dir" ] || {
    echo "usage: $0 up|down NAME DIR [nogateway|refuse]" >&2
    exit 2
}
gw="${name}g"
cl="${name}c"
lan_gw=10.77.0.1
lan_cl=10.77.0.2
# The gateway's external address must look public to miniupnpd; it sits on a veth whose peer is in the same
# namespace, so nothing is ever routed towards it.
ext_gw=198.20.7.1

down() {
    if [ -f "$dir/miniupnpd.pid" ]; then
        pid=$(cat "$dir/miniupnpd.pid" 2>/dev/null)
        if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
            for _ in $(seq 1 100); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.02
            done
            kill -9 "$pid" 2>/dev/null
        fi
        rm -f "$dir/miniupnpd.pid"
    fi
    # Whatever still runs inside the namespaces goes with them.
    for ns in "$gw" "$cl"; do
        if ip netns list | grep -qw "$ns"; then
            for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
            ip netns del "$ns" 2>/dev/null
        fi
    done
    return 0
}

# Namespaces left by test runs whose process is gone (named ltd<pid>x...).
sweep_stale() {
    for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^ltd[0-9]+x[0-9]+[gc]$'); do
        owner=$(echo "$ns" | sed -E 's/^ltd([0-9]+)x.*/\1/')
        if [ ! -d "/proc/$owner" ]; then
            for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
            ip netns del "$ns" 2>/dev/null
        fi
    done
}

fail() {
    echo "gateway-ns: $*" >&2
    down
    exit 1
}

up() {
    mkdir -p "$dir" || exit 1
    sweep_stale
    if ! ip netns add "$gw" 2>"$dir/netns.err"; then
        echo "network namespaces cannot be created here: $(cat "$dir/netns.err")" >&2
        exit 77
    fi
    ip netns add "$cl" || fail "client namespace"
    ip link add "${name}a" netns "$gw" type veth peer name "${name}b" netns "$cl" || fail "veth pair"
    ip -n "$gw" link set lo up && ip -n "$cl" link set lo up || fail "loopback"
    ip -n "$gw" addr add "$lan_gw/24" dev "${name}a" && ip -n "$gw" link set "${name}a" up || fail "gateway LAN side"
    ip -n "$cl" addr add "$lan_cl/24" dev "${name}b" && ip -n "$cl" link set "${name}b" up || fail "client side"
    # SSDP multicast leaves the client over the veth; there is no default route.
    ip -n "$cl" route add 239.255.255.250/32 dev "${name}b" || fail "multicast route"
    if [ "$mode" != "nogateway" ]; then
        ip -n "$gw" link add "${name}x" type veth peer name "${name}y" || fail "external side"
        ip -n "$gw" addr add "$ext_gw/24" dev "${name}x" || fail "external address"
        ip -n "$gw" link set "${name}x" up && ip -n "$gw" link set "${name}y" up || fail "external link"
        cat >"$dir/fw.nft" <<EOF
table inet filter {
  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
EOF
        ip netns exec "$gw" nft -f "$dir/fw.nft" || fail "nftables set-up"
        uuid=$(cat /proc/sys/kernel/random/uuid)
        cat >"$dir/miniupnpd.conf" <<EOF
ext_ifname=${name}x
listening_ip=${name}a
port=0
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
lease_file=$dir/miniupnpd.leases
uuid=$uuid
$([ "$mode" = refuse ] && echo "deny 30000-30009 0.0.0.0/0 0-65535")
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
EOF
        ip netns exec "$gw" /usr/sbin/miniupnpd -d -f "$dir/miniupnpd.conf" -P "$dir/miniupnpd.pid" \
            >"$dir/miniupnpd.log" 2>&1 &
        # Ready once it listens for HTTP (its SSDP socket is open by then).
        for _ in $(seq 1 250); do
            grep -q "HTTP listening on port" "$dir/miniupnpd.log" 2>/dev/null && break
            sleep 0.02
        done
        grep -q "HTTP listening on port" "$dir/miniupnpd.log" || fail "miniupnpd did not start: $(tail -5 "$dir/miniupnpd.log")"
    fi
    echo "client=$cl"
    echo "clientip=$lan_cl"
    echo "externalip=$ext_gw"
}

case "$cmd" in
up) up ;;
down) down ;;
*)
    echo "usage: $0 up|down NAME DIR [nogateway]" >&2
    exit 2
    ;;
esac
