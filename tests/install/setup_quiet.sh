#!/usr/bin/env bash
# The package step of tools/setup.sh against a fake apt: what apt says goes into the log, the
# terminal gets one line a step, and a failing step shows the end of the log and its path.
#   setup_quiet.sh SOURCE_DIR
set -euo pipefail
src=${1:?usage: setup_quiet.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# Nothing is installed; apt-get says a lot, and fails to install when FAKE_APT_FAIL is set.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/bin/sh
exit 1
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/bin/sh
case "$*" in
*update*) for i in 1 2 3 4 5; do echo "Get:$i http://deb.debian.org/debian bookworm InRelease"; done ;;
*install*)
    if [ -n "${FAKE_APT_FAIL:-}" ]; then
        echo "E: Unable to locate package nosuchpackage" >&2
        exit 100
    fi
    for i in $(seq 1 150); do
        echo "Selecting previously unselected package lib$i."
        echo "Unpacking lib$i (1.0) ..."
        echo "Setting up lib$i (1.0) ..."
    done ;;
esac
FAKE
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

fail() {
    echo "FAIL: $*"
    exit 1
}

log=$work/build/setup.log
out=$(bash -c 'source "$1/tools/packages.sh" && install_missing "$2" cmake nosuchpackage' _ \
    "$src" "$log" 2>&1) || fail "the install failed: $out"
echo "$out"
[ "$(wc -l <<<"$out")" -eq 4 ] || fail "expected four lines, got: $out"
grep -qxF "Missing Debian packages (2): cmake nosuchpackage; apt's output goes to $log" <<<"$out" ||
    fail "the first line does not say what is missing"
grep -qx '  installing them and what they need ... done' <<<"$out" || fail "no step line"
grep -qx '  150 packages set up' <<<"$out" || fail "not the count of packages set up"
[ "$(grep -c '^Setting up ' "$log")" -eq 150 ] || fail "apt's lines are not in the log"

status=0
out=$(FAKE_APT_FAIL=1 bash -c 'source "$1/tools/packages.sh" && install_missing "$2" nosuchpackage' \
    _ "$src" "$log" 2>&1) || status=$?
echo "$out"
[ $status -ne 0 ] || fail "a failed install passed"
grep -qx '  installing them and what they need ... FAILED' <<<"$out" || fail "no FAILED line"
grep -qF "    E: Unable to locate package nosuchpackage" <<<"$out" || fail "the log's end is not shown"
grep -qF "setup: all of it is in $log" <<<"$out" || fail "the log's path is not shown"
echo PASSED
