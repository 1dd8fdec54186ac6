// The baseline the shell is measured against: one GTK window, one WebKit web
// view on the given address and one raw message handler "bench" that answers
// every message at once with the string "x". Nothing of the shell is linked.
//
//   bench-bare-webkit URL [--cert FILE]
//
// --cert trusts FILE (PEM) for the host of URL, as the shell's test flavour
// trusts the per-run test certificate.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "stage_clock.hpp"

namespace {

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

struct Options {
  std::string url;
  std::string cert_file;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--cert" && i + 1 < argc) {
      o.cert_file = argv[++i];
    } else if (arg.starts_with("--cert=")) {
      o.cert_file = std::string(arg.substr(7));
    } else if (!arg.starts_with("-") && o.url.empty()) {
      o.url = std::string(arg);
    } else {
      return std::nullopt;
    }
  }
  if (o.url.empty()) return std::nullopt;
  return o;
}

std::optional<std::string> host_of(const std::string& url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    OwnedError owned(error);
    return std::nullopt;
  }
  const char* host = g_uri_get_host(uri);
  std::optional<std::string> out = host && *host ? std::optional<std::string>(host) : std::nullopt;
  g_uri_unref(uri);
  return out;
}

// The answers are made in a context of our own: the message's context is
// WebKit's and must not be kept past the signal.
// A long text is read once as a command would, and answered with null.
gboolean on_bench_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                          gpointer data) {
  auto* answers = static_cast<JSCContext*>(data);
  char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  bool long_text = text && text[0] && text[1];
  g_free(text);
  Owned<JSCValue> value(long_text ? jsc_value_new_null(answers) : jsc_value_new_string(answers, "x"));
  webkit_script_message_reply_return_value(reply, value.get());
  return TRUE;
}

gboolean on_tls_error(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags flags, gpointer) {
  std::fprintf(stderr, "bench-bare-webkit: TLS error %#x loading %s\n", static_cast<unsigned>(flags), uri);
  return FALSE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer) {
  std::fprintf(stderr, "bench-bare-webkit: loading %s failed: %s\n", uri, error && error->message ? error->message : "?");
  return FALSE;
}

bool trust_cert(WebKitWebContext* context, const std::string& file, const std::string& host) {
  GError* error = nullptr;
  Owned<GTlsCertificate> cert(g_tls_certificate_new_from_file(file.c_str(), &error));
  if (!cert) {
    OwnedError owned(error);
    std::fprintf(stderr, "bench-bare-webkit: cannot load %s: %s\n", file.c_str(), error->message);
    return false;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert.get(), host.c_str());
  return true;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) webview::mark_stage("committed");
}

}  // namespace

int main(int argc, char** argv) {
  webview::mark_stage("main");
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s URL [--cert FILE]\n", argc > 0 ? argv[0] : "bench-bare-webkit");
    return 2;
  }
  // The same rendering path as the shell, which sets these unless the user did.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bench-bare-webkit: cannot open the display\n");
    return 1;
  }
  webview::mark_stage("window-system");

  WebKitWebContext* context = webkit_web_context_get_default();
  if (!options->cert_file.empty()) {
    auto host = host_of(options->url);
    if (!host) {
      std::fprintf(stderr, "bench-bare-webkit: no host in %s\n", options->url.c_str());
      return 2;
    }
    if (!trust_cert(context, options->cert_file, *host)) return 1;
  }

  Owned<JSCContext> answers(jsc_context_new());
  Owned<WebKitUserContentManager> content(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "bench", nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::bench", G_CALLBACK(on_bench_message),
                   answers.get());

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(), nullptr));
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webview::mark_stage("first-view");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bench-bare-webkit");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webview::mark_stage("first-load");
  webkit_web_view_load_uri(view, options->url.c_str());
  gtk_widget_show_all(window);
  webview::mark_stage("main-loop");
  gtk_main();
  return 0;
}
