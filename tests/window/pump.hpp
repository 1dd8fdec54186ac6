#pragma once
// Turning the event loop of a test process by hand.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vamro::testing {

// Runs the event loop until done() or the timeout; done()'s last answer.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace vamro::testing
