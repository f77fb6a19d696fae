#!/usr/bin/env bash
# Shared by test.sh and demo.sh: installs the Debian packages that are missing, then configures
# and builds into $BUILD_DIR (default: build). Source it; it sets BUILD_DIR.
set -euo pipefail

PACKAGES=(cmake g++ make pkg-config qtbase5-dev libqt5opengl5-dev libqt5svg5-dev
          qt5-image-formats-plugins libgl1-mesa-dri xvfb xauth libqcustomplot-dev
          libqt5charts5-dev jq libxcb1-dev clang libclang-rt-14-dev)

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
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
