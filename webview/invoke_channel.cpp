#include "invoke_channel.hpp"

#include <unicode/utf8.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app_core.hpp"
#include "gobject.hpp"
#include "main_thread.hpp"

namespace webview {

namespace {

// Compares without leaking where the first difference is.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Answers are built in a context of our own: the message's context belongs to
// WebKit and must not outlive the signal.
JSCContext* answer_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

// The page's promise, held until it is answered. It is answered and released
// on the main thread, at once when the answer comes from there.
class PendingReply {
 public:
  explicit PendingReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (auto* r = reply_) run_on_main([r] { webkit_script_message_reply_unref(r); });
  }

  // Main thread only.
  void answer(bool ok, const std::string& text) {
    if (!reply_) return;
    if (ok) {
      GObjectPtr<JSCValue> value(jsc_value_new_string(answer_context(), text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
};

std::optional<std::string> string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
  GCharPtr s(jsc_value_to_string(v.get()));
  if (!s) return std::nullopt;
  return std::string(s.get());
}

// Raw bodies travel as a string of code points 0 to 255, one per byte: the
// message channel does not carry typed arrays.
std::optional<std::vector<uint8_t>> bytes_of(const std::string& text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || c > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

struct Decoded {
  std::string command;
  Body body;
};

// The call in a message, or the refusal text.
Result<Decoded> decode(JSCValue* message, const std::string& key) {
  if (!jsc_value_is_object(message)) return fail("invoke refused: not an invoke message");
  auto k = string_property(message, "k");
  if (!k || !same_key(*k, key)) return fail("invoke refused: the message carries no valid invoke key");
  auto command = string_property(message, "c");
  if (!command) return fail("invoke refused: no command name");
  Decoded call{std::move(*command), Json::object()};
  if (auto text = string_property(message, "a")) {
    auto parsed = parse_arguments(*text);
    if (!parsed) return fail("invoke refused: the arguments are not JSON");
    call.body = std::move(*parsed);
  } else if (GObjectPtr<JSCValue> b(jsc_value_object_get_property(message, "b")); b && !jsc_value_is_undefined(b.get())) {
    std::optional<std::vector<uint8_t>> bytes;
    if (jsc_value_is_string(b.get())) {
      GCharPtr s(jsc_value_to_string(b.get()));
      if (s) bytes = bytes_of(s.get());
    }
    if (!bytes) return fail("invoke refused: malformed raw body");
    call.body = std::move(*bytes);
  }
  return call;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* native = static_cast<NativeWindow*>(data);
  Application::Core& core = native->app->core();
  // Nothing thrown here may unwind into WebKit's signal emission.
  try {
    auto call = decode(message, core.invoke_key);
    if (!call) {
      webkit_script_message_reply_return_error_message(reply, call.error().c_str());
      return TRUE;
    }
    auto pending = std::make_shared<PendingReply>(reply);
    Resolver resolver(call->command, [pending](bool ok, std::string text) {
      if (on_main_thread()) {
        pending->answer(ok, text);
      } else {
        run_on_main([pending, ok, text = std::move(text)] { pending->answer(ok, text); });
      }
    });
    core.dispatch(*native, std::move(call->command), std::move(call->body), std::move(resolver));
  } catch (const std::exception& e) {
    std::string text = std::string("invoke failed: ") + e.what();
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "invoke failed");
  }
  return TRUE;
}

}  // namespace

void connect_invoke_channel(NativeWindow& native) {
  webkit_user_content_manager_register_script_message_handler_with_reply(native.content, kHandlerName, nullptr);
  g_signal_connect(native.content, "script-message-with-reply-received::__vm_ipc", G_CALLBACK(on_script_message),
                   &native);
}

}  // namespace webview
