#!/bin/sh
# Remakes graph.png, qzVisuals.png and qzVisuals.ico from the SVG sources in art/.
# Needs a C++ compiler and the Qt 5 SVG development files (libqt5svg5-dev).
set -e
here=$(cd "$(dirname "$0")" && pwd)
tool=$(mktemp -d)/artgen
trap 'rm -rf "$(dirname "$tool")"' EXIT
c++ -std=c++17 -fPIC -O1 "$here/art/artgen.cpp" -o "$tool" $(pkg-config --cflags --libs Qt5Svg Qt5Gui)
QT_QPA_PLATFORM=offscreen "$tool" "$here"
