/*
 * Starts the application and carries it to the end of its process. Builder gathers the settings
 * and build moves them into the application's Core, so a Builder serves for one build. run then
 * calls the setup hook, enters the GTK main loop and leaves through _Exit. exit records its
 * request on the main thread, where run reads it, while window lookups are guarded by a mutex.
 */
#include "app.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

#include "app_core.hpp"
#include "main_thread.hpp"
#include "stage_clock.hpp"
#include "window_system.hpp"

namespace webview {

Application::Application(AppContext context) : context_(std::move(context)), core_(std::make_unique<Core>(*this)) {}

// Defined here because the header only declares Core, and destroying the unique_ptr needs the
// complete type.
Application::~Application() = default;

std::shared_ptr<WebviewWindow> Application::get_window(std::string_view label) {
  std::lock_guard lock(core_->labels_mutex);
  auto it = core_->labels.find(label);
  return it == core_->labels.end() ? nullptr : it->second;
}

// Returns a copy in label order, so the caller walks it without holding the lock and the handles
// stay alive meanwhile.
std::vector<std::shared_ptr<WebviewWindow>> Application::windows() {
  std::lock_guard lock(core_->labels_mutex);
  std::vector<std::shared_ptr<WebviewWindow>> out;
  for (const auto& [label, handle] : core_->labels) out.push_back(handle);
  return out;
}

void Application::exit(int code) {
  // The flags belong to the main thread, so the whole request is moved there. When the loop is not
  // running yet, as during setup, quit_asked alone is left for run to find.
  run_on_main([this, code] {
    core_->exit_code = code;
    core_->quit_asked = true;
    if (core_->loop_running) gtk_main_quit();
  });
}

void Application::run() {
  Core& core = *core_;
  mark_stage("setup");
  if (core.setup) {
    Status status = core.setup(handle());
    if (!status) {
      std::fprintf(stderr, "the application's setup failed: %s\n", status.error().c_str());
      // _Exit does not flush the stdio buffers, so it is done by hand.
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  mark_stage("main-loop");
  if (!core.quit_asked) {
    core.loop_running = true;
    gtk_main();
    core.loop_running = false;
  }
  // _Exit runs no destructors either, so the pages' resources are dropped explicitly before it.
  resources_.clear();
  std::fflush(nullptr);
  std::_Exit(core.exit_code);
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::plugins(std::vector<std::unique_ptr<Plugin>> plugins) {
  for (auto& p : plugins) plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::web_options(WebOptions options) {
  options_ = std::move(options);
  return *this;
}
Builder& Builder::prepare_first_view(bool on) {
  prepare_first_view_ = on;
  return *this;
}

Builder& Builder::on_window_system(std::function<void()> hook) {
  on_window_system_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build() {
  // A missing key ends the process at once, unlike the later failures, which go back to the caller
  // as errors.
  auto key = make_invoke_key();
  if (!key) {
    std::fprintf(stderr, "%s\n", key.error().c_str());
    std::_Exit(1);
  }
  std::unique_ptr<Application> app(new Application(std::move(context_)));
  Application::Core& core = app->core();
  core.handler = std::move(handler_);
  core.setup = std::move(setup_);
  core.options = std::move(options_);
  core.invoke_key = std::move(*key);
  // The checking variant returns false without a display, where gtk_init would end the program.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(window_system_failure(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")));
  }
  // From here on this thread owns the default main context, so work queued
  // from other threads waits for it, during setup as well.
  mark_main_thread();
  mark_stage("window-system");
  if (on_window_system_) on_window_system_();
  if (prepare_first_view_) core.prepare_view();
  mark_stage("first-view");
  for (const auto& script : app->context().page_api_scripts) {
    core.page_api += render_page_api(script, core.invoke_key, app->context().config.global_page_api);
  }
  for (auto& plugin : plugins_) {
    // The name is copied before the plugin is moved away, as it serves both as the map key and in
    // the error text.
    std::string name(plugin->name());
    if (!core.plugins.emplace(name, std::move(plugin)).second) return fail("plugin " + name + " registered twice");
  }
  // Initialisation starts once all plugins are registered and runs in name order, not in the order
  // they were added. The first failure stops it and discards the application.
  for (auto& [name, plugin] : core.plugins) {
    if (Status s = plugin->init(app->handle()); !s) return fail("plugin " + name + " failed to start: " + s.error());
  }
  return app;
}

}  // namespace webview
