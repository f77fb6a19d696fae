#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs (the programs, the plug-ins and the
# stand-in libraries; not the tests), and runs the demo of all three modules against the
# platform stand-in and the simulators. Options: build/bin/qzdemo --help (--headless ...).
set -euo pipefail
cd "$(dirname "$0")"
QZ_TARGETS=demo source tools/setup.sh
exec "$BUILD_DIR/bin/qzdemo" "$@"
