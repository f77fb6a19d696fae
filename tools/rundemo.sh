#!/usr/bin/env bash
# Runs the demo of all three modules: qzplatform hosting ev3module and bcimodule with the flow
# platform/flows/demo.json, the brick simulator, the BCI server simulator and visuals.
#
#   tools/rundemo.sh BUILD_DIR [--port N] [--work DIR]
#       until visuals is closed or Ctrl+C is pressed
#   tools/rundemo.sh BUILD_DIR --headless [SECONDS] [--out DIR] [--on-display] [--port N]
#                    [--work DIR]
#       runs SECONDS (default 20) under an Xvfb of its own, saves a screenshot of every window
#       into DIR (default WORK/screenshots; --out docs/screenshots renews the README's
#       pictures), then checks the trace: exit 0 when values went along every wire, 1 when not,
#       77 when everything else passed but the BCI simulator could not run (port 336).
#
# --on-display: use the X display in DISPLAY (the test suite's Xvfb) instead of a new one.
# --port: the platform's port (default 8080; 0 takes a free one). --work: where the flow, the
# picture frames, the trace and the logs go (default BUILD_DIR/demo); kept after the run.
set -euo pipefail

usage() {
    sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

[ $# -ge 1 ] || usage
build=$(cd "$1" && pwd)
shift
root=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")

headless=0
ondisplay=0
seconds=20
out=
port=8080
work=$build/demo
while [ $# -gt 0 ]; do
    case $1 in
    --headless)
        headless=1
        if [[ ${2:-} =~ ^[0-9]+$ ]]; then
            seconds=$2
            shift
        fi
        ;;
    --out) out=${2:?--out needs a folder}; shift ;;
    --on-display) ondisplay=1 ;;
    --port) port=${2:?--port needs a number}; shift ;;
    --work) work=${2:?--work needs a folder}; shift ;;
    *) usage ;;
    esac
    shift
done
[[ $port =~ ^[0-9]+$ ]] || usage
out=${out:-$work/screenshots}
[ "$seconds" -ge 5 ] || { echo "rundemo: run at least 5 seconds" >&2; exit 2; }

if [ $headless -eq 1 ] && [ $ondisplay -eq 0 ]; then
    exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$build" "${args[@]}" --on-display
fi

# The brick simulator broadcasts to loopback only, so the link listens there too.
export EV3_DISCOVERY_ADDRESS=127.0.0.1

bin=$build/bin
# qzshot (built only with the xcb headers) arranges the windows, and takes the headless run's
# screenshots.
needed=(qzplatform ev3sim bcisim visuals qzframes)
[ $headless -eq 0 ] || needed+=(qzshot)
for program in "${needed[@]}"; do
    [ -x "$bin/$program" ] || { echo "rundemo: $bin/$program is missing; build first" >&2; exit 1; }
done

