#pragma once
// The one web context of the application: its persistent website data, the
// app-asset scheme and the certificates a test build trusts. Internal.
#include <webkit2/webkit2.h>

#include "context.hpp"
#include "data_dirs.hpp"
#include "url.hpp"

namespace webview {

struct WebOptions;

inline constexpr const char* kAssetScheme = "vmapp";
inline constexpr const char* kAssetHost = "localhost";

// A page of the application's own assets: the asset scheme on its own host.
bool is_local_page(const Url& page);

// "vmapp://localhost/<path>".
std::string asset_address(std::string_view path);

class WebContext {
 public:
  // The data directories are the running copy's own slot (data_dirs.hpp),
  // named by the application's identifier under the user's XDG data and
  // cache directories; the context holds the slot for the whole run.
  WebContext(const AppContext& app, const WebOptions& options, DataDirs dirs);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* context() const { return context_; }
  WebKitWebsiteDataManager* data() const { return data_; }

 private:
  DataDirs dirs_;
  WebKitWebsiteDataManager* data_ = nullptr;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace webview
