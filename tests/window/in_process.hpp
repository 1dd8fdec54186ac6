#pragma once
// The window layer inside a test process: keeping the one application built
// there, and turning its event loop by hand.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app.hpp"

namespace vamro::testing {

// The built application, kept for the life of the process; a build that
// failed ends the test binary, since nothing after it can run.
inline webview::Application* keep_application(webview::Result<std::unique_ptr<webview::Application>> built) {
  if (!built) {
    ADD_FAILURE() << built.error();
    std::abort();
  }
  return std::move(built.value()).release();
}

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
