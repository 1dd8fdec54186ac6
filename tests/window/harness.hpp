#pragma once
// Runs real programs and real WebKit windows against the fixture web service.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "https_server.hpp"

namespace vamro::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Pages report with report(name, value): a POST to /report?name=<name>.
inline constexpr const char* kReportScript = R"JS(
function report(name, value) {
  return fetch('/report?name=' + encodeURIComponent(name), { method: 'POST', body: JSON.stringify(value === undefined ? null : value) });
}
function settle(promise) {
  return Promise.resolve(promise).then(
    function (v) { return { ok: v === undefined ? null : v }; },
    function (e) { return { err: typeof e === 'string' ? e : 'not a string: ' + String(e) }; });
}
function call(command, args) {
  if (!window.__VM_API__) return Promise.resolve({ err: 'no page API' });
  return settle(window.__VM_API__.core.invoke(command, args === undefined ? {} : args));
}
)JS";

inline std::string page(const std::string& script, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><script>" + std::string(kReportScript) + script +
         "</script></head><body>" + body + "</body></html>";
}

inline Response html(std::string text) {
  Response r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(text);
  return r;
}

// The report of that name, parsed; none after the timeout.
inline std::optional<Json> wait_report(const FixtureServer& server, const std::string& name,
                                       std::chrono::milliseconds timeout = 20s) {
  std::string query = "name=" + name;
  auto request = server.wait_for(
      [&](const Request& r) { return r.path == "/report" && r.query == query; }, timeout);
  if (!request) return std::nullopt;
  return Json::parse(request->body, nullptr, false);
}

// One run of a program with HOME and the XDG directories in a fresh
// temporary directory, killed and cleaned up at the end.
class Program {
 public:
  // home: an existing directory to use as HOME (kept afterwards); empty for a
  // fresh temporary one that is removed with the run.
  Program(const std::string& path, std::vector<std::string> args, std::map<std::string, std::string> env = {},
          std::string home = "");
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Waits for the program to end; its exit status, or none after the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  std::string home_;
  bool own_home_ = true;
  std::optional<int> status_;
};

// The live web processes that process pid has started (its children named so).
int web_processes_of(int pid);

}  // namespace vamro::testing
