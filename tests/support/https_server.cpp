/*
 * Runs a libsoup server on its own thread and answers each request from a registered handler, else
 * from a served directory, else with 404. Construction waits on a promise for the bound port or
 * the failure, so a finished object is already listening. Each request is recorded and dispatched,
 * then answered at once, held until a timer fires, or held without an answer. Routes and record
 * are shared with the calling threads under two separate mutexes. The libsoup objects and held
 * messages have no lock and belong to the server thread, so stopping is posted to that thread and
 * then joined.
 */
#include "https_server.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "owned.hpp"

namespace vamro::testing {
namespace {

template <typename T>
using GObjectPtr = Owned<T, g_object_unref>;
using ErrorPtr = Owned<GError, g_error_free>;
using CharPtr = Owned<char, g_free>;
using BytesPtr = Owned<GBytes, g_bytes_unref>;
using ContextPtr = Owned<GMainContext, g_main_context_unref>;
using LoopPtr = Owned<GMainLoop, g_main_loop_unref>;

// Tells PEM text from a file name by its first 10 characters after white space. The npos test must
// come first, since compare throws when its start lies beyond the end.
bool looks_like_pem(const std::string& s) {
  auto first = s.find_first_not_of(" \t\r\n");
  return first != std::string::npos && s.compare(first, 10, "-----BEGIN") == 0;
}

// Both arguments must be PEM text to be parsed as such; if either is not, both are taken as file
// names. Throws when loading fails.
GObjectPtr<GTlsCertificate> load_certificate(const std::string& cert, const std::string& key) {
  GError* raw = nullptr;
  GTlsCertificate* c = nullptr;
  if (looks_like_pem(cert) && looks_like_pem(key)) {
    // GLib's parser takes certificate and key from a single buffer. The line feed keeps the END
    // line of one apart from the BEGIN line of the other.
    std::string both = cert + "\n" + key;
    c = g_tls_certificate_new_from_pem(both.c_str(), static_cast<gssize>(both.size()), &raw);
  } else {
    c = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &raw);
  }
  // Takes ownership before the throw below, so the GError is freed on that path too.
  ErrorPtr error(raw);
  if (!c)
    throw std::runtime_error("test server: cannot load certificate: " +
                             std::string(error ? error->message : "unknown error"));
  return GObjectPtr<GTlsCertificate>(c);
}

// Ignores the case of the extension, so "A.HTML" is served as HTML.
std::string content_type_for(const std::filesystem::path& file) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
  };
  const std::string ext = file.extension().string();
  for (const auto& [e, type] : kTypes)
    if (g_ascii_strcasecmp(ext.c_str(), e) == 0) return type;
  return "application/octet-stream";
}

// Maps the rest of a request path below a served directory to a file, or
// nothing when it is malformed or would leave the directory.
std::optional<std::filesystem::path> file_below(const std::filesystem::path& dir,
                                                std::string_view encoded_rest) {
  // The view need not end in a NUL, which the C function requires.
  const std::string rest(encoded_rest);
  // An encoded '/' would let one segment hide a separator.
  CharPtr decoded(g_uri_unescape_string(rest.c_str(), "/"));
  // Null means a malformed escape or an encoded '/', as in "a%2Fb".
  if (!decoded) return std::nullopt;
  std::filesystem::path file = dir;
  std::string_view view(decoded.get());
  // Walks the decoded path segment by segment: "a//./b.css" becomes dir/a/b.css. Since decoding
  // came first, "%2e%2e" is seen as ".." and refused, while a name such as "a..b" is allowed.
  while (!view.empty()) {
    auto slash = view.find('/');
    std::string_view segment = view.substr(0, slash);
    view = slash == std::string_view::npos ? std::string_view{} : view.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\\') != std::string_view::npos) return std::nullopt;
    file /= std::string(segment);
  }
  // With an error_code, a missing path makes these checks return false instead of throwing.
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) file /= "index.html";
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::optional<std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file sets the fail bit on out, not on in, so it yields an empty string and not
  // nullopt.
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

Response not_found() {
  Response r;
  r.status = 404;
  r.body = "not found\n";
  return r;
}

}  // namespace

