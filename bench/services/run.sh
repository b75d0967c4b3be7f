#!/bin/sh
# Runs the services benchmarks against a build made with -DTQ_BENCH=ON and prints the figures:
#   bench/services/run.sh <build-dir>
# 1. bench_services: decode_base64 against g_base64_decode, tulve_kavsen_chunk against the decode.
# 2. In the real program through the e2e harness: a quick command's round trip while
#    tulve_kavsen_install waits for a pkexec stand-in, against its idle figure.
# The last lines are the figures of both: "figure NAME ratio R target T".
set -eu
build=${1:?usage: bench/services/run.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work=$(mktemp -d /tmp/tq-bench-services-XXXXXX)
"$build/bench/services/bench_services" > "$work/native"
cat "$work/native"
echo
/usr/bin/python3 "$root/tests/e2e/run.py" \
  --program "$build/src/main/tulve-dorvantel" \
  --minimal "$build/bench/startup/tq-minimal-webkit" \
  --settings "$build/tests/e2e/settings.json" \
  --work-dir "$work" \
  "$here/sync_during_install.py" > "$work/page"
cat "$work/page"
echo
grep -h '^figure ' "$work/native" "$work/page"
rm -rf "$work"
