#!/usr/bin/env bash
# Checks a finished demo run from its work folder (demo.json, trace.jsonl, ev3sim.log):
#   tools/checkdemo.sh WORK_DIR [NO_BCI]
# every instance of the flow was created, values went along every wire and every injection,
# the trace has no errors, the brick played tones and ran its motors at the BCI state's values,
# and no program's log holds a sanitizer report. With NO_BCI=1 (the BCI simulator could not
# run) the BCI's wires and the brick's tones and motors are left out, and the exit status is 77
# instead of 0.
set -euo pipefail

work=${1:?usage: checkdemo.sh WORK_DIR [NO_BCI]}
nobci=${2:-0}
flow=$work/demo.json
trace=$work/trace.jsonl
brick=$work/ev3sim.log
for f in "$flow" "$trace" "$brick"; do
    [ -r "$f" ] || { echo "checkdemo: $f is missing" >&2; exit 1; }
done

# One line per thing checked: "ok <what> (<n>)" or "MISSING <what>" or "skipped <what>".
report=$(jq -n -r --slurpfile flow "$flow" --argjson nobci "$nobci" '
    [inputs] as $trace
    | $flow[0] as $f
    | def skipped($endpoint): $nobci == 1 and ($endpoint | startswith("bci."));
      def line($what; $n; $skip):
          if $skip then "skipped \($what)"
          elif $n > 0 then "ok \($what) (\($n))"
          else "MISSING \($what)" end;
    ($f.instances[] | .name as $name
        | line("instance \($name)";
               [$trace[] | select(.event == "instanceCreated" and .instance == $name)] | length;
               false)),
    ($f.wires[] | .from as $from | ([.to] | flatten)[] as $to
        | line("wire \($from) -> \($to)";
               [$trace[] | select(.event == "output" and .from == $from
                                  and (.to | index([$to])) != null)] | length;
               skipped($from))),
    ($f.injections[] | .to as $to
        | line("injection -> \($to)";
               [$trace[] | select(.event == "injected" and .to == $to)] | length; false)),
    ([$trace[] | select(.event == "stopped")] | length
        | if . > 0 then "ok trace ends with stopped" else "MISSING trace end (stopped)" end),
    ($trace[] | select(.event == "error") | "ERROR in trace: \(.text)")
' "$trace") || { echo "checkdemo: $trace is not one JSON object a line" >&2; exit 1; }

# The brick's log: the tones' frequencies and the motors' powers are the BCI states.
states=$(jq -r 'select(.event == "output" and .from == "bci.state") | .value | round' "$trace" |
    sort -un | tr '\n' ' ')
brickline() {
    local what=$1 field=$2 values
    values=$(jq -r "select(.event == \"$what\" and has(\"$field\")) | .$field" "$brick" |
        sort -un | tr '\n' ' ')
    if [ "$nobci" -eq 1 ]; then
        echo "skipped brick $what frames"
    elif [ -z "$values" ]; then
        echo "MISSING brick $what frames"
    elif [ "$(wc -w <<<"$values")" -lt 2 ]; then
        echo "MISSING brick $what frames at more than one state ($field: $values)"
    else
        local v
        for v in $values; do
            [[ " $states " == *" $v "* ]] || { echo "MISSING brick $what $field $v is no BCI state ($states)"; return; }
        done
        echo "ok brick $what frames follow the BCI state ($field: $values)"
    fi
}
report+=$'\n'$(brickline tone frequency)
report+=$'\n'$(brickline motor power)

# In a sanitizer build a program's report can end up in its log while the run itself went well.
for log in "$work"/*.log "$work"/*.err; do
    [ -e "$log" ] || continue
    if grep -qE 'ERROR: (Address|Leak|Thread)Sanitizer|runtime error:' "$log"; then
        report+=$'\n'"ERROR sanitizer report in $log"
    fi
done

echo "$report"
if grep -qE '^(MISSING|ERROR)' <<<"$report"; then
    echo "FAILED: the demo did not work along every wire; see $work"
    exit 1
fi
if [ "$nobci" -eq 1 ]; then
    echo "PASSED, but without the BCI simulator"
    exit 77
fi
echo "PASSED"