// The members are grouped by the thread that may touch them and the lock they need; a new member
// has to follow one of these groups.
struct FixtureServer::Impl {
  // Set up before the thread starts, then only read.
  bool tls = false;
  GObjectPtr<GTlsCertificate> certificate;
  // Must stay ahead of loop, which is created from it.
  ContextPtr context{g_main_context_new()};
  LoopPtr loop{g_main_loop_new(context.get(), FALSE)};
  uint16_t wanted_port = 0;  // 0: any free port
  uint16_t port = 0;
  std::thread thread;

  // Routes and directories: any thread.
  mutable std::mutex config_mutex;
  // Shared pointers let dispatch() copy one under the lock and run the handler after unlocking,
  // even if route() replaces it meanwhile.
  std::unordered_map<std::string, std::shared_ptr<const Handler>> routes;
  std::vector<std::pair<std::string, std::filesystem::path>> dirs;  // longest prefix first

  // The record: any thread.
  mutable std::mutex record_mutex;
  mutable std::condition_variable record_changed;
  std::vector<Request> record;
  std::size_t recorded_total = 0;  // never goes back, so waiters survive clear()

  // Server thread only.
  SoupServer* server = nullptr;
  // A paused message with what is needed to answer or drop it. A timer of 0 means that no timer is
  // pending.
  struct Held {
    Impl* impl;
    SoupServerMessage* msg;  // one reference of ours
    Response response;
    guint timer = 0;
    gulong finished_id = 0;
    gulong disconnected_id = 0;
  };
  // Owns each Held through a pointer, so its address stays fixed for the timer that refers to it.
  std::unordered_map<SoupServerMessage*, std::unique_ptr<Held>> held;

  void start();
  void run(std::promise<uint16_t> started);
  void stop();

  void handle(SoupServerMessage* msg);
  Response dispatch(const Request& request);
  std::optional<Response> serve_file(const std::string& path);
  void answer(SoupServerMessage* msg, const Response& response);
  void hold(SoupServerMessage* msg, Response response, bool with_timer);
  void release(SoupServerMessage* msg);
  void release_all();

  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                         gpointer self) {
    static_cast<Impl*>(self)->handle(msg);
  }
  static void on_gone(SoupServerMessage* msg, gpointer self) {
    static_cast<Impl*>(self)->release(msg);
  }
  static gboolean on_timer(gpointer data) {
    auto* h = static_cast<Held*>(data);
    // The source ends when this function returns, so its id is cleared first and release() will
    // not look for it.
    h->timer = 0;
    SoupServerMessage* msg = h->msg;
    Impl* impl = h->impl;
    impl->answer(msg, h->response);
    soup_server_message_unpause(msg);
    // Unpausing may already have finished the message and released it.
    return G_SOURCE_REMOVE;
  }
};

// Blocks until run() has reported through the promise; get() returns the port or rethrows the
// failure.
void FixtureServer::Impl::start() {
  std::promise<uint16_t> started;
  auto result = started.get_future();
  // The lambda is mutable because it moves the promise out of its own capture.
  thread = std::thread([this, p = std::move(started)]() mutable { run(std::move(p)); });
  try {
    port = result.get();
  } catch (...) {
    // run() returns after reporting a failure, so this does not block. Without the join,
    // destroying a joinable std::thread would end the program.
    thread.join();
    throw;
  }
}

void FixtureServer::Impl::run(std::promise<uint16_t> started) {
  // libsoup attaches its sources to the thread's default context. This must come before the server
  // listens, or its events would not go to the loop run below.
  g_main_context_push_thread_default(context.get());
  server = tls ? soup_server_new("tls-certificate", certificate.get(), nullptr)
               : soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server, nullptr, &Impl::on_request, this, nullptr);

  // Without an IPV4_ONLY or IPV6_ONLY option libsoup binds 127.0.0.1 and
  // ::1 on the same port, which clients resolving *.localhost need.
  GError* raw = nullptr;
  const auto options = tls ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0);
  const bool listening = soup_server_listen_local(server, wanted_port, options, &raw);
  ErrorPtr error(raw);
  uint16_t bound = 0;
  if (listening) {
    // With wanted_port 0 the system picks the port, so it is read back from the server. The list
    // and its URIs belong to the caller and are freed here.
    GSList* uris = soup_server_get_uris(server);
    if (uris) bound = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  if (!listening || bound == 0) {
    const std::string why = error ? error->message : "no listening address";
    g_object_unref(server);
    server = nullptr;
    g_main_context_pop_thread_default(context.get());
    // Carries the failure to the constructing thread; an exception that left this function would
    // end the program.
    started.set_exception(std::make_exception_ptr(
        std::runtime_error("test server: cannot listen on loopback: " + why)));
    return;
  }
  // The socket is already listening, so a client that connects before the loop runs waits in the
  // queue.
  started.set_value(bound);

  g_main_loop_run(loop.get());

  // Connections closed while stopping finish their messages here.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());
}

