#!/usr/bin/env bash
# Checks the installed layout away from the build tree, twice: as `cmake --install` puts it into
# a folder, and as the Debian packages of tools/makedebs.sh unpack (dpkg-deb -x) into a root.
#   tools/checkinstall.sh BUILD_DIR
# In each: no program or plug-in has a RUNPATH that is not relative to itself, every library it
# needs is found (with LD_LIBRARY_PATH empty), ours inside the tree, and qzplatform finds both
# plug-ins by their bare names, and by itself with no plug-in named, and lists their kinds.
# Where a mount namespace can be had, the build tree is hidden under an empty folder for the
# runs. The packages must also pass lintian (no error, no warning) and install together
# (apt-get install --simulate).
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

is_elf() { [ "$(head -c4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

# Every ELF file under $1: its RUNPATH, and where its libraries come from.
check_binaries() {
    local tree=$1 file runpath entry libs
    while IFS= read -r -d '' file; do
        is_elf "$file" || continue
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

# The package names of a Depends field, alternatives included, without versions.
depends_names() {
    tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/:any//; s/[[:space:]]//g' | grep -v '^$' || true
}

# Every library that an ELF file of a package needs comes from that package or from one that
# its Depends name, directly or through the Depends of our own packages. qzmodules names none
# for the platform's libraries, which the platform brings: there they must come through
# qzmodules-standins, which stands in for the platform.
#   check_depends ROOT DEB...   (ROOT: all the packages unpacked together)
check_depends() {
    local root=$1 deb pkg file elf path soname provider covered platform
    shift
    local -A owner=() depends=() system=() packages=() found=()
    for deb in "$@"; do
        pkg=$(dpkg-deb -f "$deb" Package)
        packages[$pkg]=$deb
        depends[$pkg]=$(depends_names "$(dpkg-deb -f "$deb" Depends)")
        while IFS= read -r file; do
            owner[${file#.}]=$pkg
        done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
    done
    # The package and every one it depends on, through our own packages.
    closure() {
        local todo=("$1") seen=" $1 " p d
        while [ ${#todo[@]} -gt 0 ]; do
            p=${todo[0]}
            todo=("${todo[@]:1}")
            [ -n "${packages[$p]:-}" ] || continue
            for d in ${depends[$p]}; do
                [[ $seen == *" $d "* ]] || { seen+="$d "; todo+=("$d"); }
            done
        done
        echo "$seen"
    }
    # Debian's package of a library outside the tree; the file's own path, or the one that
    # dpkg knows on a merged /usr.
    system_package() {
        local candidate
        for candidate in "$1" "/usr$1" "$(realpath "$1")"; do
            dpkg -S "$candidate" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return
        done
        true
    }
    for pkg in "${!packages[@]}"; do
        covered=$(closure "$pkg")
        platform=
        [ "$pkg" != qzmodules ] || platform=$(closure qzmodules-standins)
        while IFS= read -r file; do
            elf=$root${file#.}
            [ -f "$elf" ] && [ ! -L "$elf" ] || continue
            is_elf "$elf" || continue
            found=()
            while read -r soname _ path _; do
                found[$soname]=$(realpath --no-symlinks "$path")
            done < <(ldd "$elf" | grep ' => /')
            while IFS= read -r soname; do
                path=${found[$soname]:-}
                [ -n "$path" ] || fail "$pkg: ${file#.} needs $soname, which ldd does not find"
                if [[ $path == "$root"/* ]]; then
                    provider=${owner[${path#"$root"}]:-}
                else
                    [ -n "${system[$path]:-}" ] || system[$path]=$(system_package "$path")
                    provider=${system[$path]}
                fi
                [ -n "$provider" ] || fail "$pkg: ${file#.} needs $soname ($path), of no package"
                [ "$provider" != "$pkg" ] || continue
                [[ $covered == *" $provider "* ]] && continue
                [ -n "${packages[$provider]:-}" ] && [[ $platform == *" $provider "* ]] && continue
                fail "$pkg: ${file#.} needs $soname of $provider, which its Depends do not" \
                    "bring${platform:+, nor those of qzmodules-standins}:" \
                    "$(dpkg-deb -f "${packages[$pkg]}" Depends)"
            done < <(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        done < <(dpkg-deb --fsys-tarfile "${packages[$pkg]}" | tar -t)
        echo "ok $pkg: its Depends bring every library its ELF files need"
    done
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
    local run=("$1/qzplatform" --list)
    shift
    run+=("$@")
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
    for named in "--plugin ev3module --plugin bcimodule" ""; do
        # shellcheck disable=SC2086 # the options as words
        listing=$(list_modules "$bin" $named 2>"$work/list.err") ||
            fail "qzplatform --list $named in $tree failed: $(cat "$work/list.err")"
        for module in "Ev3LegoModule (plug-in $plugins/libev3module.so)" \
            "qzTaliom (plug-in $plugins/libbcimodule.so)"; do
            grep -qxF "module $module" <<<"$listing" ||
                fail "qzplatform --list $named in $tree did not list module $module: $listing"
        done
        echo "ok $tree: qzplatform --list ${named:-(no plug-in named)}:" \
            "$(grep -c '^  kind ' <<<"$listing") kinds from both plug-ins"
    done
}

libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$libdir" ] || fail "no CMAKE_INSTALL_LIBDIR in $build/CMakeCache.txt"

cmake --install "$build" --prefix "$work/install" >/dev/null
check_tree "$work/install" "$work/install/bin" "$work/install/$libdir/qzplatform/plugins"

"$(dirname "$0")/makedebs.sh" "$build" "$work/packages" >"$work/makedebs.out" 2>&1 ||
    fail "makedebs.sh failed: $(tail -n20 "$work/makedebs.out")"
debs=("$work"/packages/*.deb)
[ ${#debs[@]} -eq 4 ] || fail "expected four packages, got: ${debs[*]##*/}"

command -v lintian >/dev/null || fail "lintian is missing (apt-get install lintian)"
lintian --fail-on error,warning --no-tag-display-limit "${debs[@]}" >"$work/lintian.out" 2>&1 ||
    fail "lintian: $(grep -v 'running with root privileges' "$work/lintian.out")"
echo "ok lintian: no error and no warning on ${debs[*]##*/}"
apt-get install --simulate "${debs[@]}" >"$work/apt.out" 2>&1 ||
    fail "apt-get install --simulate: $(tail -n20 "$work/apt.out")"
echo "ok apt-get install --simulate: $(grep -c '^Inst ' "$work/apt.out") packages"

mkdir "$work/root"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$work/root"
    echo "ok ${deb##*/}: $(dpkg-deb -f "$deb" Depends)"
done
check_tree "$work/root" "$work/root/usr/bin" "$work/root/usr/$libdir/qzplatform/plugins"
check_depends "$work/root" "${debs[@]}"
# What software centres read: AppStream's own checker (lintian does not look at the id).
command -v appstreamcli >/dev/null || fail "appstreamcli is missing (apt-get install appstream)"
for metainfo in "$work"/root/usr/share/metainfo/*.xml; do
    appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.out" 2>&1 ||
        fail "appstreamcli validate ${metainfo#"$work/root"}: $(cat "$work/appstream.out")"
    echo "ok ${metainfo#"$work/root"}: appstreamcli validate --pedantic"
done
# On the platform's machine only the modules are installed: that package holds them all.
modules=$(dpkg-deb -c "$work"/packages/qzmodules_*.deb | awk '{print $6}')
for file in ./usr/bin/visuals "./usr/$libdir/qzplatform/plugins/libev3module.so" \
    "./usr/$libdir/qzplatform/plugins/libbcimodule.so"; do
    grep -qxF "$file" <<<"$modules" || fail "qzmodules lacks $file"
done
! grep -q 'libBrenixTools\|qzplatform$' <<<"$modules" || fail "qzmodules holds stand-ins: $modules"
# udev rules where Debian 12 keeps them, so that udev and lintian see them.
! grep -q '^\./usr/lib/udev' <<<"$modules" || fail "qzmodules has udev rules under /usr/lib"
echo "PASSED"
