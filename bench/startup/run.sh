#!/bin/sh
# Start-up benchmark in one command: builds the product and the minimal WebKitGTK program in
# BUILD_DIR (configured with CMake already) and measures them against each other.
# Usage: bench/startup/run.sh [BUILD_DIR] [bench.py options, e.g. --rounds 9]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../build-dir.sh"
cmake --build "$build" --target tulve-dorvantel tq-minimal-webkit -j6 >/dev/null
minimal=$(find "$build" -name tq-minimal-webkit -type f -perm -u+x | head -n 1)
exec /usr/bin/python3 "$here/bench.py" --program "$build/src/main/tulve-dorvantel" --minimal "$minimal" \
  --settings "$build/tests/e2e/settings.json" --work-dir "$build/bench/startup/work" "$@"
