#include "invoke_channel.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app_core.hpp"
#include "gobject.hpp"
#include "invoke_message.hpp"
#include "main_thread.hpp"
#include "utf8.hpp"

namespace webview {

namespace {

// Answers are built in a context of our own, since the message's context
// belongs to WebKit and must not outlive the signal; but in the message's
// virtual machine: with a machine of our own (jsc_context_new) WebKit crashes
// in JSC's atom strings copying a reply, after tens of thousands of answers.
// Main thread only; a new reference for the caller.
JSCContext* answer_context(JSCValue* message) {
  static JSCContext* context = nullptr;
  JSCVirtualMachine* vm = jsc_context_get_virtual_machine(jsc_value_get_context(message));
  if (!context || jsc_context_get_virtual_machine(context) != vm) {
    if (context) g_object_unref(context);
    context = jsc_context_new_with_virtual_machine(vm);
  }
  return static_cast<JSCContext*>(g_object_ref(context));
}

// The page's promise, held until it is answered. It is answered and released
// on the main thread, at once when the answer comes from there.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCValue* message)
      : reply_(webkit_script_message_reply_ref(reply)), context_(answer_context(message)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (auto* r = reply_) {
      run_on_main([r, c = context_] {
        webkit_script_message_reply_unref(r);
        g_object_unref(c);
      });
    }
  }

  // Main thread only.
  void answer(bool ok, const std::string& raw_text) {
    if (!reply_) return;
    // WebKit drops a text that is not UTF-8 and leaves the page waiting;
    // U+0000 stays (raw answers carry it).
    std::optional<std::string> repaired = repaired_utf8(raw_text);
    const std::string& text = repaired ? *repaired : raw_text;
    if (ok) {
      // From bytes: a raw answer may hold code point 0.
      GBytes* bytes = g_bytes_new(text.data(), text.size());
      GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context_, bytes));
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
    g_object_unref(context_);
    context_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

Result<InvokeMessage> decode(JSCValue* message, const std::string& key) {
  if (!jsc_value_is_string(message)) return fail("invoke refused: not an invoke message");
  // As bytes with their length: a raw body may hold U+0000.
  GBytes* bytes = jsc_value_to_string_as_bytes(message);
  if (!bytes) return fail("invoke refused: not an invoke message");
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  auto decoded = decode_invoke_message(std::string_view(data ? data : "", size), key);
  g_bytes_unref(bytes);
  return decoded;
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
    auto pending = std::make_shared<PendingReply>(reply, message);
    Resolver resolver(call->command, [pending](bool ok, std::string text) {
      run_on_main([pending, ok, text = std::move(text)] { pending->answer(ok, text); });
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
