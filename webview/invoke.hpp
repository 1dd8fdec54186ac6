#pragma once
// One page call: the command, its arguments, who made it, and the one-shot
// channel that settles the page's promise.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "args.hpp"
#include "url.hpp"

namespace webview {

inline constexpr char kRawAnswerMark = '\x01';

class Resolver {
 public:
  // sink(ok, text): ok with the answer's JSON text, or a failure text. It is
  // called once, from whichever thread settles first.
  using Sink = std::function<void(bool ok, std::string text)>;
  Resolver(std::string command, Sink sink);

  // Fulfils with a value already written as JSON text (an answer whose key
  // order is its own).
  void resolve_json_text(std::string json_text) const;
  // Text that is not UTF-8 is written with replacement characters.
  void resolve(const Json& value) const {
    resolve_json_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // Fulfils with bytes, which the page receives as a Uint8Array. The answer
  // text is kRawAnswerMark, then one code point (0 to 255) per byte: no JSON
  // text begins with that mark.
  void resolve_bytes(const std::vector<uint8_t>& bytes) const;
  void reject(std::string text) const;
  bool settled() const;
  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Application;

// The application seen from a command: state, windows, events, exit.
class AppHandle {
 public:
  explicit AppHandle(Application* app = nullptr) : app_(app) {}
  Application& app() const { return *app_; }
  Application* operator->() const { return app_; }
  bool valid() const { return app_ != nullptr; }

 private:
  Application* app_;
};

class WebviewWindow;

struct Invoke {
  std::string command;
  Body body;
  std::shared_ptr<WebviewWindow> window;  // the calling window; none for calls made outside a window
  AppHandle app;
  Resolver resolver;
  // The calling document as it was when the call was dispatched: its
  // committed address (none when it does not parse) and its number in the
  // window's sequence of commits. Every check of the call judges this record.
  std::optional<Url> page;
  uint64_t document = 0;

  // The calling window, or the layer's failure text for this command.
  Result<std::shared_ptr<WebviewWindow>> calling_window() const;
  // Whether the calling document is still the window's current one; false
  // once it has been replaced, the window has closed, or there is none.
  // It asks the window, so it lives with the window (vmwebview), not here.
  bool document_current() const;
};

// Runs body(invoke) as a task on the async run time. A body that throws
// settles the call with a failure; so does one that returns without an answer
// once no copy of its resolver is left.
void spawn_command_task(Invoke invoke, std::function<void(Invoke&)> body);

// Runs work on the run time's blocking pool and answers the call with its
// result there, so the task that asks need not wait for it.
void answer_on_blocking_pool(Resolver resolver, std::function<Result<Json>()> work);

}  // namespace webview
