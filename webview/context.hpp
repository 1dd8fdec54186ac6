#pragma once
// What the application hands the layer before it starts: identity,
// configuration, icon, page scripts, permissions and embedded assets.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "acl.hpp"
#include "assets.hpp"

namespace webview {

struct WindowEntry {
  std::string label;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain application identifier
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  std::vector<WindowEntry> window_entries;  // windows the layer opens by itself
  bool global_page_api = false;             // expose window.__VM_API__
  std::optional<std::string> content_security_policy;
  bool local_file_scheme = false;
};

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  std::string text() const;
};
// "1.2.3", "1.2.3-rc.1+meta"; none when the text is not a version.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Icon {
  std::span<const uint8_t> rgba;  // static data, rows from the top, not premultiplied
  int width = 0;
  int height = 0;
};

struct AppContext {
  AppConfig config;
  PackageIdentity package;
  Icon default_window_icon;
  std::vector<std::string> page_api_scripts;
  Permissions permissions;
  AssetTable assets;
};

// The layer's page-API script, as the context carries it.
std::string page_api_script();

}  // namespace webview
