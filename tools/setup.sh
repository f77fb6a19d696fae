#!/usr/bin/env bash
# Shared by test.sh and demo.sh: installs the Debian packages that are missing, then configures
# and builds into $BUILD_DIR (default: build). Source it; it sets BUILD_DIR.
#   QZ_CMAKE_ARGS   extra arguments for the configuration
#   QZ_TARGETS      build only these targets (default: all)
#   QZ_PACKAGES     more packages to install (for example the fuzz step's clang)
set -euo pipefail

PACKAGES=(cmake g++ make pkg-config qtbase5-dev libqt5opengl5-dev libqt5svg5-dev
          qt5-image-formats-plugins libgl1-mesa-dri xvfb xauth jq libxcb1-dev dpkg-dev file)
# The benchmarks' references, for a build that has the benchmarks.
if [ -z "${QZ_TARGETS:-}" ] && [[ " ${QZ_CMAKE_ARGS:-} " != *" -DQZ_BUILD_BENCH=OFF "* ]]; then
    PACKAGES+=(libqcustomplot-dev libqt5charts5-dev)
fi
# shellcheck disable=SC2206 # a list of names
PACKAGES+=(${QZ_PACKAGES:-})

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO apt-get update -qq
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086 # word splitting intended
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QZ_CMAKE_ARGS:-} >/dev/null
if [ -n "${QZ_TARGETS:-}" ]; then
    # shellcheck disable=SC2086
    cmake --build "$BUILD_DIR" -j"$(nproc)" --target ${QZ_TARGETS}
else
    cmake --build "$BUILD_DIR" -j"$(nproc)"
fi
