/*
 * Writes timestamped start-up marks to standard error, or nothing when the switch is off.
 */
#include "stage_clock.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace webview {

namespace {

bool wanted() {
  // Read once, on the first mark: a later change of the environment has no effect.
  static const bool on = [] {
    const char* v = std::getenv("VAMRO_STAGE_CLOCK");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

}  // namespace

void mark_stage(const char* name) {
  if (!wanted()) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "vamro-stage %s %lld\n", name,
               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

}  // namespace webview
