/*
 * Sends a JSON POST over HTTPS and gives back the answer in two stages, the head first and the
 * body on request. post_json copies a configured prototype handle, attaches the callbacks and runs
 * the transfer on the client's multi handle until on_header has seen the end of the head. The
 * returned HttpAnswer owns that Transfer, and read_body drives the same one to its end. Because
 * the transfer works on the client's multi handle, the client must outlive the answer. open_curl
 * must have succeeded before any other code here calls into libcurl.
 */
#include "net/http_client.hpp"

// libcurl is opened on the first request, not linked: it and the TLS, LDAP
// and SSH libraries it brings cost every start time and memory, and a start
// that finds no stored session sends no request at all.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <type_traits>

#include "owned.hpp"


namespace vamro::signin {

namespace {

// The libcurl functions this client calls, from the library opened at the
// first request; null when it cannot be opened.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_duphandle) easy_duphandle;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

const CurlApi* open_curl() {
  // The static is set once, by the first caller, and a failure is remembered too: after one failed
  // open each later request fails without another attempt.
  static const CurlApi* api = []() -> const CurlApi* {
    // Never closed, because the table's pointers lead into the library for the rest of the
    // process.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static CurlApi a;
    bool ok = true;
    auto load = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      // One missing function makes the whole library count as unusable, so a caller never meets a
      // half-filled table.
      ok = ok && fn != nullptr;
    };
    load(a.global_init, "curl_global_init");
    load(a.easy_init, "curl_easy_init");
    load(a.easy_cleanup, "curl_easy_cleanup");
    load(a.easy_duphandle, "curl_easy_duphandle");
    load(a.easy_getinfo, "curl_easy_getinfo");
    load(a.easy_setopt, "curl_easy_setopt");
    load(a.easy_strerror, "curl_easy_strerror");
    load(a.multi_init, "curl_multi_init");
    load(a.multi_cleanup, "curl_multi_cleanup");
    load(a.multi_add_handle, "curl_multi_add_handle");
    load(a.multi_remove_handle, "curl_multi_remove_handle");
    load(a.multi_perform, "curl_multi_perform");
    load(a.multi_poll, "curl_multi_poll");
    load(a.multi_info_read, "curl_multi_info_read");
    load(a.slist_append, "curl_slist_append");
    load(a.slist_free_all, "curl_slist_free_all");
    return ok ? &a : nullptr;
  }();
  return api;
}

// Only called once open_curl() has answered a library: every handle and
// list comes from it.
const CurlApi& curl() { return *open_curl(); }

}  // namespace


namespace {

using Clock = std::chrono::steady_clock;

// Owned takes its deleter as a template argument, which must be known at compile time; these
// wrappers look up the loaded function at run time. A handle to free exists only if the library
// was loaded, so curl() is valid here.
void easy_cleanup(CURL* c) { curl().easy_cleanup(c); }
void multi_cleanup(CURLM* m) { curl().multi_cleanup(m); }
void slist_free_all(curl_slist* l) { curl().slist_free_all(l); }
using EasyPtr = vamro::Owned<CURL, easy_cleanup>;
using MultiPtr = vamro::Owned<CURLM, multi_cleanup>;
using SlistPtr = vamro::Owned<curl_slist, slist_free_all>;

void global_init() {
  static std::once_flag once;
  // libcurl's global set-up belongs to the process, not to one client, so several clients share
  // this one call.
  std::call_once(once, [] { curl().global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl reads numeric options as long from a variable argument list, so a count of another width
// would be misread.
long ms(std::chrono::milliseconds d) { return static_cast<long>(d.count()); }

// Applies the client settings to a handle; false when one is refused.
bool apply_settings(CURL* c, const HttpClientSettings& s) {
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  bool ok = curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // Tokens travel only over TLS, whatever the base address says.
  ok = ok && curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  // Without this a proxy's answer to CONNECT would also reach on_header, where its blank line
  // could pass for the end of the real head.
  ok = ok && curl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  // Zero leaves libcurl's own connect limit in force; the total below still bounds the request.
  if (s.connect_timeout.count() > 0)
    ok = ok && curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms(s.connect_timeout)) == CURLE_OK;
  // An outer limit over both stages, 8000 + 8000 = 16000 ms with the default settings. drive()
  // keeps the separate deadline of each stage.
  ok = ok && curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, ms(s.request_timeout + s.body_timeout)) == CURLE_OK;
  if (!s.user_agent.empty()) ok = ok && curl().easy_setopt(c, CURLOPT_USERAGENT, s.user_agent.c_str()) == CURLE_OK;
  if (!s.ca_file.empty()) ok = ok && curl().easy_setopt(c, CURLOPT_CAINFO, s.ca_file.c_str()) == CURLE_OK;
  return ok;
}

}  // namespace

// One request in flight on the client's multi handle.
struct HttpAnswer::Transfer {
  CURLM* multi = nullptr;
  EasyPtr easy;
  SlistPtr headers;
  std::chrono::milliseconds body_timeout{};
  size_t max_body = 0;

