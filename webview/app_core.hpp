#pragma once
// The application's inner state and the operations only the layer uses.
// Internal to the layer: the shell never includes this header.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app.hpp"
#include "gobject.hpp"
#include "native_window.hpp"
#include "web_context.hpp"

namespace webview {

struct Application::Core {
  explicit Core(Application& owner) : app(owner) {}

  Application& app;
  InvokeHandler handler;
  SetupHook setup;
  WebOptions options;
  std::string invoke_key;
  std::string page_api;  // rendered with the key, injected first into every document
  std::map<std::string, std::unique_ptr<Plugin>, std::less<>> plugins;
  std::unique_ptr<WebContext> web;                             // made with the first window, or ahead of it
  std::map<uint64_t, std::unique_ptr<NativeWindow>> windows;  // main thread only
  mutable std::mutex labels_mutex;
  std::map<std::string, std::shared_ptr<WebviewWindow>, std::less<>> labels;
  uint64_t next_window = 1;
  int exit_code = 0;
  bool had_window = false;
  bool loop_running = false;  // main thread
  bool quit_asked = false;    // main thread
  // A web view made ahead of the first window, its web process already
  // starting; the first window of the same context takes it. Destroyed
  // before the context.
  struct SpareView {
    GObjectPtr<WebKitWebView> view;  // sunk: no container holds it yet
    GObjectPtr<WebKitUserContentManager> content;
  };
  std::optional<SpareView> spare;

  Result<WebContext*> web_context();
  // Makes the spare web view and starts its web process; a failure leaves
  // the first window to make its own (and to report why it cannot).
  void prepare_view();
  NativeWindow* native(uint64_t id);

  // window_create.cpp
  Result<std::shared_ptr<WebviewWindow>> create_window(WindowSettings settings);
  void window_destroyed(uint64_t id);

  // dispatch.cpp: the permission check, then a family or the application's
  // handler. Every failure, thrown ones included, settles the call.
  void dispatch(NativeWindow& from, std::string command, Body body, Resolver resolver);

  // events.cpp
  void add_listener(uint64_t window_id, std::string event, uint64_t handler);
  void remove_listener(uint64_t window_id, std::string_view event, uint64_t handler);
  Status deliver(std::string_view target, std::string_view event, std::string payload_json);
};

}  // namespace webview
