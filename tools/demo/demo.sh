#!/bin/sh
# Runs the built program against the local stand-in host and shows what its page saw.
# Usage: tools/demo/demo.sh [BUILD_DIR] [demo.py options]   (BUILD_DIR defaults to ./build)
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
exec /usr/bin/python3 "$(dirname "$0")/demo.py" --build-dir "$build" "$@"
