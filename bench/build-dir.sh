# Sourced by each benchmark's run.sh: takes the build folder (configured with CMake already) from
# the first argument, or build/ at the repository's root, into $build, and shifts it off the
# arguments so that the rest go to the benchmark itself.
build=$(cd "${1:-$here/../../build}" && pwd)
[ $# -gt 0 ] && shift
if [ ! -f "$build/tests/e2e/settings.json" ]; then
  echo "bench: $build is not configured (cmake -S <source> -B $build)" >&2
  exit 1
fi
