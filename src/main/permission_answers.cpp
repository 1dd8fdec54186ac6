#include "main/permission_answers.hpp"

#include <webkit2/webkit2.h>

#include "gobject.hpp"
#include "url.hpp"
#include "window.hpp"

namespace vamro {

bool permission_allowed(const std::optional<std::string>& page_uri, const std::optional<std::string>& trusted_host,
                        PermissionKind kind) {
  if (!page_uri || !trusted_host) return false;
  auto host = webview::url_host(*page_uri);
  if (!host || *host != *trusted_host) return false;
  return kind == PermissionKind::geolocation || kind == PermissionKind::user_media;
}

// WebKitGTK ships with WebRTC and media streams off, so a page could not use
// getUserMedia or RTCPeerConnection at all. Which page may then use a camera
// or microphone is decided by the permission answers below.
void enable_media_streams(WebKitWebView* view) {
  auto held = webview::GObjectPtr<WebKitWebView>::ref(view);
  WebKitSettings* settings = webkit_web_view_get_settings(held.get());
  if (!settings) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto* trusted = static_cast<const std::optional<std::string>*>(data);
  GType type = G_OBJECT_TYPE(request);
  PermissionKind kind = PermissionKind::other;
  if (g_type_is_a(type, webkit_geolocation_permission_request_get_type())) {
    kind = PermissionKind::geolocation;
  } else if (g_type_is_a(type, webkit_user_media_permission_request_get_type())) {
    kind = PermissionKind::user_media;
  }
  // Judged by the committed document: during a load that the shell started,
  // the view's active address already names the page that has not arrived.
  if (permission_allowed(webview::committed_uri(view), *trusted, kind)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void connect_permission_requests(WebKitWebView* view, std::optional<std::string> trusted_host) {
  auto held = webview::GObjectPtr<WebKitWebView>::ref(view);
  auto* data = new std::optional<std::string>(std::move(trusted_host));
  g_signal_connect_data(
      held.get(), "permission-request", G_CALLBACK(on_permission_request), data,
      [](gpointer p, GClosure*) { delete static_cast<std::optional<std::string>*>(p); }, GConnectFlags(0));
}

}  // namespace vamro
