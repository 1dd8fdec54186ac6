/*
 * Answers three page commands, each only after the calling window is found and its page proves to
 * be the application's own; two of them then show that window through one shared helper.
 */
#include "main/gate.hpp"

#include "panel/own_page.hpp"
#include "window.hpp"

namespace vamro {

namespace {

void show_own_window(webview::Invoke& invoke) {
  auto caller = invoke.calling_window();
  if (!caller) return invoke.resolver.reject(caller.error());
  if (!is_own_page(invoke)) return invoke.resolver.reject("gate: not the application's own page");
  // A failed show rejects with its own error, so the page sees success only when show succeeded.
  if (auto shown = caller.value()->show(); !shown) return invoke.resolver.reject(shown.error());
  invoke.resolver.resolve(webview::Json());
}

}  // namespace

void vamro_gate_open(webview::Invoke& invoke) { show_own_window(invoke); }
void vamro_gate_show(webview::Invoke& invoke) { show_own_window(invoke); }

void vamro_app_ready(webview::Invoke& invoke) {
  auto caller = invoke.calling_window();
  if (!caller) return invoke.resolver.reject(caller.error());
  if (!is_own_page(invoke)) return invoke.resolver.reject("ready: not the application's own page");
  invoke.resolver.resolve(webview::Json());
}

}  // namespace vamro
