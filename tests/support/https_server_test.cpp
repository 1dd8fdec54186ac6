// The fixture web service, checked from the outside with real libcurl over
// real TLS, trusting only the per-run test certificate.
#include "https_server.hpp"
#include "owned.hpp"

#include <curl/curl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vamro::testing {
namespace {

using namespace std::chrono_literals;

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string content_type;
  std::string headers;  // raw response header lines
};

using CurlPtr = vamro::Owned<CURL, curl_easy_cleanup>;
using SlistPtr = vamro::Owned<curl_slist, curl_slist_free_all>;

struct Fetch {
  std::string url;
  std::string method = "GET";
  std::string body;
  std::vector<std::string> headers;
  std::vector<std::string> resolve;  // "host:port:address"
  long timeout_ms = 5000;
  bool path_as_is = false;
};

size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

Reply fetch(const Fetch& f) {
  CurlPtr curl(curl_easy_init());
  if (!curl) throw std::runtime_error("curl_easy_init failed");
  SlistPtr headers, resolve;
  for (const auto& h : f.headers) headers.reset(curl_slist_append(headers.release(), h.c_str()));
  for (const auto& r : f.resolve) resolve.reset(curl_slist_append(resolve.release(), r.c_str()));
  Reply reply;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, test_cert_file().c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, f.timeout_ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &append);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply.headers);
  if (f.path_as_is) curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
  if (f.method == "POST" || !f.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, f.body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(f.body.size()));
  }
  if (f.method != "GET" && f.method != "POST")
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, f.method.c_str());
  reply.code = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) reply.content_type = type;
  return reply;
}

Reply get(const std::string& url, long timeout_ms = 5000) {
  Fetch f;
  f.url = url;
  f.timeout_ms = timeout_ms;
  return fetch(f);
}

Response text(std::string body, int status = 200) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(HttpsServer, RoutesAnswerAndEverythingElseIs404) {
  HttpsServer server;
  server.route("/hello", [](const Request&) {
    Response r = text("hi there");
    r.content_type = "application/json";
    r.headers = {{"X-Fixture", "yes"}};
    return r;
  });
  server.route("/teapot", [](const Request&) { return text("old", 200); });
  server.route("/teapot", [](const Request&) { return text("short and stout", 418); });
  server.route("/throws", [](const Request&) -> Response { throw std::runtime_error("boom"); });

  Reply hello = get(server.base() + "/hello?x=1");
  ASSERT_EQ(hello.code, CURLE_OK) << curl_easy_strerror(hello.code);
  EXPECT_EQ(hello.status, 200);
  EXPECT_EQ(hello.body, "hi there");
  EXPECT_EQ(hello.content_type, "application/json");
  EXPECT_NE(hello.headers.find("X-Fixture: yes"), std::string::npos);

  struct Case {
    const char* path;
    long status;
    const char* body_part;
  } cases[] = {
      {"/teapot", 418, "short and stout"},  // the later route replaced the first
      {"/throws", 500, "boom"},
      {"/hello/", 404, ""},  // exact paths only
      {"/nowhere", 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Reply r = get(server.base() + c.path);
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.body_part), std::string::npos) << r.body;
  }
}

