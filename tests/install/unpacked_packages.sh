#!/usr/bin/env bash
# The smoke tests of debian/tests against the packages of debian_packages.sh, unpacked
# (dpkg-deb -x) into one folder, with the build tree hidden:
#   unpacked_packages.sh SOURCE_DIR PACKAGE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "${1:?usage: unpacked_packages.sh SOURCE_DIR PACKAGE_DIR BUILD_DIR}" && pwd)
packages=${2:?usage: unpacked_packages.sh SOURCE_DIR PACKAGE_DIR BUILD_DIR}
build=${3:?usage: unpacked_packages.sh SOURCE_DIR PACKAGE_DIR BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mapfile -t names < <(sed -n 's/^Package: *//p' "$src/debian/control")
for pkg in "${names[@]}"; do
    deb=$(echo "$packages/${pkg}"_*.deb)
    [ -f "$deb" ] || { echo "unpacked_packages: no package $pkg in $packages" >&2; exit 1; }
    dpkg-deb -x "$deb" "$work/root"
    echo "ok unpacked ${deb##*/}"
done
"$src/tests/install/debian_tests.sh" "$src" "$work/root" "$build"