// Queues the shutdown on the server's context and waits for the thread to end. It has to be called
// from another thread, because a thread cannot join itself.
void FixtureServer::Impl::stop() {
  g_main_context_invoke(
      context.get(),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        // Comes before the server is dropped, so no timer or signal can reach a held message
        // during the disconnect.
        self->release_all();
        soup_server_disconnect(self->server);
        g_object_unref(self->server);
        self->server = nullptr;
        g_main_loop_quit(self->loop.get());
        return G_SOURCE_REMOVE;
      },
      this);
  thread.join();
}

void FixtureServer::Impl::handle(SoupServerMessage* msg) {
  Request request;
  request.method = soup_server_message_get_method(msg);
  GUri* uri = soup_server_message_get_uri(msg);
  if (const char* p = g_uri_get_path(uri)) request.path = p;
  if (const char* q = g_uri_get_query(uri)) request.query = q;
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
  if (const char* h = soup_message_headers_get_one(headers, "Host")) request.host = h;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    // Header names ignore case, so they are stored in lower case: "Accept: a" and "accept: b" end
    // up as one entry, "a, b".
    CharPtr lower(g_ascii_strdown(name, -1));
    auto [it, inserted] = request.headers.try_emplace(lower.get(), value);
    if (!inserted) it->second.append(", ").append(value);
  }
  BytesPtr body(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
  // The data pointer is null for an empty body. Passing the size keeps bytes after a NUL.
  if (data) request.body.assign(data, size);

  // Recorded before the handler runs, so a test waiting for this request
  // sees it even when the answer is held back.
  {
    std::lock_guard lock(record_mutex);
    record.push_back(request);
    ++recorded_total;
  }
  record_changed.notify_all();

  Response response = dispatch(request);
  // Tested before delay, so a response with both is never answered. One that stalls in the body
  // does honour its delay first.
  if (response.stall == Response::Stall::head) {
    hold(msg, std::move(response), false);
  } else if (response.delay.count() > 0) {
    hold(msg, std::move(response), true);
  } else {
    answer(msg, response);
  }
}

Response FixtureServer::Impl::dispatch(const Request& request) {
  std::shared_ptr<const Handler> handler;
  {
    // Held only for the lookup, so a handler may itself call route() without locking up.
    std::lock_guard lock(config_mutex);
    if (auto it = routes.find(request.path); it != routes.end()) handler = it->second;
  }
  if (!handler) return serve_file(request.path).value_or(not_found());
  // The caller is a C callback of libsoup, which a C++ exception must not pass through.
  try {
    return (*handler)(request);
  } catch (const std::exception& e) {
    Response r;
    r.status = 500;
    r.body = std::string("handler failed: ") + e.what() + "\n";
    return r;
  } catch (...) {
    Response r;
    r.status = 500;
    r.body = "handler failed\n";
    return r;
  }
}

std::optional<Response> FixtureServer::Impl::serve_file(const std::string& path) {
  std::optional<std::filesystem::path> file;
  {
    std::lock_guard lock(config_mutex);
    // serve_dir() keeps the prefixes non-empty and sorted longest first, so the first match
    // decides. There is no fallback: with "/a/b" and "/a" served, a file missing below "/a/b"
    // gives 404 even if the directory of "/a" holds b with that file.
    for (const auto& [prefix, dir] : dirs) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      // "/static" serves "/static/x", not "/staticx".
      if (prefix.back() != '/' && path.size() > prefix.size() && path[prefix.size()] != '/')
        continue;
      file = file_below(dir, std::string_view(path).substr(prefix.size()));
      break;
    }
  }
  // From here on the lock is free, so reading a large file does not block route() or serve_dir().
  if (!file) return std::nullopt;
  auto content = read_file(*file);
  if (!content) return std::nullopt;
  Response r;
  r.content_type = content_type_for(*file);
  r.body = std::move(*content);
  return r;
}

