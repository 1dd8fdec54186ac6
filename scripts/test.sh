#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: window
# tests under a private X server, all of it under a private session bus.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${VAMRO_SKIP_SETUP:-0}" = 1 ] || ./scripts/setup-debian.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
root=$PWD
cd "$build"
# No accessibility bus: nothing here tests it, and its launcher can outlive a test.
export NO_AT_BRIDGE=1
exec "$root"/tests/support/with-xvfb.sh -- dbus-run-session -- \
  ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300
