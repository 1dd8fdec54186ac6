#pragma once
// Reading the log of a recording stub program: one record per call, each
// argument followed by U+001F and each record by U+001E.
#include <string>
#include <vector>

namespace vamro::testing {

using Calls = std::vector<std::vector<std::string>>;

inline Calls parse_recorded_calls(const std::string& text) {
  Calls out;
  size_t at = 0;
  for (size_t end; (end = text.find('\x1e', at)) != std::string::npos; at = end + 1) {
    std::vector<std::string> args;
    std::string record = text.substr(at, end - at);
    for (size_t a = 0, e; (e = record.find('\x1f', a)) != std::string::npos; a = e + 1) args.push_back(record.substr(a, e - a));
    out.push_back(args);
  }
  return out;
}

}  // namespace vamro::testing