  long status = 0;
  bool head_done = false;
  bool finished = false;
  bool too_big = false;
  CURLcode result = CURLE_OK;
  std::string body;
  char error[CURL_ERROR_SIZE] = {};

  // Runs before the members are freed, since libcurl wants a handle taken out of its multi handle
  // before it is cleaned up. This also abandons a transfer that is still under way.
  ~Transfer() {
    if (multi && easy) curl().multi_remove_handle(multi, easy.get());
  }

  // libcurl passes one complete header line per call, and an empty line ends a head. Returning
  // anything but len would make libcurl fail the transfer.
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl().easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200) {  // an interim 1xx head is followed by the real one
        t->status = code;
        t->head_done = true;
      }
    }
    return len;
  }

  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const size_t len = size * n;
    // The check comes before the append, so body never grows past max_body. With a limit of
    // 1048576 and 1048570 bytes held, a chunk of 6 still fits and a chunk of 7 ends the transfer.
    if (t->body.size() + len > t->max_body) {
      t->too_big = true;
      return 0;  // ends the transfer
    }
    t->body.append(data, len);
    return len;
  }

  // Runs the transfer until done() holds, it ends, or the deadline passes.
  // False on the deadline.
  template <class Done>
  bool drive(Clock::time_point deadline, Done done) {
    for (;;) {
      int running = 0;
      // One call may bring in the head and part or all of the body, so body can already hold bytes
      // before read_body is called.
      curl().multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl().multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy.get()) {
          finished = true;
          result = msg->data.result;
        }
      }
      // Tested before the deadline, so a transfer that completes in the last round still counts.
      // True may also mean the transfer failed; callers must look at head_done or result.
      if (done() || finished) return true;
      const auto now = Clock::now();
      if (now >= deadline) return false;
      // The cast drops fractions, so 1 ms is added: with 0.4 ms left the wait is 1, not 0, which
      // would spin. With 250 ms left the wait is 251, cut to 100 below.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                        std::chrono::milliseconds(1);
      curl().multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(wait.count(), 100)), nullptr);
    }
  }

  std::string failure_text() const {
    // Asked first because libcurl itself would report only a write error for a body that on_body
    // cut off.
    if (too_big) return "answer body too long";
    if (error[0]) return error;
    return curl().easy_strerror(result);
  }
};

