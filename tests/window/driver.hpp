#pragma once
// Drives pages from the test: each page runs the driver script on a channel
// of its own, fetches the code of its next step from /step and reports what
// the step answered as "<channel>-<n>".
#include <mutex>

#include "harness.hpp"

namespace vamro::testing {

inline constexpr const char* kDriverScript = R"JS(
function drive(ch) {
  var i = 0;
  function next() {
    fetch('/step?ch=' + ch + '&i=' + i).then(function (r) {
      if (r.status !== 200) return next();
      return r.text().then(function (code) {
        var n = i++;
        var answer;
        try { answer = Promise.resolve((new Function(code))()); } catch (e) { answer = Promise.resolve({ thrown: String(e) }); }
        return answer.then(function (v) { return report(ch + '-' + n, v); },
                           function (e) { return report(ch + '-' + n, { rejected: String(e) }); }).then(next);
      });
    }, function () { setTimeout(next, 100); });
  }
  next();
}
)JS";

// A page that runs the driver on channel ch.
inline std::string driven_page(const std::string& ch, const std::string& extra = "", const std::string& body = "") {
  return page(std::string(kDriverScript) + extra + "drive(" + Json(ch).dump() + ");", body);
}

class Driver {
 public:
  explicit Driver(FixtureServer& server) : server_(server) {
    server_.route("/step", [this](const Request& r) {
      std::string ch, i;
      for (size_t at = 0; at < r.query.size();) {
        size_t end = r.query.find('&', at);
        if (end == std::string::npos) end = r.query.size();
        std::string kv = r.query.substr(at, end - at);
        if (kv.rfind("ch=", 0) == 0) ch = kv.substr(3);
        if (kv.rfind("i=", 0) == 0) i = kv.substr(2);
        at = end + 1;
      }
      std::lock_guard lock(mutex_);
      auto& steps = steps_[ch];
      size_t n = i.empty() ? 0 : std::stoul(i);
      Response out;
      if (n < steps.size()) {
        out.content_type = "text/javascript";
        out.body = steps[n];
      } else {
        out.status = 204;
        out.content_type.clear();
        out.delay = std::chrono::milliseconds(40);
      }
      return out;
    });
  }

  // Hands code to the page on ch without waiting for an answer.
  void send(const std::string& ch, const std::string& code) {
    std::lock_guard lock(mutex_);
    steps_[ch].push_back(code);
  }

  // Runs code (a function body) in the page on ch; its answer, or a
  // {"timeout": true} object.
  Json eval(const std::string& ch, const std::string& code, std::chrono::milliseconds timeout = 20s) {
    size_t n;
    {
      std::lock_guard lock(mutex_);
      n = steps_[ch].size();
      steps_[ch].push_back(code);
    }
    auto r = wait_report(server_, ch + "-" + std::to_string(n), timeout);
    return r ? *r : Json({{"timeout", true}});
  }

  // Repeats code until check passes on its answer; the last answer.
  Json eval_until(const std::string& ch, const std::string& code, const std::function<bool(const Json&)>& check,
                  std::chrono::milliseconds timeout = 15s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    Json last;
    do {
      last = eval(ch, code);
      if (check(last)) return last;
    } while (std::chrono::steady_clock::now() < end);
    return last;
  }

 private:
  FixtureServer& server_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> steps_;
};

}  // namespace vamro::testing
