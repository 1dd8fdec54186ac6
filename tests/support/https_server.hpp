// A real local web service for tests: HTTPS (or plain HTTP) on the loopback
// interface, IPv4 and IPv6 on one port, with routes, static directories,
// a record of every request, and answers that can be delayed or stalled.
//
// The server runs on its own thread with its own GMainContext; handlers run
// on that thread. Every public method may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vamro::testing {

struct Request {
  std::string method;
  std::string path;   // as sent, still percent-encoded
  std::string query;  // without the '?', empty when there is none
  std::string host;   // the Host header
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names; repeated ones joined with ", "
};

struct Response {
  int status = 200;
  std::string content_type = "text/plain";  // empty: no Content-Type header
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // head: never answer; body: send the head and half the body, then hang.
  enum class Stall { none, head, body } stall = Stall::none;
  std::chrono::milliseconds delay{0};  // answer after this long
};

using Handler = std::function<Response(const Request&)>;

// Common part of HttpsServer and HttpServer. Construction starts listening
// and throws std::runtime_error when that fails; destruction stops the
// server, drops stalled and delayed requests and closes every connection.
class FixtureServer {
 public:
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;
  ~FixtureServer();

  uint16_t port() const;
  // "https://host:port" (or "http://..."); an IPv6 literal is bracketed.
  std::string base(std::string_view host = "localhost") const;

  // Exact path match; a later call for the same path replaces the handler.
  // A handler that throws answers 500.
  void route(std::string path, Handler handler);
  // Serves files below dir for paths that start with url_prefix; the
  // longest matching prefix wins, routes win over directories. A path that
  // names a directory serves its index.html. Missing files and paths that
  // would leave dir answer 404 (libsoup itself refuses some with 400).
  void serve_dir(std::string url_prefix, std::filesystem::path dir);

  // Every request so far, in order of arrival.
  std::vector<Request> requests() const;
  // The first request, already recorded or arriving within timeout, that
  // matches; nullopt on time-out.
  std::optional<Request> wait_for(std::function<bool(const Request&)> match,
                                  std::chrono::milliseconds timeout) const;
  // Forgets the recorded requests (routes stay).
  void clear();

  struct Impl;

 protected:
  // cert_pem and key_pem are file names or PEM text; both empty: plain HTTP.
  // port: 0 for any free one.
  FixtureServer(const std::string& cert_pem, const std::string& key_pem, bool tls, uint16_t port = 0);

 private:
  std::unique_ptr<Impl> impl_;
};

class HttpsServer : public FixtureServer {
 public:
  // cert_pem and key_pem: paths to PEM files, or the PEM text itself.
  HttpsServer(const std::string& cert_pem, const std::string& key_pem);
  // The per-run test certificate from test_tls_dir().
  HttpsServer();
  // The same on a given port (the default HTTPS port in a private network
  // namespace, say).
  explicit HttpsServer(uint16_t port);
};

class HttpServer : public FixtureServer {
 public:
  HttpServer();
};

// Directory holding the per-run cert.pem and key.pem.
std::string test_tls_dir();
std::string test_cert_file();
std::string test_key_file();

}  // namespace vamro::testing
