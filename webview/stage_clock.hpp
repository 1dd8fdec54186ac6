#pragma once

// Start-up stages for the benchmark: with VAMRO_STAGE_CLOCK=1 in the
// environment, each mark writes "vamro-stage NAME NS" to standard error,
// NS being CLOCK_MONOTONIC in nanoseconds. Without it a mark costs one load.
namespace webview {

void mark_stage(const char* name);

}  // namespace webview
