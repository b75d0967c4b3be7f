#!/bin/sh
# Catalogue benchmark in one command: builds the product, the bare program and bench_services in
# BUILD_DIR (configured with CMake already) and measures the catalogue road against the bare one.
# Usage: bench/catalogue/run.sh [BUILD_DIR] [bench.py options, e.g. --rounds 5 --mib 100]
# The last lines are the figures: "figure NAME ratio R target T".
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../build-dir.sh"
cmake --build "$build" --target tulve-dorvantel tq-bare-transfer bench_services -j6 >/dev/null
exec /usr/bin/python3 "$here/bench.py" --program "$build/src/main/tulve-dorvantel" \
  --bare "$build/bench/catalogue/tq-bare-transfer" --native-stages "$build/bench/services/bench_services" \
  --settings "$build/tests/e2e/settings.json" --work-dir "$build/bench/catalogue/work" "$@"
