#!/usr/bin/env bash
# Shared by test.sh and demo.sh: installs the Debian packages that are missing, then configures
# and builds into $BUILD_DIR (default: build, or build-qt6 on Qt 6). Source it; it sets
# BUILD_DIR.
#   QZ_CMAKE_ARGS   extra arguments for the configuration
#   QZ_TARGETS      build only these targets (default: all)
#   QZ_PACKAGES     more packages to install (for example the fuzz step's clang)
#   QZ_QT           the Qt to build against: 5 (the default) or 6
set -euo pipefail

QZ_QT=${QZ_QT:-5}
PACKAGES=(cmake g++ make pkg-config libgl1-mesa-dri xvfb xauth libxcb1-dev)
case "$QZ_QT" in
5) PACKAGES+=(qtbase5-dev libqt5opengl5-dev libqt5svg5-dev libqt5serialport5-dev
              qt5-image-formats-plugins) ;;
6) PACKAGES+=(qt6-base-dev libqt6opengl6-dev qt6-svg-dev qt6-serialport-dev qt6-qpa-plugins
              qt6-image-formats-plugins) ;;
*)
    echo "setup: QZ_QT is $QZ_QT; it must be 5 or 6" >&2
    exit 2
    ;;
esac
if [ -z "${QZ_TARGETS:-}" ]; then
    # The whole tree: the packaging test's tools (dpkg-buildpackage with debhelper and what
    # every package build takes, lintian, appstreamcli) and the manual pages' (help2man), what
    # the Qt API audit reads (Qt 5's documentation, as the platform runs Qt 5) and, in a build
    # that has the benchmarks, their references (Qt Charts only for Qt 5: Debian 12 has none for
    # Qt 6; libqcustomplot-dev has both Qts').
    PACKAGES+=(build-essential debhelper lintian appstream help2man python3 qtbase5-doc-html
               qtsvg5-doc-html qtserialport5-doc-html)
    if [[ " ${QZ_CMAKE_ARGS:-} " != *" -DQZ_BUILD_BENCH=OFF "* ]]; then
        PACKAGES+=(libqcustomplot-dev)
        [ "$QZ_QT" = 6 ] || PACKAGES+=(libqt5charts5-dev)
    fi
fi
# shellcheck disable=SC2206 # a list of names
PACKAGES+=(${QZ_PACKAGES:-})

# A Qt 6 tree has a folder of its own, so that the two never share a cache.
if [ "$QZ_QT" = 6 ]; then
    BUILD_DIR=${BUILD_DIR:-build-qt6}
else
    BUILD_DIR=${BUILD_DIR:-build}
fi
# shellcheck source=tools/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
install_missing "$BUILD_DIR/setup.log" "${PACKAGES[@]}"
echo "Configuring $BUILD_DIR/"
# shellcheck disable=SC2086 # word splitting intended
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_QT="$QZ_QT" ${QZ_CMAKE_ARGS:-} \
    >/dev/null
target=()
# shellcheck disable=SC2206 # a list of names
[ -z "${QZ_TARGETS:-}" ] || target=(--target ${QZ_TARGETS})
echo "Building ${QZ_TARGETS:-everything} in $BUILD_DIR/ (Qt $QZ_QT) on $(nproc) cores;" \
    "the build's progress in per cent"
cmake --build "$BUILD_DIR" -j"$(nproc)" "${target[@]}"
