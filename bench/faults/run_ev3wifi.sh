#!/usr/bin/env bash
# The EV3 link over Wi-Fi on a bad network, beyond what loopback can show: qzplatform with the
# EV3 plug-in in one network namespace, the brick simulator in another, joined by a link that
# delays every packet DELAY +- JITTER ms each way (vde_switch and wirefilter on a pair of taps,
# since this kernel has no netem) and drops LOSS % of them each way (nftables), and then parted
# for PARTITION seconds (nftables drops everything). Four distance sensors read a port each, with
# values that tell their port and their order; a motor gets a new power every 500 ms, none
# twice. Prints the figures (ev3wifi_figures.py) and keeps the logs in BUILD/fault-ev3wifi:
#   bench/faults/run_ev3wifi.sh [BUILD_DIR]            (default: build)
# Needs root; installs vde2 and nftables with apt when they are missing. What it makes (three
# namespaces, their links, the switch and the filter) stays inside this machine and goes when it
# ends. The namespaces reach nothing else: the brick's discovery datagram goes to the platform's
# address in the other namespace, never to a broadcast address.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
DELAY=40       # ms each way
JITTER=20      # ms, either side of DELAY
LOSS=2         # percent of the packets each way
STEADY=30      # seconds on the bad link before the partition
PARTITION=5    # seconds
AFTER=20       # seconds after the link is back
COMMAND_MS=6   # the brick's time per command
HEAL_LIMIT=60  # seconds to wait for the link to come back after the partition
# 192.0.2.0/24 is a documentation network: nothing outside the namespaces has it.
PLATFORM_ADDR=192.0.2.1
BRICK_ADDR=192.0.2.2
ECHO_PORT=7007

[ "$(id -u)" -eq 0 ] || { echo "run as root (network namespaces, taps)" >&2; exit 1; }
for bin in qzplatform ev3sim; do
    [ -x "$BUILD/bin/$bin" ] || { echo "build $bin in $BUILD first" >&2; exit 1; }
done
[ -e "$BUILD/lib/libev3module.so" ] || { echo "build ev3module in $BUILD first" >&2; exit 1; }
need=()
{ command -v vde_switch && command -v wirefilter; } >/dev/null || need+=(vde2)
command -v nft >/dev/null || need+=(nftables)
if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

BUILD=$(cd "$BUILD" && pwd)
work=$BUILD/fault-ev3wifi
rm -rf "$work"
mkdir -p "$work"
figures=$(pwd)/bench/faults/ev3wifi_figures.py
NS_P=ev3f$$p # qzplatform
NS_B=ev3f$$b # the brick
NS_W=ev3f$$w # the wire between them: bridges, taps, switch and filter
switch_dir=$work/switch
made=()

