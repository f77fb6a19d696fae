#!/usr/bin/env bash
# Shared by test.sh and demo.sh: installs the Debian packages that are missing, then configures
# and builds into $BUILD_DIR (default: build). Source it; it sets BUILD_DIR.
#   QZ_CMAKE_ARGS   extra arguments for the configuration
#   QZ_TARGETS      build only these targets (default: all)
#   QZ_PACKAGES     more packages to install (for example the fuzz step's clang)
set -euo pipefail

PACKAGES=(cmake g++ make pkg-config qtbase5-dev libqt5opengl5-dev libqt5svg5-dev
          qt5-image-formats-plugins libgl1-mesa-dri xvfb xauth libxcb1-dev libqt5serialport5-dev)
if [ -z "${QZ_TARGETS:-}" ]; then
    # The whole tree: the packaging test's tools (dpkg-buildpackage with debhelper and what
    # every package build takes, lintian, appstreamcli) and the manual pages' (help2man), what
    # the Qt API audit reads (Qt's documentation) and, in a build that has the benchmarks, their
    # references.
    PACKAGES+=(build-essential debhelper lintian appstream help2man python3 qtbase5-doc-html
               qtsvg5-doc-html)
    [[ " ${QZ_CMAKE_ARGS:-} " == *" -DQZ_BUILD_BENCH=OFF "* ]] ||
        PACKAGES+=(libqcustomplot-dev libqt5charts5-dev)
fi
# shellcheck disable=SC2206 # a list of names
PACKAGES+=(${QZ_PACKAGES:-})

BUILD_DIR=${BUILD_DIR:-build}
# shellcheck source=tools/packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
install_missing "$BUILD_DIR/setup.log" "${PACKAGES[@]}"
echo "Configuring $BUILD_DIR/"
# shellcheck disable=SC2086 # word splitting intended
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${QZ_CMAKE_ARGS:-} >/dev/null
target=()
# shellcheck disable=SC2206 # a list of names
[ -z "${QZ_TARGETS:-}" ] || target=(--target ${QZ_TARGETS})
# How many targets that is, from the Makefile generator's graph (none with another generator).
count=
if [ -f "$BUILD_DIR/CMakeFiles/Makefile2" ]; then
    count=$(awk -v goals="${QZ_TARGETS:-all}" '
        $0 ~ /^[^ \t#:]+: [^ \t]+$/ { sub(/:$/, "", $1); deps[$1] = deps[$1] " " $2 }
        END {
            n = split(goals, g, " ")
            for (i = 1; i <= n; i++) {
                node = g[i] == "all" ? "all" : ""
                for (k in deps) if (k ~ ("/CMakeFiles/" g[i] "\\.dir/all$")) node = k
                if (node != "") stack[++top] = node
            }
            while (top > 0) {
                node = stack[top--]
                if (node in seen) continue
                seen[node] = 1
                if (node ~ /\/CMakeFiles\/[^\/]+\.dir\/all$/ && node !~ /_autogen\.dir/) targets++
                m = split(deps[node], d, " ")
                for (j = 1; j <= m; j++) stack[++top] = d[j]
            }
            print targets + 0
        }' "$BUILD_DIR/CMakeFiles/Makefile2")
fi
echo "Building ${QZ_TARGETS:-everything}${count:+ ($count targets)} in $BUILD_DIR/ on $(nproc) cores;" \
    "make's progress in per cent"
cmake --build "$BUILD_DIR" -j"$(nproc)" "${target[@]}"
