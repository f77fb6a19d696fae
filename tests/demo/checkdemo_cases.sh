#!/usr/bin/env bash
# Runs the demo's check (qzdemo --check) on small hand-made runs, one good and the rest each
# broken in one way, and checks its exit status: a check that passes a broken run would hide a
# broken demo.
#   checkdemo_cases.sh QZDEMO
set -euo pipefail

qzdemo=${1:?usage: checkdemo_cases.sh QZDEMO}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

flow='{
    "instances": [
        {"name": "bci", "module": "qzTaliom", "type": "TaliomConnector"},
        {"name": "chart", "module": "GraphModule", "type": "Chart"},
        {"name": "sound", "module": "Ev3LegoModule", "type": "Ev3Sound"}
    ],
    "wires": [{"from": "bci.state", "to": ["chart.value0", "sound.frequency"]}],
    "injections": [{"to": "chart.name0", "values": ["state"]}]
}'
created='{"event":"instanceCreated","instance":"bci"}
{"event":"instanceCreated","instance":"chart"}
{"event":"instanceCreated","instance":"sound"}
{"event":"log","module":"Ev3LegoModule","instance":null,"line":"EV3 ports: 1 empty, 2 empty, 3 empty, 4 empty; A empty, B empty, C empty, D empty"}'
outputs='{"event":"output","from":"bci.state","to":["chart.value0","sound.frequency"],"value":1}
{"event":"output","from":"bci.state","to":["chart.value0","sound.frequency"],"value":2}'
injected='{"event":"injected","to":"chart.name0","n":0}'
stopped='{"event":"stopped"}'
brick='{"event":"tone","frequency":1}
{"event":"tone","frequency":2}
{"event":"motor","op":"power","power":1}
{"event":"motor","op":"start"}
{"event":"motor","op":"power","power":2}'

failures=0
# case_ NAME EXPECTED_STATUS NO_BCI TRACE BRICK_LOG [LINE_THE_CHECK_MUST_PRINT [PLATFORM_LOG]]
case_() {
    local dir=$work/$1 status=0
    mkdir -p "$dir"
    echo "$flow" >"$dir/demo.json"
    echo "$4" >"$dir/trace.jsonl"
    echo "$5" >"$dir/ev3sim.log"
    echo "${7:-}" >"$dir/qzplatform.log"
    local nobci=()
    [ "$3" -eq 0 ] || nobci=(--no-bci)
    "$qzdemo" --check "$dir" "${nobci[@]}" >"$dir/out.txt" 2>&1 || status=$?
    if [ "$status" -eq "$2" ] && { [ -z "${6:-}" ] || grep -qF -- "$6" "$dir/out.txt"; }; then
        echo "PASS: $1 (exit $status)"
    else
        echo "FAIL: $1: exit $status, expected $2${6:+ and \"$6\"}; the check said:"
        sed 's/^/    /' "$dir/out.txt"
        failures=$((failures + 1))
    fi
}

case_ all-there 0 0 "$created
$outputs
$injected
$stopped" "$brick" "ok brick tone frames follow the BCI state"
case_ instance-never-created 1 0 "$(grep -v sound <<<"$created")
$outputs
$injected
$stopped" "$brick" "MISSING instance sound"
case_ one-end-of-a-wire-never-reached 1 0 "$created
$(sed 's/,"sound.frequency"//' <<<"$outputs")
$injected
$stopped" "$brick" "MISSING wire bci.state -> sound.frequency"
case_ value-to-nobody-is-no-flow 1 0 "$created
$(sed 's/"to":\[[^]]*\]/"to":[]/' <<<"$outputs")
$injected
$stopped" "$brick" "MISSING wire bci.state -> chart.value0"
case_ injection-never-sent 1 0 "$created
$outputs
$stopped" "$brick" "MISSING injection -> chart.name0"
case_ error-in-trace 1 0 "$created
$outputs
$injected
{\"event\":\"error\",\"text\":\"wires[0]: dropped\"}
$stopped" "$brick" "ERROR in trace: wires[0]: dropped"
case_ trace-not-ended 1 0 "$created
$outputs
$injected" "$brick" "MISSING trace end"
case_ trace-with-a-broken-line 1 0 "$created
{\"event\":\"output\",\"from\":\"bci.state\"
$injected
$stopped" "$brick" "is not one JSON object a line: line 5 is not a JSON object"
case_ tone-at-no-state 1 0 "$created
$outputs
$injected
$stopped" "$(sed 's/"frequency":2/"frequency":440/' <<<"$brick")" "MISSING brick tone frequency 440"
case_ motor-at-one-state-only 1 0 "$created
$outputs
$injected
$stopped" "$(sed 's/"power":2/"power":1/' <<<"$brick")" "MISSING brick motor frames at more than one state"
case_ brick-ports-never-shown 1 0 "$(grep -v '"log"' <<<"$created")
$outputs
$injected
$stopped" "$brick" "MISSING brick's ports line"
case_ sanitizer-report-in-a-log 1 0 "$created
$outputs
$injected
$stopped" "$brick" "ERROR sanitizer report in $work/sanitizer-report-in-a-log/qzplatform.log" \
    "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010"
case_ no-bci-rest-fine 77 1 "$created
$injected
$stopped" "" "skipped wire bci.state -> chart.value0"
case_ no-bci-rest-broken 1 1 "$(grep -v chart <<<"$created")
$injected
$stopped" "" "MISSING instance chart"

# A long run's trace in parts: the first part, older numbered parts, the current file. The
# check reads them all, oldest first.
split_case() {
    local dir=$work/$1 status=0
    mkdir -p "$dir"
    echo "$flow" >"$dir/demo.json"
    echo "$created" >"$dir/trace.first.jsonl"
    echo "$3" >"$dir/trace.2.jsonl"
    echo "$outputs" >"$dir/trace.1.jsonl"
    echo "$injected
$stopped" >"$dir/trace.jsonl"
    echo "$brick" >"$dir/ev3sim.first.log"
    echo "" >"$dir/ev3sim.log"
    "$qzdemo" --check "$dir" >"$dir/out.txt" 2>&1 || status=$?
    if [ "$status" -eq "$2" ] && grep -qF -- "$4" "$dir/out.txt"; then
        echo "PASS: $1 (exit $status)"
    else
        echo "FAIL: $1: exit $status, expected $2 and \"$4\"; the check said:"
        sed 's/^/    /' "$dir/out.txt"
        failures=$((failures + 1))
    fi
}
split_case logs-in-parts 0 "$outputs" "ok brick motor frames follow the BCI state"
split_case error-in-an-older-part 1 '{"event":"error","text":"connection 2: gone"}' \
    "ERROR in trace: connection 2: gone"

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
