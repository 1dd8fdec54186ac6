#pragma once
// One application of the window layer in the test process, built with the
// test settings, and the probe commands that the layer tests call.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "harness.hpp"
#include "in_process.hpp"

namespace vamro::testing {

// The application of this process; built on first use, on the main thread.
webview::Application& app();

// The calls of the probe commands held so far.
struct ProbeRecord {
  // probe_hold: the calls held unanswered, for the test to settle.
  std::vector<webview::Invoke> held;
  // probe_own_page_later: the task waits for go, then tells own_page whether
  // its call passes the own-page check.
  std::shared_future<void> go;
  std::shared_ptr<std::promise<bool>> own_page;
  // Set when the call has been dispatched, and so has recorded its document.
  bool own_page_called = false;
};
// Runs fn with the record locked.
void with_probes(const std::function<void(ProbeRecord&)>& fn);


std::vector<Json> reports(const FixtureServer& server, const std::string& name, size_t from = 0);

std::shared_ptr<webview::WebviewWindow> open(const std::string& label, const std::string& address);

// Closes the window and waits until the layer has let it go.
void close_and_wait(const std::shared_ptr<webview::WebviewWindow>& window);

}  // namespace vamro::testing
