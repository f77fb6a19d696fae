#!/usr/bin/env bash
# Builds the Debian packages (debian/) from a clean copy of the source tree and puts them, with
# the .changes and .buildinfo files, into OUT_DIR:
#   tools/debs.sh OUT_DIR      (cmake --build build --target deb runs it with build/debs)
# dpkg-buildpackage -b -us -uc in the tree itself does the same and writes to the tree's parent
# folder; the copy keeps build folders out of the package build and leaves the parent alone.
# DEB_BUILD_OPTIONS, when unset, becomes parallel=NPROC.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: debs.sh OUT_DIR}

if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
    echo "debs: the packages need dpkg-dev and debhelper:" \
        "sudo apt-get install dpkg-dev debhelper" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/qzmodules"
# The tree's own files as they are now, uncommitted changes included (git's list, less what is
# deleted); without git, all but the build folders.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ ! -e "$file" ] || printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -C "$work/qzmodules" -xf -
else
    tar -C "$src" --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf - . |
        tar -C "$work/qzmodules" -xf -
fi

export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=$(nproc)}
(cd "$work/qzmodules" && dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 || {
    echo "debs: dpkg-buildpackage failed; the end of its output:" >&2
    tail -n 40 "$work/build.log" >&2
    mkdir -p "$out" && cp "$work/build.log" "$out/build.log"
    echo "debs: all of it is in $out/build.log" >&2
    exit 1
}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
cp "$work/build.log" "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out/"
ls "$out"/*.deb