void FixtureServer::Impl::answer(SoupServerMessage* msg, const Response& response) {
  // A status outside 100 to 999 is sent as 500.
  const int status = response.status >= 100 && response.status <= 999 ? response.status : 500;
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : response.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());

  if (response.stall != Response::Stall::body) {
    soup_server_message_set_response(msg, response.content_type.empty() ? nullptr
                                                                        : response.content_type.c_str(),
                                     SOUP_MEMORY_COPY, response.body.data(), response.body.size());
    // A chunked answer (a "Transfer-Encoding: chunked" header) ends only
    // when its body is marked complete.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED)
      soup_message_body_complete(soup_server_message_get_response_body(msg));
    return;
  }
  // Promise the whole body, write half: libsoup sends what there is and then
  // waits for the rest, which never comes.
  if (!response.content_type.empty())
    soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
  // An empty body still promises one byte, or there would be nothing to wait for.
  const std::size_t promised = std::max<std::size_t>(response.body.size(), 1);
  // A 29-byte body is announced as 29 and 14 bytes are written; a 1-byte body is announced as 1
  // and nothing is written.
  soup_message_headers_set_content_length(headers, static_cast<goffset>(promised));
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  const std::size_t half = response.body.size() / 2;
  if (half > 0) soup_message_body_append(body, SOUP_MEMORY_COPY, response.body.data(), half);
}

// Parks a message until the timer answers it, the client leaves or the server stops. Without a
// timer only the last two end the wait.
void FixtureServer::Impl::hold(SoupServerMessage* msg, Response response, bool with_timer) {
  auto h = std::make_unique<Held>();
  h->impl = this;
  // This reference keeps the message alive while it is parked; release() gives it back.
  h->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  h->response = std::move(response);
  h->finished_id = g_signal_connect(msg, "finished", G_CALLBACK(&Impl::on_gone), this);
  h->disconnected_id = g_signal_connect(msg, "disconnected", G_CALLBACK(&Impl::on_gone), this);
  // Without the pause libsoup would send the unfinished response as soon as the request callback
  // returns.
  soup_server_message_pause(msg);
  if (with_timer) {
    // The delay may exceed what a guint holds, so it is capped, not wrapped round to a short one.
    const auto ms = std::min<long long>(h->response.delay.count(), G_MAXUINT);
    // g_timeout_add would use the global default context, which this thread does not run; hence a
    // source attached by hand. The context keeps its own reference, so ours is dropped.
    GSource* source = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(source, &Impl::on_timer, h.get(), nullptr);
    h->timer = g_source_attach(source, context.get());
    g_source_unref(source);
  }
  held.emplace(msg, std::move(h));
}

// Undoes hold(). A message that is not held is ignored, so it does no harm when both "finished"
// and "disconnected" arrive for one message.
void FixtureServer::Impl::release(SoupServerMessage* msg) {
  auto it = held.find(msg);
  if (it == held.end()) return;
  // The entry leaves the map before any clean-up, so a nested call for the same message finds
  // nothing.
  std::unique_ptr<Held> h = std::move(it->second);
  held.erase(it);
  if (h->timer) {
    if (GSource* s = g_main_context_find_source_by_id(context.get(), h->timer)) g_source_destroy(s);
  }
  // The handlers go before the reference, which may be the last one keeping the message alive.
  g_signal_handler_disconnect(h->msg, h->finished_id);
  g_signal_handler_disconnect(h->msg, h->disconnected_id);
  g_object_unref(h->msg);
}

void FixtureServer::Impl::release_all() {
  while (!held.empty()) release(held.begin()->first);
}