# The programs started, with their names and logs, in the order started.
pids=()
names=()
logs=()
started() {
    pids+=("$1")
    names+=("$2")
    logs+=("$3")
}
# Says which started program has ended (not counting those in $1...), with its log's last lines.
ended() {
    local i
    for ((i = 0; i < ${#pids[@]}; i++)); do
        [[ " $* " == *" ${names[i]} "* ]] && continue
        if ! kill -0 "${pids[i]}" 2>/dev/null; then
            echo "rundemo: ${names[i]} has stopped; the end of ${logs[i]}:" >&2
            tail -n5 "${logs[i]}" >&2
            return 0
        fi
    done
    return 1
}
cleanup() {
    local status=$?
    trap - EXIT INT TERM
    # visuals first, so that its module leaves before the platform goes.
    local i n alive
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
    done
    for ((n = 0; n < 30; n++)); do
        alive=0
        for ((i = 0; i < ${#pids[@]}; i++)); do
            kill -0 "${pids[i]}" 2>/dev/null && alive=1
        done
        [ $alive -eq 0 ] && break
        sleep 0.1
    done
    for ((i = 0; i < ${#pids[@]}; i++)); do
        kill -KILL "${pids[i]}" 2>/dev/null || true
    done
    [ -z "${helper:-}" ] || kill -KILL "$helper" 2>/dev/null || true
    wait 2>/dev/null || true
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Only what an earlier run left, in case the folder given holds anything else.
mkdir -p "$work"
rm -rf "$work/frames"
rm -f "$work"/{demo.json,trace.jsonl,bcisim.log,ev3sim.log,ev3sim.err,qzplatform.log,visuals.log}
cp "$root/platform/flows/demo.json" "$work/demo.json"
frames=$(jq '[.injections[] | select(.to == "camera.image") | .files[]] | length' "$work/demo.json")
"$bin/qzframes" --out "$work/frames" --count "$frames" --size 480x270 >/dev/null

# What the brick's sensors read, one value per poll, about five minutes long (the last value
# repeats after that): a distance swinging 10..70 cm; a touch sensor on port 2, read as pressed
# and as a click count by two instances; the seven colours in turn; the remote's four buttons
# pressed and released in turn.
series() {
    awk -v kind="$1" 'BEGIN {
        for (i = 0; i < 6000; i++) {
            if (kind == "distance") v = sprintf("%.1f", 40 + 30 * sin(2 * 3.14159265 * i / 80));
            else if (kind == "clicks") v = int(i / 40);
            else if (kind == "color") v = int(i / 10) % 7 + 1;
            else { split("279 292 322 390", codes, " "); v = (i % 10 < 5) ? codes[int(i / 10) % 4 + 1] : 262 }
            printf "%s%s", (i ? "," : ""), v
        }
    }'
}

echo "Starting the BCI server simulator on 127.0.0.1:336"
"$bin/bcisim" >"$work/bcisim.log" 2>&1 &
started $! bcisim "$work/bcisim.log"
bci=1
for _ in $(seq 20); do
    grep -q "listening" "$work/bcisim.log" && break
    if ! kill -0 "${pids[-1]}" 2>/dev/null; then
        bci=0
        break
    fi
    sleep 0.1
done
if [ $bci -eq 0 ] && [ "$(id -u)" -ne 0 ]; then
    echo "Port 336 needs root, so the BCI simulator is not running (once: sudo setcap" \
        "cap_net_bind_service=+ep $bin/bcisim); the rest runs."
elif [ $bci -eq 0 ]; then
    echo "The BCI simulator is not running ($(tail -n1 "$work/bcisim.log")); the rest runs."
fi

echo "Starting the brick simulator (UDP 3015, TCP 5555)"
"$bin/ev3sim" --loop --log "$work/ev3sim.log" --value "1=$(series distance)" --value "2=$(series clicks)" \
    --value "3=$(series color)" --value "4=$(series remote)" 2>"$work/ev3sim.err" &
started $! ev3sim "$work/ev3sim.log"

# A chart declares its inputs "value1"... only once its window is up and its "channels" setting
# has come; on a busy machine with software GL that can take more than the default second.
echo "Starting qzplatform with ev3module, bcimodule and the flow platform/flows/demo.json"
"$bin/qzplatform" --listen "127.0.0.1:$port" --plugin-dir "$build/lib" --flow "$work/demo.json" \
    --check-after 5000 --trace >"$work/trace.jsonl" 2>"$work/qzplatform.log" &
platform=$!
started $platform qzplatform "$work/qzplatform.log"
listening=
for _ in $(seq 50); do
    listening=$(head -n1 "$work/trace.jsonl" | jq -r 'select(.event == "listening") | .port' 2>/dev/null || true)
    [ -n "$listening" ] && break
    kill -0 $platform 2>/dev/null || break
    sleep 0.1
done
if [ -z "$listening" ]; then
    echo "rundemo: qzplatform did not start:" >&2
    tail -n5 "$work/qzplatform.log" >&2
    exit 1
fi
echo "qzplatform is listening on 127.0.0.1:$listening; trace and logs in $work"

echo "Starting visuals; its windows open once the flow's charts and image window are created"
"$bin/visuals" --ip 127.0.0.1 --port "$listening" >"$work/visuals.log" 2>&1 &
visuals=$!
started $visuals visuals "$work/visuals.log"

windows=$(jq '[.instances[] | select(.type == "Chart" or .type == "ImageWindow")] | length + 1' \
    "$work/demo.json")

# A BCI simulator that could not start is no failure of the rest.
skip=
[ $bci -eq 1 ] || skip=bcisim

if [ $headless -eq 0 ]; then
    echo "Close the visuals window or press Ctrl+C to stop."
    # Best effort: the chart windows open small and on top of each other; spread them out.
    if [ -x "$bin/qzshot" ]; then
        "$bin/qzshot" --layout-only --min-size 600x260 --pid $visuals --windows "$windows" \
            --timeout 15000 >/dev/null 2>&1 &
        helper=$!
    fi
    # Ends when visuals is closed, or when any other part of the demo fails. On Ctrl+C,
    # qzplatform handles the signal itself and ends with 0; bash then takes the signal as
    # handled and goes on here rather than into its trap.
    watch=("${pids[@]}")
    [ $bci -eq 1 ] || watch=("${pids[@]:1}")
    status=0
    wait -n -p gone "${watch[@]}" || status=$?
    if [ "$gone" = "$visuals" ] || { [ "$gone" = "$platform" ] && [ $status -eq 0 ]; }; then
        exit 0
    fi
    ended ${skip:-} || true
    exit 1
fi

# In steps, so that a signal is handled soon and a part that fails early is seen.
for _ in $(seq "$seconds"); do
    ended ${skip:-} && exit 1
    sleep 1
done
mkdir -p "$out"
rm -f "$out"/window-*.png "$out/screen.png"
shots=0
"$bin/qzshot" --out "$out" --windows "$windows" --timeout 5000 --tile --min-size 620x300 --pid $visuals || shots=1

# Stopped before the check, so that the trace is complete and ends with "stopped".
kill -TERM $visuals 2>/dev/null || true
sleep 0.5
kill -TERM $platform 2>/dev/null || true
for _ in $(seq 100); do
    kill -0 $platform 2>/dev/null || break
    sleep 0.1
done
check=0
"$root/tools/checkdemo.sh" "$work" $((1 - bci)) || check=$?
if [ $shots -ne 0 ]; then
    echo "FAILED: the screenshots"
    exit 1
fi
exit $check
