#pragma once
// The self-update commands: the update slot's begin and chunk, and the start
// of the downloaded installer followed by the shell's exit.
#include "app.hpp"
#include "invoke.hpp"

namespace vamro {

void vamro_update_begin(webview::Invoke& invoke);
void vamro_update_chunk(webview::Invoke& invoke);
void vamro_update_install(webview::Invoke& invoke);

// Sends "vamro://update-progress" to every page.
webview::Status emit_update_progress(webview::AppHandle app, uint64_t received, uint64_t total, int32_t percent);

// Waits 0.9 s, then asks the event loop to end the run with code 0.
void exit_after_installer(webview::AppHandle app);

}  // namespace vamro
