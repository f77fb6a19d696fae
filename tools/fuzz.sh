#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) in build-fuzz/ and runs each of them.
#   tools/fuzz.sh            a few seconds per target (what the test command runs)
#   tools/fuzz.sh 600        ten minutes per target
#   tools/fuzz.sh 600 NAME   one target
# QZ_QT=6 builds them on Qt 6 (with FUZZ_DIR, another folder).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-5}
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$FUZZ_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_FUZZ=ON \
    -DQZ_BUILD_BENCH=OFF -DQZ_QT="${QZ_QT:-5}" >/dev/null
cmake --build "$FUZZ_DIR" --target fuzzers -j"$(nproc)"
export QZ_FUZZ_SECONDS=$SECONDS_PER_TARGET
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
filter=(-L fuzz)
[ -n "${2:-}" ] && filter=(-R "^$2\$")
ctest --test-dir "$FUZZ_DIR" "${filter[@]}" --output-on-failure -j"$(nproc)"
