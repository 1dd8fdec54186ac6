#!/usr/bin/env bash
# Builds the benchmarks (and the shell's test flavour they measure) if
# needed, makes the test certificate and runs them under Xvfb in a private
# session, printing the figures.
#
#   bench/run.sh [BUILD_DIR] [-- BENCH_RUN_ARGS...]
#
# BUILD_DIR defaults to build-bench in the source tree; BENCH_RUN_ARGS go to
# bench-run (e.g. "-- startup --runs 20"), or, when they begin with
# "packages", the rest go to bench-packages (e.g. "-- packages decode"); when
# they begin with "signout", to bench-signout (the sign-out watch).
set -euo pipefail

src=$(cd -- "$(dirname -- "$(readlink -f -- "$0")")/.." && pwd)
build=$src/build-bench
if [ $# -gt 0 ] && [ "$1" != -- ]; then
  build=$1
  shift
fi
if [ $# -gt 0 ]; then
  [ "$1" = -- ] || { echo "usage: $0 [BUILD_DIR] [-- BENCH_RUN_ARGS...]" >&2; exit 2; }
  shift
fi

for tool in cmake xvfb-run; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  cmake -S "$src" -B "$build" "${generator[@]}" -DVAMRO_BUILD_TESTS=ON >/dev/null
fi
# Builds the drivers and the programs they start; quick when all are current.
cmake --build "$build" --target bench-run bench-packages bench-signout >/dev/null

"$src/tests/support/make-test-cert.sh" "$build/tests/tls"

driver=bench-run
if [ "${1:-}" = packages ]; then
  driver=bench-packages
  shift
elif [ "${1:-}" = signout ]; then
  driver=bench-signout
  shift
fi

echo "Machine: $(nproc) CPUs, $(uname -sr), WebKitGTK $(pkg-config --modversion webkit2gtk-4.1 2>/dev/null || echo '?')"
# The session bus and the accessibility services it starts on demand chat on
# stdout and stderr; only their lines are dropped.
noise='^(dbus-daemon\[[0-9]+\]|SpiRegistry daemon is running)'
set +e
xvfb-run -a -s "-screen 0 1280x800x24" \
  "$src/tests/support/with-session.sh" --keyring -- "$build/bench/$driver" "$@" \
  2> >(grep --line-buffered -v -E "$noise" >&2) | grep --line-buffered -v -E "$noise"
status=${PIPESTATUS[0]}
exit "$status"
