#include "call_scheme.hpp"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app_core.hpp"
#include "gobject.hpp"
#include "invoke_message.hpp"
#include "main_thread.hpp"
#include "native_window.hpp"
#include "url.hpp"

namespace webview {

namespace {

// A request whose body is being read, then the call it carries until it is
// answered. Main thread only, except that the resolver may settle elsewhere
// and hands the answer over.
class CallRequest {
 public:
  explicit CallRequest(WebKitURISchemeRequest* request) : request_(GObjectPtr<WebKitURISchemeRequest>::ref(request)) {}

  void answer(bool ok, const std::string& text) {
    if (!request_) return;
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text.size())));
    webkit_uri_scheme_response_set_status(response.get(), ok ? 200 : 400, ok ? "OK" : "Refused");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Any document may read the answer; only one that holds the key gets more
    // than a refusal.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_.get(), response.get());
    request_ = GObjectPtr<WebKitURISchemeRequest>();
  }

  static void start(WebKitURISchemeRequest* request) {
    auto call = std::make_shared<CallRequest>(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!method || std::strcmp(method, "POST") != 0 || !body || !path || std::strncmp(path, kInvokePath, std::strlen(kInvokePath)) != 0) {
      if (body) g_object_unref(body);
      return call->answer(false, "invoke refused: not an invoke request");
    }
    // "/invoke/<command>?<key>", both percent-encoded.
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    const char* query = uri ? g_uri_get_query(uri) : nullptr;
    char* key = query ? g_uri_unescape_string(query, nullptr) : nullptr;
    call->key_ = key ? key : "";
    g_free(key);
    char* command = g_uri_unescape_string(path + std::strlen(kInvokePath), nullptr);
    call->command_ = command ? command : "";
    g_free(command);
    if (uri) g_uri_unref(uri);
    call->body_ = GObjectPtr<GInputStream>(body);
    call->read_more(std::move(call));
  }

 private:
  static constexpr size_t kPiece = 1 << 20;
  static constexpr const char* kInvokePath = "/invoke/";

  void read_more(std::shared_ptr<CallRequest> self) {
    size_t at = bytes_.size();
    bytes_.resize(at + kPiece);
    auto* holder = new std::shared_ptr<CallRequest>(std::move(self));
    g_input_stream_read_async(body_.get(), bytes_.data() + at, kPiece, G_PRIORITY_DEFAULT, nullptr, &CallRequest::on_read,
                              holder);
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<CallRequest>> holder(static_cast<std::shared_ptr<CallRequest>*>(data));
    std::shared_ptr<CallRequest> self = *holder;
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    size_t kept = self->bytes_.size() - kPiece + static_cast<size_t>(n > 0 ? n : 0);
    self->bytes_.resize(kept);
    if (n < 0) {
      GErrorPtr owned(error);
      return self->answer(false, "invoke refused: the request body cannot be read: " + error_text(error));
    }
    if (n > 0) return self->read_more(std::move(self));
    self->body_ = GObjectPtr<GInputStream>();
    self->dispatch(self);
  }

  void dispatch(const std::shared_ptr<CallRequest>& self) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request_.get());
    auto* native = view ? static_cast<NativeWindow*>(g_object_get_data(G_OBJECT(view), kNativeKey)) : nullptr;
    if (!native || !native->app) return answer(false, "invoke refused: not a window of the application");
    Application::Core& core = native->app->core();
    // The document that made the request must be the one the window shows:
    // a frame of another site is refused even before its key is looked at.
    if (!from_committed_document(*native)) return answer(false, "invoke refused: not the window's document");
    try {
      auto call = decode_invoke_request(key_, command_, std::move(bytes_), core.invoke_key);
      if (!call) return answer(false, call.error());
      Resolver resolver(call->command, [self](bool ok, std::string text) {
        run_on_main([self, ok, text = std::move(text)] { self->answer(ok, text); });
      });
      core.dispatch(*native, std::move(call->command), std::move(call->body), std::move(resolver));
    } catch (const std::exception& e) {
      answer(false, std::string("invoke failed: ") + e.what());
    } catch (...) {
      answer(false, "invoke failed");
    }
  }

  // WebKit writes the Origin of the requesting document into every request
  // to a scheme open to cross-origin requests.
  bool from_committed_document(const NativeWindow& native) const {
    if (!native.committed_url) return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request_.get());
    const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    return origin && native.committed_url->origin() == origin;
  }

  GObjectPtr<WebKitURISchemeRequest> request_;
  GObjectPtr<GInputStream> body_;
  std::vector<uint8_t> bytes_;
  std::string key_, command_;
};

void serve_call(WebKitURISchemeRequest* request, gpointer) { CallRequest::start(request); }

}  // namespace

void register_call_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kCallScheme, serve_call, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kCallScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kCallScheme);
}

}  // namespace webview
