/*
 * Sets up the WebKit context that the web views share: website data kept on disk, a custom scheme
 * answered from the embedded asset table, and optional certificate exceptions. The data manager
 * comes first, because the cookie storage and the context are both built on it. Requests for the
 * scheme arrive later at a callback that checks the address, looks up the path and answers with
 * bytes or a not-found error.
 */
#include "web_context.hpp"

#include <cstdio>

#include "app.hpp"
#include "gobject.hpp"

namespace webview {

namespace {

// The match is case-sensitive and looks at the ending alone: "/logo.PNG" is served as
// application/octet-stream.
const char* mime_for(std::string_view path) {
  if (path.ends_with(".html") || path.ends_with(".htm")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// data is the application's own asset table, registered without a destroy function, so the table
// must outlive the context.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::string> content;
  std::string path;
  // An address that does not parse, or names another host, leaves content empty and gets the same
  // not-found answer as a missing asset.
  if (url && is_local_page(*url)) {
    path = url->path;
    content = assets->get(path);
  }
  if (!content) {
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset at this address"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto size = static_cast<gssize>(content->size());
  // g_bytes_new copies, so WebKit can go on reading the stream after content is gone.
  GBytes* bytes = g_bytes_new(content->data(), content->size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream.get(), size, mime_for(path));
}

}  // namespace

bool is_local_page(const Url& page) { return page.scheme == kAssetScheme && page.host == kAssetHost; }

std::string asset_address(std::string_view path) {
  std::string uri = std::string(kAssetScheme) + "://" + kAssetHost;
  if (!path.starts_with('/')) uri += '/';
  uri += path;
  return uri;
}

WebContext::WebContext(const AppContext& app, const WebOptions& options, DataDirs dirs) : dirs_(std::move(dirs)) {
  // One persistent data manager for every web view, so a page's own sign-in
  // survives a restart.
  data_ = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                   dirs_.data().c_str(), "base-cache-directory", dirs_.cache().c_str(),
                                                   nullptr));
  GCharPtr cookies(g_build_filename(dirs_.data().c_str(), "cookies.sqlite", nullptr));
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_), cookies.get(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  context_ = webkit_web_context_new_with_website_data_manager(data_);

  // Local as well as secure: remote pages can neither load nor link to the
  // application's own pages, which hold the local context's grants.
  webkit_web_context_register_uri_scheme(context_, kAssetScheme, serve_asset, const_cast<AssetTable*>(&app.assets),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_local(security, kAssetScheme);

  if (!options.trusted_cert_file.empty()) {
    GError* error = nullptr;
    GObjectPtr<GTlsCertificate> cert(g_tls_certificate_new_from_file(options.trusted_cert_file.c_str(), &error));
    if (cert) {
      // The exception covers this certificate on the listed hosts only. If the file cannot be
      // loaded, construction goes on without it.
      for (const auto& host : options.trusted_cert_hosts) {
        webkit_web_context_allow_tls_certificate_for_host(context_, cert.get(), host.c_str());
      }
    } else {
      GErrorPtr owned(error);
      std::fprintf(stderr, "cannot load the trusted certificate: %s\n", error_text(error).c_str());
    }
  }
}

// The body runs before dirs_ is destroyed, so the data directory slot is still held while the
// context and data manager are released.
WebContext::~WebContext() {
  if (context_) g_object_unref(context_);
  if (data_) g_object_unref(data_);
}

}  // namespace webview