TEST(HttpsServer, IPv4AndIPv6ReachTheSamePortUnderEveryTestName) {
  HttpsServer server;
  server.route("/", [](const Request& req) { return text(req.host); });
  const std::string port = std::to_string(server.port());

  EXPECT_EQ(server.base(), "https://localhost:" + port);
  EXPECT_EQ(server.base("::1"), "https://[::1]:" + port);

  struct Case {
    std::string url;
    std::vector<std::string> resolve;
  } cases[] = {
      {server.base("127.0.0.1") + "/", {}},
      {server.base("::1") + "/", {}},
      {server.base("app.vamro.localhost") + "/", {"app.vamro.localhost:" + port + ":[::1]"}},
      {server.base("foreign.localhost") + "/", {"foreign.localhost:" + port + ":127.0.0.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Fetch f;
    f.url = c.url;
    f.resolve = c.resolve;
    Reply r = fetch(f);
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.url.substr(8, c.url.size() - 9));  // the Host header, as sent
  }
}

TEST(HttpsServer, RecordsEachRequestBeforeItsHandlerRuns) {
  HttpsServer server;
  std::promise<std::vector<Request>> seen_in_handler;
  server.route("/api/items", [&](const Request&) {
    seen_in_handler.set_value(server.requests());
    return text("made", 201);
  });

  Fetch f;
  f.url = server.base("127.0.0.1") + "/api/items?kind=a%20b&n=2";
  f.method = "PUT";
  f.body = std::string("line one\nline two\0zero", 22);
  f.headers = {"Content-Type: text/plain", "X-Mixed-Case: Value", "Authorization: Bearer t0k"};
  Reply r = fetch(f);
  ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
  EXPECT_EQ(r.status, 201);
  ASSERT_EQ(get(server.base() + "/second").status, 404);

  auto in_handler = seen_in_handler.get_future().get();
  ASSERT_EQ(in_handler.size(), 1u);

  auto all = server.requests();
  ASSERT_EQ(all.size(), 2u);
  const Request& req = all[0];
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.path, "/api/items");
  EXPECT_EQ(req.query, "kind=a%20b&n=2");
  EXPECT_EQ(req.host, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(req.body, f.body);
  EXPECT_EQ(req.headers.at("x-mixed-case"), "Value");
  EXPECT_EQ(req.headers.at("authorization"), "Bearer t0k");
  EXPECT_EQ(req.headers.at("content-type"), "text/plain");
  EXPECT_EQ(req.headers.count("X-Mixed-Case"), 0u);
  EXPECT_EQ(all[1].path, "/second");
  EXPECT_EQ(all[1].method, "GET");

  server.clear();
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpsServer, WaitForSeesEarlierAndLaterRequestsAndTimesOut) {
  HttpsServer server;
  server.route("/a", [](const Request&) { return text("a"); });
  ASSERT_EQ(get(server.base() + "/a").status, 200);

  auto earlier = server.wait_for([](const Request& r) { return r.path == "/a"; }, 0ms);
  ASSERT_TRUE(earlier);

  auto later = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(100ms);
    server.clear();  // waiters must not lose their place
    return get(server.base() + "/b?late=1");
  });
  auto found = server.wait_for([](const Request& r) { return r.path == "/b"; }, 5s);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->query, "late=1");
  EXPECT_EQ(later.get().status, 404);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(server.wait_for([](const Request& r) { return r.path == "/never"; }, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(HttpsServer, DelayedAndStalledAnswers) {
  HttpsServer server;
  server.route("/slow", [](const Request&) {
    Response r = text("finally");
    r.delay = 300ms;
    return r;
  });
  server.route("/stall-head", [](const Request&) {
    Response r = text("never sent");
    r.stall = Response::Stall::head;
    return r;
  });
  server.route("/stall-body", [](const Request&) {
    Response r = text("0123456789");
    r.stall = Response::Stall::body;
    return r;
  });

  auto start = std::chrono::steady_clock::now();
  Reply slow = get(server.base() + "/slow");
  EXPECT_EQ(slow.code, CURLE_OK) << curl_easy_strerror(slow.code);
  EXPECT_EQ(slow.body, "finally");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  start = std::chrono::steady_clock::now();
  Reply head = get(server.base() + "/stall-head", 400);
  EXPECT_EQ(head.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(head.status, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  Reply body = get(server.base("::1") + "/stall-body", 400);
  EXPECT_EQ(body.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(body.status, 200);
  EXPECT_EQ(body.body, "01234");

  server.route("/stall-empty", [](const Request&) {
    Response r;
    r.stall = Response::Stall::body;
    return r;
  });
  Reply empty = get(server.base() + "/stall-empty", 400);
  EXPECT_EQ(empty.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(empty.status, 200);

  // The server still answers others while those hang on.
  EXPECT_EQ(get(server.base() + "/slow").body, "finally");
}

TEST(HttpsServer, StopsPromptlyWithRequestsStalledOrDelayed) {
  auto server = std::make_unique<HttpsServer>();
  server->route("/stall", [](const Request&) {
    Response r;
    r.stall = Response::Stall::head;
    return r;
  });
  server->route("/late", [](const Request&) {
    Response r;
    r.delay = 60s;
    return r;
  });
  server->route("/half", [](const Request&) {
    Response r = text("half of this arrives");
    r.stall = Response::Stall::body;
    return r;
  });
  const std::string base = server->base();
  auto stalled = std::async(std::launch::async, [&] { return get(base + "/stall", 20000); });
  auto delayed = std::async(std::launch::async, [&] { return get(base + "/late", 20000); });
  auto half = std::async(std::launch::async, [&] { return get(base + "/half", 20000); });
  for (const char* path : {"/stall", "/late", "/half"})
    ASSERT_TRUE(server->wait_for([&](const Request& r) { return r.path == path; }, 5s)) << path;
  std::this_thread::sleep_for(50ms);  // let the half body go out

  const auto start = std::chrono::steady_clock::now();
  server.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  // The clients learn at once that the connection is gone.
  for (auto* f : {&stalled, &delayed, &half}) {
    ASSERT_EQ(f->wait_for(5s), std::future_status::ready);
    Reply r = f->get();
    EXPECT_NE(r.code, CURLE_OK);
    EXPECT_NE(r.code, CURLE_OPERATION_TIMEDOUT);
  }
}

TEST(HttpsServer, ServesFilesBelowADirectoryOnly) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("vamro-serve-dir-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "www" / "sub");
  auto write = [](const std::filesystem::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  };
  write(root / "www" / "index.html", "<p>home</p>");
  write(root / "www" / "app.js", "let x;");
  write(root / "www" / "sub" / "data.json", "{}");
  write(root / "www" / "sub" / "my file.css", "p{}");
  write(root / "www" / "pic.png", std::string("\x89PNG\r\n\x1a\n\0", 9));
  write(root / "secret.txt", "do not serve");

  HttpsServer server;
  server.serve_dir("/static", root / "www");
  server.route("/static/app.js", [](const Request&) { return text("from the route"); });

  struct Case {
    const char* path;
    long status;
    const char* type;
    std::string body;
  } cases[] = {
      {"/static/", 200, "text/html; charset=utf-8", "<p>home</p>"},
      {"/static/sub/data.json", 200, "application/json", "{}"},
      {"/static/sub/my%20file.css", 200, "text/css; charset=utf-8", "p{}"},
      {"/static/pic.png", 200, "image/png", std::string("\x89PNG\r\n\x1a\n\0", 9)},
      {"/static/app.js", 200, "text/plain", "from the route"},  // routes win
      {"/static/missing.html", 404, nullptr, ""},
      {"/staticx/index.html", 404, nullptr, ""},
      {"/static/../secret.txt", 404, nullptr, ""},
      {"/static/%2e%2e/secret.txt", 404, nullptr, ""},
      // libsoup itself refuses these two with 400; either refusal will do.
      {"/static/sub%2f..%2f..%2fsecret.txt", 400, nullptr, ""},
      {"/static/%00", 400, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Fetch f;
    f.url = server.base() + c.path;
    f.path_as_is = true;
    Reply r = fetch(f);
    ASSERT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    if (c.status == 400)
      EXPECT_TRUE(r.status == 400 || r.status == 404) << r.status;
    else
      EXPECT_EQ(r.status, c.status);
    if (c.type) {
      EXPECT_EQ(r.content_type, c.type);
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(r.body.find("do not serve"), std::string::npos);
  }
  std::filesystem::remove_all(root);
}

TEST(HttpServer, PlainHttpSharesTheSameBehaviour) {
  HttpServer server;
  server.route("/page", [](const Request& r) { return text("plain " + r.method); });
  EXPECT_EQ(server.base().rfind("http://localhost:", 0), 0u);
  for (const char* host : {"127.0.0.1", "::1"}) {
    Reply r = get(server.base(host) + "/page");
    ASSERT_EQ(r.code, CURLE_OK) << host << ": " << curl_easy_strerror(r.code);
    EXPECT_EQ(r.body, "plain GET");
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(HttpsServer, BadCertificateIsReportedNotCrashed) {
  EXPECT_THROW(HttpsServer("/nonexistent/cert.pem", "/nonexistent/key.pem"), std::runtime_error);
  EXPECT_THROW(HttpsServer("-----BEGIN CERTIFICATE-----\nnot base64\n", "-----BEGIN PRIVATE KEY-----\n"),
               std::runtime_error);
}

TEST(HttpsServer, AcceptsPemTextAsWellAsFileNames) {
  auto slurp = [](const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  HttpsServer server(slurp(test_cert_file()), slurp(test_key_file()));
  server.route("/", [](const Request&) { return text("ok"); });
  EXPECT_EQ(get(server.base() + "/").body, "ok");
}

// WebKit and GLib check the server through a GTlsDatabase holding only the
// test certificate, so it must verify as its own anchor for every test name.
TEST(TestCertificate, GLibTrustsItForEveryTestNameAndNoOther) {
  GError* error = nullptr;
  GTlsDatabase* db = g_tls_file_database_new(test_cert_file().c_str(), &error);
  ASSERT_TRUE(db) << (error ? error->message : "");
  GTlsCertificate* cert = g_tls_certificate_new_from_file(test_cert_file().c_str(), &error);
  ASSERT_TRUE(cert) << (error ? error->message : "");

  struct Case {
    const char* host;
    GTlsCertificateFlags flags;
  } cases[] = {
      {"app.vamro.localhost", GTlsCertificateFlags(0)},
      {"www.vamro.localhost", GTlsCertificateFlags(0)},
      {"vamro.localhost", GTlsCertificateFlags(0)},
      {"other.vamro.localhost", GTlsCertificateFlags(0)},
      {"foreign.localhost", GTlsCertificateFlags(0)},
      {"localhost", GTlsCertificateFlags(0)},
      {"127.0.0.1", GTlsCertificateFlags(0)},
      {"::1", GTlsCertificateFlags(0)},
      {"stranger.localhost", G_TLS_CERTIFICATE_BAD_IDENTITY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    GSocketConnectable* identity = g_network_address_new(c.host, 443);
    GTlsCertificateFlags flags = g_tls_database_verify_chain(
        db, cert, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
        G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    EXPECT_EQ(flags, c.flags);
    g_object_unref(identity);
  }
  g_object_unref(cert);
  g_object_unref(db);
}

}  // namespace
}  // namespace vamro::testing
