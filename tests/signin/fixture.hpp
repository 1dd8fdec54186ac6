#pragma once
// A scripted local sign-in web service and a client that trusts it.
#include <chrono>
#include <string>

#include "https_server.hpp"
#include "net/http_client.hpp"

namespace vamro::signin {

using vamro::testing::Request;
using vamro::testing::Response;

inline Response json_answer(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "application/json";
  r.body = std::move(body);
  return r;
}

// Short time-outs, so that tests of a silent service need not wait 8 s.
inline HttpClientSettings fixture_settings(const vamro::testing::FixtureServer& server,
                                           std::chrono::milliseconds time_out = std::chrono::milliseconds(1500)) {
  HttpClientSettings s;
  s.base = server.base("localhost");
  s.ca_file = vamro::testing::test_cert_file();
  s.connect_timeout = time_out;
  s.request_timeout = time_out;
  s.body_timeout = time_out;
  return s;
}

}  // namespace vamro::signin
