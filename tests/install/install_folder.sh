#!/usr/bin/env bash
# The smoke tests of debian/tests against `cmake --install` into a folder of its own, with the
# build tree hidden: an installed folder finds its parts wherever it is put.
#   install_folder.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "${1:?usage: install_folder.sh SOURCE_DIR BUILD_DIR}" && pwd)
build=$(cd "${2:?usage: install_folder.sh SOURCE_DIR BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/usr" >/dev/null
"$src/tests/install/debian_tests.sh" "$src" "$work" "$build"
