#!/usr/bin/env bash
# tools/makedebs.sh (the deb target) on a machine that lacks what making packages takes, as after
# only ./demo.sh: one clear message that names the command to run, before any work.
#   makedebs_needs.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: makedebs_needs.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "makedebs_needs: $*" >&2
    exit 1
}

# A build folder of a configuration that found help2man, and one that did not.
mkdir -p "$work/found" "$work/notfound" "$work/bin"
echo "QZ_HELP2MAN:FILEPATH=/usr/bin/help2man" >"$work/found/CMakeCache.txt"
echo "QZ_HELP2MAN:FILEPATH=QZ_HELP2MAN-NOTFOUND" >"$work/notfound/CMakeCache.txt"

# None of the packaging tools in PATH: only the shell and the text tools the script starts with.
for tool in bash dirname sed; do
    ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
status=0
PATH=$work/bin "$src/tools/makedebs.sh" "$work/found" "$work/out" >"$work/out.txt" 2>&1 || status=$?
[ $status -eq 1 ] || fail "exit $status without the tools: $(cat "$work/out.txt")"
want="makedebs: the packages need dpkg-dev, file and help2man; missing: dpkg-dev file help2man."
want+=" Run: sudo apt-get install dpkg-dev file help2man && cmake $work/found"
want+=" && cmake --build $work/found --target deb"
[ "$(cat "$work/out.txt")" = "$want" ] || fail "without the tools it said: $(cat "$work/out.txt")"
echo "ok: without dpkg-dev, file and help2man: $want"

# The tools there, but the build configured before help2man was.
if command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null &&
    command -v help2man >/dev/null; then
    status=0
    "$src/tools/makedebs.sh" "$work/notfound" "$work/out" >"$work/out.txt" 2>&1 || status=$?
    [ $status -eq 1 ] || fail "exit $status with a build configured without help2man"
    grep -qxF "makedebs: $work/notfound was configured before help2man was there, so it has no manual pages. Run: cmake $work/notfound && cmake --build $work/notfound --target deb" \
        "$work/out.txt" || fail "with a build configured without help2man it said: $(cat "$work/out.txt")"
    echo "ok: a build configured without help2man"
fi
[ ! -e "$work/out" ] || fail "it made $work/out before it found what it lacks"
echo PASSED
