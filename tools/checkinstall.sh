#!/usr/bin/env bash
# Checks the installed layout away from the build tree, twice: as `cmake --install` puts it into
# a folder, and as the Debian packages of `cpack -G DEB` unpack (dpkg-deb -x) into a root.
#   tools/checkinstall.sh BUILD_DIR
# In each: no program or plug-in has a RUNPATH that is not relative to itself, every library it
# needs is found (with LD_LIBRARY_PATH empty), ours inside the tree, and qzplatform finds both
# plug-ins by their bare names and lists their kinds. Where a mount namespace can be had, the
# build tree is hidden under an empty folder for the runs.
set -euo pipefail

build=$(cd "${1:?usage: checkinstall.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The EV3 module's discovery socket stays on loopback.
export EV3_DISCOVERY_ADDRESS=127.0.0.1
unset LD_LIBRARY_PATH QT_PLUGIN_PATH

fail() {
    echo "checkinstall: $*" >&2
    exit 1
}

# Every ELF file under $1: its RUNPATH, and where its libraries come from.
check_binaries() {
    local tree=$1 file runpath entry libs
    while IFS= read -r -d '' file; do
        [ "$(head -c4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
        runpath=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
        IFS=: read -ra entries <<<"$runpath"
        for entry in "${entries[@]}"; do
            [[ $entry == '$ORIGIN'* ]] || fail "${file#"$tree"/} has the RUNPATH entry $entry"
        done
        libs=$(ldd "$file") || fail "ldd ${file#"$tree"/} failed"
        ! grep -q 'not found' <<<"$libs" || fail "${file#"$tree"/} misses: $(grep 'not found' <<<"$libs")"
        ! grep -qF "$build" <<<"$libs" || fail "${file#"$tree"/} loads from the build tree: $libs"
        if grep -q 'libBrenixTools' <<<"$libs"; then
            grep 'libBrenixTools' <<<"$libs" | grep -qF "=> $tree/" ||
                fail "${file#"$tree"/} takes libBrenixTools from outside: $(grep libBrenixTools <<<"$libs")"
        fi
    done < <(find "$tree" -type f -print0)
}

# qzplatform of the tree, run with the build tree out of sight where possible.
hide=0
if unshare -rm true 2>/dev/null; then
    hide=1
    echo "The build tree is hidden under an empty folder for the runs"
else
    echo "No mount namespace here: the build tree stays in sight, the RUNPATH and ldd checks stand"
fi
list_modules() {
    local run=("$1/qzplatform" --list --listen 127.0.0.1:0 --plugin ev3module --plugin bcimodule)
    if [ $hide -eq 1 ]; then
        # shellcheck disable=SC2016 # expanded by the inner shell
        unshare -rm sh -c 'mount -t tmpfs none "$0" && [ ! -e "$0/CMakeCache.txt" ] && cd / &&
            exec "$@"' "$build" "${run[@]}"
    else
        (cd / && "${run[@]}")
    fi
}

check_tree() {
    local tree=$1 bin=$2 plugins=$3 listing
    for program in visuals qzplatform ev3sim bcisim qzframes; do
        [ -x "$bin/$program" ] || fail "$bin/$program is missing"
    done
    check_binaries "$tree"
    listing=$(list_modules "$bin" 2>"$work/list.err") ||
        fail "qzplatform --list in $tree failed: $(cat "$work/list.err")"
    for module in "Ev3LegoModule (plug-in $plugins/libev3module.so)" \
        "qzTaliom (plug-in $plugins/libbcimodule.so)"; do
        grep -qxF "module $module" <<<"$listing" ||
            fail "qzplatform in $tree did not list module $module: $listing"
    done
    echo "ok $tree: $(grep -c '^  kind ' <<<"$listing") kinds from both plug-ins"
}

cmake --install "$build" --prefix "$work/install" >/dev/null
check_tree "$work/install" "$work/install/bin" "$work/install/lib/qzplatform/plugins"

(cd "$build" && cpack -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1) ||
    fail "cpack failed: $(tail -n20 "$work/cpack.log")"
mkdir "$work/root"
debs=("$work"/packages/*.deb)
[ ${#debs[@]} -eq 2 ] || fail "expected two packages, got: ${debs[*]##*/}"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$work/root"
    echo "ok ${deb##*/}: $(dpkg-deb -f "$deb" Depends)"
done
check_tree "$work/root" "$work/root/usr/bin" "$work/root/usr/lib/qzplatform/plugins"
# On the platform's machine only the modules are installed: that package holds them all.
modules=$(dpkg-deb -c "$work"/packages/qzmodules_*.deb | awk '{print $NF}')
for file in ./usr/bin/visuals ./usr/lib/qzplatform/plugins/libev3module.so \
    ./usr/lib/qzplatform/plugins/libbcimodule.so; do
    grep -qxF "$file" <<<"$modules" || fail "qzmodules lacks $file"
done
! grep -q 'libBrenixTools\|qzplatform$' <<<"$modules" || fail "qzmodules holds stand-ins: $modules"
echo "PASSED"
