#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demo of all three modules against the
# platform stand-in and the simulators.
set -euo pipefail
cd "$(dirname "$0")"
source tools/setup.sh
if [ -x tools/rundemo.sh ]; then
    exec tools/rundemo.sh "$BUILD_DIR" "$@"
fi
echo "Built. The demo flow itself is not in yet."