// The Transfer stays at one heap address when the answer is moved, which matters because libcurl
// holds pointers to it and to its error buffer.
HttpAnswer::HttpAnswer(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
HttpAnswer::HttpAnswer(HttpAnswer&&) noexcept = default;
HttpAnswer& HttpAnswer::operator=(HttpAnswer&&) noexcept = default;
HttpAnswer::~HttpAnswer() = default;

// Set by the time a caller can ask, as post_json hands out an answer only once head_done holds.
int HttpAnswer::status() const { return static_cast<int>(t_->status); }

// The done test is constantly false, so drive() stops only at the transfer's end or the deadline.
// The text is moved out, so the body can be read once.
Result<std::string, std::string> HttpAnswer::read_body() {
  Transfer& t = *t_;
  if (!t.drive(Clock::now() + t.body_timeout, [] { return false; }))
    return Err{std::string("reading the answer timed out")};
  if (t.result != CURLE_OK || t.too_big) return Err{t.failure_text()};
  return std::move(t.body);
}

struct SigninHttpClient::Impl {
  HttpClientSettings settings;
  EasyPtr prototype;
  MultiPtr multi;  // keeps the connection cache between requests

  // libcurl and its TLS library are set up on the first request: a start-up
  // that finds no stored session sends none and pays for neither.
  void make_handles() {
    // A set prototype means set-up is complete: the code below either leaves both handles
    // configured or aborts.
    if (prototype) return;
    global_init();
    multi.reset(curl().multi_init());
    prototype.reset(curl().easy_init());
    if (multi && prototype && apply_settings(prototype.get(), settings)) return;
    // The plain defaults: no user agent, no connect time-out of its own, 30 s.
    HttpClientSettings plain;
    plain.base = std::move(settings.base);
    plain.ca_file = std::move(settings.ca_file);
    plain.max_body = settings.max_body;
    plain.user_agent.clear();
    plain.connect_timeout = std::chrono::milliseconds(0);
    plain.request_timeout = plain.body_timeout = std::chrono::milliseconds(30000);
    if (!multi) multi.reset(curl().multi_init());
    // A fresh handle, so no option from the refused settings lingers.
    prototype.reset(curl().easy_init());
    if (!multi || !prototype || !apply_settings(prototype.get(), plain)) std::abort();
    // Kept as the client's settings, so later requests use the 30 s deadlines in drive() as well.
    settings = std::move(plain);
  }
};

HttpClientSettings http_settings_for(const SigninSettings& settings) {
  HttpClientSettings s;
  s.base = settings.base;
  s.ca_file = settings.ca_file;
  s.user_agent = settings.user_agent;
  return s;
}

SigninHttpClient::SigninHttpClient(HttpClientSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

SigninHttpClient::SigninHttpClient(SigninHttpClient&&) noexcept = default;
SigninHttpClient& SigninHttpClient::operator=(SigninHttpClient&&) noexcept = default;
SigninHttpClient::~SigninHttpClient() = default;

// The plain fallback carries the base over, so this text is the same before and after the first
// request.
const std::string& SigninHttpClient::base() const { return impl_->settings.base; }

bool is_header_value_text(std::string_view text) {
  // The unsigned type matters: as a signed char, a byte such as 0xE2 would be negative and be
  // refused as a control character. Refusing line breaks keeps a token from adding header lines of
  // its own, and refusing NUL keeps c_str() from cutting it short.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

Result<HttpAnswer, std::string> SigninHttpClient::post_json(std::string_view path, const nlohmann::json& body,
                                                            std::optional<std::string_view> bearer) {
  if (bearer && !is_header_value_text(*bearer))
    return Err{std::string("the access text cannot be a header value")};
  std::string payload;
  try {
    // dump() throws when a string in the body is not valid UTF-8; the caller gets a failure text
    // instead.
    payload = body.dump();
  } catch (const nlohmann::json::exception&) {
    return Err{std::string("the request body is not valid text")};
  }

  if (!open_curl()) return Err{std::string("libcurl cannot be opened")};
  impl_->make_handles();
  const HttpClientSettings& s = impl_->settings;
  auto t = std::make_unique<HttpAnswer::Transfer>();
  t->multi = impl_->multi.get();
  t->body_timeout = s.body_timeout;
  t->max_body = s.max_body;
  // The copy takes the prototype's options, while connections live in the multi handle and can be
  // reused by the next request.
  t->easy.reset(curl().easy_duphandle(impl_->prototype.get()));
  if (!t->easy) return Err{std::string("out of memory")};
  CURL* c = t->easy.get();

  // Appending to a list keeps its first node, so headers owns the later entries too. A failed
  // append returns null and leaves the list intact, still owned by headers.
  curl_slist* list = curl().slist_append(nullptr, "Content-Type: application/json");
  t->headers.reset(list);
  // No "Expect: 100-continue" round trip for longer bodies.
  list = list ? curl().slist_append(list, "Expect:") : nullptr;
  if (list && bearer) {
    std::string auth = "Authorization: Bearer ";
    auth += *bearer;
    list = curl().slist_append(list, auth.c_str());
  }
  if (!list) return Err{std::string("out of memory")};

  const std::string url = s.base + std::string(path);
  bool ok = curl().easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK;
  // The size must be set before the body: libcurl copies as many bytes as it knows of at that
  // moment. The copy is needed because the transfer can outlive payload.
  ok = ok && curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
  ok = ok && curl().easy_setopt(c, CURLOPT_COPYPOSTFIELDS, payload.c_str()) == CURLE_OK;
  ok = ok && curl().easy_setopt(c, CURLOPT_HTTPHEADER, t->headers.get()) == CURLE_OK;
  ok = ok && curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpAnswer::Transfer::on_header) == CURLE_OK;
  ok = ok && curl().easy_setopt(c, CURLOPT_HEADERDATA, t.get()) == CURLE_OK;
  ok = ok && curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpAnswer::Transfer::on_body) == CURLE_OK;
  ok = ok && curl().easy_setopt(c, CURLOPT_WRITEDATA, t.get()) == CURLE_OK;
  ok = ok && curl().easy_setopt(c, CURLOPT_ERRORBUFFER, t->error) == CURLE_OK;
  if (!ok) return Err{std::string("the request could not be built")};
  if (curl().multi_add_handle(t->multi, c) != CURLM_OK) {
    // The handle never joined the multi handle, so the destructor must not take it out.
    t->multi = nullptr;
    return Err{std::string("the request could not be started")};
  }

  if (!t->drive(Clock::now() + s.request_timeout, [&] { return t->head_done; }))
    return Err{std::string("no answer within the time-out")};
  // The transfer ended without a complete head, for instance when the connection or the TLS
  // handshake failed. An error status such as 500 is still an answer and is returned below.
  if (!t->head_done) return Err{t->failure_text()};
  return HttpAnswer(std::move(t));
}

SigninHttpClient signin_http_client(const SigninSettings& settings) {
  return SigninHttpClient(http_settings_for(settings));
}

}  // namespace vamro::signin
