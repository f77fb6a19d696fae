#!/usr/bin/env bash
# Chart benchmark: wall medians and callgrind instructions per frame for GraphWidget, the
# raw-GL reference (the same picture drawn the plain way), QCustomPlot and Qt Charts (with and
# without OpenGL), at 4x multisampling and without, with points off and on, plus ingest per
# value; tables with ratios against the raw-GL reference of the same run.
#   bench/charts/run_bench.sh [build-dir]        (default: build)
# Set CALLGRIND=0 to skip the instruction counts (they take a quarter of an hour), SHOTS=dir
# to keep each renderer's picture there.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
BIN=$BUILD/bin/bench_charts
[ -x "$BIN" ] || { echo "build the bench_charts target in $BUILD first" >&2; exit 1; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
run() { xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }

RENDERERS=$(run "$BIN" --frames 1 --rounds 1 --warmup 0 2>/dev/null | awk '$1 == "paint" { print $2 }')
for p in "" --points; do
    for s in 4 0; do
        run "$BIN" --samples "$s" $p --rounds 7 --frames 10 --warmup 10 ${SHOTS:+--shots "$SHOTS"} \
            2>/dev/null | grep '^paint' >>"$OUT/wall" || true
    done
done
run "$BIN" --ingest --rounds 9 2>/dev/null | grep '^ingest' >"$OUT/ingest" || true

: >"$OUT/instr"
if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind >/dev/null; then
    FRAMES=3
    for p in 0 1; do
        for s in 4 0; do
            for r in $RENDERERS; do
                run valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$OUT/cg.%p" \
                    "$BIN" --only "$r" --samples "$s" $([ $p = 1 ] && echo --points) --callgrind \
                    --rounds 1 --frames $FRAMES --warmup 3 >/dev/null 2>"$OUT/log"
                awk -v r="$r" -v s="$s" -v p="$p" -v f=$FRAMES '/Collected :/ { n += $4 }
                    END { printf "instr %s samples=%s points=%s per_frame=%.0f\n", r, s, p, n / f }' \
                    "$OUT/log" >>"$OUT/instr"
                rm -f "$OUT"/cg.*
            done
        done
    done
    run valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$OUT/cgi.%p" \
        "$BIN" --ingest --callgrind --rounds 1 >/dev/null 2>&1
    # One dump per ingest path, each over 1000000 values.
    for f in "$OUT"/cgi.*.*; do
        awk '/^desc: Trigger: Client Request:/ { name = $5 }
             /^totals:/ { t = $2 }
             END { if (name != "") printf "iinstr %s per_value=%.0f\n", name, t / 1000000 }' "$f"
    done >>"$OUT/instr"
fi

cat "$OUT/wall" "$OUT/instr" "$OUT/ingest" | awk '
function val(s,  a) { split(s, a, "="); return a[2] }
$1 == "paint" { ms[$2, val($3), val($4)] = val($6); names[$2] = 1 }
$1 == "instr" { ins[$2, val($3), val($4)] = val($5) }
$1 == "ingest" { ing[$2] = val($3) }
$1 == "iinstr" { iins[$2] = val($3) }
END {
    split("rawgl graphwidget qcustomplot qtcharts-gl qtcharts", order, " ")
    for (p = 0; p < 2; ++p) {
        printf "%s%-12s | %-34s | %-34s\n", p ? "\n" : "", p ? "points on" : "points off",
               "4x multisampling", "no multisampling"
        printf "%-12s | %9s %6s %11s %6s | %9s %6s %11s %6s\n", "renderer", "wall ms", "x raw",
               "Minstr/fr", "x raw", "wall ms", "x raw", "Minstr/fr", "x raw"
        for (i = 1; i <= 5; ++i) {
            r = order[i]
            if (!(r in names)) continue
            line = sprintf("%-12s |", r)
            for (j = 0; j < 2; ++j) {
                s = j == 0 ? 4 : 0
                w = ms[r, s, p]; wr = ms["rawgl", s, p]; n = ins[r, s, p]; nr = ins["rawgl", s, p]
                line = line sprintf(" %9.1f %6s %11s %6s |", w,
                                    wr > 0 ? sprintf("%.2f", w / wr) : "-",
                                    n > 0 ? sprintf("%.0f", n / 1e6) : "-",
                                    (n > 0 && nr > 0) ? sprintf("%.2f", n / nr) : "-")
            }
            print line
        }
    }
    printf "\n%-12s | %10s %6s | %11s %6s\n", "ingest", "ns/value", "x raw", "instr/value", "x raw"
    split("rawgl graphwidget qcustomplot component", iorder, " ")
    for (i = 1; i <= 4; ++i) {
        r = iorder[i]
        if (!(r in ing)) continue
        printf "%-12s | %10.1f %6.2f | %11s %6s\n", r, ing[r], ing[r] / ing["rawgl"],
               iins[r] != "" ? iins[r] : "-",
               (iins[r] != "" && iins["rawgl"] > 0) ? sprintf("%.2f", iins[r] / iins["rawgl"]) : "-"
    }
}'