// The fields are filled in before start(), because the new thread reads them without a lock. If
// loading or listening throws, the destructor does not run, and start() has already joined its
// thread.
FixtureServer::FixtureServer(const std::string& cert_pem, const std::string& key_pem, bool tls, uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  impl_->wanted_port = port;
  if (tls) impl_->certificate = load_certificate(cert_pem, key_pem);
  impl_->start();
}

FixtureServer::~FixtureServer() { impl_->stop(); }

uint16_t FixtureServer::port() const { return impl_->port; }

std::string FixtureServer::base(std::string_view host) const {
  std::string out = impl_->tls ? "https://" : "http://";
  // "::1" becomes "[::1]", while "[::1]" and plain names stay as they are. A colon was found, so
  // front() is not called on an empty view.
  const bool bare_ipv6 = host.find(':') != std::string_view::npos && host.front() != '[';
  if (bare_ipv6) out += '[';
  out += host;
  if (bare_ipv6) out += ']';
  out += ':' + std::to_string(impl_->port);
  return out;
}

// A request already being handled keeps the old handler; the next lookup finds the new one.
void FixtureServer::route(std::string path, Handler handler) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  std::lock_guard lock(impl_->config_mutex);
  impl_->routes.insert_or_assign(std::move(path), std::move(shared));
}

void FixtureServer::serve_dir(std::string url_prefix, std::filesystem::path dir) {
  // "static" becomes "/static" and an empty prefix becomes "/", so serve_file() can rely on at
  // least one character.
  if (url_prefix.empty() || url_prefix.front() != '/') url_prefix.insert(0, "/");
  std::lock_guard lock(impl_->config_mutex);
  auto& dirs = impl_->dirs;
  std::erase_if(dirs, [&](const auto& d) { return d.first == url_prefix; });
  dirs.emplace_back(std::move(url_prefix), std::move(dir));
  // Longest first is the order serve_file() depends on: "/a/b" has to come before "/a".
  std::stable_sort(dirs.begin(), dirs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::vector<Request> FixtureServer::requests() const {
  std::lock_guard lock(impl_->record_mutex);
  return impl_->record;
}

std::optional<Request> FixtureServer::wait_for(std::function<bool(const Request&)> match,
                                               std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t next = 0;  // counts every request ever recorded, across clear()
  // The first pass does not wait, so requests already recorded are checked even with a timeout of
  // zero. Later passes look only at what arrived since.
  for (bool first_pass = true;; first_pass = false) {
    std::vector<Request> fresh;
    bool timed_out = false;
    {
      std::unique_lock lock(impl_->record_mutex);
      auto arrived = [&] { return impl_->recorded_total > next; };
      if (!first_pass && !arrived())
        timed_out = !impl_->record_changed.wait_until(lock, deadline, arrived);
      // The number of requests removed by clear(). With 5 recorded in all and 2 still kept, first
      // is 3, and next moves up from 0 to 3; without that step the offset next - first would wrap
      // below zero.
      const std::size_t first = impl_->recorded_total - impl_->record.size();
      next = std::max(next, first);
      fresh.assign(impl_->record.begin() + static_cast<std::ptrdiff_t>(next - first),
                   impl_->record.end());
      next = impl_->recorded_total;
    }
    // Matched without the lock, so the predicate may use the server.
    for (const auto& r : fresh)
      if (match(r)) return r;
    if (timed_out || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

void FixtureServer::clear() {
  std::lock_guard lock(impl_->record_mutex);
  // recorded_total stays as it is, since wait_for() works out the cleared part from the
  // difference.
  impl_->record.clear();
}

HttpsServer::HttpsServer(const std::string& cert_pem, const std::string& key_pem)
    : FixtureServer(cert_pem, key_pem, true) {}

HttpsServer::HttpsServer() : HttpsServer(test_cert_file(), test_key_file()) {}

HttpsServer::HttpsServer(uint16_t port) : FixtureServer(test_cert_file(), test_key_file(), true, port) {}

// With tls false the empty certificate arguments are never looked at.
HttpServer::HttpServer() : FixtureServer({}, {}, false) {}

std::string test_tls_dir() { return VAMRO_TEST_TLS_DIR; }
std::string test_cert_file() { return test_tls_dir() + "/cert.pem"; }
std::string test_key_file() { return test_tls_dir() + "/key.pem"; }

}  // namespace vamro::testing
