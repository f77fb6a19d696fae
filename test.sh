#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under a virtual X display.
#   ./test.sh            the normal build (in build/)
#   ./test.sh --sanitize the ASan+UBSan build (in build-asan/)
set -euo pipefail
cd "$(dirname "$0")"
if [ "${1:-}" = "--sanitize" ]; then
    export BUILD_DIR=${BUILD_DIR:-build-asan}
    export QZ_CMAKE_ARGS="-DQZ_SANITIZE=ON -DQZ_BUILD_BENCH=OFF"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
    # Qt and Mesa keep some allocations until exit; only our own leaks count.
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tools/lsan.supp}
fi
source tools/setup.sh
# Sockets of the suite stay on loopback, the EV3 link's discovery socket included.
export EV3_DISCOVERY_ADDRESS=127.0.0.1
xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
