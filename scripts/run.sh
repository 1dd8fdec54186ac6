#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it. Arguments are
# passed on (an https address on the panel's host opens that page instead).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${VAMRO_SKIP_SETUP:-0}" = 1 ] || ./scripts/setup-debian.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target vamro-verdanello
exec "$build/vamro-verdanello" "$@"
