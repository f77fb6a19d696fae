#!/usr/bin/env bash
# Runs the smoke tests of debian/tests/control against an installed tree that is not the
# machine's own, as autopkgtest would against the installed packages:
#   debian_tests.sh SOURCE_DIR ROOT [HIDDEN_DIR...]
# ROOT holds usr/ (unpacked packages, or a cmake --install with the prefix ROOT/usr); each test
# gets it as QZ_ROOT, a fresh AUTOPKGTEST_TMP, and the source tree as its folder. Where a mount
# namespace can be had, each HIDDEN_DIR (the build tree) is hidden under an empty folder. As
# autopkgtest does, a test fails on output to standard error unless it allows it.
set -euo pipefail
src=$(cd "${1:?usage: debian_tests.sh SOURCE_DIR ROOT [HIDDEN_DIR...]}" && pwd)
root=$(cd "${2:?usage: debian_tests.sh SOURCE_DIR ROOT [HIDDEN_DIR...]}" && pwd)
shift 2
unset LD_LIBRARY_PATH QT_PLUGIN_PATH

hide=()
if [ $# -gt 0 ]; then
    if unshare -rm true 2>/dev/null; then
        # shellcheck disable=SC2016 # expanded by the inner shell
        hide=(unshare -rm sh -c 'while [ "$1" != -- ]; do mount -t tmpfs none "$1"; shift; done
            shift; exec "$@"' _ "$@" --)
        echo "Hidden under an empty folder for the tests: $*"
    else
        echo "No mount namespace here: $* stays in sight"
    fi
fi

# The stanzas' Tests and Restrictions fields (one line each, as ours are written).
tests=() allow_stderr=()
while IFS= read -r line; do
    case "$line" in
    Tests:*) tests+=("${line#Tests:}") allow_stderr+=(no) ;;
    Restrictions:*allow-stderr*) allow_stderr[${#allow_stderr[@]} - 1]=yes ;;
    Test-Command:*)
        echo "debian_tests: only Tests: fields are run here" >&2
        exit 1
        ;;
    esac
done <"$src/debian/tests/control"
[ ${#tests[@]} -gt 0 ] || { echo "debian_tests: no test in debian/tests/control" >&2; exit 1; }

failed=0 count=0
for i in "${!tests[@]}"; do
    for name in ${tests[$i]}; do
        count=$((count + 1))
        tmp=$(mktemp -d)
        status=0
        (cd "$src" && QZ_ROOT=$root AUTOPKGTEST_TMP=$tmp "${hide[@]}" "$src/debian/tests/$name") \
            2>"$tmp/.stderr" || status=$?
        if [ $status -ne 0 ]; then
            echo "FAIL $name: exit $status"
            failed=1
        elif [ "${allow_stderr[$i]}" = no ] && [ -s "$tmp/.stderr" ]; then
            echo "FAIL $name: output to standard error"
            failed=1
        else
            echo "PASS $name"
        fi
        [ $failed -eq 0 ] || sed 's/^/    stderr: /' "$tmp/.stderr"
        rm -rf "$tmp"
    done
done
[ $failed -eq 0 ] || exit 1
echo "all $count tests of debian/tests passed against $root"
