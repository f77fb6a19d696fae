#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suites under a virtual X display.
#   ./test.sh             all four steps below, one after the other (what CI runs); each step
#                         runs even when an earlier one failed, and the exit status covers all
#                          1. the normal build (in build/, on Qt 5) and its suite
#                          2. the same on Qt 6 (in build-qt6/)
#                          3. every fuzz target for 5 s (tools/fuzz.sh, in build-fuzz/)
#                          4. the ASan+UBSan build (in build-asan/, on Qt 5) and its suite
#   ./test.sh --quick     steps 1 to 3
#   ./test.sh --sanitize  step 4
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-}
case "$mode" in
"" | --quick | --sanitize) ;;
*)
    echo "usage: $0 [--quick | --sanitize]" >&2
    exit 2
    ;;
esac

# Sockets of the suite stay on loopback, the EV3 link's discovery socket included.
export EV3_DISCOVERY_ADDRESS=127.0.0.1
# The fuzz targets' compiler and runtime, installed with the first step's packages.
[ "$mode" = --sanitize ] || export QZ_PACKAGES="clang libclang-rt-14-dev"

normal_suite() (
    export QZ_QT=5
    source tools/setup.sh
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
)

qt6_suite() (
    export BUILD_DIR=${QT6_BUILD_DIR:-build-qt6}
    export QZ_QT=6
    source tools/setup.sh
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
)

sanitized_suite() (
    export BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
    export QZ_QT=5
    export QZ_CMAKE_ARGS="-DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
    # Qt and Mesa keep some allocations until exit; only our own leaks count.
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
    source tools/setup.sh
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
)

# A few seconds per target, so that a decoder that starts to crash shows here.
fuzz_runs() {
    tools/fuzz.sh 5
}

status=0
# Runs a step in a subshell of its own, where a failing command ends the step (it would not
# inside an `if`), and goes on with the next step either way.
step() {
    local start=$SECONDS rc
    echo "=== $1"
    set +e
    (
        set -e
        "$2"
    )
    rc=$?
    set -e
    if [ $rc -eq 0 ]; then
        echo "=== $1: passed in $((SECONDS - start)) s"
    else
        echo "=== $1: FAILED after $((SECONDS - start)) s"
        status=1
    fi
}
case "$mode" in
--quick)
    step "test suite" normal_suite
    step "Qt 6 test suite" qt6_suite
    step "fuzz runs" fuzz_runs
    ;;
--sanitize)
    step "ASan+UBSan test suite" sanitized_suite
    ;;
"")
    step "test suite" normal_suite
    step "Qt 6 test suite" qt6_suite
    step "fuzz runs" fuzz_runs
    step "ASan+UBSan test suite" sanitized_suite
    ;;
esac
exit $status
