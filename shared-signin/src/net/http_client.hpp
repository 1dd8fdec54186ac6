#pragma once
// A blocking HTTPS client for the web service's sign-in endpoints (libcurl).
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/result.hpp"
#include "net/settings.hpp"

namespace vamro::signin {

struct HttpClientSettings {
  std::string base;     // "https://host[:port]", no path, no trailing '/'
  std::string ca_file;  // trusted certificates (PEM); empty: the system's roots
  std::chrono::milliseconds connect_timeout{4000};
  // From the start of a request until its status and headers have arrived.
  std::chrono::milliseconds request_timeout{8000};
  // From the start of reading a body until it is complete.
  std::chrono::milliseconds body_timeout{8000};
  std::string user_agent = "VamroDesktop-Signin/0.1.0";
  // Answers are small JSON objects; a longer body is not read to its end.
  size_t max_body = 1024 * 1024;
};

// The client settings for the linking program's web service base address,
// trusted certificates and user agent, with the standard time-outs.
HttpClientSettings http_settings_for(const SigninSettings& settings);

class SigninHttpClient;

// The status and headers of an answer; its body is read on demand.
class HttpAnswer {
 public:
  struct Transfer;
  explicit HttpAnswer(std::unique_ptr<Transfer> t);
  HttpAnswer(HttpAnswer&&) noexcept;
  HttpAnswer& operator=(HttpAnswer&&) noexcept;
  ~HttpAnswer();  // drops the connection when the body was not read

  int status() const;
  // The whole body within the body time-out, or a failure text.
  Result<std::string, std::string> read_body();

 private:
  std::unique_ptr<Transfer> t_;
};

class SigninHttpClient {
 public:
  // Falls back to libcurl's plain defaults (no user agent, 30 s time-outs)
  // when the settings cannot be applied; aborts when even that fails. Both
  // happen at the first request, when libcurl is set up.
  explicit SigninHttpClient(HttpClientSettings settings);
  SigninHttpClient(SigninHttpClient&&) noexcept;
  SigninHttpClient& operator=(SigninHttpClient&&) noexcept;
  ~SigninHttpClient();

  const std::string& base() const;

  // POSTs body as compact JSON to base + path; bearer, when given, goes in
  // an Authorization header and is never logged. Returns once the answer's
  // head has arrived, or a failure text (nothing is sent when bearer cannot
  // be a header value). One request at a time: an answer must be dropped
  // before the next request.
  Result<HttpAnswer, std::string> post_json(std::string_view path, const nlohmann::json& body,
                                            std::optional<std::string_view> bearer = std::nullopt);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A client for the linking program's web service.
SigninHttpClient signin_http_client(const SigninSettings& settings);

// Whether text may be a header value: no control character but tab, no DEL.
bool is_header_value_text(std::string_view text);

}  // namespace vamro::signin
