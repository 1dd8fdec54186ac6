#pragma once
// The application: event loop, managed state, windows by label, events to
// pages, and the exit request.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "context.hpp"
#include "invoke.hpp"
#include "resources.hpp"
#include "result.hpp"
#include "window.hpp"

namespace webview {

// One built-in command family, called as "<name>:<command>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual Status init(AppHandle) { return success(); }
  // Answers the call and returns true, or returns false for an unknown command.
  virtual bool handle(std::string_view command, Invoke& invoke) = 0;
};

// Only the test flavour of a program sets these.
struct WebOptions {
  std::string trusted_cert_file;  // PEM, accepted for trusted_cert_hosts
  std::vector<std::string> trusted_cert_hosts;
  bool mock_capture_devices = false;
};

using InvokeHandler = std::function<bool(Invoke&)>;
using SetupHook = std::function<Status(AppHandle)>;

class Application {
 public:
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // Runs setup, then the event loop; ends the process with the exit code.
  [[noreturn]] void run();

  const AppContext& context() const { return context_; }
  AppHandle handle() { return AppHandle(this); }

  // Stores a value by type; the first value of a type stays.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return state_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  std::shared_ptr<WebviewWindow> get_window(std::string_view label);
  std::vector<std::shared_ptr<WebviewWindow>> windows();

  // Delivers payload (JSON text) to the listeners of event in every web view,
  // or only in the web views of the window labelled target.
  Status emit(std::string_view event, std::string payload_json);
  Status emit_to(std::string_view target, std::string_view event, std::string payload_json);
  // The page listeners of a window's current document; main thread only.
  void add_listener(uint64_t window_id, std::string event, uint64_t handler);
  void remove_listener(uint64_t window_id, std::string_view event, uint64_t handler);

  // From any thread: the event loop ends and the process exits with code.
  void exit(int code);

  // The resources pages made (images, menus); all dropped when the run ends.
  ResourceTable& resources() { return resources_; }

  // The layer's own inner state (app_core.hpp).
  struct Core;
  Core& core() { return *core_; }

 private:
  friend class Builder;
  explicit Application(AppContext context);

  AppContext context_;
  std::unique_ptr<Core> core_;
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  ResourceTable resources_;
};

class Builder {
 public:
  explicit Builder(AppContext context) : context_(std::move(context)) {}
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& plugins(std::vector<std::unique_ptr<Plugin>> plugins);
  Builder& web_options(WebOptions options);
  // Makes the web context and the first window's web view, and starts its web
  // process, once the window system is up: it gets ready while the setup hook
  // runs, and the first load does not wait for it. The first window's pages
  // see no difference.
  Builder& prepare_first_view(bool on = true);
  // Runs once the window system is up, before the first view is prepared:
  // work started here (on a thread of its own) runs alongside the rest of
  // the start. GTK no longer changes the environment by then.
  Builder& on_window_system(std::function<void()> hook);
  // Makes the invoke key, initialises the window system and the plugins.
  Result<std::unique_ptr<Application>> build();

 private:
  AppContext context_;
  InvokeHandler handler_;
  SetupHook setup_;
  WebOptions options_;
  bool prepare_first_view_ = false;
  std::function<void()> on_window_system_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

// A page-API script with the key and the configuration filled in.
std::string render_page_api(const std::string& script, const std::string& key, bool global_api);

// Event names and window labels: ASCII letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// 16 bytes from the operating system, Z85-encoded.
Result<std::string> make_invoke_key();

}  // namespace webview
