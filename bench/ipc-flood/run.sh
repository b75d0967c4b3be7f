#!/bin/sh
# Keyless-flood benchmark in one command: builds the product and the bare handler of the IPC
# benchmark in BUILD_DIR (configured with CMake already) and measures them against each other.
# Usage: bench/ipc-flood/run.sh [BUILD_DIR] [flood.py options, e.g. --rounds 5]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../build-dir.sh"
cmake --build "$build" --target tulve-dorvantel tq-bare-ipc -j6 >/dev/null
exec /usr/bin/python3 "$here/flood.py" --program "$build/src/main/tulve-dorvantel" \
  --bare "$build/bench/ipc/tq-bare-ipc" --settings "$build/tests/e2e/settings.json" \
  --work-dir "$build/bench/ipc-flood/work" "$@"
