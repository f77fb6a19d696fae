#!/usr/bin/env bash
# The long fault runs, beyond what the test suite does in its few rounds:
#   - the brick drops the connection 100 times (tst_ev3faults with QZ_EV3_DROPS=100);
#   - modules leave the platform server mid-stream and come back 100 times
#     (tst_platformfaults with QZ_PLATFORM_DROPS=100);
#   - a chart gets ten inputs at 1 kHz each for a minute (soak_chartflood, under Xvfb).
#   bench/faults/run_faults.sh [build-dir]        (default: build)
# The EV3 run uses the fixed brick ports 3015 and 5555: nothing else may use them meanwhile.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
for bin in tst_ev3faults tst_platformfaults soak_chartflood; do
    [ -x "$BUILD/bin/$bin" ] || { echo "build $bin in $BUILD first" >&2; exit 1; }
done
export QT_QPA_PLATFORM=offscreen
status=0
run() {
    local name=$1
    shift
    local start=$SECONDS
    if "$@" >"$BUILD/fault-$name.log" 2>&1; then
        echo "$name: passed in $((SECONDS - start)) s"
    else
        echo "$name: FAILED after $((SECONDS - start)) s (log: $BUILD/fault-$name.log)"
        status=1
    fi
}
run ev3-drops env QZ_EV3_DROPS=100 "$BUILD/bin/tst_ev3faults" dropsAndReconnects
run platform-drops env QZ_PLATFORM_DROPS=100 "$BUILD/bin/tst_platformfaults"
run chart-flood env -u QT_QPA_PLATFORM xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BUILD/bin/soak_chartflood" --seconds 60
grep -v -e '^QDEBUG' -e '^qt\.' -e 'XDG_RUNTIME_DIR' -e 'diff = ' "$BUILD/fault-chart-flood.log" || true
exit $status
