#pragma once
// Which window and which page may call which command.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url.hpp"

namespace webview {

// Glob over a whole label: "*" is any run of characters, the empty run too.
bool glob_match(std::string_view pattern, std::string_view text);

// Where a granted call may come from: a page of the application's own asset
// scheme, or an https page whose host is `host` ("*.example.com" for any
// subdomain of example.com).
struct CommandContext {
  enum class Kind { local, remote };
  Kind kind = Kind::local;
  std::string host;  // remote only

  static CommandContext local() { return {Kind::local, {}}; }
  static CommandContext remote(std::string host) { return {Kind::remote, std::move(host)}; }
};

struct CommandGrant {
  CommandContext context;
  std::vector<std::string> windows;   // window-label globs
  std::vector<std::string> webviews;  // web-view-label globs
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionManifest {
  std::map<std::string, PermissionEntry> entries;
  std::optional<std::vector<std::string>> default_set;  // permission identifiers
};

struct Permissions {
  std::map<std::string, PermissionManifest> manifests;
  std::map<std::string, std::vector<CommandGrant>> granted;  // by command name
  std::map<std::string, std::vector<CommandGrant>> denied;
  bool has_app_manifest = false;
};

// Who is calling: the labels and the address of the committed document.
struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  const Url* page = nullptr;  // none: an address that does not parse
  bool local = false;         // the page is served by the app-asset scheme
};

bool grant_matches(const CommandGrant& grant, const Caller& caller);
bool acl_allows(const Permissions& permissions, std::string_view command, const Caller& caller);
std::string acl_refusal(std::string_view command);

}  // namespace webview
