#include "invoke.hpp"

#include "runtime.hpp"
#include "window.hpp"

namespace webview {

struct Resolver::State {
  std::string command;
  Sink sink;
  std::atomic<bool> done{false};

  bool settle(bool ok, std::string text) {
    if (done.exchange(true)) return false;
    sink(ok, std::move(text));
    return true;
  }
  ~State() {
    if (!done) settle(false, "command " + command + " ended without an answer");
  }
};

Resolver::Resolver(std::string command, Sink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

void Resolver::resolve_json_text(std::string json_text) const { state_->settle(true, std::move(json_text)); }
void Resolver::reject(std::string text) const { state_->settle(false, std::move(text)); }
bool Resolver::settled() const { return state_->done; }
const std::string& Resolver::command() const { return state_->command; }

Result<std::shared_ptr<WebviewWindow>> Invoke::calling_window() const {
  if (!window) return fail("command " + command + " was not called from a web view window");
  return window;
}

bool Invoke::document_current() const {
  if (!window) return false;
  auto now = window->document();
  return now && *now == document;
}

void spawn_command_task(Invoke invoke, std::function<void(Invoke&)> body) {
  Runtime::get().spawn([invoke = std::move(invoke), body = std::move(body)]() mutable {
    try {
      body(invoke);
    } catch (const std::exception& e) {
      invoke.resolver.reject("command " + invoke.command + " failed: " + e.what());
    } catch (...) {
      invoke.resolver.reject("command " + invoke.command + " failed");
    }
    if (!invoke.resolver.settled()) invoke.resolver.reject("command " + invoke.command + " ended without an answer");
  });
}

}  // namespace webview
