#!/usr/bin/env bash
# Lanes benchmark: GraphWidget's live paint of the main benchmark's data (10 graphs, the newest
# 10 000 points of each drawn) on one value axis beside the same in lanes, one band per graph.
# Wall medians and callgrind instructions per frame, at 4x multisampling and without, with
# points off and on, and the ratio lanes / one axis of the same run. The wall times are the
# median of WALL_RUNS runs (default 5) of both.
#   bench/charts/run_lanes.sh [build-dir]        (default: build)
# Set CALLGRIND=0 to skip the instruction counts, SHOTS=dir to keep the pictures there.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
BIN=$BUILD/bin/bench_charts
[ -x "$BIN" ] || { echo "build the bench_charts target in $BUILD first" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
run() { xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }

for ((k = 0; k < ${WALL_RUNS:-5}; ++k)); do
    for p in "" --points; do
        for s in 4 0; do
            run "$BIN" --lanes --samples "$s" $p --rounds 7 --frames 10 --warmup 10 \
                ${SHOTS:+--shots "$SHOTS"} 2>/dev/null | grep '^paint' >>"$OUT/wall" || true
        done
    done
done

: >"$OUT/instr"
if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind >/dev/null; then
    FRAMES=3
    for p in 0 1; do
        for s in 4 0; do
            for r in graphwidget lanes; do
                run valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$OUT/cg.%p" \
                    "$BIN" --lanes --only "$r" --samples "$s" $([ $p = 1 ] && echo --points) \
                    --callgrind --rounds 1 --frames $FRAMES --warmup 3 >/dev/null 2>"$OUT/log"
                awk -v r="$r" -v s="$s" -v p="$p" -v f=$FRAMES '/Collected :/ { n += $4 }
                    END { printf "instr %s samples=%s points=%s per_frame=%.0f\n", r, s, p, n / f }' \
                    "$OUT/log" >>"$OUT/instr"
                rm -f "$OUT"/cg.*
            done
        done
    done
fi

cat "$OUT/wall" "$OUT/instr" | awk '
function val(s,  a) { split(s, a, "="); return a[2] }
function ratio(a, b) { return (a > 0 && b > 0) ? sprintf("%.2f", b / a) : "-" }
function mega(a) { return a > 0 ? sprintf("%.0f", a / 1e6) : "-" }
function median(key,  i, j, n, t, v) {
    n = runs[key]
    for (i = 1; i <= n; ++i) v[i] = times[key, i]
    for (i = 2; i <= n; ++i)
        for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n == 0 ? 0 : n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
$1 == "paint" { key = $2 SUBSEP val($3) SUBSEP val($4); times[key, ++runs[key]] = val($6) }
$1 == "instr" { ins[$2, val($3), val($4)] = val($5) }
END {
    for (key in runs) ms[key] = median(key)
    printf "%-22s | %7s %8s %6s | %7s %8s %6s\n", "10 x 10 000 points", "axis ms", "lanes ms",
           "ratio", "axis M", "lanes M", "ratio"
    for (p = 0; p < 2; ++p)
        for (j = 0; j < 2; ++j) {
            s = j == 0 ? 4 : 0
            name = sprintf("%s, %s", p ? "lines+points" : "lines", s ? "4x MSAA" : "no MSAA")
            wa = ms["graphwidget", s, p]; wl = ms["lanes", s, p]
            ia = ins["graphwidget", s, p]; il = ins["lanes", s, p]
            printf "%-22s | %7.1f %8.1f %6s | %7s %8s %6s\n", name, wa, wl, ratio(wa, wl),
                   mega(ia), mega(il), ratio(ia, il)
        }
}'