cleanup() {
    set +e
    local ns pid
    for ns in "${made[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    done
    sleep 0.5
    for ns in "${made[@]}"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
        ip netns del "$ns" 2>/dev/null
    done
    wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Each line with the wall clock in front, seconds with microseconds, as it comes.
stamp() {
    local line
    while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
}
mark() { printf '%s %s\n' "$EPOCHREALTIME" "$*" >>"$work/marks.log"; }
in_ns() {
    local ns=$1
    shift
    ip netns exec "$ns" "$@"
}

for ns in "$NS_P" "$NS_B" "$NS_W"; do
    ip netns add "$ns"
    made+=("$ns")
    in_ns "$ns" ip link set lo up
done
ip link add vP netns "$NS_P" type veth peer name wP netns "$NS_W"
ip link add vB netns "$NS_B" type veth peer name wB netns "$NS_W"
in_ns "$NS_P" ip addr add "$PLATFORM_ADDR/24" dev vP
in_ns "$NS_B" ip addr add "$BRICK_ADDR/24" dev vB
# The filter sits between two bridges: platform - bridge - tap A - switch - filter - tap B -
# bridge - brick.
in_ns "$NS_W" ip tuntap add dev tA mode tap
in_ns "$NS_W" ip tuntap add dev tB mode tap
in_ns "$NS_W" ip link add b0 type bridge
in_ns "$NS_W" ip link add b1 type bridge
for dev in wP tA; do in_ns "$NS_W" ip link set "$dev" master b0; done
for dev in wB tB; do in_ns "$NS_W" ip link set "$dev" master b1; done
for dev in b0 b1 wP wB tA tB; do in_ns "$NS_W" ip link set "$dev" up; done
in_ns "$NS_P" ip link set vP up
in_ns "$NS_B" ip link set vB up
# Neighbours known from the start, so that no address resolution crosses the bad link.
mac_p=$(in_ns "$NS_P" cat /sys/class/net/vP/address)
mac_b=$(in_ns "$NS_B" cat /sys/class/net/vB/address)
in_ns "$NS_P" ip neigh replace "$BRICK_ADDR" lladdr "$mac_b" dev vP nud permanent
in_ns "$NS_B" ip neigh replace "$PLATFORM_ADDR" lladdr "$mac_p" dev vB nud permanent
in_ns "$NS_W" vde_switch --daemon --hub --tap tA --sock "$switch_dir" \
    </dev/null >"$work/switch.log" 2>&1
for _ in $(seq 50); do [ -S "$switch_dir/ctl" ] && break; sleep 0.1; done
in_ns "$NS_W" setsid -f sh -c "sleep infinity | wirefilter -v $switch_dir:tap://tB -d $DELAY+$JITTER" \
    </dev/null >"$work/wirefilter.log" 2>&1
# Loss on the way in to each end, so that no sender is told of a drop.
loss_rules() {
    local dev=$1
    printf 'table inet ev3loss {\n  chain in {\n    type filter hook input priority 0;\n'
    printf '    iifname "%s" numgen random mod 100 < %d counter drop\n  }\n}\n' "$dev" "$LOSS"
}
in_ns "$NS_P" nft -f - <<<"$(loss_rules vP)"
in_ns "$NS_B" nft -f - <<<"$(loss_rules vB)"
partition() {
    local ns dev
    for ns in "$NS_P" "$NS_B"; do
        dev=vP
        [ "$ns" = "$NS_B" ] && dev=vB
        if [ "$1" = on ]; then
            in_ns "$ns" nft -f - <<<"table inet ev3part {
  chain in { type filter hook input priority -10; iifname \"$dev\" counter drop; }
}"
        else
            in_ns "$ns" nft delete table inet ev3part
        fi
    done
}
tcp_retransmits() {
    in_ns "$1" awk '/^Tcp:/ { if (!h) { for (i = 1; i <= NF; i++) c[$i] = i; h = 1 }
                              else print $c["RetransSegs"] }' /proc/net/snmp
}
# The filter starts passing packets a moment after it attaches: wait for the first echo.
in_ns "$NS_B" python3 "$figures" echo "$BRICK_ADDR" "$ECHO_PORT" 15 &
echo_pid=$!
in_ns "$NS_P" python3 "$figures" reach "$BRICK_ADDR" "$ECHO_PORT" 10 || {
    echo "the link carries nothing; logs in $work" >&2
    exit 1
}
wait "$echo_pid"

