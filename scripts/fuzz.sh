#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into their own build directory, then runs one
# target or all of them, each for SECONDS (default 60) on its seed corpus.
#   scripts/fuzz.sh [TARGET|all] [SECONDS]
# Findings are written to $FUZZ_BUILD_DIR/findings/TARGET/; a finding ends
# the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-all}
seconds=${2:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAMRO_BUILD_TESTS=OFF -DVAMRO_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target fuzz_all -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

if [ "$target" = all ]; then
  targets=$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
else
  targets=$target
fi
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
for t in $targets; do
  # Work on a copy: the committed seeds stay small; new inputs stay in the build.
  work="$build/corpus/$t"
  findings="$build/findings/$t"
  mkdir -p "$work" "$findings"
  cp -n fuzz/corpus/"$t"/* "$work"/ 2>/dev/null || true
  echo "== $t: ${seconds}s"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" 2>"$build/$t.log"; then
    status=1
    tail -40 "$build/$t.log"
    echo "== $t: FINDING in $findings"
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)|cov: ' "$build/$t.log" | tail -3 || true
done
exit $status
