#!/usr/bin/env bash
# The Debian packages, made as a packager makes them: dpkg-buildpackage on a clean copy of the
# tree (tools/debs.sh), one job a core unless DEB_BUILD_OPTIONS names its own parallel=N.
#   debian_packages.sh SOURCE_DIR OUT_DIR
# They must pass lintian (no error and no warning) and install together on this machine
# (apt-get install --simulate). OUT_DIR keeps them for the smoke tests (debian_tests.sh).
set -euo pipefail
src=$(cd "${1:?usage: debian_packages.sh SOURCE_DIR OUT_DIR}" && pwd)
out=${2:?usage: debian_packages.sh SOURCE_DIR OUT_DIR}

fail() {
    echo "debian_packages: $*" >&2
    exit 1
}

if [[ " ${DEB_BUILD_OPTIONS:-} " != *" parallel="* ]]; then
    DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)"
    export DEB_BUILD_OPTIONS
fi
start=$SECONDS
rm -rf "$out"
"$src/tools/debs.sh" "$out" >/dev/null || fail "the packages were not built"
echo "ok dpkg-buildpackage ($DEB_BUILD_OPTIONS): $((SECONDS - start)) s"

mapfile -t packages < <(sed -n 's/^Package: *//p' "$src/debian/control")
debs=()
for pkg in "${packages[@]}"; do
    deb=$(echo "$out/${pkg}"_*.deb)
    [ -f "$deb" ] || fail "no package $pkg among: $(ls "$out")"
    debs+=("$deb")
done

command -v lintian >/dev/null || fail "lintian is missing (apt-get install lintian)"
lintian --fail-on error,warning --tag-display-limit 0 "$out"/*.changes >"$out/lintian.out" 2>&1 ||
    fail "lintian: $(grep -v 'running with root privileges' "$out/lintian.out")"
echo "ok lintian: no error and no warning on $(cd "$out" && echo *.changes) and what it lists"

apt-get install --simulate "${debs[@]}" >"$out/apt.out" 2>&1 ||
    fail "apt-get install --simulate: $(tail -n20 "$out/apt.out")"
echo "ok apt-get install --simulate ${packages[*]}: $(grep -c '^Inst ' "$out/apt.out") packages"