# Each port's values tell the port (ten thousands) and the order (the rest); no motor power
# comes twice in a run, so that each one found at the brick names the input it came from.
values() { seq -s, "$(($1 * 10000))" "$(($1 * 10000 + 2999))"; }
cat >"$work/flow.json" <<EOF
{
    "plugins": ["ev3module"],
    "instances": [
        {"name": "d1", "module": "Ev3LegoModule", "type": "Ev3DistanceSensor", "settings": {"port": 1}},
        {"name": "d2", "module": "Ev3LegoModule", "type": "Ev3DistanceSensor", "settings": {"port": 2}},
        {"name": "d3", "module": "Ev3LegoModule", "type": "Ev3DistanceSensor", "settings": {"port": 3}},
        {"name": "d4", "module": "Ev3LegoModule", "type": "Ev3DistanceSensor", "settings": {"port": 4}},
        {"name": "motor", "module": "Ev3LegoModule", "type": "Ev3MotorControl", "settings": {"portA": true}}
    ],
    "injections": [
        {"to": "motor.inValue", "values": [$(seq -s, 1 100),$(seq -s, -1 -1 -100)],
         "everyMs": 500, "count": "forever", "delayMs": 1000}
    ]
}
EOF
retrans_p0=$(tcp_retransmits "$NS_P")
retrans_b0=$(tcp_retransmits "$NS_B")
mark start
in_ns "$NS_B" "$BUILD/bin/ev3sim" --address "$BRICK_ADDR" --discovery-to "$PLATFORM_ADDR" \
    --command-time "$COMMAND_MS" --interval 200 \
    --device 1=ultrasonic --device 2=ultrasonic --device 3=ultrasonic --device 4=ultrasonic \
    --device A=large-motor --value "1=$(values 1)" --value "2=$(values 2)" \
    --value "3=$(values 3)" --value "4=$(values 4)" 2>"$work/sim.err" | stamp >"$work/sim.log" &
in_ns "$NS_P" env EV3_LINK=wifi EV3_DISCOVERY_ADDRESS="$PLATFORM_ADDR" \
    QT_LOGGING_RULES="ev3.link.debug=false" \
    "$BUILD/bin/qzplatform" --plugin-dir "$BUILD/lib" --flow "$work/flow.json" --trace \
    2> >(stamp >"$work/platform.log") | stamp >"$work/trace.log" &

for _ in $(seq 300); do
    grep -q 'Connected to the EV3 over Wi-Fi' "$work/platform.log" 2>/dev/null && break
    sleep 0.1
done
grep -q 'Connected to the EV3 over Wi-Fi' "$work/platform.log" || {
    echo "the link did not connect within 30 s; logs in $work" >&2
    exit 1
}
mark connected
echo "connected; $STEADY s on the bad link, round trips measured meanwhile"
in_ns "$NS_B" python3 "$figures" echo "$BRICK_ADDR" "$ECHO_PORT" $((STEADY + 2)) &
echo_pid=$!
sleep 0.5
in_ns "$NS_P" python3 "$figures" probe "$BRICK_ADDR" "$ECHO_PORT" $((STEADY - 2)) >"$work/rtt.txt"
wait "$echo_pid" || true
sleep 1.5
mark partition
echo "partition for $PARTITION s"
partition on
sleep "$PARTITION"
partition off
mark healed
healed_at=$(wc -l <"$work/sim.log")
for _ in $(seq $((HEAL_LIMIT * 10))); do
    tail -n +"$healed_at" "$work/sim.log" | grep -q '"event":"unlock"' && break
    sleep 0.1
done
if tail -n +"$healed_at" "$work/sim.log" | grep -q '"event":"unlock"'; then
    mark reconnected
    echo "reconnected; $AFTER s more"
    sleep "$AFTER"
else
    echo "no reconnection within $HEAL_LIMIT s of the partition's end"
fi
mark stop
for pid in $(ip netns pids "$NS_P"); do kill -TERM "$pid"; done
sleep 1
for pid in $(ip netns pids "$NS_B"); do kill -TERM "$pid"; done
wait
sleep 0.5 # the stamps of the last lines
{
    echo "loss drops: to the platform $(in_ns "$NS_P" nft list table inet ev3loss | grep -o 'packets [0-9]*')," \
        "to the brick $(in_ns "$NS_B" nft list table inet ev3loss | grep -o 'packets [0-9]*')"
    echo "TCP segments retransmitted: platform $(($(tcp_retransmits "$NS_P") - retrans_p0))," \
        "brick $(($(tcp_retransmits "$NS_B") - retrans_b0))"
} >"$work/counters.txt"
python3 "$figures" figures "$work" "$DELAY" "$JITTER" "$LOSS" "$COMMAND_MS" | tee "$work/figures.txt"
