#!/usr/bin/env bash
# Makes the Debian packages of a build, one for each install component:
#   tools/makedebs.sh BUILD_DIR OUT_DIR      (cmake --build BUILD_DIR --target deb runs it)
#
#   component   package              what
#   modules     qzmodules            visuals, the ev3module and bcimodule plug-ins
#   standins    qzmodules-standins   qzplatform, the simulators, the demo's helpers
#   framework   libbrenixtools1      the stand-in libBrenixTools.so.1
#   toolkit     libfelmarixtoolkit1  the stand-in libFelmarixToolkit.so.1
#
# The packages' fields are in cmake/debian/control, their changelog and copyright beside it. The
# steps are debhelper's, done by hand: each component is installed under /usr into a package
# tree of its own (udev rules into /lib/udev/rules.d, where Debian 12 keeps them); ELF files
# are stripped; the copyright file and the compressed changelog go into usr/share/doc/PACKAGE;
# a library package gets a shlibs file and an ldconfig trigger; dpkg-shlibdeps finds the
# dependencies (on our own libraries through their shlibs files, except for qzmodules: on the
# platform's machine the platform brings those libraries), dpkg-gencontrol writes the control
# file, and dpkg-deb builds the package. QZ_PACKAGE_CONTACT sets the Maintainer field.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: makedebs.sh BUILD_DIR OUT_DIR}" && pwd)
out=${2:?usage: makedebs.sh BUILD_DIR OUT_DIR}
maintainer=${QZ_PACKAGE_CONTACT:-qzmodules developers <qzmodules@example.org>}
components=(framework toolkit modules standins)
declare -A package_of=([framework]=libbrenixtools1 [toolkit]=libfelmarixtoolkit1
                       [modules]=qzmodules [standins]=qzmodules-standins)

fail() {
    echo "makedebs: $*" >&2
    exit 1
}

# What making the packages takes (./test.sh installs it, ./demo.sh does not); help2man must have
# been there when the build was configured, for the manual pages.
missing=()
for tool in dpkg-parsechangelog:dpkg-dev dpkg-shlibdeps:dpkg-dev dpkg-gencontrol:dpkg-dev \
    file:file help2man:help2man; do
    command -v "${tool%%:*}" >/dev/null || [[ " ${missing[*]} " == *" ${tool#*:} "* ]] ||
        missing+=("${tool#*:}")
done
help2man_configured=$(sed -n 's/^QZ_HELP2MAN:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ ${#missing[@]} -gt 0 ]; then
    fail "the packages need dpkg-dev, file and help2man; missing: ${missing[*]}. Run:" \
        "sudo apt-get install ${missing[*]} && cmake $build && cmake --build $build --target deb"
fi
[[ -n $help2man_configured && $help2man_configured != *NOTFOUND ]] ||
    fail "$build was configured before help2man was there, so it has no manual pages. Run:" \
        "cmake $build && cmake --build $build --target deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian" "$out"
out=$(cd "$out" && pwd)
log=$out/makedebs.log
: >"$log"
for component in "${components[@]}"; do
    rm -f "$out/${package_of[$component]}"_*.deb
done
sed "s|@MAINTAINER@|$maintainer|" "$src/cmake/debian/control" >"$work/debian/control"
cp "$src/cmake/debian/changelog" "$work/debian/changelog"

# The changelog's version is the packages' version; it must be the project's.
version=$(cd "$work" && dpkg-parsechangelog -S Version)
project=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$version" = "$project" ] ||
    fail "cmake/debian/changelog is at $version, the project at $project: add an entry"

# Every component that the build installs, so that none is left out of the packages.
mapfile -t installed < <(grep -rhoE 'CMAKE_INSTALL_COMPONENT STREQUAL "[^"]+"' \
    --include=cmake_install.cmake "$build" | sed 's/.*"\(.*\)"/\1/' | sort -u)
for c in "${installed[@]}"; do
    [ "$c" != Unspecified ] ||
        fail "an install() rule names no COMPONENT: its files would be in no package"
    [ -n "${package_of[$c]:-}" ] || fail "the install component \"$c\" belongs to no package"
done

is_elf() { [ "$(head -c4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

libraries=()
for component in "${components[@]}"; do
    pkg=${package_of[$component]}
    root=$work/debian/$pkg
    DESTDIR=$root cmake --install "$build" --component "$component" --prefix /usr >>"$log"
    [ -d "$root/usr" ] || fail "the component $component installs nothing"
    if [ -d "$root/usr/lib/udev" ]; then
        mkdir -p "$root/lib"
        mv "$root/usr/lib/udev" "$root/lib/udev"
        rmdir --ignore-fail-on-non-empty "$root/usr/lib"
    fi
    # As dh_strip does: shared objects lose their unneeded symbols too.
    while IFS= read -r -d '' file; do
        is_elf "$file" || continue
        if file -b "$file" | grep -q 'shared object'; then
            strip --remove-section=.comment --remove-section=.note --strip-unneeded "$file"
        else
            strip --remove-section=.comment --remove-section=.note "$file"
        fi
    done < <(find "$root" -type f -print0)
    doc=$root/usr/share/doc/$pkg
    install -d "$doc"
    install -m644 "$src/cmake/debian/copyright" "$doc/copyright"
    gzip -9n <"$src/cmake/debian/changelog" >"$doc/changelog.gz"
    chmod 644 "$doc/changelog.gz"
    mkdir -p "$root/DEBIAN"
    # A library named by its SONAME: its shlibs line, and ldconfig through the trigger.
    while IFS= read -r -d '' file; do
        soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
        [ -n "$soname" ] || continue
        [[ $soname =~ ^(.*)\.so\.([0-9]+)$ ]] || fail "$soname is not NAME.so.N"
        echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]} $pkg (>= $version)" >>"$root/DEBIAN/shlibs"
        echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
    done < <(find "$root/usr/lib" -maxdepth 2 -type f -name '*.so.*' -print0 2>/dev/null)
    [ ! -f "$root/DEBIAN/shlibs" ] || libraries+=("$pkg")
done

for component in "${components[@]}"; do
    pkg=${package_of[$component]}
    root=debian/$pkg
    mapfile -d '' -t elves < <(cd "$work" && find "$root" -type f -print0)
    exec_args=()
    for file in "${elves[@]}"; do
        is_elf "$work/$file" && exec_args+=(-e"$file")
    done
    exclude=()
    if [ "$pkg" = qzmodules ]; then
        for lib in "${libraries[@]}"; do exclude+=(-x"$lib"); done
    fi
    (cd "$work" && dpkg-shlibdeps -T"debian/$pkg.substvars" "${exclude[@]}" "${exec_args[@]}") \
        >>"$log" 2>&1 || fail "dpkg-shlibdeps failed for $pkg: $(tail -n5 "$log")"
    (cd "$work/$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
        xargs -0r md5sum >DEBIAN/md5sums)
    (cd "$work" && dpkg-gencontrol -p"$pkg" -P"$root" -T"debian/$pkg.substvars" \
        -fdebian/files) >>"$log" 2>&1 || fail "dpkg-gencontrol failed for $pkg: $(tail -n5 "$log")"
    find "$work/$root" -type d -exec chmod 755 {} +
    dpkg-deb --root-owner-group -Zxz --build "$work/$root" "$out" >>"$log" ||
        fail "dpkg-deb failed for $pkg"
    echo "$out/${pkg}_${version}_$(dpkg --print-architecture).deb"
done
