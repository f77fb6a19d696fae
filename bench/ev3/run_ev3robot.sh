#!/usr/bin/env bash
# bench_ev3robot in a network namespace of its own (Wi-Fi uses the brick's fixed ports), with
# its table in BUILD/bench-ev3robot.txt as well:
#   bench/ev3/run_ev3robot.sh [BUILD_DIR [bench_ev3robot options...]]     (default: build)
# For example: bench/ev3/run_ev3robot.sh build --seconds 5 --only robot
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
shift || true
[ -x "$BUILD/bin/bench_ev3robot" ] || {
    echo "build bench_ev3robot in $BUILD first (cmake --build $BUILD --target bench_ev3robot)" >&2
    exit 1
}
# The namespace has only its own loopback: the link listens there for the brick's datagram.
unshare -n sh -c 'ip link set lo up && EV3_DISCOVERY_ADDRESS=127.0.0.1 exec "$@"' sh \
    "$BUILD/bin/bench_ev3robot" "$@" | tee "$BUILD/bench-ev3robot.txt"
