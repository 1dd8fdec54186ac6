#pragma once
// The sign-out watch: a sign-out in another of the platform's desktop
// programs clears the main web view and sends it back to the start address.
#include <memory>
#include <string>

#include "window.hpp"

namespace vamro {

// Acts on a marker newer than the last one seen: logs, clears the web view's
// browsing data and loads address. True while the web view can be reached.
bool check_signed_out_elsewhere(const webview::WebviewWindow& view, const std::string& address);

// Runs the check when the event says the window gained focus.
void on_main_window_event(const webview::WindowEvent& event, const webview::WebviewWindow& view,
                          const std::string& address);

// Every 1.5 s until the web view can no longer be reached.
void signout_watch_loop(std::shared_ptr<webview::WebviewWindow> view, std::string address);

// The setup hook's last stage: when the shared sign-in is on, the focus
// listener on the main window and the watcher thread, both with the start
// address (never the session page address).
void start_sign_out_watch(const std::shared_ptr<webview::WebviewWindow>& main_window, const std::string& start_url);

}  // namespace vamro
