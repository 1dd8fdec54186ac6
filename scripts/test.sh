#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: window
# tests under a private X server, all of it under a private session bus.
# With VAMRO_SANITIZE=1 the same tests are built with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and stop at the first fault.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${VAMRO_SKIP_SETUP:-0}" = 1 ] || ./scripts/setup-debian.sh
root=$PWD
if [ "${VAMRO_SANITIZE:-0}" = 1 ]; then
  build=${BUILD_DIR:-build-asan}
  sanitize=ON
  # Leaks are not checked: GLib, GTK and WebKit keep what they allocate once
  # for the life of the process.
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
else
  build=${BUILD_DIR:-build}
  sanitize=OFF
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAMRO_SANITIZE="$sanitize"
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cd "$build"
# No accessibility bus: nothing here tests it, and its launcher can outlive a test.
export NO_AT_BRIDGE=1
exec "$root"/tests/support/with-xvfb.sh -- dbus-run-session -- \
  ctest --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300
