/*
 * Carries the answer of one command call back to its page. Copies of a Resolver share one State
 * through a shared pointer, and whichever copy settles first, on whichever thread, reaches the
 * sink; later answers are dropped. Command bodies run as a task on the run time or on its blocking
 * pool, and both routes turn an exception into a rejection, so nothing thrown by a body escapes
 * into the run time.
 */
#include "invoke.hpp"

#include "runtime.hpp"

namespace webview {

struct Resolver::State {
  std::string command;
  Sink sink;
  std::atomic<bool> done{false};

  bool settle(bool ok, std::string text) {
    // The atomic exchange lets one caller through even when two threads answer together; the
    // losers return false without touching sink.
    if (done.exchange(true)) return false;
    sink(ok, std::move(text));
    return true;
  }
  ~State() {
    // Runs when the last Resolver copy goes, so a call that everybody dropped is still answered.
    if (!done) settle(false, "command " + command + " ended without an answer");
  }
};

Resolver::Resolver(std::string command, Sink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

void Resolver::resolve_json_text(std::string json_text) const { state_->settle(true, std::move(json_text)); }
void Resolver::resolve_bytes(const std::vector<uint8_t>& bytes) const {
  std::string text(1, kRawAnswerMark);
  text.reserve(1 + bytes.size() * 2);
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      // A byte from 0x80 up becomes a two-byte UTF-8 sequence: 0xE9 gives 0xC3 0xA9. That is why
      // the reserve counts two per byte.
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  state_->settle(true, std::move(text));
}
void Resolver::reject(std::string text) const { state_->settle(false, std::move(text)); }
bool Resolver::settled() const { return state_->done; }
const std::string& Resolver::command() const { return state_->command; }

Result<std::shared_ptr<WebviewWindow>> Invoke::calling_window() const {
  if (!window) return fail("command " + command + " was not called from a web view window");
  return window;
}

void answer_on_blocking_pool(Resolver resolver, std::function<Result<Json>()> work) {
  Runtime::get().spawn_blocking_raw([resolver = std::move(resolver), work = std::move(work)] {
    try {
      auto answer = work();
      if (answer) {
        // Inside the try, so if writing the answer as JSON throws, the call is still unsettled and
        // the reject below answers it.
        resolver.resolve(answer.value());
      } else {
        resolver.reject(answer.error());
      }
    } catch (const std::exception& e) {
      resolver.reject("command " + resolver.command() + " failed: " + e.what());
    } catch (...) {
      resolver.reject("command " + resolver.command() + " failed");
    }
  });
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
    // A body may hand its resolver on (answer_on_blocking_pool); a call that
    // nobody holds any more fails as it goes (Resolver::State).
  });
}

}  // namespace webview
