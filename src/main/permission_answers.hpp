#pragma once
// Media settings and the answers to the main web view's permission requests.
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace vamro {

enum class PermissionKind { geolocation, user_media, other };

// Allowed only for location and camera/microphone/screen requests while the
// committed page is on the trusted host.
bool permission_allowed(const std::optional<std::string>& page_uri, const std::optional<std::string>& trusted_host,
                        PermissionKind kind);

void enable_media_streams(WebKitWebView* view);
void connect_permission_requests(WebKitWebView* view, std::optional<std::string> trusted_host);

}  // namespace vamro
