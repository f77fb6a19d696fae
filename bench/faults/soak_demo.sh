#!/usr/bin/env bash
# The whole headless demo for a long run (default 30 minutes), with every part's resident
# memory and CPU time a minute after the start and shortly before the end, and what the run
# left on disk:
#   bench/faults/soak_demo.sh [BUILD_DIR [SECONDS]]      (default: build 1800)
# The demo uses the brick's fixed ports 3015 and 5555 and the BCI port 336: run it where nothing
# else uses them (a network namespace of its own: unshare -n, then ip link set lo up).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
SECONDS_RUN=${2:-1800}
[ -x "$BUILD/bin/qzdemo" ] || {
    echo "build the demo in $BUILD first (cmake --build $BUILD --target demo)" >&2
    exit 1
}
[ "$SECONDS_RUN" -ge 180 ] || {
    echo "run at least 180 seconds" >&2
    exit 2
}
work=$BUILD/soak-demo
rm -rf "$work"
mkdir -p "$work"
export EV3_DISCOVERY_ADDRESS=127.0.0.1
tick=$(getconf CLK_TCK)

# Every process below $1, itself included: "pid name" lines.
descendants() {
    local all
    all=$(for stat in /proc/[0-9]*/stat; do
        # pid (comm) state ppid ...; comm may hold spaces, so cut at its closing parenthesis.
        line=$(cat "$stat" 2>/dev/null) || continue
        rest=${line##*) }
        name=${line#*(}
        name=${name%) *}
        read -r _ ppid _ <<<"$rest"
        echo "${line%% *} $ppid $name"
    done)
    awk -v root="$1" '{ parent[$1] = $2; name[$1] = $3 }
        END { for (p in parent) { q = p; while (q != "" && q != root && q in parent) q = parent[q]
                                  if (q == root) print p, name[p] } }' <<<"$all" | sort -n
}

# "name pid rss_kib cpu_ticks" for every part.
sample() {
    local pid name rss cpu
    while read -r pid name; do
        rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) || continue
        cpu=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null) || continue
        echo "$name $pid ${rss:-0} $cpu"
    done < <(descendants "$demo")
}

"$BUILD/bin/qzdemo" --headless "$SECONDS_RUN" --port 0 --work "$work" \
    --out "$work/screenshots" >"$work/qzdemo.out" 2>&1 &
demo=$!
started=$SECONDS
until grep -q '^Starting visuals' "$work/qzdemo.out"; do
    kill -0 "$demo" 2>/dev/null || {
        echo "the demo ended before visuals started:" >&2
        cat "$work/qzdemo.out" >&2
        exit 1
    }
    sleep 1
done
up=$SECONDS
sleep 60
first=$(sample)
t_first=$SECONDS
echo "soak: ${SECONDS_RUN} s of the headless demo; first sample $((t_first - started)) s after the start"
sleep $((SECONDS_RUN - (SECONDS - up) - 15))
last=$(sample)
t_last=$SECONDS
span=$((t_last - t_first))

printf '%-12s %12s %12s %12s %10s\n' part "RSS start" "RSS end" "MB per hour" "CPU %"
join -j 2 <(sort -k2 <<<"$first") <(sort -k2 <<<"$last") |
    awk -v span="$span" -v tick="$tick" '{
        # pid name rss0 cpu0 name rss1 cpu1
        printf "%-12s %9.1f MB %9.1f MB %12.1f %9.1f%%\n", $2, $3 / 1024, $6 / 1024,
               ($6 - $3) / 1024 * 3600 / span, ($7 - $4) / tick / span * 100 }' | sort
echo "between the samples: $span s"

status=0
wait "$demo" || status=$?
echo "the demo's check (exit $status):"
sed 's/^/  /' "$work/qzdemo.out" | tail -n 30
echo "on disk after the run: $(du -sh "$work" | cut -f1) in $work"
find "$work" -maxdepth 1 -type f -printf '  %f %s\n' | sort |
    awk '{ printf "  %-24s %8.1f MB\n", $1, $2 / 1048576 }'
exit $status
